// gridmeter: boundary length and area of a thresholded region on the pixel grid.
//
//   gridmeter TIFF [Ux Uy] threshold
//
// Every pixel is a rectangle Ux wide and Uy high. A threshold word N selects
// the samples from N up to 65535, a word -N those from 0 up to N; the space
// outside the image counts as samples of value 0. The program prints the total
// length of the pixel sides that separate the region from the rest, a tab, and
// the region's area. Errors go to standard error with exit status 1.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "rif.h"

namespace {

[[noreturn]] void Error(const char *message) {
  std::fprintf(stderr, "%s\n", message);
#ifdef METERS_FUZZ
  throw RunEnded{1};  // the fuzz harness reads on (see rif.h)
#else
  std::exit(1);
#endif
}

// atoi's result for every number an int holds, clamped instead of undefined
// beyond that.
std::int32_t ToInt(const char *word) {
  long value = std::strtol(word, nullptr, 10);
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

// The class of a sample: 1 inside the inclusive range, else 0.
struct Region {
  std::int32_t lower, upper;
  int operator()(std::int32_t s) const { return (s >= lower) & (s <= upper); }
};

// The boundary length as the pass adds it up, row by row as the rows
// arrive: each pixel's top and left sides in row-major order, each row's
// right end, then the bottom of the last row, one addition per counted side.
// Adding 0.0 for a side that does not count leaves the sum exactly as it was.
// *count receives the number of region pixels.
double AddSides(std::uint32_t width, std::uint32_t height, Region in, int border, double Ux, double Uy,
                std::uint64_t *count) {
  const double top[2] = {0.0, Ux}, side[2] = {0.0, Uy};
  double length = 0.0;
  *count = 0;
  const std::uint16_t *row = nullptr, *above = nullptr;
  for (std::uint32_t i = 0; i < height; above = row, ++i) {
    row = ReadImageRow();
    int left = border;
    for (std::uint32_t j = 0; j < width; ++j) {
      int m = in(row[j]);
      *count += static_cast<unsigned>(m);
      length += top[m ^ (above != nullptr ? in(above[j]) : border)];
      length += side[m ^ left];
      left = m;
    }
    length += side[left ^ border];
  }
  for (std::uint32_t j = 0; j < width; ++j) length += top[in(row[j]) ^ border];
  return length;
}

struct Counts {
  std::uint64_t horizontal = 0, vertical = 0, region = 0;
};

// The same class in 16-bit arithmetic, for the counting pass: the samples
// from lo to lo + span, the range cut to 0 .. 65535 (and not empty).
struct Region16 {
  std::uint16_t lo, span;
  unsigned operator()(std::uint16_t s) const { return static_cast<std::uint16_t>(s - lo) <= span; }
};

// The counts of one row's columns [from, width): region pixels, sides with
// the row above (or the border class, when `above` is null) and sides with
// the pixel to the left.
void CountRow(const std::uint16_t *row, const std::uint16_t *above, std::uint32_t from, std::uint32_t width,
              Region16 in, unsigned border, Counts &c) {
  std::uint32_t j = from;
#ifdef __SSE2__
  // Eight pixels at a time, in 16-bit lanes that count -1 for each hit: a
  // class is a lane of all ones (inside) or zeros. Chunks of 4096 steps keep
  // every lane below 2^15.
  const __m128i lo = _mm_set1_epi16(static_cast<short>(in.lo)), span = _mm_set1_epi16(static_cast<short>(in.span));
  const __m128i zero = _mm_setzero_si128(), edge = border != 0 ? _mm_set1_epi16(-1) : zero;
  auto Class = [&](const std::uint16_t *at) {
    const __m128i s = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), lo);
    return _mm_cmpeq_epi16(_mm_subs_epu16(s, span), zero);
  };
  auto Total = [](__m128i lanes) {  // the sum of eight lanes of -4096 .. 0
    __m128i sums = _mm_madd_epi16(lanes, _mm_set1_epi16(-1));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums));
  };
  while (width - j >= 8) {
    __m128i region = zero, horizontal = zero, vertical = zero;
    for (int steps = 4096; steps > 0 && width - j >= 8; --steps, j += 8) {
      const __m128i m = Class(row + j);
      region = _mm_add_epi16(region, m);
      horizontal = _mm_add_epi16(horizontal, _mm_xor_si128(m, above != nullptr ? Class(above + j) : edge));
      vertical = _mm_add_epi16(vertical, _mm_xor_si128(m, Class(row + j - 1)));
    }
    c.region += Total(region);
    c.horizontal += Total(horizontal);
    c.vertical += Total(vertical);
  }
#endif
  std::uint32_t region = 0, horizontal = 0, vertical = 0;
  for (; j < width; ++j) {
    const unsigned m = in(row[j]);
    region += m;
    horizontal += m ^ (above != nullptr ? in(above[j]) : border);
    vertical += m ^ in(row[j - 1]);
  }
  c.region += region;
  c.horizontal += horizontal;
  c.vertical += vertical;
}

// Counts the sides that separate the region from the rest, and the region's
// pixels, as the rows arrive, in one pass with no dependence from pixel to
// pixel.
Counts CountSides(std::uint32_t width, std::uint32_t height, Region16 in, unsigned border) {
  Counts c;
  const std::uint16_t *row = nullptr, *above = nullptr;
  for (std::uint32_t i = 0; i < height; above = row, ++i) {
    row = ReadImageRow();
    // The first pixel's left side and the last one's right side face the
    // border; the others are counted from column 1 on.
    const unsigned first = in(row[0]);
    c.region += first;
    c.vertical += (first ^ border) + (in(row[width - 1]) ^ border);
    c.horizontal += first ^ (above != nullptr ? in(above[0]) : border);
    CountRow(row, above, 1, width, in, border, c);
  }
  for (std::uint32_t j = 0; j < width; ++j) c.horizontal += in(row[j]) ^ border;
  return c;
}

// A finite double as m * 2^k with m an odd integer (m = 0 for zero).
struct Binary {
  std::int64_t m = 0;
  int k = 0;
  explicit Binary(double d) {
    if (d == 0) return;
    int exponent;
    m = static_cast<std::int64_t>(std::ldexp(std::frexp(d, &exponent), 53));
    k = exponent - 53;
    for (; m % 2 == 0; m /= 2) ++k;
  }
};

// When at most nx additions of Ux and ny of Uy are all exact, whatever
// their order: both are whole multiples of 2^e, and every partial sum is a
// multiple of 2^e below 2^53 * 2^e in size. The sum of the pass then is
// exactly nx * Ux + ny * Uy, and counting the sides gives it bit for bit.
struct ExactSum {
  bool exact = false;
  std::int64_t x = 0, y = 0;  // Ux and Uy in units of 2^e
  int e = 0;

  ExactSum(double Ux, double Uy, std::uint64_t nx, std::uint64_t ny) {
    if (!std::isfinite(Ux) || !std::isfinite(Uy) || std::fabs(Ux) > 0x1p900 || std::fabs(Uy) > 0x1p900) return;
    Binary bx(Ux), by(Uy);
    e = bx.m == 0 ? by.k : by.m == 0 ? bx.k : std::min(bx.k, by.k);
    const double ux = std::ldexp(static_cast<double>(bx.m), bx.k - e), uy = std::ldexp(static_cast<double>(by.m), by.k - e);
    // A margin of one bit covers the rounding of this bound itself.
    if (static_cast<double>(nx) * std::fabs(ux) + static_cast<double>(ny) * std::fabs(uy) > 0x1p52) return;
    exact = true;
    x = static_cast<std::int64_t>(ux);
    y = static_cast<std::int64_t>(uy);
  }

  double Of(std::uint64_t nx, std::uint64_t ny) const {
    return std::ldexp(static_cast<double>(static_cast<std::int64_t>(nx) * x + static_cast<std::int64_t>(ny) * y), e);
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 5) Error("usage : gridmeter TIFF {Ux Uy} threshold");

  std::uint32_t width, height;
  OpenImageFile(argv[1], &width, &height, nullptr);

  double Ux = 1.0, Uy = 1.0;
  if (argc == 5) {
    Ux = std::strtod(argv[2], nullptr);
    Uy = std::strtod(argv[3], nullptr);
  }
  const char *word = argv[argc - 1];
  std::int32_t lower = 0, upper = 65535;
  if (word[0] == '-')
    upper = ToInt(word + 1);
  else
    lower = ToInt(word);
  // The space outside the image has the class of a sample 0.
  const Region in{lower, upper};
  const int border = in(0);

  // The measurement keeps two rows: each row is measured as it arrives, and
  // a broken strip ends the run before the result line, as it would have
  // before a pass over a whole image. With sizes such as the default 1 and 1
  // the sum cannot round, and counting the sides gives the same bits as
  // adding them one by one.
  const std::uint64_t w = width, h = height;
  const ExactSum sum(Ux, Uy, w * (h + 1), h * (w + 1));
  double length;
  std::uint64_t count;
  if (sum.exact) {
    // A range that holds no sample selects nothing, the border included; the
    // rows are still read for the reader's messages.
    const std::int32_t lo = std::max(lower, 0), hi = std::min(upper, 65535);
    Counts c;
    if (lo <= hi) {
      const Region16 in16{static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi - lo)};
      c = CountSides(width, height, in16, static_cast<unsigned>(border));
    } else {
      while (ReadImageRow() != nullptr) {
      }
    }
    length = sum.Of(c.horizontal, c.vertical);
    count = c.region;
  } else {
    length = AddSides(width, height, in, border, Ux, Uy, &count);
  }
  CloseImageFile();

  double area = Ux * Uy * static_cast<double>(count);
  std::printf("%lf\t%lf\n", length, area);
  return 0;
}
