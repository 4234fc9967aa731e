// meters, the voxel model at one level: the volume, the surface and the
// Euler numbers (6 and 26) of the selected voxels, fed one row at a time,
// slice after slice, in two slices of memory.
//
// Supports any shape up to 2^60 voxels, any voxel sizes, any threshold word.
// Refuses (ok() false) an empty shape, a larger one, memory it cannot have;
// rows beyond the last.
//
// Each slice, as its last row arrives, is measured against the slice before
// (the frame before the first, and the frame after the last once that is
// in): its voxels, its faces along rows and columns, the faces between the
// two slices, and the 2 x 2 x 2 windows between them, each adding its share
// T6 and T26 of 8 times the Euler numbers (volume_internal.h: the proofs).
// Every window of the framed volume is taken once: its centre is a lattice
// point (i, j, k), i = 0 .. width, j = 0 .. height, k = 0 .. depth, and the
// pair of slices k - 1 and k (framed) holds it.
#include <algorithm>
#include <cmath>

#include "exact_sum.h"
#include "meters.h"
#include "volume_internal.h"

namespace meters {

VoxelAreas::VoxelAreas(VoxelSize size)
    : yz(size.Uy * size.Uz), xz(size.Ux * size.Uz), xy(size.Ux * size.Uy), voxel(size.Ux * size.Uy * size.Uz) {}

// The surface is (fx Ayz + fy Axz) + fz Axy. When the three areas are whole
// multiples a, b, c of one power of two 2^e and fx |a| + fy |b| + fz |c| <
// 2^53, every product and partial sum is a multiple of 2^e below 2^53 2^e in
// size, a double: nothing rounds, and the surface is the exact sum of its
// faces in any order (the regions' surfaces add up to the total's).
void VoxelAreas::Complete(VolumeMeasure &m) const {
  m.volume = voxel * static_cast<double>(m.voxels);
  m.surface = (static_cast<double>(m.faces[0]) * yz + static_cast<double>(m.faces[1]) * xz) +
              static_cast<double>(m.faces[2]) * xy;
  m.exact = false;
  const double area[3] = {yz, xz, xy};
  int e = 0;
  bool any = false;
  for (const double a : area) {
    if (!std::isfinite(a) || std::fabs(a) > 0x1p900) return;
    if (a == 0) continue;
    const exact::Binary b(a);
    e = any ? std::min(e, b.k) : b.k;
    any = true;
  }
  double bound = 0;  // the bound's own rounding is covered by a bit of margin
  for (int k = 0; k < 3; ++k)
    if (area[k] != 0) bound += static_cast<double>(m.faces[k]) * std::ldexp(std::fabs(area[k]), -e);
  m.exact = bound <= 0x1p52;
}

struct VolumeMeter::State {
  std::uint32_t W, H, D;
  std::size_t stride, plane;
  volume::Selected in;
  std::uint8_t border;  // the frame's class
  VoxelAreas areas;
  // The slice before ([0]) and the one being filled ([1]): classes, framed,
  // the frame's points of the border's class.
  std::unique_ptr<std::uint8_t[]> slice[2];
  std::unique_ptr<std::uint8_t[]> codes;  // a row of windows' column codes
  std::uint32_t row = 0, slices = 0;
  std::uint64_t voxels = 0, faces[3] = {0, 0, 0};
  std::int64_t six = 0, twentysix = 0;  // 8 times the Euler numbers

  State(std::uint32_t w, std::uint32_t h, std::uint32_t d, VoxelSize size, GridLevel level)
      : W(w), H(h), D(d), in(level), border(in(0)), areas(size) {}
  void Pair(const std::uint8_t *a, const std::uint8_t *b);
};

// The slice b against the slice a before it; either may be the frame (null).
void VolumeMeter::State::Pair(const std::uint8_t *a, const std::uint8_t *b) {
  const std::uint8_t f = border;
  if (b != nullptr) {
    std::uint64_t count = 0, along = 0, down = 0;
    for (std::uint32_t j = 1; j <= H; ++j) {
      const std::uint8_t *r = b + j * stride;
      for (std::uint32_t i = 1; i <= W; ++i) count += r[i];
      for (std::uint32_t i = 0; i <= W; ++i) along += r[i] ^ r[i + 1];
    }
    for (std::uint32_t j = 0; j <= H; ++j) {
      const std::uint8_t *r = b + j * stride, *s = r + stride;
      for (std::uint32_t i = 1; i <= W; ++i) down += r[i] ^ s[i];
    }
    voxels += count;
    faces[0] += along;
    faces[1] += down;
  }
  std::uint64_t between = 0;
  for (std::uint32_t j = 1; j <= H; ++j)
    for (std::uint32_t i = 1; i <= W; ++i) {
      const std::size_t k = j * stride + i;
      between += (a != nullptr ? a[k] : f) ^ (b != nullptr ? b[k] : f);
    }
  faces[2] += between;
  std::uint8_t *q = codes.get();
  std::int64_t t6 = 0, t26 = 0;
  for (std::uint32_t j = 0; j <= H; ++j) {
    volume::ColumnCodes(a, b, stride, W, H, j, q);
    for (std::uint32_t i = 0; i <= W; ++i) {
      const unsigned code = q[i] | q[i + 1] << 4;
      t6 += volume::kTables.six[code];
      t26 += volume::kTables.twentysix[code];
    }
  }
  six += t6;
  twentysix += t26;
}

VolumeMeter::VolumeMeter(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                         GridLevel level)
    : VolumeFeed(width, height, depth) {
  std::size_t stride, plane;
  if (!volume::Shape(width, height, depth, &stride, &plane)) return;
  std::unique_ptr<State> s(new (std::nothrow) State(width, height, depth, size, level));
  if (s == nullptr) return;
  s->stride = stride;
  s->plane = plane;
  for (auto &slice : s->slice) {
    if ((slice = volume::Allocate<std::uint8_t>(plane)) == nullptr) return;
    std::memset(slice.get(), s->border, plane);
  }
  if ((s->codes = volume::Allocate<std::uint8_t>(stride)) == nullptr) return;
  state_ = std::move(s);
}

VolumeMeter::~VolumeMeter() = default;

bool VolumeMeter::complete() const { return state_ != nullptr && state_->slices == state_->D; }

bool VolumeMeter::AddRow(const std::uint16_t *row) {
  if (state_ == nullptr || complete()) return false;
  State &s = *state_;
  std::uint8_t *to = s.slice[1].get() + (s.row + 1) * s.stride + 1;
  const volume::Selected in = s.in;
  for (std::uint32_t i = 0; i < s.W; ++i) to[i] = in(row[i]);
  if (++s.row < s.H) return true;
  s.row = 0;
  s.Pair(s.slices == 0 ? nullptr : s.slice[0].get(), s.slice[1].get());
  if (++s.slices == s.D) s.Pair(s.slice[1].get(), nullptr);  // the frame after the last slice
  std::swap(s.slice[0], s.slice[1]);
  return true;
}

bool VolumeMeter::AddSlice(const std::uint16_t *samples) {
  for (std::uint32_t j = 0; j < height_; ++j)
    if (!AddRow(samples + std::size_t{j} * width_)) return false;
  return true;
}

VolumeTotals VolumeMeter::Result() const {
  VolumeTotals t;
  if (!complete()) return t;
  const State &s = *state_;
  t.voxels = s.voxels;
  for (int k = 0; k < 3; ++k) t.faces[k] = s.faces[k];
  s.areas.Complete(t);
  // Each sum is 8 times an Euler number (volume_internal.h).
  t.euler6 = s.six / 8;
  t.euler26 = s.twentysix / 8;
  return t;
}

}  // namespace meters
