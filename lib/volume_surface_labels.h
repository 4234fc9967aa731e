// meters, internal to the interpolated model: how IsoSurfaceMeter hands the
// pieces of each cell to the regions (IsoSurfaceRegions,
// lib/volume_surface_regions.cpp), which label the samples. Decides
// nothing about the surface; refuses nothing.
//
// The meter measures each cell as it does alone and, for the regions, also
// splits each sub-cell's pieces by the inside components of that sub-cell,
// puts each component's share in the slot of one inside corner of the cell
// (the corner its points reach by the walk of volume_surface.cpp), and joins
// in the cell's own partition the corners that its sub-grid connects. At the
// end of the cell the labels join the samples of each class of that
// partition and take the slots.
#ifndef METERS_VOLUME_SURFACE_LABELS_H
#define METERS_VOLUME_SURFACE_LABELS_H

#include <cstddef>
#include <cstdint>

namespace meters {
namespace surface {

// What the inside components of a cell's sub-cells left at one corner.
struct Slot {
  std::uint64_t whole = 0;  // whole inside sub-cells (at most 2^30 a cell)
  double partial = 0, area = 0;
  std::int64_t chi4 = 0;
  std::uint64_t triangles = 0;
};

// The corners (c: x = c & 1, y = c >> 1 & 1, z = c >> 2) of one cell, as a
// union-find of eight, and their slots.
struct CellParts {
  std::int8_t parent[8];
  Slot slot[8];
  void Clear() {
    for (int c = 0; c < 8; ++c) {
      parent[c] = static_cast<std::int8_t>(c);
      slot[c] = Slot{};
    }
  }
  int Find(int c) const {
    while (parent[c] != c) c = parent[c];
    return c;
  }
  void Join(int c, int d) {
    c = Find(c);
    d = Find(d);
    if (c != d) parent[c > d ? c : d] = static_cast<std::int8_t>(c < d ? c : d);
  }
};

// The labels of the samples (lib/volume_surface_regions.cpp). Slices are
// framed as the meter's; point k of a slice is column k % stride - 1, row
// k / stride - 1.
class Labels {
 public:
  virtual ~Labels() = default;
  // The next framed slice, `side` its points' sides (rows `stride` apart,
  // width + 2 points each), at sample z (the frame before the volume at -1,
  // after it at depth): its points labelled.
  virtual void Slice(const std::uint8_t *side, std::size_t stride, std::int64_t z) = 0;
  // Cells of the layer between the slice before and the last one, the first
  // with corner 0 at point k, all their corners inside, `whole` sub-cells
  // in all (one cell, or a run of them along the row).
  virtual void Whole(std::size_t k, std::uint64_t whole) = 0;
  // A cell crossed by the surface, its parts.
  virtual void Cell(std::size_t k, const CellParts &parts) = 0;
  // The layer is measured: the regions the last slice does not hold close.
  virtual void Close() = 0;
};

}  // namespace surface
}  // namespace meters

#endif
