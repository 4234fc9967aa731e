// Fuzz target for volumemeter's path: the input's pages read through
// rif::TiffFile (lib/files.h) as volumemeter reads them, into VolumeMeter,
// VolumeRegions and VolumeSweep at once, each page checked against the
// first as the program checks it. A stack that reads must give the plain
// whole-volume model's totals (tests/plain_volume.h), regions whose voxels,
// faces and Euler numbers add up to them and match a plain labelling, and
// sweep rows equal, to the bit, to VolumeMeter's at their levels; and the
// interpolated model (IsoSurfaceMeter) at the same word, at a segment of 1
// to 3 picked by the input's size, its triangles a closed oriented surface
// and its measures the plain model's (tests/plain_surface.h): the same
// triangles and Euler number, area and volume within 1e-9; and its regions
// (IsoSurfaceRegions) at the same word and segment: their totals those of
// IsoSurfaceMeter to the bit, their Euler numbers and triangles adding up
// to the totals exactly, their volumes and areas within 1e-12, and each
// region the plain labelling's (its samples, box, border and Euler number
// exactly, area and volume within 1e-9). The input's last byte picks:
//   bits 0-1: the threshold, as a level among 0, 1, 2^bits / 2 and 2^bits - 1;
//   bit 2:    below;
//   bit 3:    connectivity 6 or 26;
//   bits 4-5: the voxel size: 1 1 1, 0.5 2 0.25, 0.3 1.7 0.1 (whose sums
//             round), 1 1 1;
//   bits 6-7: the channel: none, 0, 1, none.
// Volumes beyond kVoxelBudget voxels are read but not measured, so that small
// files that claim many pages of a repeated strip stay quick.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "files.h"
#include "harness.h"
#include "plain_surface.h"
#include "plain_volume.h"

using namespace fuzz;

namespace {

constexpr std::size_t kVoxelBudget = std::size_t{1} << 14;

auto Key(const meters::VolumeRegion &r) {
  return std::make_tuple(r.z, r.y, r.x, r.voxels, r.faces[0], r.faces[1], r.faces[2], r.euler, r.x0, r.y0, r.z0,
                         r.x1, r.y1, r.z1, r.border);
}

bool SameTotals(const meters::VolumeTotals &a, const meters::VolumeTotals &b) {
  return a.voxels == b.voxels && std::equal(a.faces, a.faces + 3, b.faces) && a.euler6 == b.euler6 &&
         a.euler26 == b.euler26 && a.volume == b.volume && a.surface == b.surface && a.exact == b.exact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned last = data[size - 1];
  Serve serve(data, size - 1);
  static const meters::VoxelSize kSizes[4] = {{1, 1, 1}, {0.5, 2, 0.25}, {0.3, 1.7, 0.1}, {1, 1, 1}};
  static const int kChannels[4] = {-1, 0, 1, -1};
  rif::FileOptions options;
  options.warn = [](const char *, const char *) {};
  if (kChannels[last >> 6 & 3] >= 0) options.channel = static_cast<std::uint32_t>(kChannels[last >> 6 & 3]);
  int open = 0;  // the served stream's count, which it updates as the handle closes it: declared first
  rif::TiffFile file(options);
  std::FILE *stream = InMemory() ? OpenServed(&open) : std::fopen(Path(), "rb");
  std::uint32_t depth = 0;
  if (!file.Open(Path(), stream) || !file.CountPages(&depth)) return 0;
  const rif::PageInfo first = file.info();
  if (first.kind != rif::SampleKind::kUnsigned || first.bits > 16) return 0;
  const std::size_t voxels = std::size_t{first.width} * first.height * depth;
  if (voxels > kVoxelBudget) return 0;

  Volume v{first.width, first.height, 0, {}};
  do {
    const rif::PageInfo &page = file.info();
    if (page.width != first.width || page.height != first.height || page.bits != first.bits ||
        page.kind != first.kind)
      return 0;
    while (const std::uint16_t *row = file.ReadRowU16()) v.samples.insert(v.samples.end(), row, row + v.width);
    if (file.failed()) return 0;
    ++v.depth;
  } while (file.NextPage());
  if (file.failed()) return 0;
  if (v.depth != depth) Finding("CountPages gave " + std::to_string(depth) + ", NextPage " + std::to_string(v.depth));

  const std::int32_t top = (std::int32_t{1} << first.bits) - 1;
  const std::int32_t kLevels[4] = {0, 1, (top + 1) / 2, top};
  const meters::GridLevel level{kLevels[last & 3], (last & 4) != 0};
  const int connectivity = last & 8 ? 6 : 26;
  const meters::VoxelSize voxel = kSizes[last >> 4 & 3];
  const std::size_t area = std::size_t{v.width} * v.height;

  meters::VolumeMeter total(v.width, v.height, v.depth, voxel, level);
  meters::VolumeRegions regions(v.width, v.height, v.depth, voxel, level, connectivity);
  meters::VolumeSweep sweep(v.width, v.height, v.depth, voxel, meters::SweepLevels{0, top, std::max(1, top / 7)},
                            level.below);
  if (!total.ok() || !regions.ok() || !sweep.ok()) Finding("a small volume's meter has no memory");
  std::vector<meters::VolumeRegion> given;
  for (std::uint32_t z = 0; z < v.depth; ++z) {
    total.AddSlice(&v.samples[z * area]);
    sweep.AddSlice(&v.samples[z * area]);
    for (std::uint32_t y = 0; y < v.height; ++y) {
      regions.AddRow(&v.samples[z * area + std::size_t{y} * v.width]);
      given.insert(given.end(), regions.Finished().begin(), regions.Finished().end());
    }
  }
  if (!total.complete() || !regions.complete() || !sweep.complete()) Finding("a meter is not complete");
  const meters::VolumeTotals t = total.Result();
  const PlainVolume plain = MeasurePlain(v, level);
  if (t.voxels != plain.voxels || !std::equal(t.faces, t.faces + 3, plain.faces) || t.euler6 != plain.euler6 ||
      t.euler26 != plain.euler26)
    Finding("VolumeMeter differs from the plain model");

  std::vector<meters::VolumeRegion> want = PlainRegions(v, level, connectivity);
  std::uint64_t sum = 0;
  std::int64_t euler = 0;
  for (const auto &r : given) sum += r.voxels, euler += r.euler;
  if (sum != t.voxels || euler != (connectivity == 6 ? t.euler6 : t.euler26))
    Finding("the regions do not add up to the totals");
  auto order = [](const meters::VolumeRegion &a, const meters::VolumeRegion &b) { return Key(a) < Key(b); };
  std::sort(given.begin(), given.end(), order);
  std::sort(want.begin(), want.end(), order);
  if (given.size() != want.size() ||
      !std::equal(given.begin(), given.end(), want.begin(), [](const auto &a, const auto &b) { return Key(a) == Key(b); }))
    Finding("the regions differ from a plain labelling");

  for (const meters::VolumeSweepRow &row : sweep.Result()) {
    meters::VolumeMeter one(v.width, v.height, v.depth, voxel, meters::GridLevel{row.level, level.below});
    for (std::uint32_t z = 0; z < v.depth; ++z) one.AddSlice(&v.samples[z * area]);
    if (!SameTotals(row, one.Result())) Finding("the sweep differs from VolumeMeter at " + std::to_string(row.level));
  }

  // The interpolated model, whose sub-cells cost more: a smaller budget.
  const std::int32_t segment = 1 + static_cast<std::int32_t>(size % 3);
  if (v.samples.size() * static_cast<std::size_t>(segment * segment * segment) > kVoxelBudget / 4) return 0;
  const meters::CurveLevel curve{static_cast<double>(level.value), level.below};
  meters::IsoSurfaceMeter surface(v.width, v.height, v.depth, voxel, segment, curve);
  if (!surface.ok()) Finding("a small volume's surface meter has no memory");
  std::vector<meters::IsoTriangle> triangles;
  surface.SetTriangles([&](const meters::IsoTriangle &t) { triangles.push_back(t); });
  for (std::uint32_t z = 0; z < v.depth; ++z) surface.AddSlice(&v.samples[z * area]);
  if (!surface.complete()) Finding("the surface meter is not complete");
  const meters::IsoSurfaceTotals got = surface.Result();
  const PlainSurface want_surface = MeasurePlainSurface(v, curve, segment, voxel);
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * (1 + std::fabs(a)); };
  if (!ClosedSurface(triangles) || !want_surface.closed) Finding("the surface is not closed");
  if (got.triangles != want_surface.triangles || got.triangles != triangles.size() ||
      got.surface_euler != want_surface.surface_euler || got.surface_euler != 2 * got.euler)
    Finding("the surface's triangles or Euler number differ from the plain model's");
  if (!near(want_surface.surface, got.surface) || !near(want_surface.volume, got.volume))
    Finding("the surface's area or volume differ from the plain model's");

  meters::IsoSurfaceRegions parts(v.width, v.height, v.depth, voxel, segment, curve);
  if (!parts.ok()) Finding("a small volume's surface regions have no memory");
  std::vector<meters::IsoSurfaceRegion> closed;
  for (std::uint32_t z = 0; z < v.depth; ++z) {
    parts.AddSlice(&v.samples[z * area]);
    closed.insert(closed.end(), parts.Finished().begin(), parts.Finished().end());
  }
  const meters::IsoSurfaceTotals whole = parts.Totals();
  if (!parts.complete() || whole.volume != got.volume || whole.surface != got.surface ||
      whole.surface_euler != got.surface_euler || whole.triangles != got.triangles)
    Finding("the surface regions' totals differ from IsoSurfaceMeter's");
  double volume = 0, surface_area = 0;
  std::int64_t surface_euler = 0, half = 0;
  std::uint64_t pieces = 0;
  for (const meters::IsoSurfaceRegion &r : closed)
    volume += r.volume, surface_area += r.surface, surface_euler += r.surface_euler, half += r.euler,
        pieces += r.triangles;
  auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-12 * std::fabs(a); };
  if (surface_euler != got.surface_euler || half != got.euler || pieces != got.triangles ||
      !close(got.volume, volume) || !close(got.surface, surface_area))
    Finding("the surface regions do not add up to the totals");
  std::vector<meters::IsoSurfaceRegion> plain_parts = PlainSurfaceRegions(v, curve, segment, voxel);
  auto first_sample = [](const meters::IsoSurfaceRegion &r) { return std::make_tuple(r.z, r.y, r.x); };
  auto by_first = [&](const auto &a, const auto &b) { return first_sample(a) < first_sample(b); };
  std::sort(closed.begin(), closed.end(), by_first);
  std::sort(plain_parts.begin(), plain_parts.end(), by_first);
  auto same = [&](const meters::IsoSurfaceRegion &a, const meters::IsoSurfaceRegion &b) {
    return first_sample(a) == first_sample(b) && a.samples == b.samples && a.border == b.border && a.euler == b.euler &&
           a.surface_euler == b.surface_euler && a.triangles == b.triangles &&
           std::make_tuple(a.x0, a.y0, a.z0, a.x1, a.y1, a.z1) == std::make_tuple(b.x0, b.y0, b.z0, b.x1, b.y1, b.z1) &&
           near(b.volume, a.volume) && near(b.surface, a.surface);
  };
  if (closed.size() != plain_parts.size() || !std::equal(closed.begin(), closed.end(), plain_parts.begin(), same))
    Finding("the surface regions differ from a plain labelling");
  return 0;
}
