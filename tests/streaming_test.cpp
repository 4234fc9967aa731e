// The row path against the whole image: over the libtiff fixtures, the kept
// fuzzing inputs and a few hundred generated variants (every depth, byte
// order, fill order, compression and strip layout, whole or broken), both
// paths must give the same samples, warnings, message and exit status, byte
// for byte. Both programs, which read by rows, must print what a plain
// measurement of the whole image gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "lzw_writer.h"
#include "plain.h"
#include "process.h"
#include "reading.h"
#include "meters.h"
#include "tiff_builder.h"
#include "variants.h"

namespace {

namespace fs = std::filesystem;
using tiff::Bytes;

// --- The two read paths, each in a child --------------------------------------

void Print(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples) {
  std::printf("%u %u\n", width, height);
  std::fwrite(samples.data(), sizeof samples[0], samples.size(), stdout);
}

Outcome Whole(const std::string &path) {
  return Isolated([&path] {
    std::uint32_t width, height;
    std::uint16_t **rows;
    ReadImageFile(path.c_str(), &width, &height, nullptr, &rows, nullptr);
    std::vector<std::uint16_t> samples;
    for (std::uint32_t j = 0; j < height; ++j) samples.insert(samples.end(), rows[j], rows[j] + width);
    Print(width, height, samples);
  });
}

Outcome ByRows(const std::string &path) {
  return Isolated([&path] {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint16_t> samples;
    const std::uint16_t *before = nullptr;
    EachRowOrExit(path, [&](const std::uint16_t *row, std::uint32_t w) {
      width = w;
      ++height;
      // The row before stays as it was while the next one is read.
      if (before != nullptr && std::memcmp(before, &samples[samples.size() - width], 2 * std::size_t{width}) != 0)
        std::abort();
      samples.insert(samples.end(), row, row + width);
      before = row;
    });
    Print(width, height, samples);
  });
}

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> samples;
};

Image Parse(const std::string &out) {
  Image image;
  const std::size_t used = out.find('\n') + 1;  // binary samples follow the line
  std::sscanf(out.c_str(), "%u %u", &image.width, &image.height);
  image.samples.resize(std::size_t{image.width} * image.height);
  if (used > 0) std::memcpy(image.samples.data(), out.data() + used, image.samples.size() * 2);
  return image;
}

// --- Plain measurements of a whole image (plain.h) -------------------------------------

std::string Grid(const Image &image, double Ux, double Uy, const std::string &word) {
  return PlainGrid(image.width, image.height, image.samples, Ux, Uy, word);
}

std::string Curve(const Image &image, double Ux, double Uy, int segment, const std::string &word) {
  return PlainCurve(image.width, image.height, image.samples, Ux, Uy, segment, word);
}

TEST(Streaming, RowsAgreeWithTheWholeImageOnKeptFiles) {
  const std::vector<std::string> paths = KeptFiles();
  for (const std::string &path : paths) EXPECT_EQ(ByRows(path), Whole(path)) << path;
  EXPECT_GE(paths.size(), 80u);
}

TEST(Streaming, RowsAgreeWithTheWholeImageOnGeneratedFiles) {
  std::mt19937 random(2026);
  int whole = 0, broken = 0;
  for (int n = 0; n < 300; ++n) {
    const Variant v = Generate(random);
    const std::string path = WriteTemp("variant.tif", v.file);
    const Outcome expected = Whole(path);
    ASSERT_EQ(ByRows(path), expected) << v.label;
    (expected.status == 0 ? whole : broken) += 1;
  }
  // Both kinds are well represented.
  EXPECT_GT(whole, 100);
  EXPECT_GT(broken, 30);
}

// The programs read by rows and keep two; what they print must be what the
// whole image gives, for every kind of file, broken ones included, and for
// thresholds that put field values within a rounding of 0.
TEST(Streaming, ProgramsPrintWhatTheWholeImageGives) {
  std::mt19937 random(17);
  const int variants = MemoryIsMeasurable() ? 150 : 40;
  for (int n = 0; n < variants; ++n) {
    const Variant v = Generate(random);
    const std::string path = WriteTemp("measured.tif", v.file);
    const Outcome read = Whole(path);
    const Image image = Parse(read.out);
    const unsigned level = image.samples.empty() ? 0 : image.samples[random() % image.samples.size()];
    const std::string words[] = {std::to_string(level), "-" + std::to_string(level), std::to_string(level) + ".5",
                                 "1e-300", "0.30000000000000004", "0", "-0"};
    const std::string &word = words[random() % 7];
    const int segment = 1 + static_cast<int>(random() % 3);
    auto expect = [&](const std::string &line) { return read.status == 0 ? Outcome{0, line, read.err} : read; };
    EXPECT_EQ(RunProgram({GRIDMETER, path, word}), expect(Grid(image, 1, 1, word))) << v.label << ", " << word;
    EXPECT_EQ(RunProgram({GRIDMETER, path, "0.3", "1.7", word}), expect(Grid(image, 0.3, 1.7, word)))
        << v.label << ", " << word;
    EXPECT_EQ(RunProgram({CURVEMETER, path, std::to_string(segment), word}), expect(Curve(image, 1, 1, segment, word)))
        << v.label << ", " << word << ", segment " << segment;
    EXPECT_EQ(RunProgram({CURVEMETER, path, "0.7", "1.3", std::to_string(segment), word}),
              expect(Curve(image, 0.7, 1.3, segment, word)))
        << v.label << ", " << word << ", segment " << segment;
  }
}

}  // namespace
