// Fuzz target for regionmeter's measurement: reads the input whole through
// the handle, as the harness reads it, measures every region of the samples
// with meters::RegionMeter fed row by row, and compares the regions with a
// plain whole-image labelling (tests/plain_regions.h): the same regions,
// points, boxes, holes and edges, and the same area and perimeter to 1e-12.
// The input's last byte picks the words as for curvemeter (threshold,
// sizes, segment); its length picks the model: the surface, or the grid
// with connectivity 4 or 8. Inputs whose reading fails, or whose words the
// program refuses, measure nothing. Any disagreement aborts.
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "plain_regions.h"

using namespace fuzz;

namespace {

// The plain labelling floods the plane once per region: small images keep
// the runs at hundreds a second.
constexpr std::size_t kSamples = std::size_t{1} << 12;
constexpr std::uint64_t kSubCells = std::uint64_t{1} << 14;  // (width + 1) (height + 1) segment^2

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Serve input(data, size);
  const Words words = Choose(true, size > 0 ? data[size - 1] : 0);
  // Refused words measure nothing; sizes near the largest double make sums
  // whose overflow depends on their order, which no tolerance covers.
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

  auto meter = w.grid ? std::make_unique<meters::RegionMeter>(whole.width, whole.height, w.Ux, w.Uy,
                                                              meters::GridLevel::FromWord(w.threshold.c_str()),
                                                              w.connectivity)
                      : std::make_unique<meters::RegionMeter>(whole.width, whole.height, w.segment, w.Ux, w.Uy,
                                                              meters::CurveLevel::FromWord(w.threshold.c_str()));
  if (!meter->ok()) Finding("the region meter has no memory for a small image");
  std::vector<meters::RegionMeasure> got;
  for (std::uint32_t j = 0; j < whole.height; ++j) {
    if (!meter->AddRow(&whole.samples[std::size_t{j} * whole.width])) Finding("a row refused");
    got.insert(got.end(), meter->Finished().begin(), meter->Finished().end());
  }
  if (!meter->complete() || meter->AddRow(whole.samples.data())) Finding("the meter's rows miscounted");
  SortRegions(got);
  const std::vector<meters::RegionMeasure> want = PlainRegions(whole.width, whole.height, whole.samples, w);
  std::string why;
  if (!SameRegions(got, want, 1e-12, &why))
    Finding(std::string(w.grid ? "grid " + std::to_string(w.connectivity) : "segment " + std::to_string(w.segment)) +
            ", " + std::to_string(w.Ux) + " x " + std::to_string(w.Uy) + ", word " + w.threshold + ": " + why);
  return 0;
}
