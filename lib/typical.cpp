// typical: the four typical cells as accumulating calls (see typical.h).
#include "typical.h"

// Adds the boundary and area of the triangle at V0, whose neighbours V1 (across w) and V2 (across
// h) are outside.
void Case_1(double w, double h, double V0, double V1, double V2, double, double *length, double *area) {
  const meters::Piece p = meters::Corner(w, h, V0, V1, V2);
  *length += p.length;
  *area += p.area;  // the triangle at V0
}

void Case_3(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area) {
  const meters::Piece p = meters::Band(w, h, V0, V1, V2, V3);
  *length += p.length;
  *area += p.area;
}

// Mirrors the frame so that V3 is the lone outside corner, with V2 across w and V1 across h.
void Case_7(double w, double h, double, double V1, double V2, double V3, double *length, double *area) {
  const meters::Piece p = meters::Corner(w, h, V3, V2, V1);
  *length += p.length;
  *area += w * h - p.area;  // all but the triangle at V3
}

void Case_9(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area) {
  // Pairs the crossings by whether SaddleSum is at least 0.
  const meters::Piece p = meters::Saddle(w, h, V0, V1, V2, V3);
  *area += p.area;
  *length += p.length;
}

void Case_9(double w, double h, double V0, double V1, double V2, double V3, bool joined, double *length,
            double *area) {
  // Here the caller's `joined` replaces the sum test.
  const meters::Piece p = meters::Saddle(w, h, V0, V1, V2, V3, joined);
  *area += p.area;
  *length += p.length;
}
