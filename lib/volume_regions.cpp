// meters, volume regions: every connected region of the selected voxels
// (connectivity 6 or 26) measured apart, in one pass over the slices: its
// first point, voxels, faces, volume, surface, Euler number, bounding box
// and whether it touches the volume's edge.
//
// Supports any shape VolumeMeter takes, any voxel sizes and word. Refuses
// (ok() false) such shapes, and memory it cannot have, then or later.
//
// The volume is framed by one point on every side with the class of a
// sample 0; slices are taken from the frame before the volume (z = -1) to
// the frame after it (z = depth), each framed by its rows and columns. The
// selected points are nodes; each row of a slice is cut into runs of nodes;
// a run takes the labels of the runs that it touches in the row before in
// its slice and in the slice before, merging them (union-find), or a new
// one. It touches a run of the row before through a common column (6) or a
// column one apart too (26); of the slice before, a run in the same row
// through a column (6), or a run in that row or the rows next to it through
// a column or one apart (26): exactly when a point of the one is a 6- (or
// 26-) neighbour of a point of the other. A label holds its region's sums,
// merging adds them; only the labels of the two slices at hand are referred
// to, and once the slice is labelled every run takes its root, the labels
// merged away are freed, and a region none of whose labels is in the new
// slice is complete and given out. Memory follows the slice and the open
// regions.
//
// What each region receives: its runs' voxels (points of the volume) and
// bounding box; each face between a selected point and another, counted in
// the slice of its later side, goes to the region of its selected side (the
// frame's, when the frame is selected and the other side a voxel); each 2 x
// 2 x 2 window between two slices adds T, 8 times its share of the Euler
// number (volume_internal.h), to the region of its voxels: with 26 all its
// selected voxels are one region's; with 6, T6 of the voxels of each region
// that it holds (when they are not one 6-connected set within the window).
// The frame's points count in no Euler number.
#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "meters.h"
#include "volume_internal.h"

namespace meters {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// Eight bytes loaded as a word, with the byte at the lowest address in the
// lowest bits, so that bit scans find bytes in memory order.
inline std::uint64_t Ordered(std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}

// Nodes of one row of a slice, framed columns begin to end inclusive, and
// their label.
struct Run {
  std::uint32_t begin, end, label;
};

// A label: its parent (itself for a root) and, for a root, its region's sums.
struct Sums {
  std::uint32_t parent, seen;  // seen: the last slice that held it (a stamp)
  std::int64_t x, y, z, x0, y0, z0, x1, y1, z1;
  std::uint64_t voxels, faces[3];
  std::int64_t euler;  // 8 times
  bool border;
};

}  // namespace

struct VolumeRegions::State {
  std::uint32_t W = 0, H = 0, D = 0;
  std::size_t S = 0, plane = 0;
  volume::Selected in{GridLevel{}};
  std::uint8_t frame = 0;
  bool twentysix = true, ok = false;
  VoxelAreas areas{VoxelSize{}};
  std::int64_t z = -1;        // the slice being filled or measured
  std::uint32_t row = 0;      // rows of it filled
  std::uint32_t slices = 0;   // slices of the volume complete
  // The slice before ([0]) and the current one ([1]): nodes, framed, and
  // the root label of each node (after labelling).
  std::unique_ptr<std::uint8_t[]> node[2];
  std::unique_ptr<std::uint32_t[]> label[2];
  std::vector<Run> runs[2];
  std::vector<std::uint32_t> starts[2];  // each row's first run, and the end
  bool before = false;                   // a slice lies before the current one
  std::unique_ptr<std::uint8_t[]> codes;

  std::vector<Sums> sums;
  std::vector<std::uint32_t> free_labels, dead;
  std::uint32_t stamp = 0;
  std::vector<VolumeRegion> finished;

  bool Allocate();
  void Slice();
  void Label();
  void Attribute();
  void Faces();
  void Windows();
  void Close();
  void Emit(std::uint32_t r);
  void Advance();
  std::uint32_t NewLabel(std::int64_t x, std::int64_t y);
  std::uint32_t Find(std::uint32_t a);
  std::uint32_t Union(std::uint32_t a, std::uint32_t b);
  bool ImageSlice() const { return z >= 0 && z < static_cast<std::int64_t>(D); }
};

bool VolumeRegions::State::Allocate() {
  for (int k = 0; k < 2; ++k) {
    if ((node[k] = volume::Allocate<std::uint8_t>(plane)) == nullptr) return false;
    if ((label[k] = volume::Allocate<std::uint32_t>(plane)) == nullptr) return false;
    std::memset(node[k].get(), frame, plane);
  }
  if ((codes = volume::Allocate<std::uint8_t>(S)) == nullptr) return false;
  try {
    for (auto &s : starts) s.assign(std::size_t{H} + 3, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

std::uint32_t VolumeRegions::State::Find(std::uint32_t a) {
  while (sums[a].parent != a) {
    sums[a].parent = sums[sums[a].parent].parent;
    a = sums[a].parent;
  }
  return a;
}

// Merges the regions of a and b into the one whose first point comes first
// and returns its root; the other label is freed once the slice is done.
std::uint32_t VolumeRegions::State::Union(std::uint32_t a, std::uint32_t b) {
  a = Find(a);
  b = Find(b);
  if (a == b) return a;
  auto first = [&](const Sums &s) { return std::make_tuple(s.z, s.y, s.x); };
  if (first(sums[b]) < first(sums[a])) std::swap(a, b);
  Sums &A = sums[a];
  const Sums &B = sums[b];
  A.x0 = std::min(A.x0, B.x0);
  A.y0 = std::min(A.y0, B.y0);
  A.z0 = std::min(A.z0, B.z0);
  A.x1 = std::max(A.x1, B.x1);
  A.y1 = std::max(A.y1, B.y1);
  A.z1 = std::max(A.z1, B.z1);
  A.voxels += B.voxels;
  for (int d = 0; d < 3; ++d) A.faces[d] += B.faces[d];
  A.euler += B.euler;
  A.border = A.border || B.border;
  sums[b].parent = a;
  dead.push_back(b);
  return a;
}

std::uint32_t VolumeRegions::State::NewLabel(std::int64_t x, std::int64_t y) {
  std::uint32_t l;
  if (!free_labels.empty()) {
    l = free_labels.back();
    free_labels.pop_back();
  } else {
    if (sums.size() >= kNone) throw std::bad_alloc();
    l = static_cast<std::uint32_t>(sums.size());
    sums.emplace_back();
  }
  sums[l] = Sums{l, 0, x, y, z, x, y, z, x, y, z, 0, {0, 0, 0}, 0, false};
  return l;
}

// The runs of the current slice, each labelled by the runs it touches.
// Runs are found eight nodes at a time (node bytes are 0 or 1: in eight of
// them loaded as a word, in memory order, the lowest set bit is the first
// node, and of the complement the first other point). The runs that a run
// touches in a row are found from a cursor that only moves on: the runs of
// a row are in order, and so are those of the current row.
void VolumeRegions::State::Label() {
  std::vector<Run> &cur = runs[1];
  const std::vector<Run> &prev = runs[0];
  const std::vector<std::uint32_t> &prev_starts = starts[0];
  std::vector<std::uint32_t> &cur_starts = starts[1];
  cur.clear();
  const std::uint32_t reach = twentysix ? 1 : 0;
  const std::uint32_t rows = H + 2;
  const std::uint32_t size = static_cast<std::uint32_t>(S);
  constexpr std::uint64_t kAll = 0x0101010101010101;
  // A cursor over the runs of one row: those that reach [begin, end] within
  // `by` columns join the run's label.
  struct Cursor {
    std::uint32_t at = 0, last = 0, by = 0;
  };
  for (std::uint32_t j = 0; j < rows; ++j) {
    cur_starts[j] = static_cast<std::uint32_t>(cur.size());
    Cursor cursors[4];
    int count = 0;
    if (j > 0) cursors[count++] = {cur_starts[j - 1], cur_starts[j], reach};
    if (before) {
      cursors[count++] = {prev_starts[j], prev_starts[j + 1], reach};
      if (twentysix) {
        if (j > 0) cursors[count++] = {prev_starts[j - 1], prev_starts[j], 1};
        if (j + 1 < rows) cursors[count++] = {prev_starts[j + 1], prev_starts[j + 2], 1};
      }
    }
    const std::uint8_t *n = node[1].get() + j * S;
    for (std::uint32_t k = 0; k < size;) {
      for (;;) {  // the next node
        if (size - k >= 8) {
          std::uint64_t eight;
          std::memcpy(&eight, n + k, 8);
          eight = Ordered(eight);
          if (eight == 0) {
            k += 8;
            continue;
          }
          k += static_cast<std::uint32_t>(__builtin_ctzll(eight)) >> 3;
        } else {
          while (k < size && n[k] == 0) ++k;
        }
        break;
      }
      if (k == size) break;
      const std::uint32_t begin = k;
      for (;;) {  // the end of its run
        if (size - k >= 8) {
          std::uint64_t eight;
          std::memcpy(&eight, n + k, 8);
          eight = ~Ordered(eight) & kAll;
          if (eight == 0) {
            k += 8;
            continue;
          }
          k += static_cast<std::uint32_t>(__builtin_ctzll(eight)) >> 3;
        } else {
          while (k < size && n[k] != 0) ++k;
        }
        break;
      }
      const std::uint32_t end = k - 1;
      std::uint32_t l = kNone;
      for (int c = 0; c < count; ++c) {
        Cursor &u = cursors[c];
        const std::vector<Run> &rs = c == 0 && j > 0 ? cur : prev;
        while (u.at < u.last && rs[u.at].end + u.by < begin) ++u.at;
        for (std::uint32_t q = u.at; q < u.last && rs[q].begin <= end + u.by; ++q)
          l = l == kNone ? Find(rs[q].label) : Union(l, rs[q].label);
      }
      if (l == kNone) l = NewLabel(static_cast<std::int64_t>(begin) - 1, static_cast<std::int64_t>(j) - 1);
      cur.push_back({begin, end, l});
    }
  }
  cur_starts[rows] = static_cast<std::uint32_t>(cur.size());
}

// Each run's voxels, bounding box and edge to its region; the slice's labels
// become the runs' roots, and so do those of the slice before.
void VolumeRegions::State::Attribute() {
  const bool image = ImageSlice();
  const bool edge_slice = !image || z == 0 || z + 1 == static_cast<std::int64_t>(D);
  std::uint32_t *lab = label[1].get();
  for (std::uint32_t j = 0; j < H + 2; ++j) {
    const bool image_row = image && j >= 1 && j <= H;
    const bool edge_row = edge_slice || j <= 1 || j >= H;
    for (std::uint32_t q = starts[1][j]; q < starts[1][j + 1]; ++q) {
      Run &r = runs[1][q];
      const std::uint32_t root = Find(r.label);
      r.label = root;
      Sums &s = sums[root];
      const std::int64_t y = static_cast<std::int64_t>(j) - 1;
      s.x0 = std::min<std::int64_t>(s.x0, static_cast<std::int64_t>(r.begin) - 1);
      s.x1 = std::max<std::int64_t>(s.x1, static_cast<std::int64_t>(r.end) - 1);
      s.y0 = std::min(s.y0, y);
      s.y1 = std::max(s.y1, y);
      s.z1 = std::max(s.z1, z);
      if (image_row) {
        const std::uint32_t lo = std::max<std::uint32_t>(r.begin, 1), hi = std::min<std::uint32_t>(r.end, W);
        if (lo <= hi) s.voxels += hi - lo + 1;
      }
      s.border = s.border || edge_row || r.begin <= 1 || r.end >= W;
      std::fill(lab + j * S + r.begin, lab + j * S + r.end + 1, root);
    }
  }
  if (!before) return;
  std::uint32_t *above = label[0].get();
  for (std::uint32_t j = 0; j < H + 2; ++j)
    for (std::uint32_t q = starts[0][j]; q < starts[0][j + 1]; ++q) {
      Run &r = runs[0][q];
      const std::uint32_t root = Find(r.label);
      if (root == r.label) continue;
      r.label = root;
      std::fill(above + j * S + r.begin, above + j * S + r.end + 1, root);
    }
}

// The faces whose later side lies in the current slice: along its rows and
// columns (a slice of the volume) and with the slice before; each to the
// region of its selected side, so counted run by run: a run's faces along
// its row are its two ends (but at the frame's own end, where the frame
// meets nothing), and its faces with a row or slice next to it are its
// points of the volume facing no node there.
void VolumeRegions::State::Faces() {
  const std::uint32_t last = W + 1;
  // The runs of row j of slice `of` against row i of the nodes `other`.
  auto facing = [&](int of, std::uint32_t j, const std::uint8_t *other, int d) {
    for (std::uint32_t q = starts[of][j]; q < starts[of][j + 1]; ++q) {
      const Run &r = runs[of][q];
      const std::uint32_t lo = std::max<std::uint32_t>(r.begin, 1), hi = std::min(r.end, W);
      std::uint32_t nodes = 0;
      for (std::uint32_t k = lo; k <= hi; ++k) nodes += other[k];
      if (lo <= hi) sums[r.label].faces[d] += hi - lo + 1 - nodes;
    }
  };
  if (ImageSlice()) {
    for (std::uint32_t j = 1; j <= H; ++j)
      for (std::uint32_t q = starts[1][j]; q < starts[1][j + 1]; ++q) {
        const Run &r = runs[1][q];
        sums[r.label].faces[0] += (r.begin > 0) + (r.end < last);
      }
    const std::uint8_t *n = node[1].get();
    for (std::uint32_t j = 0; j <= H; ++j) {
      facing(1, j, n + (j + 1) * S, 1);
      facing(1, j + 1, n + j * S, 1);
    }
  }
  const std::uint8_t *a = node[0].get(), *b = node[1].get();
  for (std::uint32_t j = 1; j <= H; ++j) {
    facing(1, j, a + j * S, 2);
    facing(0, j, b + j * S, 2);
  }
}

// The windows between the slice before and the current one.
void VolumeRegions::State::Windows() {
  const bool image_before = z - 1 >= 0, image = ImageSlice();
  const std::uint8_t *a = image_before ? node[0].get() : nullptr, *b = image ? node[1].get() : nullptr;
  const std::uint32_t *labels[2] = {label[0].get(), label[1].get()};
  std::uint8_t *q = codes.get();
  const auto &T = volume::kTables;
  for (std::uint32_t j = 0; j <= H; ++j) {
    volume::ColumnCodes(a, b, S, W, H, j, q);
    // The label of the window's voxel of bit `bit` (x = bit >> 2, y = bit &
    // 1, z = bit >> 1 & 1).
    auto label_of = [&](std::uint32_t i, int bit) {
      return labels[bit >> 1 & 1][(j + (bit & 1)) * S + i + (bit >> 2)];
    };
    for (std::uint32_t i = 0; i <= W; ++i) {
      const unsigned code = q[i] | q[i + 1] << 4;
      if (code == 0 || code == 255) continue;  // both tables hold 0 for a full window
      const int lowest = __builtin_ctz(code);
      if (twentysix) {
        sums[label_of(i, lowest)].euler += T.twentysix[code];
        continue;
      }
      if (T.joined6[code]) {
        sums[label_of(i, lowest)].euler += T.six[code];
        continue;
      }
      // The voxels of each region apart.
      std::uint32_t which[8];
      unsigned part[8];
      int parts = 0;
      for (unsigned bits = code; bits != 0; bits &= bits - 1) {
        const int bit = __builtin_ctz(bits);
        const std::uint32_t r = label_of(i, bit);
        int p = 0;
        while (p < parts && which[p] != r) ++p;
        if (p == parts) {
          which[parts] = r;
          part[parts++] = 0;
        }
        part[p] |= 1u << bit;
      }
      for (int p = 0; p < parts; ++p) sums[which[p]].euler += T.six[part[p]];
    }
  }
}

void VolumeRegions::State::Emit(std::uint32_t r) {
  const Sums &s = sums[r];
  VolumeRegion g;
  g.voxels = s.voxels;
  for (int d = 0; d < 3; ++d) g.faces[d] = s.faces[d];
  areas.Complete(g);
  g.x = s.x;
  g.y = s.y;
  g.z = s.z;
  g.euler = s.euler / 8;  // a sum of whole regions' shares: 8 times their Euler number
  g.x0 = s.x0;
  g.y0 = s.y0;
  g.z0 = s.z0;
  g.x1 = s.x1;
  g.y1 = s.y1;
  g.z1 = s.z1;
  g.border = s.border;
  finished.push_back(g);
}

// The regions of the slice before that the current slice does not hold are
// complete, in the order of their first run there. Labels merged away in
// this slice, and those of the regions given out, are free from here on.
void VolumeRegions::State::Close() {
  ++stamp;
  for (const Run &r : runs[1]) sums[r.label].seen = stamp;
  for (const Run &r : runs[0]) {
    const std::uint32_t root = Find(r.label);
    if (sums[root].seen == stamp) continue;
    sums[root].seen = stamp;
    Emit(root);
    free_labels.push_back(root);
  }
  free_labels.insert(free_labels.end(), dead.begin(), dead.end());
  dead.clear();
}

// The current slice, complete: labelled, measured against the slice before,
// and the regions it ends given out.
void VolumeRegions::State::Slice() {
  Label();
  Attribute();
  if (before) {
    Faces();
    Windows();
  }
  Close();
  Advance();
}

void VolumeRegions::State::Advance() {
  std::swap(node[0], node[1]);
  std::swap(label[0], label[1]);
  std::swap(runs[0], runs[1]);
  std::swap(starts[0], starts[1]);
  before = true;
  ++z;
}

VolumeRegions::VolumeRegions(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                             GridLevel level, int connectivity)
    : VolumeFeed(width, height, depth), state_(new(std::nothrow) State) {
  if (state_ == nullptr) return;
  State &s = *state_;
  if (!volume::Shape(width, height, depth, &s.S, &s.plane)) return;
  s.W = width;
  s.H = height;
  s.D = depth;
  s.in = volume::Selected(level);
  s.frame = s.in(0);
  s.twentysix = connectivity != 6;
  s.areas = VoxelAreas(size);
  if (!s.Allocate()) return;
  try {
    s.Slice();  // the frame before the volume: nodes all of the frame's class
  } catch (const std::bad_alloc &) {
    return;
  }
  s.ok = true;
}

VolumeRegions::~VolumeRegions() = default;

bool VolumeRegions::ok() const { return state_ != nullptr && state_->ok; }
bool VolumeRegions::complete() const { return ok() && state_->slices == state_->D; }
const std::vector<VolumeRegion> &VolumeRegions::Finished() const {
  static const std::vector<VolumeRegion> kNoRegions;
  return state_ != nullptr ? state_->finished : kNoRegions;
}

bool VolumeRegions::AddRow(const std::uint16_t *row) {
  if (!ok() || complete()) return false;
  State &s = *state_;
  s.finished.clear();
  std::uint8_t *to = s.node[1].get() + (s.row + 1) * s.S + 1;
  const volume::Selected in = s.in;
  for (std::uint32_t i = 0; i < s.W; ++i) to[i] = in(row[i]);
  if (++s.row < s.H) return true;
  s.row = 0;
  try {
    s.Slice();
    if (++s.slices == s.D) {
      // The frame after the volume, then nothing: every region left closes.
      std::memset(s.node[1].get(), s.frame, s.plane);
      s.Slice();
      s.runs[1].clear();
      s.Close();
    }
  } catch (const std::bad_alloc &) {
    s.ok = false;
    return false;
  }
  return true;
}

bool VolumeRegions::AddSlice(const std::uint16_t *samples) {
  if (!ok() || complete()) return false;
  // Only the slice's last row closes regions: Finished() then holds them.
  for (std::uint32_t j = 0; j < height_; ++j)
    if (!AddRow(samples + std::size_t{j} * width_)) return false;
  return true;
}

}  // namespace meters
