// The voxel model driven from standard input, for the checks in Python
// (tests/volume_scipy_test.py): reads "WIDTH HEIGHT DEPTH LEVEL
// CONNECTIVITY\n" and then the samples as 16-bit little-endian words, x
// fastest, then y, then z; prints the totals at LEVEL (a threshold word)
//   voxels fx fy fz euler6 euler26
// and then one line per region with CONNECTIVITY, as they close:
//   x y z voxels fx fy fz euler x0 y0 z0 x1 y1 z1 border
// Exits 1 on input it cannot read.
#include <cstdio>
#include <vector>

#include "meters.h"

int main() {
  unsigned width = 0, height = 0, depth = 0;
  int connectivity = 0;
  char word[32];
  if (std::scanf("%u %u %u %31s %d", &width, &height, &depth, word, &connectivity) != 5 || std::getchar() != '\n')
    return 1;
  const meters::GridLevel level = meters::GridLevel::FromWord(word);
  meters::VolumeMeter total(width, height, depth, {}, level);
  meters::VolumeRegions regions(width, height, depth, {}, level, connectivity);
  if (!total.ok() || !regions.ok()) return 1;
  std::vector<unsigned char> bytes(2 * std::size_t{width});
  std::vector<std::uint16_t> row(width);
  std::vector<meters::VolumeRegion> given;
  for (std::size_t k = 0; k < std::size_t{height} * depth; ++k) {
    if (std::fread(bytes.data(), 1, bytes.size(), stdin) != bytes.size()) return 1;
    for (unsigned i = 0; i < width; ++i) row[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    total.AddRow(row.data());
    regions.AddRow(row.data());
    given.insert(given.end(), regions.Finished().begin(), regions.Finished().end());
  }
  const meters::VolumeTotals t = total.Result();
  std::printf("%llu %llu %llu %llu %lld %lld\n", static_cast<unsigned long long>(t.voxels),
              static_cast<unsigned long long>(t.faces[0]), static_cast<unsigned long long>(t.faces[1]),
              static_cast<unsigned long long>(t.faces[2]), static_cast<long long>(t.euler6),
              static_cast<long long>(t.euler26));
  for (const meters::VolumeRegion &r : given)
    std::printf("%lld %lld %lld %llu %llu %llu %llu %lld %lld %lld %lld %lld %lld %lld %d\n",
                static_cast<long long>(r.x), static_cast<long long>(r.y), static_cast<long long>(r.z),
                static_cast<unsigned long long>(r.voxels), static_cast<unsigned long long>(r.faces[0]),
                static_cast<unsigned long long>(r.faces[1]), static_cast<unsigned long long>(r.faces[2]),
                static_cast<long long>(r.euler), static_cast<long long>(r.x0), static_cast<long long>(r.y0),
                static_cast<long long>(r.z0), static_cast<long long>(r.x1), static_cast<long long>(r.y1),
                static_cast<long long>(r.z1), r.border ? 1 : 0);
  return 0;
}
