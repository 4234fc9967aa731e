// typical: boundary pieces and inside area of one sub-cell in its canonical
// frame (see typical.h).
//
// A piece ends where the values, interpolated linearly along an edge of
// length E from a to b, cross zero: at E·a / (a − b) from the first corner.
// One of a and b is inside and the other outside, so the denominator is never
// zero. Each product is formed before its division, and the halves are
// multiplications by 0.5: the printed sums depend on these exact roundings.
#include "typical.h"

#include <cmath>

void Case_1(double w, double h, double V0, double V1, double V2, double, double *length, double *area) {
  double X = w * V0 / (V0 - V1);  // on V0-V1, from V0
  double Y = h * V0 / (V0 - V2);  // on V0-V2, from V0
  *length += std::sqrt(X * X + Y * Y);
  *area += X * Y * 0.5;  // the triangle at V0
}

void Case_3(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area) {
  double L = h * V0 / (V0 - V2);  // on V0-V2, from V0
  double M = h * V1 / (V1 - V3);  // on V1-V3, from V1
  *length += std::sqrt(w * w + (L - M) * (L - M));
  *area += w * (L + M) * 0.5;  // the trapezoid along V0-V1
}

void Case_7(double w, double h, double, double V1, double V2, double V3, double *length, double *area) {
  double X = w * V3 / (V3 - V2);  // on V3-V2, from V3
  double Y = h * V3 / (V3 - V1);  // on V3-V1, from V3
  *length += std::sqrt(X * X + Y * Y);
  *area += w * h - X * Y * 0.5;  // all but the triangle at V3
}

void Case_9(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area) {
  // S is four times the bilinear surface at the centre. The centre decides
  // which crossings pair up; like a single value, S = 0 counts as inside.
  double S = SaddleSum(V0, V1, V2, V3);
  double P, Q, R, T;
  if (S >= 0) {
    // The inside corners join across the centre; cut off V1 and V2.
    P = w * V1 / (V1 - V0);
    Q = h * V1 / (V1 - V3);
    R = w * V2 / (V2 - V3);
    T = h * V2 / (V2 - V0);
    *area += w * h - (P * Q + R * T) * 0.5;
  } else {
    // The centre is outside; V0 and V3 keep a triangle each.
    P = w * V0 / (V0 - V1);
    Q = h * V0 / (V0 - V2);
    R = w * V3 / (V3 - V2);
    T = h * V3 / (V3 - V1);
    *area += (P * Q + R * T) * 0.5;
  }
  *length += std::sqrt(P * P + Q * Q) + std::sqrt(R * R + T * T);
}
