// field: the arithmetic of the interpolated surface that every meter of it
// must do alike, bit for bit: the margin beyond which a cell is settled
// whole, the corners of a cell at segment 1, and the sub-grid of a cell.
// The expressions and their order of operations are CurveMeter's (curve.cpp
// states why each is so); a meter that attributes the same sub-cells to
// regions must see the same values, or its sums would not be curvemeter's.
//
// Internal to the library; not part of meters.h.
#ifndef METERS_FIELD_H
#define METERS_FIELD_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace meters {
namespace field {

constexpr std::int8_t kIn = 1, kOut = 2;  // a point settled as inside or outside; 0 near 0

// Field values beyond this margin on one side of 0 cannot be brought across
// 0 by the roundings of the interpolation (see curve.cpp): HUGE_VAL, which
// settles nothing, when the offset is not finite or beyond 2^999.
inline double SettleMargin(double offset) {
  return std::isfinite(offset) && std::fabs(offset) < 0x1p999 ? (65536 + std::fabs(offset)) * 0x1p-40 + 0x1p-1000
                                                                : HUGE_VAL;
}

inline std::int8_t Settled(double value, double margin) {
  return value > margin ? kIn : value < -margin ? kOut : 0;
}

// The sub-grid's coefficients of a cell with corners F00 (top left), F01,
// F10 and F11 (bottom right).
struct Cell {
  double F00, dv, du, dd;
  Cell(double f00, double f01, double f10, double f11)
      : F00(f00), dv(f01 - f00), du(f10 - f00), dd(((f11 - f00) - dv) - du) {}

  // The four corners of the only sub-cell at segment 1, computed rather than
  // copied, so that the same roundings and signs of zero apply: G[0] top
  // left, G[1] top right, G[2] bottom left, G[3] bottom right.
  void Corners(double G[4]) const {
    G[0] = ((dv * 0.0 + F00) + du * 0.0) + (0.0 * dd) * 0.0;
    G[1] = ((dv * 1.0 + F00) + du * 0.0) + (1.0 * dd) * 0.0;
    G[2] = ((dv * 0.0 + F00) + du * 1.0) + (0.0 * dd) * 1.0;
    G[3] = ((dv * 1.0 + F00) + du * 1.0) + (1.0 * dd) * 1.0;
  }

  // The (points x points) sub-grid, row k of it k / segment of the way down
  // the cell, from fraction[k] = k / segment; along and twist are points
  // doubles of scratch.
  void SubGrid(std::size_t points, const double *fraction, double *along, double *twist, double *grid) const {
    for (std::size_t j = 0; j < points; ++j) {
      along[j] = dv * fraction[j] + F00;
      twist[j] = fraction[j] * dd;
    }
    for (std::size_t r = 0; r < points; ++r) {
      const double u = fraction[r], duu = du * u;
      double *g = grid + r * points;
      for (std::size_t j = 0; j < points; ++j) g[j] = (along[j] + duu) + twist[j] * u;
    }
  }
};

// The corner pattern of a sub-cell: bit k set when corner k is inside
// (>= 0; a NaN is outside), corners in the order C0 C1 / C2 C3.
inline int Pattern(double C0, double C1, double C2, double C3) {
  return (C0 >= 0) | (C1 >= 0) << 1 | (C2 >= 0) << 2 | (C3 >= 0) << 3;
}

}  // namespace field
}  // namespace meters

#endif
