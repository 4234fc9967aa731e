// The voxel model measured the plain way (see plain_volume.h).
#include "plain_volume.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>

namespace {

struct Sets {
  std::vector<std::size_t> parent;
  explicit Sets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t Find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void Join(std::size_t a, std::size_t b) { parent[Find(a)] = Find(b); }
};

// The framed box: points (x, y, z) from -1 to width (height, depth), each
// with a class: the selection inside, `frame` outside.
struct Box {
  long W, H, D;
  std::vector<char> in;  // framed, x fastest
  std::size_t Index(long x, long y, long z) const {
    return static_cast<std::size_t>(((z + 1) * (H + 2) + (y + 1)) * (W + 2) + (x + 1));
  }
  bool Inside(long x, long y, long z) const { return x >= 0 && y >= 0 && z >= 0 && x < W && y < H && z < D; }
  bool At(long x, long y, long z) const { return in[Index(x, y, z)] != 0; }
  // Selected and in the volume (the Euler numbers see no frame).
  bool Voxel(long x, long y, long z) const { return Inside(x, y, z) && At(x, y, z); }
  std::size_t size() const { return in.size(); }
};

Box Framed(const Volume &v, meters::GridLevel level) {
  const std::int32_t lower = level.below ? 0 : level.value, upper = level.below ? level.value : 65535;
  auto selected = [&](std::int32_t s) { return s >= lower && s <= upper; };
  Box b{v.width, v.height, v.depth, {}};
  b.in.assign(static_cast<std::size_t>((b.W + 2) * (b.H + 2) * (b.D + 2)), selected(0));
  for (long z = 0; z < b.D; ++z)
    for (long y = 0; y < b.H; ++y)
      for (long x = 0; x < b.W; ++x)
        b.in[b.Index(x, y, z)] = selected(v.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                                static_cast<std::uint32_t>(z)));
  return b;
}

// The 26 offsets, those of the 6 faces first.
struct Offset {
  int x, y, z;
};
std::vector<Offset> Offsets(int connectivity) {
  std::vector<Offset> o = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  if (connectivity == 26)
    for (int z = -1; z <= 1; ++z)
      for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
          if (std::abs(x) + std::abs(y) + std::abs(z) > 1) o.push_back({x, y, z});
  return o;
}

// Labels the framed points that `member` picks, joined with `connectivity`.
Sets Label(const Box &b, const std::function<bool(long, long, long)> &member, int connectivity) {
  Sets sets(b.size());
  const std::vector<Offset> offsets = Offsets(connectivity);
  for (long z = -1; z <= b.D; ++z)
    for (long y = -1; y <= b.H; ++y)
      for (long x = -1; x <= b.W; ++x) {
        if (!member(x, y, z)) continue;
        for (const Offset &o : offsets) {
          const long X = x + o.x, Y = y + o.y, Z = z + o.z;
          if (X < -1 || Y < -1 || Z < -1 || X > b.W || Y > b.H || Z > b.D || !member(X, Y, Z)) continue;
          sets.Join(b.Index(x, y, z), b.Index(X, Y, Z));
        }
      }
  return sets;
}

// The Euler number of the voxels that `in` picks (in the volume), each cell
// of the complex counted once: for 26, the grid's vertices, edges, faces and
// cubes that touch a picked voxel; for 6, the voxels, face-neighbour pairs,
// 2 x 2 squares and 2 x 2 x 2 blocks all picked.
std::int64_t Euler(const Box &b, const std::function<bool(long, long, long)> &in, int connectivity) {
  // A cell of the grid is a point (x, y, z) of the doubled lattice: its
  // odd coordinates are where it spans a voxel. The voxels around it are
  // those whose doubled centre lies within 1 along every axis.
  std::int64_t chi = 0;
  if (connectivity == 26) {
    for (long Z = 0; Z <= 2 * b.D; ++Z)
      for (long Y = 0; Y <= 2 * b.H; ++Y)
        for (long X = 0; X <= 2 * b.W; ++X) {
          const int dimension = (X & 1) + (Y & 1) + (Z & 1);
          bool any = false;
          for (long z = (Z - 1) / 2; z <= Z / 2 && !any; ++z)
            for (long y = (Y - 1) / 2; y <= Y / 2 && !any; ++y)
              for (long x = (X - 1) / 2; x <= X / 2 && !any; ++x)
                any = (X == 0 && x < 0) ? false : in(x, y, z);
          if (any) chi += dimension % 2 == 0 ? 1 : -1;
        }
    return chi;
  }
  // The dual: a cell is a block of 1, 2, 4 or 8 voxels, from (x, y, z)
  // spanning sx, sy, sz in {0, 1}.
  for (long z = 0; z < b.D; ++z)
    for (long y = 0; y < b.H; ++y)
      for (long x = 0; x < b.W; ++x)
        for (int s = 0; s < 8; ++s) {
          const int sx = s & 1, sy = s >> 1 & 1, sz = s >> 2;
          bool all = true;
          for (int k = 0; k <= sz && all; ++k)
            for (int j = 0; j <= sy && all; ++j)
              for (int i = 0; i <= sx && all; ++i) all = in(x + i, y + j, z + k);
          if (all) chi += (sx + sy + sz) % 2 == 0 ? 1 : -1;
        }
  return chi;
}

}  // namespace

Volume RandomVolume(std::mt19937 &random, std::uint32_t most, int values) {
  std::uniform_int_distribution<std::uint32_t> side(1, most);
  std::uniform_int_distribution<int> sample(0, values - 1);
  Volume v{side(random), side(random), side(random), {}};
  v.samples.resize(std::size_t{v.width} * v.height * v.depth);
  for (auto &s : v.samples) s = static_cast<std::uint16_t>(sample(random));
  return v;
}

PlainVolume MeasurePlain(const Volume &v, meters::GridLevel level) {
  const Box b = Framed(v, level);
  PlainVolume p;
  for (long z = -1; z <= b.D; ++z)
    for (long y = -1; y <= b.H; ++y)
      for (long x = -1; x <= b.W; ++x) {
        if (b.Voxel(x, y, z)) ++p.voxels;
        const Offset next[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int d = 0; d < 3; ++d) {
          const long X = x + next[d].x, Y = y + next[d].y, Z = z + next[d].z;
          if (X > b.W || Y > b.H || Z > b.D) continue;
          if (!b.Inside(x, y, z) && !b.Inside(X, Y, Z)) continue;  // the frame's own faces
          p.faces[d] += b.At(x, y, z) != b.At(X, Y, Z);
        }
      }
  auto voxel = [&](long x, long y, long z) { return b.Voxel(x, y, z); };
  p.euler6 = Euler(b, voxel, 6);
  p.euler26 = Euler(b, voxel, 26);
  // The other voxels with the frame made theirs: a cavity is a component
  // that holds no frame point.
  auto other = [&](long x, long y, long z) { return !b.Voxel(x, y, z); };
  for (const int c : {6, 26}) {
    Sets mine = Label(b, voxel, c), theirs = Label(b, other, c == 6 ? 26 : 6);
    std::vector<char> root(b.size(), 0), reaches_frame(b.size(), 0);
    std::int64_t components = 0;
    for (long z = -1; z <= b.D; ++z)
      for (long y = -1; y <= b.H; ++y)
        for (long x = -1; x <= b.W; ++x) {
          const std::size_t i = b.Index(x, y, z);
          if (b.Voxel(x, y, z)) {
            const std::size_t r = mine.Find(i);
            components += !root[r];
            root[r] = 1;
          } else if (!b.Inside(x, y, z)) {
            reaches_frame[theirs.Find(i)] = 1;
          }
        }
    std::vector<char> counted(b.size(), 0);
    std::int64_t cavities = 0;
    for (long z = 0; z < b.D; ++z)
      for (long y = 0; y < b.H; ++y)
        for (long x = 0; x < b.W; ++x) {
          if (b.Voxel(x, y, z)) continue;
          const std::size_t r = theirs.Find(b.Index(x, y, z));
          if (reaches_frame[r] || counted[r]) continue;
          counted[r] = 1;
          ++cavities;
        }
    (c == 6 ? p.components6 : p.components26) = components;
    (c == 6 ? p.cavities6 : p.cavities26) = cavities;
  }
  return p;
}

std::vector<meters::VolumeRegion> PlainRegions(const Volume &v, meters::GridLevel level, int connectivity) {
  const Box b = Framed(v, level);
  auto point = [&](long x, long y, long z) { return b.At(x, y, z); };
  Sets sets = Label(b, point, connectivity);
  std::map<std::size_t, meters::VolumeRegion> regions;  // by root
  std::map<std::size_t, std::vector<std::size_t>> members;
  // Raster order (z, y, x): the first point met is the region's first.
  for (long z = -1; z <= b.D; ++z)
    for (long y = -1; y <= b.H; ++y)
      for (long x = -1; x <= b.W; ++x) {
        if (!b.At(x, y, z)) continue;
        const std::size_t r = sets.Find(b.Index(x, y, z));
        auto [it, fresh] = regions.try_emplace(r);
        meters::VolumeRegion &g = it->second;
        if (fresh) {
          g.x = g.x0 = g.x1 = x;
          g.y = g.y0 = g.y1 = y;
          g.z = g.z0 = g.z1 = z;
        }
        g.x0 = std::min(g.x0, std::int64_t{x});
        g.y0 = std::min(g.y0, std::int64_t{y});
        g.z0 = std::min(g.z0, std::int64_t{z});
        g.x1 = std::max(g.x1, std::int64_t{x});
        g.y1 = std::max(g.y1, std::int64_t{y});
        g.z1 = std::max(g.z1, std::int64_t{z});
        const bool inside = b.Inside(x, y, z);
        g.voxels += inside;
        g.border = g.border || !inside || x == 0 || y == 0 || z == 0 || x + 1 == b.W || y + 1 == b.H ||
                   z + 1 == b.D;
        members[r].push_back(b.Index(x, y, z));
        // The faces of this point whose other side is not selected.
        const Offset faces[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int f = 0; f < 6; ++f) {
          const long X = x + faces[f].x, Y = y + faces[f].y, Z = z + faces[f].z;
          if (X < -1 || Y < -1 || Z < -1 || X > b.W || Y > b.H || Z > b.D) continue;
          if (!inside && !b.Inside(X, Y, Z)) continue;
          if (!b.At(X, Y, Z)) ++g.faces[f / 2];
        }
      }
  std::vector<meters::VolumeRegion> out;
  for (auto &[root, g] : regions) {
    std::vector<char> mine(b.size(), 0);
    for (const std::size_t i : members[root]) mine[i] = 1;
    g.euler = Euler(b, [&](long x, long y, long z) { return b.Inside(x, y, z) && mine[b.Index(x, y, z)] != 0; },
                    connectivity);
    out.push_back(g);
  }
  return out;
}
