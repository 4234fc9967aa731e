// The four typical sub-cells, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "typical.h"

namespace {

using Typical = void (*)(double, double, double, double, double, double, double *, double *);

struct Call {
  const char *label;
  Typical function;
  double w, h, V0, V1, V2, V3;
  double length, area;  // the sums before the call
  const char *after;    // the sums after it, as the programs print them
};

std::string Sums(double length, double area) {
  char text[64];
  std::snprintf(text, sizeof text, "%lf %lf", length, area);
  return text;
}

TEST(Typical, AddsPiecesAndArea) {
  const Call calls[] = {
      {"corner cut at the middles", Case_1, 1, 1, 1, -1, -1, 5, 0, 0, "0.707107 0.125000"},
      {"V3 is not read", Case_1, 1, 1, 1, -1, -1, -9e300, 0, 0, "0.707107 0.125000"},
      {"corner value 0", Case_1, 1, 1, 0, -1, -1, -1, 0, 0, "0.000000 0.000000"},
      {"w != h", Case_1, 2, 0.5, 1, -1, -1, -1, 0, 0, "1.030776 0.125000"},
      {"adds to the sums", Case_1, 1, 1, 1, -1, -1, -1, 0.707107, 0.125, "1.414214 0.250000"},
      {"straight across", Case_3, 1, 1, 1, 1, -1, -1, 0, 0, "1.000000 0.500000"},
      {"slanted across", Case_3, 1, 1, 1, 3, -1, -1, 0, 0, "1.030776 0.625000"},
      {"slanted across, w != h", Case_3, 2, 4, 1, 3, -1, -1, 10, 100, "12.236068 105.000000"},
      {"one corner outside", Case_7, 1, 1, 7, 1, 1, -1, 0, 0, "0.707107 0.875000"},
      {"V0 is not read", Case_7, 1, 1, -9e300, 1, 1, -1, 0, 0, "0.707107 0.875000"},
      {"one corner outside, w != h", Case_7, 2, 0.5, 0, 1, 1, -1, 1, 1, "2.030776 1.875000"},
      {"saddle, sum 0 is inside", Case_9, 1, 1, 1, -1, -1, 1, 0, 0, "1.414214 0.750000"},
      {"saddle, centre outside", Case_9, 1, 1, 1, -3, -3, 1, 0, 0, "0.707107 0.062500"},
      {"saddle, centre inside", Case_9, 1, 1, 3, -1, -1, 3, 0, 0, "0.707107 0.937500"},
      {"saddle, w != h, centre inside", Case_9, 2, 4, 3, -1, -1, 3, 1, 2, "3.236068 9.500000"},
  };
  for (const Call &c : calls) {
    double length = c.length, area = c.area;
    c.function(c.w, c.h, c.V0, c.V1, c.V2, c.V3, &length, &area);
    EXPECT_EQ(Sums(length, area), c.after) << c.label;
  }
}

// A run of whole sub-cells added in one step must leave the bits that the
// additions one by one leave: where the shortcut applies (sums well inside a
// binade, in any sign), where it must not (a sum that crosses into a binade
// with odd bits, sizes that are not multiples of its spacing), and at the
// edges (zero, -0, tiny and huge terms, a sum that ends at 0).
TEST(Typical, RepeatedAdditionIsTheLoopToTheBit) {
  auto loop = [](double x, double c, std::uint64_t n) {
    for (; n > 0; --n) x += c;
    return x;
  };
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.1, 0.65 * 0.65, 1.0 / 64, 3.0, 123456.789, -123456.789,
                           0x1p52 - 3, 0x1p53 - 40, 0x1.fffffffffffffp20, 0x1p-1074, 0x1p-1022, 1e-300,
                           0x1p999, 1e300, 6.5, -6.5, 1e16 + 2};
  const std::uint64_t counts[] = {0, 1, 15, 16, 17, 64, 1000, 65536, 1000003};
  std::mt19937_64 random(7);
  std::vector<double> xs(std::begin(values), std::end(values));
  // Sums as the meters leave them: a count of whole cells plus pieces.
  for (int k = 0; k < 200; ++k)
    xs.push_back(static_cast<double>(random() % 100000000) + std::ldexp(static_cast<double>(random() % 1024), -10));
  for (double x : xs)
    for (double c : values)
      for (std::uint64_t n : counts) {
        if (n > 65536 && c != 1.0 && c != 0.1) continue;  // the loop's own cost
        const double want = loop(x, c, n), got = meters::AddRepeated(x, c, n);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
            << std::hexfloat << x << " + " << c << " x " << n << ": " << got << ", not " << want;
      }
  // A sum that ends at 0 is +0, as the last addition gives it.
  const double zero = meters::AddRepeated(-32.0, 1.0, 32);
  EXPECT_FALSE(std::signbit(zero));
}

}  // namespace
