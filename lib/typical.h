// typical: the boundary inside one rectangular sub-cell, for the four
// arrangements of inside (>= 0) and outside (< 0) corners that remain once
// rotations and reflections are set aside.
//
// Canonical frame: a rectangle w wide and h high; V0 at (0, 0), V1 at (w, 0),
// V2 at (0, h) and V3 at (w, h). Each Case_ function adds the length of its
// straight boundary pieces to *length and the area of the inside part to
// *area, one addition to each. The caller guarantees the arrangement that the
// function is named for; nothing is checked.
//
// A piece ends where the values, interpolated linearly along an edge of
// length E from a to b, cross zero: at E·a / (a − b) from the first corner.
// One of a and b is inside and the other outside, so the denominator is never
// zero. Each product is formed before its division, and the halves are
// multiplications by 0.5: the printed sums depend on these exact roundings,
// which is why every meter forms its pieces through the functions below.
#ifndef TYPICAL_H
#define TYPICAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "simd.h"

namespace meters {

// What one sub-cell adds: a length and an area, each added once.
struct Piece {
  double length, area;
};

// Where the values a and b, at the ends of an edge of length E, cross zero,
// measured from a.
inline double Crossing(double E, double a, double b) { return E * a / (a - b); }

// Two crossings at once, *X = Crossing(E, a, b) and *Y = Crossing(F, c, d):
// with SSE2 in one division of two lanes, each lane rounding as the scalar
// operations do, so that both ways give the same bits.
inline void Crossings(double E, double a, double b, double F, double c, double d, double *X, double *Y) {
#ifdef METERS_SSE2
  const __m128d top = _mm_set_pd(c, a);
  const __m128d cut = _mm_div_pd(_mm_mul_pd(_mm_set_pd(F, E), top), _mm_sub_pd(top, _mm_set_pd(d, b)));
  *X = _mm_cvtsd_f64(cut);
  *Y = _mm_cvtsd_f64(_mm_unpackhi_pd(cut, cut));
#else
  *X = Crossing(E, a, b);
  *Y = Crossing(F, c, d);
#endif
}

// The triangle cut off at corner a, whose neighbours b (across w) and c
// (across h) lie on the other side.
inline Piece Corner(double w, double h, double a, double b, double c) {
  double X, Y;
  Crossings(w, a, b, h, a, c, &X, &Y);
  return {std::sqrt(X * X + Y * Y), X * Y * 0.5};
}

// The band along the side V0-V1, whose corners lie on one side while V2 and
// V3 lie on the other: a trapezoid w wide.
inline Piece Band(double w, double h, double V0, double V1, double V2, double V3) {
  double L, M;
  Crossings(h, V0, V2, h, V1, V3, &L, &M);
  return {std::sqrt(w * w + (L - M) * (L - M)), w * (L + M) * 0.5};
}

}  // namespace meters

// Four times the bilinear surface at the sub-cell's centre, in the order of
// additions that the saddle decides by: V0 and V3 are joined across the
// centre exactly when it is >= 0. Meters that follow regions ask it too.
inline double SaddleSum(double V0, double V1, double V2, double V3) { return ((V0 + V1) + V2) + V3; }

namespace meters {

// The saddle with V0 and V3 inside. The centre decides which crossings pair
// up: `joined` when the inside corners join across it (the sum of the
// corners at or above 0; like a single value, a sum of 0 counts as inside).
inline Piece Saddle(double w, double h, double V0, double V1, double V2, double V3, bool joined) {
  double P, Q, R, T, area;
  if (joined) {
    // The inside corners join across the centre; cut off V1 and V2.
    P = Crossing(w, V1, V0);
    Q = Crossing(h, V1, V3);
    R = Crossing(w, V2, V3);
    T = Crossing(h, V2, V0);
    area = w * h - (P * Q + R * T) * 0.5;
  } else {
    // The centre is outside; V0 and V3 keep a triangle each.
    P = Crossing(w, V0, V1);
    Q = Crossing(h, V0, V2);
    R = Crossing(w, V3, V2);
    T = Crossing(h, V3, V1);
    area = (P * Q + R * T) * 0.5;
  }
  return {std::sqrt(P * P + Q * Q) + std::sqrt(R * R + T * T), area};
}

// The same, decided by the computed sum.
inline Piece Saddle(double w, double h, double V0, double V1, double V2, double V3) {
  return Saddle(w, h, V0, V1, V2, V3, SaddleSum(V0, V1, V2, V3) >= 0);
}

}  // namespace meters

// V0 inside; V1, V2, V3 outside (V3 is not read).
void Case_1(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

// V0 and V1 inside; V2 and V3 outside.
void Case_3(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

// V0, V1 and V2 inside; V3 outside (V0 is not read).
void Case_7(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

// V0 and V3 inside; V1 and V2 outside: a saddle, joined as its computed
// corner sum says, or as `joined` says.
void Case_9(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);
void Case_9(double w, double h, double V0, double V1, double V2, double V3, bool joined, double *length,
            double *area);

namespace meters {

// Measures one sub-cell with corners C0 (top left), C1 (right of C0), C2
// (below C0) and C3. A corner is inside when its value is >= 0, so a value of
// exactly 0 is inside; a NaN is outside. Each pattern is handed to the typical
// cell that it is a rotation or reflection of, with the corners reordered into
// that cell's frame. Patterns 5 and 10 lie along the column edges and so swap
// the sizes. Both saddles (6 and 9) go to Case_9, which pairs the crossings by
// joined(sum), sum the corner sum in Case_9's order: by default its sign, 0
// counting as inside; a meter that decides near ties exactly passes its own.
//
//     C0 --Ux-- C1        picture: C0 C1 / C2 C3, '#' inside, '.' outside
//     |          |
//     Uy         |
//     |          |
//     C2 ------ C3
struct SumDecides {
  bool operator()(double sum) const { return sum >= 0; }
};

template <typename Joined = SumDecides>
inline void MeasureSubCell(double C0, double C1, double C2, double C3, double Ux, double Uy,
                           double UxUy, double *length, double *area, Joined joined = Joined()) {
  const int pattern = (C0 >= 0) | (C1 >= 0) << 1 | (C2 >= 0) << 2 | (C3 >= 0) << 3;
  switch (pattern) {
    case 0:  /* .. / .. */ break;
    case 1:  /* #. / .. */ Case_1(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 2:  /* .# / .. */ Case_1(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 3:  /* ## / .. */ Case_3(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 4:  /* .. / #. */ Case_1(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 5:  /* #. / #. */ Case_3(Uy, Ux, C0, C2, C1, C3, length, area); break;
    case 6:  /* .# / #. */ Case_9(Ux, Uy, C1, C0, C3, C2, joined(SaddleSum(C1, C0, C3, C2)), length, area); break;
    case 7:  /* ## / #. */ Case_7(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 8:  /* .. / .# */ Case_1(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 9:  /* #. / .# */ Case_9(Ux, Uy, C0, C1, C2, C3, joined(SaddleSum(C0, C1, C2, C3)), length, area); break;
    case 10: /* .# / .# */ Case_3(Uy, Ux, C1, C3, C0, C2, length, area); break;
    case 11: /* ## / .# */ Case_7(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 12: /* .. / ## */ Case_3(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 13: /* #. / ## */ Case_7(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 14: /* .# / ## */ Case_7(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 15: /* ## / ## */ *area += UxUy; break;
  }
}

// What `for (; n > 0; --n) x += c;` leaves in x, to the bit: the whole
// sub-cells of a run of settled cells, added in one step where that gives
// the same double. When no addition of the loop rounds, it ends at x + n c
// exactly. That is so when x and c are multiples of one power of two q and
// every partial sum is below 2^53 q in magnitude, since each is then a
// double; the partial sums x + k c lie between the two ends, so the ends
// bound them. q is the spacing of doubles at the larger end, as the double
// arithmetic estimates it; the test is done on exact integers, so a poor
// estimate costs only the shortcut. A zero, tiny, huge or infinite term, a
// short run, or a sum that would round takes the loop. A sum that ends at
// 0 is +0 either way (its last addition is x - x).
inline double AddRepeated(double x, double c, std::uint64_t n) {
  constexpr double kTwo53 = 0x1p53;
  if (n >= 16 && n < (std::uint64_t{1} << 53) && std::fabs(x) < 0x1p1000 && std::fabs(c) < 0x1p1000 && c != 0) {
    const double end = std::max(std::fabs(x), std::fabs(x + static_cast<double>(n) * c));
    if (end >= 0x1p-900 && end < 0x1p1000) {
      const double q = std::ldexp(1.0, std::ilogb(end) - 52);
      // A nonzero multiple of q is at least q; below that, x / q could round.
      if ((x == 0 || std::fabs(x) >= q) && std::fabs(c) >= q) {
        const double mx = x / q, mc = c / q;  // exact: q is a power of two
        if (mx == std::trunc(mx) && mc == std::trunc(mc) && std::fabs(mx) < kTwo53 &&
            static_cast<double>(n) * std::fabs(mc) < 0x1p52) {
          // The rounded product is within a part in 2^53 of n |mc|, which
          // is so below 2^53: the integers below are exact.
          const std::int64_t m = static_cast<std::int64_t>(mx) + static_cast<std::int64_t>(n) * static_cast<std::int64_t>(mc);
          if (m > -(std::int64_t{1} << 53) && m < (std::int64_t{1} << 53)) return static_cast<double>(m) * q;
        }
      }
    }
  }
  for (; n > 0; --n) x += c;
  return x;
}

}  // namespace meters

#endif
