// meters, internal: one grid cell of the interpolated surface resampled into
// segment x segment sub-cells and measured, for the meters that walk the
// field. Supports any segment whose sub-grid the machine holds; refuses
// (Allocate is false) a sub-grid whose size cannot be represented or exceeds
// the machine's memory.
//
// The corners are whole numbers below 2^16 in size (a sweep's t - lambda),
// exact as they are given: the points' sides and the saddles are decided
// exactly from them, as curvemeter decides (field.h). Below kSmall
// segments the sub-grid comes from exact whole-number sums (see Measure);
// from there on it is CurveMeter's, in exactly this order of operations:
//   G(u, v) = ((dv v + F00) + du u) + (v dd) u
// with dv = F01 - F00, du = F10 - F00 and dd = ((F11 - F00) - dv) - du, v
// along the row and u down the column. Sub-cells go row by row: that is
// the order of the additions to the two sums.
#ifndef METERS_SUBGRID_H
#define METERS_SUBGRID_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <unistd.h>

#include "field.h"
#include "typical.h"

namespace meters {

class SubGrid {
 public:
  // False when the sub-grid of `segment` (at least 1) cannot be had.
  bool Allocate(std::size_t segment) {
    segments_ = segment;
    points_ = segment + 1;
    const std::size_t points = points_;
    if (segment == 0 || points > SIZE_MAX / points || points * points > SIZE_MAX / sizeof(double) ||
        points * points * sizeof(double) > MemoryLimit())
      return false;
    grid_.reset(new (std::nothrow) double[points * points]);
    fraction_.reset(new (std::nothrow) double[points]);
    along_.reset(new (std::nothrow) double[points]);
    twist_.reset(new (std::nothrow) double[points]);
    if (grid_ == nullptr || fraction_ == nullptr || along_ == nullptr || twist_ == nullptr) return false;
    for (std::size_t k = 0; k < points; ++k) fraction_[k] = static_cast<double>(k) / static_cast<double>(segment);
    return true;
  }

  // Adds the cell with corners F00 (top left), F01 (right of it), F10 (below
  // it) and F11, whole numbers below 2^16 in size, to the sums; Ux and Uy
  // are the sub-cell's sizes.
  //
  // Below kSmall segments the sub-grid is formed from exact sums: point
  // (r, j) is n / S^2 with n = a_r + b_r j, a_r = S ((S - r) F00 + r F10)
  // and b_r = (S - r)(F01 - F00) + r (F11 - F10), whole numbers below 2^49,
  // so n is exact and n times the rounded 1 / S^2 has n's sign (and is 0
  // only for n = 0): every point is on its exact side, within a rounding or
  // two of CurveMeter's value, which is all the sweep's columns promise. A
  // saddle near 0 is asked exactly (Joined). Larger segments take
  // CurveMeter's own sub-grid and its exact decisions.
  void Measure(double F00, double F01, double F10, double F11, double Ux, double Uy, double UxUy, double *length,
               double *area) {
    const std::size_t segments = segments_, points = points_;
    double *const grid = grid_.get();
    const double F[4] = {F00, F01, F10, F11};
    if (segments < kSmall) {
      const double S = static_cast<double>(segments), inverse = 1 / (S * S);
      for (std::size_t r = 0; r < points; ++r) {
        const double u = static_cast<double>(r);
        const double a = S * ((S - u) * F00 + u * F10), b = (S - u) * (F01 - F00) + u * (F11 - F10);
        double *g = grid + r * points, v = 0;
        for (std::size_t j = 0; j < points; ++j, v += 1) g[j] = (a + b * v) * inverse;
      }
    } else {
      field::Cell(F00, F01, F10, F11).SubGrid(points, fraction_.get(), along_.get(), twist_.get(), grid);
      if (field::AnyNear(grid, points * points, kNear)) ResolveNear(F);
    }
    for (std::size_t r = 0; r < segments; ++r) {
      const double *g0 = grid + r * points, *g1 = g0 + points;
      for (std::size_t j = 0; j < segments; ++j)
        MeasureSubCell(g0[j], g0[j + 1], g1[j], g1[j + 1], Ux, Uy, UxUy, length, area,
                       [&](double sum) { return std::fabs(sum) <= 4 * kNear ? Joined(F, r, j) : sum >= 0; });
    }
  }

 private:
  // The largest sub-grid worth allocating. Beyond the machine's memory the
  // heap may still promise address space, but filling the sub-grid, which
  // the first cell does, would end the process without a word.
  static std::size_t MemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return SIZE_MAX;
    return static_cast<unsigned long>(pages) > SIZE_MAX / static_cast<unsigned long>(size)
               ? SIZE_MAX
               : static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
  }

  // The margin of the exact decisions for corners below 2^16 in size
  // (field::NearMargin(0)), and the segments below which their sums are
  // asked in doubles.
  static constexpr double kNear = 65536 * 0x1p-40 + 0x1p-1000;
  static constexpr std::size_t kSmall = std::size_t{1} << 15;

  // The exact questions of the cell with corners F, out of the loops (rare).
  field::ExactCell Exact(const double F[4]) const {
    const field::Exact corner[4] = {{F[0], 0.0}, {F[1], 0.0}, {F[2], 0.0}, {F[3], 0.0}};
    return field::ExactCell(F, corner, segments_);
  }
  __attribute__((noinline)) void ResolveNear(const double F[4]) {
    field::ResolveNear(Exact(F), points_, kNear, grid_.get(), [](std::size_t, std::size_t) {});
  }
  __attribute__((noinline)) bool Joined(const double F[4], std::size_t r, std::size_t j) const {
    if (segments_ < kSmall) {  // as above: a whole number below 2^52
      const double S = static_cast<double>(segments_), u = static_cast<double>(r), v = static_cast<double>(j);
      const double top = 2 * (S - u) - 1, bottom = 2 * u + 1, left = 2 * (S - v) - 1, right = 2 * v + 1;
      return (top * left * F[0] + top * right * F[1]) + (bottom * left * F[2] + bottom * right * F[3]) >= 0;
    }
    return Exact(F).Joined(r, j);
  }

  std::size_t segments_ = 0, points_ = 0;
  std::unique_ptr<double[]> grid_, fraction_, along_, twist_;
};

}  // namespace meters

#endif
