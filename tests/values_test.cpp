// CurveMeter fed rows of values (a float image) instead of samples: on
// values that samples could hold it gives the samples' bits, whatever the
// settling does with magnitudes of its own; a NaN is outside and never
// reaches the sums; values of any size give finite sums; a meter takes rows
// of one kind. Run in the sanitizer builds too, which build no Python
// module.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "meters.h"

namespace {

struct Image {
  std::uint32_t width, height;
  std::vector<double> values;  // row after row
};

// A random image of small width and height: noise, a smooth ramp with
// plateaus at the level, or a two-valued mask.
Image Random(std::mt19937 &random) {
  Image image{static_cast<std::uint32_t>(1 + random() % 23), static_cast<std::uint32_t>(1 + random() % 19), {}};
  const int kind = static_cast<int>(random() % 3);
  for (std::uint32_t j = 0; j < image.height; ++j)
    for (std::uint32_t i = 0; i < image.width; ++i)
      image.values.push_back(kind == 0   ? random() % 65536
                             : kind == 1 ? std::min(65535.0, std::floor(2000.0 * (i + j)) / 2)
                                         : 1000.0 * (random() % 2));
  return image;
}

meters::Measure Values(const Image &image, std::int32_t segment, meters::CurveLevel level, double scale = 1.0) {
  meters::CurveMeter meter(image.width, image.height, segment, 0.75, 1.5, level);
  std::vector<double> row(image.width);
  for (std::uint32_t j = 0; j < image.height; ++j) {
    for (std::uint32_t i = 0; i < image.width; ++i) row[i] = image.values[j * image.width + i] * scale;
    EXPECT_TRUE(meter.AddRow(row.data()));
  }
  EXPECT_TRUE(meter.complete());
  return meter.Result();
}

meters::Measure Samples(const Image &image, std::int32_t segment, meters::CurveLevel level) {
  meters::CurveMeter meter(image.width, image.height, segment, 0.75, 1.5, level);
  std::vector<std::uint16_t> row(image.width);
  for (std::uint32_t j = 0; j < image.height; ++j) {
    for (std::uint32_t i = 0; i < image.width; ++i) row[i] = static_cast<std::uint16_t>(image.values[j * image.width + i]);
    EXPECT_TRUE(meter.AddRow(row.data()));
  }
  return meter.Result();
}

TEST(Values, SampleValuesGiveTheSamplesBits) {
  std::mt19937 random(5);
  const meters::CurveLevel levels[] = {{1000.0, false}, {1000.0, true}, {32767.5, false}, {0.0, false},
                                       {0.0, true},     {-3.0, true},   {1e6, true}};
  for (int k = 0; k < 120; ++k) {
    const Image image = Random(random);
    const meters::CurveLevel level = levels[k % 7];
    const std::int32_t segment = 1 + k % 3;
    const meters::Measure want = Samples(image, segment, level), got = Values(image, segment, level);
    EXPECT_EQ(got.length, want.length) << k;
    EXPECT_EQ(got.area, want.area) << k;
    // The same field scaled by a power of two: every crossing is the same,
    // so a margin that settled a cell it should not have shows here.
    for (int power : {-1000, -40, 60, 900}) {
      const double scale = std::ldexp(1.0, power);
      const meters::Measure scaled = Values(image, segment, {level.value * scale, level.below}, scale);
      EXPECT_EQ(scaled.length, want.length) << k << " 2^" << power;
      EXPECT_EQ(scaled.area, want.area) << k << " 2^" << power;
    }
  }
}

TEST(Values, NaNIsOutsideAndNeverReachesTheSums) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // All NaN, the frame outside: nothing at all.
  const Image blank{4, 3, std::vector<double>(12, nan)};
  const meters::Measure m = Values(blank, 2, {1.0, false});
  EXPECT_EQ(m.length, 0.0);
  EXPECT_EQ(m.area, 0.0);
  // A square of 200 on 0 at the level 100. A NaN whose neighbours are all
  // outside changes nothing; one inside the square is a point just below
  // the level: the sums stay numbers and change by no more than roundings.
  Image square{7, 7, std::vector<double>(49, 0.0)};
  for (std::uint32_t j = 2; j < 5; ++j)
    for (std::uint32_t i = 2; i < 5; ++i) square.values[j * 7 + i] = 200.0;
  Image outside = square, inside = square;
  outside.values[0] = outside.values[48] = nan;
  inside.values[3 * 7 + 3] = nan;
  for (std::int32_t segment : {1, 3}) {
    const meters::Measure plain = Values(square, segment, {100.0, false});
    const meters::Measure a = Values(outside, segment, {100.0, false}), b = Values(inside, segment, {100.0, false});
    EXPECT_EQ(a.length, plain.length);
    EXPECT_EQ(a.area, plain.area);
    EXPECT_TRUE(std::isfinite(b.length) && std::isfinite(b.area));
    EXPECT_NEAR(b.length, plain.length, 1e-9);
    EXPECT_NEAR(b.area, plain.area, 1e-9);
    // On the square's edge it pulls the outline to itself.
    Image edge = square;
    edge.values[2 * 7 + 3] = nan;
    EXPECT_LT(Values(edge, segment, {100.0, false}).area, plain.area);
  }
}

TEST(Values, AnySizeGivesFiniteSums) {
  const double inf = std::numeric_limits<double>::infinity(), top = std::numeric_limits<double>::max();
  const Image image{6, 2, {0.0, inf, 1.0, -inf, top, -top, 1e-320, -1e-320, 5.0, inf, inf, -inf}};
  for (std::int32_t segment : {1, 4})
    for (bool below : {false, true}) {
      const meters::Measure m = Values(image, segment, {0.5, below});
      EXPECT_TRUE(std::isfinite(m.length) && std::isfinite(m.area)) << segment << below;
    }
}

TEST(Values, AMeterTakesRowsOfOneKind) {
  const std::uint16_t samples[2] = {1, 2};
  const double values[2] = {1.0, 2.0};
  meters::CurveMeter first_samples(2, 3, 1, 1.0, 1.0, {1.0, false});
  EXPECT_TRUE(first_samples.AddRow(samples));
  EXPECT_FALSE(first_samples.AddRow(values));
  EXPECT_TRUE(first_samples.AddRow(samples));
  meters::CurveMeter first_values(2, 2, 1, 1.0, 1.0, {1.0, false});
  EXPECT_TRUE(first_values.AddRow(values));
  EXPECT_FALSE(first_values.AddRow(samples));
  EXPECT_TRUE(first_values.AddRow(values));
  EXPECT_FALSE(first_values.AddRow(values));  // beyond the height
  EXPECT_TRUE(first_values.complete());
}

}  // namespace
