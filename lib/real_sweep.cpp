// meters, levels in the samples' own units: the grid model at a real level
// as a mask (MaskLevel), the levels of a real sweep (RealLevels), and the
// sweep of rows of doubles at real levels (RealSweep).
//
// Supports any finite levels, ascending, up to 65535 of them; NaN samples
// (never selected), infinities. Refuses (ok() false) levels that are not
// ascending or too many, a segment below 1 for the curve, memory it cannot
// have.
//
// Ranks. With the levels l_0 <= ... <= l_{L-1}, a sweep above maps a value x
// to r(x) = #{q : l_q <= x}, a sweep below to r(x) = #{q : l_q >= x}; a NaN
// to 0. At the whole level k (1 to L) the ranks at or above k are exactly
// the values at or above l_{k-1} (above), at or below l_{L-k} (below): r is
// a count of the levels a value reaches, and they are reached in order. The
// frame, a sample 0, has the rank r(0). So SweepMeter on the ranks, with its
// frame at r(0), gives every level's grid columns and euler4 and euler8 as
// it gives them for that level's mask, whatever the values between.
//
// The curve's Euler number needs the values, not only the ranks, at one
// place: whether a saddle cell joins its inside corners. SweepMeter's
// curve_euler is euler4's sum (pixels, pairs and windows of the image) plus
// the terms of the frame (pairs with a frame point, frame cells: functions
// of ranks, mirrored here from sweep.cpp) less the joined saddles. A window
// is a saddle at the ranks max(outside) < k <= min(inside) of one diagonal,
// and is joined there when the exact sum of its field values is at or above
// 0, as CurveMeter decides its saddles at segment 1 (its field values, its
// stand-ins for NaNs and for values beyond 2^1000); without a NaN that sum
// falls as k rises (the level moves away from the inside), so the joined
// ranks are those up to the last k at which it holds, found by bisection.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "check.h"
#include "field.h"
#include "meters.h"

namespace meters {
namespace {

// Values beyond this in size count as it in the saddles' sums, as CurveMeter
// bounds its field values: every sum stays finite and exact.
constexpr double kLargestValue = 0x1p1000;

inline double Bounded(double f) { return f > kLargestValue ? kLargestValue : f < -kLargestValue ? -kLargestValue : f; }

}  // namespace

MaskLevel::MaskLevel(double level, bool below) : level_(level), below_(below), zero_selected_(Selects(0.0)) {}

void MaskLevel::Map(const double *values, std::uint32_t width, std::uint16_t *mask) const {
  const std::uint16_t selected = zero_selected_ ? 0 : 1, other = zero_selected_ ? 1 : 0;
  for (std::uint32_t j = 0; j < width; ++j) mask[j] = Selects(values[j]) ? selected : other;
}

std::optional<RealLevels> RealLevels::FromWord(const char *word, bool whole) {
  const std::optional<RealLevels> levels = Parts(word, whole);
  if (!levels || levels->Values().empty()) return std::nullopt;
  return levels;
}

std::optional<RealLevels> RealLevels::Parts(const char *word, bool whole) {
  double parts[3] = {0, 0, 1};
  int count = 0;
  const char *at = word;
  for (;;) {
    if (count == 3) return std::nullopt;
    const char *colon = std::strchr(at, ':');
    const std::string part = colon ? std::string(at, colon) : std::string(at);
    const std::optional<double> value = WholeReal(part.c_str());
    if (!value || (whole && *value != std::floor(*value))) return std::nullopt;
    parts[count++] = *value;
    if (colon == nullptr) break;
    at = colon + 1;
  }
  if (count < 2) return std::nullopt;
  return RealLevels{parts[0], parts[1], parts[2]};
}

// The count is floor((to - from) / step) + 1, the quotient taken a part in
// 2^40 larger so that a TO that the steps reach but for their roundings is
// a level ("0.1:0.3:0.1" is 0.1, 0.2 and 0.3); level k is the double from +
// k step, and no level lies beyond `to`. Counted, not stepped until beyond
// `to`: a step below the spacing of the doubles there (1 at 1e300) adds
// nothing. None when they are not valid or more than kMost.
std::vector<double> RealLevels::Values() const {
  std::vector<double> values;
  const double span = (to - from) / step, counted = span + span * 0x1p-40;
  if (!(from <= to) || !(step > 0) || !std::isfinite(to - from) || !(counted < static_cast<double>(kMost)))
    return values;
  const std::size_t count = static_cast<std::size_t>(std::floor(counted)) + 1;
  for (std::size_t n = 0; n < count; ++n) values.push_back(std::min(from + static_cast<double>(n) * step, to));
  return values;
}

struct RealSweep::State {
  std::uint32_t width = 0, height = 0;
  bool below = false;
  std::size_t count = 0;  // L
  // The level of each whole level k of the ranks, 1 to L (index 0 unused).
  std::vector<double> at_rank;
  std::vector<double> ascending;
  std::uint16_t frame = 0;  // r(0)
  std::unique_ptr<SweepMeter> ranks;
  std::vector<std::unique_ptr<CurveMeter>> curves;  // one per level, none with grid_only
  // The rows of ranks (framed: the frame at 0 and width + 1) and values,
  // above and current.
  std::vector<std::uint16_t> rank_row[2];
  std::vector<double> value_row[2];
  // The smallest and largest value of each of the two rows, NaNs left out:
  // the bounds of their field values at any level (CurveMeter's margin).
  double row_lo[2] = {0, 0}, row_hi[2] = {0, 0};
  // curve_euler's terms beyond euler4, over the ranks 0 to L + 1: a prefix
  // sum gives a rank's term.
  std::vector<std::int64_t> terms;
  CheckCounter check;

  std::uint16_t Rank(double x) const {
    if (x != x) return 0;
    const auto begin = ascending.begin(), end = ascending.end();
    const std::size_t r = below ? static_cast<std::size_t>(end - std::lower_bound(begin, end, x))
                                : static_cast<std::size_t>(std::upper_bound(begin, end, x) - begin);
    return static_cast<std::uint16_t>(r);
  }
  // The term holds n at every rank up to v.
  void AtMost(std::uint32_t v, std::int64_t n) {
    terms[0] += n;
    terms[v + 1] -= n;
  }
  void Row(const double *values, bool top, bool bottom);
  void AlongFrame(const std::uint16_t *t);
  bool Joined(const double corner[4], std::size_t k) const;
  void Saddle(const double corner[4], std::uint32_t lo, std::uint32_t hi);
};

RealSweep::RealSweep(std::uint32_t width, std::uint32_t height, std::vector<double> levels, bool below, double Ux,
                     double Uy, std::int32_t segment, bool grid_only)
    : height_(height), levels_(std::move(levels)) {
  const std::size_t count = levels_.size();
  if (count == 0 || count > RealLevels::kMost || width == 0 || height == 0 || (!grid_only && segment < 1) ||
      width > UINT32_MAX - 2)
    return;
  for (std::size_t q = 0; q < count; ++q)
    if (!std::isfinite(levels_[q]) || (q > 0 && levels_[q] < levels_[q - 1])) return;
  try {
    state_.reset(new State());
    State &s = *state_;
    s.width = width;
    s.height = height;
    s.below = below;
    s.count = count;
    s.ascending = levels_;
    s.at_rank.assign(count + 1, 0.0);
    for (std::size_t k = 1; k <= count; ++k) s.at_rank[k] = below ? levels_[count - k] : levels_[k - 1];
    s.frame = s.Rank(0.0);
    const SweepLevels ranks{1, static_cast<std::int32_t>(count), 1};
    s.ranks.reset(new SweepMeter(width, height, 16, ranks, false, Ux, Uy, 1, true));
    if (!s.ranks->ok()) throw std::bad_alloc();
    s.ranks->SetFrame(s.frame);
    const std::size_t columns = static_cast<std::size_t>(width) + 2;
    for (int r = 0; r < 2; ++r) {
      s.rank_row[r].assign(columns, s.frame);
      s.value_row[r].assign(columns, 0.0);
    }
    s.terms.assign(count + 2, 0);
    if (!grid_only) {
      s.curves.reserve(count);
      for (const double level : levels_) {
        s.curves.emplace_back(new CurveMeter(width, height, segment, Ux, Uy, CurveLevel{level, below}));
        if (!s.curves.back()->ok()) throw std::bad_alloc();
      }
    }
    result_.reserve(count);
  } catch (const std::bad_alloc &) {
    state_.reset();
    return;
  }
  ok_ = true;
}

RealSweep::~RealSweep() = default;

void RealSweep::SetCheck(Check check) {
  if (state_ == nullptr) return;
  state_->ranks->SetCheck(check);
  for (auto &c : state_->curves) c->SetCheck(check);
  state_->check.Set(std::move(check));
}

bool RealSweep::AddRow(const double *values) {
  if (!ok_ || rows_ == height_) return false;
  state_->Row(values, rows_ == 0, rows_ + 1 == height_);
  if (++rows_ == height_) Finish();
  return true;
}

// Whether the saddle whose corners hold `corner` (the outside ones may be
// NaN) is joined at rank k, exactly as CurveMeter decides it at segment 1:
// the exact sum of its corners' field values at or above 0, each value
// s x - s l as CurveMeter forms it (lead s x, offset -s l; beyond 2^1000 the
// bounded field value), a NaN standing at -margin, the margin of the pair of
// rows at that level: their largest field magnitude (of their smallest or
// largest value, or of the frame's 0) times 2^-40, plus 2^-1000.
bool RealSweep::State::Joined(const double corner[4], std::size_t k) const {
  const double side = below ? -1.0 : 1.0, offset = -side * at_rank[k];
  auto field = [&](double x) { return Bounded(side * x + offset); };
  field::Accumulator sum;
  double margin = -1;
  for (int c = 0; c < 4; ++c) {
    const double x = corner[c];
    if (x != x) {
      if (margin < 0) {
        double largest = std::fabs(Bounded(offset));
        for (int r = 0; r < 2; ++r)
          largest = std::max({largest, std::fabs(field(row_lo[r])), std::fabs(field(row_hi[r]))});
        margin = largest * 0x1p-40 + 0x1p-1000;
      }
      sum.Add(-margin, 1);
    } else if (std::fabs(side * x + offset) <= kLargestValue) {
      sum.Add(side * x, 1);
      sum.Add(offset, 1);
    } else {
      sum.Add(field(x), 1);
    }
  }
  return sum.Sign() >= 0;
}

// A saddle at the ranks lo to hi: the joined ones counted. Without a NaN the
// sum falls as the rank rises (the level moves away from the inside; a
// bounded value stays), so the joined ranks run from lo up to the last one,
// found by bisection; a NaN's stand-in follows the rows' margin at each
// level, so each rank is asked.
void RealSweep::State::Saddle(const double corner[4], std::uint32_t lo, std::uint32_t hi) {
  const bool nan = corner[0] != corner[0] || corner[1] != corner[1] || corner[2] != corner[2] ||
                   corner[3] != corner[3];
  if (nan) {
    for (std::uint32_t k = lo; k <= hi; ++k)
      if (Joined(corner, k)) terms[k] -= 1, terms[k + 1] += 1;
    check.Add(hi - lo + 1);
    return;
  }
  if (!Joined(corner, lo)) return;
  std::uint32_t good = lo, bad = hi + 1;
  while (bad - good > 1) {
    const std::uint32_t mid = good + (bad - good) / 2;
    (Joined(corner, mid) ? good : bad) = mid;
  }
  terms[lo] -= 1;
  terms[good + 1] += 1;
}

void RealSweep::State::Row(const double *values, bool top, bool bottom) {
  const std::uint32_t w = width;
  std::uint16_t *t = rank_row[1].data();
  const std::uint16_t *p = rank_row[0].data();
  double *x = value_row[1].data();
  const double *xp = value_row[0].data();
  const std::uint16_t f = frame;
  t[0] = t[w + 1] = f;
  double lo_value = HUGE_VAL, hi_value = -HUGE_VAL;
  for (std::uint32_t j = 0; j < w; ++j) {
    x[j + 1] = values[j];
    t[j + 1] = Rank(values[j]);
    if (values[j] == values[j]) lo_value = std::min(lo_value, values[j]), hi_value = std::max(hi_value, values[j]);
  }
  if (lo_value > hi_value) lo_value = hi_value = 0;  // all NaN: each stands at 0 in the field's magnitude
  row_lo[1] = lo_value;
  row_hi[1] = hi_value;
  ranks->AddRow(t + 1);
  for (auto &curve : curves) curve->AddRow(values);
  check.Add(w);

  // The row's ends: a pair each with a frame point.
  for (const std::uint16_t end : {t[1], t[w]}) AtMost(std::min(end, f), -1);
  if (top) {
    AlongFrame(t);
  } else {
    // The frame cells at the row's ends, and the saddles between the rows.
    for (const std::uint32_t j : {1u, w}) AtMost(std::min(std::min(p[j], t[j]), f), 1);
    for (std::uint32_t j = 1; j < w; ++j) {
      const std::uint16_t a = p[j], b = p[j + 1], c = t[j], d = t[j + 1];
      std::uint32_t lo, hi;
      if (std::min(a, d) > std::max(b, c)) {
        lo = std::max(b, c) + 1u, hi = std::min(a, d);
      } else if (std::min(b, c) > std::max(a, d)) {
        lo = std::max(a, d) + 1u, hi = std::min(b, c);
      } else {
        continue;
      }
      const double corner[4] = {xp[j], xp[j + 1], x[j], x[j + 1]};
      Saddle(corner, lo, hi);
    }
  }
  if (bottom) AlongFrame(t);
  std::swap(rank_row[0], rank_row[1]);
  std::swap(value_row[0], value_row[1]);
  row_lo[0] = row_lo[1];
  row_hi[0] = row_hi[1];
}

// The first or the last row against the frame beyond it: its pairs with
// frame points and the frame cells, as sweep.cpp's AlongFrame counts them
// for curve_euler and not for euler4.
void RealSweep::State::AlongFrame(const std::uint16_t *t) {
  const std::uint32_t w = width;
  const std::uint16_t f = frame;
  for (std::uint32_t j = 1; j <= w; ++j) AtMost(std::min(t[j], f), -1);
  for (std::uint32_t k = 0; k <= w; ++k) AtMost(std::min(std::min(t[k], t[k + 1]), f), 1);
}

void RealSweep::Finish() {
  State &s = *state_;
  const std::vector<SweepRow> &ranked = s.ranks->Result();
  const std::size_t count = s.count;
  result_.assign(count, SweepRow{});
  std::int64_t term = s.terms[0];
  std::vector<std::int64_t> at(count + 1, 0);
  for (std::size_t k = 1; k <= count; ++k) at[k] = term += s.terms[k];
  for (std::size_t q = 0; q < count; ++q) {
    const std::size_t k = s.below ? count - q : q + 1;
    SweepRow &row = result_[q];
    row = ranked[k - 1];
    row.level = 0;
    if (!s.curves.empty()) {
      const Measure m = s.curves[q]->Result();
      row.curve_length = m.length;
      row.curve_area = m.area;
      row.curve_euler = row.euler4 + at[k];
    }
  }
  state_.reset();
}

}  // namespace meters
