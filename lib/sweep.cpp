// meters, every level at once: the pixel grid's length and area, the Euler
// numbers of the selected pixels, and the interpolated surface's length,
// area and Euler number, for many levels in one pass over the rows.
//
// Supports the levels 0 to 65535, either side (at or above a level, or at or
// below it), any pixel sizes, any segment whose sub-grid the machine holds;
// rows of 16-bit samples or of bytes. One level of the grid alone takes a
// path of its own (bit masks of the rows, no tables over the values).
// Refuses (ok() false) invalid levels, a segment below 1 for the curve, and
// memory it cannot have.
//
// One frame of reference. A sweep below the level L is the sweep above the
// level 65535 - L of the samples t = 65535 - s: s <= L exactly when
// t >= 65535 - L. So the pass works on t (t = s above, 65535 - s below) and
// selects t >= lambda at the level lambda; the frame outside the image holds
// the t of a sample 0 (0 above, 65535 below). In curvemeter's field the
// value of a point is sign s + offset, which is t - lambda, the same integer
// (only the sign of a zero may differ, which no pattern and no piece sees).
//
// Counting over levels. Whether a pixel, a pair of neighbours or a 2 x 2
// window counts at a level depends on the level only through the largest or
// the smallest of its samples: a pair is split by the level when its
// smallest sample is below it and its largest at or above it; a window's
// pixels are all selected when its smallest is at or above. So one histogram
// per kind of thing (of samples, of the larger sample of each pair, of the
// largest and the smallest of each window) gives every level's count by a
// sum from the top, and the things along the frame, O(width + height) of
// them, go into difference arrays over the levels. Both cost O(pixels +
// levels), however many levels.
//
//   region pixels R = #{t >= lambda}
//   pixel sides split by the level, H (with Ux, between rows) and V (with
//     Uy, between columns): the interior pairs, #{max >= lambda} -
//     #{min >= lambda}, and the pairs with the frame;
//   euler4 = pixels - 4-neighbour pairs + full 2 x 2 windows, all selected
//     (a graph whose bounded faces that are not windows are holes);
//   euler8 = the closed pixel squares as a cell complex: pixels - pixel
//     sides touching a selected pixel + lattice points touching one;
//   curve_euler = points - 4-neighbour pairs - joined saddles + full cells,
//     all inside, on the framed field (the frame's own points and pairs
//     cancel: the frame is a ring, as many pairs as points).
// Since the two samples of a pair are the smaller and the larger one, the
// histogram of the smaller ones is that of all the pair's samples less that
// of the larger ones; every pixel is in two pairs of each direction, less
// one at the image's ends. So five histograms hold the interior: samples,
// the larger of each pair along a row, down a column, the largest and the
// smallest of each window.
//
// The curve. A cell crosses the level, and needs measuring, only between its
// smallest and largest corner: with segment 1 for smallest < lambda <=
// largest; with a sub-grid also at both ends, where a corner is exactly at
// the level and curvemeter resamples the cell (its points then decided
// exactly, field.h, as the sub-grid here decides them). Below that range
// the cell is whole, and
// is counted with the full windows; above it adds nothing. The pieces of
// each crossed cell at each level are computed as curvemeter computes them
// and added to that level's sums in curvemeter's order of cells; only the
// whole cells' area is added at the end, as a count times the sub-cell's
// area, which the order of additions makes differ from curvemeter's sum in
// its last bits.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "check.h"
#include "exact_sum.h"
#include "meters.h"
#include "subgrid.h"
#include "typical.h"

namespace meters {
namespace {

constexpr std::size_t kValues = 65536;        // the values of t
constexpr std::size_t kSlots = kValues + 1;   // difference arrays reach one past the last value
constexpr std::uint16_t kFlip = 0xFFFF;       // t = s ^ kFlip = 65535 - s for a sweep below
// Each histogram counts in four copies of every bin, side by side, taken by
// turns along the row: in a smooth image neighbours often have the same
// value, and increments of one counter would each wait for the one before.
constexpr std::size_t kCopies = 4;
// A cell that crosses at most this many levels is measured level by level,
// as curvemeter measures it; more, a run of levels at a time.
constexpr std::uint32_t kFewLevels = 2;
// One level, grid only: rows of selected pixels as bits, 64 to a word.
constexpr std::uint32_t kWordBits = 64;

// Bits set in many words, without the popcount instruction (not in the
// baseline instruction set; the library call costs more): each word's bits
// summed into its bytes, the bytes added up over words (at most 8 a word,
// so 31 words fit a byte), summed out once a run of words is in.
class BitCount {
 public:
  static constexpr int kWordsPerRun = 31;  // 31 * 8 = 248 < 256
  void Add(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    bytes_ += (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  }
  // After at most kWordsPerRun Adds: the bytes into the total. Four lanes of
  // 16 bits, each at most 2 * 248, summed by the product into the top lane.
  void Settle() {
    const std::uint64_t x = (bytes_ & 0x00FF00FF00FF00FFu) + ((bytes_ >> 8) & 0x00FF00FF00FF00FFu);
    total_ += (x * 0x0001000100010001u) >> 48;
    bytes_ = 0;
  }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t bytes_ = 0, total_ = 0;
};

// `count` zeroed items, or null when they cannot be had. From calloc, which
// takes large blocks as fresh pages from the system: a table's pages that no
// value of the image reaches are never written, and cost no memory.
struct Free {
  void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Table = std::unique_ptr<T[], Free>;
template <typename T>
Table<T> Zeroed(std::size_t count) {
  return Table<T>(static_cast<T *>(std::calloc(count, sizeof(T))));
}

inline std::uint16_t Max(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }
inline std::uint16_t Min(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }

// The saddle rule of the curve's region, as curvemeter's Case_9 decides it.
//
// A cell has the corners a (top left), b (top right), c (bottom left) and d
// (bottom right), and at the level lambda a corner is inside when its value
// is at or above lambda (its field value t - lambda at or above 0). The cell
// is a saddle when one diagonal is inside and the other outside. Case_9 then
// joins the two inside corners through the cell when the sum of the four
// field values, (a + b + c + d) - 4 lambda, is at or above 0 (a sum of 0
// counts as inside, like a single value of 0), and otherwise joins the two
// outside corners.
//
// So {a, d} inside and {b, c} outside at the levels max(b, c) < lambda <=
// min(a, d), joined while lambda <= (a + b + c + d) / 4, that is up to the
// floor of it; the same with the diagonals swapped. At most one diagonal can
// be inside with the other outside at any level, so the two ranges never
// meet. The result is the range of levels [lo, hi] at which the cell's inside
// corners are joined, empty when lo > hi.
struct JoinedLevels {
  std::uint32_t lo, hi;
};
inline JoinedLevels JoinedSaddle(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  const std::uint32_t quarter = (std::uint32_t{a} + b + c + d) >> 2;
  const JoinedLevels main{Max(b, c) + 1u, std::min<std::uint32_t>(Min(a, d), quarter)};
  const JoinedLevels other{Max(a, d) + 1u, std::min<std::uint32_t>(Min(b, c), quarter)};
  return main.lo <= main.hi ? main : other;
}

}  // namespace

std::optional<SweepLevels> SweepLevels::FromWord(const char *word) {
  std::int64_t parts[3] = {0, 0, 1};
  int count = 0;
  const char *at = word;
  for (;;) {
    if (count == 3 || *at < '0' || *at > '9') return std::nullopt;
    std::int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
      if ((value = value * 10 + (*at - '0')) > 65536) value = 65536;  // beyond every level
    parts[count++] = value;
    if (*at == '\0') break;
    if (*at++ != ':') return std::nullopt;
  }
  if (count < 2) return std::nullopt;
  SweepLevels levels{static_cast<std::int32_t>(parts[0]), static_cast<std::int32_t>(parts[1]),
                     static_cast<std::int32_t>(parts[2])};
  if (!levels.valid()) return std::nullopt;
  return levels;
}

SweepLevels SweepLevels::All(int bits) {
  const int depth = bits < 1 ? 1 : bits > 16 ? 16 : bits;
  return {0, (1 << depth) - 1, 1};
}

// All of a sweep's state. The levels are kept sorted by lambda, ascending:
// index q holds lambda[q]; a sweep below lists them in the other order.
struct SweepMeter::State {
  // The interior histograms: samples, the larger sample of each pair along a
  // row and down a column, the largest and the smallest of each window.
  enum Histogram { kPixels, kAlongRow, kDownColumn, kWindowMax, kWindowMin, kHistograms };
  // The difference arrays, one per result, for what lies along the frame
  // (and the joined saddles): a prefix sum gives its term at a level.
  enum Term { kSplitH, kSplitV, kEuler4, kEuler8, kEulerCurve, kWholeCells, kTerms };

  // The rows fed: `width` columns, of which the block owns the first
  // `owned` (all of them but the overlap column); the image's size; which
  // of the image's edges the block lies on.
  std::uint32_t width, height, owned, image_width, image_height;
  bool left = true, right = true;
  SweepLevels levels;
  bool below, curve;
  double Ux, Uy;
  std::uint16_t flip, frame;
  std::size_t count;  // levels

  Table<std::uint16_t> rows[2];  // the framed rows of t, above and below the cells, in turn
  Table<std::uint16_t> frame_row;
  // Counters of 32 bits, where the increments are, kCopies per value: added
  // into the totals before any can overflow (a row adds at most width to a
  // counter).
  Table<std::uint32_t> counts[kHistograms];
  Table<std::uint64_t> totals[kHistograms];
  std::uint32_t rows_counted = 0, rows_per_flush = 1;
  std::uint16_t seen_lo = 65535, seen_hi = 0;  // the values counted since the last flush
  Table<std::int64_t> terms[kTerms];

  // The curve: lambda of each level, first[v] = the levels below v, and each
  // level's sums of the crossed cells.
  Table<double> lambda, length, area;
  Table<std::uint32_t> first;
  std::size_t segments = 1;
  double sub_Ux = 0, sub_Uy = 0, sub_UxUy = 0;
  SubGrid sub;
  CheckCounter check;  // the caller's check, if any

  // One level, grid only: the rows as masks of the selected pixels (see
  // FastRow), and in place of the tables their sums at the level (lambda[0]):
  // the histograms' counts at or above it, the terms' sums up to it. `ends`
  // holds t at the row's first and last owned column.
  bool fast = false;
  std::uint32_t words = 0;  // per mask, with a zero word after the row's
  Table<std::uint64_t> masks[2];  // the row above and this row, in turn
  std::uint64_t fast_counts[kHistograms] = {};
  std::int64_t fast_terms[kTerms] = {};
  std::uint16_t ends[2] = {};
  std::uint32_t level() const { return static_cast<std::uint32_t>(lambda[0]); }

  bool Allocate(std::int32_t segment);
  // A row: `own` when the block owns it (not the overlap row), `above` when
  // the row before is one it owns, and the frame above or below it.
  void AddRow(const std::uint16_t *samples, bool own, bool above, bool top_frame, bool bottom_frame);
  template <typename Sample>
  void FastRow(const Sample *samples, bool own, bool above, bool top_frame, bool bottom_frame);
  template <typename Sample>
  void Mask(const Sample *samples, std::uint64_t *mask) const;
  void FastCount(const std::uint64_t *row, const std::uint64_t *above, bool own, bool counts_above);
  template <typename Sample>
  void Frame(const Sample *samples, std::uint16_t *t) const;
  Table<std::uint16_t> wide;  // a row of bytes widened, for the general pass
  enum CountMode { kRowOnly, kRowAndAbove, kAboveOnly };
  template <CountMode kMode>
  void Count(const std::uint16_t *p, const std::uint16_t *t);
  void AlongFrame(const std::uint16_t *t);
  void Cells(const std::uint16_t *A, const std::uint16_t *B);
  void CellRuns(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
  void Flush();
  void Results(std::vector<SweepRow> &rows);
  void GridRow(SweepRow &row, std::size_t v, const std::uint64_t *at_least, const std::int64_t *term,
               const exact::ExactSum &exact) const;
  void ToPart(SweepPart &part) const;
  void FromPart(const SweepPart &part);

  // The entries of the tables that may not be 0: the histograms' values
  // counted, the terms' entries touched beyond 0 (a part copies only these).
  std::uint32_t counted_lo = kValues, counted_hi = 0, touched_lo = kSlots + 1, touched_hi = 0;
  void Touched(std::uint32_t v) {
    touched_lo = std::min(touched_lo, v);
    touched_hi = std::max(touched_hi, v);
  }

  // The term holds n at every level up to v.
  void AtMost(Term term, std::uint32_t v, std::int64_t n) {
    if (fast) {
      if (level() <= v) fast_terms[term] += n;
      return;
    }
    terms[term][0] += n;
    terms[term][v + 1] -= n;
    Touched(v + 1);
  }
  // Adds the selected pairs' count at the levels from lo to hi.
  void Between(Term term, std::uint32_t lo, std::uint32_t hi, std::int64_t n) {
    if (fast) {
      if (lo <= level() && level() <= hi) fast_terms[term] += n;
      return;
    }
    terms[term][lo] += n;
    terms[term][hi + 1] -= n;
    Touched(lo);
    Touched(hi + 1);
  }
};

bool SweepMeter::State::Allocate(std::int32_t segment) {
  const std::size_t columns = static_cast<std::size_t>(width) + 2;
  for (auto &row : rows)
    if ((row = Zeroed<std::uint16_t>(columns)) == nullptr) return false;
  if ((frame_row = Zeroed<std::uint16_t>(columns)) == nullptr) return false;
  std::fill(frame_row.get(), frame_row.get() + columns, frame);
  if (fast) {
    // No tables: the counts at the level, and two rows of bits.
    words = width / kWordBits + 2;  // no overflow: width < 2^32
    for (auto &mask : masks)
      if ((mask = Zeroed<std::uint64_t>(words)) == nullptr) return false;
  }
  for (auto &c : counts)
    if (!fast && (c = Zeroed<std::uint32_t>(kValues * kCopies)) == nullptr) return false;
  for (auto &t : totals)
    if (!fast && (t = Zeroed<std::uint64_t>(kValues)) == nullptr) return false;
  for (auto &t : terms)
    if (!fast && (t = Zeroed<std::int64_t>(kSlots + 1)) == nullptr) return false;
  rows_per_flush = static_cast<std::uint32_t>(UINT32_MAX / std::max<std::uint32_t>(width, 1));
  if ((lambda = Zeroed<double>(count)) == nullptr) return false;
  for (std::size_t q = 0; q < count; ++q) {
    const std::int32_t level = levels.at(below ? count - 1 - q : q);
    lambda[q] = below ? 65535 - level : level;
  }
  if (!curve) return true;

  segments = static_cast<std::size_t>(segment);
  sub_Ux = Ux / segment;
  sub_Uy = Uy / segment;
  sub_UxUy = sub_Ux * sub_Uy;
  if (segments > 1 && !sub.Allocate(segments)) return false;
  if ((length = Zeroed<double>(count)) == nullptr || (area = Zeroed<double>(count)) == nullptr ||
      (first = Zeroed<std::uint32_t>(kSlots + 1)) == nullptr)
    return false;
  // first[v]: how many levels lie below v.
  std::size_t q = 0;
  for (std::size_t v = 0; v <= kSlots; ++v) {
    while (q < count && lambda[q] < static_cast<double>(v)) ++q;
    first[v] = static_cast<std::uint32_t>(q);
  }
  return true;
}

SweepMeter::SweepMeter(std::uint32_t width, std::uint32_t height, int bits, SweepLevels levels, bool below, double Ux,
                       double Uy, std::int32_t segment, bool grid_only)
    : height_(height) {
  // The tables cover every 16-bit value: a sample beyond 2^bits - 1 (which
  // no file of that depth holds) is measured as it is.
  if (!levels.valid() || bits < 1 || bits > 16 || (!grid_only && segment < 1) || width == 0 || height == 0) return;
  state_.reset(new (std::nothrow) State());
  if (state_ == nullptr) return;
  State &s = *state_;
  s.width = s.owned = s.image_width = width;
  s.height = s.image_height = height;
  s.levels = levels;
  s.below = below;
  s.curve = !grid_only;
  s.Ux = Ux;
  s.Uy = Uy;
  s.flip = below ? kFlip : 0;
  s.frame = s.flip;  // the t of a sample 0
  s.count = levels.count();
  s.fast = s.count == 1 && grid_only;
  if (!s.Allocate(segment)) {
    state_.reset();
    return;
  }
  try {
    result_.reserve(s.count);
  } catch (const std::bad_alloc &) {
    state_.reset();
    return;
  }
  ok_ = true;
}

SweepMeter::SweepMeter(const Block &block, int bits, SweepLevels levels, bool below, double Ux, double Uy,
                       std::int32_t segment, bool grid_only)
    : SweepMeter(block.valid() ? block.fed_columns() : 0, block.valid() ? block.fed_rows() : 0, bits, levels, below,
                 Ux, Uy, segment, grid_only) {
  whole_ = false;
  if (!ok_) return;
  State &s = *state_;
  s.owned = block.x1 - block.x0;
  s.image_width = block.width;
  s.image_height = block.height;
  s.left = block.left();
  s.right = block.right();
  top_ = block.top();
  bottom_ = block.bottom();
  owned_rows_ = block.y1 - block.y0;
  part_.width = block.width;
  part_.height = block.height;
  part_.levels = levels;
  part_.below = below;
  part_.grid_only = grid_only;
  part_.Ux = Ux;
  part_.Uy = Uy;
  part_.segment = grid_only ? 0 : segment;
  part_.pixels = std::uint64_t{s.owned} * owned_rows_;
}

SweepMeter::~SweepMeter() = default;

void SweepMeter::SetCheck(Check check) {
  if (state_ != nullptr) state_->check.Set(std::move(check));
}

void SweepMeter::SetFrame(std::uint16_t sample) {
  if (state_ == nullptr || rows_ != 0) return;
  State &s = *state_;
  s.frame = static_cast<std::uint16_t>(sample ^ s.flip);
  std::fill(s.frame_row.get(), s.frame_row.get() + s.width + 2, s.frame);
}

bool SweepMeter::AddRow(const std::uint16_t *samples) {
  if (!ok_ || rows_ == height_) return false;
  if (whole_) {
    state_->AddRow(samples, true, rows_ != 0, rows_ == 0, rows_ + 1 == height_);
  } else {
    const std::uint32_t r = rows_;
    const bool own = r < owned_rows_;
    state_->AddRow(samples, own, r != 0, r == 0 && top_, own && r + 1 == owned_rows_ && bottom_);
  }
  if (++rows_ == height_) Finish();
  return true;
}

// Bytes go straight into the masks of one level; the general pass takes
// them widened.
bool SweepMeter::AddRow(const std::uint8_t *samples) {
  if (!ok_ || rows_ == height_) return false;
  State &s = *state_;
  if (!s.fast) {
    if (s.wide == nullptr && (s.wide = Zeroed<std::uint16_t>(s.width)) == nullptr) {
      // No room for the row: the meter measures nothing more, as one whose
      // memory was refused.
      ok_ = false;
      state_.reset();
      return false;
    }
    std::copy(samples, samples + s.width, s.wide.get());
    return AddRow(s.wide.get());
  }
  if (whole_) {
    s.FastRow(samples, true, rows_ != 0, rows_ == 0, rows_ + 1 == height_);
  } else {
    const std::uint32_t r = rows_;
    const bool own = r < owned_rows_;
    s.FastRow(samples, own, r != 0, r == 0 && top_, own && r + 1 == owned_rows_ && bottom_);
  }
  if (++rows_ == height_) Finish();
  return true;
}

void SweepMeter::Finish() {
  state_->Flush();
  if (whole_)
    state_->Results(result_);
  else
    state_->ToPart(part_);
  state_.reset();  // the tables go once the results are in
}

void SweepMeter::State::Flush() {
  if (fast || seen_lo > seen_hi) return;  // nothing counted in the tables
  counted_lo = std::min<std::uint32_t>(counted_lo, seen_lo);
  counted_hi = std::max<std::uint32_t>(counted_hi, seen_hi);
  auto sum = [](const std::uint32_t *c, std::size_t v) {
    return std::uint64_t{c[kCopies * v]} + c[kCopies * v + 1] + c[kCopies * v + 2] + c[kCopies * v + 3];
  };
  for (int h = 0; h < kHistograms; ++h) {
    const std::uint32_t *c = counts[h].get();
    std::uint64_t *t = totals[h].get();
    for (std::size_t v = seen_lo; v <= seen_hi; ++v) t[v] += sum(c, v);
  }
  for (auto &c : counts) std::fill(c.get() + kCopies * seen_lo, c.get() + kCopies * (seen_hi + std::size_t{1}), 0u);
  rows_counted = 0;
  seen_lo = 65535;
  seen_hi = 0;
}

// The interior histograms for the framed row t and the row p above it (none
// for the top row): the pixels, the pairs along the row, and with the row
// above the pairs down the columns and the windows. One pass, each pixel on
// its own copy of the counters, so that neighbours of one value (most of a
// smooth image) do not wait for each other's increments. No branch on the
// values: a test for flat windows, which would count once for all five,
// is taken as often as not on a smooth image, and its mispredictions cost
// more than the increments it saves.
//
// In a block, the pixels counted are the `owned` first ones, and the pairs
// along the row and the windows those that start at an owned pixel and end
// at a fed one: the last owned pixel pairs with the overlap column when
// there is one. The overlap row (kAboveOnly) adds only the pairs down the
// columns and the windows that the row above starts, which the block owns.
template <SweepMeter::State::CountMode kMode>
void SweepMeter::State::Count(const std::uint16_t *p, const std::uint16_t *t) {
  constexpr bool kTop = kMode == kRowOnly;
  const std::uint32_t w = width;
  std::uint32_t *const pixels = counts[kPixels].get(), *const along = counts[kAlongRow].get(),
                       *const down = counts[kDownColumn].get(), *const most = counts[kWindowMax].get(),
                       *const least = counts[kWindowMin].get();
  auto one = [&](std::uint32_t j, std::size_t copy, bool pair) {
    const std::uint16_t c = t[j], d = t[j + 1];
    if (!kTop) {
      const std::uint16_t a = p[j], b = p[j + 1];
      ++down[kCopies * Max(a, c) + copy];
      if (pair) {
        ++most[kCopies * Max(Max(a, b), Max(c, d)) + copy];
        ++least[kCopies * Min(Min(a, b), Min(c, d)) + copy];
      }
    }
    ++pixels[kCopies * c + copy];
    if (pair) ++along[kCopies * Max(c, d) + copy];
  };
  std::uint32_t j = 1;
  if (kMode == kAboveOnly) {
    for (; j <= owned; ++j) {
      const std::uint16_t a = p[j], c = t[j];
      ++down[kCopies * Max(a, c)];
      if (j < w) {
        const std::uint16_t b = p[j + 1], d = t[j + 1];
        ++most[kCopies * Max(Max(a, b), Max(c, d))];
        ++least[kCopies * Min(Min(a, b), Min(c, d))];
      }
    }
    return;
  }
#ifdef METERS_SSE2
  if (!kTop) {
    // Eight pixels at a time: the five values that choose each one's
    // counters by vector maxima and minima (SSE2 has them for signed lanes
    // only, so the values less 32768), made into the counters' indices,
    // kCopies v + copy, then the increments.
    const __m128i flip = _mm_set1_epi16(-32768), zero = _mm_setzero_si128(), copies = _mm_set_epi32(3, 2, 1, 0);
    static_assert(kCopies == 4, "four copies, one for each lane of a half");
    auto load = [&](const std::uint16_t *at) {
      return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), flip);
    };
    alignas(16) std::uint32_t index[kHistograms][8];
    auto keep = [&](int h, __m128i v) {
      v = _mm_xor_si128(v, flip);
      _mm_store_si128(reinterpret_cast<__m128i *>(index[h]),
                      _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(v, zero), 2), copies));
      _mm_store_si128(reinterpret_cast<__m128i *>(index[h] + 4),
                      _mm_add_epi32(_mm_slli_epi32(_mm_unpackhi_epi16(v, zero), 2), copies));
    };
    for (; j + 8 <= w; j += 8) {  // pixel j + 7 pairs with j + 8
      const __m128i a = load(p + j), b = load(p + j + 1), c = load(t + j), d = load(t + j + 1);
      const __m128i cd = _mm_max_epi16(c, d);
      keep(kPixels, c);
      keep(kAlongRow, cd);
      keep(kDownColumn, _mm_max_epi16(a, c));
      keep(kWindowMax, _mm_max_epi16(_mm_max_epi16(a, b), cd));
      keep(kWindowMin, _mm_min_epi16(_mm_min_epi16(a, b), _mm_min_epi16(c, d)));
#pragma GCC unroll 8
      for (std::size_t k = 0; k < 8; ++k) {
        ++pixels[index[kPixels][k]];
        ++along[index[kAlongRow][k]];
        ++down[index[kDownColumn][k]];
        ++most[index[kWindowMax][k]];
        ++least[index[kWindowMin][k]];
      }
    }
  }
#endif
  for (; j + 4 <= w; j += 4) {
    one(j, 0, true);
    one(j + 1, 1, true);
    one(j + 2, 2, true);
    one(j + 3, 3, true);
  }
  for (; j < w; ++j) one(j, 0, true);
  if (right) one(w, 1, false);  // the last pixel starts no pair along the row
}

// One image row: its pixels and pairs, the pairs and windows with the row
// above, what lies along the frame, and the curve's cells.
void SweepMeter::State::AddRow(const std::uint16_t *samples, bool own, bool above, bool top, bool bottom) {
  if (fast) return FastRow(samples, own, above, top, bottom);
  const std::uint32_t w = width;
  std::uint16_t *t = rows[1].get();
  const std::uint16_t *p = rows[0].get();  // the row above (framed), when not top
  const std::uint16_t f = frame;
  t[0] = t[w + 1] = f;
  std::uint16_t lo = seen_lo, hi = seen_hi;
  for (std::uint32_t j = 0; j < w; ++j) {
    const std::uint16_t v = static_cast<std::uint16_t>(samples[j] ^ flip);
    t[j + 1] = v;
    lo = Min(lo, v);
    hi = Max(hi, v);
  }
  seen_lo = lo;
  seen_hi = hi;

  if (!own)
    Count<kAboveOnly>(p, t);
  else if (above)
    Count<kRowAndAbove>(p, t);
  else
    Count<kRowOnly>(p, t);

  // The row's ends on the image's edges: each is in one pair along the row
  // less than the others, and faces the frame on its side.
  const std::uint16_t ends[2] = {t[1], t[owned]};
  for (int e = left ? 0 : 1; own && e < (right ? 2 : 1); ++e) {
    const std::uint16_t end = ends[e];
    AtMost(kSplitV, end, 1);
    AtMost(kEuler4, end, 1);
    AtMost(kEulerCurve, end, 1);
    Between(kSplitV, Min(end, f) + 1u, Max(end, f), 1);  // the side with the frame, split
    AtMost(kEuler8, end, -1);                            // a pixel side on the frame
    AtMost(kEulerCurve, Min(end, f), -1);                // a pair with a frame point
  }

  if (top) {
    AlongFrame(t);
    if (curve) Cells(frame_row.get(), t);
  } else if (above) {
    if (curve) {
      auto saddle = [&](std::uint32_t j) {
        const JoinedLevels joined = JoinedSaddle(p[j], p[j + 1], t[j], t[j + 1]);
        if (joined.lo <= joined.hi) Between(kEulerCurve, joined.lo, joined.hi, -1);
      };
      std::uint32_t j = 1;
#ifdef METERS_SSE2
      // Eight windows at a time: a window is a saddle at some level only
      // when the smaller value of one diagonal exceeds the larger of the
      // other, and most windows have none. (Signed lanes: the values less
      // 32768.)
      const __m128i flip = _mm_set1_epi16(-32768);
      auto load = [&](const std::uint16_t *at) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), flip);
      };
      for (; j + 8 <= w; j += 8) {  // window j + 7 takes column j + 8
        const __m128i a = load(p + j), b = load(p + j + 1), c = load(t + j), d = load(t + j + 1);
        const __m128i one = _mm_cmpgt_epi16(_mm_min_epi16(a, d), _mm_max_epi16(b, c));
        const __m128i other = _mm_cmpgt_epi16(_mm_min_epi16(b, c), _mm_max_epi16(a, d));
        for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(one, other))); bits != 0;
             bits &= bits - 1) {
          const unsigned k = static_cast<unsigned>(__builtin_ctz(bits));
          bits &= bits - 1;  // each lane sets two bits
          saddle(j + k / 2);
        }
      }
#endif
      for (; j < w; ++j) saddle(j);
    }
    // The windows and cells on the left and right frame, on the image's
    // edges.
    const std::uint32_t sides[2] = {1u, owned};
    for (int e = left ? 0 : 1, end_e = right ? 2 : 1; e < end_e; ++e) {
      const std::uint32_t j = sides[e];
      AtMost(kEuler8, Max(p[j], t[j]), 1);  // a lattice point on the frame
      const std::uint16_t low = Min(Min(p[j], t[j]), f);
      AtMost(kEulerCurve, low, 1);  // a frame cell
      AtMost(kWholeCells, low, 1);
    }
    if (curve) Cells(p, t);
  }
  if (bottom) {
    AlongFrame(t);
    if (curve) Cells(t, frame_row.get());
  }
  std::swap(rows[0], rows[1]);
  if (++rows_counted == rows_per_flush) Flush();
}

// --- One level, grid only ------------------------------------------------------
//
// At a single level the histograms need only their counts at or above it:
// the pixels selected, the pairs along a row and down a column with a
// selected pixel (their largest at or above the level), the windows with one
// (largest) and the windows all selected (smallest). With each row a mask of
// its selected pixels, m, the row above q, and m1, q1 the masks moved by one
// column (bit j holds column j + 1), these are the bits set in m, m | m1,
// m | q, m | m1 | q | q1 and m & m1 & q & q1, counted 64 pixels a word, over
// the same columns as Count. The frame's terms are the general pass's, from
// the row's ends and, on the first and last row, from the whole row.

// The row's mask: bit j of word j / 64 set when column j is selected, t >=
// lambda; the bits past the fed columns 0.
template <typename Sample>
void SweepMeter::State::Mask(const Sample *samples, std::uint64_t *mask) const {
  const std::uint32_t w = width, level = static_cast<std::uint32_t>(lambda[0]);
  std::fill(mask, mask + words, std::uint64_t{0});
  if (level == 0) {  // every value
    for (std::uint32_t j = 0; j < w / kWordBits; ++j) mask[j] = ~std::uint64_t{0};
    if (w % kWordBits != 0) mask[w / kWordBits] = (std::uint64_t{1} << (w % kWordBits)) - 1;
    return;
  }
  std::uint32_t j = 0;
#ifdef METERS_SSE2
  if constexpr (sizeof(Sample) == 1) {
    // Sixteen bytes a step, compared as they are: above, s >= lambda where
    // max(s, lambda) is s (no byte reaches a lambda above 255); below, where
    // t = 65535 - s >= lambda, s <= 65535 - lambda, where min(s, that) is s
    // (every byte when that is 255 or more).
    const std::uint32_t bound = flip == 0 ? level : 65535 - level;
    if (flip == 0 ? bound > 255 : bound >= 255) {
      const std::uint64_t all = flip == 0 ? 0 : ~std::uint64_t{0};
      for (; j + kWordBits <= w; j += kWordBits) mask[j / kWordBits] = all;
    } else {
      const __m128i at = _mm_set1_epi8(static_cast<char>(bound));
      auto sixteen = [&](const Sample *from) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i kept = flip == 0 ? _mm_max_epu8(s, at) : _mm_min_epu8(s, at);
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kept, s))));
      };
      for (; j + kWordBits <= w; j += kWordBits)
        mask[j / kWordBits] = sixteen(samples + j) | sixteen(samples + j + 16) << 16 |
                              sixteen(samples + j + 32) << 32 | sixteen(samples + j + 48) << 48;
    }
  } else {
    // Sixteen samples a step: t less 32768 in signed lanes (s ^ flip ^ 32768),
    // above lambda - 1 less 32768 (at least -32768: lambda >= 1), packed to
    // bytes whose top bits movemask gathers.
    constexpr std::uint16_t kSign = 0x8000;
    const __m128i bias = _mm_set1_epi16(static_cast<std::int16_t>(flip ^ kSign));
    const __m128i below_level = _mm_set1_epi16(static_cast<std::int16_t>(static_cast<std::int32_t>(level) - 1 - kSign));
    auto sixteen = [&](const std::uint16_t *at) {
      const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), bias);
      const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 8)), bias);
      const __m128i both = _mm_packs_epi16(_mm_cmpgt_epi16(a, below_level), _mm_cmpgt_epi16(b, below_level));
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(both)));
    };
    for (; j + kWordBits <= w; j += kWordBits)
      mask[j / kWordBits] = sixteen(samples + j) | sixteen(samples + j + 16) << 16 |
                            sixteen(samples + j + 32) << 32 | sixteen(samples + j + 48) << 48;
  }
#endif
  for (; j < w; ++j)
    mask[j / kWordBits] |= static_cast<std::uint64_t>((samples[j] ^ flip) >= level) << (j % kWordBits);
}

// The interior counts of a row's mask and the mask above it: the pixels and
// pairs along the row when the block owns the row (`own`), the pairs down
// the columns and the windows when it counts the row above with it
// (`counts_above`); over the owned columns, and the pairs and windows that
// start at one of them and end at a fed one.
void SweepMeter::State::FastCount(const std::uint64_t *m, const std::uint64_t *q, bool own, bool counts_above) {
  const std::uint32_t pairs = std::min(owned, width - 1);  // pairs and windows start at columns 0 .. pairs - 1
  BitCount pixels, along, down, most, least;
  auto over = [](std::uint32_t columns, auto &&count) {
    std::uint32_t i = 0;
    for (int run = 0; i < columns / kWordBits; ++i) {
      const bool settle = ++run == BitCount::kWordsPerRun;
      if (settle) run = 0;
      count(i, ~std::uint64_t{0}, settle);
    }
    // The last word's columns, or none: either way the run is settled.
    count(i, (std::uint64_t{1} << (columns % kWordBits)) - 1, true);
  };
  auto moved = [](const std::uint64_t *mask, std::uint32_t i) { return mask[i] >> 1 | mask[i + 1] << (kWordBits - 1); };
  if (own)
    over(owned, [&](std::uint32_t i, std::uint64_t keep, bool settle) {
      pixels.Add(m[i] & keep);
      if (counts_above) down.Add((m[i] | q[i]) & keep);
      if (settle) {
        pixels.Settle();
        down.Settle();
      }
    });
  else
    over(owned, [&](std::uint32_t i, std::uint64_t keep, bool settle) {
      down.Add((m[i] | q[i]) & keep);
      if (settle) down.Settle();
    });
  if (counts_above)
    over(pairs, [&](std::uint32_t i, std::uint64_t keep, bool settle) {
      const std::uint64_t a = m[i], b = moved(m, i), c = q[i], d = moved(q, i);
      if (own) along.Add((a | b) & keep);
      most.Add((a | b | c | d) & keep);
      least.Add(a & b & c & d & keep);
      if (settle) {
        along.Settle();
        most.Settle();
        least.Settle();
      }
    });
  else if (own)
    over(pairs, [&](std::uint32_t i, std::uint64_t keep, bool settle) {
      along.Add((m[i] | moved(m, i)) & keep);
      if (settle) along.Settle();
    });
  fast_counts[kPixels] += pixels.total();
  fast_counts[kAlongRow] += along.total();
  fast_counts[kDownColumn] += down.total();
  fast_counts[kWindowMax] += most.total();
  fast_counts[kWindowMin] += least.total();
}

// The framed row of t, as AddRow makes it.
template <typename Sample>
void SweepMeter::State::Frame(const Sample *samples, std::uint16_t *t) const {
  t[0] = t[width + 1] = frame;
  for (std::uint32_t j = 0; j < width; ++j) t[j + 1] = static_cast<std::uint16_t>(samples[j] ^ flip);
}

// AddRow at one level: the same counts, the same terms in the same order.
template <typename Sample>
void SweepMeter::State::FastRow(const Sample *samples, bool own, bool above, bool top, bool bottom) {
  const std::uint16_t f = frame;
  std::uint64_t *const m = masks[1].get();
  Mask(samples, m);
  FastCount(m, masks[0].get(), own, !own || above);

  const std::uint16_t row_ends[2] = {static_cast<std::uint16_t>(samples[0] ^ flip),
                                     static_cast<std::uint16_t>(samples[owned - 1] ^ flip)};
  for (int e = left ? 0 : 1; own && e < (right ? 2 : 1); ++e) {
    const std::uint16_t end = row_ends[e];
    AtMost(kSplitV, end, 1);
    AtMost(kEuler4, end, 1);
    AtMost(kEulerCurve, end, 1);
    Between(kSplitV, Min(end, f) + 1u, Max(end, f), 1);
    AtMost(kEuler8, end, -1);
    AtMost(kEulerCurve, Min(end, f), -1);
  }
  std::uint16_t *const t = rows[1].get();
  if (top || bottom) Frame(samples, t);
  if (top) {
    AlongFrame(t);
  } else if (above) {
    for (int e = left ? 0 : 1, end_e = right ? 2 : 1; e < end_e; ++e) {
      AtMost(kEuler8, Max(ends[e], row_ends[e]), 1);
      const std::uint16_t low = Min(Min(ends[e], row_ends[e]), f);
      AtMost(kEulerCurve, low, 1);
      AtMost(kWholeCells, low, 1);
    }
  }
  if (bottom) AlongFrame(t);
  ends[0] = row_ends[0];
  ends[1] = row_ends[1];
  std::swap(masks[0], masks[1]);
}

// The first or the last row, against the frame row beyond it.
//
// In a block, its owned pixels and the lattice points and cells whose left
// end is one of them, or on the image's left edge the frame's.
void SweepMeter::State::AlongFrame(const std::uint16_t *t) {
  const std::uint32_t w = owned;
  const std::uint16_t f = frame;
  for (std::uint32_t j = 1; j <= w; ++j) {
    AtMost(kSplitH, t[j], 1);  // one pair down the column less
    AtMost(kEuler4, t[j], 1);
    AtMost(kEulerCurve, t[j], 1);
    Between(kSplitH, Min(t[j], f) + 1u, Max(t[j], f), 1);
    AtMost(kEuler8, t[j], -1);
    AtMost(kEulerCurve, Min(t[j], f), -1);
  }
  // The lattice points on this frame: the largest of the one or two pixels
  // that touch each; the cells: the smallest of their corners, frame points
  // included.
  for (std::uint32_t k = left ? 0 : 1; k <= w; ++k) {
    const std::uint16_t most = k == 0 ? t[1] : k == w && right ? t[w] : Max(t[k], t[k + 1]);
    AtMost(kEuler8, most, 1);
    const std::uint16_t low = Min(Min(t[k], t[k + 1]), f);
    AtMost(kEulerCurve, low, 1);
    AtMost(kWholeCells, low, 1);
  }
}

// The curve in the row of cells between the framed rows A and B: each cell at
// the levels it crosses.
//
// In a block, the cells whose top-left point is an owned pixel (the last
// reaches the overlap column, or the frame on the right edge), and the
// frame's cell on the left edge.
void SweepMeter::State::Cells(const std::uint16_t *A, const std::uint16_t *B) {
  const std::uint32_t w = owned, k0 = left ? 0 : 1;
  const std::uint32_t *const from = first.get();
  if (segments == 1) {
    for (std::uint32_t k = k0; k <= w; ++k) {
      const std::uint16_t a = A[k], b = A[k + 1], c = B[k], d = B[k + 1];
      const std::uint32_t lo = Min(Min(a, b), Min(c, d)), hi = Max(Max(a, b), Max(c, d));
      // A corner at the level leaves the cell whole: it crosses above lo.
      const std::uint32_t q0 = from[lo + 1], q1 = from[hi + 1];
      if (q1 - q0 > kFewLevels) {
        CellRuns(a, b, c, d);
        check.Add(q1 - q0);  // a unit or so per level: up to every level in one cell
      } else {
        // A level or two, as in a smooth image: curvemeter's own sub-cell.
        // Its corners at segment 1 are these field values exactly: with
        // whole numbers, ((dv 0 + F00) + du 0) + (0 dd) 0 is F00, (dv + F00)
        // + ... is F01, and so on (but for the sign of a zero).
        for (std::uint32_t q = q0; q < q1; ++q) {
          const double l = lambda[q];
          MeasureSubCell(a - l, b - l, c - l, d - l, sub_Ux, sub_Uy, sub_UxUy, &length[q], &area[q]);
        }
      }
    }
    check.Add(w + 1);  // the cells of a level or two: a row of them is quick
    return;
  }
  const double *const level = lambda.get();
  double *const sum_length = length.get(), *const sum_area = area.get();
  const std::uint64_t subcells = static_cast<std::uint64_t>(segments) * segments;
  for (std::uint32_t k = k0; k <= w; ++k) {
    const std::uint16_t a = A[k], b = A[k + 1], c = B[k], d = B[k + 1];
    const std::uint32_t lo = Min(Min(a, b), Min(c, d)), hi = Max(Max(a, b), Max(c, d));
    const double ta = a, tb = b, tc = c, td = d;
    for (std::uint32_t q = from[lo], end = from[hi + 1]; q < end; ++q) {
      const double l = level[q];
      sub.Measure(ta - l, tb - l, tc - l, td - l, sub_Ux, sub_Uy, sub_UxUy, sum_length + q, sum_area + q);
      check.Add(subcells);  // a cell of a fine sub-grid may cross many levels
    }
    check.Add(1);
  }
}

// One cell of segment 1 at every level it crosses, a run of levels at a
// time. Between two of its corner values the cell's pattern stays the same,
// and so does the typical cell that measures it; its crossings move along
// the edges in proportion to the level. With the corners C0 (top left), C1,
// C2 and C3 holding the values T, and the field values T - lambda:
//
//   a corner P cut off alone (inside alone, or outside alone) by a piece
//   between its two edges: the crossings lie X = Ux (P - lambda) / (P - Px)
//   and Y = Uy (P - lambda) / (P - Py) from it (Px and Py its neighbours
//   along the row and the column), so the piece is |P - lambda| times
//   sqrt((Ux / (P - Px))^2 + (Uy / (P - Py))^2) long, and the triangle is
//   (P - lambda)^2 times Ux Uy / (2 (P - Px) (P - Py)): Case_1 adds the
//   triangle, Case_7 the cell less it;
//   two adjacent corners inside: a piece across the cell between the two
//   other edges, at L and M from the inside corners (Case_3);
//   two diagonal corners inside (Case_9): two cut corners, the outside ones
//   while 4 lambda <= the corner sum (the cell less their triangles), the
//   inside ones above (their triangles).
//
// These are the typical cells' own expressions, the product formed before
// the division there and after it here: each piece differs from
// curvemeter's in its last bits at most, and each level's sum takes the
// pieces in curvemeter's order of cells.
void SweepMeter::State::CellRuns(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  const std::uint32_t *const from = first.get();
  const double *const level = lambda.get();
  double *const sum_length = length.get(), *const sum_area = area.get();
  const double Ux = sub_Ux, Uy = sub_Uy, UxUy = sub_UxUy;
  const std::uint16_t value[4] = {a, b, c, d};
  const double T[4] = {static_cast<double>(a), static_cast<double>(b), static_cast<double>(c), static_cast<double>(d)};
  // The corners by value, ascending (ties in any order: the runs between
  // them are empty).
  int order[4] = {0, 1, 2, 3};
  for (int i = 1; i < 4; ++i)
    for (int k = i; k > 0 && value[order[k - 1]] > value[order[k]]; --k) std::swap(order[k - 1], order[k]);
  const std::uint32_t v0 = value[order[0]], v1 = value[order[1]], v2 = value[order[2]], v3 = value[order[3]];
  // The levels lo < lambda <= hi.
  auto run = [&](std::uint32_t lo, std::uint32_t hi, std::uint32_t *q0, std::uint32_t *q1) {
    *q0 = from[lo + 1];
    *q1 = from[hi + 1];
    return *q0 < *q1;
  };
  // A corner cut off alone: the piece's length and the triangle's area per
  // unit of (P - lambda) and of its square.
  struct Cut {
    double P, length, area;
  };
  auto cut = [&](int i) {
    const double kx = Ux / (T[i] - T[i ^ 1]), ky = Uy / (T[i] - T[i ^ 2]);
    return Cut{T[i], std::sqrt(kx * kx + ky * ky), kx * ky * 0.5};
  };
  std::uint32_t q0, q1;

  // The smallest corner alone outside (Case_7): the cell less a triangle.
  if (v0 < v1 && run(v0, v1, &q0, &q1)) {
    const Cut o = cut(order[0]);
    for (std::uint32_t q = q0; q < q1; ++q) {
      const double e = o.P - level[q];  // < 0
      sum_length[q] += o.length * -e;
      sum_area[q] += UxUy - o.area * (e * e);
    }
  }
  // The two largest inside.
  if (v1 < v2) {
    const int i = order[3], j = order[2];
    if ((i ^ j) != 3) {
      // Adjacent (Case_3): along a row, the piece runs down the two columns
      // (L and M from the inside corners along Uy); along a column, across.
      const bool row = (i ^ j) == 1;
      const int away = row ? 2 : 1;  // from an inside corner to the outside one across the piece
      const double W = row ? Ux : Uy, H = row ? Uy : Ux;
      const double ki = H / (T[i] - T[i ^ away]), kj = H / (T[j] - T[j ^ away]);
      if (run(v1, v2, &q0, &q1))
        for (std::uint32_t q = q0; q < q1; ++q) {
          const double L = ki * (T[i] - level[q]), M = kj * (T[j] - level[q]);
          sum_length[q] += std::sqrt(W * W + (L - M) * (L - M));
          sum_area[q] += W * (L + M) * 0.5;
        }
    } else {
      // Diagonal (Case_9): joined up to the quarter of the corner sum.
      const std::uint32_t quarter = (std::uint32_t{a} + b + c + d) >> 2;
      const std::uint32_t split = std::min(std::max(quarter, v1), v2);
      if (run(v1, split, &q0, &q1)) {
        const Cut o1 = cut(order[0]), o2 = cut(order[1]);
        for (std::uint32_t q = q0; q < q1; ++q) {
          const double e1 = o1.P - level[q], e2 = o2.P - level[q];  // < 0
          sum_length[q] += o1.length * -e1 + o2.length * -e2;
          sum_area[q] += UxUy - (o1.area * (e1 * e1) + o2.area * (e2 * e2));
        }
      }
      if (run(split, v2, &q0, &q1)) {
        const Cut i1 = cut(i), i2 = cut(j);
        for (std::uint32_t q = q0; q < q1; ++q) {
          const double e1 = i1.P - level[q], e2 = i2.P - level[q];  // >= 0
          sum_length[q] += i1.length * e1 + i2.length * e2;
          sum_area[q] += i1.area * (e1 * e1) + i2.area * (e2 * e2);
        }
      }
    }
  }
  // The largest corner alone inside (Case_1): a triangle.
  if (v2 < v3 && run(v2, v3, &q0, &q1)) {
    const Cut i = cut(order[3]);
    for (std::uint32_t q = q0; q < q1; ++q) {
      const double e = i.P - level[q];  // >= 0
      sum_length[q] += i.length * e;
      sum_area[q] += i.area * (e * e);
    }
  }
}

// Every level's row, from the histograms' sums from the top and the terms'
// sums from the bottom.
void SweepMeter::State::Results(std::vector<SweepRow> &out) {
  const std::uint64_t w = image_width, h = image_height;
  const exact::ExactSum exact(Ux, Uy, w * (h + 1), h * (w + 1));
  if (fast) {
    out.assign(1, SweepRow{});
    GridRow(out[0], level(), fast_counts, fast_terms, exact);
    return;
  }
  std::uint64_t total[kHistograms] = {}, below_v[kHistograms] = {};
  for (int k = 0; k < kHistograms; ++k)
    for (std::size_t v = 0; v < kValues; ++v) total[k] += totals[k][v];
  std::int64_t term[kTerms] = {};
  out.assign(count, SweepRow{});
  // Whole cells are counted at lambda with segment 1 and at lambda + 1 with
  // a sub-grid (at lambda itself the cell is resampled).
  const double late = segments > 1 ? 1 : 0;
  std::size_t q = 0, q_whole = 0;
  for (std::size_t v = 0; v <= kValues; ++v) {
    const double at = static_cast<double>(v);
    for (int k = 0; k < kTerms; ++k) term[k] += terms[k][v];
    std::uint64_t at_least[kHistograms];
    for (int k = 0; k < kHistograms; ++k) at_least[k] = total[k] - below_v[k];
    for (; curve && q_whole < count && lambda[q_whole] + late == at; ++q_whole) {
      const std::uint64_t whole = at_least[kWindowMin] + static_cast<std::uint64_t>(term[kWholeCells]);
      SweepRow &row = out[below ? count - 1 - q_whole : q_whole];
      const double sub_cells = static_cast<double>(segments) * static_cast<double>(segments);
      row.curve_area = static_cast<double>(whole) * sub_cells * sub_UxUy + area[q_whole];
      row.curve_length = length[q_whole];
    }
    for (; q < count && lambda[q] == at; ++q) GridRow(out[below ? count - 1 - q : q], v, at_least, term, exact);
    if (v < kValues)
      for (int k = 0; k < kHistograms; ++k) below_v[k] += totals[k][v];
  }
}

// The grid's columns at the level v, from the histograms' counts at or
// above it and the terms' sums up to it.
void SweepMeter::State::GridRow(SweepRow &row, std::size_t v, const std::uint64_t *at_least, const std::int64_t *term,
                                const exact::ExactSum &exact) const {
  // In 64-bit arithmetic modulo 2^64: a term such as 3 P may not fit
  // where the result does (every result is at most a count of pixels,
  // sides or cells, below 2^63), and the sum modulo 2^64 is the result.
  const std::uint64_t P = at_least[kPixels], HX = at_least[kAlongRow], VX = at_least[kDownColumn],
                      WX = at_least[kWindowMax], WN = at_least[kWindowMin];
  auto term_at = [&](Term t) { return static_cast<std::uint64_t>(term[t]); };
  const std::uint64_t H = 2 * VX - 2 * P + term_at(kSplitH), V = 2 * HX - 2 * P + term_at(kSplitV);
  row.level = static_cast<std::int32_t>(below ? 65535 - v : v);
  row.grid_length = exact.exact ? exact.Length(H, V) : static_cast<double>(H) * Ux + static_cast<double>(V) * Uy;
  row.grid_area = Ux * Uy * static_cast<double>(P);
  row.euler4 = static_cast<std::int64_t>(HX + VX + WN + term_at(kEuler4) - 3 * P);
  row.euler8 = static_cast<std::int64_t>(P - HX - VX + WX + term_at(kEuler8));
  if (curve) row.curve_euler = static_cast<std::int64_t>(HX + VX + WN + term_at(kEulerCurve) - 3 * P);
}

// --- Parts --------------------------------------------------------------------
//
// A part holds the tables of a block meter as they stand after the last
// row: the histograms' totals and the difference arrays, both sums of
// counts over the things the block owns, so that the parts' sums are the
// whole pass's tables, entry by entry, in any grouping; and the curve's
// sums per level. Result puts the tables back into a State and runs the
// whole pass's Results on them: the same rows, the curve's sums but for
// their order of additions.

namespace {

// The table of entries from `at`, trimmed to its stretch, which lies
// within [lo, hi) beyond entry 0.
template <typename T>
SweepTable Trimmed(const T *at, std::size_t lo, std::size_t hi) {
  SweepTable table;
  table.at_zero = static_cast<std::int64_t>(at[0]);
  lo = std::max<std::size_t>(lo, 1);
  if (hi < lo) hi = lo;
  while (lo < hi && at[lo] == 0) ++lo;
  while (hi > lo && at[hi - 1] == 0) --hi;
  table.first = static_cast<std::uint32_t>(lo);
  table.values.reserve(hi - lo);
  for (std::size_t v = lo; v < hi; ++v) table.values.push_back(static_cast<std::int64_t>(at[v]));
  return table;
}

// Puts a table back; false when it reaches past `count` entries.
template <typename T>
bool Untrimmed(const SweepTable &table, T *at, std::size_t count) {
  if (table.first < 1 || table.first > count || table.values.size() > count - table.first) return false;
  at[0] = static_cast<T>(table.at_zero);
  for (std::size_t i = 0; i < table.values.size(); ++i) at[table.first + i] = static_cast<T>(table.values[i]);
  return true;
}

}  // namespace

void SweepTable::Add(const SweepTable &o) {
  at_zero = static_cast<std::int64_t>(static_cast<std::uint64_t>(at_zero) + static_cast<std::uint64_t>(o.at_zero));
  if (o.values.empty()) return;
  if (values.empty()) {
    first = o.first;
    values = o.values;
    return;
  }
  const std::uint32_t lo = std::min(first, o.first);
  const std::size_t hi = std::max(first + values.size(), o.first + o.values.size());
  if (lo < first) values.insert(values.begin(), first - lo, 0);
  first = lo;
  values.resize(hi - lo, 0);
  // Modulo 2^64, as the tables count.
  for (std::size_t i = 0; i < o.values.size(); ++i) {
    std::int64_t &v = values[o.first - lo + i];
    v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + static_cast<std::uint64_t>(o.values[i]));
  }
}

void SweepMeter::State::ToPart(SweepPart &part) const {
  if (fast) {
    // The tables the general pass would give, summed at the level: each
    // histogram's count in the level's entry, each term's sum in entry 0.
    for (int h = 0; h < kHistograms; ++h) {
      SweepTable &table = part.histograms[h];
      const std::int64_t n = static_cast<std::int64_t>(fast_counts[h]);
      if (level() == 0) {
        table.at_zero = n;
      } else if (n != 0) {
        table.first = level();
        table.values.assign(1, n);
      }
    }
    for (int k = 0; k < kTerms; ++k) part.terms[k].at_zero = fast_terms[k];
    return;
  }
  for (int h = 0; h < kHistograms; ++h)
    part.histograms[h] = Trimmed(totals[h].get(), counted_lo, std::size_t{counted_hi} + 1);
  for (int k = 0; k < kTerms; ++k) part.terms[k] = Trimmed(terms[k].get(), touched_lo, std::size_t{touched_hi} + 1);
  if (curve) {
    part.length.assign(length.get(), length.get() + count);
    part.area.assign(area.get(), area.get() + count);
  }
}

void SweepMeter::State::FromPart(const SweepPart &part) {
  if (fast) {
    // Any part's tables, summed at the level (modulo 2^64, as they count).
    const std::uint32_t at = level();
    auto sum = [](const SweepTable &table, std::uint32_t lo, std::uint32_t hi) {
      std::uint64_t n = lo == 0 ? static_cast<std::uint64_t>(table.at_zero) : 0;
      for (std::size_t i = 0; i < table.values.size(); ++i)
        if (table.first + i >= std::max<std::uint32_t>(lo, 1) && table.first + i <= hi)
          n += static_cast<std::uint64_t>(table.values[i]);
      return n;
    };
    for (int h = 0; h < kHistograms; ++h) fast_counts[h] = sum(part.histograms[h], at, kValues - 1);
    for (int k = 0; k < kTerms; ++k) fast_terms[k] = static_cast<std::int64_t>(sum(part.terms[k], 0, at));
    return;
  }
  for (int h = 0; h < kHistograms; ++h) Untrimmed(part.histograms[h], totals[h].get(), kValues);
  for (int k = 0; k < kTerms; ++k) Untrimmed(part.terms[k], terms[k].get(), kSlots + 1);
  if (curve)
    for (std::size_t q = 0; q < count && q < part.length.size() && q < part.area.size(); ++q) {
      length[q] = part.length[q];
      area[q] = part.area[q];
    }
}

bool SweepPart::Merge(const SweepPart &o) {
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  if (o.width != width || o.height != height || o.levels.from != levels.from || o.levels.to != levels.to ||
      o.levels.step != levels.step || o.below != below || o.grid_only != grid_only || !same(o.Ux, Ux) ||
      !same(o.Uy, Uy) || o.segment != segment || o.length.size() != length.size() || o.area.size() != area.size())
    return false;
  const std::uint64_t total = std::uint64_t{width} * height;
  if (o.pixels > total || pixels > total - o.pixels) return false;
  for (int h = 0; h < kHistograms; ++h) histograms[h].Add(o.histograms[h]);
  for (int k = 0; k < kTerms; ++k) terms[k].Add(o.terms[k]);
  for (std::size_t q = 0; q < length.size(); ++q) length[q] += o.length[q];
  for (std::size_t q = 0; q < area.size(); ++q) area[q] += o.area[q];
  pixels += o.pixels;
  return true;
}

std::vector<SweepRow> SweepPart::Result() const {
  std::vector<SweepRow> rows;
  if (!complete() || width == 0 || height == 0) return rows;
  // A meter of the whole image, fed nothing: its State takes the tables.
  SweepMeter meter(width, height, 16, levels, below, Ux, Uy, grid_only ? 1 : segment, grid_only);
  if (!meter.ok()) return rows;
  SweepMeter::State &s = *meter.state_;
  s.FromPart(*this);
  try {
    s.Results(rows);
  } catch (const std::bad_alloc &) {
    rows.clear();
  }
  return rows;
}

}  // namespace meters
