// meters, the regions of the interpolated model (IsoSurfaceRegions): every
// connected region of the inside of IsoSurfaceMeter's surface measured
// apart in one pass over the slices: its first sample, samples, volume,
// area, Euler numbers, bounding box and whether it touches the volume's edge.
//
// Supports what IsoSurfaceMeter takes. Refuses (ok() false) what it
// refuses, and memory it cannot have, then or later.
//
// Which samples are joined. The inside is the part of the framed box that
// the surface bounds: in each sub-cell, the parts that its loops' disks cut
// from it on the side of its inside corners. Two sub-grid points are joined
// within a sub-cell exactly when they are joined along its inside edges or
// across a saddle face that the face decision joins: the disks are disjoint
// and never joined by a tunnel (the interior rule), so the inside parts of
// the sub-cell are the parts of its surface between the loops, and those
// are joined only along its faces' inside parts, which are the inside
// corners with the crossings between, a saddle's two inside corners joined
// or apart as decided. Every inside component of a cell holds a corner of
// the cell, a sample: along a line of the sub-grid the exact values are
// linear, so from an inside point the walk of volume_surface.cpp (along x,
// then y, then z, each time towards the end that is no lower) stays inside
// and ends at a corner. So the meter gives each cell's partition of its
// inside corners: it joins the walk's corners of the corners of each inside
// component of each sub-cell, and each corner of the cell with its own
// walk's corner (two points joined in the cell are joined by a path of
// sub-cell components, whose walk's corners are then joined). Two samples
// are one region exactly when a chain of cells joins them: a path of the
// inside from one to the other passes from cell to cell through their
// common faces, edges or corners, and from a point of such a common part
// the same walk, within it, reaches a corner of it that both cells join to
// the point. So the labels are a union-find over the samples: the inside
// points of each slice joined along its rows and columns (an inside edge of
// a cell), then each cell's classes.
//
// What each region receives. A cell's parts are the inside components of
// its sub-cells; each is given to the region of a corner of the cell that
// it is joined to, so to the region that holds it: its whole sub-cells,
// its fans' areas, triangles and the loops' 4 - n shares of 4 chi (a loop
// of n crossings has n pieces; with the banner's count 4 chi = sum of 4 L -
// 2 P + C over sub-cells, and each crossing and piece of a sub-cell lies in
// one of its loops), and the volume of the part by the divergence theorem
// over its own boundary. A component of the surface bounds one region on
// its inside (its inside side is connected), so a region's share of chi is
// that of the closed surfaces that bound it, each even (closed orientable
// surfaces): the regions' euler (half of it) add up to the total's
// exactly. The volumes and areas are each region's sums in the order of the
// cells, and of the regions merged, in the order of the merges: they add up
// to the total's up to the rounding of that order.
#include <algorithm>
#include <new>
#include <tuple>
#include <vector>

#include "meters.h"
#include "volume_internal.h"
#include "volume_surface_labels.h"

namespace meters {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// A label: its parent (itself for a root) and, for a root, its region's sums.
struct Sums {
  std::uint32_t parent, seen;  // seen: the last slice that held it (a stamp)
  std::int64_t x, y, z, x0, y0, z0, x1, y1, z1;
  std::uint64_t samples;
  unsigned __int128 whole;
  double partial, area;
  std::int64_t chi4;
  std::uint64_t triangles;
  bool border;
};

}  // namespace

struct IsoSurfaceRegions::State : surface::Labels {
  std::uint32_t W = 0, H = 0, D = 0;
  std::size_t stride = 0, plane = 0;
  double sub_volume = 0;  // a sub-cell's, as IsoSurfaceMeter's
  bool ok = false;
  // The slice before ([0]) and the last one ([1]): each point's label, kNone
  // outside; the root's, once the slice's layer is measured.
  std::unique_ptr<std::uint32_t[]> label[2];
  std::int64_t z = -1;  // the last slice's
  std::vector<Sums> sums;
  std::vector<std::uint32_t> free_labels, dead;
  std::uint32_t stamp = 0;
  std::vector<IsoSurfaceRegion> finished;

  std::uint32_t Find(std::uint32_t a);
  std::uint32_t Union(std::uint32_t a, std::uint32_t b);
  std::uint32_t NewLabel(std::int64_t x, std::int64_t y);
  void Emit(std::uint32_t r);
  void Take(std::uint32_t r, const surface::Slot &slot);
  // The point of slice `of` at corner c of the cell whose corner 0 is k.
  std::uint32_t Corner(std::size_t k, int c) const {
    return label[c >> 2][k + static_cast<std::size_t>(c & 1) + (c & 2 ? stride : 0)];
  }

  void Slice(const std::uint8_t *side, std::size_t framed_stride, std::int64_t at) override;
  void Whole(std::size_t k, std::uint64_t whole) override;
  void Cell(std::size_t k, const surface::CellParts &parts) override;
  void Close() override;
};

std::uint32_t IsoSurfaceRegions::State::Find(std::uint32_t a) {
  while (sums[a].parent != a) {
    sums[a].parent = sums[sums[a].parent].parent;
    a = sums[a].parent;
  }
  return a;
}

// Merges the regions of a and b into the one whose first point comes first
// and returns its root; the other label is freed once the layer is done.
std::uint32_t IsoSurfaceRegions::State::Union(std::uint32_t a, std::uint32_t b) {
  a = Find(a);
  b = Find(b);
  if (a == b) return a;
  auto first = [](const Sums &s) { return std::make_tuple(s.z, s.y, s.x); };
  if (first(sums[b]) < first(sums[a])) std::swap(a, b);
  Sums &A = sums[a];
  const Sums &B = sums[b];
  A.x0 = std::min(A.x0, B.x0);
  A.y0 = std::min(A.y0, B.y0);
  A.z0 = std::min(A.z0, B.z0);
  A.x1 = std::max(A.x1, B.x1);
  A.y1 = std::max(A.y1, B.y1);
  A.z1 = std::max(A.z1, B.z1);
  A.samples += B.samples;
  A.whole += B.whole;
  A.partial += B.partial;
  A.area += B.area;
  A.chi4 += B.chi4;
  A.triangles += B.triangles;
  A.border = A.border || B.border;
  sums[b].parent = a;
  dead.push_back(b);
  return a;
}

std::uint32_t IsoSurfaceRegions::State::NewLabel(std::int64_t x, std::int64_t y) {
  std::uint32_t l;
  if (!free_labels.empty()) {
    l = free_labels.back();
    free_labels.pop_back();
  } else {
    if (sums.size() >= kNone) throw std::bad_alloc();
    l = static_cast<std::uint32_t>(sums.size());
    sums.emplace_back();
  }
  sums[l] = Sums{l, 0, x, y, z, x, y, z, x, y, z, 0, 0, 0, 0, 0, 0, false};
  return l;
}

// The slice's inside points, joined along its rows and columns (the edges
// between two inside points lie inside), each a sample of its region.
void IsoSurfaceRegions::State::Slice(const std::uint8_t *side, std::size_t framed_stride, std::int64_t at) {
  if (label[0] == nullptr) {
    stride = framed_stride;
    plane = stride * (std::size_t{H} + 2);  // the meter's slice, checked there
    for (auto &l : label)
      if ((l = volume::Allocate<std::uint32_t>(plane)) == nullptr) throw std::bad_alloc();
  }
  std::swap(label[0], label[1]);
  z = at;
  std::uint32_t *lab = label[1].get();
  const bool image = at >= 0 && at < static_cast<std::int64_t>(D);
  const bool edge_slice = !image || at == 0 || at + 1 == static_cast<std::int64_t>(D);
  for (std::uint32_t j = 0; j < H + 2; ++j) {
    const bool image_row = image && j >= 1 && j <= H;
    const bool edge_row = edge_slice || j <= 1 || j >= H;
    for (std::size_t i = 0; i < stride; ++i) {
      const std::size_t k = j * stride + i;
      if (i > W + 1 || !side[k]) {  // beyond the frame: the meter's spare column
        lab[k] = kNone;
        continue;
      }
      // The same label left and above (most points of a run under a run)
      // needs no union.
      std::uint32_t l = i > 0 && side[k - 1] ? lab[k - 1] : kNone;
      if (j > 0 && side[k - stride] && lab[k - stride] != l)
        l = l == kNone ? lab[k - stride] : Union(l, lab[k - stride]);
      if (l != kNone) l = Find(l);
      const std::int64_t x = static_cast<std::int64_t>(i) - 1, y = static_cast<std::int64_t>(j) - 1;
      if (l == kNone) l = NewLabel(x, y);
      lab[k] = l;
      Sums &s = sums[l];
      s.x0 = std::min(s.x0, x);
      s.x1 = std::max(s.x1, x);
      s.y0 = std::min(s.y0, y);
      s.y1 = std::max(s.y1, y);
      s.z1 = std::max(s.z1, z);
      const bool image_point = image_row && i >= 1 && i <= W;
      s.samples += image_point;
      s.border = s.border || !image_point || edge_row || i <= 1 || i >= W;
    }
  }
}

void IsoSurfaceRegions::State::Take(std::uint32_t r, const surface::Slot &slot) {
  Sums &s = sums[r];
  s.whole += slot.whole;
  s.partial += slot.partial;
  s.area += slot.area;
  s.chi4 += slot.chi4;
  s.triangles += slot.triangles;
}

// Cells all inside from corner point k on: the points of each slice are
// joined already along its rows and columns, so one union joins the two.
void IsoSurfaceRegions::State::Whole(std::size_t k, std::uint64_t whole) {
  sums[Union(Corner(k, 0), Corner(k, 4))].whole += whole;
}

void IsoSurfaceRegions::State::Cell(std::size_t k, const surface::CellParts &parts) {
  for (int c = 0; c < 8; ++c) {
    const int root = parts.Find(c);
    if (root != c && Corner(k, root) != Corner(k, c)) Union(Corner(k, root), Corner(k, c));
  }
  for (int c = 0; c < 8; ++c) {
    const surface::Slot &slot = parts.slot[c];
    if (slot.whole != 0 || slot.triangles != 0) Take(Find(Corner(k, c)), slot);
  }
}

void IsoSurfaceRegions::State::Emit(std::uint32_t r) {
  const Sums &s = sums[r];
  IsoSurfaceRegion g;
  g.x = s.x;
  g.y = s.y;
  g.z = s.z;
  g.samples = s.samples;
  g.volume = static_cast<double>(s.whole) * sub_volume + s.partial;
  g.surface = s.area;
  g.surface_euler = s.chi4 / 4;
  g.euler = g.surface_euler / 2;  // even: closed orientable surfaces
  g.triangles = s.triangles;
  g.x0 = s.x0;
  g.y0 = s.y0;
  g.z0 = s.z0;
  g.x1 = s.x1;
  g.y1 = s.y1;
  g.z1 = s.z1;
  g.border = s.border;
  finished.push_back(g);
}

// The regions of the slice before that the last slice does not hold are
// complete, in the order of their first point there. The last slice's
// labels become their roots; labels merged away, and those of the regions
// given out, are free from here on.
void IsoSurfaceRegions::State::Close() {
  ++stamp;
  // Points in a row mostly share their label: each label is found once a
  // run.
  std::uint32_t *lab = label[1].get();
  std::uint32_t last = kNone, root = kNone;
  for (std::size_t k = 0; k < plane; ++k) {
    if (lab[k] == kNone) continue;
    if (lab[k] != last) {
      last = lab[k];
      root = Find(last);
      sums[root].seen = stamp;
    }
    lab[k] = root;
  }
  const std::uint32_t *before = label[0].get();
  for (std::size_t k = 0; k < plane; ++k) {
    if (before[k] == kNone || (k > 0 && before[k] == before[k - 1])) continue;
    const std::uint32_t root = Find(before[k]);
    if (sums[root].seen == stamp) continue;
    sums[root].seen = stamp;
    Emit(root);
    free_labels.push_back(root);
  }
  free_labels.insert(free_labels.end(), dead.begin(), dead.end());
  dead.clear();
}

IsoSurfaceRegions::IsoSurfaceRegions(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                     VoxelSize size, std::int32_t segment, CurveLevel level)
    : VolumeFeed(width, height, depth),
      meter_(width, height, depth, size, segment, level),
      state_(new(std::nothrow) State) {
  if (state_ == nullptr || !meter_.ok()) return;
  State &s = *state_;
  s.W = width;
  s.H = height;
  s.D = depth;
  const double S = segment;
  s.sub_volume = ((size.Ux / S) * (size.Uy / S)) * (size.Uz / S);
  try {
    if (!Attach(state_.get())) return;
  } catch (const std::bad_alloc &) {
    return;
  }
  s.ok = true;
}

IsoSurfaceRegions::~IsoSurfaceRegions() = default;

bool IsoSurfaceRegions::ok() const { return state_ != nullptr && state_->ok; }
bool IsoSurfaceRegions::complete() const { return ok() && meter_.complete(); }
const std::vector<IsoSurfaceRegion> &IsoSurfaceRegions::Finished() const {
  static const std::vector<IsoSurfaceRegion> kNoRegions;
  return state_ != nullptr ? state_->finished : kNoRegions;
}
IsoSurfaceTotals IsoSurfaceRegions::Totals() const { return complete() ? meter_.Result() : IsoSurfaceTotals{}; }

bool IsoSurfaceRegions::AddRow(const std::uint16_t *row) {
  if (!ok() || complete()) return false;
  State &s = *state_;
  s.finished.clear();
  try {
    if (!meter_.AddRow(row)) {
      s.ok = false;
      return false;
    }
    if (meter_.complete()) {
      // After the frame after the volume, nothing: every region left closes.
      std::fill(s.label[0].get(), s.label[0].get() + s.plane, kNone);
      std::swap(s.label[0], s.label[1]);
      s.Close();
    }
  } catch (const std::bad_alloc &) {
    s.ok = false;
    return false;
  }
  return true;
}

bool IsoSurfaceRegions::AddSlice(const std::uint16_t *samples) {
  if (!ok() || complete()) return false;
  for (std::uint32_t j = 0; j < height_; ++j)
    if (!AddRow(samples + std::size_t{j} * width_)) return false;
  return true;
}

}  // namespace meters
