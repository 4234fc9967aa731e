// Levels in the samples' own units, in process: RegionMeter fed rows of
// values against the same meter fed the samples they hold (bit for bit),
// RealSweep against SweepMeter on such values and against CurveMeter and the
// masks' GridMeter at every level, on values that are not samples (negative,
// fractional, NaN, huge); the levels' and threshold words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meters.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A smooth field with plateaus and saddles, samples 0 .. top.
std::vector<std::uint16_t> Field(std::uint32_t w, std::uint32_t h, int top, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> phase(0, 6.28);
  const double a = phase(random), b = phase(random);
  std::vector<std::uint16_t> s(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      s[y * w + x] = static_cast<std::uint16_t>(
          std::lround(top * (0.5 + 0.25 * std::sin(0.7 * x + a) + 0.25 * std::cos(0.55 * y + b))));
  return s;
}

std::vector<meters::RegionMeasure> Regions(meters::RegionMeter &meter, std::uint32_t w, std::uint32_t h,
                                           const std::vector<std::uint16_t> *samples,
                                           const std::vector<double> *values) {
  std::vector<meters::RegionMeasure> all;
  for (std::uint32_t y = 0; y < h; ++y) {
    EXPECT_TRUE(samples ? meter.AddRow(samples->data() + y * w) : meter.AddRow(values->data() + y * w));
    all.insert(all.end(), meter.Finished().begin(), meter.Finished().end());
  }
  return all;
}

bool Same(const meters::RegionMeasure &a, const meters::RegionMeasure &b) {
  return a.x == b.x && a.y == b.y && a.pixels == b.pixels && a.area == b.area && a.perimeter == b.perimeter &&
         a.holes == b.holes && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.border == b.border;
}

// Values that a sample could hold give the sample's regions, to the bit:
// the same field values, margins and decisions.
TEST(RealLevels, RegionsOfValuesAreThoseOfTheSamplesTheyHold) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::uint32_t w = 9 + seed * 3, h = 7 + seed * 2;
    const std::vector<std::uint16_t> samples = Field(w, h, seed % 2 ? 12 : 4000, seed);
    const std::vector<double> values(samples.begin(), samples.end());
    for (const char *word : {"6", "5.5", "-6", "-0", "0", "2000.25", "-3.125"})
      for (int segment : {1, 2, 3}) {
        const meters::CurveLevel level = *meters::CurveLevel::FromWholeWord(word);
        meters::RegionMeter a(w, h, segment, 1.5, 0.75, level), b(w, h, segment, 1.5, 0.75, level);
        const auto from_samples = Regions(a, w, h, &samples, nullptr);
        const auto from_values = Regions(b, w, h, nullptr, &values);
        ASSERT_EQ(from_samples.size(), from_values.size()) << seed << " " << word << " " << segment;
        for (std::size_t k = 0; k < from_samples.size(); ++k)
          EXPECT_TRUE(Same(from_samples[k], from_values[k])) << seed << " " << word << " " << segment << " #" << k;
      }
  }
}

TEST(RealLevels, AMeterTakesRowsOfOneKind) {
  const std::vector<std::uint16_t> s = {1, 2};
  const std::vector<double> v = {1, 2};
  meters::RegionMeter curve(2, 2, 1, 1, 1, {1, false});
  EXPECT_TRUE(curve.AddRow(v.data()));
  EXPECT_FALSE(curve.AddRow(s.data()));
  meters::RegionMeter grid(2, 2, 1, 1, {1, false}, 8);
  EXPECT_FALSE(grid.AddRow(v.data()));  // the grid takes masks of samples
}

// Values that are no samples: negative, fractional, NaN, and a value beyond
// 2^1000; the levels below, at and above them.
std::vector<double> Values(std::uint32_t w, std::uint32_t h, unsigned seed) {
  const std::vector<std::uint16_t> base = Field(w, h, 40, seed);
  std::vector<double> v(base.size());
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = (base[k] - 20.0) / 4;
  // A NaN in the rows of a huge value: its stand-in is far below the level
  // there, and a saddle with it is split at levels where the others' sum
  // is above the level.
  v[w + 1] = kNaN;
  v[v.size() / 2] = kNaN;
  v[2] = 1e301;
  return v;
}

// What GridMeter gives for the mask of a level: its rows through MaskLevel.
meters::Measure MaskGrid(const std::vector<double> &v, std::uint32_t w, std::uint32_t h, double level, bool below) {
  const meters::MaskLevel mask(level, below);
  std::vector<std::uint16_t> rows(v.size());
  for (std::uint32_t y = 0; y < h; ++y) mask.Map(v.data() + y * w, w, rows.data() + y * w);
  meters::GridMeter grid(w, h, 1.25, 0.5, mask.level());
  for (std::uint32_t y = 0; y < h; ++y) grid.AddRow(rows.data() + y * w);
  return grid.Result();
}

TEST(RealLevels, SweepIsEveryLevelsMaskAndCurveMeter) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::uint32_t w = 13 + seed, h = 11 + 2 * seed;
    const std::vector<double> v = Values(w, h, seed);
    const std::vector<double> levels = meters::RealLevels{-5.25, 5.25, 0.25}.Values();
    ASSERT_EQ(levels.size(), 43u);
    for (const bool below : {false, true})
      for (const int segment : {1, 3}) {
        meters::RealSweep sweep(w, h, levels, below, 1.25, 0.5, segment, false);
        ASSERT_TRUE(sweep.ok());
        for (std::uint32_t y = 0; y < h; ++y) sweep.AddRow(v.data() + y * w);
        ASSERT_TRUE(sweep.complete());
        for (std::size_t q = 0; q < levels.size(); ++q) {
          const meters::SweepRow &r = sweep.Result()[q];
          const meters::Measure grid = MaskGrid(v, w, h, levels[q], below);
          EXPECT_EQ(r.grid_length, grid.length) << seed << " " << levels[q];
          EXPECT_EQ(r.grid_area, grid.area) << seed << " " << levels[q];
          meters::CurveMeter curve(w, h, segment, 1.25, 0.5, {levels[q], below});
          for (std::uint32_t y = 0; y < h; ++y) curve.AddRow(v.data() + y * w);
          EXPECT_EQ(r.curve_length, curve.Result().length) << seed << " " << levels[q];
          EXPECT_EQ(r.curve_area, curve.Result().area) << seed << " " << levels[q];
          if (segment == 1) {
            // The curve's region at segment 1 is RegionMeter's: its Euler
            // number is the regions less their holes.
            meters::RegionMeter regions(w, h, 1, 1.25, 0.5, {levels[q], below});
            std::int64_t euler = 0;
            for (std::uint32_t y = 0; y < h; ++y) {
              regions.AddRow(v.data() + y * w);
              for (const auto &region : regions.Finished()) euler += 1 - region.holes;
            }
            EXPECT_EQ(r.curve_euler, euler) << seed << " " << levels[q] << " below " << below;
          }
        }
      }
  }
}

// On values that samples hold, the ranks give SweepMeter's grid columns and
// Euler numbers exactly, the frame at the rank of 0 (selected at level 0).
TEST(RealLevels, SweepOfSampleValuesIsSweepMetersGridAndEuler) {
  const std::uint32_t w = 17, h = 12;
  const std::vector<std::uint16_t> s = Field(w, h, 30, 9);
  const std::vector<double> v(s.begin(), s.end());
  for (const bool below : {false, true}) {
    meters::SweepMeter integer(w, h, 8, {0, 31, 1}, below, 1, 1, 2, false);
    meters::RealSweep real(w, h, meters::RealLevels{0, 31, 1}.Values(), below, 1, 1, 2, false);
    for (std::uint32_t y = 0; y < h; ++y) integer.AddRow(s.data() + y * w), real.AddRow(v.data() + y * w);
    ASSERT_EQ(integer.Result().size(), real.Result().size());
    for (std::size_t q = 0; q < real.Result().size(); ++q) {
      const meters::SweepRow &a = integer.Result()[q], &b = real.Result()[q];
      EXPECT_EQ(a.grid_length, b.grid_length) << q;
      EXPECT_EQ(a.grid_area, b.grid_area) << q;
      EXPECT_EQ(a.euler4, b.euler4) << q;
      EXPECT_EQ(a.euler8, b.euler8) << q;
      EXPECT_EQ(a.curve_euler, b.curve_euler) << q << " below " << below;
      EXPECT_NEAR(a.curve_length, b.curve_length, 1e-12 * (1 + a.curve_length)) << q;
      EXPECT_NEAR(a.curve_area, b.curve_area, 1e-12 * (1 + a.curve_area)) << q;
    }
  }
}

TEST(RealLevels, Words) {
  struct Case {
    const char *word;
    bool whole;
    bool valid;
    std::size_t count;
    double last;
  };
  const std::vector<Case> cases = {
      {"-1:2:0.5", false, true, 7, 2},         {"0.1:0.3:0.1", false, true, 3, 0.3},
      {"-1e300:-1e300", false, true, 1, -1e300}, {"5:5", true, true, 1, 5},
      {"0:65534", true, true, 65535, 65534},    {"0:65535", true, false, 0, 0},
      {"0:1:0.3", false, true, 4, 0.8999999999999999},
      {"0:1:1e-9", false, false, 0, 0},          {"0:1:0.5", true, false, 0, 0},
      {"1:0", false, false, 0, 0},               {"0:1:0", false, false, 0, 0},
      {"0:1:-1", false, false, 0, 0},            {"0:inf", false, false, 0, 0},
      {"0", false, false, 0, 0},                 {"0:1:1:1", false, false, 0, 0},
      {"0::1", false, false, 0, 0},              {"a:1", false, false, 0, 0},
  };
  for (const Case &c : cases) {
    const std::optional<meters::RealLevels> l = meters::RealLevels::FromWord(c.word, c.whole);
    ASSERT_EQ(l.has_value(), c.valid) << c.word;
    if (!l) continue;
    const std::vector<double> values = l->Values();
    EXPECT_EQ(values.size(), c.count) << c.word;
    EXPECT_EQ(values.back(), c.last) << c.word;
  }
  // A leading "+" chooses the side above, so that a level below 0 has a
  // word on either side; the words of before read as before.
  const auto above = meters::CurveLevel::FromWholeWord("+-21"), below = meters::CurveLevel::FromWholeWord("--21");
  ASSERT_TRUE(above && below);
  EXPECT_EQ(above->value, -21);
  EXPECT_FALSE(above->below);
  EXPECT_EQ(below->value, -21);
  EXPECT_TRUE(below->below);
  EXPECT_EQ(meters::GridLevel::FromWholeWord("+-21")->value, -21);
  EXPECT_FALSE(meters::GridLevel::FromWholeWord("+-21")->below);
  EXPECT_EQ(meters::GridLevel::FromWholeWord("+21")->value, 21);
  EXPECT_FALSE(meters::CurveLevel::FromWholeWord("+--21"));
  // The frame's class: a level that selects 0 maps a selected value to 0.
  std::uint16_t m[3];
  const double row[3] = {-21, kNaN, 5};
  meters::MaskLevel(-21, false).Map(row, 3, m);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 1);
  EXPECT_EQ(m[2], 0);
  EXPECT_TRUE(meters::MaskLevel(-21, false).level().below);
  meters::MaskLevel(-21, true).Map(row, 3, m);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(m[2], 0);
  EXPECT_FALSE(meters::MaskLevel(-21, true).level().below);
}

}  // namespace
