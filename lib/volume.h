// meters, volumes: the voxel model, the 3-D counterpart of GridMeter, at one
// level (VolumeMeter), at every level in one pass (VolumeSweep) and per
// connected region (VolumeRegions). Included by meters.h; include that.
//
// A volume is depth slices of height rows of width 16-bit samples, fed one
// row at a time, slice after slice (AddRow), or a slice at a time (AddSlice);
// each is copied as it is added, and the meters keep two slices, not the
// volume. Every voxel is a box Ux x Uy x Uz; it is selected when a threshold
// word (GridLevel) selects its sample. The frame outside the volume, one
// voxel thick on all six sides, has the class of a sample 0, as in 2-D.
//
//   volume    the selected voxels times Ux Uy Uz (the double (Ux Uy) Uz);
//   surface   the faces between a selected voxel and another, the frame
//             included: x faces (between neighbours along a row) of area
//             Uy Uz, y faces Ux Uz, z faces (between slices) Ux Uy, as
//             (fx Ayz + fy Axz) + fz Axy with the face areas the doubles
//             Uy Uz, Ux Uz, Ux Uy: a function of the counts alone, so that
//             every mode gives the same bits, and exact (`exact`) whenever
//             no addition of the face areas can round;
//   euler6    the Euler number of the selected voxels of the volume with
//             6-connected components, euler26 with 26-connected ones:
//             components - tunnels + cavities, where a cavity is a bounded
//             component of the other voxels with the complementary
//             connectivity (26, or 6). As the sweep's 2-D Euler numbers
//             count the image's pixels only, these count the volume's
//             voxels only: the frame is never a component, whatever its
//             class (it bounds no cavity, and only the surface sees it).
//
// Refused: empty volumes, volumes of more than 2^60 voxels (framed), rows or
// slices of more than 2^32 - 4 samples or rows, memory that cannot be had
// (ok() false, then nothing is measured); rows beyond the last.
#ifndef METERS_VOLUME_H
#define METERS_VOLUME_H

#include "meters.h"

namespace meters {

namespace surface {
class Labels;
}

// The voxel sizes.
struct VoxelSize {
  double Ux = 1.0, Uy = 1.0, Uz = 1.0;
};

// What the voxel model gives at one level, for the whole volume or one region.
struct VolumeMeasure {
  std::uint64_t voxels = 0;
  std::uint64_t faces[3] = {0, 0, 0};  // x, y and z faces counted
  double volume = 0.0, surface = 0.0;
  // The surface is the exact sum of its face areas: they are whole multiples
  // of one power of two and no partial sum reaches 2^53 of them.
  bool exact = false;
};

// The whole selection at one level.
struct VolumeTotals : VolumeMeasure {
  std::int64_t euler6 = 0, euler26 = 0;
};

// One level of a sweep: the word "level" (or "-level" for a sweep below).
struct VolumeSweepRow : VolumeTotals {
  std::int32_t level = 0;
};

// One connected region, as VolumeRegions gives it when it closes. Points are
// (x, y, z) = (column, row, slice), 0-based; the frame lies at -1 and at
// width, height or depth.
struct VolumeRegion : VolumeMeasure {
  std::int64_t x = 0, y = 0, z = 0;  // its first point in the order of the pass (z, then y, then x)
  // The Euler number of its voxels with the regions' connectivity (a region
  // on the frame: of its voxels in the volume, the frame's points left out),
  // so that the regions' numbers add up to the total's.
  std::int64_t euler = 0;
  std::int64_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;  // bounding box, inclusive
  bool border = false;  // it holds a voxel on the volume's edge, or the frame
};

// The face areas and voxel volume of the sizes, and the measure of counts.
struct VoxelAreas {
  double yz, xz, xy, voxel;
  explicit VoxelAreas(VoxelSize size);
  // voxels and faces[] set: volume, surface and exact from them.
  void Complete(VolumeMeasure &m) const;
};

// The shape of a volume, which every meter of volumes takes.
class VolumeFeed {
 public:
  VolumeFeed(std::uint32_t width, std::uint32_t height, std::uint32_t depth)
      : width_(width), height_(height), depth_(depth) {}
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t depth() const { return depth_; }

 protected:
  std::uint32_t width_, height_, depth_;
};

// The voxel model at one level.
class VolumeMeter : public VolumeFeed {
 public:
  VolumeMeter(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size, GridLevel level);
  ~VolumeMeter();
  VolumeMeter(const VolumeMeter &) = delete;
  VolumeMeter &operator=(const VolumeMeter &) = delete;

  bool ok() const { return state_ != nullptr; }
  // One row of width samples; rows beyond the last are refused.
  bool AddRow(const std::uint16_t *row);
  // height rows of width samples, one after another.
  bool AddSlice(const std::uint16_t *samples);
  bool complete() const;
  VolumeTotals Result() const;  // once complete

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every level at once: at each, the columns of VolumeMeter at that level, to
// the bit. Cost O(voxels + levels); memory two slices (and a byte copy of
// each, for slices of samples below 2^8) and the tables (up to 10 MB, of
// which the values absent take no pages), whatever the depth.
class VolumeSweep : public VolumeFeed {
 public:
  VolumeSweep(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size, SweepLevels levels,
              bool below);
  ~VolumeSweep();
  VolumeSweep(const VolumeSweep &) = delete;
  VolumeSweep &operator=(const VolumeSweep &) = delete;

  bool ok() const { return state_ != nullptr || complete_; }
  bool AddRow(const std::uint16_t *row);
  bool AddSlice(const std::uint16_t *samples);
  bool complete() const { return complete_; }
  // One row per level, in the order of the levels; empty until complete.
  const std::vector<VolumeSweepRow> &Result() const { return result_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool complete_ = false;
  std::vector<VolumeSweepRow> result_;
};

// Every connected region of the selected voxels, joined through faces
// (connectivity 6) or through edges and corners too (26). The frame belongs
// to the selection when a sample 0 does: then it and everything joined to it
// are one region, with border set, first point (-1, -1, -1). A region closes
// when a slice holds none of its points; Finished() gives the regions that
// the last AddRow closed (the last row closes all that remain), in the order
// of their first run in the slice before. Each face goes to the region of
// its selected side, so the regions' voxels, faces, and Euler numbers add up
// to VolumeMeter's (euler6 or euler26), and their surfaces too, exactly when
// `exact`. Memory follows the slice area and the regions open in two slices.
class VolumeRegions : public VolumeFeed {
 public:
  // `connectivity` 6 or 26 (anything else reads as 26).
  VolumeRegions(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size, GridLevel level,
                int connectivity);
  ~VolumeRegions();
  VolumeRegions(const VolumeRegions &) = delete;
  VolumeRegions &operator=(const VolumeRegions &) = delete;

  // False when the meter's memory could not be had, then or in any AddRow
  // since: then it measures nothing more.
  bool ok() const;
  bool AddRow(const std::uint16_t *row);
  bool AddSlice(const std::uint16_t *samples);
  bool complete() const;
  const std::vector<VolumeRegion> &Finished() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The interpolated model of a volume, the 3-D counterpart of CurveMeter
// (lib/volume_surface.cpp carries the construction and its proofs): the
// trilinear field of the samples, sign s + offset as in CurveMeter, framed
// by one layer of sample 0 on all six sides, each cell between eight
// neighbouring samples resampled into segment^3 sub-cells, and the
// iso-surface where the field crosses the level (a point exactly at it is
// inside). Each face of a sub-cell carries the pieces CurveMeter draws on
// the same four values, saddles decided exactly as it decides them; the
// pieces close into loops on each sub-cell's surface, and each loop bounds
// one disk (loops are never joined inside a sub-cell), a fan of triangles
// from the mean of its vertices moved onto the trilinear surface. The
// surface is closed and watertight.
struct IsoSurfaceTotals {
  double volume = 0.0;   // enclosed by the surface, inside the framed box: the inside part of the field
  double surface = 0.0;  // the triangles' area
  // The Euler number of the surface (2 per sphere, 0 per torus), and half
  // of it: components - tunnels + cavities of the inside when the frame is
  // outside (of the outside part of the framed box when the frame is inside).
  std::int64_t surface_euler = 0, euler = 0;
  std::uint64_t triangles = 0;
};

// One triangle of the surface, for a caller that wants the mesh: its
// corners in units (x = column Ux, y = row Uy, z = slice Uz; the frame at
// -1 and at width, height, depth), ordered so that the normal by the
// right-hand rule points from the inside out. Each corner's key names it
// across the whole surface: a crossing on the sub-grid edge from sub-grid
// point (x, y, z) (framed and counted in sub-cells from the frame's corner,
// 0 to segment (width + 1)) along axis a, key {x, y, z, a}; the centre of
// loop n of the sub-cell whose lowest point is (x, y, z), key {x, y, z, 3 + n}.
struct IsoTriangle {
  double point[3][3];
  std::int64_t key[3][4];
};

// The interpolated model at one level.
class IsoSurfaceMeter : public VolumeFeed {
 public:
  // segment from 1 to kMostSegments; the level as curvemeter reads it.
  IsoSurfaceMeter(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                  std::int32_t segment, CurveLevel level);
  ~IsoSurfaceMeter();
  IsoSurfaceMeter(const IsoSurfaceMeter &) = delete;
  IsoSurfaceMeter &operator=(const IsoSurfaceMeter &) = delete;

  // The largest segment: the sub-grid's weighted sums stay exact integers.
  static constexpr std::int32_t kMostSegments = 1024;

  bool ok() const { return state_ != nullptr; }
  bool AddRow(const std::uint16_t *row);
  bool AddSlice(const std::uint16_t *samples);
  bool complete() const;
  IsoSurfaceTotals Result() const;  // once complete
  // Every triangle, as it is made (before the first row).
  void SetTriangles(std::function<void(const IsoTriangle &)> sink);

 private:
  friend class IsoSurfaceSweep;
  friend class IsoSurfaceRegions;
  struct State;
  std::unique_ptr<State> state_;
};

// One level of the interpolated model's sweep: the word "level" (or
// "-level" for a sweep below).
struct IsoSurfaceSweepRow : IsoSurfaceTotals {
  std::int32_t level = 0;
};

// The interpolated model at many levels in one pass: at each, the totals of
// IsoSurfaceMeter at that level (CurveLevel{level, below}), to the bit. A
// cell is measured at each level between its smallest and largest sample:
// cost the sum of the cells' spans, memory one meter's and the levels'.
class IsoSurfaceSweep : public VolumeFeed {
 public:
  IsoSurfaceSweep(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                  std::int32_t segment, SweepLevels levels, bool below);
  ~IsoSurfaceSweep();
  IsoSurfaceSweep(const IsoSurfaceSweep &) = delete;
  IsoSurfaceSweep &operator=(const IsoSurfaceSweep &) = delete;

  bool ok() const { return ok_; }
  bool AddRow(const std::uint16_t *row);
  bool AddSlice(const std::uint16_t *samples);
  bool complete() const { return ok_ && meter_.complete(); }
  // One row per level, in the order of the levels; empty until complete.
  const std::vector<IsoSurfaceSweepRow> &Result() const { return result_; }

 private:
  IsoSurfaceMeter meter_;
  SweepLevels levels_;
  bool ok_ = false;
  std::vector<IsoSurfaceSweepRow> result_;
};

// One connected region of the inside of the interpolated model, as
// IsoSurfaceRegions gives it when it closes. Points are samples (x, y, z) =
// (column, row, slice), 0-based, the frame at -1 and at width, height,
// depth.
struct IsoSurfaceRegion {
  std::int64_t x = 0, y = 0, z = 0;  // its first sample in the order of the pass (z, then y, then x)
  std::uint64_t samples = 0;         // its samples in the volume (the frame's left out)
  double volume = 0.0, surface = 0.0;
  // Half the Euler number of its part of the surface, and that number: for
  // a region apart from the frame, components - tunnels + cavities of it;
  // for the frame's, one less than its own (the box's faces are no part of
  // the surface). The regions' numbers add up to IsoSurfaceMeter's.
  std::int64_t euler = 0, surface_euler = 0;
  std::uint64_t triangles = 0;
  std::int64_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;  // bounding box of its samples, inclusive
  bool border = false;  // it holds a sample on the volume's edge, or the frame
};

// Every connected region of the inside of the interpolated model at one
// level (IsoSurfaceMeter's surface, segment and level): two inside samples
// are one region when the inside of the framed box joins them, so that each
// region is bounded by its own part of the surface. Each region's volume,
// area, Euler number and triangles are its part of IsoSurfaceMeter's, and
// they add up to its totals (the integers exactly, the volume and area up
// to the rounding of the different order of their additions; lib/
// volume_surface_regions.cpp). When the frame is inside, it and all joined
// to it are one region, first point (-1, -1, -1), border set. A region
// closes when a slice holds none of its samples; Finished() gives the
// regions that the last AddRow closed (the last row closes all that
// remain), in the order of their first sample in the slice before. Memory
// follows two slices, the sub-grid of one cell and the open regions.
class IsoSurfaceRegions : public VolumeFeed {
 public:
  IsoSurfaceRegions(std::uint32_t width, std::uint32_t height, std::uint32_t depth, VoxelSize size,
                    std::int32_t segment, CurveLevel level);
  ~IsoSurfaceRegions();
  IsoSurfaceRegions(const IsoSurfaceRegions &) = delete;
  IsoSurfaceRegions &operator=(const IsoSurfaceRegions &) = delete;

  // False when the memory could not be had, then or in any AddRow since.
  bool ok() const;
  bool AddRow(const std::uint16_t *row);
  bool AddSlice(const std::uint16_t *samples);
  bool complete() const;
  const std::vector<IsoSurfaceRegion> &Finished() const;
  // IsoSurfaceMeter's totals, to the bit, once complete.
  IsoSurfaceTotals Totals() const;

 private:
  struct State;
  // Hands the meter's cells to the labels, which take the frame before the
  // volume as their first slice.
  bool Attach(surface::Labels *labels);
  IsoSurfaceMeter meter_;
  std::unique_ptr<State> state_;
};

}  // namespace meters

#endif
