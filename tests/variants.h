// Files to read and measure: the kept ones (fixtures, kept fuzzing inputs,
// the example) and generated variants of every kind the reader takes,
// whole or broken.
#ifndef TESTS_VARIANTS_H
#define TESTS_VARIANTS_H

#include <random>
#include <string>
#include <vector>

#include "tiff_builder.h"

struct Variant {
  std::string label;
  tiff::Bytes file;
};

// A random single-channel image of up to 37 x 29 samples, stored in a random
// way (any depth, byte order, fill order, compression, predictor and strip
// layout); one in three broken in one random way.
Variant Generate(std::mt19937 &random);

// The .tif files of the fixtures, the kept fuzzing inputs and the examples,
// in order.
std::vector<std::string> KeptFiles();

#endif
