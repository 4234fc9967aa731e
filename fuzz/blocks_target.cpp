// Fuzz target for blocks: the input is an image and a grid of blocks; each
// block is measured by GridMeter, CurveMeter and SweepMeter with its
// overlap, the parts are merged in an order the input picks, and the result
// must be the single pass's: GridMeter's counted length, every area of
// counted pixels and every sweep count to the bit, the other sums within
// 1e-12 relative (their order of additions differs; a sum whose pieces
// cancel is compared within the pieces' own size). Any disagreement aborts.
//
// The input: byte 0 the width - 1 and byte 1 the height - 1 (each mod 16),
// bytes 2-3 and 4-5 where the columns and the rows are cut (a bit per
// position), byte 6 the words (bit 0 the side, bits 1-2 the pixel sizes,
// bits 3-4 the segment 1 to 4, bits 5-7 the grid level), byte 7 the order
// of the merges; then a sample per byte pair (missing ones 0).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::uint32_t kSide = 16;
constexpr std::size_t kSweepBlocks = 6;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Near(double expected, double got, double scale, const std::string &what) {
  if (SameBits(expected, got) || std::fabs(expected - got) <= 1e-12 * std::fabs(scale)) return;
  char text[160];
  std::snprintf(text, sizeof text, ": %.17g (one pass) vs %.17g (blocks)", expected, got);
  fuzz::Finding(what + text);
}

void Same(bool same, const std::string &what) {
  if (!same) fuzz::Finding(what);
}

// Merges parts in the order that `order`'s bits pick: each step takes the
// first or the last part left into the running merge.
template <typename Part>
Part Merged(std::vector<Part> parts, unsigned order) {
  Part merged = parts.back();
  parts.pop_back();
  for (unsigned k = 0; !parts.empty(); ++k) {
    const bool front = order >> (k % 8) & 1;
    Same(merged.Merge(front ? parts.front() : parts.back()), "a part does not merge");
    parts.erase(front ? parts.begin() : parts.end() - 1);
  }
  return merged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::uint32_t width = data[0] % kSide + 1, height = data[1] % kSide + 1;
  const unsigned column_cuts = data[2] | data[3] << 8, row_cuts = data[4] | data[5] << 8, words = data[6],
                 order = data[7];
  std::vector<std::uint16_t> image(std::size_t{width} * height, 0);
  for (std::size_t k = 0; k < image.size() && kHeader + 2 * k + 1 < size; ++k)
    image[k] = static_cast<std::uint16_t>(data[kHeader + 2 * k] | data[kHeader + 2 * k + 1] << 8);
  auto cuts = [](std::uint32_t n, unsigned bits) {
    std::vector<std::uint32_t> c{0};
    for (std::uint32_t k = 1; k < n; ++k)
      if (bits >> (k - 1) & 1) c.push_back(k);
    c.push_back(n);
    return c;
  };
  const std::vector<std::uint32_t> xs = cuts(width, column_cuts), ys = cuts(height, row_cuts);
  std::vector<meters::Block> blocks;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i)
    for (std::size_t j = 0; j + 1 < xs.size(); ++j) blocks.push_back({width, height, xs[j], ys[i], xs[j + 1], ys[i + 1]});

  const bool below = words & 1;
  static const double kSizes[4][2] = {{1, 1}, {0.5, 2}, {0.3, 1.7}, {1e300, 3}};
  const double Ux = kSizes[words >> 1 & 3][0], Uy = kSizes[words >> 1 & 3][1];
  const std::int32_t segment = static_cast<std::int32_t>((words >> 3 & 3) + 1);
  static const std::int32_t kLevels[8] = {0, 1, 127, 128, 255, 256, 32768, 65535};
  const std::int32_t level = kLevels[words >> 5 & 7];

  // A block's rows with the overlap, in two buffers by turns.
  auto feed = [&](const meters::Block &b, auto add) {
    std::vector<std::uint16_t> rows[2] = {std::vector<std::uint16_t>(b.fed_columns()),
                                          std::vector<std::uint16_t>(b.fed_columns())};
    for (std::uint32_t y = b.y0; y < b.y0 + b.fed_rows(); ++y) {
      std::vector<std::uint16_t> &row = rows[y % 2];
      std::memcpy(row.data(), image.data() + std::size_t{y} * width + b.x0, b.fed_columns() * sizeof row[0]);
      add(row.data());
    }
  };

  // The grid.
  const meters::GridLevel grid_level{level, below};
  meters::GridMeter whole(width, height, Ux, Uy, grid_level);
  for (std::uint32_t y = 0; y < height; ++y) whole.AddRow(image.data() + std::size_t{y} * width);
  std::vector<meters::GridPart> grid_parts;
  for (const auto &b : blocks) {
    meters::GridMeter m(b, Ux, Uy, grid_level);
    feed(b, [&](const std::uint16_t *row) { m.AddRow(row); });
    grid_parts.push_back(m.Part());
  }
  const meters::GridPart grid = Merged(grid_parts, order);
  const meters::Measure e = whole.Result(), g = grid.Result();
  Same(grid.complete(), "grid: the parts do not cover the image");
  Same(SameBits(e.area, g.area), "grid: area");
  if (e.counted)
    Same(SameBits(e.length, g.length), "grid: counted length");
  else
    Near(e.length, g.length, e.length, "grid: length");

  // The curve, at the level and half a sample above it.
  for (const double offset : {0.0, 0.5}) {
    const meters::CurveLevel curve_level{level + offset, below};
    meters::CurveMeter c(width, height, segment, Ux, Uy, curve_level);
    for (std::uint32_t y = 0; y < height; ++y) c.AddRow(image.data() + std::size_t{y} * width);
    std::vector<meters::CurvePart> parts;
    for (const auto &b : blocks) {
      meters::CurveMeter m(b, segment, Ux, Uy, curve_level);
      feed(b, [&](const std::uint16_t *row) { m.AddRow(row); });
      parts.push_back(m.Part());
    }
    const meters::CurvePart curve = Merged(parts, order);
    // Each piece of the length and area is at most a cell's; the sums'
    // roundings are relative to the pieces added, not to what is left.
    const double cells = (width + 1.0) * (height + 1.0);
    Near(c.Result().length, curve.Result().length,
         std::max(std::fabs(c.Result().length), cells * (std::fabs(Ux) + std::fabs(Uy))), "curve: length");
    Near(c.Result().area, curve.Result().area, std::max(std::fabs(c.Result().area), cells * std::fabs(Ux * Uy)),
         "curve: area");
  }

  // The sweep, a few levels about the level, on grids of a few blocks: a
  // block's sweep takes its tables of every 16-bit value (11 MB, which the
  // sanitizer makes slow to have), and the grids of many blocks have been
  // through the grid and the curve.
  if (blocks.size() > kSweepBlocks) return 0;
  const meters::SweepLevels levels{std::max(0, level - 2), std::min(65535, level + 2), 1};
  meters::SweepMeter sweep(width, height, 16, levels, below, Ux, Uy, segment, false);
  for (std::uint32_t y = 0; y < height; ++y) sweep.AddRow(image.data() + std::size_t{y} * width);
  std::vector<meters::SweepPart> parts;
  for (const auto &b : blocks) {
    meters::SweepMeter m(b, 16, levels, below, Ux, Uy, segment, false);
    feed(b, [&](const std::uint16_t *row) { m.AddRow(row); });
    parts.push_back(m.Part());
  }
  const std::vector<meters::SweepRow> rows = Merged(parts, order).Result();
  Same(rows.size() == sweep.Result().size(), "sweep: the levels");
  const double cells = (width + 1.0) * (height + 1.0);
  for (std::size_t q = 0; q < rows.size(); ++q) {
    const meters::SweepRow &x = sweep.Result()[q], &y = rows[q];
    const std::string at = "sweep at " + std::to_string(x.level) + ": ";
    Same(x.level == y.level && x.euler4 == y.euler4 && x.euler8 == y.euler8 && x.curve_euler == y.curve_euler,
         at + "counts");
    Same(SameBits(x.grid_area, y.grid_area), at + "grid area");
    Near(x.grid_length, y.grid_length, x.grid_length, at + "grid length");
    Near(x.curve_length, y.curve_length, std::max(std::fabs(x.curve_length), cells * (std::fabs(Ux) + std::fabs(Uy))),
         at + "curve length");
    Near(x.curve_area, y.curve_area, std::max(std::fabs(x.curve_area), cells * std::fabs(Ux * Uy)), at + "curve area");
  }
  return 0;
}
