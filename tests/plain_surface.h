// The interpolated model of a volume measured the plain way, over the whole
// volume at once: the reference for IsoSurfaceMeter. The whole sub-grid is
// formed in global coordinates, its sides decided in 128-bit integers (no
// fused multiply-add), every sub-face's pieces drawn once in the face's own
// orientation and each sub-cell's loops followed from them; the volume comes
// from the closed surface alone (no face areas), the Euler number from the
// distinct vertices, edges and triangles, and the triangulation is checked
// to be a closed oriented surface.
#ifndef TESTS_PLAIN_SURFACE_H
#define TESTS_PLAIN_SURFACE_H

#include <cstdint>

#include "meters.h"
#include "plain_volume.h"

struct PlainSurface {
  double volume = 0, surface = 0;
  std::int64_t surface_euler = 0;
  std::uint64_t triangles = 0;
  // Every undirected edge of the triangulation lies in exactly two
  // triangles, which run along it in opposite directions.
  bool closed = false;
};

// The level must be a multiple of 2^-60 below 2^16 in size (every level
// the tests use), so that the exact sums fit in 128 bits.
PlainSurface MeasurePlainSurface(const Volume &v, meters::CurveLevel level, int segment, meters::VoxelSize size);

// The regions of IsoSurfaceRegions the plain way: the whole sub-grid's
// inside points labelled at once (union-find over inside edges and the
// diagonals of the saddle faces the decision joins), each triangle given to
// the region of the inside end of the edge of its first crossing, each
// region's volume from its own closed triangles (and the box, for the
// frame's), its Euler number from its distinct vertices, edges and
// triangles, in no particular order. Samples as IsoSurfaceRegion gives
// them; the sums in no particular order either.
std::vector<meters::IsoSurfaceRegion> PlainSurfaceRegions(const Volume &v, meters::CurveLevel level, int segment,
                                                           meters::VoxelSize size);

// Whether triangles (as IsoSurfaceMeter gives them, keys only) form a closed
// oriented surface: every directed edge once, its reverse once.
bool ClosedSurface(const std::vector<meters::IsoTriangle> &triangles);

#endif
