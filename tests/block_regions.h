// Regions measured block by block: an image cut by a grid of row and column
// cuts, each block through its own RegionMeter, the parts merged in a
// random grouping, against the one pass over the whole image. Used by the
// tests and the fuzz harness.
#ifndef TESTS_BLOCK_REGIONS_H
#define TESTS_BLOCK_REGIONS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "meters.h"
#include "plain_regions.h"

// The whole image's pass, its regions in the order it gives them.
std::vector<meters::RegionMeasure> PassRegions(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint16_t> &samples, const RegionWords &words);

// The cuts: columns (rows) where a block starts, strictly inside 1 to
// width - 1 (height - 1), increasing.
struct BlockGrid {
  std::vector<std::uint32_t> columns, rows;
};

// Each cut taken with probability `density` (1: blocks of one pixel).
BlockGrid RandomGrid(std::mt19937 &random, std::uint32_t width, std::uint32_t height, double density);

// Every block measured apart, the parts merged pairwise in an order drawn
// from `random`, and the regions (the blocks' own and those the merges
// complete) put in the order of ClosesBefore. `why` is set when a meter
// or a merge refuses, or the merged part is not complete.
std::vector<meters::RegionMeasure> BlockRegions(std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint16_t> &samples, const RegionWords &words,
                                                const BlockGrid &grid, std::mt19937 &random, std::string *why);

// Two lists in the same order: the same whole numbers (last_x too), area
// and perimeter within `relative`.
bool SameOrderedRegions(const std::vector<meters::RegionMeasure> &a, const std::vector<meters::RegionMeasure> &b,
                        double relative, std::string *why);

#endif
