// Fuzz target for regions measured block by block: reads the input whole
// through the handle, as the harness reads it, cuts the image by a grid of
// row and column cuts drawn from the input (blocks of one pixel to a single
// block), measures each block with its own meters::RegionMeter, merges the
// parts in a grouping drawn from the input, and compares the regions, in
// their order, with the one pass over the whole image: the same regions,
// points, boxes, holes, edges and closing order, and the same area and
// perimeter to 1e-12. The words come from the input's last byte as for
// regionmeter's target; inputs whose reading fails, or whose words are
// refused, measure nothing. Any disagreement aborts.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "block_regions.h"
#include "harness.h"

using namespace fuzz;

namespace {

// A meter per block: small images keep the runs at hundreds a second.
constexpr std::size_t kSamples = std::size_t{1} << 10;
constexpr std::uint64_t kSubCells = std::uint64_t{1} << 13;  // (width + 1) (height + 1) segment^2

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Serve input(data, size);
  const Words words = Choose(true, size > 0 ? data[size - 1] : 0);
  if (words.usage || words.segment <= 0 || words.segment > 3 || words.Ux > 1e300) return 0;
  RegionWords w;
  w.grid = size % 3 != 0;
  w.connectivity = size % 3 == 1 ? 4 : 8;
  w.Ux = words.Ux;
  w.Uy = words.Uy;
  w.segment = w.grid ? 1 : words.segment;
  w.threshold = words.threshold;

  static Reading whole;
  Plan plan;
  plan.budget = kSamples;
  if (!Read(plan, whole)) return -1;
  if (whole.failure.status != 0) return 0;
  const std::uint64_t cells = (std::uint64_t{whole.width} + 1) * (std::uint64_t{whole.height} + 1);
  if (cells * static_cast<std::uint64_t>(w.segment * w.segment) > kSubCells) return -1;

  // The grid and the grouping from the input's bytes (FNV-1a), the density
  // from its second-to-last byte: one-pixel blocks to none.
  std::uint32_t seed = 2166136261u;
  for (std::size_t k = 0; k < size; ++k) seed = (seed ^ data[k]) * 16777619u;
  std::mt19937 random(seed);
  const double density = size > 1 ? data[size - 2] / 255.0 : 0.5;
  const BlockGrid grid = RandomGrid(random, whole.width, whole.height, density);
  std::string why;
  const std::vector<meters::RegionMeasure> blocks =
      BlockRegions(whole.width, whole.height, whole.samples, w, grid, random, &why);
  if (!why.empty()) Finding(why);
  const std::vector<meters::RegionMeasure> pass = PassRegions(whole.width, whole.height, whole.samples, w);
  if (!SameOrderedRegions(blocks, pass, 1e-12, &why)) {
    std::string cuts = "cuts x";
    for (std::uint32_t c : grid.columns) cuts += " " + std::to_string(c);
    cuts += ", y";
    for (std::uint32_t c : grid.rows) cuts += " " + std::to_string(c);
    Finding(std::string(w.grid ? "grid " + std::to_string(w.connectivity) : "segment " + std::to_string(w.segment)) +
            ", " + std::to_string(w.Ux) + " x " + std::to_string(w.Uy) + ", word " + w.threshold + ", " + cuts +
            ": " + why);
  }
  return 0;
}
