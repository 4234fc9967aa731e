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
// lies inside the box.
//
// Area: the sum of the triangles' areas, each |(b - a) x (c - a)| / 2 in
// units, in the order of the cells (slices, rows, columns), sub-cells
// (likewise) and loops (by their first edge) within each.
//
// Volume: in each sub-cell, the inside part P is bounded by the fan
// triangles and the inside parts of the six faces, so by the divergence
// theorem with the field (x, y, z) / 3 from the sub-cell's low corner,
// vol P = (w A_x + h A_y + d A_z) / 3 + sum over the fans' triangles
// (outwards) of det(a, b, c) / 6, where A_x, A_y, A_z are the inside areas of
// the three far faces (x = w, y = h, z = d; the near faces add 0), which are
// CurveMeter's sub-cell areas (MeasureSubCell with the same decision).
// Whole inside sub-cells are counted, and add their count times w h d at the
// end; the parts are summed in the order of the area.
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
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "field.h"
#include "meters.h"
#include "typical.h"
#include "volume_internal.h"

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

// The far faces, as CurveMeter's C0 C1 / C2 C3, and the axis they face.
constexpr int kFar[3][4] = {{1, 3, 5, 7}, {2, 3, 6, 7}, {4, 5, 6, 7}};

// The decision of one face, for MeasureSubCell.
struct Decided {
  bool joined;
  bool operator()(double) const { return joined; }
};

double Det(const double a[3], const double b[3], const double c[3]) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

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
  // The whole inside sub-cells, the partial volumes, the area, 4 chi.
  unsigned __int128 whole = 0;
  double partial = 0, area = 0;
  std::int64_t chi4 = 0;
  std::uint64_t triangles = 0;
  std::function<void(const IsoTriangle &)> sink;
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
};

// One sub-cell with corner values v and weighted sums A (module banner).
void IsoSurfaceMeter::State::SubCell(const double v[8], const std::int64_t A[8]) {
  int mask = 0;
  for (int c = 0; c < 8; ++c) mask |= (v[c] >= 0) << c;
  if (mask == 0) return;
  if (mask == 255) {
    ++whole;
    return;
  }
  auto in = [mask](int c) { return (mask >> c & 1) != 0; };
  double point[12][3];
  int crossings = 0;
  for (int e = 0; e < 12; ++e) {
    const Edge &E = kEdges[e];
    if (in(E.lo) == in(E.hi)) continue;
    ++crossings;
    for (int k = 0; k < 3; ++k) point[e][k] = (E.lo >> k & 1) ? size[k] : 0.0;
    point[e][E.axis] = Crossing(size[E.axis], v[E.lo], v[E.hi]);
  }
  int next[12];
  bool joined[6] = {};
  int pieces = 0;
  for (int f = 0; f < 6; ++f) {
    const int *q = kFaces[f], *edge = kFaceEdges.edge[f];
    int exits[2], entries[2], n = 0, m = 0;
    for (int k = 0; k < 4; ++k) {
      const bool here = in(q[k]), there = in(q[(k + 1) % 4]);
      if (here && !there) exits[n++] = k;
      if (!here && there) entries[m++] = k;
    }
    pieces += n;
    if (n == 1) {
      next[edge[exits[0]]] = edge[entries[0]];
    } else if (n == 2) {
      joined[f] = Joined(v, A, q);
      for (int i = 0; i < 2; ++i) next[edge[exits[i]]] = edge[(exits[i] + (joined[f] ? 1 : 3)) % 4];
    }
  }
  // The loops, each from its lowest edge, and their fans.
  int loops = 0, done = 0;
  double fans = 0;
  for (int e0 = 0; e0 < 12; ++e0) {
    if (!(in(kEdges[e0].lo) != in(kEdges[e0].hi)) || (done >> e0 & 1)) continue;
    int ring[12], n = 0;
    for (int e = e0; !(done >> e & 1); e = next[e]) {
      done |= 1 << e;
      ring[n++] = e;
    }
    double m[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) m[k] += point[ring[i]][k];
    for (double &x : m) x /= n;
    for (int i = 0; i < n; ++i) {
      // The loop runs anticlockwise about the inside seen from outside, so
      // (m, p, q) faces inwards; the triangle outwards is (m, q, p).
      const double *p = point[ring[i]], *q = point[ring[(i + 1) % n]];
      const double u[3] = {p[0] - m[0], p[1] - m[1], p[2] - m[2]}, w[3] = {q[0] - m[0], q[1] - m[1], q[2] - m[2]};
      const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
      area += std::sqrt(x * x + y * y + z * z) * 0.5;
      fans -= Det(m, p, q);
      if (sink) Emit(m, q, p, loops, ring[(i + 1) % n], ring[i]);
    }
    triangles += static_cast<std::uint64_t>(n);
    ++loops;
  }
  chi4 += 4 * loops - 2 * pieces + crossings;
  // The inside areas of the far faces, as CurveMeter measures them.
  double faces = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const int *c = kFar[axis];
    const double w = size[axis == 0 ? 1 : 0], h = size[axis == 2 ? 1 : 2];
    double length = 0, inside_area = 0;
    MeasureSubCell(v[c[0]], v[c[1]], v[c[2]], v[c[3]], w, h, w * h, &length, &inside_area,
                   Decided{joined[2 * axis + 1]});
    faces += size[axis] * inside_area;
  }
  partial += faces / 3 + fans / 6;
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
          at[0] = cell[0] + a;
          at[1] = cell[1] + b;
          at[2] = cell[2] + c - 1;
          SubCell(v, A);
        }
    }
    std::swap(sums[0], sums[1]);
    std::swap(values[0], values[1]);
  }
  for (int k = 0; k < 3; ++k) at[k] = cell[k];
}

// The cells between framed slices a and b (their samples and sides), b at
// framed z (the frame before the volume is 0).
void IsoSurfaceMeter::State::Layer(const std::uint16_t *a, const std::uint16_t *b, const std::uint8_t *sa,
                                   const std::uint8_t *sb, std::uint32_t z) {
  std::uint8_t *col = columns.get();
  const std::int64_t n = static_cast<std::int64_t>(S);
  for (std::uint32_t j = 0; j <= H; ++j) {
    const std::size_t r = j * stride;
    // Column i's corners as bits 0, 2, 4, 6 of a cell's mask: (y, z) = (0,
    // 0), (1, 0), (0, 1), (1, 1).
    for (std::size_t i = 0; i < stride; ++i)
      col[i] = static_cast<std::uint8_t>(sa[r + i] | sa[r + stride + i] << 2 | sb[r + i] << 4 | sb[r + stride + i] << 6);
    std::uint64_t inside = 0;
    for (std::uint32_t i = 0; i <= W; ++i) {
      const unsigned mask = col[i] | col[i + 1] << 1;
      if (mask == 0) continue;
      if (mask == 255) {
        ++inside;
        continue;
      }
      const std::size_t k = r + i;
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
    whole += static_cast<unsigned __int128>(inside) * S * S * S;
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
  for (int k = 0; k < 3; ++k) s->size[k] = s->unit[k] / S;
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
  s.Layer(s.slice[0].get(), s.slice[1].get(), s.side[0].get(), s.side[1].get(), s.slices);
  std::swap(s.slice[0], s.slice[1]);
  std::swap(s.side[0], s.side[1]);
  if (s.slices == s.D) {  // the frame after the last slice
    std::fill(s.slice[1].get(), s.slice[1].get() + s.plane, std::uint16_t{0});
    std::fill(s.side[1].get(), s.side[1].get() + s.plane, s.inside[0]);
    s.Layer(s.slice[0].get(), s.slice[1].get(), s.side[0].get(), s.side[1].get(), s.slices + 1);
  }
  return true;
}

bool IsoSurfaceMeter::AddSlice(const std::uint16_t *samples) {
  for (std::uint32_t j = 0; j < height_; ++j)
    if (!AddRow(samples + std::size_t{j} * width_)) return false;
  return true;
}

IsoSurfaceTotals IsoSurfaceMeter::Result() const {
  IsoSurfaceTotals t;
  if (!complete()) return t;
  const State &s = *state_;
  t.volume = static_cast<double>(s.whole) * ((s.size[0] * s.size[1]) * s.size[2]) + s.partial;
  t.surface = s.area;
  // 4 chi, by the count in the banner.
  t.surface_euler = s.chi4 / 4;
  t.euler = t.surface_euler / 2;
  t.triangles = s.triangles;
  return t;
}

}  // namespace meters
