// Memory of the voxel model: two slices and the open regions, whatever the
// depth. A 1024 x 1024 x 256 volume, generated slice by slice in the
// process, is measured at one level, at every level and per region under a
// 64 MB limit on the address space's growth, and gives the figures of its
// shape: a box of 200 with a box-shaped cavity, one region, Euler number 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "meters.h"
#include "process.h"

namespace {

struct Hollow {
  std::uint32_t side, depth;
  // The box [lo, hi) in x and y, [z_lo, z_hi) in z, less the cavity
  // [c_lo, c_hi) x [c_lo, c_hi) x [cz_lo, cz_hi).
  std::uint32_t lo, hi, z_lo, z_hi, c_lo, c_hi, cz_lo, cz_hi;

  explicit Hollow(std::uint32_t size, std::uint32_t slices)
      : side(size), depth(slices), lo(size / 10), hi(size - size / 10), z_lo(slices / 10),
        z_hi(slices - slices / 10), c_lo(size / 4), c_hi(size - size / 4), cz_lo(slices / 4),
        cz_hi(slices - slices / 4) {}
  void Slice(std::uint32_t z, std::vector<std::uint16_t> &s) const {
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 0; x < side; ++x) {
        const bool box = x >= lo && x < hi && y >= lo && y < hi && z >= z_lo && z < z_hi;
        const bool cavity = x >= c_lo && x < c_hi && y >= c_lo && y < c_hi && z >= cz_lo && z < cz_hi;
        s[std::size_t{y} * side + x] = box && !cavity ? 200 : 0;
      }
  }
  static std::uint64_t Faces(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return 2 * (a * b + b * c + a * c); }
  std::uint64_t voxels() const {
    const std::uint64_t a = hi - lo, c = z_hi - z_lo, i = c_hi - c_lo, k = cz_hi - cz_lo;
    return a * a * c - i * i * k;
  }
  std::uint64_t faces() const {
    return Faces(hi - lo, hi - lo, z_hi - z_lo) + Faces(c_hi - c_lo, c_hi - c_lo, cz_hi - cz_lo);
  }
};

// Feeds a meter the volume slice by slice.
template <typename Meter, typename Each>
void Feed(const Hollow &v, Meter &meter, Each each) {
  std::vector<std::uint16_t> slice(std::size_t{v.side} * v.side);
  for (std::uint32_t z = 0; z < v.depth; ++z) {
    v.Slice(z, slice);
    if (!meter.AddSlice(slice.data())) std::printf("slice %u refused\n", z);
    each(meter);
  }
}

TEST(VolumeMemory, AStackInTwoSlices) {
  const bool full = MemoryIsMeasurable();
  const Hollow v(full ? 1024 : 128, full ? 256 : 32);
  const long limit = full ? 64L << 20 : 0;
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "one level: %llu %llu 2 2\nsweep 0: %llu 0 1 1\nsweep 200: %llu %llu 2 2\nsweep 201: 0 0 0 0\n"
                "regions 6: 1 %llu %llu 2\nregions 26: 1 %llu %llu 2\n",
                static_cast<unsigned long long>(v.voxels()), static_cast<unsigned long long>(v.faces()),
                static_cast<unsigned long long>(std::uint64_t{v.side} * v.side * v.depth),
                static_cast<unsigned long long>(v.voxels()), static_cast<unsigned long long>(v.faces()),
                static_cast<unsigned long long>(v.voxels()), static_cast<unsigned long long>(v.faces()),
                static_cast<unsigned long long>(v.voxels()), static_cast<unsigned long long>(v.faces()));
  const Outcome o = Isolated(
      [&] {
        meters::VolumeMeter one(v.side, v.side, v.depth, {}, {100, false});
        Feed(v, one, [](auto &) {});
        const meters::VolumeTotals t = one.Result();
        auto faces = [](const meters::VolumeMeasure &m) {
          return static_cast<unsigned long long>(m.faces[0] + m.faces[1] + m.faces[2]);
        };
        std::printf("one level: %llu %llu %lld %lld\n", static_cast<unsigned long long>(t.voxels), faces(t),
                    static_cast<long long>(t.euler6), static_cast<long long>(t.euler26));
        meters::VolumeSweep sweep(v.side, v.side, v.depth, {}, meters::SweepLevels::All(8), false);
        Feed(v, sweep, [](auto &) {});
        for (const int level : {0, 200, 201}) {
          const meters::VolumeSweepRow &r = sweep.Result().at(static_cast<std::size_t>(level));
          std::printf("sweep %d: %llu %llu %lld %lld\n", level, static_cast<unsigned long long>(r.voxels), faces(r),
                      static_cast<long long>(r.euler6), static_cast<long long>(r.euler26));
        }
        for (const int connectivity : {6, 26}) {
          meters::VolumeRegions regions(v.side, v.side, v.depth, {}, {100, false}, connectivity);
          std::vector<meters::VolumeRegion> all;
          Feed(v, regions, [&](auto &m) { all.insert(all.end(), m.Finished().begin(), m.Finished().end()); });
          std::printf("regions %d: %zu %llu %llu %lld\n", connectivity, all.size(),
                      static_cast<unsigned long long>(all.empty() ? 0 : all[0].voxels),
                      all.empty() ? 0ULL : faces(all[0]), static_cast<long long>(all.empty() ? 0 : all[0].euler));
        }
      },
      limit);
  EXPECT_EQ(o, Printed(expected));
  if (full)
    std::printf("%u x %u x %u under a %ld MB limit: %.1f s, peak resident size %ld KB\n", v.side, v.side, v.depth,
                limit >> 20, o.seconds, o.peak_kb);
}

}  // namespace
