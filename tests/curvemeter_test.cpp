// curvemeter end to end: standard output, standard error and exit status, and
// geometric checks against shapes of known length and area; the sub-grid's
// sums against the plain model, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "meters.h"
#include "plain.h"
#include "process.h"
#include "tiff_builder.h"

namespace {

using Rows = std::vector<std::vector<std::uint16_t>>;

Outcome Curvemeter(const std::string &path, std::vector<std::string> args) { return Meter(CURVEMETER, path, args); }

struct Case {
  const char *label;
  Rows rows;
  std::vector<std::string> args;  // after the path
  const char *printed;
};

TEST(Curvemeter, Measures) {
  const Rows spot = {{0, 0, 0}, {0, 200, 0}, {0, 0, 0}};
  const Rows row = {{200, 200}}, column = {{200}, {200}};
  const Rows saddle = {{200, 0}, {0, 200}}, other_saddle = {{0, 200}, {200, 0}};
  const std::vector<Case> cases = {
      // One high sample: patterns 1, 2, 4 and 8 around it.
      {"crossings at the middles", spot, {"100"}, "2.828427\t0.500000\n"},
      {"crossings on sub-grid points", spot, {"2", "100"}, "2.828427\t0.500000\n"},
      {"segment 2.9 reads as 2", spot, {"2.9", "100"}, "2.828427\t0.500000\n"},
      {"lower threshold", spot, {"50"}, "4.242641\t1.125000\n"},
      {"lower threshold, segment 2", spot, {"2", "50"}, "4.472136\t1.500000\n"},
      {"lower threshold, segment 4", spot, {"4", "50"}, "4.511886\t1.583333\n"},
      {"sizes and segment", spot, {"2", "3", "2", "100"}, "7.211103\t3.000000\n"},
      {"sizes, segment 1", spot, {"2", "3", "100"}, "7.211103\t3.000000\n"},
      // Low samples: patterns 7, 11, 13, 14 and 15.
      {"low samples", spot, {"-100"}, "2.828427\t15.500000\n"},
      {"sizes, Ux != Uy", spot, {"2", "0.5", "100"}, "4.123106\t0.500000\n"},
      // Two adjacent high samples: 3 and 12 along a row, 5 and 10 down a column.
      {"row", row, {"100"}, "4.828427\t1.500000\n"},
      {"column", column, {"100"}, "4.828427\t1.500000\n"},
      {"row, Ux != Uy", row, {"2", "0.5", "100"}, "8.123106\t1.500000\n"},
      {"column, Ux != Uy", column, {"2", "0.5", "100"}, "5.123106\t1.500000\n"},
      {"single point", {{200}}, {"100"}, "2.828427\t0.500000\n"},
      {"single point at the threshold", {{100}}, {"100"}, "0.000000\t0.000000\n"},
      // Threshold words.
      {"word 0: all inside", spot, {"0"}, "0.000000\t16.000000\n"},
      {"nothing inside", spot, {"300"}, "0.000000\t0.000000\n"},
      {"-0: zeros and border", spot, {"-0"}, "5.656854\t14.000000\n"},
      {"--5: nothing inside", spot, {"--5"}, "0.000000\t0.000000\n"},
      // Saddles whose corners sum to exactly 0: the inside corners join.
      {"saddle 9", saddle, {"100"}, "5.656854\t1.500000\n"},
      {"saddle 6", other_saddle, {"100"}, "5.656854\t1.500000\n"},
      {"saddle 6, low samples", saddle, {"-100"}, "5.656854\t8.000000\n"},
      {"saddle 9, low samples", other_saddle, {"-100"}, "5.656854\t8.000000\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(Curvemeter(Picture(c.rows), c.args), Printed(c.printed)) << c.label;
}

// Ties and near-ties that rounding once decided: a sub-grid point exactly at
// the level that came out a rounding below it, a corner a rounding from the
// level that the interpolation brought across it, a saddle sub-cell whose
// corners sum to exactly 0. Each line was, before the decisions were made
// exactly, as the comment after it says.
TEST(Curvemeter, TiesAndNearTiesAreDecidedExactly) {
  const Rows ties = {{90, 126, 121}, {97, 96, 96}, {99, 129, 100}};
  const Rows near = {{3, 5, 2}, {10, 2, 3}, {1, 3, 8}};
  const Rows chequer = {{255, 0, 255, 0}, {0, 255, 0, 255}, {255, 0, 255, 0}, {0, 255, 0, 255}};
  const std::vector<Case> cases = {
      {"ties at 96, segment 1", ties, {"1", "96"}, "8.345472\t4.708048\n"},
      {"ties at 96, segment 2", ties, {"2", "96"}, "8.359079\t4.703815\n"},
      {"ties at 96, segment 3", ties, {"3", "96"}, "8.366983\t4.701533\n"},  // 8.900317
      {"ties at 96, segment 4", ties, {"4", "96"}, "8.370748\t4.701137\n"},
      {"ties at 96, segment 5", ties, {"5", "96"}, "8.371730\t4.701751\n"},
      // Everything selected, the frame too: no boundary anywhere.
      {"word 0, segment 3", {{1, 2}}, {"3", "0"}, "0.000000\t6.000000\n"},  // 1.000000
      // An ulp above the samples 3: they are outside, their crossings
      // on them; the area is the limit from above, 3.82.
      {"an ulp above 3", near, {"3.0000000000000004"}, "11.247654\t3.817535\n"},  // 12.109119 4.303646
      {"at 3", near, {"3"}, "13.274495\t4.748090\n"},
      // Every saddle's centre sub-cell sums to exactly 0: joined.
      {"chequer, segment 3", chequer, {"3", "127.5"}, "26.305509\t6.840278\n"},  // 6.618056
      {"chequer, segment 7", chequer, {"7", "127.5"}, "27.326151\t6.674133\n"},  // 6.623112
      {"chequer, segment 9", chequer, {"9", "127.5"}, "27.497953\t6.665432\n"},  // 6.640741
  };
  for (const Case &c : cases) EXPECT_EQ(Curvemeter(Picture(c.rows), c.args), Printed(c.printed)) << c.label;
}

// The word 0 selects everything, the frame too: no length, every cell's
// area, at every segment (before, roundings below 0 drew boundaries at
// segments 3, 5, 6 and 7).
TEST(Curvemeter, WordZeroSelectsEverythingAtEverySegment) {
  std::mt19937 random(3);
  for (int n = 0; n < 4; ++n) {
    const std::uint32_t width = 1 + random() % 6, height = 1 + random() % 5;
    std::vector<std::uint16_t> samples(std::size_t{width} * height);
    for (std::uint16_t &s : samples) s = static_cast<std::uint16_t>(n < 2 ? random() % 256 : random() % 65536);
    for (int segment = 1; segment <= 9; ++segment)
      for (const char *word : {"0", "-65535"}) {
        meters::CurveMeter meter(width, height, segment, 1.0, 1.0, meters::CurveLevel::FromWord(word));
        for (std::uint32_t j = 0; j < height; ++j) meter.AddRow(samples.data() + std::size_t{j} * width);
        EXPECT_EQ(meter.Result().length, 0.0) << width << " x " << height << ", segment " << segment << ", " << word;
        // The sub-cells' areas are added one by one, and may round.
        EXPECT_NEAR(meter.Result().area, (width + 1.0) * (height + 1.0), 1e-9) << segment << ", " << word;
      }
  }
}

TEST(Curvemeter, ArgumentErrors) {
  const std::string usage = "usage : curvemeter TIFF {Ux Uy} {segment} threshold\n";
  const std::string valid = Picture({{5}});
  EXPECT_EQ(Curvemeter(valid, {}), Failed(usage));
  EXPECT_EQ(Curvemeter(valid, {"1", "1", "1", "1", "5"}), Failed(usage));
  EXPECT_EQ(Curvemeter("/nonexistent/x.tif", {}), Failed(usage));
  for (const char *segment : {"0", "-2", "x"}) {
    EXPECT_EQ(Curvemeter(valid, {segment, "5"}), Failed("bad segment number.\n")) << segment;
    EXPECT_EQ(Curvemeter(valid, {"1", "1", segment, "5"}), Failed("bad segment number.\n")) << segment;
  }
  // A pixel size or threshold in which no number starts would read as 0
  // (a second file name from a glob: Ux = 0), and printed a line with
  // status 0; it is a usage error now, before the file is opened. The
  // segment keeps its message.
  for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
           {valid, "2", "107.5"},
           {"otsu"},
           {"-"},     // was 5.656854 14.000000 on the spot: the zeros
           {"2", "x"},
           {"x", "1", "5"},
           {"1", "", "2", "5"}}) {
    EXPECT_EQ(Curvemeter("/nonexistent/x.tif", words), Failed(usage)) << words.back();
    EXPECT_EQ(Curvemeter(valid, words), Failed(usage)) << words.back();
  }
  // Otherwise the image is read before any other word is looked at.
  const std::string absent = TempPath("absent.tif");
  EXPECT_EQ(Curvemeter(absent, {"x", "5"}), Failed(absent + " : file not found.\n"));
  // A sub-grid that cannot be represented, or held, is refused.
  for (const char *segment : {"2147483647", "99999999999", "1000000000"})
    EXPECT_EQ(Curvemeter(valid, {segment, "5"}), Failed("memory allocation error.\n")) << segment;
}

// An a x b block of high samples among low ones, at the threshold halfway:
// the iso-line crosses every edge at its middle, so each convex corner cell
// keeps a triangle of 1/8 instead of a quarter pixel. The pixel grid sees the
// whole block.
TEST(Curvemeter, RectangleAgainstGridmeter) {
  const int a = 5, b = 3;
  Rows rows(b + 4, std::vector<std::uint16_t>(a + 4, 10));
  for (int j = 2; j < 2 + b; ++j)
    for (int i = 2; i < 2 + a; ++i) rows[j][i] = 30;
  const std::string path = Picture(rows);
  char curve[64], grid[64];
  std::snprintf(curve, sizeof curve, "%lf\t%lf\n", 2.0 * (a + b) - 4 + 2 * std::sqrt(2.0), a * b - 0.5);
  std::snprintf(grid, sizeof grid, "%lf\t%lf\n", 2.0 * (a + b), 1.0 * a * b);
  EXPECT_EQ(Curvemeter(path, {"20"}), Printed(curve));
  EXPECT_EQ(Meter(GRIDMETER, path, {"20"}), Printed(grid));
}

// A smooth cone whose level 1000 is a circle of radius r. The finer the
// sub-cells, the closer the length comes to 2 pi r, while the pixel grid sees
// a staircase of length 8r.
TEST(Curvemeter, DiskConvergesOnTheCircle) {
  const double r = 10, cx = 15.5, cy = 15.3, pi = std::acos(-1.0);
  Rows rows(32, std::vector<std::uint16_t>(32));
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 32; ++i)
      rows[j][i] = static_cast<std::uint16_t>(std::max(0L, std::lround(1000 + 1000 * (r - std::hypot(i - cx, j - cy)))));
  const std::string path = Picture(rows);
  double previous = 1;
  for (const char *segment : {"1", "4", "16"}) {
    Outcome o = Curvemeter(path, {segment, "1000"});
    ASSERT_EQ(o.status, 0) << o;
    double length = std::strtod(o.out.c_str(), nullptr), area = std::strtod(o.out.c_str() + o.out.find('\t'), nullptr);
    double error = std::abs(length / (2 * pi * r) - 1);
    EXPECT_LT(error, previous) << "segment " << segment;
    EXPECT_LT(std::abs(area / (pi * r * r) - 1), 0.0025) << "segment " << segment;
    previous = error;
  }
  EXPECT_LT(previous, 0.001);
  EXPECT_EQ(Meter(GRIDMETER, path, {"1000"}), Printed("80.000000\t314.000000\n"));
}

// The sub-grid's sums are the plain model's to the last bit, whatever way
// the sub-cells are grouped: several rows to a word (segments up to 32), one
// row in one word or in several (64 columns each), noise that puts every
// kind of sub-cell next to every other, levels at, between and just off the
// samples, and sizes that make the sums round.
TEST(Curvemeter, SubGridSumsAreThePlainModelsToTheBit) {
  std::mt19937 random(21);
  auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  for (int segment : {2, 3, 5, 8, 13, 31, 32, 33, 63, 64, 65, 100, 129}) {
    for (int n = 0; n < 3; ++n) {
      const std::uint32_t width = 1 + random() % 5, height = 1 + random() % 4;
      const unsigned top = n == 2 ? 65535 : 255;
      std::vector<std::uint16_t> samples(std::size_t{width} * height);
      for (std::uint16_t &s : samples) s = static_cast<std::uint16_t>(random() % (top + 1));
      const unsigned level = samples[random() % samples.size()];
      const std::string word = n == 0   ? std::to_string(level)
                               : n == 1 ? "-" + std::to_string(level) + ".5"
                                        : std::to_string(level) + ".000000001";
      const double Ux = n == 0 ? 1.0 : 0.3, Uy = n == 0 ? 1.0 : 1.7;
      const meters::CurveLevel curve = meters::CurveLevel::FromWord(word.c_str());
      meters::CurveMeter meter(width, height, segment, Ux, Uy, curve);
      ASSERT_TRUE(meter.ok());
      for (std::uint32_t j = 0; j < height; ++j) meter.AddRow(samples.data() + std::size_t{j} * width);
      const CurveSums plain = PlainCurveSums(width, height, samples, Ux, Uy, segment, word);
      const meters::Measure got = meter.Result();
      EXPECT_EQ(bits(got.length), bits(plain.length)) << "segment " << segment << ", word " << word;
      EXPECT_EQ(bits(got.area), bits(plain.area)) << "segment " << segment << ", word " << word;
    }
  }
}

}  // namespace
