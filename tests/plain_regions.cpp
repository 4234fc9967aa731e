// A plain whole-image labelling and measurement of regions (see
// plain_regions.h).
#include "plain_regions.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>

#include "field.h"
#include "typical.h"

namespace {

// Union-find over indices 0 to n - 1, each starting as its own root. Find halves the path as it
// climbs, and Join hangs a's root under b's, so only membership matters, not which point ends up
// as root.
struct Sets {
  std::vector<std::size_t> parent;
  explicit Sets(std::size_t n) : parent(n) {
    for (std::size_t k = 0; k < n; ++k) parent[k] = k;
  }
  std::size_t Find(std::size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  }
  void Join(std::size_t a, std::size_t b) { parent[Find(a)] = Find(b); }
};

// The sub-cell dispatch, table by table as curvemeter has it; joined(sum)
// decides a saddle from its corner sum in Case_9's order.
template <typename Joined>
void Dispatch(double C0, double C1, double C2, double C3, double Ux, double Uy, double *length, double *area,
              Joined joined) {
  // The same table as PlainCurveSums; the length and area pointers are chosen per call, so each
  // sub-cell's sums land in one region's totals.
  switch ((C0 >= 0) | (C1 >= 0) << 1 | (C2 >= 0) << 2 | (C3 >= 0) << 3) {
    case 1: Case_1(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 2: Case_1(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 3: Case_3(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 4: Case_1(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 5: Case_3(Uy, Ux, C0, C2, C1, C3, length, area); break;
    case 6: Case_9(Ux, Uy, C1, C0, C3, C2, joined(SaddleSum(C1, C0, C3, C2)), length, area); break;
    case 7: Case_7(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 8: Case_1(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 9: Case_9(Ux, Uy, C0, C1, C2, C3, joined(SaddleSum(C0, C1, C2, C3)), length, area); break;
    case 10: Case_3(Uy, Ux, C1, C3, C0, C2, length, area); break;
    case 11: Case_7(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 12: Case_3(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 13: Case_7(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 14: Case_7(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 15: *area += Ux * Uy; break;
  }
}

// The framed image: points (i, j) for i from -1 to width and j from -1 to
// height, the frame holding what a sample 0 gives.
struct Framed {
  // w and h are the image size, and W and H the framed size. At shifts by one, so for w = 2 (W =
  // 4), At(-1, -1) is 0 and At(0, 0) is 5.
  std::int64_t w, h, W, H;
  std::vector<double> F;    // the field (curve)
  std::vector<double> lead; // sign s, so that lead + offset is a point's exact value (curve)
  double offset = 0;
  // For the grid, a node is a selected sample; for the curve, a point whose field is >= 0.
  std::vector<char> node;   // in the selection
  std::size_t At(std::int64_t i, std::int64_t j) const { return static_cast<std::size_t>((j + 1) * W + (i + 1)); }
};

// One cell's sub-grid as curvemeter computes it, its points near the level
// and its saddles decided exactly (field.h), and the pieces of its inside:
// sub-grid points joined along sub-cell edges and across the saddles whose
// corner sum is >= 0.
struct Pieces {
  // s is the number of sub-cells per side. G holds (s + 1) x (s + 1) sub-grid points row by row,
  // and sets joins them into pieces.
  int s = 1;
  std::vector<double> G;
  Sets sets{0};
  meters::field::ExactCell exact{};
  double near = -1;
  // The saddle sub-cell at (m, n), its computed corner sum `sum`.
  bool Joined(int m, int n, double sum) const {
    return meters::field::Joined(exact, static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(n), sum, 4 * near);
  }
  // Computes G with the same arithmetic as PlainCurveSums and resolves near points before any join
  // reads them. It then joins inside points along sub-cell edges, and across a saddle only when
  // the exact model says so.
  void Compute(const Framed &f, std::int64_t i, std::int64_t j, int segment) {
    s = segment;
    const int P = s + 1;
    const double F00 = f.F[f.At(i, j)], F01 = f.F[f.At(i + 1, j)], F10 = f.F[f.At(i, j + 1)],
                 F11 = f.F[f.At(i + 1, j + 1)];
    const double dv = F01 - F00, du = F10 - F00, dd = ((F11 - F00) - dv) - du;
    G.assign(static_cast<std::size_t>(P * P), 0.0);
    for (int m = 0; m <= s; ++m)
      for (int n = 0; n <= s; ++n) {
        const double u = static_cast<double>(m) / s, v = static_cast<double>(n) / s;
        G[m * P + n] = ((dv * v + F00) + du * u) + (v * dd) * u;
      }
    near = meters::field::NearMargin(f.offset);
    const double corners[4] = {F00, F01, F10, F11};
    const meters::field::Exact exacts[4] = {{f.lead[f.At(i, j)], f.offset},
                                            {f.lead[f.At(i + 1, j)], f.offset},
                                            {f.lead[f.At(i, j + 1)], f.offset},
                                            {f.lead[f.At(i + 1, j + 1)], f.offset}};
    exact = meters::field::ExactCell(corners, exacts, static_cast<std::uint64_t>(s));
    meters::field::ResolveNear(exact, static_cast<std::size_t>(P), near, G.data(), [](std::size_t, std::size_t) {});
    sets = Sets(G.size());
    for (int m = 0; m <= s; ++m)
      for (int n = 0; n <= s; ++n) {
        // Written as !(x >= 0) so that a NaN point stays outside.
        if (!(G[m * P + n] >= 0)) continue;
        if (n < s && G[m * P + n + 1] >= 0) sets.Join(m * P + n, m * P + n + 1);
        if (m < s && G[(m + 1) * P + n] >= 0) sets.Join(m * P + n, (m + 1) * P + n);
      }
    for (int m = 0; m < s; ++m)
      for (int n = 0; n < s; ++n) {
        const double C0 = G[m * P + n], C1 = G[m * P + n + 1], C2 = G[(m + 1) * P + n], C3 = G[(m + 1) * P + n + 1];
        // Both corner sums follow the argument order Dispatch gives SaddleSum for codes 9 and 6,
        // so a join made here agrees with how the sub-cell is measured.
        if (C0 >= 0 && C3 >= 0 && !(C1 >= 0) && !(C2 >= 0) && Joined(m, n, ((C0 + C1) + C2) + C3))
          sets.Join(m * P + n, (m + 1) * P + n + 1);
        if (C1 >= 0 && C2 >= 0 && !(C0 >= 0) && !(C3 >= 0) && Joined(m, n, ((C1 + C0) + C3) + C2))
          sets.Join(m * P + n + 1, (m + 1) * P + n);
      }
  }
  // Corner c of the cell (0 top left, 1 top right, 2 bottom left, 3 bottom
  // right) as a sub-grid point.
  std::size_t Corner(int c) const {
    // For s = 2 (P = 3), corners 0 to 3 are sub-grid points 0, 2, 6 and 8.
    const int P = s + 1;
    return static_cast<std::size_t>((c >= 2 ? s * P : 0) + (c % 2 == 1 ? s : 0));
  }
  bool Inside(std::size_t point) const { return G[point] >= 0; }
};

struct Sums {
  meters::RegionMeasure r;
  bool seen = false;
};

}  // namespace

// Marks each framed point as a node and joins nodes into regions, recording each region's first
// point, bounds and pixels. It then adds perimeter and area in the programs' order, counts holes
// by flooding the rest of the plane, sorts the regions and, when asked, labels the pixels.
std::vector<meters::RegionMeasure> PlainRegions(std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint16_t> &samples, const RegionWords &words,
                                                std::vector<int> *labels) {
  Framed f;
  f.w = width;
  f.h = height;
  f.W = f.w + 2;
  f.H = f.h + 2;
  // For a 2x2 image, N = 4 x 4 = 16.
  const std::size_t N = static_cast<std::size_t>(f.W * f.H);
  f.F.assign(N, 0.0);
  f.lead.assign(N, 0.0);
  f.node.assign(N, 0);
  const std::string &word = words.threshold;
  // For grid words, the word is read as PlainGrid reads it; otherwise as PlainCurveSums reads it.
  long lower = 0, upper = 65535;
  double sign = 1, offset = 0;
  if (words.grid) {
    if (word[0] == '-')
      upper = std::atol(word.c_str() + 1);
    else
      lower = std::atol(word.c_str());
  } else {
    sign = word[0] == '-' ? -1.0 : 1.0;
    offset = word[0] == '-' ? std::atof(word.c_str() + 1) : -std::atof(word.c_str());
    f.offset = offset;
  }
  auto selected = [&](long s) { return s >= lower && s <= upper; };
  for (std::int64_t j = -1; j <= f.h; ++j)
    for (std::int64_t i = -1; i <= f.w; ++i) {
      const bool image = i >= 0 && i < f.w && j >= 0 && j < f.h;
      // Frame points take sample 0. The frame therefore holds nodes only where 0 is inside, and
      // then the whole ring is one region.
      const std::uint16_t s = image ? samples[static_cast<std::size_t>(j * f.w + i)] : 0;
      const std::size_t k = f.At(i, j);
      if (words.grid) {
        f.node[k] = selected(s);
      } else {
        f.F[k] = image ? sign * s + offset : offset;
        f.lead[k] = sign * s;
        f.node[k] = f.F[k] >= 0;
      }
    }

  // Regions: nodes joined along rows and columns, and across cells.
  Sets sets(N);
  std::vector<char> joined03(N, 0), joined12(N, 0);  // by the cell's top left point
  Pieces pieces;
  for (std::int64_t j = -1; j <= f.h; ++j)
    for (std::int64_t i = -1; i <= f.w; ++i) {
      const std::size_t k = f.At(i, j);
      // Neighbouring nodes join along rows and columns, frame points included.
      if (i < f.w && f.node[k] && f.node[f.At(i + 1, j)]) sets.Join(k, f.At(i + 1, j));
      if (j < f.h && f.node[k] && f.node[f.At(i, j + 1)]) sets.Join(k, f.At(i, j + 1));
      // The last column and row of points start no cell.
      if (i == f.w || j == f.h) continue;
      const std::size_t corner[4] = {k, f.At(i + 1, j), f.At(i, j + 1), f.At(i + 1, j + 1)};
      if (words.grid) {
        // With 8-connectivity both diagonals of a cell may join; otherwise joined03 and joined12
        // stay 0.
        if (words.connectivity == 8) {
          joined03[k] = f.node[corner[0]] && f.node[corner[3]];
          joined12[k] = f.node[corner[1]] && f.node[corner[2]];
        }
      } else {
        // Two corners join when both are nodes, both of their sub-grid points are inside, and
        // those points lie in one piece of the cell.
        pieces.Compute(f, i, j, words.segment);
        auto together = [&](int a, int b) {
          const std::size_t pa = pieces.Corner(a), pb = pieces.Corner(b);
          return f.node[corner[a]] && f.node[corner[b]] && pieces.Inside(pa) && pieces.Inside(pb) &&
                 pieces.sets.Find(pa) == pieces.sets.Find(pb);
        };
        joined03[k] = together(0, 3);
        joined12[k] = together(1, 2);
        // All six pairs are tried, sides and diagonals alike.
        for (int a = 0; a < 4; ++a)
          for (int b = a + 1; b < 4; ++b)
            if (together(a, b)) sets.Join(corner[a], corner[b]);
      }
      // These diagonal flags also steer the hole flood below.
      if (joined03[k]) sets.Join(corner[0], corner[3]);
      if (joined12[k]) sets.Join(corner[1], corner[2]);
    }

  // Each region's points.
  std::map<std::size_t, std::size_t> index;  // root -> region
  // Regions are numbered in the scan order of their first node, which becomes their x and y. Rows
  // are scanned downward, so y0 never needs lowering and only x0, x1 and y1 are updated.
  std::vector<Sums> regions;
  for (std::int64_t j = -1; j <= f.h; ++j)
    for (std::int64_t i = -1; i <= f.w; ++i) {
      const std::size_t k = f.At(i, j);
      if (!f.node[k]) continue;
      const std::size_t root = sets.Find(k);
      auto found = index.find(root);
      if (found == index.end()) {
        found = index.emplace(root, regions.size()).first;
        regions.emplace_back();
        meters::RegionMeasure &r = regions.back().r;
        r.x = r.x0 = r.x1 = i;
        r.y = r.y0 = r.y1 = j;
      }
      meters::RegionMeasure &r = regions[found->second].r;
      r.x0 = std::min(r.x0, i);
      r.x1 = std::max(r.x1, i);
      r.y1 = std::max(r.y1, j);
      // Frame nodes count no pixels, but they mark the region as touching the border, as does any
      // node in the image's outer rows or columns.
      const bool image = i >= 0 && i < f.w && j >= 0 && j < f.h;
      r.pixels += image;
      r.border = r.border || !image || i == 0 || j == 0 || i == f.w - 1 || j == f.h - 1;
    }
  // Regions below this number hold nodes; curve pieces that reach no node are appended after it.
  const std::size_t nodes_regions = regions.size();
  auto region_of = [&](std::size_t point) { return index.at(sets.Find(point)); };

  // The sums, in the programs' order, each to its region.
  if (words.grid) {
    const double Ux = words.Ux, Uy = words.Uy;
    // A side between a node and a non-node goes to the node's region. The order is PlainGrid's:
    // the top and left of each pixel, each row's right end, then the last row's bottom.
    auto side = [&](std::size_t a, std::size_t b, double u) {
      if (f.node[a] != f.node[b]) regions[region_of(f.node[a] ? a : b)].r.perimeter += u;
    };
    for (std::int64_t j = 0; j < f.h; ++j) {
      for (std::int64_t i = 0; i < f.w; ++i) {
        side(f.At(i, j), f.At(i, j - 1), Ux);
        side(f.At(i, j), f.At(i - 1, j), Uy);
      }
      side(f.At(f.w - 1, j), f.At(f.w, j), Uy);
    }
    for (std::int64_t i = 0; i < f.w; ++i) side(f.At(i, f.h - 1), f.At(i, f.h), Ux);
    // Area is the pixel count times Ux times Uy, as in PlainGrid.
    for (Sums &s : regions) s.r.area = Ux * Uy * static_cast<double>(s.r.pixels);
  } else {
    const int S = words.segment, P = S + 1;
    const double Ux = words.Ux / S, Uy = words.Uy / S;
    // These are the same cells as in PlainCurveSums, starting at the frame's top left point, each
    // recomputed into pieces.
    for (std::int64_t j = -1; j < f.h; ++j)
      for (std::int64_t i = -1; i < f.w; ++i) {
        pieces.Compute(f, i, j, S);
        const std::size_t corner[4] = {f.At(i, j), f.At(i + 1, j), f.At(i, j + 1), f.At(i + 1, j + 1)};
        // A piece in this cell that reaches no node corner becomes a region of its own, once per
        // cell. It takes the cell's top left point as its x and y, has 0 pixels, and touches the
        // border when the cell touches the frame.
        std::map<std::size_t, std::size_t> island;  // piece -> region, for pieces without a node
        auto region = [&](std::size_t point) {
          // A piece that shares a node corner belongs to that node's region; corners are tried in
          // order from 0 to 3.
          const std::size_t piece = pieces.sets.Find(point);
          for (int c = 0; c < 4; ++c)
            if (f.node[corner[c]] && pieces.Inside(pieces.Corner(c)) && pieces.sets.Find(pieces.Corner(c)) == piece)
              return region_of(corner[c]);
          auto found = island.find(piece);
          if (found != island.end()) return found->second;
          regions.emplace_back();
          meters::RegionMeasure &r = regions.back().r;
          r.x = r.x0 = r.x1 = i;
          r.y = r.y0 = r.y1 = j;
          r.border = i == -1 || j == -1 || i + 1 == f.w || j + 1 == f.h;
          island.emplace(piece, regions.size() - 1);
          return regions.size() - 1;
        };
        for (int m = 0; m < S; ++m)
          for (int n = 0; n < S; ++n) {
            const std::size_t at[4] = {static_cast<std::size_t>(m * P + n), static_cast<std::size_t>(m * P + n + 1),
                                       static_cast<std::size_t>((m + 1) * P + n),
                                       static_cast<std::size_t>((m + 1) * P + n + 1)};
            const double C[4] = {pieces.G[at[0]], pieces.G[at[1]], pieces.G[at[2]], pieces.G[at[3]]};
            auto joined = [&](double sum) { return pieces.Joined(m, n, sum); };
            int inside[4], count = 0;
            for (int c = 0; c < 4; ++c)
              if (C[c] >= 0) inside[count++] = c;
            // A sub-cell with no inside corner adds nothing.
            if (count == 0) continue;
            const std::size_t first = region(at[inside[0]]);
            const bool saddle = count == 2 && inside[0] + inside[1] == 3;
            // Two diagonal corners that lie in different pieces of this cell and in different
            // regions are measured as two single corners. For inside corners 0 and 3, corner 0 is
            // measured with E[3] = -1 as code 1, and corner 3 with E[0] = -1 as code 8.
            if (saddle && pieces.sets.Find(at[inside[0]]) != pieces.sets.Find(at[inside[1]])) {
              const std::size_t second = region(at[inside[1]]);
              if (first != second) {
                // Each triangle alone, as the dispatch measures a corner
                // whose diagonal partner is moved out.
                for (int c : {inside[0], inside[1]}) {
                  double E[4] = {C[0], C[1], C[2], C[3]};
                  E[3 - c] = -1;  // the other corner moved out; Case_1 does not read it
                  meters::RegionMeasure &r = regions[c == inside[0] ? first : second].r;
                  Dispatch(E[0], E[1], E[2], E[3], Ux, Uy, &r.perimeter, &r.area, joined);
                }
                continue;
              }
            }
            // Otherwise the whole sub-cell, saddle or not, goes to the region of its first inside
            // corner.
            meters::RegionMeasure &r = regions[first].r;
            Dispatch(C[0], C[1], C[2], C[3], Ux, Uy, &r.perimeter, &r.area, joined);
          }
      }
  }

  // Holes: the pieces of the rest of the plane that no path from outside
  // the frame reaches. The rest is joined along rows and columns, and
  // across a cell unless the region joins the cell's other diagonal.
  for (std::size_t n = 0; n < nodes_regions; ++n) {
    // Each node region floods the rest of the plane from the outer ring over eight neighbours;
    // whatever stays unreached forms its holes. Regions made from pieces without nodes are not
    // searched for holes.
    std::vector<char> in(N, 0), reached(N, 0);
    for (std::size_t k = 0; k < N; ++k) in[k] = f.node[k] && region_of(k) == n;
    auto flood = [&](std::deque<std::size_t> &queue) {
      while (!queue.empty()) {
        const std::size_t k = queue.front();
        queue.pop_front();
        // This is the inverse of At: for W = 4, k = 5 is (0, 0).
        const std::int64_t i = static_cast<std::int64_t>(k) % f.W - 1, j = static_cast<std::int64_t>(k) / f.W - 1;
        for (int dj = -1; dj <= 1; ++dj)
          for (int di = -1; di <= 1; ++di) {
            const std::int64_t a = i + di, b = j + dj;
            if ((di == 0 && dj == 0) || a < -1 || b < -1 || a > f.w || b > f.h) continue;
            const std::size_t q = f.At(a, b);
            if (in[q] || reached[q]) continue;
            // A diagonal step is blocked only when the region holds both other corners of the cell
            // and joins them, because the region's link then crosses the step.
            if (di != 0 && dj != 0) {
              // The cell between them; its top left point and other diagonal.
              const std::size_t cell = f.At(std::min(i, a), std::min(j, b));
              const std::size_t o1 = f.At(a, j), o2 = f.At(i, b);
              // k and q lie on the diagonal 0-3 when di == dj; the other is 1-2.
              const bool blocked = in[o1] && in[o2] && (di != dj ? joined03[cell] : joined12[cell]);
              if (blocked) continue;
            }
            reached[q] = 1;
            queue.push_back(q);
          }
      }
    };
    std::deque<std::size_t> queue;
    for (std::size_t k = 0; k < N; ++k) {
      const std::int64_t i = static_cast<std::int64_t>(k) % f.W - 1, j = static_cast<std::int64_t>(k) / f.W - 1;
      // The seeds are the outer-ring points outside the region, and they all flood together.
      if ((i == -1 || j == -1 || i == f.w || j == f.h) && !in[k] && !reached[k]) {
        reached[k] = 1;
        queue.push_back(k);
      }
    }
    flood(queue);
    // Each unreached point outside the region starts a new flood that marks its whole hole, so
    // each hole is counted once. An unselected centre inside a ring of 8 selected pixels gives 1
    // hole.
    for (std::size_t k = 0; k < N; ++k)
      if (!in[k] && !reached[k]) {
        ++regions[n].r.holes;
        reached[k] = 1;
        queue.push_back(k);
        flood(queue);
      }
  }

  // regions keeps its scan order for the labels below; only the copy is sorted.
  std::vector<meters::RegionMeasure> out;
  for (const Sums &s : regions) out.push_back(s.r);
  SortRegions(out);
  if (labels != nullptr) {
    // Regions that hold nodes differ in their first point.
    std::map<std::pair<std::int64_t, std::int64_t>, int> place;
    // A node region is matched to its sorted place by x, y and pixels; emplace keeps the first
    // match.
    for (std::size_t k = 0; k < out.size(); ++k)
      for (std::size_t n = 0; n < nodes_regions; ++n)
        if (regions[n].r.x == out[k].x && regions[n].r.y == out[k].y && regions[n].r.pixels == out[k].pixels)
          place.emplace(std::make_pair(out[k].y, out[k].x), static_cast<int>(k));
    // Unselected pixels get -1, and the others get their region's index in the sorted list.
    labels->assign(samples.size(), -1);
    for (std::int64_t j = 0; j < f.h; ++j)
      for (std::int64_t i = 0; i < f.w; ++i)
        if (f.node[f.At(i, j)]) {
          const meters::RegionMeasure &r = regions[region_of(f.At(i, j))].r;
          (*labels)[static_cast<std::size_t>(j * f.w + i)] = place.at(std::make_pair(r.y, r.x));
        }
  }
  return out;
}

void SortRegions(std::vector<meters::RegionMeasure> &regions) {
  // The comparison is lexicographic over every field, y first and then x, so the order follows
  // each region's first point in row-major scan. Ties, such as pieces sharing a cell, still sort
  // the same way every time.
  std::sort(regions.begin(), regions.end(), [](const meters::RegionMeasure &a, const meters::RegionMeasure &b) {
    return std::make_tuple(a.y, a.x, a.pixels, a.x0, a.y0, a.x1, a.y1, a.holes, a.border, a.area, a.perimeter) <
           std::make_tuple(b.y, b.x, b.pixels, b.x0, b.y0, b.x1, b.y1, b.holes, b.border, b.area, b.perimeter);
  });
}

namespace {

bool Near(double a, double b, double relative) {
  // Equal values, or two NaNs, always match. With relative 0 the bits are compared; otherwise the
  // gap must be within relative times the larger magnitude, so 1 and 1 + 1e-13 match at 1e-12.
  if (a == b || (std::isnan(a) && std::isnan(b))) return true;
  if (relative == 0) return std::memcmp(&a, &b, sizeof a) == 0;
  return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

std::string RegionLine(const meters::RegionMeasure &r) {
  char line[512];
  // Prints x, y, pixels, area, perimeter, holes, x0, y0, x1, y1 and border, comma separated. %.17g
  // prints enough digits to read the same double back, and snprintf cuts any longer line at the
  // buffer's size.
  std::snprintf(line, sizeof line, "%" PRId64 ",%" PRId64 ",%" PRIu64 ",%.17g,%.17g,%" PRId64 ",%" PRId64 ",%" PRId64
                ",%" PRId64 ",%" PRId64 ",%d",
                r.x, r.y, r.pixels, r.area, r.perimeter, r.holes, r.x0, r.y0, r.x1, r.y1, r.border ? 1 : 0);
  return line;
}

bool SameRegions(const std::vector<meters::RegionMeasure> &a, const std::vector<meters::RegionMeasure> &b,
                 double relative, std::string *why) {
  // Walks both lists by position, so both must be sorted alike. The first difference, or the first
  // region that only one list has, is written to why.
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= a.size() || k >= b.size()) {
      *why = "region " + std::to_string(k) + ": " + (k < a.size() ? RegionLine(a[k]) : "none") + " against " +
             (k < b.size() ? RegionLine(b[k]) : "none");
      return false;
    }
    const meters::RegionMeasure &p = a[k], &q = b[k];
    // Counts and bounds must be equal; only area and perimeter take the tolerance.
    const bool same = p.x == q.x && p.y == q.y && p.pixels == q.pixels && p.holes == q.holes && p.x0 == q.x0 &&
                      p.y0 == q.y0 && p.x1 == q.x1 && p.y1 == q.y1 && p.border == q.border &&
                      Near(p.area, q.area, relative) && Near(p.perimeter, q.perimeter, relative);
    if (!same) {
      *why = "region " + std::to_string(k) + ": " + RegionLine(p) + " against " + RegionLine(q);
      return false;
    }
  }
  return true;
}
