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

// Four times the bilinear surface at the sub-cell's centre, in the order of
// additions that Case_9 decides by: V0 and V3 are joined across the centre
// exactly when it is >= 0. Meters that follow regions ask it too.
inline double SaddleSum(double V0, double V1, double V2, double V3) { return ((V0 + V1) + V2) + V3; }

// V0 and V3 inside; V1 and V2 outside: a saddle.
void Case_9(double w, double h, double V0, double V1, double V2, double V3, double *length, double *area);

// The typical cells as one sub-cell of the field sees them.
namespace meters {

// Measures one sub-cell with corners C0 (top left), C1 (right of C0), C2
// (below C0) and C3. A corner is inside when its value is >= 0, so a value of
// exactly 0 is inside; a NaN is outside. Each pattern is handed to the typical
// cell that it is a rotation or reflection of, with the corners reordered into
// that cell's frame. Patterns 5 and 10 lie along the column edges and so swap
// the sizes. Both saddles (6 and 9) go to Case_9, which pairs the crossings by
// the sign of the corner sum, 0 counting as inside.
//
//     C0 --Ux-- C1        picture: C0 C1 / C2 C3, '#' inside, '.' outside
//     |          |
//     Uy         |
//     |          |
//     C2 ------ C3
inline void MeasureSubCell(double C0, double C1, double C2, double C3, double Ux, double Uy,
                           double UxUy, double *length, double *area) {
  const int pattern = (C0 >= 0) | (C1 >= 0) << 1 | (C2 >= 0) << 2 | (C3 >= 0) << 3;
  switch (pattern) {
    case 0:  /* .. / .. */ break;
    case 1:  /* #. / .. */ Case_1(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 2:  /* .# / .. */ Case_1(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 3:  /* ## / .. */ Case_3(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 4:  /* .. / #. */ Case_1(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 5:  /* #. / #. */ Case_3(Uy, Ux, C0, C2, C1, C3, length, area); break;
    case 6:  /* .# / #. */ Case_9(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 7:  /* ## / #. */ Case_7(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 8:  /* .. / .# */ Case_1(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 9:  /* #. / .# */ Case_9(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 10: /* .# / .# */ Case_3(Uy, Ux, C1, C3, C0, C2, length, area); break;
    case 11: /* ## / .# */ Case_7(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 12: /* .. / ## */ Case_3(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 13: /* #. / ## */ Case_7(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 14: /* .# / ## */ Case_7(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 15: /* ## / ## */ *area += UxUy; break;
  }
}

}  // namespace meters

#endif
