// typical: the boundary inside one rectangular sub-cell, for the four
// arrangements of inside (>= 0) and outside (< 0) corners that remain once
// rotations and reflections are set aside.
//
// Canonical frame: a rectangle w wide and h high; V0 at (0, 0), V1 at (w, 0),
// V2 at (0, h) and V3 at (w, h). Each function adds the length of its
// straight boundary pieces to *length and the area of the inside part to
// *area, one addition to each. The caller guarantees the arrangement that the
// function is named for; nothing is checked.
#ifndef TYPICAL_H
#define TYPICAL_H

// V0 inside; V1, V2, V3 outside (V3 is not read).
void Case_1(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

// V0 and V1 inside; V2 and V3 outside.
void Case_3(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

// V0, V1 and V2 inside; V3 outside (V0 is not read).
void Case_7(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

// V0 and V3 inside; V1 and V2 outside: a saddle.
void Case_9(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

#endif
