// The four typical sub-cells, called directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
