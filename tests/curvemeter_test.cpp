// curvemeter end to end: standard output, standard error and exit status, and
// geometric checks against shapes of known length and area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
      {"lone minus: zeros and border", spot, {"-"}, "5.656854\t14.000000\n"},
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
  // The image is read before any other word is looked at.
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

}  // namespace
