// The curve model's decisions against an exact model of its documented
// rules, written apart from the library: a point at or above the level is
// inside (its exact value >= 0), a saddle sub-cell is joined when the sum of
// its corners' exact values is >= 0. The model decides in long double on
// numbers that it holds exactly, and measures each sub-cell by walking its
// edges (a polygon and its boundary), not through typical.h. CurveMeter
// (rows of samples and rows of values), RegionMeter's sums and SweepMeter's
// curve columns agree with it at segments 1 to 9 on random small images,
// with levels at, and one or two ulps around, the samples and the values of
// sub-grid points; then the cases where rounding once decided ties wrongly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "meters.h"

namespace {

// 64 bits of mantissa: the model's sums below are exact in it.
static_assert(std::numeric_limits<long double>::digits >= 64, "the exact model needs 64-bit long doubles");

using Real = long double;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<double> values;  // samples, or values of a float image, row after row
};

struct Sums {
  Real length = 0, area = 0;
};

// The exact model. A sub-grid point (m, n) of segment S has the value
// N / S^2 with N = sign A + S^2 offset, A = sum of w_c v_c over the cell's
// corners (frame points 0), w the bilinear weights (S - m)(S - n), ... .
// The images here keep A exact: samples below 2^16, or values that are
// multiples of 2^-8 below 2^20, times weights below 2^7, four of them. S^2
// offset is exact too (53 bits times 7), and N is one rounding of an exact
// sum: its sign is exact. So is that of a saddle's sum of four N, sign (sum
// of the four A) + 4 S^2 offset. The geometry then uses N / S^2.
Sums ExactModel(const Image &image, int S, double Ux, double Uy, double level, bool below) {
  const Real sign = below ? -1 : 1, offset = below ? level : -level;
  const std::size_t W = image.width + 2, H = image.height + 2;
  std::vector<Real> v(W * H, 0);
  for (std::size_t j = 0; j < image.height; ++j)
    for (std::size_t i = 0; i < image.width; ++i) v[(j + 1) * W + i + 1] = image.values[j * image.width + i];
  const Real S2 = static_cast<Real>(S) * S, w = static_cast<Real>(Ux) / S, h = static_cast<Real>(Uy) / S;
  Sums sums;
  std::vector<Real> A((S + 1) * (S + 1));
  for (std::size_t j = 0; j + 1 < H; ++j)
    for (std::size_t i = 0; i + 1 < W; ++i) {
      const Real c[4] = {v[j * W + i], v[j * W + i + 1], v[(j + 1) * W + i], v[(j + 1) * W + i + 1]};
      for (int m = 0; m <= S; ++m)
        for (int n = 0; n <= S; ++n)
          A[m * (S + 1) + n] = Real((S - m) * (S - n)) * c[0] + Real((S - m) * n) * c[1] + Real(m * (S - n)) * c[2] +
                               Real(m * n) * c[3];
      for (int m = 0; m < S; ++m)
        for (int n = 0; n < S; ++n) {
          // The corners in the order of a walk around the sub-cell: top left,
          // top right, bottom right, bottom left.
          const int at[4] = {m * (S + 1) + n, m * (S + 1) + n + 1, (m + 1) * (S + 1) + n + 1, (m + 1) * (S + 1) + n};
          const Real x[4] = {0, w, w, 0}, y[4] = {0, 0, h, h};
          Real value[4], a = 0;
          bool in[4];
          int count = 0;
          for (int k = 0; k < 4; ++k) {
            const Real N = sign * A[at[k]] + S2 * offset;
            in[k] = N >= 0;
            value[k] = N / S2;
            count += in[k];
            a += A[at[k]];
          }
          if (count == 0) continue;
          if (count == 4) {
            sums.area += w * h;
            continue;
          }
          // The polygon of the inside, and each edge's crossing.
          std::vector<Real> px, py;
          Real cx[4], cy[4];
          bool crossed[4];
          for (int k = 0; k < 4; ++k) {
            if (in[k]) px.push_back(x[k]), py.push_back(y[k]);
            const int l = (k + 1) % 4;
            crossed[k] = in[k] != in[l];
            if (crossed[k]) {
              const Real t = value[k] / (value[k] - value[l]);
              cx[k] = x[k] + t * (x[l] - x[k]);
              cy[k] = y[k] + t * (y[l] - y[k]);
              px.push_back(cx[k]), py.push_back(cy[k]);
            }
          }
          auto shoelace = [](const std::vector<Real> &X, const std::vector<Real> &Y) {
            Real twice = 0;
            for (std::size_t k = 0; k < X.size(); ++k) {
              const std::size_t l = (k + 1) % X.size();
              twice += X[k] * Y[l] - X[l] * Y[k];
            }
            return std::fabs(twice) / 2;
          };
          // The piece around corner k: between the crossings of the edges
          // before and after it.
          auto piece = [&](int k) {
            const int before = (k + 3) % 4;
            return std::hypot(cx[k] - cx[before], cy[k] - cy[before]);
          };
          const bool saddle = count == 2 && in[0] == in[2];
          if (!saddle) {
            sums.area += shoelace(px, py);
            int first = 0;
            while (!crossed[first]) ++first;
            int second = first + 1;
            while (!crossed[second]) ++second;
            sums.length += std::hypot(cx[first] - cx[second], cy[first] - cy[second]);
            continue;
          }
          const bool joined = sign * a + 4 * S2 * offset >= 0;
          // Joined: the pieces cut off the outside corners, and the inside
          // is the polygon; split: each inside corner keeps a triangle.
          for (int k = 0; k < 4; ++k) {
            if (in[k] == joined) continue;
            sums.length += piece(k);
            if (!joined) {
              const int before = (k + 3) % 4;
              sums.area += shoelace({x[k], cx[k], cx[before]}, {y[k], cy[k], cy[before]});
            }
          }
          if (joined) sums.area += shoelace(px, py);
        }
    }
  return sums;
}

// Agreement within 1e-9 of the larger of 1 and the model's figure: the
// library's geometry is in doubles, its crossings within a few roundings.
::testing::AssertionResult Agrees(double got, Real want) {
  const Real bound = 1e-9L * std::max<Real>(1, std::fabs(want));
  if (std::fabs(static_cast<Real>(got) - want) <= bound) return ::testing::AssertionSuccess();
  std::ostringstream os;
  os.precision(17);
  os << got << " against the exact " << static_cast<double>(want);
  return ::testing::AssertionFailure() << os.str();
}

std::string Shown(double level) {
  std::ostringstream os;
  os.precision(17);
  os << level;
  return os.str();
}

// The image, for a failure's message.
std::string Described(const Image &image) {
  std::ostringstream os;
  os.precision(17);
  os << image.width << " x " << image.height << " {";
  for (double v : image.values) os << ' ' << v;
  return os.str() + " }";
}

meters::Measure Samples(const Image &image, int segment, double Ux, double Uy, meters::CurveLevel level) {
  meters::CurveMeter meter(image.width, image.height, segment, Ux, Uy, level);
  std::vector<std::uint16_t> row(image.width);
  for (std::uint32_t j = 0; j < image.height; ++j) {
    for (std::uint32_t i = 0; i < image.width; ++i)
      row[i] = static_cast<std::uint16_t>(image.values[j * image.width + i]);
    meter.AddRow(row.data());
  }
  return meter.Result();
}

meters::Measure Values(const Image &image, int segment, double Ux, double Uy, meters::CurveLevel level) {
  meters::CurveMeter meter(image.width, image.height, segment, Ux, Uy, level);
  for (std::uint32_t j = 0; j < image.height; ++j) meter.AddRow(image.values.data() + std::size_t{j} * image.width);
  return meter.Result();
}

meters::Measure Regions(const Image &image, int segment, double Ux, double Uy, meters::CurveLevel level) {
  meters::RegionMeter meter(image.width, image.height, segment, Ux, Uy, level);
  std::vector<std::uint16_t> row(image.width);
  meters::Measure total;
  for (std::uint32_t j = 0; j < image.height; ++j) {
    for (std::uint32_t i = 0; i < image.width; ++i)
      row[i] = static_cast<std::uint16_t>(image.values[j * image.width + i]);
    meter.AddRow(row.data());
    for (const meters::RegionMeasure &r : meter.Finished()) {
      total.length += r.perimeter;
      total.area += r.area;
    }
  }
  return total;
}

// Random small images whose samples repeat (ties along edges and across
// cells): a few values out of 0 to 255, or 16-bit ones.
Image RandomImage(std::mt19937 &random, int kind) {
  Image image;
  image.width = 1 + random() % 4;
  image.height = 1 + random() % 4;
  const std::uint32_t palette[4] = {static_cast<std::uint32_t>(random() % 256), static_cast<std::uint32_t>(random() % 256),
                                    static_cast<std::uint32_t>(random() % 65536), 0};
  for (std::uint32_t k = 0; k < image.width * image.height; ++k)
    image.values.push_back(kind == 0 ? palette[random() % 4] : kind == 1 ? random() % 9 : random() % 65536);
  return image;
}

// Levels at the image's samples and at values of sub-grid points (a
// weighted mean of a cell's corners), and one and two ulps on either side.
std::vector<double> Levels(std::mt19937 &random, const Image &image, int S) {
  std::vector<double> centres = {0.0};
  for (int k = 0; k < 3; ++k) centres.push_back(image.values[random() % image.values.size()]);
  for (int k = 0; k < 2; ++k) {
    double c[4];
    for (double &x : c) x = random() % 5 == 0 ? 0.0 : image.values[random() % image.values.size()];
    const int m = static_cast<int>(random() % (S + 1)), n = static_cast<int>(random() % (S + 1));
    const double mean = ((S - m) * (S - n) * c[0] + (S - m) * n * c[1] + m * (S - n) * c[2] + m * n * c[3]) / (S * S);
    centres.push_back(mean);
  }
  std::vector<double> levels;
  for (double c : centres) {
    levels.push_back(c);
    double up = c, down = c;
    for (int k = 0; k < 2; ++k) {
      up = std::nextafter(up, HUGE_VAL);
      down = std::nextafter(down, -HUGE_VAL);
      levels.push_back(up);
      levels.push_back(down);
    }
  }
  return levels;
}

TEST(ExactModel, EveryMeterAgreesAtEverySegmentOnTiesAndNearTies) {
  std::mt19937 random(7);
  int checked = 0;
  for (int n = 0; n < 36; ++n) {
    const Image image = RandomImage(random, n % 3);
    const int S = 1 + n % 9;
    const double Ux = n % 2 == 0 ? 1.0 : 0.7, Uy = n % 2 == 0 ? 1.0 : 1.3;
    for (const double value : Levels(random, image, S))
      for (const bool below : {false, true}) {
        const meters::CurveLevel level{value, below};
        const std::string at = "image " + Described(image) + ", segment " + std::to_string(S) + ", level " +
                               (below ? "-" : "") + Shown(value);
        const Sums want = ExactModel(image, S, Ux, Uy, value, below);
        const meters::Measure samples = Samples(image, S, Ux, Uy, level), values = Values(image, S, Ux, Uy, level),
                              regions = Regions(image, S, Ux, Uy, level);
        EXPECT_TRUE(Agrees(samples.length, want.length)) << at << ", curvemeter length";
        EXPECT_TRUE(Agrees(samples.area, want.area)) << at << ", curvemeter area";
        EXPECT_TRUE(Agrees(values.length, want.length)) << at << ", rows of values, length";
        EXPECT_TRUE(Agrees(values.area, want.area)) << at << ", rows of values, area";
        EXPECT_TRUE(Agrees(regions.length, want.length)) << at << ", regions' length";
        EXPECT_TRUE(Agrees(regions.area, want.area)) << at << ", regions' area";
        ++checked;
      }
  }
  EXPECT_GT(checked, 36 * 30);
}

// The sweep's levels are whole numbers: each at a sample is a tie.
TEST(ExactModel, SweepAgreesAtEverySegment) {
  std::mt19937 random(11);
  for (int n = 0; n < 18; ++n) {
    Image image = RandomImage(random, n % 2);
    const int S = 1 + n % 9;
    for (const bool below : {false, true}) {
      const meters::SweepLevels levels{0, 255, 1};
      meters::SweepMeter sweep(image.width, image.height, 8, levels, below, 1.0, 1.0, S, false);
      ASSERT_TRUE(sweep.ok());
      std::vector<std::uint16_t> row(image.width);
      for (std::uint32_t j = 0; j < image.height; ++j) {
        for (std::uint32_t i = 0; i < image.width; ++i)
          row[i] = static_cast<std::uint16_t>(std::min(255.0, image.values[j * image.width + i]));
        sweep.AddRow(row.data());
      }
      for (double &v : image.values) v = std::min(255.0, v);
      for (const meters::SweepRow &r : sweep.Result()) {
        const Sums want = ExactModel(image, S, 1.0, 1.0, r.level, below);
        const std::string at = "image " + Described(image) + ", segment " + std::to_string(S) + ", level " +
                               (below ? "-" : "") + std::to_string(r.level);
        EXPECT_TRUE(Agrees(r.curve_length, want.length)) << at;
        EXPECT_TRUE(Agrees(r.curve_area, want.area)) << at;
      }
    }
  }
}

// Rows of values that no sample could hold: multiples of 2^-8, negative
// ones too, and levels at them and beside them.
TEST(ExactModel, RowsOfValuesAgreeAtEverySegment) {
  std::mt19937 random(13);
  for (int n = 0; n < 27; ++n) {
    Image image;
    image.width = 1 + random() % 4;
    image.height = 1 + random() % 4;
    const double palette[3] = {(random() % 4096) / 256.0, (random() % 4096) / 256.0,
                               -static_cast<double>(random() % 4096) / 256.0};
    for (std::uint32_t k = 0; k < image.width * image.height; ++k) image.values.push_back(palette[random() % 3]);
    const int S = 1 + n % 9;
    for (const double value : Levels(random, image, S))
      for (const bool below : {false, true}) {
        const Sums want = ExactModel(image, S, 1.0, 1.0, value, below);
        const meters::Measure got = Values(image, S, 1.0, 1.0, {value, below});
        const std::string at = "image " + Described(image) + ", segment " + std::to_string(S) + ", level " +
                               (below ? "-" : "") + Shown(value);
        EXPECT_TRUE(Agrees(got.length, want.length)) << at;
        EXPECT_TRUE(Agrees(got.area, want.area)) << at;
      }
  }
}

// Tenths as doubles at the level 0.1 + 0.2, an ulp above 0.3: the values
// 0.3 are outside, and the interpolation's roundings must not say
// otherwise. The model's sums stay exact: each value is a multiple of
// 2^-56 below 2^6 times the weights.
TEST(ExactModel, TenthsAtTheLevelPointOnePlusPointTwo) {
  std::mt19937 random(17);
  const double tenths[5] = {0.1, 0.2, 0.3, 0.4, 0.5};
  for (int n = 0; n < 18; ++n) {
    Image image;
    image.width = 1 + random() % 5;
    image.height = 1 + random() % 5;
    for (std::uint32_t k = 0; k < image.width * image.height; ++k) image.values.push_back(tenths[random() % 5]);
    const int S = 1 + n % 9;
    for (const double value : {0.1 + 0.2, 0.3, 0.2 + 0.2})
      for (const bool below : {false, true}) {
        const Sums want = ExactModel(image, S, 1.0, 1.0, value, below);
        const meters::Measure got = Values(image, S, 1.0, 1.0, {value, below});
        const std::string at = "image " + Described(image) + ", segment " + std::to_string(S) + ", level " +
                               (below ? "-" : "") + Shown(value);
        EXPECT_TRUE(Agrees(got.length, want.length)) << at;
        EXPECT_TRUE(Agrees(got.area, want.area)) << at;
      }
  }
}

}  // namespace
