// Files written by libtiff's own tools (see fixtures/make.py): every variant
// of a family decodes to the family's samples, and measures the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "reading.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint16_t> Expected(const std::string &family) {
  std::ifstream in(std::string(FIXTURES) + "/" + family + ".u16", std::ios::binary);
  std::vector<std::uint16_t> samples;
  for (int low, high; (low = in.get()) != EOF && (high = in.get()) != EOF;)
    samples.push_back(static_cast<std::uint16_t>(low | high << 8));
  return samples;
}

TEST(LibtiffFixtures, EveryVariantDecodesToItsFamilysSamples) {
  const std::map<std::string, std::string> threshold = {{"g8", "128"}, {"g16", "32768"}, {"b1", "1"}, {"n8", "100"}, {"g4", "8"}};
  std::map<std::string, Outcome> measured;  // the first variant's line, per family
  int files = 0;
  for (const auto &entry : fs::directory_iterator(FIXTURES)) {
    if (entry.path().extension() != ".tif") continue;
    const std::string path = entry.path().string(), stem = entry.path().stem().string();
    const std::string family = stem.substr(0, stem.find('-'));
    ++files;
    EXPECT_EQ(Read(path).samples, Expected(family)) << stem;
    Outcome o = RunProgram({GRIDMETER, path, threshold.at(family)});
    EXPECT_EQ(o.err, "") << stem;
    auto [first, inserted] = measured.emplace(family, o);
    EXPECT_EQ(o, first->second) << stem << " against the first variant of " << family;
  }
  EXPECT_GE(files, 68);
}

}  // namespace
