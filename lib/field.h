// field: the arithmetic of the interpolated surface that every meter of it
// must do alike, bit for bit: the margin beyond which a cell is settled
// whole, the corners of a cell at segment 1, the sub-grid of a cell, and
// the exact decisions of the points and saddles near the level.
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

#include "simd.h"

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

// ---------------------------------------------------------------------------
// Exact decisions. Which side of the level a sub-grid point lies on, and
// whether a saddle sub-cell joins its inside corners, are questions about
// exact numbers: the field value of a corner is sign s + offset (or a value
// of the image less the level), a sub-grid point (r, j) of segment S has
// the value
//   ((S - r)(S - j) f00 + (S - r) j f01 + r (S - j) f10 + r j f11) / S^2,
// and a saddle sub-cell is joined when the sum of its four corners is >= 0.
// The computed sub-grid (Cell::SubGrid) is within 2^-47 M of the exact one
// on the rounded corners F (the note on settling cells in curve.cpp; M
// bounds the corner magnitudes), and that within 2^-53 M of the exact one
// on the exact corners (each F is within 2^-53 M of its exact value, and
// the weights are positive and sum to 1): within 2^-46 M in all. A
// saddle's computed sum of four such values, three more roundings of sums
// below 4M, is within 4 2^-46 M + 3 2^-53 4M < 2^-43 M. So
// beyond NearMargin (2^-40 M and more, the settling margin) a computed
// value has the exact value's sign, and beyond four times it so has a
// computed saddle sum. Within them, rarely, the sign is taken from the
// exact sum below; a point whose computed value has the wrong sign takes a
// value of the right one, so that the geometry follows the decision: a
// corner its field value F, any other point the exact value rounded (a
// negative one that would round to 0 becomes -2^-1074, since -0 would read
// as inside). A point exactly at the level is inside, as its exact value 0.

// A field point's exact value, lead + tail: sign s and the offset for a
// sample (0 and the offset on the frame), or a stand-in value and 0.
struct Exact {
  double lead, tail;
};

// The margin within which computed values go to the exact path, for field
// values of samples (at most 65536 + |offset| in size); none (-1) for an
// offset that is not a number or infinite, whose arithmetic has no exact
// path and decides as it computes.
inline double NearMargin(double offset) {
  return std::isfinite(offset) ? (65536 + std::fabs(offset)) * 0x1p-40 + 0x1p-1000 : -1.0;
}

// Whether the sub-grid of samples is computed exactly, so that no value
// needs the exact path (NearMargin is then not needed): when the segment
// is 2^e and the offset a multiple of 2^-q below 2^16 in size with
// q + 2e <= 33. Every corner F is then a multiple of 2^-q below 2^17, dv,
// du and dd multiples of 2^-q below 2^19, the fractions k / 2^e exact, each
// product and sum of Cell::SubGrid a multiple of 2^-(q + 2e) below 2^20,
// and a saddle's sum of four points one below 2^19: all within 53 bits.
// (Segments 1, 2, 4, 8 with whole or half levels, say.)
inline bool ComputedExactly(double offset, std::size_t segments) {
  if (segments == 0 || (segments & (segments - 1)) != 0 || !(std::fabs(offset) < 0x1p16)) return false;
  int e = 0;
  while ((std::size_t{1} << e) < segments) ++e;
  if (2 * e > 33) return false;
  const double scaled = std::ldexp(offset, 33 - 2 * e);  // below 2^49: exact, and whole when q <= 33 - 2e
  return scaled == static_cast<double>(static_cast<std::int64_t>(scaled));
}

// An exact sum of terms w d, w a whole number below 2^64 and d a finite
// double, at most eight of them: a fixed-point number in two's complement,
// bit 0 worth 2^-1074, of which every double is a whole multiple. Each term
// is below 2^64 2^1024, eight of them below 2^1091 = 2^2165 units of
// 2^-1074, well within the 36 limbs' 2^2303.
class Accumulator {
 public:
  void Add(double d, std::uint64_t w) {
    if (d == 0 || w == 0) return;
    int exponent;
    const double fraction = std::frexp(d, &exponent);  // d = fraction 2^exponent, 0.5 <= |fraction| < 1
    std::uint64_t m = static_cast<std::uint64_t>(std::ldexp(std::fabs(fraction), 53));  // exact
    int at = exponent - 53 + 1074;  // the place of m's last bit
    if (at < 0) {  // below 2^-1021: m ends in at least -at zeros, d being a multiple of 2^-1074
      m >>= -at;
      at = 0;
    }
    const unsigned __int128 product = static_cast<unsigned __int128>(m) * w;  // below 2^117
    const std::uint64_t low = static_cast<std::uint64_t>(product), high = static_cast<std::uint64_t>(product >> 64);
    const unsigned b = static_cast<unsigned>(at) % 64;
    const std::uint64_t part[3] = {low << b, b == 0 ? high : high << b | low >> (64 - b), b == 0 ? 0 : high >> (64 - b)};
    std::size_t i = static_cast<std::size_t>(at) / 64;  // at most 2045 / 64: part fits below kLimbs
    if (d > 0) {
      std::uint64_t carry = 0;
      for (int k = 0; k < 3; ++k, ++i) {
        const unsigned __int128 sum = static_cast<unsigned __int128>(limb_[i]) + part[k] + carry;
        limb_[i] = static_cast<std::uint64_t>(sum);
        carry = static_cast<std::uint64_t>(sum >> 64);
      }
      for (; carry != 0 && i < kLimbs; ++i) carry = ++limb_[i] == 0;
    } else {
      std::uint64_t borrow = 0;
      for (int k = 0; k < 3; ++k, ++i) {
        const std::uint64_t before = limb_[i], take = part[k];
        limb_[i] = before - take - borrow;
        borrow = before < take || (before == take && borrow != 0);
      }
      for (; borrow != 0 && i < kLimbs; ++i) borrow = limb_[i]-- == 0;
    }
  }

  // -1, 0 or 1.
  int Sign() const {
    if (limb_[kLimbs - 1] >> 63) return -1;
    for (std::uint64_t l : limb_)
      if (l != 0) return 1;
    return 0;
  }

  // The sum over `scale` (at least 1), within a few parts in 2^53, of the
  // sum's sign: +0 for 0, -2^-1074 for a negative one that rounds to 0.
  double Value(double scale) const {
    const int sign = Sign();
    if (sign == 0) return 0.0;
    std::uint64_t magnitude[kLimbs];
    std::uint64_t borrow = sign < 0;  // the negation, ~x + 1
    for (std::size_t i = 0; i < kLimbs; ++i) {
      const std::uint64_t l = sign < 0 ? ~limb_[i] : limb_[i];
      magnitude[i] = l + borrow;
      borrow = borrow != 0 && magnitude[i] == 0;
    }
    std::size_t top = kLimbs - 1;
    while (magnitude[top] == 0) --top;
    const double lower = top > 0 ? std::ldexp(static_cast<double>(magnitude[top - 1]), -64) : 0.0;
    const double value = std::ldexp((static_cast<double>(magnitude[top]) + lower) / scale, 64 * static_cast<int>(top) - 1074);
    if (sign > 0) return value;
    return value == 0 ? -0x1p-1074 : -value;
  }

 private:
  static constexpr std::size_t kLimbs = 36;
  std::uint64_t limb_[kLimbs] = {};
};

// One cell's exact questions: its corners' field values F (as computed:
// F00, F01, F10, F11) and exact values, at segment S. When every lead and
// tail is a whole multiple of 2^-32 below 2^25 in size (samples, and levels
// of up to 32 binary places: every level a word usually gives), each
// corner's exact value is a whole number c of 2^-32 below 2^58, the sums
// below are sums of four w c below 2^64 2^58 in 128-bit integers, exact;
// otherwise they go through the Accumulator.
class ExactCell {
 public:
  ExactCell() = default;
  ExactCell(const double F[4], const Exact corner[4], std::uint64_t S) : S_(S) {
    whole_ = true;
    for (int c = 0; c < 4; ++c) {
      F_[c] = F[c];
      corner_[c] = corner[c];
      std::int64_t sum = 0;
      for (const double x : {corner[c].lead, corner[c].tail}) {
        const double scaled = x * kUnit;  // exact: a power of two, and below 2^25 no overflow
        // Below 2^57 the conversion is defined, and exact for a whole number.
        whole_ = whole_ && std::fabs(x) < 0x1p25 && static_cast<double>(static_cast<std::int64_t>(scaled)) == scaled;
        if (whole_) sum += static_cast<std::int64_t>(scaled);
      }
      whole_units_[c] = sum;
    }
  }

  // Whether point (r, j) of the sub-grid, r rows down and j columns across,
  // is inside.
  bool Inside(std::uint64_t r, std::uint64_t j) const {
    if (Corner(r, j)) return F_[(r != 0) * 2 + (j != 0)] >= 0;  // a field value's sign is exact
    const std::uint64_t w[4] = {(S_ - r) * (S_ - j), (S_ - r) * j, r * (S_ - j), r * j};
    return whole_ ? Weighted(w) >= 0 : Summed(w).Sign() >= 0;
  }

  // The value that the point takes when its computed one has the other
  // sign: a corner's field value, else the exact value rounded (of its sign).
  double Value(std::uint64_t r, std::uint64_t j) const {
    if (Corner(r, j)) return F_[(r != 0) * 2 + (j != 0)];
    const std::uint64_t w[4] = {(S_ - r) * (S_ - j), (S_ - r) * j, r * (S_ - j), r * j};
    const double scale = static_cast<double>(S_) * static_cast<double>(S_);
    if (!whole_) return Summed(w).Value(scale);
    const __int128 n = Weighted(w);
    const double v = static_cast<double>(n) / kUnit / scale;
    return n < 0 && v == 0 ? -0x1p-1074 : v;
  }

  // Whether the saddle sub-cell at (r, j) (its top left point) is joined:
  // the sum of its four corners' exact values >= 0. Each cell corner's
  // weight, summed over the four points, is a product of two odd numbers
  // (below 4 S^2 <= 2^64).
  bool Joined(std::uint64_t r, std::uint64_t j) const {
    const std::uint64_t top = 2 * (S_ - r) - 1, bottom = 2 * r + 1, left = 2 * (S_ - j) - 1, right = 2 * j + 1;
    const std::uint64_t w[4] = {top * left, top * right, bottom * left, bottom * right};
    return whole_ ? Weighted(w) >= 0 : Summed(w).Sign() >= 0;
  }

 private:
  static constexpr double kUnit = 0x1p32;

  bool Corner(std::uint64_t r, std::uint64_t j) const { return (r == 0 || r == S_) && (j == 0 || j == S_); }

  __int128 Weighted(const std::uint64_t w[4]) const {
    __int128 n = 0;
    for (int c = 0; c < 4; ++c) n += static_cast<__int128>(w[c]) * whole_units_[c];
    return n;
  }
  Accumulator Summed(const std::uint64_t w[4]) const {
    Accumulator sum;
    for (int c = 0; c < 4; ++c) {
      sum.Add(corner_[c].lead, w[c]);
      sum.Add(corner_[c].tail, w[c]);
    }
    return sum;
  }

  double F_[4] = {};
  Exact corner_[4] = {};
  std::uint64_t S_ = 1;
  bool whole_ = false;
  std::int64_t whole_units_[4] = {};
};

// Whether any of the n values lies within `margin` of 0 (NaNs do not).
inline bool AnyNear(const double *values, std::size_t n, double margin) {
  std::size_t k = 0;
#ifdef METERS_SSE2
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)), limit = _mm_set1_pd(margin);
  __m128d near = _mm_setzero_pd();
  for (; k + 2 <= n; k += 2)
    near = _mm_or_pd(near, _mm_cmple_pd(_mm_and_pd(_mm_loadu_pd(values + k), magnitude), limit));
  if (_mm_movemask_pd(near) != 0) return true;
#endif
  for (; k < n; ++k)
    if (std::fabs(values[k]) <= margin) return true;
  return false;
}

// Every point of a computed sub-grid (points x points, row after row, of
// the cell `cell`) within `margin` of 0 takes its exact side: one whose
// computed value has the other sign takes the value ExactCell gives, and
// changed(r, j) is called for it. NaNs, which are never near, stay.
template <typename Changed>
void ResolveNear(const ExactCell &cell, std::size_t points, double margin, double *grid, Changed changed) {
  for (std::size_t r = 0; r < points; ++r) {
    double *g = grid + r * points;
    for (std::size_t j = 0; j < points; ++j) {
      if (std::fabs(g[j]) <= margin && cell.Inside(r, j) != (g[j] >= 0)) {
        g[j] = cell.Value(r, j);
        changed(r, j);
      }
    }
  }
}

// The saddle decision of the sub-cell at (r, j) whose computed corner sum,
// in Case_9's order, is `sum`: its sign beyond the margin (four times
// NearMargin), the exact one within.
inline bool Joined(const ExactCell &cell, std::uint64_t r, std::uint64_t j, double sum, double margin) {
  return std::fabs(sum) <= margin ? cell.Joined(r, j) : sum >= 0;
}

// The corners at segment 1 (Cell::Corners) on their exact sides: within the
// margin, a corner whose computed value's sign is not its field value's
// takes the field value F (F00, F01, F10, F11).
inline void ExactCorners(const double F[4], double margin, double G[4]) {
  for (int c = 0; c < 4; ++c)
    if (std::fabs(G[c]) <= margin && (G[c] >= 0) != (F[c] >= 0)) G[c] = F[c];
}

}  // namespace field
}  // namespace meters

#endif
