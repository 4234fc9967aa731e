// Regions measured block by block: see block_regions.h.
#include "block_regions.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Builds a grid meter (pixel spacing, threshold and connectivity) when w.grid is set, and
// otherwise a curve meter with w.segment sub-cells, over the given block; the threshold word is
// parsed by the matching level type's FromWord.
std::unique_ptr<meters::RegionMeter> Meter(const meters::Block &block, const RegionWords &w) {
  if (w.grid)
    return std::make_unique<meters::RegionMeter>(block, w.Ux, w.Uy, meters::GridLevel::FromWord(w.threshold.c_str()),
                                                  w.connectivity);
  return std::make_unique<meters::RegionMeter>(block, w.segment, w.Ux, w.Uy,
                                               meters::CurveLevel::FromWord(w.threshold.c_str()));
}

// Exact equality or two NaNs always pass; otherwise the gap is scaled by the larger magnitude, so
// 100 and 100.5 at relative 0.01 pass (0.5 <= 1.0) and 100 and 102 do not.
bool Near(double a, double b, double relative) {
  if (a == b || (std::isnan(a) && std::isnan(b))) return true;
  return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

// The reference run: one meter over the whole image, fed every row in order, so regions come out
// in the order they close.
std::vector<meters::RegionMeasure> PassRegions(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint16_t> &samples, const RegionWords &words) {
  const auto meter = Meter(meters::Block::Whole(width, height), words);
  std::vector<meters::RegionMeasure> out;
  for (std::uint32_t j = 0; j < height; ++j) {
    meter->AddRow(&samples[std::size_t{j} * width]);
    // Whatever Finished holds after each row is appended, so regions closed by that row are kept
    // in order.
    out.insert(out.end(), meter->Finished().begin(), meter->Finished().end());
  }
  return out;
}

// Each interior column 1 to width - 1 and row 1 to height - 1 becomes a cut with probability
// density, drawn in increasing order, so cuts are sorted and never repeat, and 0 and width are
// never cuts.
BlockGrid RandomGrid(std::mt19937 &random, std::uint32_t width, std::uint32_t height, double density) {
  BlockGrid grid;
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  for (std::uint32_t x = 1; x < width; ++x)
    if (draw(random) < density) grid.columns.push_back(x);
  for (std::uint32_t y = 1; y < height; ++y)
    if (draw(random) < density) grid.rows.push_back(y);
  return grid;
}

std::vector<meters::RegionMeasure> BlockRegions(std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint16_t> &samples, const RegionWords &words,
                                                const BlockGrid &grid, std::mt19937 &random, std::string *why) {
  // Framing the cuts with 0 and the full size makes consecutive pairs tile the image without gaps:
  // width 10 with columns {3, 7} gives blocks [0,3), [3,7), [7,10).
  std::vector<std::uint32_t> xs = {0}, ys = {0};
  xs.insert(xs.end(), grid.columns.begin(), grid.columns.end());
  ys.insert(ys.end(), grid.rows.begin(), grid.rows.end());
  xs.push_back(width);
  ys.push_back(height);
  std::vector<meters::RegionMeasure> out;
  std::vector<meters::RegionPart> parts;
  for (std::size_t b = 0; b + 1 < ys.size(); ++b)
    for (std::size_t a = 0; a + 1 < xs.size(); ++a) {
      const meters::Block block{width, height, xs[a], ys[b], xs[a + 1], ys[b + 1]};
      const auto meter = Meter(block, words);
      if (!meter->ok()) {
        *why = "a block's meter refused";
        return {};
      }
      for (std::uint32_t j = 0; j < block.fed_rows(); ++j) {
        // Each row handed to the block starts at its own left edge x0 within image row y0 + j.
        meter->AddRow(&samples[std::size_t{block.y0 + j} * width + block.x0]);
        out.insert(out.end(), meter->Finished().begin(), meter->Finished().end());
      }
      if (!meter->complete()) {
        *why = "a block is not complete";
        return {};
      }
      parts.push_back(meter->Part());
    }
  // Any grouping: two parts drawn at random merge, until one is left.
  while (parts.size() > 1) {
    // j is drawn from size - 1 values and stepped past i, so the two are never the same part: with
    // 3 parts and i = 1, a draw of 1 becomes 2.
    const std::size_t i = random() % parts.size();
    std::size_t j = random() % (parts.size() - 1);
    if (j >= i) ++j;
    if (!parts[i].Merge(parts[j])) {
      *why = "a merge refused";
      return {};
    }
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
  }
  // Once every block is merged, nothing may remain open: no pieces and no seam left.
  if (!parts[0].complete() || !parts[0].pieces.empty() || !parts[0].seam.empty()) {
    *why = "the merged part is not complete";
    return {};
  }
  out.insert(out.end(), parts[0].closed.begin(), parts[0].closed.end());
  // A stable sort by closing order makes the block result comparable with PassRegions; ties keep
  // the order they were gathered in.
  std::stable_sort(out.begin(), out.end(), meters::ClosesBefore);
  return out;
}

bool SameOrderedRegions(const std::vector<meters::RegionMeasure> &a, const std::vector<meters::RegionMeasure> &b,
                        double relative, std::string *why) {
  // Running to the longer length lets a missing region be reported against "none".
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= a.size() || k >= b.size()) {
      *why = "region " + std::to_string(k) + ": " + (k < a.size() ? RegionLine(a[k]) : "none") + " against " +
             (k < b.size() ? RegionLine(b[k]) : "none");
      return false;
    }
    const meters::RegionMeasure &p = a[k], &q = b[k];
    // Only area and perimeter are allowed the relative tolerance; every count, bound and position
    // must match exactly.
    const bool same = p.x == q.x && p.y == q.y && p.pixels == q.pixels && p.holes == q.holes && p.x0 == q.x0 &&
                      p.y0 == q.y0 && p.x1 == q.x1 && p.y1 == q.y1 && p.border == q.border && p.last_x == q.last_x &&
                      Near(p.area, q.area, relative) && Near(p.perimeter, q.perimeter, relative);
    if (!same) {
      *why = "region " + std::to_string(k) + ": " + RegionLine(p) + " last_x " + std::to_string(p.last_x) +
             " against " + RegionLine(q) + " last_x " + std::to_string(q.last_x);
      return false;
    }
  }
  return true;
}
