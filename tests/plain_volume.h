// The voxel model measured the plain way, over the whole volume at once: the
// reference for VolumeMeter, VolumeSweep and VolumeRegions. Faces are
// counted pair by pair, the Euler numbers by counting every cell of the two
// complexes (no window, no table), components and cavities by labelling.
#ifndef TESTS_PLAIN_VOLUME_H
#define TESTS_PLAIN_VOLUME_H

#include <cstdint>
#include <random>
#include <vector>

#include "meters.h"

// Samples x fastest, then y, then z.
struct Volume {
  std::uint32_t width = 0, height = 0, depth = 0;
  std::vector<std::uint16_t> samples;
  std::uint16_t at(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
    return samples[(std::size_t{z} * height + y) * width + x];
  }
};

// A volume of 1 to `most` samples a side, each 0 .. values - 1.
Volume RandomVolume(std::mt19937 &random, std::uint32_t most, int values);

struct PlainVolume {
  std::uint64_t voxels = 0, faces[3] = {0, 0, 0};
  std::int64_t euler6 = 0, euler26 = 0;
  // Components of the selected voxels with connectivity 6 and 26, and the
  // bounded components of the others with the complementary one (26, 6).
  std::int64_t components6 = 0, components26 = 0, cavities6 = 0, cavities26 = 0;
};

PlainVolume MeasurePlain(const Volume &v, meters::GridLevel level);

// The regions of VolumeRegions, labelled over the whole volume (frame
// included when the level selects a sample 0), in no particular order.
std::vector<meters::VolumeRegion> PlainRegions(const Volume &v, meters::GridLevel level, int connectivity);

#endif
