// meters, the interpolated model of a volume (IsoSurfaceMeter): the
// iso-surface of the trilinear field of the samples at one level, its area,
// the volume it encloses and its Euler number, fed one row at a time, slice
// after slice, in two slices of memory and the sub-grid of one cell.
//
// Supports any shape the voxel model takes (up to 2^60 cells, framed), any
// voxel sizes, segments 1 to IsoSurfaceMeter::kMostSegments, any level.
// Refuses (ok() false) an empty or larger shape, another segment, memory it
// cannot have; rows beyond the last.
//
// The field. Point (x, y, z) of the framed volume has the value sign s +
// offset (sign -1 and offset = level for a word "-N", else 1 and -level, as
// CurveMeter), the frame points s = 0. A cell between eight neighbouring
// points is resampled into S^3 sub-cells (S the segment); sub-grid point
// (a, b, c) of the cell (0 to S each) has the trilinear value
//   v = sign A / S^3 + offset,  A = sum over the corners of w s,
// w = (S - a or a)(S - b or b)(S - c or c): A is a whole number below 2^46
// (s < 2^16, the weights sum to S^3 <= 2^30), exact in a double. The value
// is computed as fma(S^3, offset, sign A) / S^3: the fma rounds the exact
// numerator once, and rounding keeps a number's sign and sends none but 0
// to 0 (the numerator is a multiple of 2^-1074, as offset is, so it is 0 or
// at least 2^-1074 in size); the division keeps the sign, and a negative
// quotient that underflows to 0 becomes -2^-1074. So every point lies on its
// exact side (inside when its exact value is >= 0; a point exactly at the
// level is inside), and every value is within two roundings of the exact
// one. At S = 1 the value is sign s + offset, CurveMeter's field value, to
// the bit. A point's value depends on the point alone (on a face of a cell
// the weights of the corners off that face are 0), so every cell that
// holds a point computes the same double for it.
//
// The faces. The trilinear field restricted to a face of a sub-cell is the
// bilinear surface of its four corners, so each face carries CurveMeter's
// pieces of those four values: a crossing on each edge whose ends lie on
// different sides, at E a / (a - b) from the edge's lower end (the same
// double for every sub-cell on the edge), straight pieces between them, and
// a saddle face (two opposite corners inside, two outside) joined across
// its centre exactly when the sum of its corners' exact values is >= 0,
// which is CurveMeter's decision on those values (field.h). That sum is
// sign (A0 + A1 + A2 + A3) / S^3 + 4 offset; its sign is that of
// fma(4 S^3, offset, sign (A0 + A1 + A2 + A3)) (a whole number below 2^48
// and one rounding, as above), asked only when the computed sum of the four
// values is within four times field::NearMargin of 0: the computed values
// are within 2^-51 M of the exact ones (M = 65536 + |offset| bounds them),
// their computed sum within 2^-48 M of the exact sum, far inside the margin.
// Two sub-cells that share a face see the same four values and the same
// decision, so their pieces are the same segments.
//
// The loops. Orient each piece so that, seen from outside the sub-cell,
// the inside part of the face lies on its left: it runs from an "exit" (the
// crossing on edge q_k q_k+1 of the face's corners q_0 .. q_3 counted
// anticlockwise from outside, q_k inside and q_k+1 outside) to an "entry"
// (q_m outside, q_m+1 inside). One exit pairs with the one entry; in a
// saddle (exits at k and k + 2) the piece from exit k cuts off an outside
// corner when joined (to the entry at k + 1) and an inside one otherwise
// (to the entry at k - 1). An edge of the sub-cell lies on two of its faces,
// which run along it in opposite directions (the faces of a closed surface,
// consistently oriented), so a crossing is an exit on one and an entry on
// the other: every crossing has one piece leaving it and one arriving, and
// the pieces form disjoint cycles, the loops, each the boundary of an
// inside part of the sub-cell's surface, at least three pieces long (two
// faces share one edge only).
//
// The interior rule. Each loop bounds one disk of the surface: loops are
// never joined by a tunnel inside a sub-cell (the ambiguous interiors of
// marching cubes resolved towards separate sheets; at segments above 1 the
// tunnels of the trilinear field appear as the sub-cells resolve them). The
// disk is a fan of triangles from the mean of the loop's vertices. So the
// surface is a closed 2-manifold without boundary: a piece lies in exactly
// two sub-cells' loops, hence in two triangles; a spoke in two triangles
// of its fan; the triangles around a crossing form one disk (the four
// faces on its edge carry one piece each through it, and each of the four
// sub-cells one loop through two of them). The frame's points all have the
// value offset, so no crossing lies on the framed box's faces: the surface
// lies inside the box. Where the triangles' corners lie (the crossings, and
// the centres, kept within their sub-cells) bears on none of this: the
// surface is closed whatever they are, and its Euler number is counted on
// its cells alone.
//
// Area: the sum of the triangles' areas, each |(b - a) x (c - a)| / 2 in
// units, a sum per sub-cell (loops by their first edge, triangles in
// turn) added to the total in the order of the cells (slices, rows,
// columns) and of the sub-cells within each (likewise).
//
// Volume: in each sub-cell, the inside part P is bounded by the fan
// triangles and the inside parts of the six faces, so by the divergence
// theorem with the field (0, 0, z) from the sub-cell's low corner, vol P =
// d A_top + the sum over the fans' triangles (outwards) of the mean z times
// the z part of (b - a) x (c - a) / 2: the faces x = 0, w, y = 0, h have no
// z part of their normal, the face z = 0 has z = 0, and A_top is the inside
// area of the face z = d, the polygon of its inside corners and crossings
// (two triangles for a saddle apart): the area CurveMeter gives that
// sub-cell, from the same pieces. Whole inside sub-cells are counted, and
// add their count times w h d at the end; the parts are summed in the order
// of the area.
//
// Euler number of the surface: V - E + F of the triangulation. A loop of n
// vertices adds its centre, n spokes and n triangles: 1. The rest are the
// crossings (vertices) and the pieces (edges). A crossing lies on a
// sub-grid edge shared by four sub-cells, a piece on a face shared by two
// (none on the box's faces, above), so with each sub-cell counting its
// loops L, its pieces P on its six faces and its crossings C on its twelve
// edges, 4 chi = sum over the sub-cells of 4 L - 2 P + C. The surface is
// the boundary of the inside part X of the box when the frame is outside,
// and chi(dX) = 2 chi(X) for a compact 3-manifold: euler = chi / 2 =
// components - tunnels + cavities of X; when the frame is inside, the same
// holds for the outside part.
//
// Regions (IsoSurfaceRegions, lib/volume_surface_regions.cpp, which holds
// the rule and its proofs): the same cells in the same order and with the
// same sums, and besides, each sub-cell's loops, whole sub-cells and part
// of the face z = 1 split by the sub-cell's inside components, each put in
// the slot of the corner of the cell its walk reaches (Walks), and the
// cell's partition of its inside corners, which the labels of the samples
// take when the cell is done.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "field.h"
#include "meters.h"
#include "typical.h"
#include "volume_internal.h"
#include "volume_surface_labels.h"

namespace meters {
namespace {

// Corner c of a sub-cell is (x, y, z) = (c & 1, c >> 1 & 1, c >> 2 & 1).
struct Edge {
  int lo, hi, axis;
};
constexpr Edge kEdges[12] = {{0, 1, 0}, {2, 3, 0}, {4, 5, 0}, {6, 7, 0}, {0, 2, 1}, {1, 3, 1},
                             {4, 6, 1}, {5, 7, 1}, {0, 4, 2}, {1, 5, 2}, {2, 6, 2}, {3, 7, 2}};

constexpr int EdgeOf(int p, int q) {
  for (int e = 0; e < 12; ++e)
    if ((kEdges[e].lo == p && kEdges[e].hi == q) || (kEdges[e].lo == q && kEdges[e].hi == p)) return e;
  return -1;
}

// The faces x = 0, x = 1, y = 0, y = 1, z = 0, z = 1, their corners
// anticlockwise seen from outside: (q1 - q0) x (q2 - q1) is the outward
// normal (for x = 0: (0,0,1) x (0,1,0) = (-1,0,0); and so on).
constexpr int kFaces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};

struct FaceEdges {
  int edge[6][4];
};
constexpr FaceEdges MakeFaceEdges() {
  FaceEdges t{};
  for (int f = 0; f < 6; ++f)
    for (int k = 0; k < 4; ++k) t.edge[f][k] = EdgeOf(kFaces[f][k], kFaces[f][(k + 1) % 4]);
  return t;
}
constexpr FaceEdges kFaceEdges = MakeFaceEdges();

// What a corner pattern (bit c: corner c inside) and the decisions of its
// saddle faces give, worked out once for every case by the rule of the
// banner: the crossing edges, the saddle faces (in the order of kFaces),
// and for each choice of decisions (bit k: saddle face k joined) the loops,
// each a ring of crossing edges in its order, and 4 L - 2 P + C.
struct Pattern {
  std::uint16_t crossings = 0;  // bit e: edge e has a crossing
  std::int8_t saddles = 0, top = -1;  // saddle faces; which of them is the face z = 1 (-1: none)
  std::int8_t face[6] = {};
};
struct Loops {
  std::int8_t count = 0, chi4 = 0;
  // For the regions: each corner's inside component of the sub-cell (-1
  // outside), joined along the inside edges and across the joined saddle
  // faces, numbered from 0 in the order of their lowest corner.
  std::int8_t part[8] = {};
  std::int8_t length[4] = {};  // a sub-cell has at most four loops (one per corner cut off, on a checkerboard)
  std::int8_t edge[12] = {};   // the rings one after another
};

struct Tables {
  Pattern pattern[256];
  Loops loops[256 * 64];
  Tables() {
    for (int mask = 0; mask < 256; ++mask) {
      auto in = [mask](int c) { return (mask >> c & 1) != 0; };
      Pattern &p = pattern[mask];
      int crossings = 0, pieces = 0;
      for (int e = 0; e < 12; ++e)
        if (in(kEdges[e].lo) != in(kEdges[e].hi)) {
          p.crossings = static_cast<std::uint16_t>(p.crossings | 1 << e);
          ++crossings;
        }
      for (int f = 0; f < 6; ++f) {
        int exits = 0;
        for (int k = 0; k < 4; ++k) exits += in(kFaces[f][k]) && !in(kFaces[f][(k + 1) % 4]);
        pieces += exits;
        if (exits == 2) {
          if (f == 5) p.top = p.saddles;
          p.face[p.saddles++] = static_cast<std::int8_t>(f);
        }
      }
      for (int bits = 0; bits < (1 << p.saddles); ++bits) {
        // Each piece from its exit to its entry (the banner).
        int next[12] = {};
        for (int f = 0, k = 0; f < 6; ++f) {
          const int *q = kFaces[f], *edge = kFaceEdges.edge[f];
          int exit[2], entry[2], n = 0, m = 0;
          for (int i = 0; i < 4; ++i) {
            const bool here = in(q[i]), there = in(q[(i + 1) % 4]);
            if (here && !there) exit[n++] = i;
            if (!here && there) entry[m++] = i;
          }
          if (n == 1) next[edge[exit[0]]] = edge[entry[0]];
          if (n == 2) {
            const bool joined = (bits >> k++ & 1) != 0;
            for (int i = 0; i < 2; ++i) next[edge[exit[i]]] = edge[(exit[i] + (joined ? 1 : 3)) % 4];
          }
        }
        Loops &l = loops[mask * 64 + bits];
        int done = 0, at = 0;
        for (int e0 = 0; e0 < 12; ++e0) {
          if (!(p.crossings >> e0 & 1) || (done >> e0 & 1)) continue;
          int length = 0;
          for (int e = e0; !(done >> e & 1); e = next[e], ++length) {
            done |= 1 << e;
            l.edge[at++] = static_cast<std::int8_t>(e);
          }
          l.length[l.count++] = static_cast<std::int8_t>(length);
        }
        l.chi4 = static_cast<std::int8_t>(4 * l.count - 2 * pieces + crossings);
        int root[8];
        for (int c = 0; c < 8; ++c) root[c] = c;
        auto find = [&root](int c) {
          while (root[c] != c) c = root[c];
          return c;
        };
        auto join = [&](int c, int d) {
          c = find(c);
          d = find(d);
          root[std::max(c, d)] = std::min(c, d);
        };
        for (const Edge &E : kEdges)
          if (in(E.lo) && in(E.hi)) join(E.lo, E.hi);
        for (int k = 0; k < p.saddles; ++k)
          if (bits >> k & 1) {
            const int *q = kFaces[p.face[k]];
            if (in(q[0]))
              join(q[0], q[2]);
            else
              join(q[1], q[3]);
          }
        int parts = 0, number[8];
        for (int c = 0; c < 8; ++c) {
          if (!in(c)) {
            l.part[c] = -1;
            continue;
          }
          const int r = find(c);
          if (r == c) number[c] = parts++;
          l.part[c] = static_cast<std::int8_t>(number[r]);
        }
      }
    }
  }
};

const Tables &TheTables() {
  static const Tables tables;
  return tables;
}

// 1 / n for the lengths of loops (3 to 12).
constexpr double kInverse[13] = {0, 1, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6,
                                 1.0 / 7, 1.0 / 8, 1.0 / 9, 1.0 / 10, 1.0 / 11, 1.0 / 12};

// The face z = 1 (corners 4, 5, 7, 6 anticlockwise from +z) and its edges.
constexpr int kTop[4] = {4, 5, 7, 6};
constexpr int kTopEdges[4] = {2, 7, 3, 6};

// The largest buffer worth allocating (as CurveMeter's).
std::size_t MemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return SIZE_MAX;
  return static_cast<unsigned long>(pages) > SIZE_MAX / static_cast<unsigned long>(size)
             ? SIZE_MAX
             : static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
}

}  // namespace

struct IsoSurfaceMeter::State {
  std::uint32_t W, H, D;
  std::size_t stride, plane;
  std::uint64_t S;
  double S3;       // S^3, exact
  double size[3];  // the sub-cell: Ux / S, Uy / S, Uz / S
  double inverse[3];  // 1 / size
  double unit[3];  // the voxel: Ux, Uy, Uz
  double sign, offset, margin4;
  // Which samples lie inside: inside[s] = sign s + offset >= 0.
  std::unique_ptr<std::uint8_t[]> inside;
  // The slice before ([0]) and the one being filled ([1]), framed by 0, and
  // their points' sides.
  std::unique_ptr<std::uint16_t[]> slice[2];
  std::unique_ptr<std::uint8_t[]> side[2];
  std::unique_ptr<std::uint8_t[]> columns;  // a row of columns' corner bits
  // Two planes of the sub-grid (S > 1): weighted sums and values.
  std::unique_ptr<std::int64_t[]> sums[2];
  std::unique_ptr<double[]> values[2];
  std::uint32_t row = 0, slices = 0;
  // What the sub-cells add at one level: the whole inside sub-cells, the
  // partial volumes, the area, 4 chi.
  struct Tally {
    unsigned __int128 whole = 0;
    double partial = 0, area = 0;
    std::int64_t chi4 = 0;
    std::uint64_t triangles = 0;
  };
  Tally total;
  Tally *tally = &total;  // where SubCell adds: the total, or a sweep's level
  // A sweep (IsoSurfaceSweep): its levels' offsets and tallies, how many
  // levels lie at or below each sample value v (at_or_below[v + 1]), and the
  // whole cells' sub-cells by level as differences.
  bool sweeping = false;
  std::vector<double> offsets;
  std::vector<Tally> tallies;
  std::vector<std::uint32_t> at_or_below;
  std::vector<__int128> whole_from;
  std::function<void(const IsoTriangle &)> sink;
  // The regions (IsoSurfaceRegions), when they are measured: the labels of
  // the samples, the cell's parts, the walk's corner of each sub-cell
  // corner, and of each point of two planes of the sub-grid (S > 1).
  surface::Labels *labels = nullptr;
  surface::CellParts parts;
  std::uint8_t walk8[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::unique_ptr<std::uint8_t[]> walks[2];
  // The sub-cell being measured, for the triangles' keys and points: its
  // lowest sub-grid point, framed.
  std::int64_t at[3] = {0, 0, 0};

  double Value(std::int64_t A) const {
    const double v = std::fma(S3, offset, sign * static_cast<double>(A)) / S3;
    return v == 0 && std::fma(S3, offset, sign * static_cast<double>(A)) < 0 ? -0x1p-1074 : v;
  }
  // The face decision: the corners' exact values sum to >= 0.
  bool Joined(const double v[8], const std::int64_t A[8], const int q[4]) const {
    const double sum = ((v[q[0]] + v[q[1]]) + v[q[2]]) + v[q[3]];
    if (!(std::fabs(sum) <= margin4)) return sum >= 0;
    const std::int64_t total = A[q[0]] + A[q[1]] + A[q[2]] + A[q[3]];
    return std::fma(4 * S3, offset, sign * static_cast<double>(total)) >= 0;
  }
  void SubCell(const double v[8], const std::int64_t A[8]);
  void Emit(const double m[3], const double p[3], const double q[3], int loop, int e_p, int e_q);
  void Layer(const std::uint16_t *a, const std::uint16_t *b, const std::uint8_t *sa, const std::uint8_t *sb,
             std::uint32_t z);
  void Cell(const std::uint16_t s[8]);
  void CrossedCell(const std::uint16_t *a, const std::uint16_t *b, std::size_t k, std::uint32_t i, std::uint32_t j,
                   std::uint32_t z);
  void SweepLayer(const std::uint16_t *a, const std::uint16_t *b, std::uint32_t z);
  void RegionLayer(const std::uint16_t *a, const std::uint16_t *b, const std::uint8_t *sa, const std::uint8_t *sb,
                   std::uint32_t z);
  void Split(int mask, int bits, const Loops &l, const double *loop_area, const double *loop_fans,
             const double point[12][3]);
  template <typename Into>
  void TopFace(int mask, int bits, const Pattern &p, const double point[12][3], Into into) const;
  void Walks(const std::int64_t *sum, const std::uint16_t s[8], std::uint8_t *walk) const;
  void Measure(const std::uint16_t *a, const std::uint16_t *b, const std::uint8_t *sa, const std::uint8_t *sb,
               std::uint32_t z) {
    if (sweeping) {
      SweepLayer(a, b, z);
    } else if (labels != nullptr) {
      labels->Slice(sb, stride, static_cast<std::int64_t>(z) - 1);
      RegionLayer(a, b, sa, sb, z);
      labels->Close();
    } else {
      Layer(a, b, sa, sb, z);
    }
  }
  IsoSurfaceTotals Finish(const Tally &t) const {
    IsoSurfaceTotals out;
    out.volume = static_cast<double>(t.whole) * ((size[0] * size[1]) * size[2]) + t.partial;
    out.surface = t.area;
    // 4 chi, by the count in the banner.
    out.surface_euler = t.chi4 / 4;
    out.euler = out.surface_euler / 2;
    out.triangles = t.triangles;
    return out;
  }
};

namespace {

// Where a loop's fan has its centre: the mean m of its vertices, moved
// onto the trilinear surface of the sub-cell by one Newton step along the
// field's gradient at m, m - f(m) g / |g|^2, and kept within the sub-cell
// (the mean where the gradient vanishes or the step is not finite). A
// flat fan from the mean would lie inside a convex surface by a part of
// its curvature; from a point on the surface it follows it to second order.
void Centre(const double v[8], const double size[3], const double inverse[3], double m[3]) {
  double u[3];
  for (int k = 0; k < 3; ++k) u[k] = m[k] * inverse[k];
  // Along x, then y, then z; the gradient from the differences.
  const double x00 = v[0] + (v[1] - v[0]) * u[0], x10 = v[2] + (v[3] - v[2]) * u[0];
  const double x01 = v[4] + (v[5] - v[4]) * u[0], x11 = v[6] + (v[7] - v[6]) * u[0];
  const double y0 = x00 + (x10 - x00) * u[1], y1 = x01 + (x11 - x01) * u[1];
  const double f = y0 + (y1 - y0) * u[2];
  const double dx0 = (v[1] - v[0]) + ((v[3] - v[2]) - (v[1] - v[0])) * u[1];
  const double dx1 = (v[5] - v[4]) + ((v[7] - v[6]) - (v[5] - v[4])) * u[1];
  const double g[3] = {(dx0 + (dx1 - dx0) * u[2]) * inverse[0],
                       ((x10 - x00) + ((x11 - x01) - (x10 - x00)) * u[2]) * inverse[1], (y1 - y0) * inverse[2]};
  const double gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  if (!(gg > 0)) return;
  const double t = f / gg;
  double moved[3];
  for (int k = 0; k < 3; ++k) {
    moved[k] = m[k] - t * g[k];
    if (!std::isfinite(moved[k])) return;
  }
  for (int k = 0; k < 3; ++k) m[k] = std::min(std::max(moved[k], 0.0), size[k]);
}

}  // namespace

// Twice the inside part of the face z = 1 (before the factor z that the
// divergence theorem gives it), added term by term to into(c), c an inside
// corner of the term: its corners and crossings in turn anticlockwise from
// +z, a polygon; with a saddle left apart, the triangles at its inside
// corners. The polygon is connected (a face's inside corners are next to
// each other, or joined across the saddle), so all its terms go to its
// first inside corner. The totals pass one sum for every corner, the
// regions a sum per inside component: each adds in the same order as ever.
template <typename Into>
void IsoSurfaceMeter::State::TopFace(int mask, int bits, const Pattern &p, const double point[12][3], Into into) const {
  auto corner = [this](int c, double out[2]) {
    out[0] = (c & 1) ? size[0] : 0.0;
    out[1] = (c & 2) ? size[1] : 0.0;
  };
  if (p.top >= 0 && !(bits >> p.top & 1)) {
    for (int k = 0; k < 4; ++k) {
      if (!(mask >> kTop[k] & 1)) continue;
      double c[2];
      corner(kTop[k], c);
      const double *a = point[kTopEdges[k]], *b = point[kTopEdges[(k + 3) % 4]];
      into(kTop[k]) += (a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0]);
    }
    return;
  }
  double polygon[8][2];
  int n = 0, first = -1;
  for (int k = 0; k < 4; ++k) {
    if (mask >> kTop[k] & 1) {
      corner(kTop[k], polygon[n++]);
      if (first < 0) first = kTop[k];
    }
    if (p.crossings >> kTopEdges[k] & 1) {
      polygon[n][0] = point[kTopEdges[k]][0];
      polygon[n++][1] = point[kTopEdges[k]][1];
    }
  }
  double &sum = into(first);
  for (int i = 0; i < n; ++i) {
    const double *a = polygon[i], *b = polygon[(i + 1) % n];
    sum += a[0] * b[1] - a[1] * b[0];
  }
}

// One sub-cell with corner values v and weighted sums A (module banner).
void IsoSurfaceMeter::State::SubCell(const double v[8], const std::int64_t A[8]) {
  int mask = 0;
  for (int c = 0; c < 8; ++c) mask |= (v[c] >= 0) << c;
  if (mask == 0) return;
  if (mask == 255) {
    ++tally->whole;
    if (labels != nullptr) {
      for (int c = 1; c < 8; ++c) parts.Join(walk8[0], walk8[c]);
      ++parts.slot[walk8[0]].whole;
    }
    return;
  }
  const Tables &tables = TheTables();
  const Pattern &p = tables.pattern[mask];
  int bits = 0;
  for (int k = 0; k < p.saddles; ++k) bits |= Joined(v, A, kFaces[p.face[k]]) << k;
  const Loops &l = tables.loops[mask * 64 + bits];
  double point[12][3];
  for (int e = 0; e < 12; ++e) {
    if (!(p.crossings >> e & 1)) continue;
    const Edge &E = kEdges[e];
    for (int k = 0; k < 3; ++k) point[e][k] = (E.lo >> k & 1) ? size[k] : 0.0;
    point[e][E.axis] = Crossing(size[E.axis], v[E.lo], v[E.hi]);
  }
  // The fans, loop after loop, and their share of the volume, by the
  // divergence theorem with the field (0, 0, z): over each outward
  // triangle, the mean z times the z part of (b - a) x (c - a) / 2.
  double fans = 0, areas = 0;
  // Each loop's own, for the regions.
  double loop_area[4], loop_fans[4];
  for (int n = 0, at = 0; n < l.count; at += l.length[n], ++n) {
    double own_area = 0, own_fans = 0;
    const int length = l.length[n];
    const std::int8_t *ring = l.edge + at;
    double m[3] = {0, 0, 0};
    for (int i = 0; i < length; ++i)
      for (int k = 0; k < 3; ++k) m[k] += point[ring[i]][k];
    for (double &x : m) x *= kInverse[length];
    Centre(v, size, inverse, m);
    for (int i = 0; i < length; ++i) {
      // The loop runs anticlockwise about the inside seen from outside, so
      // (m, p, q) faces inwards; the triangle outwards is (m, q, p).
      const int j = i + 1 == length ? 0 : i + 1;
      const double *P = point[ring[i]], *Q = point[ring[j]];
      const double a[3] = {Q[0] - m[0], Q[1] - m[1], Q[2] - m[2]}, b[3] = {P[0] - m[0], P[1] - m[1], P[2] - m[2]};
      const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
      const double twice = std::sqrt(x * x + y * y + z * z), column = (m[2] + Q[2] + P[2]) * z;
      areas += twice;
      fans += column;
      own_area += twice;
      own_fans += column;
      if (sink) Emit(m, Q, P, n, ring[j], ring[i]);
    }
    tally->triangles += static_cast<std::uint64_t>(length);
    loop_area[n] = own_area;
    loop_fans[n] = own_fans;
  }
  tally->area += areas * 0.5;
  tally->chi4 += l.chi4;
  // The inside part of the face z = 1 (TopFace).
  double top = 0;
  if ((mask & 0xF0) != 0) {
    TopFace(mask, bits, p, point, [&top](int) -> double & { return top; });
    top *= 0.5 * size[2];
  }
  tally->partial += top + fans / 6;
  if (labels != nullptr) Split(mask, bits, l, loop_area, loop_fans, point);
}

// The regions' share of a sub-cell crossed by the surface: each inside
// component of it (Loops::part) goes to the slot of the walk's corner of
// its lowest corner, after joining there the walk's corners of all its
// corners. A loop bounds the component that holds the inside end of each
// of its crossings (the inside part of the sub-cell's surface beside the
// loop runs from the crossing to that end), so of its first. The volume
// of a component is that of the banner's sum over its own fans and its own
// part of the face z = 1: its triangles at its inside corners of a saddle
// left apart, else the whole polygon, which is connected (a face's inside
// corners are next to each other, or joined across the saddle).
void IsoSurfaceMeter::State::Split(int mask, int bits, const Loops &l, const double *loop_area, const double *loop_fans,
                                   const double point[12][3]) {
  int owner[4] = {-1, -1, -1, -1};
  for (int c = 0; c < 8; ++c) {
    const int k = l.part[c];
    if (k < 0) continue;
    if (owner[k] < 0)
      owner[k] = walk8[c];
    else
      parts.Join(owner[k], walk8[c]);
  }
  double fans[4] = {0, 0, 0, 0}, top[4] = {0, 0, 0, 0};
  for (int n = 0, at = 0; n < l.count; at += l.length[n], ++n) {
    const Edge &E = kEdges[l.edge[at]];
    const int k = l.part[(mask >> E.lo & 1) ? E.lo : E.hi];
    surface::Slot &slot = parts.slot[owner[k]];
    slot.area += loop_area[n] * 0.5;
    slot.chi4 += 4 - l.length[n];
    slot.triangles += static_cast<std::uint64_t>(l.length[n]);
    fans[k] += loop_fans[n];
  }
  if ((mask & 0xF0) != 0)
    TopFace(mask, bits, TheTables().pattern[mask], point, [&top, &l](int c) -> double & { return top[l.part[c]]; });
  for (int k = 0; k < 4 && owner[k] >= 0; ++k) parts.slot[owner[k]].partial += top[k] * (0.5 * size[2]) + fans[k] / 6;
}

// A triangle to the sink: the centre of loop `loop`, and the crossings on
// the sub-cell's edges e_p and e_q at p and q.
void IsoSurfaceMeter::State::Emit(const double m[3], const double p[3], const double q[3], int loop, int e_p,
                                  int e_q) {
  IsoTriangle t;
  const double *corner[3] = {m, p, q};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      t.point[i][k] = (static_cast<double>(at[k]) / static_cast<double>(S) - 1) * unit[k] + corner[i][k];
  for (int k = 0; k < 3; ++k) t.key[0][k] = at[k];
  t.key[0][3] = 3 + loop;
  const int edges[2] = {e_p, e_q};
  for (int i = 0; i < 2; ++i) {
    const Edge &E = kEdges[edges[i]];
    for (int k = 0; k < 3; ++k) t.key[i + 1][k] = at[k] + (E.lo >> k & 1);
    t.key[i + 1][3] = E.axis;
  }
  sink(t);
}

// One cell at S > 1, corners s (corner c as above): plane by plane of its
// sub-grid, two planes kept.
void IsoSurfaceMeter::State::Cell(const std::uint16_t s[8]) {
  const std::int64_t n = static_cast<std::int64_t>(S), points = n + 1;
  const std::int64_t cell[3] = {at[0], at[1], at[2]};
  for (std::int64_t c = 0; c <= n; ++c) {
    // The four columns along z, then the plane.
    std::int64_t Z[4];
    for (int xy = 0; xy < 4; ++xy) Z[xy] = (n - c) * s[xy] + c * s[xy + 4];
    std::int64_t *sum = sums[1].get();
    double *value = values[1].get();
    for (std::int64_t b = 0; b <= n; ++b)
      for (std::int64_t a = 0; a <= n; ++a) {
        const std::int64_t y0 = (n - a) * Z[0] + a * Z[1], y1 = (n - a) * Z[2] + a * Z[3];
        const std::int64_t A = (n - b) * y0 + b * y1;
        sum[b * points + a] = A;
        value[b * points + a] = Value(A);
      }
    if (labels != nullptr) {
      Walks(sum, s, walks[1].get());
      if (c == 0 || c == n) {
        // The cell's corners in this plane reach theirs.
        const int z = c == 0 ? 0 : 4;
        const std::int64_t at4[4] = {0, n, n * points, n * points + n};
        for (int q = 0; q < 4; ++q)
          if (value[at4[q]] >= 0) parts.Join(q + z, walks[1][at4[q]]);
      }
    }
    if (c > 0) {
      const std::int64_t *s0 = sums[0].get(), *s1 = sums[1].get();
      const double *v0 = values[0].get(), *v1 = values[1].get();
      for (std::int64_t b = 0; b < n; ++b)
        for (std::int64_t a = 0; a < n; ++a) {
          const std::int64_t k = b * points + a;
          const std::int64_t at8[8] = {k, k + 1, k + points, k + points + 1};
          double v[8];
          std::int64_t A[8];
          for (int i = 0; i < 4; ++i) {
            v[i] = v0[at8[i]];
            v[i + 4] = v1[at8[i]];
            A[i] = s0[at8[i]];
            A[i + 4] = s1[at8[i]];
          }
          if (labels != nullptr)
            for (int i = 0; i < 4; ++i) {
              walk8[i] = walks[0][at8[i]];
              walk8[i + 4] = walks[1][at8[i]];
            }
          at[0] = cell[0] + a;
          at[1] = cell[1] + b;
          at[2] = cell[2] + c - 1;
          SubCell(v, A);
        }
    }
    std::swap(sums[0], sums[1]);
    std::swap(values[0], values[1]);
    std::swap(walks[0], walks[1]);
  }
  for (int k = 0; k < 3; ++k) at[k] = cell[k];
}

// The walk from each point of a plane of a cell's sub-grid, weighted sums
// `sum`, to a corner of the cell, for the regions. Along any line of the
// sub-grid parallel to an axis the exact values are linear (the trilinear
// weights are linear in each coordinate), so from an inside point the line
// along x rises or stays level towards one of its ends, and every point
// between is inside: the walk goes there (to the end of the larger sign A),
// then along y on that face of the cell, then along z on that edge, and
// ends at a corner of the cell that lies inside and is joined to the point
// by inside edges of the sub-grid. Points outside get a corner too, unused.
// Each point's corner as c = x | y << 1 | z << 2.
void IsoSurfaceMeter::State::Walks(const std::int64_t *sum, const std::uint16_t s[8], std::uint8_t *walk) const {
  const std::int64_t n = static_cast<std::int64_t>(S), points = n + 1;
  const bool up = sign > 0;
  auto rises = [up](std::int64_t from, std::int64_t to) { return up ? to > from : to < from; };
  for (std::int64_t b = 0; b <= n; ++b) {
    const int x = rises(sum[b * points], sum[b * points + n]);
    const std::int64_t face = x ? n : 0;
    const int y = rises(sum[face], sum[n * points + face]);
    const int c = x | y << 1;
    const int z = rises(s[c], s[c + 4]);
    const std::uint8_t corner = static_cast<std::uint8_t>(c | z << 2);
    std::fill(walk + b * points, walk + b * points + points, corner);
  }
}

// The cells between framed slices a and b (their samples and sides), b at
// framed z (the frame before the volume is 0).
constexpr std::uint64_t kAllInside = 0x5555555555555555;

// The cell at column i, row j between framed slices a and b (k: its first
// corner's place in a slice), crossed by the surface: whole at segment 1,
// else by its sub-cells.
void IsoSurfaceMeter::State::CrossedCell(const std::uint16_t *a, const std::uint16_t *b, std::size_t k,
                                         std::uint32_t i, std::uint32_t j, std::uint32_t z) {
  const std::int64_t n = static_cast<std::int64_t>(S);
  const std::uint16_t s[8] = {a[k], a[k + 1], a[k + stride], a[k + stride + 1],
                              b[k], b[k + 1], b[k + stride], b[k + stride + 1]};
  at[0] = static_cast<std::int64_t>(i) * n;
  at[1] = static_cast<std::int64_t>(j) * n;
  at[2] = static_cast<std::int64_t>(z - 1) * n;
  if (S == 1) {
    double v[8];
    std::int64_t A[8];
    for (int c = 0; c < 8; ++c) {
      v[c] = sign * s[c] + offset;
      A[c] = s[c];
    }
    SubCell(v, A);
  } else {
    Cell(s);
  }
}

void IsoSurfaceMeter::State::Layer(const std::uint16_t *a, const std::uint16_t *b, const std::uint8_t *sa,
                                   const std::uint8_t *sb, std::uint32_t z) {
  std::uint8_t *col = columns.get();
  for (std::uint32_t j = 0; j <= H; ++j) {
    const std::size_t r = j * stride;
    // Column i's corners as bits 0, 2, 4, 6 of a cell's mask: (y, z) = (0,
    // 0), (1, 0), (0, 1), (1, 1).
    for (std::size_t i = 0; i < stride; ++i)
      col[i] = static_cast<std::uint8_t>(sa[r + i] | sa[r + stride + i] << 2 | sb[r + i] << 4 | sb[r + stride + i] << 6);
    std::uint64_t inside = 0;
    for (std::uint32_t i = 0; i <= W; ++i) {
      // Eight cells at once where nine columns are all outside, or all
      // inside (bits 0, 2, 4, 6 each: 0x55): cells i to i + 7 of the row,
      // the last of which is W (the spare column past the frame, W + 2,
      // has the frame's side and is no cell's).
      if (std::size_t{i} + 8 <= std::size_t{W} + 1) {
        std::uint64_t word;
        std::memcpy(&word, col + i, sizeof word);
        if ((word == 0 && col[i + 8] == 0) || (word == kAllInside && col[i + 8] == 0x55)) {
          inside += word == 0 ? 0 : 8;
          i += 7;
          continue;
        }
      }
      const unsigned mask = col[i] | col[i + 1] << 1;
      if (mask == 0) continue;
      if (mask == 255) {
        ++inside;
        continue;
      }
      CrossedCell(a, b, r + i, i, j, z);
    }
    tally->whole += static_cast<unsigned __int128>(inside) * S * S * S;
  }
}

// The cells of a layer as Layer measures them, in its order and with its
// sums, each cell's parts handed to the labels: cells all inside whole
// (eight at a time where nine columns are all inside), a cell crossed by
// the surface by the parts of its sub-cells.
void IsoSurfaceMeter::State::RegionLayer(const std::uint16_t *a, const std::uint16_t *b, const std::uint8_t *sa,
                                         const std::uint8_t *sb, std::uint32_t z) {
  const std::uint64_t cube = S * S * S;
  std::uint8_t *col = columns.get();
  for (std::uint32_t j = 0; j <= H; ++j) {
    const std::size_t r = j * stride;
    for (std::size_t i = 0; i < stride; ++i)
      col[i] = static_cast<std::uint8_t>(sa[r + i] | sa[r + stride + i] << 2 | sb[r + i] << 4 |
                                         sb[r + stride + i] << 6);
    for (std::uint32_t i = 0; i <= W; ++i) {
      const std::size_t k = r + i;
      if (std::size_t{i} + 8 <= std::size_t{W} + 1) {  // as in Layer
        std::uint64_t word;
        std::memcpy(&word, col + i, sizeof word);
        if ((word == 0 && col[i + 8] == 0) || (word == kAllInside && col[i + 8] == 0x55)) {
          if (word != 0) {
            tally->whole += 8 * cube;
            labels->Whole(k, 8 * cube);
          }
          i += 7;
          continue;
        }
      }
      const unsigned mask = col[i] | col[i + 1] << 1;
      if (mask == 0) continue;
      if (mask == 255) {
        tally->whole += cube;
        labels->Whole(k, cube);
        continue;
      }
      parts.Clear();
      CrossedCell(a, b, k, i, j, z);
      labels->Cell(k, parts);
    }
  }
}

IsoSurfaceMeter::IsoSurfaceMeter(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                                 std::int32_t segment, CurveLevel level)
    : VolumeFeed(width, height, depth) {
  std::size_t stride, plane;
  if (segment < 1 || segment > kMostSegments) return;
  // Cells, framed, are (width + 1)(height + 1)(depth + 1), as the voxel
  // model's windows; points one more each way.
  if (!volume::Shape(width, height, depth, &stride, &plane)) return;
  const std::size_t framed_stride = stride + 1, framed_plane = framed_stride * (std::size_t{height} + 2);
  if (framed_plane / framed_stride != std::size_t{height} + 2 || framed_plane > SIZE_MAX / 8) return;
  std::unique_ptr<State> s(new (std::nothrow) State());
  if (s == nullptr) return;
  s->W = width;
  s->H = height;
  s->D = depth;
  s->stride = framed_stride;
  s->plane = framed_plane;
  s->S = static_cast<std::uint64_t>(segment);
  s->S3 = static_cast<double>(s->S * s->S * s->S);
  const double S = segment;
  s->unit[0] = size.Ux;
  s->unit[1] = size.Uy;
  s->unit[2] = size.Uz;
  for (int k = 0; k < 3; ++k) {
    s->size[k] = s->unit[k] / S;
    s->inverse[k] = 1 / s->size[k];
  }
  s->sign = level.below ? -1.0 : 1.0;
  s->offset = level.below ? level.value : -level.value;
  s->margin4 = 4 * field::NearMargin(s->offset);
  if ((s->inside = volume::Allocate<std::uint8_t>(65536)) == nullptr) return;
  for (unsigned v = 0; v < 65536; ++v) s->inside[v] = s->sign * v + s->offset >= 0;
  for (int k = 0; k < 2; ++k) {
    if ((s->slice[k] = volume::Allocate<std::uint16_t>(framed_plane)) == nullptr) return;
    if ((s->side[k] = volume::Allocate<std::uint8_t>(framed_plane)) == nullptr) return;
    std::fill(s->slice[k].get(), s->slice[k].get() + framed_plane, std::uint16_t{0});
    std::fill(s->side[k].get(), s->side[k].get() + framed_plane, s->inside[0]);
  }
  if ((s->columns = volume::Allocate<std::uint8_t>(framed_stride)) == nullptr) return;
  if (segment > 1) {
    const std::size_t points = static_cast<std::size_t>(segment) + 1, area = points * points;  // below 2^21
    if (2 * area * (sizeof(double) + sizeof(std::int64_t)) > MemoryLimit()) return;
    for (int k = 0; k < 2; ++k)
      if ((s->sums[k] = volume::Allocate<std::int64_t>(area)) == nullptr ||
          (s->values[k] = volume::Allocate<double>(area)) == nullptr)
        return;
  }
  state_ = std::move(s);
}

IsoSurfaceMeter::~IsoSurfaceMeter() = default;

bool IsoSurfaceRegions::Attach(surface::Labels *labels) {
  if (!meter_.ok()) return false;
  IsoSurfaceMeter::State &s = *meter_.state_;
  if (s.S > 1) {
    const std::size_t area = (s.S + 1) * (s.S + 1);  // as the sums'
    for (auto &walk : s.walks)
      if ((walk = volume::Allocate<std::uint8_t>(area)) == nullptr) return false;
  }
  s.labels = labels;
  labels->Slice(s.side[0].get(), s.stride, -1);
  return true;
}

void IsoSurfaceMeter::SetTriangles(std::function<void(const IsoTriangle &)> sink) {
  if (state_ != nullptr) state_->sink = std::move(sink);
}

bool IsoSurfaceMeter::complete() const { return state_ != nullptr && state_->slices == state_->D; }

bool IsoSurfaceMeter::AddRow(const std::uint16_t *row) {
  if (state_ == nullptr || complete()) return false;
  State &s = *state_;
  const std::size_t k = (s.row + 1) * s.stride + 1;
  std::uint16_t *to = s.slice[1].get() + k;
  std::uint8_t *side = s.side[1].get() + k;
  std::memcpy(to, row, sizeof row[0] * s.W);
  const std::uint8_t *inside = s.inside.get();
  for (std::uint32_t i = 0; i < s.W; ++i) side[i] = inside[row[i]];
  if (++s.row < s.H) return true;
  s.row = 0;
  ++s.slices;
  s.Measure(s.slice[0].get(), s.slice[1].get(), s.side[0].get(), s.side[1].get(), s.slices);
  std::swap(s.slice[0], s.slice[1]);
  std::swap(s.side[0], s.side[1]);
  if (s.slices == s.D) {  // the frame after the last slice
    std::fill(s.slice[1].get(), s.slice[1].get() + s.plane, std::uint16_t{0});
    std::fill(s.side[1].get(), s.side[1].get() + s.plane, s.inside[0]);
    s.Measure(s.slice[0].get(), s.slice[1].get(), s.side[0].get(), s.side[1].get(), s.slices + 1);
  }
  return true;
}

bool IsoSurfaceMeter::AddSlice(const std::uint16_t *samples) {
  for (std::uint32_t j = 0; j < height_; ++j)
    if (!AddRow(samples + std::size_t{j} * width_)) return false;
  return true;
}

IsoSurfaceTotals IsoSurfaceMeter::Result() const {
  if (!complete()) return {};
  return state_->Finish(state_->total);
}

// The cells between framed slices a and b at every level of a sweep. A
// cell whose samples run from lo to hi is whole inside at the levels at or
// below lo (above; at or above hi, below), outside beyond hi (below lo), and
// measured by SubCell at each level between, into that level's tally: each
// level's sums take their cells in the order of the one-level meter, and so
// give its bits.
void IsoSurfaceMeter::State::SweepLayer(const std::uint16_t *a, const std::uint16_t *b, std::uint32_t z) {
  const std::int64_t n = static_cast<std::int64_t>(S);
  const __int128 cube = static_cast<__int128>(S * S * S);
  const bool below = sign < 0;
  const std::uint32_t count = static_cast<std::uint32_t>(offsets.size());
  for (std::uint32_t j = 0; j <= H; ++j)
    for (std::uint32_t i = 0; i <= W; ++i) {
      const std::size_t k = j * stride + i;
      const std::uint16_t s[8] = {a[k], a[k + 1], a[k + stride], a[k + stride + 1],
                                  b[k], b[k + 1], b[k + stride], b[k + stride + 1]};
      const std::uint16_t lo = *std::min_element(s, s + 8), hi = *std::max_element(s, s + 8);
      // Levels ascending: at_or_below[v + 1] of them are at most v.
      std::uint32_t first, last;  // the levels [first, last) cross the cell
      if (!below) {
        first = at_or_below[lo + 1];
        last = at_or_below[hi + 1];
        whole_from[0] += cube;  // whole at the levels [0, first)
        whole_from[first] -= cube;
      } else {
        first = at_or_below[lo];
        last = at_or_below[hi];
        whole_from[last] += cube;  // whole at the levels [last, count)
        whole_from[count] -= cube;
      }
      if (first == last) continue;
      at[0] = static_cast<std::int64_t>(i) * n;
      at[1] = static_cast<std::int64_t>(j) * n;
      at[2] = static_cast<std::int64_t>(z - 1) * n;
      for (std::uint32_t level = first; level < last; ++level) {
        offset = offsets[level];
        margin4 = 4 * field::NearMargin(offset);
        tally = &tallies[level];
        if (S == 1) {
          double v[8];
          std::int64_t A[8];
          for (int c = 0; c < 8; ++c) {
            v[c] = sign * s[c] + offset;
            A[c] = s[c];
          }
          SubCell(v, A);
        } else {
          Cell(s);
        }
      }
    }
}

IsoSurfaceSweep::IsoSurfaceSweep(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                                 std::int32_t segment, SweepLevels levels, bool below)
    : VolumeFeed(width, height, depth),
      meter_(width, height, depth, size, segment, CurveLevel{0.0, below}),
      levels_(levels) {
  if (!meter_.ok() || !levels.valid()) return;
  IsoSurfaceMeter::State &s = *meter_.state_;
  const std::size_t count = levels.count();
  s.sweeping = true;
  s.offsets.resize(count);
  s.tallies.resize(count);
  s.whole_from.assign(count + 1, 0);
  for (std::size_t k = 0; k < count; ++k) s.offsets[k] = below ? levels.at(k) : -static_cast<double>(levels.at(k));
  s.at_or_below.assign(65537, 0);
  for (std::uint32_t v = 0, k = 0; v < 65536; ++v) {
    while (k < count && levels.at(k) <= static_cast<std::int32_t>(v)) ++k;
    s.at_or_below[v + 1] = k;
  }
  ok_ = true;
}

IsoSurfaceSweep::~IsoSurfaceSweep() = default;

bool IsoSurfaceSweep::AddRow(const std::uint16_t *row) {
  if (!ok_ || !meter_.AddRow(row)) return false;
  if (!meter_.complete()) return true;
  const IsoSurfaceMeter::State &s = *meter_.state_;
  __int128 whole = 0;
  for (std::size_t k = 0; k < s.tallies.size(); ++k) {
    whole += s.whole_from[k];
    IsoSurfaceMeter::State::Tally t = s.tallies[k];
    t.whole += static_cast<unsigned __int128>(whole);
    IsoSurfaceSweepRow r;
    static_cast<IsoSurfaceTotals &>(r) = s.Finish(t);
    r.level = levels_.at(k);
    result_.push_back(r);
  }
  return true;
}

bool IsoSurfaceSweep::AddSlice(const std::uint16_t *samples) {
  for (std::uint32_t j = 0; j < height_; ++j)
    if (!AddRow(samples + std::size_t{j} * width_)) return false;
  return true;
}

}  // namespace meters
