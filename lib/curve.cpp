// meters, the interpolated surface: length and enclosed area of the
// iso-line of the samples taken as a bilinear surface, fed one row at a time.
//
// The field F has rows -1 to height and columns -1 to width: image points
// are sign * s + offset (sign -1 for a word "-N", so that the selected side
// is always >= 0), the frame holds offset, the value of a sample 0. Every
// cell of the field, frame cells included, is resampled into segment x
// segment sub-cells Ux / segment by Uy / segment; each sub-cell's corner
// pattern adds nothing, adds the whole sub-cell to the area, or hands its
// corners to one of the typical cells (typical.h). Cells go row by row, and
// sub-cells row by row within a cell: that is the order of the additions,
// and so part of the result. Only two field rows are kept. Which side of
// the level a point lies on, and whether a saddle joins, is decided exactly
// (field.h): the few computed values near 0 are checked against the exact
// sums of the corners' exact values, which the rows keep (their samples,
// or the values less the level).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <unistd.h>

#include "check.h"
#include "field.h"
#include "meters.h"
#include "simd.h"
#include "typical.h"

namespace meters {
namespace {

// The largest sub-grid worth allocating. Beyond the machine's memory the heap
// may still promise address space, but filling the sub-grid, which the first
// cell does, would end the process without a word.
std::size_t MemoryLimit() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return SIZE_MAX;
  return static_cast<unsigned long>(pages) > SIZE_MAX / static_cast<unsigned long>(size)
             ? SIZE_MAX
             : static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
}

// `count` items, or null when they cannot be had, also when their byte size
// cannot be represented.
template <typename T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Settling cells whole. A cell whose four corners lie on one side of 0, and
// well away from it, needs no sub-grid. Its computed sub-grid values differ
// from the exact bilinear values, weighted means of the corners, by less
// than 2^-47 M, M being the largest corner magnitude (about fifty roundings
// of at most 2^-53 M each), and M is at most 65536 + |offset|. So when every
// corner exceeds the margin (65536 + |offset|) 2^-40 + 2^-1000 (the last
// term for the roundings of numbers too small to be normal), every sub-grid
// value is positive, every sub-cell is pattern 15, and the cell adds Ux Uy
// once per sub-cell, in order; when every corner is below minus the margin,
// the cell adds nothing. All other cells take the sub-grid.
constexpr std::int8_t kIn = 1, kOut = 2;  // a point beyond the margin; 0 near 0

// The samples of one class, from `from` to `to`; none when from > to. The
// field value of a sample s, sign s + offset, is the exact value rounded,
// and that value is monotonic in s; rounding keeps order, and so does the
// comparison with the margin. So each class is a stretch of samples at one
// end of 0 to 65535, or none, or all, and bisection finds where it ends.
struct SampleRange {
  unsigned from, to;
};

// A value of a row of values beyond this size is taken as this size.
constexpr double kLargestValue = 0x1p1000;

template <typename Test>
SampleRange RangeOf(Test test) {
  const bool first = test(0u);
  if (first == test(65535u)) return first ? SampleRange{0, 65535} : SampleRange{1, 0};
  unsigned same = 0, other = 65535;  // test(same) == first != test(other)
  while (other - same > 1) {
    const unsigned middle = (same + other) / 2;
    (test(middle) == first ? same : other) = middle;
  }
  return first ? SampleRange{0, same} : SampleRange{other, 65535};
}

}  // namespace

// Two field rows and their points' classes (double i + 1 of a row holds
// column i), the samples of each class, and the sub-grid of one cell,
// (segment + 1)^2 points: row k lies k / segment of the way down the cell,
// column k as far across.
struct CurveMeter::Memory {
  std::unique_ptr<double[]> rows[2];  // above and below the cells, in turn
  std::unique_ptr<std::int8_t[]> classes[2];
  // The samples of each class (SampleRange), found with the first row of
  // samples (a meter fed values needs none).
  SampleRange in{1, 0}, out{1, 0};
  std::unique_ptr<double[]> grid, fraction, along, twist;
  // The sub-grid's points by side, a bit per point, (segment >> 6) + 2 words
  // per row of points: the last word stays 0, so that any 64 bits from a
  // column within the row can be read from two words.
  std::unique_ptr<std::uint64_t[]> inside;
  std::size_t words_per_row = 0;
  // Sub-cells go in words of 64: with segments <= 32, several whole rows of
  // a cell's sub-cells (rows_per_word, of segments columns each), else 64
  // columns of one row at most. Bit b of a word is the sub-cell at
  // offset_of[b] points from the word's first.
  std::size_t rows_per_word = 0, columns_per_word = 0;
  std::size_t offset_of[64] = {};
  // The pieces of one word's sub-cells, by bit: their lengths, and their
  // areas followed by 64 times what a whole sub-cell adds, so that the
  // additions to the area pick theirs without a branch.
  double lengths[64] = {}, areas[128] = {};
  // Rows of values alone: where each of the two field rows has a NaN (1),
  // and whether it has any; taken with the first such row.
  std::unique_ptr<std::uint8_t[]> missing[2];
  bool any_missing[2] = {false, false};
  CheckCounter check;  // the caller's check, if any

  // The points' exact values: the two rows' samples (0 on the frame), or
  // for rows of values sign * value (0 on the frame), less the level as
  // `offset`; `near` is the margin within which computed values are
  // decided exactly (NearMargin, or each pair of rows' own); any_near,
  // whether the last sub-grid filled has a point within it.
  std::unique_ptr<std::uint16_t[]> kept[2];
  std::unique_ptr<double[]> lead[2];
  bool values = false;
  double sign = 1, offset = 0, near = -1;
  bool any_near = false;
  std::size_t segments = 1;
  // The cell being measured (its left column k) and its exact questions,
  // gathered when first asked.
  std::size_t k = 0;
  bool cell_ready = false;
  field::ExactCell cell{};

  // The exact value of point k of field row `row` (0 above the cells, 1
  // below): a sample's sign s + offset; for a value, sign v + offset, or
  // the stand-in that the row holds for a NaN or a value taken as 2^1000.
  field::Exact Point(int row, std::size_t at) const {
    if (!values) return {sign * kept[row][at], offset};
    if (missing[row][at]) return {rows[row][at], 0.0};
    const double l = lead[row][at];
    return std::fabs(l + offset) <= kLargestValue ? field::Exact{l, offset} : field::Exact{rows[row][at], 0.0};
  }
  void Measuring(std::size_t at) {
    k = at;
    cell_ready = false;
  }
  const field::ExactCell &Cell() {
    if (!cell_ready) {
      const double F[4] = {rows[0][k], rows[0][k + 1], rows[1][k], rows[1][k + 1]};
      const field::Exact corner[4] = {Point(0, k), Point(0, k + 1), Point(1, k), Point(1, k + 1)};
      cell = field::ExactCell(F, corner, segments);
      cell_ready = true;
    }
    return cell;
  }
  // The points of the sub-grid near 0 on their exact sides, their bits too.
  // Often only corners are near (a sample at the level): their side is
  // their field value's, and the other points are scanned only when one of
  // them is near.
  __attribute__((noinline)) void ResolveSubGrid(std::size_t points) {
    std::uint64_t *const bits = inside.get();
    const std::size_t words = words_per_row, S = points - 1;
    auto flip = [bits, words](std::size_t r, std::size_t j) {
      bits[r * words + (j >> 6)] ^= std::uint64_t{1} << (j & 63);
    };
    double *const g = grid.get();
    const std::size_t at[4] = {0, S, S * points, S * points + S};
    const double F[4] = {rows[0][k], rows[0][k + 1], rows[1][k], rows[1][k + 1]};
    for (int c = 0; c < 4; ++c)
      if (std::fabs(g[at[c]]) <= near && (g[at[c]] >= 0) != (F[c] >= 0)) {
        g[at[c]] = F[c];
        flip(at[c] / points, at[c] % points);
      }
    if (field::AnyNear(g + 1, S - 1, near) || field::AnyNear(g + points, (S - 1) * points, near) ||
        field::AnyNear(g + S * points + 1, S - 1, near))
      field::ResolveNear(Cell(), points, near, g, flip);
  }
  // The saddle sub-cell whose top left point is `at` in the sub-grid (row
  // after row of segments + 1), its computed corner sum `sum`.
  bool Joined(std::size_t at, double sum) {
    if (!(std::fabs(sum) <= 4 * near)) return sum >= 0;
    return JoinedExactly(at);
  }
  // Rare: kept out of the loops that ask.
  __attribute__((noinline)) bool JoinedExactly(std::size_t at) {
    return Cell().Joined(at / (segments + 1), at % (segments + 1));
  }
};

CurveMeter::CurveMeter(std::uint32_t width, std::uint32_t height, std::int32_t segment, double Ux, double Uy,
                       CurveLevel level)
    : block_(Block::Whole(width, height)),
      segment_(segment),
      given_Ux_(Ux),
      given_Uy_(Uy),
      level_(level.value),
      below_(level.below),
      first_cell_(0),
      end_cell_(width + 1),
      width_(width),
      height_(height),
      segments_(segment > 0 ? static_cast<std::size_t>(segment) : 1),
      points_(segments_ + 1),
      Ux_(Ux / segment),
      Uy_(Uy / segment),
      UxUy_(Ux_ * Uy_),
      sign_(level.below ? -1.0 : 1.0),
      offset_(level.below ? level.value : -level.value) {
  // Every field value is at most 65536 + |offset| in magnitude (see the
  // note on settling cells above). With an offset beyond 2^999, infinite or
  // NaN, no cell is settled.
  margin_ = std::isfinite(offset_) && std::fabs(offset_) < 0x1p999 ? (65536 + std::fabs(offset_)) * 0x1p-40 + 0x1p-1000
                                                                     : HUGE_VAL;
  if (segment <= 0) return;
  memory_ = std::make_unique<Memory>();
  Memory &m = *memory_;
  const std::size_t columns = static_cast<std::size_t>(width) + 2;
  for (int k = 0; k < 2; ++k) {
    if ((m.rows[k] = Allocate<double>(columns)) == nullptr) return;
    if ((m.classes[k] = Allocate<std::int8_t>(columns)) == nullptr) return;
    if ((m.kept[k] = Allocate<std::uint16_t>(columns)) == nullptr) return;
  }
  m.sign = sign_;
  m.offset = offset_;
  // Rows of samples computed exactly need no exact path (rows of values
  // set their own margin).
  m.near = field::ComputedExactly(offset_, segments_) ? -1.0 : field::NearMargin(offset_);
  m.segments = segments_;
  const std::size_t points = points_;
  if (points > SIZE_MAX / points || points * points > SIZE_MAX / sizeof(double) ||
      points * points * sizeof(double) > MemoryLimit())
    return;
  // One double to spare after the grid and the columns' parts (see
  // FillSubGrid).
  if ((m.grid = Allocate<double>(points * points + 1)) == nullptr) return;
  m.fraction = Allocate<double>(points);
  m.along = Allocate<double>(points + 1);
  m.twist = Allocate<double>(points + 1);
  if (m.fraction == nullptr || m.along == nullptr || m.twist == nullptr) return;
  for (std::size_t k = 0; k < points; ++k) m.fraction[k] = static_cast<double>(k) / segment;
  // The scratch point after a row (FillSubGrid): far from 0, never near.
  m.along[points] = 0x1p1022;
  m.twist[points] = 0;
  // points * points doubles could be allocated, so this product cannot
  // overflow.
  m.words_per_row = (segments_ >> 6) + 2;
  if ((m.inside = Allocate<std::uint64_t>(points * m.words_per_row)) == nullptr) return;
  std::fill(m.inside.get(), m.inside.get() + points * m.words_per_row, 0);
  m.columns_per_word = segments_ <= 32 ? segments_ : 64;
  m.rows_per_word = segments_ <= 32 ? 64 / segments_ : 1;
  for (std::size_t b = 0; b < 64; ++b) m.offset_of[b] = b / m.columns_per_word * points + b % m.columns_per_word;
  for (std::size_t b = 64; b < 128; ++b) m.areas[b] = UxUy_;
  // The frame above the image.
  std::fill(m.rows[0].get(), m.rows[0].get() + columns, offset_);
  std::fill(m.classes[0].get(), m.classes[0].get() + columns, Class(offset_));
  std::fill(m.kept[0].get(), m.kept[0].get() + columns, 0);
  ok_ = true;
}

CurveMeter::CurveMeter(const Block &block, std::int32_t segment, double Ux, double Uy, CurveLevel level)
    : CurveMeter(block.valid() ? block.fed_columns() : 0, block.valid() ? block.fed_rows() : 0, segment, Ux, Uy,
                 level) {
  block_ = block;
  if (!block.valid()) {
    ok_ = false;
    return;
  }
  // Columns 1 to fed hold the fed samples, 0 and fed + 1 the frame; the cell
  // k takes columns k and k + 1. The block's cells have their top-left point
  // in its columns, k from 1 to x1 - x0 (the last one reaches the overlap
  // column or, on the right edge, the frame), and cell 0 on the left edge.
  first_cell_ = block.left() ? 0 : 1;
  end_cell_ = block.x1 - block.x0 + 1;
  skip_first_ = !block.top();
  frame_below_ = block.bottom();
}

CurveMeter::~CurveMeter() = default;

CurvePart CurveMeter::Part() const {
  CurvePart p;
  p.width = block_.width;
  p.height = block_.height;
  p.segment = segment_;
  p.Ux = given_Ux_;
  p.Uy = given_Uy_;
  p.level = level_;
  p.below = below_;
  p.length = length_;
  p.area = area_;
  p.pixels = std::uint64_t{block_.x1 - block_.x0} * (block_.y1 - block_.y0);
  return p;
}

bool CurvePart::Merge(const CurvePart &o) {
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  if (o.width != width || o.height != height || o.segment != segment || !same(o.Ux, Ux) || !same(o.Uy, Uy) ||
      !same(o.level, level) || o.below != below)
    return false;
  const std::uint64_t total = std::uint64_t{width} * height;
  if (o.pixels > total || pixels > total - o.pixels) return false;
  length += o.length;
  area += o.area;
  pixels += o.pixels;
  return true;
}

void CurveMeter::SetCheck(Check check) {
  if (memory_ != nullptr) memory_->check.Set(std::move(check));
}

bool CurveMeter::AddRow(const std::uint16_t *samples) {
  if (!ok_ || rows_ == height_ || kind_ == RowKind::kValues) return false;
  if (kind_ == RowKind::kNone) {
    auto value = [this](unsigned s) { return sign_ * static_cast<std::uint16_t>(s) + offset_; };
    memory_->in = RangeOf([&](unsigned s) { return Class(value(s)) == kIn; });
    memory_->out = RangeOf([&](unsigned s) { return Class(value(s)) == kOut; });
  }
  kind_ = RowKind::kSamples;
  AddFieldRow(samples);
  if (++rows_ == height_ && frame_below_) AddFieldRow(nullptr);  // the frame below the image
  return true;
}

// Adds the row of cells between the last field row and the next one: the
// image row `samples`, or the frame below the image when it is null.
void CurveMeter::AddFieldRow(const std::uint16_t *samples) {
  Memory &m = *memory_;
  const std::size_t columns = static_cast<std::size_t>(width_) + 2;
  const std::int8_t frame = Class(offset_);
  double *below = m.rows[1].get();
  std::int8_t *classes = m.classes[1].get();
  std::uint16_t *kept = m.kept[1].get();
  if (samples != nullptr) {
    below[0] = below[columns - 1] = offset_;
    classes[0] = classes[columns - 1] = frame;
    kept[0] = kept[columns - 1] = 0;
    std::memcpy(kept + 1, samples, sizeof samples[0] * width_);
    // In locals: the stores could alias the members, and the compiler would
    // read them again for every sample rather than vectorise.
    const double sign = sign_, offset = offset_;
    const unsigned in_from = m.in.from, in_to = m.in.to, out_from = m.out.from, out_to = m.out.to;
    const std::uint32_t width = width_;
    for (std::uint32_t i = 0; i < width; ++i) below[i + 1] = sign * samples[i] + offset;
    std::uint32_t i = 0;
#ifdef METERS_SSE2
    // Sixteen samples at a time, compared as signed numbers less 32768
    // (SSE2 compares 16-bit lanes only with a sign).
    auto lane = [](unsigned v) { return _mm_set1_epi16(static_cast<short>(static_cast<int>(v) - 32768)); };
    const __m128i flip = _mm_set1_epi16(-32768), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    const __m128i in_first = lane(in_from), in_last = lane(in_to), out_first = lane(out_from), out_last = lane(out_to);
    auto eight = [&](const std::uint16_t *from) {
      const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)), flip);
      const __m128i not_in = _mm_or_si128(_mm_cmpgt_epi16(in_first, x), _mm_cmpgt_epi16(x, in_last));
      const __m128i not_out = _mm_or_si128(_mm_cmpgt_epi16(out_first, x), _mm_cmpgt_epi16(x, out_last));
      return _mm_or_si128(_mm_andnot_si128(not_in, one), _mm_andnot_si128(not_out, two));
    };
    for (; i + 16 <= width; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(classes + i + 1),
                       _mm_packus_epi16(eight(samples + i), eight(samples + i + 8)));
#endif
    for (; i < width; ++i) {
      const unsigned s = samples[i];
      classes[i + 1] = static_cast<std::int8_t>((s >= in_from && s <= in_to) | (s >= out_from && s <= out_to) << 1);
    }
  } else {
    std::fill(below, below + columns, offset_);
    std::fill(classes, classes + columns, frame);
    std::fill(kept, kept + columns, 0);
  }
  // A block's first row lies above its cells (the row of the block above).
  if (!(skip_first_ && rows_ == 0)) AddCells(m.rows[0].get(), below, m.classes[0].get(), classes);
  std::swap(m.rows[0], m.rows[1]);
  std::swap(m.classes[0], m.classes[1]);
  std::swap(m.kept[0], m.kept[1]);
}

std::int8_t CurveMeter::Class(double value) const { return value > margin_ ? kIn : value < -margin_ ? kOut : 0; }

// Rows of values (a float image). Samples bound every field value by 65536
// + |offset|, and one margin serves the whole image; values bring no such
// bound, so this path makes its own.
//
// A value beyond 2^1000 in size (an infinity too) is taken as +-2^1000, so
// that every corner magnitude M of a cell is at most 2^1000 and every
// difference and sum of the interpolation stays finite (below 2^1004): the
// bound of the settling note holds, the computed sub-grid values differ
// from the exact ones by less than 2^-47 M. M is at most the largest
// magnitude of the cell's two field rows, frame points included, A above
// and B below, so the margin max(A, B) 2^-40 + 2^-1000 settles only cells
// that the sub-grid measures the same way. The margin changes from one
// pair of rows to the next, so the row above is classed again with each.
//
// A NaN is outside: it stands for the value -(max(A, B) 2^-40 + 2^-1000),
// just below the level, yet beyond every rounding of its cells, so that
// each of its computed sub-grid corners is negative and no arithmetic on it
// makes a NaN; its crossings with an inside neighbour lie on the NaN point
// within a part in 2^40 of the cell. Since the stand-in depends on the pair
// of rows, the rows keep where their NaNs are.
//
// A value that a sample could hold gives the sample's field value exactly
// (while that is below 2^1000 in size), and a settled cell gives what its
// sub-grid gives: on such values both paths print the same bits. The exact
// decisions take each value as it is given, sign v + offset (the stand-ins
// as they stand), and their margin is the pair of rows' margin, which
// bounds the same roundings.
namespace {

double Bounded(double f) {
  f = f > kLargestValue ? kLargestValue : f;
  return f < -kLargestValue ? -kLargestValue : f;
}

std::int8_t ClassBeyond(double value, double margin) { return value > margin ? kIn : value < -margin ? kOut : 0; }

}  // namespace

bool CurveMeter::AddRow(const double *values) {
  if (!ok_ || rows_ == height_ || kind_ == RowKind::kSamples) return false;
  if (kind_ == RowKind::kNone) {
    Memory &m = *memory_;
    const std::size_t columns = static_cast<std::size_t>(width_) + 2;
    for (int k = 0; k < 2; ++k) {
      if ((m.missing[k] = Allocate<std::uint8_t>(columns)) == nullptr ||
          (m.lead[k] = Allocate<double>(columns)) == nullptr) {
        ok_ = false;  // the meter's memory could not be had after all
        return false;
      }
    }
    kind_ = RowKind::kValues;
    m.values = true;
    const double frame = Bounded(offset_);  // the frame above the image, bounded too
    std::fill(m.rows[0].get(), m.rows[0].get() + columns, frame);
    std::fill(m.lead[0].get(), m.lead[0].get() + columns, 0.0);
    std::fill(m.missing[0].get(), m.missing[0].get() + columns, frame != frame);
    m.any_missing[0] = frame != frame;
    above_magnitude_ = frame == frame ? std::fabs(frame) : 0.0;
  }
  AddFieldValues(values);
  if (++rows_ == height_ && frame_below_) AddFieldValues(nullptr);  // the frame below the image
  return true;
}

// Adds the row of cells between the last field row and the next one: the
// image row `values`, or the frame below the image when it is null.
void CurveMeter::AddFieldValues(const double *values) {
  Memory &m = *memory_;
  const std::size_t columns = static_cast<std::size_t>(width_) + 2;
  const double frame = Bounded(offset_);  // a finite offset, or the threshold's infinity bounded
  double *above = m.rows[0].get(), *below = m.rows[1].get();
  std::uint8_t *missing = m.missing[1].get();
  double *lead = m.lead[1].get();
  double largest = frame == frame ? std::fabs(frame) : 0.0;
  bool any = false;
  below[0] = below[columns - 1] = frame;
  missing[0] = missing[columns - 1] = frame != frame;
  lead[0] = lead[columns - 1] = 0.0;
  if (values != nullptr) {
    for (std::uint32_t i = 0; i < width_; ++i) {
      lead[i + 1] = sign_ * values[i];
      const double f = Bounded(lead[i + 1] + offset_);
      const bool nan = f != f;
      below[i + 1] = nan ? 0.0 : f;
      missing[i + 1] = nan;
      any |= nan;
      largest = std::max(largest, std::fabs(below[i + 1]));
    }
  } else {
    std::fill(below + 1, below + columns - 1, frame);
    std::fill(missing + 1, missing + columns - 1, frame != frame);
    std::fill(lead + 1, lead + columns - 1, 0.0);
  }
  any |= frame != frame;
  m.any_missing[1] = any;
  const double margin = std::max(above_magnitude_, largest) * 0x1p-40 + 0x1p-1000;
  m.near = margin;
  for (int r = 0; r < 2; ++r)
    if (m.any_missing[r])
      for (std::size_t k = 0; k < columns; ++k)
        if (m.missing[r][k]) m.rows[r][k] = -margin;
  std::int8_t *over = m.classes[0].get(), *under = m.classes[1].get();
  for (std::size_t k = 0; k < columns; ++k) {
    over[k] = ClassBeyond(above[k], margin);
    under[k] = ClassBeyond(below[k], margin);
  }
  if (!(skip_first_ && rows_ == 0)) AddCells(above, below, over, under);
  std::swap(m.rows[0], m.rows[1]);
  std::swap(m.classes[0], m.classes[1]);
  std::swap(m.missing[0], m.missing[1]);
  std::swap(m.any_missing[0], m.any_missing[1]);
  std::swap(m.lead[0], m.lead[1]);
  above_magnitude_ = largest;
}

// Bilinear interpolation of a cell at (u, v), v along the row and u down the
// column, in exactly this order of operations:
//   G(u, v) = ((dv v + F00) + du u) + (v dd) u
// The corners too are computed, not copied, so that the same roundings (and
// signs of zero) apply everywhere.
//
// Cells are sorted sixteen at a time by the classes of their corners: a cell
// whose four corners are kIn adds its sub-cells whole, one whose corners are
// all kOut adds nothing, the others are measured. The whole sub-cells are
// counted, and added (AddRepeated) before the next cell is measured, and at
// the end of each chunk of cells: a sub-grid fits in memory, so a chunk's
// count of sub-cells cannot overflow.
namespace {

// Bit j of *in (of *out): cell first + j, of `count` up to 16, has all four
// corners kIn (kOut).
inline void SettledCells(const std::int8_t *over, const std::int8_t *under, std::uint32_t first, std::uint32_t count,
                         unsigned *in, unsigned *out) {
#ifdef METERS_SSE2
  if (count == 16) {
    auto load = [](const std::int8_t *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); };
    const __m128i all = _mm_and_si128(_mm_and_si128(load(over + first), load(over + first + 1)),
                                      _mm_and_si128(load(under + first), load(under + first + 1)));
    *in = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(kIn))));
    *out = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(kOut))));
    return;
  }
#endif
  unsigned i = 0, o = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t k = first + j;
    const int all = over[k] & over[k + 1] & under[k] & under[k + 1];
    i |= static_cast<unsigned>(all == kIn) << j;
    o |= static_cast<unsigned>(all == kOut) << j;
  }
  *in = i;
  *out = o;
}

// The bits set among 16, in a few operations (the popcount instruction is
// not in the baseline instruction set, and the library call costs more).
inline unsigned Count(unsigned x) {
  x = x - ((x >> 1) & 0x5555);
  x = (x & 0x3333) + ((x >> 2) & 0x3333);
  x = (x + (x >> 4)) & 0x0F0F;
  return (x + (x >> 8)) & 0x1F;
}

}  // namespace

void CurveMeter::AddCells(const double *above, const double *below, const std::int8_t *over,
                          const std::int8_t *under) {
  constexpr std::uint32_t kChunk = 512;
  const std::size_t segments = segments_, points = points_, subcells = segments * segments;
  const double Ux = Ux_, Uy = Uy_, UxUy = UxUy_;
  double *const along = memory_->along.get(), *const twist = memory_->twist.get();
  CheckCounter &check = memory_->check;
  const double *const fraction = memory_->fraction.get();
  const double near = memory_->near;
  double length = length_, area = area_;
  std::uint64_t whole = 0;  // sub-cells of settled cells not yet added
  const std::uint32_t start = first_cell_, cells = end_cell_;
  for (std::uint32_t first = start; first < cells; first += 16) {
    const std::uint32_t count = std::min<std::uint32_t>(16, cells - first);
    unsigned in, out;
    SettledCells(over, under, first, count, &in, &out);
    // The cells to measure, in order; the settled cells before each are
    // counted first. On a smooth image nearly every block has none.
    const unsigned all = (1u << count) - 1;
    unsigned measure = ~(in | out) & all, done = 0;
    if (in == all) {
      whole += count * subcells;
      measure = 0;
      done = all;
    }
    while (measure != 0) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(measure));
      measure &= measure - 1;
      whole += Count(in & ((1u << j) - 1) & ~done) * subcells;
      done = (2u << j) - 1;
      area = AddRepeated(area, UxUy, whole);
      whole = 0;
      const std::uint32_t k = first + j;
      const double F00 = above[k], F01 = above[k + 1], F10 = below[k], F11 = below[k + 1];
      const double dv = F01 - F00, du = F10 - F00, dd = ((F11 - F00) - dv) - du;
      memory_->Measuring(k);
      if (segments == 1) {
        double G[4] = {((dv * 0.0 + F00) + du * 0.0) + (0.0 * dd) * 0.0,
                       ((dv * 1.0 + F00) + du * 0.0) + (1.0 * dd) * 0.0,
                       ((dv * 0.0 + F00) + du * 1.0) + (0.0 * dd) * 1.0,
                       ((dv * 1.0 + F00) + du * 1.0) + (1.0 * dd) * 1.0};
        // A corner's side is its field value's; the computed one differs
        // only a rounding from the level (rarely).
        if (near >= 0 && (((G[0] >= 0) != (F00 >= 0)) | ((G[1] >= 0) != (F01 >= 0)) |
                          ((G[2] >= 0) != (F10 >= 0)) | ((G[3] >= 0) != (F11 >= 0)))) {
          const double F[4] = {F00, F01, F10, F11};
          field::ExactCorners(F, near, G);
        }
        MeasureSubCell(G[0], G[1], G[2], G[3], Ux, Uy, UxUy, &length, &area,
                       [this](double sum) { return memory_->Joined(0, sum); });
        continue;
      }
      // The parts that depend on the column alone; then the rows.
      for (std::size_t c = 0; c < points; ++c) {
        along[c] = dv * fraction[c] + F00;
        twist[c] = fraction[c] * dd;
      }
      FillSubGrid(du);
      if (memory_->any_near) memory_->ResolveSubGrid(points);
      MeasureSubGrid(&length, &area);
      check.Add(subcells);  // a cell of a fine sub-grid can take long alone
    }
    if (const unsigned rest = in & ~done) whole += Count(rest) * subcells;
    if ((first - start + 16) % kChunk == 0 || first + 16 >= cells) {
      area = AddRepeated(area, UxUy, whole);
      whole = 0;
    }
  }
  check.Add(cells - start);  // a row of settled cells and cells of one sub-cell is quick
  length_ = length;
  area_ = area;
}

namespace {

// The bands, by whether C0 is inside and whether the band runs down the
// column (which swaps the sizes): the corners in the order V0 to V3 of the
// typical band, its inside pair first.
struct BandCase {
  std::uint8_t V[4], down;
};
constexpr BandCase kBand[4] = {
    {{3, 2, 1, 0}, 0},  // .. / ##
    {{0, 1, 2, 3}, 0},  // ## / ..
    {{1, 3, 0, 2}, 1},  // .# / .#
    {{0, 2, 1, 3}, 1},  // #. / #.
};

inline unsigned Bit(std::uint64_t word, unsigned b) { return static_cast<unsigned>(word >> b) & 1; }

}  // namespace

// The cell's sub-grid, from along, twist and du, and its points' sides, a
// bit each, and in any_near whether a point lies within the margin of the
// exact decisions (rare: the cell then takes the exact path). The rows are
// filled two points at a time, up to an even count: the point after a row's
// last is scratch (the next row overwrites it, and the grid, along and
// twist have one double to spare; along's, 2^1022, keeps it away from the
// margin) and its bit is never read, since every word of sub-cells keeps
// only the columns it has. A NaN is never near (it arises only with a level
// that is not a finite number, which has no exact path).
void CurveMeter::FillSubGrid(double du) {
  Memory &m = *memory_;
  const std::size_t points = points_, words = m.words_per_row;
  const double *const along = m.along.get(), *const twist = m.twist.get(), *const fraction = m.fraction.get();
  double *const grid = m.grid.get();
  std::uint64_t *const inside = m.inside.get();
#ifdef METERS_SSE2
  if (points <= 64) {
    // A row of points in one word: the common case, without the word loop.
    // Two rows at a time share the loads; the last row may be filled twice.
    // The pairs go from the right, so that the scratch point after the upper
    // row, the first of the lower one, is written before its own value; each
    // pair's two bits then enter the words from below.
    // Twice: with the smallest magnitude kept, and without, for a sub-grid
    // computed exactly (no margin), where no point needs the exact path.
    const __m128d zero = _mm_setzero_pd(), magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    auto fill = [&](auto keep_low) {
      __m128d low = _mm_set1_pd(HUGE_VAL);
      for (std::size_t r = 0; r < points; r += 2) {
        const std::size_t s = std::min(r + 1, points - 1);
        const double u = fraction[r], t = fraction[s];
        const __m128d uu = _mm_set1_pd(u), dduu = _mm_set1_pd(du * u), tt = _mm_set1_pd(t), ddtt = _mm_set1_pd(du * t);
        double *const g = grid + r * points, *const h = grid + s * points;
        std::uint64_t word = 0, next = 0;
        for (std::size_t j = (points - 1) & ~std::size_t{1};; j -= 2) {
          const __m128d a = _mm_loadu_pd(along + j), w = _mm_loadu_pd(twist + j);
          const __m128d v = _mm_add_pd(_mm_add_pd(a, dduu), _mm_mul_pd(w, uu));
          const __m128d x = _mm_add_pd(_mm_add_pd(a, ddtt), _mm_mul_pd(w, tt));
          _mm_storeu_pd(g + j, v);
          _mm_storeu_pd(h + j, x);
          if (decltype(keep_low)::value)
            low = _mm_min_pd(_mm_min_pd(_mm_and_pd(v, magnitude), _mm_and_pd(x, magnitude)), low);
          word = word << 2 | static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpge_pd(v, zero)));
          next = next << 2 | static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpge_pd(x, zero)));
          if (j == 0) break;
        }
        inside[r * words] = word;
        inside[s * words] = next;
      }
      return _mm_movemask_pd(_mm_cmple_pd(low, _mm_set1_pd(m.near))) != 0;
    };
    m.any_near = m.near >= 0 ? fill(std::true_type()) : fill(std::false_type());
    return;
  }
#endif
  bool any_near = false;
  for (std::size_t r = 0; r < points; ++r) {
    const double u = fraction[r], duu = du * u;
    double *const g = grid + r * points;
    std::uint64_t *const bits = inside + r * words;
    for (std::size_t first = 0; first < points; first += 64) {
      const std::size_t end = std::min<std::size_t>(first + 64, points);
      std::uint64_t word = 0;
#ifdef METERS_SSE2
      // The same operations, in the same order, on each of two points.
      const __m128d uu = _mm_set1_pd(u), dduu = _mm_set1_pd(duu), zero = _mm_setzero_pd();
      const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)), margin = _mm_set1_pd(m.near);
      __m128d near = _mm_setzero_pd();
      for (std::size_t j = first; j < end; j += 2) {
        const __m128d v =
            _mm_add_pd(_mm_add_pd(_mm_loadu_pd(along + j), dduu), _mm_mul_pd(_mm_loadu_pd(twist + j), uu));
        _mm_storeu_pd(g + j, v);
        near = _mm_or_pd(near, _mm_cmple_pd(_mm_and_pd(v, magnitude), margin));
        word |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpge_pd(v, zero))) << (j - first);
      }
      any_near = any_near || _mm_movemask_pd(near) != 0;
#else
      for (std::size_t j = first; j < end; ++j) {
        g[j] = (along[j] + duu) + twist[j] * u;
        any_near = any_near || std::fabs(g[j]) <= m.near;
        word |= static_cast<std::uint64_t>(g[j] >= 0) << (j - first);
      }
#endif
      bits[first >> 6] = word;
    }
  }
  m.any_near = any_near;
}

// The sub-grid of one cell, in the grid: the same pieces, added in the same
// order, as MeasureSubCell on each sub-cell in turn, without its branch on
// the pattern, which noise makes unpredictable. The points' sides come a bit
// each; a word of 64 sub-cells splits by bit operations into whole
// sub-cells (four corners inside), corner pieces (one corner apart), bands
// and saddles, and each kind forms its pieces in a loop of its own. The
// additions then go through the word in order. Only sub-cells with pieces
// add to the length, so its sum sees the same additions; the area adds each
// sub-cell's piece or Ux Uy, picked by index. Empty sub-cells add nothing,
// as in MeasureSubCell.
void CurveMeter::MeasureSubGrid(double *length_sum, double *area_sum) {
  Memory &m = *memory_;
  const std::size_t segments = segments_, points = points_, words = m.words_per_row;
  const double *const grid = m.grid.get();
  const std::uint64_t *const inside = m.inside.get();
  auto bits_from = [&](std::size_t r, std::size_t j) {
    const std::uint64_t *w = inside + r * words + (j >> 6);
    const unsigned s = j & 63;
    return s == 0 ? w[0] : (w[0] >> s) | (w[1] << (64 - s));
  };
  const double Ux = Ux_, Uy = Uy_, UxUy = UxUy_, sizes[2] = {Ux_, Uy_};
  double *const lengths = m.lengths, *const areas = m.areas;
  double length = *length_sum, area = *area_sum;
  for (std::size_t r0 = 0; r0 < segments; r0 += m.rows_per_word) {
    const std::size_t rows = std::min(m.rows_per_word, segments - r0);
    for (std::size_t j0 = 0; j0 < segments; j0 += m.columns_per_word) {
      const std::size_t columns = std::min(m.columns_per_word, segments - j0);
      const std::uint64_t keep = columns == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << columns) - 1;
      // Bit b of ck: corner k of sub-cell b is inside.
      std::uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
      if (rows > 1) {
        // Whole rows of at most 32 sub-cells: a row of points is one word,
        // and the corners below are those above, a row on.
        for (std::size_t rr = 0; rr < rows; ++rr) {
          const std::uint64_t above = inside[(r0 + rr) * words];
          c0 |= (above & keep) << rr * columns;
          c1 |= (above >> 1 & keep) << rr * columns;
        }
        const std::uint64_t last = inside[(r0 + rows) * words], shift = (rows - 1) * columns;
        c2 = c0 >> columns | (last & keep) << shift;
        c3 = c1 >> columns | (last >> 1 & keep) << shift;
      } else {
        c0 = bits_from(r0, j0) & keep;
        c1 = bits_from(r0, j0 + 1) & keep;
        c2 = bits_from(r0 + 1, j0) & keep;
        c3 = bits_from(r0 + 1, j0 + 1) & keep;
      }
      const std::uint64_t whole = c0 & c1 & c2 & c3, some = c0 | c1 | c2 | c3, mixed = some & ~whole;
      const std::uint64_t odd = mixed & (c0 ^ c1 ^ c2 ^ c3);  // one corner apart from the other three
      const std::uint64_t saddles = mixed & ~odd & (c0 ^ c1) & ~(c0 ^ c3);
      const std::uint64_t bands = mixed & ~odd & ~saddles;
      // The odd corner k differs from its neighbours k ^ 1 and k ^ 2; its
      // index by bits, and whether it is the one outside.
      const std::uint64_t odd1 = odd & (c1 ^ c0) & (c1 ^ c3), odd2 = odd & (c2 ^ c3) & (c2 ^ c0);
      const std::uint64_t odd3 = odd & (c3 ^ c2) & (c3 ^ c1), odd0 = odd & ~(odd1 | odd2 | odd3);
      const std::uint64_t corner_low = odd1 | odd3, corner_high = odd2 | odd3;
      const std::uint64_t outside = (odd0 & ~c0) | (odd1 & ~c1) | (odd2 & ~c2) | (odd3 & ~c3);
      // A band runs down the column when its left corners agree; its inside
      // is then on the left or, along the row, at the top when C0 is inside.
      const std::uint64_t down = ~(c0 ^ c2);
      const double *const first = grid + r0 * points + j0;
      const std::size_t at[4] = {0, 1, points, points + 1};  // the corners from the top left
      for (std::uint64_t left = odd; left != 0; left &= left - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctzll(left));
        const double *g = first + m.offset_of[b];
        const unsigned k = Bit(corner_low, b) | Bit(corner_high, b) << 1;
        const Piece p = Corner(Ux, Uy, g[at[k]], g[at[k ^ 1]], g[at[k ^ 2]]);
        const double area_of[2] = {p.area, UxUy - p.area};
        lengths[b] = p.length;
        areas[b] = area_of[Bit(outside, b)];
      }
      for (std::uint64_t left = bands; left != 0; left &= left - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctzll(left));
        const double *g = first + m.offset_of[b];
        const BandCase c = kBand[Bit(c0, b) | Bit(down, b) << 1];
        const Piece p = Band(sizes[c.down], sizes[c.down ^ 1], g[at[c.V[0]]], g[at[c.V[1]]], g[at[c.V[2]]],
                             g[at[c.V[3]]]);
        lengths[b] = p.length;
        areas[b] = p.area;
      }
      for (std::uint64_t left = saddles; left != 0; left &= left - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctzll(left));
        const double *g = first + m.offset_of[b];
        const double C0 = g[0], C1 = g[1], C2 = g[points], C3 = g[points + 1];
        const bool main = Bit(c0, b) != 0;
        const double sum = main ? SaddleSum(C0, C1, C2, C3) : SaddleSum(C1, C0, C3, C2);
        const bool joined = m.Joined(static_cast<std::size_t>(g - grid), sum);
        const Piece p = main ? Saddle(Ux, Uy, C0, C1, C2, C3, joined) : Saddle(Ux, Uy, C1, C0, C3, C2, joined);
        lengths[b] = p.length;
        areas[b] = p.area;
      }
      // The additions, in order: to the length those of the sub-cells with
      // pieces, to the area also Ux Uy for each whole sub-cell.
      for (std::uint64_t left = mixed; left != 0; left &= left - 1) length += lengths[__builtin_ctzll(left)];
      for (std::uint64_t left = some; left != 0; left &= left - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctzll(left));
        area += areas[b | Bit(whole, b) << 6];
      }
    }
  }
  *length_sum = length;
  *area_sum = area;
}

}  // namespace meters
