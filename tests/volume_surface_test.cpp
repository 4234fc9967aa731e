// The interpolated model of a volume: IsoSurfaceMeter against the plain
// whole-volume model on small random volumes (ties, every segment 1 to 4),
// its triangles a closed oriented surface, the lines where it meets the
// planes of samples against CurveMeter's, known shapes, and its refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "meters.h"
#include "plain_surface.h"
#include "plain_volume.h"

namespace {

using meters::CurveLevel;
using meters::IsoSurfaceMeter;
using meters::IsoSurfaceTotals;
using meters::VoxelSize;

IsoSurfaceTotals Measure(const Volume &v, CurveLevel level, int segment, VoxelSize size = {},
                         std::vector<meters::IsoTriangle> *triangles = nullptr) {
  IsoSurfaceMeter meter(v.width, v.height, v.depth, size, segment, level);
  EXPECT_TRUE(meter.ok());
  if (triangles != nullptr) meter.SetTriangles([triangles](const meters::IsoTriangle &t) { triangles->push_back(t); });
  for (std::uint32_t z = 0; z < v.depth; ++z)
    EXPECT_TRUE(meter.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]));
  EXPECT_TRUE(meter.complete());
  return meter.Result();
}

// A volume of 0 with the listed voxels (x, y, z) set to `value`.
Volume Shape(std::uint32_t w, std::uint32_t h, std::uint32_t d, const std::vector<std::array<std::uint32_t, 3>> &set,
             std::uint16_t value = 100) {
  Volume v{w, h, d, std::vector<std::uint16_t>(std::size_t{w} * h * d, 0)};
  for (const auto &p : set) v.samples[(std::size_t{p[2]} * h + p[1]) * w + p[0]] = value;
  return v;
}

void ExpectNear(double expected, double actual, const char *what) {
  EXPECT_NEAR(expected, actual, 1e-9 * (1 + std::fabs(expected))) << what;
}

// Small random volumes of few values, so that many points lie exactly at
// the level and many faces are saddles with a corner sum of exactly 0; the
// levels: samples (ties), between them, a level of many binary places, and
// words below.
TEST(IsoSurface, AgreesWithThePlainModel) {
  std::mt19937 random(20261217);
  const CurveLevel levels[] = {{1, false}, {2, false}, {1.5, false}, {1.3, false}, {2, true}, {0.75, true}, {3, false}};
  const VoxelSize sizes[] = {{1, 1, 1}, {0.5, 2, 1.25}};
  for (int trial = 0; trial < 24; ++trial) {
    const Volume v = RandomVolume(random, trial < 12 ? 3 : 5, 4);
    for (int segment = 1; segment <= 4; ++segment) {
      if (trial >= 12 && segment > 2) continue;
      for (const CurveLevel &level : levels) {
        const VoxelSize size = sizes[trial % 2];
        SCOPED_TRACE(testing::Message() << "trial " << trial << " segment " << segment << " level "
                                        << (level.below ? "-" : "") << level.value);
        std::vector<meters::IsoTriangle> triangles;
        const IsoSurfaceTotals got = Measure(v, level, segment, size, &triangles);
        const PlainSurface want = MeasurePlainSurface(v, level, segment, size);
        ASSERT_TRUE(want.closed);
        EXPECT_TRUE(ClosedSurface(triangles));
        EXPECT_EQ(want.triangles, got.triangles);
        EXPECT_EQ(triangles.size(), got.triangles);
        EXPECT_EQ(want.surface_euler, got.surface_euler);
        EXPECT_EQ(got.surface_euler, 2 * got.euler);
        ExpectNear(want.surface, got.surface, "surface");
        ExpectNear(want.volume, got.volume, "volume");
      }
    }
  }
}

// The surface meets each plane of samples in CurveMeter's line of that
// image: the triangles' edges between two crossings on edges within the
// plane are the pieces of its faces, so their lengths add up to
// CurveMeter's length at the same segment, with its saddles and ties
// decided alike. Planes across z (the slices) and across x (images of y
// along a row and z down).
TEST(IsoSurface, FacesAgreeWithCurveMeter) {
  std::mt19937 random(7);
  const VoxelSize size{0.75, 1.5, 2};
  for (int trial = 0; trial < 10; ++trial) {
    const Volume v = RandomVolume(random, 5, 4);
    for (int segment = 1; segment <= 4; ++segment)
      for (const CurveLevel level : {CurveLevel{1, false}, CurveLevel{2.5, false}, CurveLevel{2, true}}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " segment " << segment << " level " << level.value);
        std::vector<meters::IsoTriangle> triangles;
        Measure(v, level, segment, size, &triangles);
        for (const int across : {2, 0}) {
          const std::uint32_t planes = across == 2 ? v.depth : v.width;
          const std::uint32_t w = across == 2 ? v.width : v.height, h = across == 2 ? v.height : v.depth;
          for (std::uint32_t k = 0; k < planes; ++k) {
            meters::CurveMeter curve(w, h, segment, across == 2 ? size.Ux : size.Uy, across == 2 ? size.Uy : size.Uz,
                                     level);
            std::vector<std::uint16_t> row(w);
            for (std::uint32_t r = 0; r < h; ++r) {
              for (std::uint32_t c = 0; c < w; ++c) row[c] = across == 2 ? v.at(c, r, k) : v.at(k, c, r);
              curve.AddRow(row.data());
            }
            // Each piece is an edge of two triangles: half of each.
            const std::int64_t at = static_cast<std::int64_t>(k + 1) * segment;
            double length = 0;
            for (const meters::IsoTriangle &t : triangles)
              for (int i = 0; i < 3; ++i) {
                const std::int64_t *a = t.key[i], *b = t.key[(i + 1) % 3];
                if (a[across] != at || b[across] != at || a[3] == across || b[3] == across || a[3] > 2 || b[3] > 2)
                  continue;
                const double *p = t.point[i], *q = t.point[(i + 1) % 3];
                length += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                    (p[2] - q[2]) * (p[2] - q[2])) / 2;
              }
            ExpectNear(curve.Result().length, length, "length");
          }
        }
      }
  }
}

struct Known {
  const char *name;
  Volume volume;
  CurveLevel level;
  int segment;
  std::int64_t surface_euler;
};

TEST(IsoSurface, KnownShapes) {
  std::vector<std::array<std::uint32_t, 3>> shell, ring;
  for (std::uint32_t z = 0; z < 3; ++z)
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 3; ++x) {
        if (x != 1 || y != 1 || z != 1) shell.push_back({x, y, z});
        if (z == 0 && (x != 1 || y != 1)) ring.push_back({x, y, z});
      }
  const Known cases[] = {
      {"one voxel", Shape(1, 1, 1, {{0, 0, 0}}), {50, false}, 1, 2},
      {"two voxels apart", Shape(3, 1, 1, {{0, 0, 0}, {2, 0, 0}}), {50, false}, 1, 4},
      // A saddle face: its corners sum to 100 + 100 - 4 level.
      {"diagonal, joined at a tie", Shape(2, 2, 1, {{0, 0, 0}, {1, 1, 0}}), {50, false}, 1, 2},
      {"diagonal, apart", Shape(2, 2, 1, {{0, 0, 0}, {1, 1, 0}}), {50.25, false}, 1, 4},
      {"diagonal, apart at segment 3", Shape(2, 2, 1, {{0, 0, 0}, {1, 1, 0}}), {50.25, false}, 3, 4},
      // Across a cell's body: loops are never joined inside a cell.
      {"body diagonal", Shape(2, 2, 2, {{0, 0, 0}, {1, 1, 1}}), {10, false}, 1, 4},
      {"shell with a cavity", Shape(3, 3, 3, shell), {50, false}, 1, 4},
      {"ring", Shape(3, 3, 1, ring), {50, false}, 1, 0},
      {"ring at segment 4", Shape(3, 3, 1, ring), {50, false}, 4, 0},
      {"hole below", Shape(3, 3, 1, {{1, 1, 0}}), {50, true}, 1, 2},
  };
  for (const Known &c : cases) {
    std::vector<meters::IsoTriangle> triangles;
    const IsoSurfaceTotals t = Measure(c.volume, c.level, c.segment, {}, &triangles);
    EXPECT_EQ(c.surface_euler, t.surface_euler) << c.name;
    EXPECT_TRUE(ClosedSurface(triangles)) << c.name;
  }
  // One voxel of 100 at level 50: in each of its eight cells the inside of
  // the trilinear field is (1 - u)(1 - v)(1 - w) >= 1/2, of volume
  // 1 - (1 + L + L^2 / 2) / 2 with L = ln 2 (the product of three uniform
  // numbers is at most t with probability t (1 - ln t + ln^2 t / 2)); the
  // model approaches it as the segment grows.
  const double L = std::log(2.0), exact = 8 * (1 - (1 + L + L * L / 2) / 2);
  const IsoSurfaceTotals fine = Measure(Shape(1, 1, 1, {{0, 0, 0}}), {50, false}, 32);
  EXPECT_NEAR(exact, fine.volume, 0.001 * exact);
  EXPECT_LT(Measure(Shape(1, 1, 1, {{0, 0, 0}}), {50, false}, 4).volume, fine.volume);
  // Everything inside (the frame too), and nothing.
  const Volume v = Shape(2, 3, 4, {{1, 1, 1}});
  const IsoSurfaceTotals all = Measure(v, {0, false}, 2, {0.5, 1, 2}), none = Measure(v, {101, false}, 2);
  EXPECT_EQ(0.0, all.surface);
  EXPECT_EQ(3 * 0.5 * 4 * 1 * 5 * 2, all.volume);
  EXPECT_EQ(0u, all.triangles);
  EXPECT_EQ(0.0, none.surface);
  EXPECT_EQ(0.0, none.volume);
  EXPECT_EQ(0, none.surface_euler);
}

// A smooth ball of radius 10 (a signed distance, 100 a voxel): area and
// volume near the sphere's, closer as the segment grows towards the
// trilinear surface.
TEST(IsoSurface, SmoothBall) {
  const std::uint32_t n = 28;
  const double r = 10, c = 13.5 + 0.137;
  Volume v{n, n, n, {}};
  for (std::uint32_t z = 0; z < n; ++z)
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x) {
        const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
        v.samples.push_back(static_cast<std::uint16_t>(std::lround(std::max(0.0, 1000 + 100 * (r - d)))));
      }
  const double area = 4 * M_PI * r * r, volume = 4 * M_PI * r * r * r / 3;
  for (int segment : {1, 2}) {
    const IsoSurfaceTotals t = Measure(v, {1000, false}, segment);
    EXPECT_EQ(2, t.surface_euler);
    EXPECT_NEAR(area, t.surface, 0.005 * area);
    EXPECT_NEAR(volume, t.volume, 0.01 * volume);
  }
}

// Every level in one pass: each row is IsoSurfaceMeter at its level, to the
// bit, above and below, at segments 1 to 3.
TEST(IsoSurface, SweepIsTheMeterAtEachLevel) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 8; ++trial) {
    const Volume v = RandomVolume(random, 5, 6);
    const meters::SweepLevels levels{trial % 2, 6, 1 + trial % 3};
    for (int segment = 1; segment <= 3; ++segment)
      for (const bool below : {false, true}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " segment " << segment << " below " << below);
        meters::IsoSurfaceSweep sweep(v.width, v.height, v.depth, {0.5, 1, 1.5}, segment, levels, below);
        ASSERT_TRUE(sweep.ok());
        for (std::uint32_t z = 0; z < v.depth; ++z)
          ASSERT_TRUE(sweep.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]));
        ASSERT_TRUE(sweep.complete());
        ASSERT_EQ(levels.count(), sweep.Result().size());
        for (std::size_t k = 0; k < levels.count(); ++k) {
          const meters::IsoSurfaceSweepRow &r = sweep.Result()[k];
          const IsoSurfaceTotals want = Measure(v, {static_cast<double>(levels.at(k)), below}, segment, {0.5, 1, 1.5});
          EXPECT_EQ(levels.at(k), r.level);
          EXPECT_EQ(want.volume, r.volume) << r.level;
          EXPECT_EQ(want.surface, r.surface) << r.level;
          EXPECT_EQ(want.surface_euler, r.surface_euler) << r.level;
          EXPECT_EQ(want.triangles, r.triangles) << r.level;
        }
      }
  }
}

// Rows of eight cells and more, where the meter takes runs of eight cells
// all inside at once: with the frame inside, the rows' last cells too, and
// no more (the sweep measures cell by cell, and the volume of everything
// inside is the framed box).
TEST(IsoSurface, WideRowsWithTheFrameInside) {
  std::mt19937 random(31);
  for (std::uint32_t width = 5; width <= 19; ++width) {
    Volume v{width, 2, 2, std::vector<std::uint16_t>(std::size_t{width} * 4, 0)};
    EXPECT_EQ(Measure(v, CurveLevel{0, false}, 1).volume, (width + 1) * 3.0 * 3.0) << width;
    std::uniform_int_distribution<int> sample(0, 3);
    for (auto &s : v.samples) s = static_cast<std::uint16_t>(sample(random) == 0 ? 3 : 0);
    meters::IsoSurfaceSweep sweep(v.width, v.height, v.depth, {}, 2, {1, 1, 1}, true);
    for (std::uint32_t z = 0; z < v.depth; ++z) sweep.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]);
    EXPECT_EQ(Measure(v, CurveLevel{1, true}, 2).volume, sweep.Result().at(0).volume) << width;
  }
}

TEST(IsoSurface, Refusals) {
  EXPECT_FALSE(IsoSurfaceMeter(2, 2, 2, {}, 0, {1, false}).ok());
  EXPECT_FALSE(IsoSurfaceMeter(2, 2, 2, {}, IsoSurfaceMeter::kMostSegments + 1, {1, false}).ok());
  EXPECT_FALSE(IsoSurfaceMeter(0, 2, 2, {}, 1, {1, false}).ok());
  EXPECT_FALSE(IsoSurfaceMeter(2, 2, 0, {}, 1, {1, false}).ok());
  IsoSurfaceMeter meter(2, 1, 1, {}, 1, {1, false});
  const std::uint16_t row[2] = {1, 2};
  EXPECT_TRUE(meter.AddRow(row));
  EXPECT_TRUE(meter.complete());
  EXPECT_FALSE(meter.AddRow(row));
}

}  // namespace
