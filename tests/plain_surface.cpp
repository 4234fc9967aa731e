// The interpolated model of a volume measured the plain way (see
// plain_surface.h).
#include "plain_surface.h"

#include <array>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace {

using Key = std::array<std::int64_t, 4>;  // a point and an axis, or a sub-cell and 3 + its loop
using Point = std::array<std::int64_t, 3>;

constexpr int kScale = 60;  // exact values are kept times S^3 2^60

struct Field {
  std::int64_t S = 1, W = 0, H = 0, D = 0;
  std::int64_t n[3] = {0, 0, 0};  // sub-grid points along x, y, z
  std::vector<__int128> exact;    // sign A 2^60 + S^3 offset 2^60: the value times S^3 2^60
  std::vector<double> value;
  double step[3] = {0, 0, 0}, unit[3] = {0, 0, 0};

  std::size_t Index(const Point &p) const {
    return static_cast<std::size_t>((p[2] * n[1] + p[1]) * n[0] + p[0]);
  }
  bool Valid(const Point &p) const {
    for (int k = 0; k < 3; ++k)
      if (p[k] < 0 || p[k] >= n[k]) return false;
    return true;
  }
  bool In(const Point &p) const { return exact[Index(p)] >= 0; }
  double Value(const Point &p) const { return value[Index(p)]; }
  // Where a coordinate of the sub-grid lies, in units.
  double At(int axis, std::int64_t k) const { return static_cast<double>(k) * step[axis] - unit[axis]; }
};

Field Build(const Volume &v, meters::CurveLevel level, int segment, meters::VoxelSize size) {
  Field f;
  f.S = segment;
  f.W = v.width;
  f.H = v.height;
  f.D = v.depth;
  const std::int64_t cells[3] = {f.W + 1, f.H + 1, f.D + 1};
  for (int k = 0; k < 3; ++k) f.n[k] = cells[k] * f.S + 1;
  f.unit[0] = size.Ux;
  f.unit[1] = size.Uy;
  f.unit[2] = size.Uz;
  for (int k = 0; k < 3; ++k) f.step[k] = f.unit[k] / static_cast<double>(segment);
  const std::int64_t sign = level.below ? -1 : 1;
  const double offset = level.below ? level.value : -level.value;
  const double scaled = std::ldexp(offset, kScale);
  if (!(std::fabs(offset) < 65536) || scaled != std::trunc(scaled)) std::abort();  // the levels the tests use
  const __int128 offset_units = static_cast<__int128>(scaled);
  const std::int64_t S3 = f.S * f.S * f.S;
  // A sample of the framed volume, 0 on the frame.
  auto sample = [&](std::int64_t x, std::int64_t y, std::int64_t z) -> std::int64_t {
    if (x < 1 || y < 1 || z < 1 || x > f.W || y > f.H || z > f.D) return 0;
    return v.at(static_cast<std::uint32_t>(x - 1), static_cast<std::uint32_t>(y - 1), static_cast<std::uint32_t>(z - 1));
  };
  const std::size_t total = static_cast<std::size_t>(f.n[0] * f.n[1] * f.n[2]);
  f.exact.resize(total);
  f.value.resize(total);
  const long double scale = std::ldexp(static_cast<long double>(S3), kScale);
  for (std::int64_t z = 0; z < f.n[2]; ++z)
    for (std::int64_t y = 0; y < f.n[1]; ++y)
      for (std::int64_t x = 0; x < f.n[0]; ++x) {
        const Point p{x, y, z};
        std::int64_t cell[3], frac[3];
        for (int k = 0; k < 3; ++k) {
          cell[k] = std::min(p[k] / f.S, cells[k] - 1);
          frac[k] = p[k] - cell[k] * f.S;
        }
        std::int64_t A = 0;
        for (int c = 0; c < 8; ++c) {
          std::int64_t w = 1;
          for (int k = 0; k < 3; ++k) w *= (c >> k & 1) ? frac[k] : f.S - frac[k];
          A += w * sample(cell[0] + (c & 1), cell[1] + (c >> 1 & 1), cell[2] + (c >> 2 & 1));
        }
        const __int128 e = static_cast<__int128>(sign * A) * (static_cast<__int128>(1) << kScale) + offset_units * S3;
        f.exact[f.Index(p)] = e;
        // A long double keeps the sign of a nonzero whole number, and the
        // quotient is far from underflow.
        f.value[f.Index(p)] = static_cast<double>(static_cast<long double>(e) / scale);
      }
  return f;
}

Point Plus(Point p, int axis) {
  ++p[axis];
  return p;
}

Key EdgeKey(const Point &p, int axis) { return {p[0], p[1], p[2], axis}; }

// A piece, from the crossing on one edge to that on another.
struct Piece {
  Key from, to;
};

// The pieces of the sub-face at p across axis n, inside on their left seen
// from +n: corners q0 .. q3 anticlockwise from +n, edge k from q_k to q_k+1.
std::vector<Piece> FacePieces(const Field &f, const Point &p, int n) {
  const int u = (n + 1) % 3, v = (n + 2) % 3;
  const Point q[4] = {p, Plus(p, u), Plus(Plus(p, u), v), Plus(p, v)};
  const int axis[4] = {u, v, u, v};
  Key edge[4];
  for (int k = 0; k < 4; ++k) {
    const Point &a = q[k], &b = q[(k + 1) % 4];
    edge[k] = EdgeKey(a[axis[k]] < b[axis[k]] ? a : b, axis[k]);
  }
  bool in[4];
  int count = 0;
  for (int k = 0; k < 4; ++k) count += in[k] = f.In(q[k]);
  auto prev = [&](int k) { return edge[(k + 3) % 4]; };
  // Cut off corner k: a piece across it, oriented by its side.
  auto cut = [&](int k) { return in[k] ? Piece{edge[k], prev(k)} : Piece{prev(k), edge[k]}; };
  std::vector<Piece> out;
  if (count == 0 || count == 4) return out;
  if (count == 1 || count == 3) {
    for (int k = 0; k < 4; ++k)
      if (in[k] == (count == 1)) out.push_back(cut(k));
    return out;
  }
  for (int k = 0; k < 4; ++k)
    if (in[k] && in[(k + 1) % 4]) return {Piece{edge[(k + 1) % 4], edge[(k + 3) % 4]}};  // a band
  __int128 sum = 0;
  for (const Point &c : q) sum += f.exact[f.Index(c)];
  const bool joined = sum >= 0;  // the inside corners join across the centre
  for (int k = 0; k < 4; ++k)
    if (in[k] != joined) out.push_back(cut(k));
  return out;
}

std::array<double, 3> Position(const Field &f, const Key &k) {
  const Point p{k[0], k[1], k[2]};
  std::array<double, 3> x;
  for (int a = 0; a < 3; ++a) x[a] = f.At(a, p[a]);
  const int n = static_cast<int>(k[3]);
  const double a = f.Value(p), b = f.Value(Plus(p, n));
  x[n] += f.step[n] * (a / (a - b));
  return x;
}

}  // namespace

bool ClosedSurface(const std::vector<meters::IsoTriangle> &triangles) {
  std::map<std::pair<Key, Key>, int> directed;
  for (const meters::IsoTriangle &t : triangles)
    for (int i = 0; i < 3; ++i) {
      Key a, b;
      for (int k = 0; k < 4; ++k) {
        a[k] = t.key[i][k];
        b[k] = t.key[(i + 1) % 3][k];
      }
      ++directed[{a, b}];
    }
  for (const auto &[edge, count] : directed) {
    const auto back = directed.find({edge.second, edge.first});
    if (count != 1 || back == directed.end() || back->second != 1) return false;
  }
  return true;
}

namespace {

// Every triangle of the surface, and each loop's count.
struct Mesh {
  std::vector<meters::IsoTriangle> triangles;
  std::int64_t loops = 0;
};

Mesh MakeMesh(const Field &f) {
  // Every sub-face's pieces, once.
  std::map<std::pair<Point, int>, std::vector<Piece>> faces;
  for (std::int64_t z = 0; z < f.n[2]; ++z)
    for (std::int64_t y = 0; y < f.n[1]; ++y)
      for (std::int64_t x = 0; x < f.n[0]; ++x)
        for (int n = 0; n < 3; ++n) {
          const Point p{x, y, z};
          if (!f.Valid(Plus(Plus(p, (n + 1) % 3), (n + 2) % 3))) continue;
          std::vector<Piece> pieces = FacePieces(f, p, n);
          if (!pieces.empty()) faces[{p, n}] = std::move(pieces);
        }
  Mesh mesh;
  for (std::int64_t z = 0; z + 1 < f.n[2]; ++z)
    for (std::int64_t y = 0; y + 1 < f.n[1]; ++y)
      for (std::int64_t x = 0; x + 1 < f.n[0]; ++x) {
        const Point p{x, y, z};
        // The sub-cell's pieces, seen from outside it: its far faces as they
        // are drawn, its near faces reversed.
        std::map<Key, Key> next;
        for (int n = 0; n < 3; ++n) {
          for (const bool far : {false, true}) {
            const auto it = faces.find({far ? Plus(p, n) : p, n});
            if (it == faces.end()) continue;
            for (const Piece &piece : it->second) {
              if (far)
                next[piece.from] = piece.to;
              else
                next[piece.to] = piece.from;
            }
          }
        }
        std::set<Key> seen;
        std::int64_t loop = 0;
        for (const auto &[start, unused] : next) {
          (void)unused;
          if (seen.count(start)) continue;
          std::vector<Key> ring;
          for (Key k = start; !seen.count(k); k = next.at(k)) {
            seen.insert(k);
            ring.push_back(k);
          }
          std::array<double, 3> m{0, 0, 0};
          std::vector<std::array<double, 3>> at;
          for (const Key &k : ring) {
            at.push_back(Position(f, k));
            for (int a = 0; a < 3; ++a) m[a] += at.back()[a];
          }
          for (double &c : m) c /= static_cast<double>(ring.size());
          // The centre on the trilinear surface: one Newton step along the
          // gradient, kept in the sub-cell.
          {
            double u[3], fv = 0, g[3] = {0, 0, 0};
            for (int a = 0; a < 3; ++a) u[a] = (m[a] - f.At(a, p[a])) / f.step[a];
            for (int c = 0; c < 8; ++c) {
              Point q = p;
              double w = 1, dw[3] = {1, 1, 1};
              for (int a = 0; a < 3; ++a) {
                const bool high = (c >> a & 1) != 0;
                if (high) ++q[a];
                const double t = high ? u[a] : 1 - u[a];
                w *= t;
                for (int b = 0; b < 3; ++b) dw[b] *= b == a ? (high ? 1.0 : -1.0) : t;
              }
              fv += w * f.Value(q);
              for (int b = 0; b < 3; ++b) g[b] += dw[b] * f.Value(q) / f.step[b];
            }
            const double gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
            if (gg > 0)
              for (int a = 0; a < 3; ++a)
                m[a] = std::min(std::max(m[a] - fv / gg * g[a], f.At(a, p[a])), f.At(a, p[a] + 1));
          }
          const Key centre{x, y, z, 3 + loop};
          for (std::size_t i = 0; i < ring.size(); ++i) {
            const std::size_t j = (i + 1) % ring.size();
            // Outwards: the centre, then the loop backwards.
            const std::array<double, 3> *corner[3] = {&m, &at[j], &at[i]};
            const Key *key[3] = {&centre, &ring[j], &ring[i]};
            meters::IsoTriangle t;
            for (int c = 0; c < 3; ++c)
              for (int a = 0; a < 4; ++a) {
                if (a < 3) t.point[c][a] = (*corner[c])[a];
                t.key[c][a] = (*key[c])[a];
              }
            mesh.triangles.push_back(t);
          }
          ++loop;
        }
        mesh.loops += loop;
      }
  return mesh;
}

}  // namespace

PlainSurface MeasurePlainSurface(const Volume &v, meters::CurveLevel level, int segment, meters::VoxelSize size) {
  const Field f = Build(v, level, segment, size);
  PlainSurface out;
  const Mesh mesh = MakeMesh(f);
  const std::vector<meters::IsoTriangle> &triangles = mesh.triangles;
  std::set<Key> vertices;
  double volume = 0, area = 0;
  for (const meters::IsoTriangle &t : triangles) {
    for (int c = 1; c < 3; ++c) vertices.insert({t.key[c][0], t.key[c][1], t.key[c][2], t.key[c][3]});
    const double *A = t.point[0], *B = t.point[1], *C = t.point[2];
    const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, w[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
    const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
    area += std::sqrt(cx * cx + cy * cy + cz * cz) / 2;
    // The signed volume of the cone from the origin.
    volume += (A[0] * (B[1] * C[2] - B[2] * C[1]) + A[1] * (B[2] * C[0] - B[0] * C[2]) +
               A[2] * (B[0] * C[1] - B[1] * C[0])) /
              6;
  }
  const std::int64_t loops = mesh.loops;
  std::set<std::pair<Key, Key>> edges;
  for (const meters::IsoTriangle &t : triangles)
    for (int i = 0; i < 3; ++i) {
      Key a, b;
      for (int k = 0; k < 4; ++k) {
        a[k] = t.key[i][k];
        b[k] = t.key[(i + 1) % 3][k];
      }
      edges.insert(a < b ? std::make_pair(a, b) : std::make_pair(b, a));
    }
  out.surface_euler = static_cast<std::int64_t>(vertices.size()) + loops - static_cast<std::int64_t>(edges.size()) +
                      static_cast<std::int64_t>(triangles.size());
  out.triangles = triangles.size();
  out.closed = ClosedSurface(triangles);
  out.surface = area;
  // The surface bounds the inside; with the frame inside, it bounds the
  // outside's pockets within the framed box, and the inside is the rest.
  const bool frame_inside = f.exact[0] >= 0;
  double box = 1;
  for (int k = 0; k < 3; ++k) box *= static_cast<double>(f.n[k] - 1) * f.step[k];
  out.volume = frame_inside ? box + volume : volume;
  return out;
}

namespace {

// A union-find over the whole sub-grid.
struct Sets {
  std::vector<std::size_t> parent;
  explicit Sets(std::size_t n) : parent(n) {
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  }
  std::size_t Find(std::size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  }
  void Join(std::size_t a, std::size_t b) { parent[Find(a)] = Find(b); }
};

}  // namespace

std::vector<meters::IsoSurfaceRegion> PlainSurfaceRegions(const Volume &v, meters::CurveLevel level, int segment,
                                                           meters::VoxelSize size) {
  const Field f = Build(v, level, segment, size);
  Sets sets(f.exact.size());
  for (std::int64_t z = 0; z < f.n[2]; ++z)
    for (std::int64_t y = 0; y < f.n[1]; ++y)
      for (std::int64_t x = 0; x < f.n[0]; ++x) {
        const Point p{x, y, z};
        if (!f.In(p)) continue;
        for (int a = 0; a < 3; ++a) {
          const Point q = Plus(p, a);
          if (f.Valid(q) && f.In(q)) sets.Join(f.Index(p), f.Index(q));
          // The face from p across the axes u and w: its diagonal from p
          // joins when the saddle's four values sum to >= 0.
          const int u = (a + 1) % 3, w = (a + 2) % 3;
          const Point far = Plus(Plus(p, u), w), side1 = Plus(p, u), side2 = Plus(p, w);
          if (!f.Valid(far) || !f.In(far) || f.In(side1) || f.In(side2)) continue;
          const __int128 sum = f.exact[f.Index(p)] + f.exact[f.Index(far)] + f.exact[f.Index(side1)] +
                               f.exact[f.Index(side2)];
          if (sum >= 0) sets.Join(f.Index(p), f.Index(far));
        }
      }
  // The diagonals from (p + u) to (p + w) with p outside: the same faces
  // seen from their other pair of corners.
  for (std::int64_t z = 0; z < f.n[2]; ++z)
    for (std::int64_t y = 0; y < f.n[1]; ++y)
      for (std::int64_t x = 0; x < f.n[0]; ++x)
        for (int a = 0; a < 3; ++a) {
          const Point p{x, y, z};
          const int u = (a + 1) % 3, w = (a + 2) % 3;
          const Point far = Plus(Plus(p, u), w), side1 = Plus(p, u), side2 = Plus(p, w);
          if (!f.Valid(far) || f.In(p) || f.In(far) || !f.In(side1) || !f.In(side2)) continue;
          const __int128 sum = f.exact[f.Index(p)] + f.exact[f.Index(far)] + f.exact[f.Index(side1)] +
                               f.exact[f.Index(side2)];
          if (sum >= 0) sets.Join(f.Index(side1), f.Index(side2));
        }
  // The regions by their root: samples first, in the order of the pass.
  std::map<std::size_t, meters::IsoSurfaceRegion> regions;
  const std::int64_t S = f.S;
  for (std::int64_t z = 0; z <= f.D + 1; ++z)
    for (std::int64_t y = 0; y <= f.H + 1; ++y)
      for (std::int64_t x = 0; x <= f.W + 1; ++x) {
        const Point p{x * S, y * S, z * S};
        if (!f.In(p)) continue;
        const std::size_t root = sets.Find(f.Index(p));
        const bool fresh = regions.count(root) == 0;
        meters::IsoSurfaceRegion &r = regions[root];
        const std::int64_t X = x - 1, Y = y - 1, Z = z - 1;
        if (fresh) {
          r.x = r.x0 = r.x1 = X;
          r.y = r.y0 = r.y1 = Y;
          r.z = r.z0 = r.z1 = Z;
        }
        r.x0 = std::min(r.x0, X), r.x1 = std::max(r.x1, X);
        r.y0 = std::min(r.y0, Y), r.y1 = std::max(r.y1, Y);
        r.z0 = std::min(r.z0, Z), r.z1 = std::max(r.z1, Z);
        const bool volume = X >= 0 && Y >= 0 && Z >= 0 && X < f.W && Y < f.H && Z < f.D;
        r.samples += volume;
        if (!volume || X == 0 || Y == 0 || Z == 0 || X + 1 == f.W || Y + 1 == f.H || Z + 1 == f.D) r.border = true;
      }
  // Each triangle to the region of the inside end of its first crossing.
  const Mesh mesh = MakeMesh(f);
  std::map<std::size_t, std::set<Key>> vertices;
  std::map<std::size_t, std::set<std::pair<Key, Key>>> edges;
  std::map<std::size_t, double> cones;
  for (const meters::IsoTriangle &t : mesh.triangles) {
    const Point p{t.key[1][0], t.key[1][1], t.key[1][2]};
    const Point end = f.In(p) ? p : Plus(p, static_cast<int>(t.key[1][3]));
    const std::size_t root = sets.Find(f.Index(end));
    if (regions.count(root) == 0) std::abort();  // a region without a sample
    meters::IsoSurfaceRegion &r = regions[root];
    const double *A = t.point[0], *B = t.point[1], *C = t.point[2];
    const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, w[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
    const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
    r.surface += std::sqrt(cx * cx + cy * cy + cz * cz) / 2;
    cones[root] += (A[0] * (B[1] * C[2] - B[2] * C[1]) + A[1] * (B[2] * C[0] - B[0] * C[2]) +
                    A[2] * (B[0] * C[1] - B[1] * C[0])) /
                   6;
    ++r.triangles;
    for (int i = 0; i < 3; ++i) {
      Key a, b;
      for (int k = 0; k < 4; ++k) {
        a[k] = t.key[i][k];
        b[k] = t.key[(i + 1) % 3][k];
      }
      vertices[root].insert(a);
      edges[root].insert(a < b ? std::make_pair(a, b) : std::make_pair(b, a));
    }
  }
  double box = 1;
  for (int k = 0; k < 3; ++k) box *= static_cast<double>(f.n[k] - 1) * f.step[k];
  std::vector<meters::IsoSurfaceRegion> out;
  for (auto &[root, r] : regions) {
    // The frame's region is the box less the pockets its triangles bound.
    r.volume = (r.x == -1 && r.y == -1 && r.z == -1 ? box : 0) + cones[root];
    r.surface_euler = static_cast<std::int64_t>(vertices[root].size()) - static_cast<std::int64_t>(edges[root].size()) +
                      static_cast<std::int64_t>(r.triangles);
    r.euler = r.surface_euler / 2;
    out.push_back(r);
  }
  return out;
}
