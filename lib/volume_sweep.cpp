// meters, the voxel model at every level in one pass: VolumeMeter's volume,
// surface and Euler numbers at each level of a sweep, from histograms of the
// slices' maxima and minima, in O(voxels + levels).
//
// Supports the levels 0 to 65535, either side, any voxel sizes, any shape
// VolumeMeter takes. Refuses (ok() false) invalid levels, such shapes, and
// memory it cannot have.
//
// One frame of reference, as in the 2-D sweep: a sweep below the level L is
// the sweep above 65535 - L of t = 65535 - s, so the pass works on t (s, or
// s ^ 0xFFFF) and selects t >= lambda. The frame's class is that of a
// sample 0, whose t is f (0 above, 65535 below).
//
// The level 0 (lambda = 0) selects every voxel and the frame: the volume is
// whole, no face lies between selected and other, and both Euler numbers
// are 1. At every other level lambda >= 1 a t of 0 is never selected, so the
// slices are framed by points of t = 0 for the Euler numbers and the faces
// with the frame are added apart, with its own t.
//
// Counting over levels. A set of voxels is all selected at lambda when its
// smallest t is at or above lambda, and has one selected when its largest
// is. Over the framed volume (the frame never selected), with N(kind) the
// count of the sets of a kind whose largest (or smallest) t is at or above
// lambda, and each kind a histogram summed from the top:
//
//   P    the voxels;
//   Mx, My, Mz   the pairs of neighbours along x, y, z, frame points
//        included, by their largest t: each voxel lies in two pairs of each
//        direction, so the pairs with both selected are 2 P - Md (the
//        sum over pairs of the selected voxels in each is 2 P, and is
//        Md + the pairs with both); the frame's pairs have none;
//   SQmax, SQmin the 2 x 2 squares of every plane, frame points included,
//        by their largest and smallest t;
//   CBmax, CBmin the 2 x 2 x 2 blocks, likewise.
//
// Then, the cells of the two complexes (volume_internal.h) counted whole:
//   euler26 = CBmax (vertices) - SQmax (edges) + (Mx + My + Mz) (faces) - P
//   euler6  = P - (6 P - Mx - My - Mz) (dual edges) + SQmin - CBmin;
// and the faces along d split by the level: the pairs inside the volume
// with one selected, Md less the pairs with the frame less those with both,
// 2 Md - 2 P - (ends at or above lambda), plus the faces with the frame
// itself, split when min(t, f) < lambda <= max(t, f): the volume's ends
// along d go into difference arrays over the levels, O(surface of the box)
// of them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "meters.h"
#include "volume_internal.h"

namespace meters {
namespace {

constexpr std::size_t kValues = 65536;
constexpr std::uint16_t kFlip = 0xFFFF;
// The histograms of one value side by side: one cache line holds all eight
// counters of a value, which a flat stretch of a smooth volume increments
// together.
enum Kind { kVoxels, kMaxX, kMaxY, kMaxZ, kSquareMax, kSquareMin, kCubeMax, kCubeMin, kKinds };
// Each value's counters in two copies, taken by turns along the row: in a
// smooth volume neighbours often have the same value, and increments of one
// counter would each wait for the one before.
constexpr std::size_t kCopies = 2;
constexpr std::size_t kLine = kCopies * kKinds;  // the counters of one value

// `count` zeroed counters, or null. From calloc, which takes large blocks as
// fresh pages from the system: the pages of values that no voxel has cost
// no memory.
struct Free {
  void operator()(void *block) const { std::free(block); }
};
using Counters = std::unique_ptr<std::uint64_t[], Free>;
using SmallCounters = std::unique_ptr<std::uint32_t[], Free>;

inline std::uint16_t Max(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }
inline std::uint16_t Min(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }

// The larger and smaller of x[i] and y[i], i < n. Apart from the callers'
// loops, with the arrays declared apart, so that the compiler vectorises it
// (four outputs and four inputs in one loop are more overlaps than it checks).
template <typename T>
void MaxMin(const T *__restrict x, const T *__restrict y, T *__restrict high, T *__restrict low, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const T p = x[i], q = y[i];
    high[i] = p > q ? p : q;
    low[i] = p < q ? p : q;
  }
}

// A row's t = s ^ flip into `to` and their low bytes into `bytes`; gives
// the bits of the t together. Apart, with the arrays declared apart, so that
// the compiler vectorises it.
std::uint16_t Store(const std::uint16_t *__restrict row, std::uint16_t flip, std::uint16_t *__restrict to,
                    std::uint8_t *__restrict bytes, std::size_t n) {
  std::uint16_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = static_cast<std::uint16_t>(row[i] ^ flip);
    to[i] = t;
    bytes[i] = static_cast<std::uint8_t>(t);
    bits = static_cast<std::uint16_t>(bits | t);
  }
  return bits;
}

// Slices whose t all lie below 2^8 (8-bit samples swept above, the frame's 0
// among them) are compared as bytes, from a byte copy of each slice: SSE2
// takes 16 at a time, and the larger and smaller of unsigned bytes in one
// instruction each (of unsigned 16-bit numbers in two). They count in a
// small copy of the histograms: 2^8 values of 32-bit counters, 16 KB, which
// stays in the first-level cache where the 64-bit histograms of 8-bit noise
// fill it. It holds each kind's counters of one copy together (kind, copy,
// value), so that an increment is a load of the byte and an add at the
// kind's counters. It is added to the histograms before a counter could
// wrap and at the end.
constexpr int kByteBits = 8;
constexpr std::size_t kByteValues = std::size_t{1} << kByteBits;
// The most increments of one counter a row of windows makes (three squares
// a window), which Flush keeps below 2^32.
constexpr std::uint64_t kRowIncrements = 3;

}  // namespace

struct VolumeSweep::State {
  std::uint32_t W, H, D;
  std::size_t stride, plane;
  SweepLevels levels;
  bool below;
  std::uint16_t flip, frame;
  VoxelAreas areas;
  // The slice before ([0]) and the one being filled ([1]), of t, framed by 0.
  std::unique_ptr<std::uint16_t[]> slice[2];
  std::unique_ptr<std::uint8_t[]> bytes[2];  // their low bytes, which are t where bits[] says so
  // A row of windows: each column's larger and smaller sample of the two
  // rows, in each slice, and the values of one kind.
  std::unique_ptr<std::uint16_t[]> scratch[6];
  std::unique_ptr<std::uint8_t[]> scratch8[6];  // the same of bytes
  Counters counts;  // kValues x kCopies x kKinds
  SmallCounters small_counts;  // kByteValues x kLine
  std::uint64_t pending = 0;  // increments of one counter since the last Flush, at most
  // Whether the slice before ([0]) and the one being filled ([1]) hold only
  // t below 2^8: the bits of their t together.
  std::uint16_t bits[2] = {0, 0};
  bool byte_rows = false;  // a row's increments leave room below 2^32 in the small copy
  // Per direction, the difference arrays of the faces at the volume's ends:
  // a prefix sum gives their count at a level.
  std::unique_ptr<std::int64_t[]> ends[3];
  std::uint32_t row = 0, slices = 0;

  State(SweepLevels l, bool b, VoxelSize size)
      : levels(l), below(b), flip(b ? kFlip : 0), frame(flip), areas(size) {}
  bool Allocate();
  // The slice [b] against the slice [a] before it.
  void Pair(int a, int b, bool b_image, bool as_bytes) {
    if (as_bytes) PairOf<std::uint8_t>(a, b, b_image);
    else PairOf<std::uint16_t>(a, b, b_image);
  }
  template <typename T>
  void PairOf(int a_slice, int b_slice, bool b_image);
  void Flush();
  // An end of the volume along d with the value t: it is in a pair with the
  // frame, counted in Md while t >= lambda, and its face with the frame is
  // split while min(t, f) < lambda <= max(t, f).
  void End(int d, std::uint16_t t) {
    std::int64_t *e = ends[d].get();
    e[0] -= 1;
    e[t + 1] += 1;
    e[Min(t, frame) + 1] += 1;
    e[Max(t, frame) + 1] -= 1;
  }
  void Results(std::vector<VolumeSweepRow> &out);
};

bool VolumeSweep::State::Allocate() {
  for (auto &s : slice) {
    if ((s = volume::Allocate<std::uint16_t>(plane)) == nullptr) return false;
    std::fill(s.get(), s.get() + plane, std::uint16_t{0});
  }
  for (auto &s : bytes) {
    if ((s = volume::Allocate<std::uint8_t>(plane)) == nullptr) return false;
    std::fill(s.get(), s.get() + plane, std::uint8_t{0});
  }
  for (auto &row : scratch)
    if ((row = volume::Allocate<std::uint16_t>(stride)) == nullptr) return false;
  for (auto &row : scratch8)
    if ((row = volume::Allocate<std::uint8_t>(stride)) == nullptr) return false;
  counts.reset(static_cast<std::uint64_t *>(std::calloc(kValues * kLine, sizeof(std::uint64_t))));
  if (counts == nullptr) return false;
  small_counts.reset(static_cast<std::uint32_t *>(std::calloc(kByteValues * kLine, sizeof(std::uint32_t))));
  if (small_counts == nullptr) return false;
  for (auto &e : ends) {
    if ((e = volume::Allocate<std::int64_t>(kValues + 1)) == nullptr) return false;
    std::fill(e.get(), e.get() + kValues + 1, std::int64_t{0});
  }
  return true;
}

// The slice b against the slice a before it, framed by 0 (a slice of the
// frame is all 0); b_image when b is a slice of the volume; kBytes when both
// hold only t below 2^8. Every window, square, pair and voxel of the framed
// volume that involves a voxel of b, and no slice after it, is counted here:
// the blocks and the squares across the two slices, and b's own squares,
// pairs along rows and columns and voxels. Each row of windows forms its
// values first, kind by kind, in loops without a branch (which the compiler
// vectorises), then counts them two kinds to a loop, so that two chains of
// increments run side by side. With kBytes (T a byte) into the small copy.
template <typename T>
void VolumeSweep::State::PairOf(int a_slice, int b_slice, bool b_image) {
  constexpr bool kBytes = sizeof(T) == 1;
  const T *a, *b;
  if constexpr (kBytes) a = bytes[a_slice].get(), b = bytes[b_slice].get();
  else a = slice[a_slice].get(), b = slice[b_slice].get();
  std::uint64_t *const n = counts.get();
  std::uint32_t *const t = small_counts.get();
  T *ha, *la, *hb, *lb, *most, *least;
  if constexpr (kBytes) {
    ha = scratch8[0].get(), la = scratch8[1].get(), hb = scratch8[2].get(), lb = scratch8[3].get();
    most = scratch8[4].get(), least = scratch8[5].get();
  } else {
    ha = scratch[0].get(), la = scratch[1].get(), hb = scratch[2].get(), lb = scratch[3].get();
    most = scratch[4].get(), least = scratch[5].get();
  }
  auto larger = [](T x, T y) -> T { return x > y ? x : y; };
  auto smaller = [](T x, T y) -> T { return x < y ? x : y; };
  // Counts the values from..to of `high` as kind kh and of `low` as kl.
  auto count = [n, t](const T *high, Kind kh, const T *low, Kind kl, std::size_t from, std::size_t to) {
    std::size_t i = from;
    if (kBytes) {
      std::uint32_t *const h0 = t + kh * kCopies * kByteValues, *const h1 = h0 + kByteValues;
      std::uint32_t *const l0 = t + kl * kCopies * kByteValues, *const l1 = l0 + kByteValues;
      for (; i < to; i += 2) {
        ++h0[high[i]];
        ++l0[low[i]];
        ++h1[high[i + 1]];
        ++l1[low[i + 1]];
      }
      if (i == to) {
        ++h0[high[i]];
        ++l0[low[i]];
      }
      return;
    }
    std::uint64_t *const other = n + kKinds;  // the second copy
    for (; i < to; i += 2) {
      ++n[high[i] * kLine + kh];
      ++n[low[i] * kLine + kl];
      ++other[high[i + 1] * kLine + kh];
      ++other[low[i + 1] * kLine + kl];
    }
    if (i == to) {
      ++n[high[i] * kLine + kh];
      ++n[low[i] * kLine + kl];
    }
  };
  auto count_one = [n, t](const T *values, Kind kind, std::size_t from, std::size_t to) {
    std::size_t i = from;
    if (kBytes) {
      std::uint32_t *const c0 = t + kind * kCopies * kByteValues, *const c1 = c0 + kByteValues;
      for (; i < to; i += 2) {
        ++c0[values[i]];
        ++c1[values[i + 1]];
      }
      if (i == to) ++c0[values[i]];
      return;
    }
    std::uint64_t *const other = n + kKinds;
    for (; i < to; i += 2) {
      ++n[values[i] * kLine + kind];
      ++other[values[i + 1] * kLine + kind];
    }
    if (i == to) ++n[values[i] * kLine + kind];
  };
  const std::size_t S = stride;
  const std::uint32_t w = W;
  for (std::uint32_t j = 0; j <= H; ++j) {
    if (kBytes && pending > UINT32_MAX - kRowIncrements * (w + 2)) Flush();
    pending += kRowIncrements * (w + 2);
    const T *a0 = a + j * S, *a1 = a0 + S, *b0 = b + j * S, *b1 = b0 + S;
    MaxMin(a0, a1, ha, la, w + 2);
    MaxMin(b0, b1, hb, lb, w + 2);
    for (std::uint32_t i = 0; i <= w; ++i) {  // the blocks
      most[i] = larger(larger(ha[i], ha[i + 1]), larger(hb[i], hb[i + 1]));
      least[i] = smaller(smaller(la[i], la[i + 1]), smaller(lb[i], lb[i + 1]));
    }
    count(most, kCubeMax, least, kCubeMin, 0, w);
    for (std::uint32_t i = 1; i <= w; ++i) {  // the squares across rows and slices
      most[i] = larger(ha[i], hb[i]);
      least[i] = smaller(la[i], lb[i]);
    }
    count(most, kSquareMax, least, kSquareMin, 1, w);
    if (b_image) {
      for (std::uint32_t i = 0; i <= w; ++i) {  // b's squares across rows and columns
        most[i] = larger(hb[i], hb[i + 1]);
        least[i] = smaller(lb[i], lb[i + 1]);
      }
      count(most, kSquareMax, least, kSquareMin, 0, w);
      count_one(hb, kMaxY, 1, w);
    }
    if (j == 0) continue;
    for (std::uint32_t i = 0; i <= w; ++i) {  // the squares across columns and slices, in row j
      most[i] = larger(larger(a0[i], a0[i + 1]), larger(b0[i], b0[i + 1]));
      least[i] = smaller(smaller(a0[i], a0[i + 1]), smaller(b0[i], b0[i + 1]));
    }
    count(most, kSquareMax, least, kSquareMin, 0, w);
    if (!b_image) {
      for (std::uint32_t i = 1; i <= w; ++i) most[i] = larger(a0[i], b0[i]);
      count_one(most, kMaxZ, 1, w);
      continue;
    }
    for (std::uint32_t i = 1; i <= w; ++i) most[i] = larger(a0[i], b0[i]);  // b's pairs along z
    count(most, kMaxZ, b0, kVoxels, 1, w);
    for (std::uint32_t i = 0; i <= w; ++i) least[i] = larger(b0[i], b0[i + 1]);
    count_one(least, kMaxX, 0, w);
  }
  const std::uint16_t *const a16 = slice[a_slice].get(), *const b16 = slice[b_slice].get();
  if (b_image) {
    for (std::uint32_t j = 1; j <= H; ++j) {
      End(0, b16[j * S + 1]);
      End(0, b16[j * S + W]);
    }
    for (std::uint32_t i = 1; i <= W; ++i) {
      End(1, b16[S + i]);
      End(1, b16[H * S + i]);
    }
  }
  // The first slice against the frame before it, the last against the frame after.
  const std::uint16_t *end = slices == 0 ? b16 : !b_image ? a16 : nullptr;
  if (end != nullptr)
    for (std::uint32_t j = 1; j <= H; ++j)
      for (std::uint32_t i = 1; i <= W; ++i) End(2, end[j * S + i]);
}

// The small copy into the histograms, then from 0 again.
void VolumeSweep::State::Flush() {
  std::uint32_t *const t = small_counts.get();
  std::uint64_t *const n = counts.get();
  for (std::size_t kind = 0; kind < kKinds; ++kind)
    for (std::size_t copy = 0; copy < kCopies; ++copy)
      for (std::size_t v = 0; v < kByteValues; ++v)
        n[v * kLine + copy * kKinds + kind] += t[(kind * kCopies + copy) * kByteValues + v];
  std::fill(t, t + kByteValues * kLine, std::uint32_t{0});
  pending = 0;
}

VolumeSweep::VolumeSweep(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                         SweepLevels levels, bool below)
    : VolumeFeed(width, height, depth) {
  std::size_t stride, plane;
  if (!levels.valid() || !volume::Shape(width, height, depth, &stride, &plane)) return;
  std::unique_ptr<State> s(new (std::nothrow) State(levels, below, size));
  if (s == nullptr) return;
  s->W = width;
  s->H = height;
  s->D = depth;
  s->stride = stride;
  s->plane = plane;
  s->byte_rows = kRowIncrements * (std::uint64_t{width} + 2) <= UINT32_MAX / 2;
  if (!s->Allocate()) return;
  try {
    result_.reserve(levels.count());
  } catch (const std::bad_alloc &) {
    return;
  }
  state_ = std::move(s);
}

VolumeSweep::~VolumeSweep() = default;

bool VolumeSweep::AddRow(const std::uint16_t *row) {
  if (state_ == nullptr) return false;
  State &s = *state_;
  const std::size_t at = (s.row + 1) * s.stride + 1;
  std::uint16_t *const to = s.slice[1].get() + at;
  std::uint8_t *const to_bytes = s.bytes[1].get() + at;
  s.bits[1] = static_cast<std::uint16_t>(s.bits[1] | Store(row, s.flip, to, to_bytes, s.W));
  if (++s.row < s.H) return true;
  s.row = 0;
  const bool bytes = s.byte_rows && (s.bits[0] | s.bits[1]) >> kByteBits == 0;
  s.Pair(0, 1, true, bytes);
  if (++s.slices == s.D) {
    // The frame after the last slice: all 0, in the place of the slice before.
    std::fill(s.slice[0].get(), s.slice[0].get() + s.plane, std::uint16_t{0});
    std::fill(s.bytes[0].get(), s.bytes[0].get() + s.plane, std::uint8_t{0});
    s.Pair(1, 0, false, s.byte_rows && s.bits[1] >> kByteBits == 0);
    s.Flush();
    s.Results(result_);
    complete_ = true;
    state_.reset();  // the tables go once the results are in
    return true;
  }
  std::swap(s.slice[0], s.slice[1]);
  std::swap(s.bytes[0], s.bytes[1]);
  s.bits[0] = s.bits[1];
  s.bits[1] = 0;
  return true;
}

bool VolumeSweep::AddSlice(const std::uint16_t *samples) {
  for (std::uint32_t j = 0; j < height_; ++j)
    if (!AddRow(samples + std::size_t{j} * width_)) return false;
  return true;
}

// Every level's row: the histograms summed from the top, the ends' terms
// from the bottom. In 64-bit arithmetic modulo 2^64: a term such as 6 P may
// not fit where the result does (each is a count of voxels, faces or a
// difference of counts of cells, below 2^63), and the sum modulo 2^64 is the
// result.
void VolumeSweep::State::Results(std::vector<VolumeSweepRow> &out) {
  const std::size_t count = levels.count();
  out.assign(count, VolumeSweepRow{});
  auto row_at = [&](std::size_t lambda) -> VolumeSweepRow * {
    const std::int64_t level = below ? 65535 - static_cast<std::int64_t>(lambda) : static_cast<std::int64_t>(lambda);
    if (level < levels.from || level > levels.to || (level - levels.from) % levels.step != 0) return nullptr;
    VolumeSweepRow *r = &out[static_cast<std::size_t>((level - levels.from) / levels.step)];
    r->level = static_cast<std::int32_t>(level);
    return r;
  };
  // The ends' terms at every lambda: their prefix sums, in place.
  std::int64_t *prefix[3];
  for (int d = 0; d < 3; ++d) {
    prefix[d] = ends[d].get();
    for (std::size_t v = 1; v < kValues; ++v) prefix[d][v] += prefix[d][v - 1];
  }
  std::uint64_t at_least[kKinds] = {};
  const std::uint64_t *const n = counts.get();
  for (std::size_t lambda = kValues - 1; lambda >= 1; --lambda) {
    for (int k = 0; k < kKinds; ++k) at_least[k] += n[lambda * kLine + k] + n[lambda * kLine + kKinds + k];
    VolumeSweepRow *r = row_at(lambda);
    if (r == nullptr) continue;
    const std::uint64_t P = at_least[kVoxels], M[3] = {at_least[kMaxX], at_least[kMaxY], at_least[kMaxZ]};
    r->voxels = P;
    for (int d = 0; d < 3; ++d) r->faces[d] = 2 * M[d] - 2 * P + static_cast<std::uint64_t>(prefix[d][lambda]);
    const std::uint64_t pairs = M[0] + M[1] + M[2];
    r->euler26 = static_cast<std::int64_t>(at_least[kCubeMax] - at_least[kSquareMax] + pairs - P);
    r->euler6 = static_cast<std::int64_t>(P - 6 * P + pairs + at_least[kSquareMin] - at_least[kCubeMin]);
    areas.Complete(*r);
  }
  if (VolumeSweepRow *r = row_at(0)) {
    r->voxels = std::uint64_t{W} * H * D;
    r->euler6 = r->euler26 = 1;
    areas.Complete(*r);
  }
}

}  // namespace meters
