// meters, regions: every connected region of the selection measured apart,
// on the pixel grid or on the interpolated surface, in one pass over the
// rows.
//
// Both models see the image framed by one point on every side with the
// class of a sample 0 (framed column k is image column k - 1). A point in
// the selection is a node; nodes are joined along rows and columns, and
// across the diagonal of a cell where the model says so: always on the grid
// with connectivity 8, never with 4; on the surface where the cell's
// sub-cells, as CurveMeter computes them, join its two diagonal corners:
// their points' sides and their saddles decided exactly, as CurveMeter
// decides them (field.h), so that a cell's inside always reaches one of
// its corners (along a row of sub-grid points the exact values are linear,
// so the inside ones run to the cell's edge, and along the edge to a
// corner) and the cells on either side of an edge see the same points.
//
// Labels: each row is cut into runs of nodes; a run takes the label of the
// runs above that it touches, merging them (union-find), or a new one. A
// label holds its region's sums; merging adds them. Only the labels of the
// two rows at hand are referred to: at the end of a row every run takes its
// label's root, the labels merged away are freed, and a region none of whose
// labels is in the new row is complete and given out. So memory follows the
// width and the open regions.
//
// The order of additions. Each region's length and area receive its own
// sides or sub-cells in the order in which GridMeter or CurveMeter add them
// (rows in order; on the grid each pixel's top and left side, each row's
// right end, then the bottom of the last row; on the surface cells row by
// row and sub-cells row by row): so a region that no merge has made out of
// two labels has the very sums that the whole meter gives for the image
// with every other region moved out. Where two labels merge, their sums are
// added, which may differ from the sequential sum in the last bits; on the
// grid, when no addition of Ux and Uy can round, every order gives the same
// bits, and the sides are then counted per region, run by run, as whole
// numbers (a run's tops and the bottoms of the runs above from the overlaps
// that the labelling finds, its two ends), and multiplied out as GridMeter
// multiplies its counts. A row whose nodes are the row above's is then
// measured run by run without labelling: every region goes on unchanged.
//
// Rows that repeat. On the surface at segment 1, a crossed cell of samples
// gives its piece (length and area), and the corner whose node names its
// region, from its four samples alone (the sizes and the level are the
// meter's): a memo by those samples gives the same bits again for every
// cell that repeats them, as a 0/255 image repeats a handful of cells. A
// row whose crossed cells are mostly new (noise) leaves the memo resting
// for kMemoRest rows, its cells measured one by one as before. An image row
// whose nodes are the row above's (a stripe, a comb's teeth) takes that
// row's runs as Label would give them, and adds to each region only what
// the row above has not.
//
// Holes come from the Euler number of each region's cell complex (nodes,
// the row and column edges between nodes, the joined diagonals, the cells
// whose four corners are nodes): a connected region has V - E + F = 1 -
// holes. Each row adds 1 per run, -1 per maximal stretch of columns that are
// nodes in both rows (its vertical edges less the full cells between them),
// and -1 per joined diagonal of a cell whose only nodes are those two.
//
// Blocks. A meter of a meters::Block measures a rectangle of a larger image
// as the same pass over its rows, adding only what the block owns: every
// point, the row and column edges and the cell (its diagonals, sub-cells and
// pieces) to the right and below it, and the pixel sides that cross those
// edges. Its first row below a cut adds no tops and no cells (the block above
// owns them); its row of overlap below adds its tops, vertical edges and
// cells but no point, row edge or left side; its column of overlap on the
// right adds its left side and the cells up to it but no point, vertical edge
// or row edge. In the Euler count that is: a run ending in the column of
// overlap adds 0 rather than 1, a stretch of vertical edges ending there 0
// rather than -1, each run of the row of overlap 1 less. Labels that hold a
// seam point (the first row below a cut and the row of overlap whole, the
// first column right of a cut and the column of overlap) are pinned: never
// freed, and kept as roots when they merge, so that the point still names its
// region at the end. A region with a pinned label closes into a piece of the
// RegionPart; the others are final at once. Regions close in the order of
// (last row, first point in it), which the whole image's pass gives and a
// merge reproduces. RegionPart::Merge joins the pieces that share seam points
// (union-find over the pieces) and completes those no open point names.
#include <algorithm>
#include <cstring>
#include <new>

#include "check.h"
#include "exact_sum.h"
#include "field.h"
#include "meters.h"
#include "typical.h"

namespace meters {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// CurveMeter's bound on the field values of rows of values (curve.cpp): a
// value beyond it, an infinity too, stands at it.
constexpr double kLargestValue = 0x1p1000;
inline double Bounded(double f) {
  f = f > kLargestValue ? kLargestValue : f;
  return f < -kLargestValue ? -kLargestValue : f;
}
constexpr std::size_t kPad = 16;  // zero bytes after each row of nodes
// The memo of cells' pieces: its entries (a power of two), the bits of a
// key's hash that pick one, and the rows left without it after a row whose
// cells mostly missed.
constexpr int kMemoBits = 12;
constexpr std::size_t kMemoSize = std::size_t{1} << kMemoBits;
constexpr std::uint32_t kMemoRest = 64;

// Eight bytes loaded as a word, with the byte at the lowest address in the
// lowest bits, so that bit scans find bytes in memory order.
inline std::uint64_t Ordered(std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}

template <typename T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Nodes of one row, framed columns begin to end inclusive, and their label.
// top and bottom: the image columns (1 to W - 2) that the run shares with
// nodes of the row above and of the row below, found as the two rows' runs
// are matched; touched: a run of the row below touches it. 32 bytes, so
// that stepping through runs is a shift.
struct alignas(32) Run {
  std::uint32_t begin, end, label;
  std::int32_t euler;  // the run's share of V - E + F, from the labelling
  std::uint32_t top, bottom;
  bool touched;
};

// The image columns (first to last) that two runs hold both: no side of
// Ux between them.
inline std::uint32_t Shared(const Run &r, const Run &a, std::uint32_t first, std::uint32_t last) {
  const std::uint32_t lo = std::max(std::max(r.begin, a.begin), first), hi = std::min(std::min(r.end, a.end), last);
  return hi >= lo ? hi - lo + 1 : 0;
}

// The runs of one row: room for as many as a row can hold, allocated once
// (a row of W columns holds at most (W + 1) / 2 runs, a column apart).
struct Runs {
  std::unique_ptr<Run[]> runs;
  std::size_t count = 0;
  Run *begin() { return runs.get(); }
  Run *end() { return runs.get() + count; }
  std::size_t size() const { return count; }
  void clear() { count = 0; }
};

// A label: its parent (itself for a root) and, for a root, its region's
// sums. What every row updates comes first, in one cache line: a region
// that stays open costs its row one line.
struct alignas(64) Sums {
  std::uint32_t parent;
  bool border;
  std::int64_t x0, x1, y1;
  std::uint64_t pixels;
  std::uint64_t across, down;  // counted sides of Ux and of Uy (counting)
  std::int64_t euler;
  std::uint32_t seen;  // the last row that held it (a stamp)
  std::int64_t x, y, y0;
  double length, area;
  // A block's: its first point in its last row, y1; whether one of its
  // labels holds a seam point (then it is never freed, nor merged away
  // into a label that is not pinned); the piece it became when it closed.
  std::int64_t last_x;
  bool pinned;
  std::uint32_t piece;
};

// Two pieces of one region as one, all but the first point: the extremes
// taken, the sums added. The pass's sums and the parts' pieces alike.
template <typename To, typename From>
void JoinRest(To &a, const From &b) {
  if (b.y1 > a.y1 || (b.y1 == a.y1 && b.last_x < a.last_x)) a.last_x = b.last_x;
  a.x0 = std::min(a.x0, b.x0);
  a.y0 = std::min(a.y0, b.y0);
  a.x1 = std::max(a.x1, b.x1);
  a.y1 = std::max(a.y1, b.y1);
  a.pixels += b.pixels;
  a.across += b.across;
  a.down += b.down;
  a.length += b.length;
  a.area += b.area;
  a.euler += b.euler;
  a.border = a.border || b.border;
}

// The first point of a label that holds no point its block owns yet.
constexpr std::int64_t kFar = INT64_MAX;

// The samples that a table marks, as one range lo to lo + span (a test of
// two instructions, which compilers vectorise); `empty` when it marks none.
// The tables here mark ranges: the class of a sample is a monotone function
// of it (the field sign * s + offset is, and so is each rounding of it);
// `exact` is false if a table should ever mark something else, and then the
// table is used.
struct Range {
  std::uint16_t lo = 0, span = 0;
  bool empty = true, exact = true;
  Range() = default;
  template <typename T>
  Range(const T *table, T value) {
    long first = -1, last = -1;
    for (long v = 0; v < 65536; ++v)
      if (table[v] == value) {
        if (first < 0) first = v;
        if (last >= 0 && last != v - 1) exact = false;
        last = v;
      }
    empty = first < 0;
    if (!empty) {
      lo = static_cast<std::uint16_t>(first);
      span = static_cast<std::uint16_t>(last - first);
    }
  }
  // 1 for a sample in the range, else 0.
  std::uint8_t operator()(std::uint16_t s) const {
    return static_cast<std::uint8_t>(!empty & (static_cast<std::uint16_t>(s - lo) <= span));
  }
};

}  // namespace

struct RegionMeter::State {
  bool curve = false, ok = false, diagonal = false, frame = false;
  std::uint32_t width = 0, height = 0, rows = 0;
  std::size_t W = 0;     // the row's columns: framed, width + 2, for the whole image
  std::int64_t y = -1;   // the image row of the current framed row
  // The block (the whole image but for a meter of a block). A row's columns
  // are the frame's on the left when the block reaches that edge (lf), the
  // block's own, and then the frame's (rf) or the column of overlap (ro).
  // Local column k is image column xo + k. first and last: the block's own
  // image columns; own_last its last owned column, the frame's included.
  Block block;
  bool whole = true, lf = true, rf = true, ro = false;
  std::int64_t xo = -1;
  std::uint32_t first = 1, last = 0, own_last = 0, fed = 0, fed_rows = 0;
  // The current row: it is the block's (not the row of overlap below), and
  // the block holds the row above it (not its first row below a cut).
  bool own_row = true, between = true;
  struct SeamMark {
    std::int64_t y, x;
    std::uint32_t label;
  };
  std::vector<SeamMark> marks;      // seam points and their pinned labels
  std::vector<RegionPiece> pieces;  // the regions closed with a seam point
  struct Given {  // the words, for the part
    double Ux = 1, Uy = 1, level = 0;
    bool below = false;
    int connectivity = 8;
    std::int32_t segment = 1;
  } given;
  double Ux = 1, Uy = 1, UxUy = 1;
  // On the grid, when no addition of Ux or Uy can round: each region's
  // sides are counted, run by run, and multiplied out as GridMeter does.
  bool counting = false;
  exact::ExactSum counted{1, 1, 0, 0};
  std::size_t segments = 1, points = 2, subcells = 1;
  double sign = 1, offset = 0, margin = HUGE_VAL;
  double near = -1;  // the margin of the exact decisions (field::NearMargin)
  std::int8_t frame_class = 0;

  std::unique_ptr<std::uint8_t[]> node_of;  // per sample: a node or not
  std::unique_ptr<std::int8_t[]> class_of;  // per sample: settled class (curve)
  Range node_range, in_range, out_range;     // the same as ranges of samples
  bool ranges = false;                       // when the tables are ranges
  // The row above ([0]) and the current row ([1]), framed.
  std::unique_ptr<std::uint8_t[]> node[2];
  std::unique_ptr<std::uint32_t[]> label[2];
  std::unique_ptr<std::uint16_t[]> kept[2];  // the rows' samples (curve)
  bool frame_row[2] = {true, true};              // the row is the frame's
  std::unique_ptr<std::int8_t[]> cls[2];
  // Rows of values (a float image), taken as CurveMeter takes them: the
  // field rows as it forms them (bounded, a NaN standing at -margin), each
  // point's sign v (0 on the frame), where the NaNs are, and the largest
  // field magnitude of the row above. A meter takes rows of one kind.
  enum class Kind : std::uint8_t { kNone, kSamples, kValues } kind = Kind::kNone;
  std::unique_ptr<double[]> field_row[2], lead[2];
  std::unique_ptr<std::uint8_t[]> missing[2];
  double above_magnitude = 0;
  Runs runs[2];
  // The pieces of the last cells of samples measured at segment 1 (QuickCells),
  // by their four samples: the same samples give the same piece, to the
  // bit. A row that finds most of its cells new (noise) leaves the memo
  // alone for the next kMemoRest rows.
  struct Memo {
    std::uint64_t key;
    double length, area;
    // The corner (0 to 3, as in MixedCell) whose node names the piece's
    // region; kToMixed for a cell that MixedCell measures; kEmpty.
    std::uint8_t corner;
  };
  static constexpr std::uint8_t kToMixed = 4, kEmpty = 5;
  std::unique_ptr<Memo[]> memo;
  std::uint32_t memo_rest = 0;
  std::size_t memo_cells = 0, memo_misses = 0;  // the row's
  // One cell's sub-grid and its components (segment > 1).
  std::unique_ptr<double[]> grid, fraction, along, twist;
  std::unique_ptr<std::uint32_t[]> sub_parent, sub_region;

  std::vector<Sums> sums;
  std::vector<std::uint32_t> free_labels, dead, islands;
  std::uint32_t stamp = 0;
  std::vector<RegionMeasure> finished;
  CheckCounter check;  // the caller's check, if any

  bool Allocate();
  void StartFrame();
  void Row(const std::uint16_t *samples);
  bool StartValues();
  void ValueRow(const double *values);
  void Label();
  void SameRuns();
  void SameAttribute();
  void Steady();
  void Attribute();
  void BlockAttribute();
  void GridSides();
  void CurveCells();
  void MixedCell(std::size_t k);
  std::size_t QuickCells(std::size_t k, std::size_t end);
  [[gnu::noinline]] void QuickCell(std::size_t k, std::uint64_t key, Memo *m);
  Memo QuickPiece(std::size_t k, std::uint64_t key) const;
  void MixedSubGrid(std::size_t k);
  void Close();
  void Seams(const Runs &row);
  std::uint32_t Pin(std::uint32_t label);
  void Finish();
  RegionPart Part();
  bool Init(const Block &b);
  bool Framed(int row, std::size_t k) const {
    return frame_row[row] || (lf && k == 0) || (rf && k + 1 == W);
  }
  double Field(int row, std::size_t k) const;
  field::ExactCell Exact(std::size_t k) const;

  // Out of line: the labelling loop keeps its registers for the common case.
  [[gnu::noinline]] std::uint32_t NewLabel(std::int64_t x, std::int64_t at, bool border);
  std::uint32_t NewRunLabel(const Run &r);
  std::uint32_t Island(std::size_t k);
  [[gnu::noinline]] void Merge(Run &r, Run *a, const Run *above_end, std::uint32_t limit, std::uint32_t first,
                               std::uint32_t last);
  std::uint32_t Find(std::uint32_t a);
  [[gnu::noinline]] std::uint32_t Union(std::uint32_t a, std::uint32_t b);
  std::uint32_t SubFind(std::uint32_t a);
  void Emit(std::uint32_t r);
};

std::uint32_t RegionMeter::State::Find(std::uint32_t a) {
  while (sums[a].parent != a) {
    sums[a].parent = sums[sums[a].parent].parent;
    a = sums[a].parent;
  }
  return a;
}

// Merges the regions of a and b into the one whose first point comes first
// and returns its root; the other label is freed at the end of the row.
std::uint32_t RegionMeter::State::Union(std::uint32_t a, std::uint32_t b) {
  a = Find(a);
  b = Find(b);
  if (a == b) return a;
  // A pinned label stays a root: the seam points name it. Otherwise (and
  // always for the whole image) the first point's label.
  const bool earlier = sums[b].y < sums[a].y || (sums[b].y == sums[a].y && sums[b].x < sums[a].x);
  if (sums[a].pinned != sums[b].pinned ? sums[b].pinned : earlier) std::swap(a, b);
  Sums &A = sums[a];
  const Sums &B = sums[b];
  if (sums[a].pinned && (B.y < A.y || (B.y == A.y && B.x < A.x))) A.x = B.x, A.y = B.y;
  JoinRest(A, B);
  sums[b].parent = a;
  if (!sums[b].pinned) dead.push_back(b);
  return a;
}

std::uint32_t RegionMeter::State::NewLabel(std::int64_t x, std::int64_t at, bool border) {
  std::uint32_t l;
  if (!free_labels.empty()) {
    l = free_labels.back();
    free_labels.pop_back();
  } else {
    if (sums.size() >= kNone) throw std::bad_alloc();
    l = static_cast<std::uint32_t>(sums.size());
    sums.emplace_back();
  }
  Sums &s = sums[l];
  s.parent = l;
  s.border = border;
  s.x0 = s.x1 = s.x = s.last_x = x;
  s.y1 = s.y0 = s.y = at;
  s.pixels = s.across = s.down = 0;
  s.euler = 0;
  s.seen = 0;
  s.length = s.area = 0.0;
  s.pinned = false;
  s.piece = kNone;
  if (x == kFar) {  // no point of the block's yet: every extreme is open
    s.x0 = s.y0 = s.y = s.last_x = kFar;
    s.x1 = s.y1 = INT64_MIN;
  }
  return l;
}

// A label for a run that touches none above: its first point, or none when
// the row is the overlap below the block or the run is only the column of
// overlap on the right.
std::uint32_t RegionMeter::State::NewRunLabel(const Run &r) {
  if (!own_row || r.begin > own_last) return NewLabel(kFar, kFar, false);
  return NewLabel(xo + r.begin, y, false);
}

// A piece of the inside within one cell that holds no node. The exact
// decisions make none (see the head of this file); only a level that is
// not a finite number, whose arithmetic has no exact path, still may. It
// is a region of its own, placed at the cell's top left corner, and closes
// with its row.
std::uint32_t RegionMeter::State::Island(std::size_t k) {
  const bool ring = y - 1 < 0 || y >= static_cast<std::int64_t>(height) || (lf && k == 0) || (rf && k + 2 == W);
  const std::uint32_t l = NewLabel(xo + static_cast<std::int64_t>(k), y - 1, ring);
  sums[l].euler = 1;
  islands.push_back(l);
  return l;
}

bool RegionMeter::State::Allocate() {
  if (width == 0 || height == 0 || width > kNone - 3) return false;
  W = static_cast<std::size_t>(block.x1 - block.x0) + 1 + (lf ? 1 : 0);
  if ((node_of = meters::Allocate<std::uint8_t>(65536)) == nullptr) return false;
  for (int k = 0; k < 2; ++k) {
    // Eight bytes past the row, zero, for the labelling's words.
    if ((node[k] = meters::Allocate<std::uint8_t>(W + kPad)) == nullptr) return false;
    std::fill(node[k].get() + W, node[k].get() + W + kPad, std::uint8_t{0});
    if ((label[k] = meters::Allocate<std::uint32_t>(W)) == nullptr) return false;
    if ((runs[k].runs = meters::Allocate<Run>((W + 1) / 2)) == nullptr) return false;
    if (curve) {
      if ((kept[k] = meters::Allocate<std::uint16_t>(W)) == nullptr) return false;
      if ((cls[k] = meters::Allocate<std::int8_t>(W)) == nullptr) return false;
    }
  }
  if (curve) {
    if ((class_of = meters::Allocate<std::int8_t>(65536)) == nullptr) return false;
    if (segments == 1) {
      if ((memo = meters::Allocate<Memo>(kMemoSize)) == nullptr) return false;
      std::fill(memo.get(), memo.get() + kMemoSize, Memo{0, 0.0, 0.0, kEmpty});
    }
    if (segments > 1) {
      // (segments + 1)^2 sub-grid points; the segment is at most 2^31 - 1.
      if (points > SIZE_MAX / points || points * points > SIZE_MAX / sizeof(double) / 2) return false;
      const std::size_t n = points * points;
      if ((grid = meters::Allocate<double>(n)) == nullptr) return false;
      if ((sub_parent = meters::Allocate<std::uint32_t>(n)) == nullptr) return false;
      if ((sub_region = meters::Allocate<std::uint32_t>(n)) == nullptr) return false;
      if (n > kNone) return false;
      fraction = meters::Allocate<double>(points);
      along = meters::Allocate<double>(points);
      twist = meters::Allocate<double>(points);
      if (fraction == nullptr || along == nullptr || twist == nullptr) return false;
      for (std::size_t k = 0; k < points; ++k) fraction[k] = static_cast<double>(k) / static_cast<double>(segments);
    }
  }
  return true;
}

// The frame above the image: one region when the frame is selected. Its
// row of W nodes and W - 1 edges adds 1 to V - E + F.
// A block below a cut starts with no row above: its first row adds its own
// points and edges alone. A block that ends in a column of overlap owns
// neither that column's points nor the frame's there: its frame run adds 0.
void RegionMeter::State::StartFrame() {
  if (block.y0 > 0) {
    std::fill(node[0].get(), node[0].get() + W, std::uint8_t{0});
    runs[0].count = 0;
    between = false;
    y = static_cast<std::int64_t>(block.y0) - 1;
    return;
  }
  std::fill(node[0].get(), node[0].get() + W, static_cast<std::uint8_t>(frame));
  if (curve) std::fill(cls[0].get(), cls[0].get() + W, frame_class);
  if (frame) {
    const std::uint32_t l = NewLabel(xo, -1, true);
    sums[l].x1 = xo + own_last;
    sums[l].euler = ro ? 0 : 1;
    runs[0].runs[0] = {0, static_cast<std::uint32_t>(W - 1), l, 0, 0, 0, false};
    runs[0].count = 1;
    std::fill(label[0].get(), label[0].get() + W, l);
    if (!whole) Seams(runs[0]);
  }
}

// The first row of values: the rows of values and the frame above the image
// as CurveMeter holds it. False when the memory cannot be had.
bool RegionMeter::State::StartValues() {
  for (int k = 0; k < 2; ++k)
    if ((field_row[k] = meters::Allocate<double>(W)) == nullptr || (lead[k] = meters::Allocate<double>(W)) == nullptr ||
        (missing[k] = meters::Allocate<std::uint8_t>(W)) == nullptr)
      return false;
  const double frame_value = Bounded(offset);
  std::fill(field_row[0].get(), field_row[0].get() + W, frame_value);
  std::fill(lead[0].get(), lead[0].get() + W, 0.0);
  std::fill(missing[0].get(), missing[0].get() + W, static_cast<std::uint8_t>(frame_value != frame_value));
  above_magnitude = frame_value == frame_value ? std::fabs(frame_value) : 0.0;
  kind = Kind::kValues;
  return true;
}

// Adds the framed row of `values`, or the frame below the image when null,
// with CurveMeter's field values, margin and stand-ins (curve.cpp, rows of
// values): the margin is the pair of rows' own, so the row above is classed
// again and its NaNs take the new stand-in. A node is a point at or above
// 0 (the rounded field value has the exact one's sign); a NaN never is.
void RegionMeter::State::ValueRow(const double *values) {
  ++y;
  const double frame_value = Bounded(offset);
  double *F = field_row[1].get(), *L = lead[1].get();
  std::uint8_t *m = missing[1].get();
  double largest = frame_value == frame_value ? std::fabs(frame_value) : 0.0;
  F[0] = F[W - 1] = frame_value;
  L[0] = L[W - 1] = 0.0;
  m[0] = m[W - 1] = frame_value != frame_value;
  frame_row[1] = values == nullptr;
  if (values != nullptr) {
    for (std::uint32_t i = 0; i < width; ++i) {
      L[i + 1] = sign * values[i];
      const double f = Bounded(L[i + 1] + offset);
      const bool nan = f != f;
      F[i + 1] = nan ? 0.0 : f;
      m[i + 1] = nan;
      largest = std::max(largest, std::fabs(F[i + 1]));
    }
  } else {
    std::fill(F + 1, F + W - 1, frame_value);
    std::fill(L + 1, L + W - 1, 0.0);
    std::fill(m + 1, m + W - 1, static_cast<std::uint8_t>(frame_value != frame_value));
  }
  const double pair_margin = std::max(above_magnitude, largest) * 0x1p-40 + 0x1p-1000;
  near = pair_margin;
  for (int r = 0; r < 2; ++r) {
    double *f = field_row[r].get();
    const std::uint8_t *nan = missing[r].get();
    std::int8_t *c = cls[r].get();
    for (std::size_t k = 0; k < W; ++k) {
      if (nan[k]) f[k] = -pair_margin;
      c[k] = field::Settled(f[k], pair_margin);
    }
  }
  std::uint8_t *n = node[1].get();
  for (std::size_t k = 0; k < W; ++k) n[k] = F[k] >= 0;
  above_magnitude = largest;
  Label();
  Attribute();
  CurveCells();
  Close();
  std::swap(node[0], node[1]);
  std::swap(label[0], label[1]);
  std::swap(frame_row[0], frame_row[1]);
  std::swap(cls[0], cls[1]);
  std::swap(runs[0], runs[1]);
  std::swap(field_row[0], field_row[1]);
  std::swap(lead[0], lead[1]);
  std::swap(missing[0], missing[1]);
}

// Adds the framed row of `samples`, or the frame below the image when null.
void RegionMeter::State::Row(const std::uint16_t *samples) {
  ++y;
  own_row = y < static_cast<std::int64_t>(block.y1) || samples == nullptr;
  std::uint8_t *n = node[1].get();
  const std::size_t at = lf ? 1 : 0;  // the first sample's column
  if (lf) n[0] = frame;
  if (rf) n[W - 1] = frame;
  if (curve) {
    std::int8_t *c = cls[1].get();
    if (lf) c[0] = frame_class;
    if (rf) c[W - 1] = frame_class;
    frame_row[1] = samples == nullptr;
    if (samples != nullptr) {
      std::memcpy(kept[1].get() + at, samples, sizeof samples[0] * fed);
      const Range node_in = node_range, in = in_range, out = out_range;
      const std::uint32_t count = fed;
      std::uint8_t *const nn = n + at;
      std::int8_t *const cc = c + at;
      if (ranges) {
        for (std::uint32_t i = 0; i < count; ++i) nn[i] = node_in(samples[i]);
        for (std::uint32_t i = 0; i < count; ++i)
          cc[i] = static_cast<std::int8_t>(in(samples[i]) * field::kIn + out(samples[i]) * field::kOut);
      } else {
        for (std::uint32_t i = 0; i < count; ++i) nn[i] = node_of[samples[i]];
        for (std::uint32_t i = 0; i < count; ++i) cc[i] = class_of[samples[i]];
      }
    } else {
      std::fill(n, n + W, static_cast<std::uint8_t>(frame));
      std::fill(c, c + W, frame_class);
    }
  } else if (samples != nullptr) {
    const Range node_in = node_range;
    const std::uint32_t count = fed;
    std::uint8_t *const nn = n + at;
    if (ranges) {
      for (std::uint32_t i = 0; i < count; ++i) nn[i] = node_in(samples[i]);
    } else {
      for (std::uint32_t i = 0; i < count; ++i) nn[i] = node_of[samples[i]];
    }
  } else {
    std::fill(n, n + W, static_cast<std::uint8_t>(frame));
  }
  // Counting, an image row with the nodes of the row above: every run goes
  // on as the run above it, alone.
  if (counting && samples != nullptr && y > 0 && between && own_row && std::memcmp(n, node[0].get(), W) == 0) {
    Steady();
    if (!whole) Seams(runs[0]);
    std::swap(node[0], node[1]);
    return;
  }
  // On the surface, an image row with the nodes of the row above: its runs
  // are those above, each touching its own alone.
  const bool same =
      curve && samples != nullptr && y > 0 && between && own_row && std::memcmp(n, node[0].get(), W) == 0;
  if (same)
    SameRuns();
  else
    Label();
  if (same)
    SameAttribute();
  else
    Attribute();
  if (curve) {
    if (between) CurveCells();
  } else if (!counting) {
    GridSides();
  }
  Close();
  if (!whole) Seams(runs[1]);
  between = true;
  std::swap(node[0], node[1]);
  std::swap(label[0], label[1]);
  std::swap(kept[0], kept[1]);
  std::swap(frame_row[0], frame_row[1]);
  std::swap(cls[0], cls[1]);
  std::swap(runs[0], runs[1]);
}

// A field point of the row above (0) or the current row (1): the field's own
// expression, as CurveMeter forms it, and the offset on the frame.
double RegionMeter::State::Field(int row, std::size_t k) const {
  if (kind == Kind::kValues) return field_row[row][k];
  return Framed(row, k) ? offset : sign * kept[row][k] + offset;
}

// Cell k's exact questions (CurveMeter's): its corners' field values and
// exact values, sign s + offset (a sample 0 on the frame).
field::ExactCell RegionMeter::State::Exact(std::size_t k) const {
  auto point = [&](int row, std::size_t at) {
    if (kind == Kind::kValues) {  // CurveMeter's exact values of a row of values
      if (missing[row][at]) return field::Exact{field_row[row][at], 0.0};
      const double l = lead[row][at];
      return std::fabs(l + offset) <= kLargestValue ? field::Exact{l, offset} : field::Exact{field_row[row][at], 0.0};
    }
    return field::Exact{sign * (Framed(row, at) ? 0 : kept[row][at]), offset};
  };
  const double F[4] = {Field(0, k), Field(0, k + 1), Field(1, k), Field(1, k + 1)};
  const field::Exact corner[4] = {point(0, k), point(0, k + 1), point(1, k), point(1, k + 1)};
  return field::ExactCell(F, corner, segments);
}

// The runs of the current row, each labelled by the runs above that it
// touches: through a column (both models) or, on the grid with connectivity
// 8, through a corner too. A run touching one run above keeps that label,
// so that a region without branches is never merged.
void RegionMeter::State::Label() {
  Runs &cur = runs[1];
  const std::uint8_t *n = node[1].get();
  // Node bytes are 0 or 1, and the row is followed by zero bytes. In eight
  // of them loaded as a word (in memory order on a little-endian machine,
  // see Ordered), a run begins at a node whose byte before is 0 and ends at
  // one whose byte after is 0: the set bits of two masks, found in order,
  // eight columns at a time. Runs are at least a column apart, so a row
  // holds at most (W + 1) / 2 of them.
  Run *out = cur.begin();
  std::size_t begins = 0, ends = 0;
  std::uint64_t before = 0;  // the last byte of the previous eight, on top
  for (std::size_t k = 0; k < W; k += 8) {
    std::uint64_t here, next;
    std::memcpy(&here, n + k, 8);
    if (here == 0) {  // no node: no run begins or ends here
      before = 0;
      continue;
    }
    std::memcpy(&next, n + k + 1, 8);
    here = Ordered(here);
    next = Ordered(next);
    const std::uint64_t previous = here << 8 | before;
    before = here >> 56;
    for (std::uint64_t mask = here & ~previous; mask != 0; mask &= mask - 1)
      out[begins++].begin = static_cast<std::uint32_t>(k + (static_cast<std::size_t>(__builtin_ctzll(mask)) >> 3));
    for (std::uint64_t mask = here & ~next; mask != 0; mask &= mask - 1)
      out[ends++].end = static_cast<std::uint32_t>(k + (static_cast<std::size_t>(__builtin_ctzll(mask)) >> 3));
  }
  cur.count = begins;
  // Raw pointers: the stores into the runs would otherwise make the
  // compiler reload the vectors' ends at every step.
  Run *above = runs[0].begin(), *row = cur.begin();
  Run *const above_end = above + runs[0].size(), *const row_end = row + cur.size();
  const std::uint32_t reach = diagonal ? 1 : 0, first = this->first, last = this->last;
  Run *p = above;
  for (Run *r = row; r != row_end; ++r) {
    const std::uint32_t begin = r->begin, end = r->end;
    while (p != above_end && p->end + reach < begin) ++p;
    // Each run above that it touches is a stretch of vertical edges (less
    // the full cells between them) or a joined diagonal: -1 either way.
    // The first gives the label (a root unless this row merged it); the
    // others, rare, merge into it out of line.
    const std::uint32_t limit = end + reach;
    r->euler = 1;
    r->top = 0;
    r->bottom = 0;
    r->touched = false;
    Run *a = p;
    if (a == above_end || a->begin > limit) {
      r->label = whole ? NewLabel(static_cast<std::int64_t>(begin) - 1, y, false) : NewRunLabel(*r);
      continue;
    }
    const std::uint32_t shared = Shared(*r, *a, first, last);
    r->euler = 0;
    r->top = shared;
    a->bottom += shared;
    a->touched = true;
    const std::uint32_t al = a->label;
    r->label = sums[al].parent == al ? al : Find(al);
    if (++a != above_end && a->begin <= limit) Merge(*r, a, above_end, limit, first, last);
  }
  if (whole || cur.count == 0) return;
  // A block's shares: the row of overlap below owns none of its points and
  // edges (each run adds 1 less); a run that ends in the column of overlap
  // owns neither that point nor the edge to it (1 less), and a stretch of
  // vertical edges that ends there neither that edge nor its cell (1 more).
  if (!own_row)
    for (Run *r = row; r != row_end; ++r) r->euler -= 1;
  Run &end_run = row[cur.count - 1];
  if (ro && end_run.end == W - 1) {
    if (own_row) end_run.euler -= 1;
    if (runs[0].size() != 0 && above_end[-1].end == W - 1) end_run.euler += 1;
  }
}

// Label for a row of the surface whose nodes are those of the row above,
// of the block's own, below a row it holds: what Label gives for it. Each
// run touches the run above it and no other (runs are a column apart, and
// the surface joins no diagonal here): it takes that run's root, adds 0 to
// the Euler number (one run, one stretch of vertical edges; a run ending in
// the column of overlap loses that point and that stretch both), and
// shares all its image columns with it.
void RegionMeter::State::SameRuns() {
  Runs &cur = runs[1];
  Run *above = runs[0].begin(), *row = cur.begin();
  const std::size_t count = runs[0].size();
  const std::uint32_t first = this->first, last = this->last;
  for (std::size_t i = 0; i < count; ++i) {
    Run &a = above[i], &r = row[i];
    const std::uint32_t shared = Shared(a, a, first, last);
    r.begin = a.begin;
    r.end = a.end;
    r.label = sums[a.label].parent == a.label ? a.label : Find(a.label);
    r.euler = 0;
    r.top = shared;
    r.bottom = 0;
    r.touched = false;
    a.bottom += shared;
    a.touched = true;
  }
  cur.count = count;
}

// The runs above after the first that run r touches, a to the first that it
// does not: each merged into r's label.
void RegionMeter::State::Merge(Run &r, Run *a, const Run *above_end, std::uint32_t limit, std::uint32_t first,
                               std::uint32_t last) {
  for (; a != above_end && a->begin <= limit; ++a) {
    const std::uint32_t shared = Shared(r, *a, first, last);
    r.euler -= 1;
    r.top += shared;
    a->bottom += shared;
    a->touched = true;
    r.label = Union(r.label, a->label);
  }
}

// A row whose nodes are those of the row above, counting. Each run touches
// the run above it and no other (runs are a column apart): it keeps that
// run's label, a root since the last row closed, and adds nothing to the
// Euler number (one run, one stretch of vertical edges), no side of Ux (it
// covers the run above exactly) and nothing to the bounding box but this
// row. No region closes and none merges, so the runs above stand for this
// row too, their matching fields as Label left them (bottom 0, untouched).
void RegionMeter::State::Steady() {
  const bool edge_row = y >= static_cast<std::int64_t>(height) - 1;  // y > 0 here
  const std::uint32_t first = this->first, last = this->last;
  Sums *const all = sums.data();
  const std::int64_t row = y;
  // A run only in a block's column of overlap owns no point: it adds
  // nothing, and its region's last row stays where it was.
  for (const Run &r : runs[0]) {
    Sums &s = all[r.label];
    const std::uint32_t lo = std::max(r.begin, first), hi = std::min(r.end, last);
    s.pixels += lo <= hi ? hi - lo + 1 : 0;
    if (r.begin <= own_last) s.y1 = row;
    s.border |= edge_row;
    s.down += static_cast<std::uint64_t>(r.begin >= 1) + (r.end <= last);
  }
}

// Each run's points, bounding box, edge and share of the Euler number, to
// its region; the row's labels become the runs' roots.
void RegionMeter::State::Attribute() {
  const bool image_row = y >= 0 && y < static_cast<std::int64_t>(height);
  const bool edge_row = y <= 0 || y >= static_cast<std::int64_t>(height) - 1;
  const std::uint32_t first = this->first, last = this->last;
  // The image columns of a run: its pixels on an image row, and its sides
  // of Ux on any row (the frame's columns have none).
  auto columns = [&](const Run &r) -> std::uint32_t {
    const std::uint32_t lo = std::max(r.begin, first), hi = std::min(r.end, last);
    return lo <= hi ? hi - lo + 1 : 0;
  };
  std::uint32_t *lab = label[1].get();
  const bool fill = !counting;  // counting reads no labels by column
  const std::uint64_t pixel_row = image_row, side_row = image_row && counting;
  Sums *const all = sums.data();  // no label is made here
  const std::int64_t row = y;
  if (!whole) {
    BlockAttribute();
    return;
  }
  for (Run &r : runs[1]) {
    const std::uint32_t root = all[r.label].parent == r.label ? r.label : Find(r.label);
    r.label = root;
    Sums &s = all[root];
    s.x0 = std::min<std::int64_t>(s.x0, static_cast<std::int64_t>(r.begin) - 1);
    s.x1 = std::max<std::int64_t>(s.x1, static_cast<std::int64_t>(r.end) - 1);
    s.y1 = row;  // rows come in order
    const std::uint32_t inside = columns(r);
    s.pixels += pixel_row * inside;
    s.border |= edge_row | (r.begin <= first) | (r.end >= last);
    s.euler += r.euler;
    // Counting: its tops where the row above holds no node; on an image row
    // its left end and the side after its right end, where they are not the
    // frame's own columns.
    s.across += inside - r.top;
    s.down += side_row * (static_cast<std::uint64_t>(r.begin >= first) + (r.end <= last));
    if (fill) {
      if (r.end - r.begin < 8) {
        for (std::uint32_t k = r.begin; k <= r.end; ++k) lab[k] = root;
      } else {
        std::fill(lab + r.begin, lab + r.end + 1, root);
      }
    }
  }
  // The bottoms of the row above where this row holds no node.
  if (counting)
    for (const Run &a : runs[0]) {
      const std::uint32_t bottoms = columns(a) - a.bottom;
      if (bottoms != 0) sums[Find(a.label)].across += bottoms;
    }
}

// Attribute after SameRuns: of what it adds, only what the row above has
// not added already. Each run's label has the bounding box of the run
// above in its columns (that row is the block's own, and so attributed),
// its extremes and first point, and its sides on the left and right; the
// run adds no tops and nothing to the Euler number, and on the surface no
// sides are counted. So: its pixels, this last row, the bottom edge.
void RegionMeter::State::SameAttribute() {
  const bool edge_row = y >= static_cast<std::int64_t>(height) - 1;  // y > 0 here
  const std::uint32_t first = this->first, last = this->last;
  std::uint32_t *lab = label[1].get();
  Sums *const all = sums.data();
  const std::int64_t row = y;
  for (const Run &r : runs[1]) {
    Sums &s = all[r.label];  // a root: SameRuns found it
    const std::uint32_t lo = std::max(r.begin, first), hi = std::min(r.end, last);
    const std::uint32_t inside = lo <= hi ? hi - lo + 1 : 0;
    if (whole) {
      s.y1 = row;
      s.pixels += inside;
      s.border |= edge_row;
    } else if (r.begin <= own_last) {  // a run only in the column of overlap owns no point
      if (s.y1 != row) s.y1 = row, s.last_x = xo + r.begin;
      s.pixels += inside;
      s.border |= edge_row;
    }
    if (r.end - r.begin < 8) {
      for (std::uint32_t k = r.begin; k <= r.end; ++k) lab[k] = r.label;
    } else {
      std::fill(lab + r.begin, lab + r.end + 1, r.label);
    }
  }
}

// Attribute for a block. The whole image's loop above is the same with every
// column and row its own; here a row may be the overlap below (its points,
// edges and left sides another block's: it adds the tops it owns and its
// share of the Euler number alone), the first below a cut (no tops: the
// block above owns them), and a run may hold the column of overlap on the
// right (not its point) or be only that column (no point at all). A label
// without a point of the block's takes its first from its first run that has
// one (runs come left to right, and labels merge before they are attributed).
void RegionMeter::State::BlockAttribute() {
  const bool image_row = y >= 0 && y < static_cast<std::int64_t>(height);
  const bool edge_row = y <= 0 || y >= static_cast<std::int64_t>(height) - 1;
  const std::uint32_t edge_lo = lf ? 2 : 0;                        // begin below: at the left edge
  const std::uint32_t edge_hi = rf ? last : kNone;                 // end at or past: the right edge
  auto columns = [&](const Run &r) -> std::uint32_t {
    const std::uint32_t lo = std::max(r.begin, first), hi = std::min(r.end, last);
    return lo <= hi ? hi - lo + 1 : 0;
  };
  std::uint32_t *lab = label[1].get();
  const std::uint64_t pixel_row = image_row && own_row, side_row = image_row && own_row && counting;
  const std::int64_t row = y;
  Sums *const all = sums.data();  // no label is made here
  for (Run &r : runs[1]) {
    const std::uint32_t root = all[r.label].parent == r.label ? r.label : Find(r.label);
    r.label = root;
    Sums &s = all[root];
    const std::uint32_t inside = columns(r);
    s.euler += r.euler;
    if (between) s.across += inside - r.top;
    if (own_row && r.begin <= own_last) {
      const std::int64_t from = xo + r.begin, to = xo + std::min(r.end, own_last);
      if (s.y == kFar) s.x = from, s.y = row;
      if (s.y1 != row) s.y1 = row, s.last_x = from;
      s.y0 = std::min(s.y0, row);
      s.x0 = std::min(s.x0, from);
      s.x1 = std::max(s.x1, to);
      s.pixels += pixel_row * inside;
      s.border |= edge_row | (r.begin < edge_lo) | (r.end >= edge_hi);
    }
    // The side left of a run that is only the column of overlap is the
    // block's (its point on the left is).
    s.down += side_row * (static_cast<std::uint64_t>(r.begin >= 1) + (r.end <= last));
    if (!counting) {
      if (r.end - r.begin < 8) {
        for (std::uint32_t k = r.begin; k <= r.end; ++k) lab[k] = root;
      } else {
        std::fill(lab + r.begin, lab + r.end + 1, root);
      }
    }
  }
  if (counting && between)
    for (const Run &a : runs[0]) {
      const std::uint32_t bottoms = columns(a) - a.bottom;
      if (bottoms != 0) sums[Find(a.label)].across += bottoms;
    }
}

// The pixel sides of the current row in GridMeter's order, each to the
// region of its selected pixel (a side that counts has exactly one): each
// pixel's top and left, then the row's right end; the frame below the image
// has the bottoms of the last row as its tops.
void RegionMeter::State::GridSides() {
  const std::uint8_t *a = node[0].get(), *n = node[1].get();
  const std::uint32_t *la = label[0].get(), *ln = label[1].get();
  const double Ux_ = Ux, Uy_ = Uy;
  // Left sides are their row's (the row of overlap below owns none); a
  // block that starts right of a cut owns the top of its first column.
  const bool image_row = y < static_cast<std::int64_t>(height) && own_row;
  const std::uint64_t tops = between ? ~std::uint64_t{0} : 0;  // the first row below a cut has none
  if (first == 0 && between && n[0] != a[0]) sums[Find(n[0] ? ln[0] : la[0])].length += Ux_;
  // Eight pixels at a time: a byte of `top` or `left` is 1 where that side
  // counts; each pixel's top, then its left, in order.
  std::size_t k = 1;
  for (; W - 1 - k >= 8; k += 8) {
    std::uint64_t here, up, before;
    std::memcpy(&here, n + k, 8);
    std::memcpy(&up, a + k, 8);
    std::memcpy(&before, n + k - 1, 8);
    const std::uint64_t top = Ordered(here ^ up) & tops, left = image_row ? Ordered(here ^ before) : 0;
    for (std::uint64_t sides = top | left; sides != 0; sides &= sides - 1) {
      const int bit = __builtin_ctzll(sides);
      const std::size_t at = k + static_cast<std::size_t>(bit >> 3);
      if ((top >> bit & 1) != 0) sums[Find(n[at] ? ln[at] : la[at])].length += Ux_;
      if ((left >> bit & 1) != 0) sums[Find(n[at] ? ln[at] : ln[at - 1])].length += Uy_;
    }
  }
  for (; k + 1 < W; ++k) {
    if (tops != 0 && n[k] != a[k]) sums[Find(n[k] ? ln[k] : la[k])].length += Ux_;
    if (image_row && n[k] != n[k - 1]) sums[Find(n[k] ? ln[k] : ln[k - 1])].length += Uy_;
  }
  if (image_row && n[W - 2] != n[W - 1]) sums[Find(n[W - 2] ? ln[W - 2] : ln[W - 1])].length += Uy_;
}

// The cells between the row above and the current one, left to right. A
// cell whose corners are all settled inside is a whole cell of its region
// (a stretch of them is one region: neighbours share two nodes); settled
// outside it adds nothing; the others are measured sub-cell by sub-cell.
void RegionMeter::State::CurveCells() {
  const std::int8_t *ca = cls[0].get(), *cb = cls[1].get();
  const std::uint32_t *ln = label[1].get();
  const std::size_t cells = W - 1, per_cell = subcells;
  const double UxUy_ = UxUy;
  constexpr std::uint64_t kOutside = 0x0202020202020202;  // eight cells settled outside
  // Cells of two rows of samples at segment 1 that hold no point of the
  // frame (those from quick_lo to quick_hi) go to QuickCells, unless the
  // memo rests: without it QuickCells measures no faster than MixedCell.
  const bool quick = segments == 1 && kind == Kind::kSamples && !frame_row[0] && !frame_row[1] && memo_rest == 0;
  const std::size_t quick_lo = lf ? 1 : 0, quick_hi = rf ? W - 2 : W - 1;
  for (std::size_t k = 0; k < cells;) {
    if (cells - k >= 8) {
      std::uint64_t a0, a1, b0, b1;
      std::memcpy(&a0, ca + k, 8);
      std::memcpy(&a1, ca + k + 1, 8);
      std::memcpy(&b0, cb + k, 8);
      std::memcpy(&b1, cb + k + 1, 8);
      if ((a0 & a1 & b0 & b1) == kOutside) {
        k += 8;
        continue;
      }
    }
    const int code = ca[k] & ca[k + 1] & cb[k] & cb[k + 1];
    if (code == field::kOut) {
      ++k;
      continue;
    }
    if (code == field::kIn) {
      Sums &s = sums[Find(ln[k])];
      double area = s.area;
      do {
        area = AddRepeated(area, UxUy_, per_cell);  // the cell's sub-cells, one by one
        ++k;
        check.Add(per_cell);
      } while (k < cells && (ca[k] & ca[k + 1] & cb[k] & cb[k + 1]) == field::kIn);
      s.area = area;
      continue;
    }
    if (quick && k >= quick_lo && k < quick_hi) {
      const std::size_t next = QuickCells(k, quick_hi);
      check.Add(next - k);
      k = next;
      continue;
    }
    if (segments == 1)
      MixedCell(k);
    else
      MixedSubGrid(k);
    ++k;
    check.Add(per_cell);
  }
  if (memo_rest > 0) {
    --memo_rest;
  } else if (memo_misses * 2 > memo_cells && memo_cells >= 64) {
    memo_rest = kMemoRest;
  }
  memo_cells = memo_misses = 0;
}

namespace {

// The piece of a sub-cell at segment 1 by its pattern, for the patterns of
// one corner, one band and three corners: the operands that MeasureSubCell
// hands to Case_1, Case_3 or Case_7, and through them to Corner or Band,
// as one pair of crossings P = Crossing(E[e1], C[a], C[b]) and Q =
// Crossing(E[e2], C[c], C[d]) (E = {Ux, Uy}). A corner's piece is then
// sqrt(P P + Q Q) long and P Q / 2 in area (three corners: Ux Uy less
// that); a band's, w = E[w] wide, sqrt(w w + (P - Q)(P - Q)) and
// w (P + Q) / 2: the same operations in the same order, so the same bits.
// Patterns 0, 15 and the saddles 6 and 9 are not quick.
enum PieceKind : std::uint8_t { kNotQuick, kCorner, kBand, kAllButCorner };
struct PieceCase {
  PieceKind kind;
  std::uint8_t a, b, c, d, e1, e2, w;
};
constexpr PieceCase kPieceCases[16] = {
    {kNotQuick, 0, 0, 0, 0, 0, 0, 0},
    {kCorner, 0, 1, 0, 2, 0, 1, 0},        // 1:  Case_1(Ux, Uy, C0, C1, C2, C3)
    {kCorner, 1, 0, 1, 3, 0, 1, 0},        // 2:  Case_1(Ux, Uy, C1, C0, C3, C2)
    {kBand, 0, 2, 1, 3, 1, 1, 0},          // 3:  Case_3(Ux, Uy, C0, C1, C2, C3)
    {kCorner, 2, 3, 2, 0, 0, 1, 0},        // 4:  Case_1(Ux, Uy, C2, C3, C0, C1)
    {kBand, 0, 1, 2, 3, 0, 0, 1},          // 5:  Case_3(Uy, Ux, C0, C2, C1, C3)
    {kNotQuick, 0, 0, 0, 0, 0, 0, 0},      // 6:  a saddle
    {kAllButCorner, 3, 2, 3, 1, 0, 1, 0},  // 7:  Case_7(Ux, Uy, C0, C1, C2, C3)
    {kCorner, 3, 2, 3, 1, 0, 1, 0},        // 8:  Case_1(Ux, Uy, C3, C2, C1, C0)
    {kNotQuick, 0, 0, 0, 0, 0, 0, 0},      // 9:  a saddle
    {kBand, 1, 0, 3, 2, 0, 0, 1},          // 10: Case_3(Uy, Ux, C1, C3, C0, C2)
    {kAllButCorner, 2, 3, 2, 0, 0, 1, 0},  // 11: Case_7(Ux, Uy, C1, C0, C3, C2)
    {kBand, 3, 1, 2, 0, 1, 1, 0},          // 12: Case_3(Ux, Uy, C3, C2, C1, C0)
    {kAllButCorner, 1, 0, 1, 3, 0, 1, 0},  // 13: Case_7(Ux, Uy, C2, C3, C0, C1)
    {kAllButCorner, 0, 1, 0, 2, 0, 1, 0},  // 14: Case_7(Ux, Uy, C3, C2, C1, C0)
    {kNotQuick, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

// Mixed cells at segment 1 of a row of samples from cell k on, up to `end`
// (no cell before it holds a point of the frame), while they are mixed:
// each as MixedCell measures it, with the field values of the column
// between two cells formed once, and the common case (a corner, a band or
// three corners, all of whose inside corners are nodes of one region
// already) done here without the dispatch; the rest goes to MixedCell.
// Returns the first cell not done.
std::size_t RegionMeter::State::QuickCells(std::size_t k, std::size_t end) {
  const std::int8_t *ca = cls[0].get(), *cb = cls[1].get();
  const std::uint16_t *sa = kept[0].get(), *sb = kept[1].get();
  const std::uint32_t *const labels[2] = {label[0].get(), label[1].get()};
  Memo *const memo_ = memo.get();
  const std::size_t from = k;
  std::size_t misses = 0;
  for (; k < end; ++k) {
    // The cell's four samples as one key: they alone give its piece, its
    // class (a cell in the memo is mixed) and which of its corners are
    // nodes.
    std::uint32_t above, below;
    std::memcpy(&above, sa + k, sizeof above);
    std::memcpy(&below, sb + k, sizeof below);
    const std::uint64_t key = above | std::uint64_t{below} << 32;
    Memo *const m = memo_ + ((key * 0x9E3779B97F4A7C15u) >> (64 - kMemoBits));
    if (m->key != key || m->corner == kEmpty) {
      const int code = ca[k] & ca[k + 1] & cb[k] & cb[k + 1];
      if (code == field::kIn || code == field::kOut) break;
      ++misses;
      QuickCell(k, key, m);
      continue;
    }
    if (m->corner == kToMixed) {
      MixedCell(k);
      continue;
    }
    const std::uint32_t l = labels[m->corner >> 1][k + (m->corner & 1)];
    Sums &s = sums[sums[l].parent == l ? l : Find(l)];
    s.length += m->length;
    s.area += m->area;
  }
  memo_cells += k - from;
  memo_misses += misses;
  return k;
}

// The mixed cell k at segment 1, with the four samples `key`, as
// MixedCell measures it; its piece into the memo entry m. Measured
// here when its pattern is a corner, a band or three corners, all of whose
// inside corners that are nodes (one at least) are one region already: no
// two diagonal nodes alone; else by MixedCell, and the entry says so.
void RegionMeter::State::QuickCell(std::size_t k, std::uint64_t key, Memo *m) {
  const Memo piece = QuickPiece(k, key);
  *m = piece;
  if (piece.corner == kToMixed) {
    MixedCell(k);
    return;
  }
  const std::uint32_t l = label[piece.corner >> 1][k + (piece.corner & 1)];
  Sums &s = sums[Find(l)];
  s.length += piece.length;
  s.area += piece.area;
}

// The piece of cell k (see QuickCell), or kToMixed.
RegionMeter::State::Memo RegionMeter::State::QuickPiece(std::size_t k, std::uint64_t key) const {
  const std::uint16_t *sa = kept[0].get(), *sb = kept[1].get();
  const std::uint8_t *na = node[0].get(), *nb = node[1].get();
  const int nodes = na[k] | na[k + 1] << 1 | nb[k] << 2 | nb[k + 1] << 3;
  // Two diagonal nodes alone may be joined by the cell; a cell with no
  // node or none outside has no inside that is quick here (see below).
  if (nodes == 6 || nodes == 9 || nodes == 0 || nodes == 15) return {key, 0.0, 0.0, kToMixed};
  const double E[2] = {Ux, Uy};
  // The field values as Field forms them, the corners as MixedCell.
  const double F[4] = {sign * sa[k] + offset, sign * sa[k + 1] + offset, sign * sb[k] + offset,
                       sign * sb[k + 1] + offset};
  double C[4];
  field::Cell(F[0], F[1], F[2], F[3]).Corners(C);
  field::ExactCorners(F, near, C);
  const int pattern = field::Pattern(C[0], C[1], C[2], C[3]);
  const int named = pattern & nodes;  // inside corners that are nodes
  const PieceCase c = kPieceCases[pattern];
  // An inside with no node makes a label; a saddle may split; a cell all
  // inside adds no length: MixedCell's.
  if (c.kind == kNotQuick || named == 0) return {key, 0.0, 0.0, kToMixed};
  double P, Q;
  Crossings(E[c.e1], C[c.a], C[c.b], E[c.e2], C[c.c], C[c.d], &P, &Q);
  const bool band = c.kind == kBand;
  const double t1 = band ? E[c.w] : P, t2 = band ? P - Q : Q, u2 = band ? P + Q : Q;
  const double area = t1 * u2 * 0.5;
  // The inside corners that are nodes are one region, joined along the
  // cell's edges: any of them names it.
  return {key, std::sqrt(t1 * t1 + t2 * t2), c.kind == kAllButCorner ? UxUy - area : area,
          static_cast<std::uint8_t>(__builtin_ctz(static_cast<unsigned>(named)))};
}

namespace {

// The two inside corners of a saddle pattern (6 or 9) and whether its
// pieces keep them apart: joined(sum) decides, given Case_9's own sum of
// the corners in the order in which the dispatch hands them over.
struct SaddleSplit {
  int first = -1, second = -1;
  bool split = false;
  template <typename Joined>
  SaddleSplit(int pattern, const double C[4], Joined joined) {
    if (pattern == 9) {
      first = 0, second = 3;
      split = !joined(SaddleSum(C[0], C[1], C[2], C[3]));
    } else if (pattern == 6) {
      first = 1, second = 2;
      split = !joined(SaddleSum(C[1], C[0], C[3], C[2]));
    }
  }
};

// The triangle of one inside corner of a split saddle: what the dispatch
// gives for that corner alone (patterns 1, 2, 4 and 8), the other one
// moved out.
void CornerAlone(int corner, const double C[4], double Ux, double Uy, double *length, double *area) {
  switch (corner) {
    case 0: Case_1(Ux, Uy, C[0], C[1], C[2], C[3], length, area); break;
    case 1: Case_1(Ux, Uy, C[1], C[0], C[3], C[2], length, area); break;
    case 2: Case_1(Ux, Uy, C[2], C[3], C[0], C[1], length, area); break;
    default: Case_1(Ux, Uy, C[3], C[2], C[1], C[0], length, area); break;
  }
}

// Whether a cell's only nodes are two diagonal corners (0 and 3, or 1 and 2).
bool OnlyDiagonal(const bool node[4]) {
  return node[0] == node[3] && node[1] == node[2] && node[0] != node[1];
}

}  // namespace

// A cell at segment 1: its corners as CurveMeter computes them, the inside
// ones forming one piece, or two at a saddle that keeps them apart.
void RegionMeter::State::MixedCell(std::size_t k) {
  double C[4];
  const double F[4] = {Field(0, k), Field(0, k + 1), Field(1, k), Field(1, k + 1)};
  field::Cell(F[0], F[1], F[2], F[3]).Corners(C);
  field::ExactCorners(F, near, C);
  const int pattern = field::Pattern(C[0], C[1], C[2], C[3]);
  if (pattern == 0) return;
  const bool is_node[4] = {node[0][k] != 0, node[0][k + 1] != 0, node[1][k] != 0, node[1][k + 1] != 0};
  const std::uint32_t lab[4] = {label[0][k], label[0][k + 1], label[1][k], label[1][k + 1]};
  const double saddle_margin = 4 * near;
  auto joined = [&](double sum) { return field::Joined(Exact(k), 0, 0, sum, saddle_margin); };
  const SaddleSplit saddle(pattern, C, joined);
  if (!saddle.split) {
    // The nodes among the piece's corners are one region already, joined
    // along the cell's edges, unless they are the only two and diagonal:
    // then the piece joins them.
    const bool diagonal_nodes = OnlyDiagonal(is_node);
    std::uint32_t r = kNone;
    for (int i = 0; i < 4; ++i)
      if ((pattern >> i & 1) != 0 && is_node[i]) {
        r = r == kNone ? Find(lab[i]) : Union(r, lab[i]);
        if (!diagonal_nodes) break;
      }
    if (r == kNone) r = Island(k);
    // Two diagonal nodes that this piece holds are joined here: an edge.
    if (diagonal_nodes && (is_node[0] ? (pattern & 9) == 9 : (pattern & 6) == 6))
      sums[r].euler -= 1;
    Sums &s = sums[r];
    MeasureSubCell(C[0], C[1], C[2], C[3], Ux, Uy, UxUy, &s.length, &s.area, joined);
    return;
  }
  std::uint32_t r1 = is_node[saddle.first] ? Find(lab[saddle.first]) : Island(k);
  std::uint32_t r2 = is_node[saddle.second] ? Find(lab[saddle.second]) : Island(k);
  if (r1 == r2) {
    Sums &s = sums[r1];
    MeasureSubCell(C[0], C[1], C[2], C[3], Ux, Uy, UxUy, &s.length, &s.area, joined);
    return;
  }
  CornerAlone(saddle.first, C, Ux, Uy, &sums[r1].length, &sums[r1].area);
  CornerAlone(saddle.second, C, Ux, Uy, &sums[r2].length, &sums[r2].area);
}

std::uint32_t RegionMeter::State::SubFind(std::uint32_t a) {
  std::uint32_t *parent = sub_parent.get();
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

// A cell at segment > 1: its sub-grid as CurveMeter computes it, the inside
// sub-grid points joined along sub-cell edges and across the saddles that
// join them; each piece goes to the region of the nodes among its corners.
void RegionMeter::State::MixedSubGrid(std::size_t k) {
  const std::size_t P = points, S = segments, n = P * P;
  const double *g = grid.get();
  field::Cell(Field(0, k), Field(0, k + 1), Field(1, k), Field(1, k + 1)).SubGrid(P, fraction.get(), along.get(), twist.get(), grid.get());
  field::ExactCell exact;  // asked only within the margin, so only when there is one
  if (near >= 0) {
    exact = Exact(k);
    field::ResolveNear(exact, P, near, grid.get(), [](std::size_t, std::size_t) {});
  }
  const double saddle_margin = 4 * near;
  std::uint32_t *parent = sub_parent.get(), *region = sub_region.get();
  for (std::size_t i = 0; i < n; ++i) {
    parent[i] = static_cast<std::uint32_t>(i);
    region[i] = kNone;
  }
  auto join = [&](std::size_t a, std::size_t b) {
    const std::uint32_t ra = SubFind(static_cast<std::uint32_t>(a)), rb = SubFind(static_cast<std::uint32_t>(b));
    if (ra != rb) parent[rb] = ra;
  };
  for (std::size_t r = 0; r <= S; ++r)
    for (std::size_t j = 0; j <= S; ++j) {
      const std::size_t i = r * P + j;
      if (!(g[i] >= 0)) continue;
      if (j < S && g[i + 1] >= 0) join(i, i + 1);
      if (r < S && g[i + P] >= 0) join(i, i + P);
    }
  for (std::size_t r = 0; r < S; ++r)
    for (std::size_t j = 0; j < S; ++j) {
      const std::size_t i = r * P + j;
      const double C[4] = {g[i], g[i + 1], g[i + P], g[i + P + 1]};
      const int pattern = field::Pattern(C[0], C[1], C[2], C[3]);
      const SaddleSplit saddle(pattern, C, [&](double sum) { return field::Joined(exact, r, j, sum, saddle_margin); });
      if (saddle.first >= 0 && !saddle.split)
        join(pattern == 9 ? i : i + 1, pattern == 9 ? i + P + 1 : i + P);
    }
  // The cell's corners that are nodes name the regions of their pieces.
  const std::size_t corner[4] = {0, S, S * P, S * P + S};
  const bool is_node[4] = {node[0][k] != 0, node[0][k + 1] != 0, node[1][k] != 0, node[1][k + 1] != 0};
  const std::uint32_t lab[4] = {label[0][k], label[0][k + 1], label[1][k], label[1][k + 1]};
  for (int c = 0; c < 4; ++c) {
    if (!is_node[c] || !(g[corner[c]] >= 0)) continue;
    const std::uint32_t root = SubFind(static_cast<std::uint32_t>(corner[c]));
    region[root] = region[root] == kNone ? Find(lab[c]) : Union(region[root], lab[c]);
  }
  if (OnlyDiagonal(is_node)) {
    const int a = is_node[0] ? 0 : 1, b = 3 - a;
    if (g[corner[a]] >= 0 && g[corner[b]] >= 0 &&
        SubFind(static_cast<std::uint32_t>(corner[a])) == SubFind(static_cast<std::uint32_t>(corner[b])))
      sums[Find(lab[a])].euler -= 1;
  }
  auto region_of = [&](std::size_t point) {
    const std::uint32_t root = SubFind(static_cast<std::uint32_t>(point));
    if (region[root] == kNone) region[root] = Island(k);
    return Find(region[root]);
  };
  for (std::size_t r = 0; r < S; ++r)
    for (std::size_t j = 0; j < S; ++j) {
      const std::size_t i = r * P + j;
      const std::size_t at[4] = {i, i + 1, i + P, i + P + 1};
      const double C[4] = {g[i], g[i + 1], g[i + P], g[i + P + 1]};
      const int pattern = field::Pattern(C[0], C[1], C[2], C[3]);
      if (pattern == 0) continue;
      auto joined = [&](double sum) { return field::Joined(exact, r, j, sum, saddle_margin); };
      const SaddleSplit saddle(pattern, C, joined);
      if (!saddle.split) {
        int first = 0;
        while ((pattern >> first & 1) == 0) ++first;
        Sums &s = sums[region_of(at[first])];
        MeasureSubCell(C[0], C[1], C[2], C[3], Ux, Uy, UxUy, &s.length, &s.area, joined);
        continue;
      }
      const std::uint32_t r1 = region_of(at[saddle.first]), r2 = region_of(at[saddle.second]);
      if (r1 == r2) {
        Sums &s = sums[r1];
        MeasureSubCell(C[0], C[1], C[2], C[3], Ux, Uy, UxUy, &s.length, &s.area, joined);
        continue;
      }
      CornerAlone(saddle.first, C, Ux, Uy, &sums[r1].length, &sums[r1].area);
      CornerAlone(saddle.second, C, Ux, Uy, &sums[r2].length, &sums[r2].area);
    }
}

void RegionMeter::State::Emit(std::uint32_t r) {
  const Sums &s = sums[r];
  if (s.pinned) {  // a piece: it waits for the blocks across its seams
    if (s.piece != kNone) return;
    RegionPiece p;
    p.x = s.x, p.y = s.y, p.x0 = s.x0, p.y0 = s.y0, p.x1 = s.x1, p.y1 = s.y1, p.last_x = s.last_x;
    p.pixels = s.pixels, p.across = s.across, p.down = s.down, p.euler = s.euler;
    p.length = s.length, p.area = s.area, p.border = s.border;
    sums[r].piece = static_cast<std::uint32_t>(pieces.size());
    pieces.push_back(p);
    return;
  }
  RegionMeasure region;
  region.x = s.x;
  region.y = s.y;
  region.pixels = s.pixels;
  region.area = curve ? s.area : UxUy * static_cast<double>(s.pixels);
  region.perimeter = counting ? counted.Length(s.across, s.down) : s.length;
  region.holes = 1 - s.euler;
  region.x0 = s.x0;
  region.y0 = s.y0;
  region.x1 = s.x1;
  region.y1 = s.y1;
  region.border = s.border;
  region.last_x = s.last_x;
  finished.push_back(region);
}

// The regions of the row above that the current row does not hold are
// complete, in the order of their first run above; then the row's islands.
// Labels merged away in this row, and those of the regions given out, are
// free from here on.
void RegionMeter::State::Close() {
  std::uint32_t *lab = label[1].get();
  // When every run above is touched by one of this row, every region above
  // goes on (the labelling merged each with a run of this row): nothing to
  // give out, and only the labels merged in this row to settle.
  if (islands.empty() && std::all_of(runs[0].begin(), runs[0].end(), [](const Run &r) { return r.touched; })) {
    if (dead.empty()) return;
    for (Run &r : runs[1]) {
      const std::uint32_t root = Find(r.label);
      if (root != r.label) {
        r.label = root;
        if (!counting) std::fill(lab + r.begin, lab + r.end + 1, root);
      }
    }
    free_labels.insert(free_labels.end(), dead.begin(), dead.end());
    dead.clear();
    return;
  }
  ++stamp;
  for (Run &r : runs[1]) {
    const std::uint32_t root = Find(r.label);
    if (root != r.label) {
      r.label = root;
      if (!counting) std::fill(lab + r.begin, lab + r.end + 1, root);
    }
    sums[root].seen = stamp;
  }
  for (const Run &r : runs[0]) {
    const std::uint32_t root = Find(r.label);
    if (sums[root].seen == stamp) continue;
    sums[root].seen = stamp;
    // The whole image's regions close in the order of their first run in
    // their last row, which is that run (a block's track it as they go).
    if (whole) sums[root].last_x = static_cast<std::int64_t>(r.begin) - 1;
    Emit(root);
    if (!sums[root].pinned) free_labels.push_back(root);
  }
  for (std::uint32_t l : islands) {
    Emit(l);
    free_labels.push_back(l);
  }
  islands.clear();
  free_labels.insert(free_labels.end(), dead.begin(), dead.end());
  dead.clear();
}

// The block's columns: the frame's or the block's first, its own, then the
// frame's or the column of overlap.
bool RegionMeter::State::Init(const Block &b) {
  if (!b.valid()) return false;
  block = b;
  width = b.width;
  height = b.height;
  whole = b.x0 == 0 && b.y0 == 0 && b.x1 == b.width && b.y1 == b.height;
  lf = b.left();
  rf = b.right();
  ro = !rf;
  xo = lf ? -1 : static_cast<std::int64_t>(b.x0);
  first = lf ? 1 : 0;
  fed = b.fed_columns();
  fed_rows = b.fed_rows();
  const std::size_t columns = static_cast<std::size_t>(b.x1 - b.x0) + 1 + (lf ? 1 : 0);
  last = static_cast<std::uint32_t>(columns - 2);
  own_last = static_cast<std::uint32_t>(columns - 1 - (ro ? 1 : 0));
  return true;
}

RegionMeter::RegionMeter(std::uint32_t width, std::uint32_t height, double Ux, double Uy, GridLevel level,
                         int connectivity)
    : RegionMeter(Block::Whole(width, height), Ux, Uy, level, connectivity) {}

RegionMeter::RegionMeter(std::uint32_t width, std::uint32_t height, std::int32_t segment, double Ux, double Uy,
                         CurveLevel level)
    : RegionMeter(Block::Whole(width, height), segment, Ux, Uy, level) {}

RegionMeter::RegionMeter(const Block &block, double Ux, double Uy, GridLevel level, int connectivity)
    : state_(std::make_unique<State>()) {
  State &s = *state_;
  if (!s.Init(block)) return;
  const std::uint32_t width = block.width, height = block.height;
  s.diagonal = connectivity != 4;
  s.given = {Ux, Uy, static_cast<double>(level.value), level.below, s.diagonal ? 8 : 4, 1};
  s.Ux = Ux;
  s.Uy = Uy;
  s.UxUy = Ux * Uy;
  // At most GridMeter's bounds: every row's tops and the last row's
  // bottoms, every row's left sides and right end.
  const std::uint64_t w = width, h = height;
  s.counted = exact::ExactSum(Ux, Uy, w * (h + 1), h * (w + 1));
  s.counting = s.counted.exact;
  const std::int32_t lower = level.below ? 0 : level.value, upper = level.below ? level.value : 65535;
  if (!s.Allocate()) return;
  for (std::int32_t v = 0; v < 65536; ++v) s.node_of[v] = v >= lower && v <= upper;
  s.frame = s.node_of[0] != 0;
  s.node_range = Range(s.node_of.get(), std::uint8_t{1});
  s.ranges = s.node_range.exact;
  s.StartFrame();
  s.ok = true;
}

RegionMeter::RegionMeter(const Block &block, std::int32_t segment, double Ux, double Uy, CurveLevel level)
    : state_(std::make_unique<State>()) {
  State &s = *state_;
  if (segment <= 0 || !s.Init(block)) return;
  s.curve = true;
  s.given = {Ux, Uy, level.value, level.below, 8, segment};
  s.segments = static_cast<std::size_t>(segment);
  s.points = s.segments + 1;
  // CurveMeter's sub-cell sizes, divided as it divides them.
  s.Ux = Ux / segment;
  s.Uy = Uy / segment;
  s.UxUy = s.Ux * s.Uy;
  s.sign = level.below ? -1.0 : 1.0;
  s.offset = level.below ? level.value : -level.value;
  s.margin = field::SettleMargin(s.offset);
  s.near = field::ComputedExactly(s.offset, s.segments) ? -1.0 : field::NearMargin(s.offset);
  const std::uint64_t subcells = std::uint64_t{s.segments} * s.segments;
  s.subcells = static_cast<std::size_t>(subcells);
  if (!s.Allocate()) return;
  for (unsigned v = 0; v < 65536; ++v) {
    const double value = s.sign * static_cast<std::uint16_t>(v) + s.offset;
    s.node_of[v] = value >= 0;
    s.class_of[v] = field::Settled(value, s.margin);
  }
  s.frame = s.offset >= 0;
  s.frame_class = field::Settled(s.offset, s.margin);
  s.node_range = Range(s.node_of.get(), std::uint8_t{1});
  s.in_range = Range(s.class_of.get(), field::kIn);
  s.out_range = Range(s.class_of.get(), field::kOut);
  s.ranges = s.node_range.exact && s.in_range.exact && s.out_range.exact;
  s.StartFrame();
  s.ok = true;
}

RegionMeter::~RegionMeter() = default;

bool RegionMeter::ok() const { return state_->ok; }
bool RegionMeter::complete() const { return state_->ok && state_->rows == state_->fed_rows; }
const std::vector<RegionMeasure> &RegionMeter::Finished() const { return state_->finished; }
void RegionMeter::SetCheck(Check check) { state_->check.Set(std::move(check)); }

bool RegionMeter::AddRow(const std::uint16_t *samples) {
  State &s = *state_;
  s.finished.clear();
  if (!s.ok || s.rows == s.fed_rows || s.kind == State::Kind::kValues) return false;
  s.kind = State::Kind::kSamples;
  try {
    s.Row(samples);
    if (++s.rows == s.fed_rows) {
      if (s.block.bottom()) {
        s.Row(nullptr);  // the frame below the image
        s.runs[1].clear();
        s.Close();  // what the frame row held
      } else {
        s.Finish();
      }
    }
  } catch (const std::bad_alloc &) {
    s.ok = false;
    return false;
  }
  return true;
}

bool RegionMeter::AddRow(const double *values) {
  State &s = *state_;
  s.finished.clear();
  // Rows of values are measured whole: a block's meter takes samples.
  const Block &b = s.block;
  if (!s.ok || !s.curve || s.rows == s.height || s.kind == State::Kind::kSamples ||
      !(b.left() && b.top() && b.right() && b.bottom()))
    return false;
  try {
    if (s.kind == State::Kind::kNone && !s.StartValues()) throw std::bad_alloc();
    s.ValueRow(values);
    if (++s.rows == s.height) {
      s.ValueRow(nullptr);  // the frame below the image
      s.runs[1].clear();
      s.Close();  // what the frame row held
    }
  } catch (const std::bad_alloc &) {
    s.ok = false;
    return false;
  }
  return true;
}

RegionPart RegionMeter::Part() { return state_->Part(); }

std::uint32_t RegionMeter::State::Pin(std::uint32_t l) {
  const std::uint32_t root = Find(l);
  sums[root].pinned = true;
  return root;
}

// The seam points of the row just closed, each with its (pinned) label: the
// whole row when it is the block's first below a cut or the overlap below,
// else its points in the block's first column right of a cut and in the
// column of overlap.
void RegionMeter::State::Seams(const Runs &row) {
  const std::size_t n = row.size();
  if (n == 0) return;
  const Run *r = row.runs.get();
  const bool whole_row = (block.y0 > 0 && y == block.y0) || (block.y1 < height && y == block.y1);
  if (whole_row) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t l = Pin(r[i].label);
      for (std::uint32_t c = r[i].begin; c <= r[i].end; ++c) marks.push_back({y, xo + c, l});
    }
    return;
  }
  if (!lf && r[0].begin == 0) marks.push_back({y, xo, Pin(r[0].label)});
  if (ro && r[n - 1].end == W - 1) marks.push_back({y, xo + static_cast<std::int64_t>(W - 1), Pin(r[n - 1].label)});
}

// After the row of overlap below: every region it holds is a piece.
void RegionMeter::State::Finish() {
  for (const Run &r : runs[0]) {
    const std::uint32_t root = Pin(r.label);
    Emit(root);
  }
}

RegionPart RegionMeter::State::Part() {
  RegionPart part;
  part.width = width;
  part.height = height;
  part.curve = curve;
  part.connectivity = given.connectivity;
  part.segment = given.segment;
  part.Ux = given.Ux;
  part.Uy = given.Uy;
  part.level = given.level;
  part.below = given.below;
  part.covered = std::uint64_t{block.x1 - block.x0} * (block.y1 - block.y0);
  if (!ok || rows != fed_rows) {
    part.covered = 0;
    return part;
  }
  // A point lies on a cut when a block starts at its column or row: then
  // the blocks on both sides are fed it.
  auto cut_x = [&](std::int64_t x) {
    return (block.x0 > 0 && x == block.x0) || (block.x1 < width && x == block.x1);
  };
  auto cut_y = [&](std::int64_t yy) {
    return (block.y0 > 0 && yy == block.y0) || (block.y1 < height && yy == block.y1);
  };
  std::sort(marks.begin(), marks.end(),
            [](const SeamMark &a, const SeamMark &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  part.seam.reserve(marks.size());
  for (const SeamMark &m : marks) {
    if (!part.seam.empty() && part.seam.back().y == m.y && part.seam.back().x == m.x) continue;
    SeamPoint p;
    p.y = m.y;
    p.x = m.x;
    p.piece = sums[Find(m.label)].piece;
    p.seen = 1;
    p.users = static_cast<std::uint8_t>((cut_x(m.x) ? 2 : 1) * (cut_y(m.y) ? 2 : 1));
    part.seam.push_back(p);
  }
  marks.clear();
  part.pieces = std::move(pieces);
  pieces.clear();
  return part;
}

namespace {

// Two pieces of one region as one: the sums added, the extremes taken.
void Join(RegionPiece &a, const RegionPiece &b) {
  if (b.y < a.y || (b.y == a.y && b.x < a.x)) a.x = b.x, a.y = b.y;
  JoinRest(a, b);
}

}  // namespace

bool ClosesBefore(const RegionMeasure &a, const RegionMeasure &b) {
  return a.y1 != b.y1 ? a.y1 < b.y1 : a.last_x < b.last_x;
}

RegionMeasure RegionPart::Final(const RegionPiece &p) const {
  RegionMeasure r;
  r.x = p.x;
  r.y = p.y;
  r.pixels = p.pixels;
  if (curve) {
    r.area = p.area;
    r.perimeter = p.length;
  } else {
    // The whole image's meter decides to count as this does, from the same
    // bounds, and forms the length from the counts alike.
    const std::uint64_t w = width, h = height;
    const exact::ExactSum counted(Ux, Uy, w * (h + 1), h * (w + 1));
    r.area = Ux * Uy * static_cast<double>(p.pixels);
    r.perimeter = counted.exact ? counted.Length(p.across, p.down) : p.length;
  }
  r.holes = 1 - p.euler;
  r.x0 = p.x0;
  r.y0 = p.y0;
  r.x1 = p.x1;
  r.y1 = p.y1;
  r.border = p.border;
  r.last_x = p.last_x;
  return r;
}

// The seam lists are merged in order; a point both hold joins their pieces
// (a union-find over the pieces of both), and is dropped once every block
// fed it is in. A piece that no point left names is complete.
bool RegionPart::Merge(const RegionPart &o) {
  const std::uint64_t all = std::uint64_t{width} * height;
  // The doubles bit for bit: the words of one measure give the same bits,
  // a NaN level or size included.
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  if (o.width != width || o.height != height || o.curve != curve || !same(o.Ux, Ux) || !same(o.Uy, Uy) ||
      !same(o.level, level) || o.below != below || (curve ? o.segment != segment : o.connectivity != connectivity) ||
      covered > all || o.covered > all - covered)
    return false;
  const std::size_t shift = pieces.size(), count = shift + o.pieces.size();
  std::vector<std::uint32_t> parent(count);
  for (std::size_t i = 0; i < count; ++i) parent[i] = static_cast<std::uint32_t>(i);
  auto find = [&](std::uint32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  std::vector<SeamPoint> joined;
  joined.reserve(seam.size() + o.seam.size());
  std::size_t i = 0, j = 0;
  auto before = [](const SeamPoint &a, const SeamPoint &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
  while (i < seam.size() || j < o.seam.size()) {
    if (j == o.seam.size() || (i < seam.size() && before(seam[i], o.seam[j]))) {
      joined.push_back(seam[i++]);
    } else if (i == seam.size() || before(o.seam[j], seam[i])) {
      SeamPoint p = o.seam[j++];
      p.piece += static_cast<std::uint32_t>(shift);
      joined.push_back(p);
    } else {
      SeamPoint p = seam[i++];
      const SeamPoint &q = o.seam[j++];
      const std::uint32_t a = find(p.piece), b = find(q.piece + static_cast<std::uint32_t>(shift));
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
      p.seen = static_cast<std::uint8_t>(p.seen + q.seen);
      if (p.seen < p.users) joined.push_back(p);
    }
  }
  // Each set's sums, its pieces taken in order (this part's first).
  std::vector<std::uint32_t> index(count, kNone);
  std::vector<bool> open(count, false);
  for (const SeamPoint &p : joined) open[find(p.piece)] = true;
  std::vector<RegionPiece> sets(count);
  std::vector<bool> started(count, false);
  for (std::size_t k = 0; k < count; ++k) {
    const RegionPiece &piece = k < shift ? pieces[k] : o.pieces[k - shift];
    const std::uint32_t root = find(static_cast<std::uint32_t>(k));
    if (!started[root]) {
      sets[root] = piece;
      started[root] = true;
    } else {
      Join(sets[root], piece);
    }
  }
  std::vector<RegionPiece> kept;
  for (std::size_t k = 0; k < count; ++k) {
    if (!started[k] || find(static_cast<std::uint32_t>(k)) != k) continue;
    if (open[k]) {
      index[k] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(sets[k]);
    } else {
      closed.push_back(Final(sets[k]));
    }
  }
  for (SeamPoint &p : joined) p.piece = index[find(p.piece)];
  closed.insert(closed.end(), o.closed.begin(), o.closed.end());
  pieces = std::move(kept);
  seam = std::move(joined);
  covered += o.covered;
  return true;
}

}  // namespace meters
