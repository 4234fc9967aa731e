// The voxel model: VolumeMeter against the plain whole-volume model and
// known shapes, VolumeSweep against VolumeMeter at every level, and
// VolumeRegions against a plain labelling, its rows adding up to the totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "meters.h"
#include "plain_volume.h"

namespace {

using meters::GridLevel;
using meters::VoxelSize;

struct Voxel {
  std::uint32_t x, y, z;
};

// A volume of 0 with the listed voxels set to `value`.
Volume Shape(std::uint32_t w, std::uint32_t h, std::uint32_t d, const std::vector<Voxel> &set, std::uint16_t value = 1) {
  Volume v{w, h, d, std::vector<std::uint16_t>(std::size_t{w} * h * d, 0)};
  for (const Voxel &p : set) v.samples[(std::size_t{p.z} * h + p.y) * w + p.x] = value;
  return v;
}

// The voxels of the box [x0, x1] x [y0, y1] x [z0, z1], less those `hollow`
// says are not in it.
std::vector<Voxel> Box(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1, std::uint32_t z0,
                       std::uint32_t z1, bool (*hollow)(std::uint32_t, std::uint32_t, std::uint32_t) = nullptr) {
  std::vector<Voxel> out;
  for (std::uint32_t z = z0; z <= z1; ++z)
    for (std::uint32_t y = y0; y <= y1; ++y)
      for (std::uint32_t x = x0; x <= x1; ++x)
        if (hollow == nullptr || !hollow(x - x0, y - y0, z - z0)) out.push_back({x, y, z});
  return out;
}

std::vector<Voxel> operator+(std::vector<Voxel> a, const std::vector<Voxel> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

meters::VolumeTotals Measure(const Volume &v, GridLevel level, VoxelSize size = {}) {
  meters::VolumeMeter meter(v.width, v.height, v.depth, size, level);
  EXPECT_TRUE(meter.ok());
  for (std::uint32_t z = 0; z < v.depth; ++z) EXPECT_TRUE(meter.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]));
  EXPECT_TRUE(meter.complete());
  return meter.Result();
}

// The regions in the order VolumeRegions gives them, each with the slice
// whose feeding closed it.
std::vector<std::pair<meters::VolumeRegion, std::uint32_t>> Regions(const Volume &v, GridLevel level, int connectivity,
                                                                    VoxelSize size = {}) {
  meters::VolumeRegions meter(v.width, v.height, v.depth, size, level, connectivity);
  EXPECT_TRUE(meter.ok());
  std::vector<std::pair<meters::VolumeRegion, std::uint32_t>> out;
  for (std::uint32_t z = 0; z < v.depth; ++z) {
    EXPECT_TRUE(meter.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]));
    for (const auto &r : meter.Finished()) out.emplace_back(r, z);
  }
  EXPECT_TRUE(meter.complete());
  return out;
}

auto Key(const meters::VolumeRegion &r) {
  return std::make_tuple(r.z, r.y, r.x, r.voxels, r.faces[0], r.faces[1], r.faces[2], r.euler, r.x0, r.y0, r.z0, r.x1,
                         r.y1, r.z1, r.border);
}

// ---------------------------------------------------------------------------
// Known shapes, at the level 1 in volumes of 0 (or as the word says).

bool Shell(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x == 1 && y == 1 && z == 1; }
bool ShellLessCorner(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return Shell(x, y, z) || (x == 0 && y == 0 && z == 0);
}
bool Ring(std::uint32_t x, std::uint32_t y, std::uint32_t) { return x == 1 && y == 1; }

struct Known {
  const char *name;
  Volume volume;
  GridLevel level;
  std::uint64_t voxels, faces;
  std::int64_t euler6, euler26;
  // Components and cavities with 6 (cavities with 26) and with 26.
  std::int64_t components6, cavities6, components26, cavities26;
};

TEST(Volume, KnownShapes) {
  const std::vector<Known> cases = {
      {"one voxel alone", Shape(1, 1, 1, {{0, 0, 0}}), {1, false}, 1, 6, 1, 1, 1, 0, 1, 0},
      {"empty", Shape(3, 2, 2, {}), {1, false}, 0, 0, 0, 0, 0, 0, 0, 0},
      {"cube", Shape(5, 5, 5, Box(1, 3, 1, 3, 1, 3)), {1, false}, 27, 54, 1, 1, 1, 0, 1, 0},
      {"cube filling the volume", Shape(3, 3, 3, Box(0, 2, 0, 2, 0, 2)), {1, false}, 27, 54, 1, 1, 1, 0, 1, 0},
      {"hollow cube", Shape(5, 5, 5, Box(1, 3, 1, 3, 1, 3, Shell)), {1, false}, 26, 60, 2, 2, 1, 1, 1, 1},
      // The cavity reaches the corner's gap through a corner: a 26-path of
      // the other voxels, not a 6-path.
      {"hollow cube less a corner", Shape(5, 5, 5, Box(1, 3, 1, 3, 1, 3, ShellLessCorner)), {1, false}, 25, 60, 1, 2,
       1, 0, 1, 1},
      {"ring", Shape(5, 5, 3, Box(1, 3, 1, 3, 1, 1, Ring)), {1, false}, 8, 32, 0, 0, 1, 0, 1, 0},
      {"thick ring", Shape(6, 6, 4, Box(1, 4, 1, 4, 1, 2, [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
                             return x >= 1 && x <= 2 && y >= 1 && y <= 2;
                           })),
       {1, false}, 24, 72, 0, 0, 1, 0, 1, 0},
      {"cubes touching at an edge", Shape(4, 4, 2, Box(0, 1, 0, 1, 0, 1) + Box(2, 3, 2, 3, 0, 1)), {1, false}, 16, 48,
       2, 1, 2, 0, 1, 0},
      {"cubes touching at a corner", Shape(4, 4, 4, Box(0, 1, 0, 1, 0, 1) + Box(2, 3, 2, 3, 2, 3)), {1, false}, 16,
       48, 2, 1, 2, 0, 1, 0},
      {"cubes sharing a face", Shape(4, 2, 2, Box(0, 1, 0, 1, 0, 1) + Box(2, 3, 0, 1, 0, 1)), {1, false}, 16, 40, 1,
       1, 1, 0, 1, 0},
      // Four voxels joined at their edges only: four 6-components, one
      // 26-ring around a tunnel.
      {"diamond", Shape(3, 3, 1, {{1, 0, 0}, {0, 1, 0}, {2, 1, 0}, {1, 2, 0}}), {1, false}, 4, 24, 4, 0, 4, 0, 1, 0},
      // Selecting the samples 0 selects the frame too: the surface is the
      // one voxel's six faces, the Euler numbers those of the shell.
      {"the frame selected", Shape(3, 3, 3, {{1, 1, 1}}), {0, true}, 26, 6, 2, 2, 1, 1, 1, 1},
      {"everything", Shape(2, 3, 4, {{1, 1, 1}}, 9), {0, false}, 24, 0, 1, 1, 1, 0, 1, 0},
  };
  for (const Known &c : cases) {
    SCOPED_TRACE(c.name);
    const PlainVolume p = MeasurePlain(c.volume, c.level);
    EXPECT_EQ(std::make_tuple(p.voxels, p.faces[0] + p.faces[1] + p.faces[2], p.euler6, p.euler26),
              std::make_tuple(c.voxels, c.faces, c.euler6, c.euler26));
    EXPECT_EQ(std::make_tuple(p.components6, p.cavities6, p.components26, p.cavities26),
              std::make_tuple(c.components6, c.cavities6, c.components26, c.cavities26));
    const meters::VolumeTotals m = Measure(c.volume, c.level);
    EXPECT_EQ(std::make_tuple(m.voxels, m.faces[0], m.faces[1], m.faces[2], m.euler6, m.euler26),
              std::make_tuple(p.voxels, p.faces[0], p.faces[1], p.faces[2], p.euler6, p.euler26));
    EXPECT_EQ(m.volume, static_cast<double>(c.voxels));
    EXPECT_EQ(m.surface, static_cast<double>(c.faces));
    EXPECT_TRUE(m.exact);
  }
}

// The tunnels of the ring, as components - chi + cavities, and the faces
// weighed by their areas: x faces Uy Uz, y faces Ux Uz, z faces Ux Uy.
TEST(Volume, SizesWeighTheFaces) {
  const Volume ring = Shape(5, 5, 3, Box(1, 3, 1, 3, 1, 1, Ring));
  const meters::VolumeTotals m = Measure(ring, {1, false}, {0.5, 2, 3});
  // Along x: each of the 3 rows holds 2 or 4 faces (the middle row is two
  // runs), 8; along y the same; along z 8 voxels, 16.
  EXPECT_EQ(std::make_tuple(m.faces[0], m.faces[1], m.faces[2]), std::make_tuple(8u, 8u, 16u));
  EXPECT_EQ(m.surface, 8 * 6.0 + 8 * 1.5 + 16 * 1.0);
  EXPECT_EQ(m.volume, 8 * 3.0);
  EXPECT_TRUE(m.exact);
  // Sizes whose sums round: the surface is still the counts times the areas.
  const meters::VolumeTotals r = Measure(ring, {1, false}, {0.1, 0.2, 0.3});
  EXPECT_FALSE(r.exact);
  EXPECT_EQ(r.surface, (8 * (0.2 * 0.3) + 8 * (0.1 * 0.3)) + 16 * (0.1 * 0.2));
  EXPECT_EQ(r.volume, 0.1 * 0.2 * 0.3 * 8);
}

// ---------------------------------------------------------------------------
// Random volumes: the meter against the plain model, the plain model's
// Euler numbers against its labelling (no volume of these has more tunnels
// than components and cavities explain: b1 >= 0).

TEST(Volume, RandomVolumesAgainstThePlainModel) {
  std::mt19937 random(20240601);
  for (int n = 0; n < 300; ++n) {
    const Volume v = RandomVolume(random, n < 200 ? 5 : 9, n % 3 == 0 ? 2 : 4);
    for (const GridLevel level : {GridLevel{1, false}, GridLevel{2, false}, GridLevel{1, true}, GridLevel{0, true}}) {
      SCOPED_TRACE(testing::Message() << "volume " << n << " " << v.width << "x" << v.height << "x" << v.depth
                                      << " level " << (level.below ? "-" : "") << level.value);
      const PlainVolume p = MeasurePlain(v, level);
      const meters::VolumeTotals m = Measure(v, level);
      ASSERT_EQ(std::make_tuple(m.voxels, m.faces[0], m.faces[1], m.faces[2], m.euler6, m.euler26),
                std::make_tuple(p.voxels, p.faces[0], p.faces[1], p.faces[2], p.euler6, p.euler26));
      EXPECT_GE(p.components6 + p.cavities6 - p.euler6, 0);
      EXPECT_GE(p.components26 + p.cavities26 - p.euler26, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The sweep: every level against VolumeMeter at that level, every column to
// the bit, above and below, with sizes that count exactly and sizes that
// round.

TEST(VolumeSweep, EveryLevelAsSingleRuns) {
  std::mt19937 random(77);
  for (int n = 0; n < 40; ++n) {
    Volume v = RandomVolume(random, n < 30 ? 6 : 12, n % 2 == 0 ? 6 : 300);
    // Samples below 2^8 take the sweep's byte path, a pair of slices at a
    // time: here every third slice holds one sample above, so that the two
    // paths take turns (and a volume of one such slice takes the wide one).
    const bool mixed = n % 4 == 2;
    if (mixed)
      for (std::uint32_t z = 1; z < v.depth; z += 3)
        v.samples[(std::size_t{z} * v.height + v.height / 2) * v.width] = static_cast<std::uint16_t>(256 + z);
    const VoxelSize size = n % 4 == 3 ? VoxelSize{0.1, 0.7, 1.3} : VoxelSize{1, 2, 0.5};
    for (const bool below : {false, true}) {
      const meters::SweepLevels levels = mixed        ? meters::SweepLevels{0, 300, 1}
                                         : n % 2 == 0 ? meters::SweepLevels{0, 7, 1}
                                                      : meters::SweepLevels{0, 310, 3};
      meters::VolumeSweep sweep(v.width, v.height, v.depth, size, levels, below);
      ASSERT_TRUE(sweep.ok());
      for (std::uint32_t z = 0; z < v.depth; ++z) ASSERT_TRUE(sweep.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]));
      ASSERT_TRUE(sweep.complete());
      EXPECT_FALSE(sweep.AddRow(v.samples.data()));
      const auto &rows = sweep.Result();
      ASSERT_EQ(rows.size(), levels.count());
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const GridLevel level{levels.at(k), below};
        SCOPED_TRACE(testing::Message() << "volume " << n << " level " << (below ? "-" : "") << level.value);
        const meters::VolumeTotals m = Measure(v, level, size);
        const meters::VolumeSweepRow &r = rows[k];
        EXPECT_EQ(r.level, level.value);
        ASSERT_EQ(std::make_tuple(r.voxels, r.faces[0], r.faces[1], r.faces[2], r.euler6, r.euler26, r.volume,
                                  r.surface, r.exact),
                  std::make_tuple(m.voxels, m.faces[0], m.faces[1], m.faces[2], m.euler6, m.euler26, m.volume,
                                  m.surface, m.exact));
      }
    }
  }
}

// Levels beyond every sample, the extreme ones, and a sweep of one level.
TEST(VolumeSweep, ExtremeLevels) {
  const Volume v = Shape(3, 2, 2, Box(0, 1, 0, 0, 0, 1), 65535);
  for (const bool below : {false, true}) {
    meters::VolumeSweep sweep(v.width, v.height, v.depth, {}, {0, 65535, 65535}, below);
    for (std::uint32_t z = 0; z < v.depth; ++z) sweep.AddSlice(&v.samples[std::size_t{z} * 6]);
    ASSERT_EQ(sweep.Result().size(), 2u);
    for (const meters::VolumeSweepRow &r : sweep.Result()) {
      const meters::VolumeTotals m = Measure(v, {r.level, below});
      EXPECT_EQ(std::make_tuple(r.voxels, r.faces[0], r.faces[1], r.faces[2], r.euler6, r.euler26),
                std::make_tuple(m.voxels, m.faces[0], m.faces[1], m.faces[2], m.euler6, m.euler26));
    }
  }
}

// ---------------------------------------------------------------------------
// Regions: against a plain labelling of the whole volume, each region given
// when the slice after its last one is in, and adding up to the totals.

void CheckRegions(const Volume &v, GridLevel level, int connectivity) {
  const auto given = Regions(v, level, connectivity);
  std::vector<meters::VolumeRegion> plain = PlainRegions(v, level, connectivity), mine;
  for (const auto &[r, slice] : given) {
    mine.push_back(r);
    // A region closes with the slice after its last (the last slice closes
    // all that remain).
    EXPECT_EQ(slice, std::min<std::int64_t>(r.z1 + 1, v.depth - 1)) << "region at " << r.x << "," << r.y << "," << r.z;
  }
  auto by_key = [](const meters::VolumeRegion &a, const meters::VolumeRegion &b) { return Key(a) < Key(b); };
  std::sort(mine.begin(), mine.end(), by_key);
  std::sort(plain.begin(), plain.end(), by_key);
  ASSERT_EQ(mine.size(), plain.size());
  for (std::size_t k = 0; k < mine.size(); ++k) ASSERT_EQ(Key(mine[k]), Key(plain[k])) << "region " << k;
  const meters::VolumeTotals total = Measure(v, level);
  meters::VolumeRegion sum;
  for (const auto &r : mine) {
    sum.voxels += r.voxels;
    for (int d = 0; d < 3; ++d) sum.faces[d] += r.faces[d];
    sum.euler += r.euler;
    sum.surface += r.surface;
    sum.volume += r.volume;
  }
  EXPECT_EQ(std::make_tuple(sum.voxels, sum.faces[0], sum.faces[1], sum.faces[2], sum.euler, sum.surface, sum.volume),
            std::make_tuple(total.voxels, total.faces[0], total.faces[1], total.faces[2],
                            connectivity == 6 ? total.euler6 : total.euler26, total.surface, total.volume));
}

TEST(VolumeRegions, RandomVolumesAgainstAPlainLabelling) {
  std::mt19937 random(4242);
  for (int n = 0; n < 200; ++n) {
    const Volume v = RandomVolume(random, n < 150 ? 6 : 10, n % 3 == 0 ? 2 : 3);
    for (const int connectivity : {6, 26})
      for (const GridLevel level : {GridLevel{1, false}, GridLevel{2, false}, GridLevel{0, true}}) {
        SCOPED_TRACE(testing::Message() << "volume " << n << " " << v.width << "x" << v.height << "x" << v.depth
                                        << " level " << (level.below ? "-" : "") << level.value << " connectivity "
                                        << connectivity);
        CheckRegions(v, level, connectivity);
        if (HasFatalFailure()) return;
      }
  }
}

TEST(VolumeRegions, KnownShapes) {
  // Two cubes at a corner: two regions with 6, one with 26.
  const Volume corner = Shape(4, 4, 4, Box(0, 1, 0, 1, 0, 1) + Box(2, 3, 2, 3, 2, 3));
  EXPECT_EQ(Regions(corner, {1, false}, 6).size(), 2u);
  ASSERT_EQ(Regions(corner, {1, false}, 26).size(), 1u);
  // The hollow cube: Euler number 2 (one component, one cavity), given
  // with the slice after its last.
  const auto shell = Regions(Shape(5, 5, 5, Box(1, 3, 1, 3, 1, 3, Shell)), {1, false}, 6);
  ASSERT_EQ(shell.size(), 1u);
  const meters::VolumeRegion &r = shell[0].first;
  EXPECT_EQ(std::make_tuple(r.x, r.y, r.z, r.voxels, r.euler, r.x0, r.y0, r.z0, r.x1, r.y1, r.z1, r.border),
            std::make_tuple(1, 1, 1, 26u, 2, 1, 1, 1, 3, 3, 3, false));
  EXPECT_EQ(shell[0].second, 4u);
  // The frame selected: it and the volume's edge are one region, first.
  const auto framed = Regions(Shape(3, 3, 3, {{1, 1, 1}}, 5), {4, true}, 26);
  ASSERT_EQ(framed.size(), 1u);
  EXPECT_EQ(std::make_tuple(framed[0].first.x, framed[0].first.y, framed[0].first.z, framed[0].first.voxels,
                            framed[0].first.euler, framed[0].first.x1, framed[0].first.border),
            std::make_tuple(-1, -1, -1, 26u, 2, 3, true));
}

// ---------------------------------------------------------------------------
// What the meters refuse.

TEST(Volume, RefusesEmptyAndOversizedShapesAndExtraRows) {
  for (const auto &[w, h, d] : {std::make_tuple(0u, 1u, 1u), std::make_tuple(1u, 0u, 1u), std::make_tuple(1u, 1u, 0u),
                                std::make_tuple(1u << 20, 1u << 20, 1u << 20), std::make_tuple(UINT32_MAX, 1u, 1u)}) {
    EXPECT_FALSE(meters::VolumeMeter(w, h, d, {}, {1, false}).ok());
    EXPECT_FALSE(meters::VolumeSweep(w, h, d, {}, {0, 1, 1}, false).ok());
    EXPECT_FALSE(meters::VolumeRegions(w, h, d, {}, {1, false}, 6).ok());
  }
  EXPECT_FALSE(meters::VolumeSweep(2, 2, 2, {}, {5, 1, 1}, false).ok());
  const std::uint16_t row[2] = {1, 1};
  meters::VolumeMeter meter(2, 1, 2, {}, {1, false});
  meters::VolumeRegions regions(2, 1, 2, {}, {1, false}, 26);
  for (int k = 0; k < 2; ++k) {
    EXPECT_FALSE(meter.complete());
    EXPECT_TRUE(meter.AddRow(row));
    EXPECT_TRUE(regions.AddRow(row));
  }
  EXPECT_TRUE(meter.complete());
  EXPECT_TRUE(regions.complete());
  EXPECT_FALSE(meter.AddRow(row));
  EXPECT_FALSE(regions.AddRow(row));
  EXPECT_EQ(meter.Result().voxels, 4u);
}

}  // namespace
