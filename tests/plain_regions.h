// A plain whole-image labelling and measurement of regions, the reference
// for regionmeter: the framed image held whole, one union-find over all its
// points, every region's sums added in the programs' order over the final
// regions, and holes counted by flooding the rest of the plane from outside.
// Nothing streams, nothing merges sums, nothing is settled in advance.
// Used by the tests and the fuzz harness.
#ifndef TESTS_PLAIN_REGIONS_H
#define TESTS_PLAIN_REGIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "meters.h"

struct RegionWords {
  bool grid = false;
  int connectivity = 8;  // with grid
  double Ux = 1, Uy = 1;
  int segment = 1;  // without grid
  std::string threshold;
};

// Every region of the image of width x height samples, row after row, sorted
// as SortRegions sorts. With `labels`, also the region of every sample (its
// index in the list; -1 for samples outside the selection).
std::vector<meters::RegionMeasure> PlainRegions(std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint16_t> &samples, const RegionWords &words,
                                                std::vector<int> *labels = nullptr);

// Sorts by first point, then by every other column, so that two lists of the
// same regions compare line by line.
void SortRegions(std::vector<meters::RegionMeasure> &regions);

// Whether two sorted lists hold the same regions: the same whole numbers,
// and area and perimeter within `relative` of each other (0: the same bits).
// `why` says where they first differ.
bool SameRegions(const std::vector<meters::RegionMeasure> &a, const std::vector<meters::RegionMeasure> &b,
                 double relative, std::string *why);

// A region as a line of regionmeter's CSV.
std::string RegionLine(const meters::RegionMeasure &r);

#endif
