// The regions of the interpolated model: IsoSurfaceRegions against the plain
// labelling of the whole sub-grid on small random volumes (segments 1 to
// 4, the frame inside and outside), the regions' sums against
// IsoSurfaceMeter's totals, regions cut apart or joined by saddles on faces
// and inside cells, the frame's region, and when each region is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "meters.h"
#include "plain_surface.h"
#include "plain_volume.h"

namespace {

using meters::CurveLevel;
using meters::IsoSurfaceRegion;
using meters::IsoSurfaceRegions;
using meters::IsoSurfaceTotals;
using meters::VoxelSize;

struct Measured {
  std::vector<IsoSurfaceRegion> regions;
  IsoSurfaceTotals totals;
};

Measured Measure(const Volume &v, CurveLevel level, int segment, VoxelSize size = {}) {
  IsoSurfaceRegions meter(v.width, v.height, v.depth, size, segment, level);
  EXPECT_TRUE(meter.ok());
  Measured out;
  for (std::uint32_t z = 0; z < v.depth; ++z)
    for (std::uint32_t y = 0; y < v.height; ++y) {
      EXPECT_TRUE(meter.AddRow(&v.samples[(std::size_t{z} * v.height + y) * v.width]));
      out.regions.insert(out.regions.end(), meter.Finished().begin(), meter.Finished().end());
    }
  EXPECT_TRUE(meter.complete());
  EXPECT_FALSE(meter.AddRow(v.samples.data()));
  out.totals = meter.Totals();
  return out;
}

IsoSurfaceTotals Alone(const Volume &v, CurveLevel level, int segment, VoxelSize size = {}) {
  meters::IsoSurfaceMeter meter(v.width, v.height, v.depth, size, segment, level);
  for (std::uint32_t z = 0; z < v.depth; ++z) meter.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]);
  return meter.Result();
}

// Rows of up to 16 samples in long runs of one value, so that the meter
// takes runs of eight cells all inside or all outside at once.
Volume Runs(std::mt19937 &random, int values) {
  std::uniform_int_distribution<std::uint32_t> width(7, 16), side(1, 3);
  std::uniform_int_distribution<int> sample(0, values - 1), keep(0, 9);
  Volume v{width(random), side(random), side(random), {}};
  v.samples.resize(std::size_t{v.width} * v.height * v.depth);
  int value = sample(random);
  for (auto &s : v.samples) {
    if (keep(random) == 0) value = sample(random);
    s = static_cast<std::uint16_t>(value);
  }
  return v;
}

// A volume of 0 with the listed voxels (x, y, z) set to `value`.
Volume Shape(std::uint32_t w, std::uint32_t h, std::uint32_t d, const std::vector<std::array<std::uint32_t, 3>> &set,
             std::uint16_t value = 100) {
  Volume v{w, h, d, std::vector<std::uint16_t>(std::size_t{w} * h * d, 0)};
  for (const auto &p : set) v.samples[(std::size_t{p[2]} * h + p[1]) * w + p[0]] = value;
  return v;
}

auto First(const IsoSurfaceRegion &r) { return std::make_tuple(r.z, r.y, r.x); }

// The regions' volumes and areas add up to the totals up to the rounding
// of their order; their integers exactly.
void ExpectSums(const Measured &m) {
  double volume = 0, surface = 0;
  std::int64_t euler = 0, surface_euler = 0;
  std::uint64_t triangles = 0;
  for (const IsoSurfaceRegion &r : m.regions) {
    volume += r.volume;
    surface += r.surface;
    euler += r.euler;
    surface_euler += r.surface_euler;
    triangles += r.triangles;
    EXPECT_EQ(r.surface_euler, 2 * r.euler);
  }
  EXPECT_EQ(m.totals.euler, euler);
  EXPECT_EQ(m.totals.surface_euler, surface_euler);
  EXPECT_EQ(m.totals.triangles, triangles);
  EXPECT_NEAR(m.totals.volume, volume, 1e-12 * std::fabs(m.totals.volume));
  EXPECT_NEAR(m.totals.surface, surface, 1e-12 * std::fabs(m.totals.surface));
}

// Few values, so that many points lie at the level and many saddle faces
// sum to exactly 0; levels above and below, the frame outside and inside
// (a level at or below 0, or any word below); wide rows of long runs too.
TEST(IsoSurfaceRegions, AgreeWithThePlainLabelling) {
  std::mt19937 random(20261218);
  const CurveLevel levels[] = {{1, false}, {2, false}, {1.5, false}, {1.3, false}, {0, false},
                               {2, true},  {0.75, true}, {3, false}};
  const VoxelSize sizes[] = {{1, 1, 1}, {0.5, 2, 1.25}};
  for (int trial = 0; trial < 32; ++trial) {
    const Volume v = trial < 24 ? RandomVolume(random, trial < 12 ? 3 : 5, 4) : Runs(random, 4);
    for (int segment = 1; segment <= 4; ++segment) {
      if (trial >= 12 && segment > 2) continue;
      for (const CurveLevel &level : levels) {
        const VoxelSize size = sizes[trial % 2];
        SCOPED_TRACE(testing::Message() << "trial " << trial << " segment " << segment << " level "
                                        << (level.below ? "-" : "") << level.value);
        const Measured got = Measure(v, level, segment, size);
        const IsoSurfaceTotals alone = Alone(v, level, segment, size);
        EXPECT_EQ(alone.volume, got.totals.volume);
        EXPECT_EQ(alone.surface, got.totals.surface);
        EXPECT_EQ(alone.surface_euler, got.totals.surface_euler);
        ExpectSums(got);
        std::vector<IsoSurfaceRegion> want = PlainSurfaceRegions(v, level, segment, size);
        std::vector<IsoSurfaceRegion> have = got.regions;
        auto by_first = [](const IsoSurfaceRegion &a, const IsoSurfaceRegion &b) { return First(a) < First(b); };
        std::sort(want.begin(), want.end(), by_first);
        std::sort(have.begin(), have.end(), by_first);
        ASSERT_EQ(want.size(), have.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
          const IsoSurfaceRegion &w = want[i], &h = have[i];
          EXPECT_EQ(First(w), First(h));
          EXPECT_EQ(std::make_tuple(w.x0, w.y0, w.z0, w.x1, w.y1, w.z1),
                    std::make_tuple(h.x0, h.y0, h.z0, h.x1, h.y1, h.z1));
          EXPECT_EQ(w.samples, h.samples);
          EXPECT_EQ(w.border, h.border);
          EXPECT_EQ(w.triangles, h.triangles);
          EXPECT_EQ(w.surface_euler, h.surface_euler);
          EXPECT_EQ(w.euler, h.euler);
          EXPECT_NEAR(w.surface, h.surface, 1e-9 * (1 + w.surface));
          EXPECT_NEAR(w.volume, h.volume, 1e-9 * (1 + std::fabs(w.volume)));
        }
      }
    }
  }
}

// Two samples on the diagonal of a face are one region when the face's
// saddle joins them (the four values sum to >= 0), two otherwise; on the
// diagonal of a cell's body they are two at segment 1 (the interior rule),
// and one at a finer segment where the sub-grid joins them through the
// field between, as the sub-cells resolve the tunnel.
TEST(IsoSurfaceRegions, SaddlesOnFacesAndInsideCells) {
  const Volume face = Shape(2, 2, 1, {{0, 0, 0}, {1, 1, 0}});
  const Volume body = Shape(2, 2, 2, {{0, 0, 0}, {1, 1, 1}});
  struct Case {
    const Volume *v;
    int segment;
    double level;
    std::size_t regions;
  };
  // Face (100, 0, 0, 100): the sum 200 - 4 level. Body, segment 2: the
  // points next to a corner 50, the face and body centres 25.
  const Case cases[] = {{&face, 1, 40, 1}, {&face, 1, 50, 1}, {&face, 1, 60, 2}, {&face, 3, 40, 1},
                        {&body, 1, 20, 2}, {&body, 2, 20, 1}, {&body, 2, 30, 2}, {&body, 4, 20, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "segment " << c.segment << " level " << c.level);
    const Measured m = Measure(*c.v, CurveLevel{c.level, false}, c.segment);
    EXPECT_EQ(c.regions, m.regions.size());
    ExpectSums(m);
    for (const IsoSurfaceRegion &r : m.regions) {
      EXPECT_EQ(r.euler, 1);  // a ball each
      EXPECT_TRUE(r.border);
      EXPECT_EQ(r.samples, 2 / c.regions);
    }
  }
}

// The frame inside: it and all joined to it are one region, first point
// (-1, -1, -1), bounding box the framed box, border set; a pocket of the
// outside in it is a sphere of its surface, so its euler (one less than its
// Euler number) is 1. A region inside the pocket stands apart.
TEST(IsoSurfaceRegions, TheFramesRegion) {
  Volume v = Shape(7, 7, 7, {}, 0);
  // A shell of 200 around a core of 0: below 100, the frame and the core
  // inside, the shell outside.
  for (std::uint32_t z = 1; z <= 5; ++z)
    for (std::uint32_t y = 1; y <= 5; ++y)
      for (std::uint32_t x = 1; x <= 5; ++x) v.samples[(std::size_t{z} * 7 + y) * 7 + x] = 200;
  v.samples[(std::size_t{3} * 7 + 3) * 7 + 3] = 0;
  const Measured m = Measure(v, CurveLevel{100, true}, 1);
  ExpectSums(m);
  ASSERT_EQ(2u, m.regions.size());
  // The core closes first (slice 4 holds none of it); the frame's last.
  const IsoSurfaceRegion &core = m.regions[0], &frame = m.regions[1];
  EXPECT_EQ(std::make_tuple(3, 3, 3), std::make_tuple(core.x, core.y, core.z));
  EXPECT_EQ(1u, core.samples);
  EXPECT_FALSE(core.border);
  EXPECT_EQ(1, core.euler);
  EXPECT_EQ(std::make_tuple(-1, -1, -1, 7, 7, 7),
            std::make_tuple(frame.x, frame.y, frame.z, frame.x1, frame.y1, frame.z1));
  EXPECT_EQ(std::size_t{7 * 7 * 7 - 5 * 5 * 5}, frame.samples);
  EXPECT_TRUE(frame.border);
  EXPECT_EQ(1, frame.euler);
  EXPECT_EQ(2, frame.surface_euler);
  // The framed box is 8 x 8 x 8 cells.
  EXPECT_NEAR(512 - frame.volume - core.volume, Alone(v, CurveLevel{100, false}, 1).volume, 1e-9);

  // Everything inside: one region, the whole box, no surface.
  const Measured all = Measure(Shape(3, 2, 2, {}, 0), CurveLevel{0, false}, 2);
  ASSERT_EQ(1u, all.regions.size());
  EXPECT_EQ(12u, all.regions[0].samples);
  EXPECT_EQ(4.0 * 3 * 3, all.regions[0].volume);
  EXPECT_EQ(0.0, all.regions[0].surface);
  EXPECT_EQ(0, all.regions[0].euler);
}

// A region is given by the row that completes the first slice holding none
// of it, the regions given together in the order of their first sample in
// the slice before; a torus's euler is 0.
TEST(IsoSurfaceRegions, GivenWhenASliceHoldsNoneOfThem) {
  std::vector<std::array<std::uint32_t, 3>> set = {{4, 1, 0}, {1, 1, 0}, {3, 3, 3}};
  // A ring in slice 5.
  for (std::uint32_t x = 1; x <= 3; ++x)
    for (std::uint32_t y = 1; y <= 3; ++y)
      if (x != 2 || y != 2) set.push_back({x, y, 5});
  const Volume v = Shape(6, 5, 7, set);
  IsoSurfaceRegions meter(v.width, v.height, v.depth, {}, 1, CurveLevel{50, false});
  std::vector<std::pair<std::uint32_t, std::vector<IsoSurfaceRegion>>> given;  // the row's index, its regions
  for (std::uint32_t r = 0; r < v.height * v.depth; ++r) {
    ASSERT_TRUE(meter.AddRow(&v.samples[std::size_t{r} * v.width]));
    if (!meter.Finished().empty()) given.push_back({r, meter.Finished()});
  }
  ASSERT_EQ(3u, given.size());
  EXPECT_EQ(2 * v.height - 1, given[0].first);  // slice 1 complete
  ASSERT_EQ(2u, given[0].second.size());
  EXPECT_EQ(1, given[0].second[0].x);
  EXPECT_EQ(4, given[0].second[1].x);
  EXPECT_EQ(5 * v.height - 1, given[1].first);  // slice 4
  EXPECT_EQ(3, given[1].second.at(0).z);
  EXPECT_FALSE(given[1].second[0].border);
  EXPECT_EQ(7 * v.height - 1, given[2].first);  // slice 6
  EXPECT_EQ(0, given[2].second.at(0).euler);
  EXPECT_EQ(8u, given[2].second[0].samples);
}

TEST(IsoSurfaceRegions, Refusals) {
  EXPECT_FALSE(IsoSurfaceRegions(0, 1, 1, {}, 1, CurveLevel{1, false}).ok());
  EXPECT_FALSE(IsoSurfaceRegions(1, 1, 1, {}, 0, CurveLevel{1, false}).ok());
  EXPECT_FALSE(IsoSurfaceRegions(1, 1, 1, {}, 1025, CurveLevel{1, false}).ok());
  IsoSurfaceRegions meter(1, 1, 1, {}, 1, CurveLevel{1, false});
  EXPECT_TRUE(meter.Finished().empty());
  EXPECT_EQ(0u, meter.Totals().triangles);
}

}  // namespace
