// meters, the pixel grid: boundary length and area of the selected pixels,
// fed one row at a time.
//
// Every pixel is a rectangle Ux wide and Uy high; a pixel is selected when
// its sample lies in an inclusive range, and the frame outside the image
// has the class of a sample 0. The boundary is the pixel sides between a
// selected pixel and another, each counted Ux (top and bottom sides) or Uy
// (left and right).
//
// The length is a sum of Ux and Uy in a fixed order: each pixel's top and
// left sides in row-major order, each row's right end, then the bottom of
// the last row, one addition per counted side. When no such addition can
// round (the default sizes among them) the sides are counted instead, eight
// pixels at a time, and multiplied out: the same bits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "exact_sum.h"
#include "meters.h"
#include "simd.h"

namespace meters {
namespace {

// The class of a sample: 1 inside the inclusive range, else 0.
struct Region {
  std::int32_t lower, upper;
  unsigned operator()(std::int32_t s) const { return (s >= lower) & (s <= upper); }
};

// The same class in 16-bit arithmetic, for counting: the samples from lo to
// lo + span, the range cut to 0 .. 65535 (and not empty).
struct Region16 {
  std::uint16_t lo, span;
  unsigned operator()(std::uint16_t s) const { return static_cast<std::uint16_t>(s - lo) <= span; }
};

// The counts of one row's columns [from, width): region pixels, sides with
// the row above (or the border class, when `above` is null) and sides with
// the pixel to the left.
template <typename Counts>
void CountRow(const std::uint16_t *row, const std::uint16_t *above, std::uint32_t from, std::uint32_t width,
              Region16 in, unsigned border, Counts &c) {
  std::uint32_t j = from;
#ifdef METERS_SSE2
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

}  // namespace

GridMeter::GridMeter(std::uint32_t width, std::uint32_t height, double Ux, double Uy, GridLevel level)
    : block_(Block::Whole(width, height)), width_(width), height_(height), Ux_(Ux), Uy_(Uy) {
  lower_ = level.below ? 0 : level.value;
  upper_ = level.below ? level.value : 65535;
  border_ = Region{lower_, upper_}(0);
  // nx sides of Ux at most, ny of Uy: every row's top and the bottom row's
  // bottom; every row's left sides and its right end.
  const std::uint64_t w = width, h = height;
  const exact::ExactSum sum(Ux, Uy, w * (h + 1), h * (w + 1));
  count_ = sum.exact;
  x_ = sum.x;
  y_ = sum.y;
  e_ = sum.e;
}

GridMeter::GridMeter(const Block &block, double Ux, double Uy, GridLevel level)
    : GridMeter(block.width, block.height, Ux, Uy, level) {
  block_ = block;
  whole_ = false;
  // An invalid block takes no row (0 of 0 expected, and never complete).
  width_ = block.valid() ? block.fed_columns() : 0;
  height_ = block.valid() ? block.fed_rows() : 0;
  if (!block.valid()) rows_ = 1;
}

bool GridMeter::AddRow(const std::uint16_t *row) {
  if (rows_ >= height_) return false;
  if (!whole_) return AddBlockRow(row);
  const bool last = ++rows_ == height_;
  const std::uint16_t *above = above_;
  above_ = row;
  const std::uint32_t width = width_;
  const unsigned border = border_;

  if (count_) {
    // A range that holds no sample selects nothing, the border included.
    const std::int32_t lo = std::max(lower_, 0), hi = std::min(upper_, 65535);
    if (lo > hi) return true;
    const Region16 in{static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi - lo)};
    Counts &c = counts_;
    // The first pixel's left side and the last one's right side face the
    // border; the others are counted from column 1 on.
    const unsigned first = in(row[0]);
    c.region += first;
    c.vertical += (first ^ border) + (in(row[width - 1]) ^ border);
    c.horizontal += first ^ (above != nullptr ? in(above[0]) : border);
    CountRow(row, above, 1, width, in, border, c);
    if (last)
      for (std::uint32_t j = 0; j < width; ++j) c.horizontal += in(row[j]) ^ border;
    return true;
  }

  // Adding 0.0 for a side that does not count leaves the sum exactly as it
  // was, so every side takes one addition, without a branch.
  const Region in{lower_, upper_};
  const double top[2] = {0.0, Ux_}, side[2] = {0.0, Uy_};
  double length = length_;
  std::uint64_t region = counts_.region;
  unsigned left = border;
  for (std::uint32_t j = 0; j < width; ++j) {
    const unsigned m = in(row[j]);
    region += m;
    length += top[m ^ (above != nullptr ? in(above[j]) : border)];
    length += side[m ^ left];
    left = m;
  }
  length += side[left ^ border];
  if (last)
    for (std::uint32_t j = 0; j < width; ++j) length += top[in(row[j]) ^ border];
  length_ = length;
  counts_.region = region;
  return true;
}

// A block's row: the fed row `rows_` of the block. It owns, in its rows,
// its pixels, each one's side with the pixel to the right (the overlap
// column's, or the frame's on the image's right edge) and with the pixel
// below (the overlap row's, or the frame's on the bottom edge), and on the
// image's left and top edges the sides with the frame there. So the
// overlap row adds only the sides between it and the row above, and the
// first row adds its top sides only on the top edge. The counts are the
// whole pass's counts restricted to what the block owns; the sum adds them
// one by one in the block's own order: each row's top sides and left sides
// pixel by pixel, then its right end, and the bottom sides last.
bool GridMeter::AddBlockRow(const std::uint16_t *row) {
  const std::uint32_t r = rows_++, owned_rows = block_.y1 - block_.y0, nc = block_.x1 - block_.x0;
  const bool overlap = r == owned_rows, first = r == 0;
  const bool last = r + 1 == owned_rows && block_.bottom();
  const std::uint16_t *above = above_;
  above_ = row;
  const unsigned border = border_;
  if (count_) {
    const std::int32_t lo = std::max(lower_, 0), hi = std::min(upper_, 65535);
    if (lo > hi) return true;
    const Region16 in{static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi - lo)};
    Counts &c = counts_;
    // Above the first row: the frame on the top edge (null), else nothing,
    // which the row itself as its own row above gives (no side differs).
    const std::uint16_t *up = first ? (block_.top() ? nullptr : row) : above;
    const unsigned first_pixel = in(row[0]);
    if (overlap) {
      Counts spare;
      CountRow(row, up, 1, nc, in, border, spare);
      c.horizontal += spare.horizontal + (first_pixel ^ in(up[0]));
      return true;
    }
    c.region += first_pixel;
    c.horizontal += first_pixel ^ (up != nullptr ? in(up[0]) : border);
    if (block_.left()) c.vertical += first_pixel ^ border;
    c.vertical += in(row[nc - 1]) ^ (block_.right() ? border : in(row[nc]));
    CountRow(row, up, 1, nc, in, border, c);
    if (last)
      for (std::uint32_t j = 0; j < nc; ++j) c.horizontal += in(row[j]) ^ border;
    return true;
  }
  const Region in{lower_, upper_};
  const double top[2] = {0.0, Ux_}, side[2] = {0.0, Uy_};
  double length = length_;
  const bool has_top = !first || block_.top();
  auto up = [&](std::uint32_t j) { return first ? border : in(above[j]); };
  if (overlap) {
    for (std::uint32_t j = 0; j < nc; ++j) length += top[in(row[j]) ^ in(above[j])];
    length_ = length;
    return true;
  }
  std::uint64_t region = counts_.region;
  unsigned left = block_.left() ? border : in(row[0]);
  for (std::uint32_t j = 0; j < nc; ++j) {
    const unsigned m = in(row[j]);
    region += m;
    if (has_top) length += top[m ^ up(j)];
    length += side[m ^ left];
    left = m;
  }
  length += side[left ^ (block_.right() ? border : in(row[nc]))];
  if (last)
    for (std::uint32_t j = 0; j < nc; ++j) length += top[in(row[j]) ^ border];
  length_ = length;
  counts_.region = region;
  return true;
}

GridPart GridMeter::Part() const {
  GridPart p;
  p.width = block_.width;
  p.height = block_.height;
  p.Ux = Ux_;
  p.Uy = Uy_;
  p.lower = lower_;
  p.upper = upper_;
  p.counted = count_;
  p.x = x_;
  p.y = y_;
  p.e = e_;
  p.horizontal = counts_.horizontal;
  p.vertical = counts_.vertical;
  p.region = counts_.region;
  p.length = length_;
  p.pixels = whole_ ? std::uint64_t{width_} * height_
                    : std::uint64_t{block_.x1 - block_.x0} * (block_.y1 - block_.y0);
  return p;
}

bool GridPart::Merge(const GridPart &o) {
  // The same image and measure, bit for bit (the sizes compared as bits, so
  // that a NaN size merges with itself).
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  if (o.width != width || o.height != height || !same(o.Ux, Ux) || !same(o.Uy, Uy) || o.lower != lower ||
      o.upper != upper || o.counted != counted || o.x != x || o.y != y || o.e != e)
    return false;
  const std::uint64_t total = std::uint64_t{width} * height;
  if (o.pixels > total || pixels > total - o.pixels) return false;
  horizontal += o.horizontal;
  vertical += o.vertical;
  region += o.region;
  length += o.length;
  pixels += o.pixels;
  return true;
}

Measure GridPart::Result() const {
  Measure m;
  m.counted = counted;
  m.length = counted ? std::ldexp(static_cast<double>(static_cast<std::int64_t>(horizontal) * x +
                                                     static_cast<std::int64_t>(vertical) * y),
                                  e)
                     : length;
  m.area = Ux * Uy * static_cast<double>(region);
  return m;
}

Measure GridMeter::Result() const {
  if (!whole_) return Part().Result();
  Measure m;
  m.counted = count_;
  m.length = count_ ? std::ldexp(static_cast<double>(static_cast<std::int64_t>(counts_.horizontal) * x_ +
                                                     static_cast<std::int64_t>(counts_.vertical) * y_),
                                 e_)
                    : length_;
  m.area = Ux_ * Uy_ * static_cast<double>(counts_.region);
  return m;
}

}  // namespace meters
