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

// --- Generated files -------------------------------------------------------------------

struct Variant {
  std::string label;
  Bytes file;
};

// A random single-channel image, stored in a random way; one in three broken
// in one random way.
Variant Generate(std::mt19937 &random) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::uint32_t width = 1 + pick(37), height = 1 + pick(29);
  const int bits = std::vector<int>{1, 2, 4, 8, 8, 8, 12, 16, 16, 3, 5, 7, 9, 10, 11, 13, 14, 15}[pick(18)];
  const bool big = pick(2), reversed = pick(4) == 0, predict = pick(3) == 0;
  const int compression = pick(3);  // none, LZW, PackBits
  const std::uint32_t per_strip = 1 + pick(static_cast<int>(height) + 2);
  const unsigned top = 0xFFFFu >> (16 - bits), level = random() & top;
  std::vector<std::uint16_t> samples(std::size_t{width} * height);
  const int texture = pick(3);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const unsigned noise = random();
    samples[k] = static_cast<std::uint16_t>(texture == 0   ? noise & top
                                            : texture == 1 ? std::min<unsigned>(top, level + noise % 3)
                                                           : (k / width + k % width) % 7 < 3 ? level : 0);
  }
  const std::vector<std::uint16_t> stored = predict ? tiff::Difference(samples, width, bits) : samples;
  std::vector<Bytes> strips;
  for (std::uint32_t row = 0; row < height; row += per_strip) {
    const std::size_t end = std::min(height, row + per_strip) * std::size_t{width};
    Bytes strip = tiff::Pack({stored.begin() + row * width, stored.begin() + static_cast<long>(end)}, width, bits, big);
    if (compression == 1) {
      lzw::Options options;
      options.leading_clear = pick(2);
      options.end_code = pick(8) != 0;
      options.narrow_end = pick(8) == 0;
      strip = lzw::Encode(strip, options);
    } else if (compression == 2) {
      strip = tiff::PackBits(strip);
    }
    strips.push_back(reversed ? tiff::Reversed(strip) : strip);
  }
  tiff::File f = tiff::Gray(width, height, bits, strips, per_strip);
  f.big_endian = big;
  if (compression != 0) f.Set(tiff::kCompression, tiff::kShort, {compression == 1 ? 5u : 32773u});
  if (reversed) f.Set(tiff::kFillOrder, tiff::kShort, {2});
  if (predict) f.Set(tiff::kPredictor, tiff::kShort, {2});
  std::string label = std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(bits) + " bits, " +
                      (big ? "MM" : "II") + ", " + std::vector<std::string>{"none", "LZW", "PackBits"}[compression] +
                      (reversed ? ", fill order 2" : "") + (predict ? ", predictor" : "") + ", " +
                      std::to_string(per_strip) + " rows per strip";
  Bytes &strip = f.strips[static_cast<std::size_t>(pick(static_cast<int>(f.strips.size())))];
  switch (pick(9)) {
    case 0:
      if (!strip.empty()) strip[static_cast<std::size_t>(pick(static_cast<int>(strip.size())))] ^= 1 + pick(255);
      label += ", a byte changed";
      break;
    case 1:
      strip.resize(strip.size() - std::min<std::size_t>(strip.size(), 1 + pick(3)));
      label += ", a strip cut short";
      break;
    case 2:
      strip.insert(strip.end(), 1 + pick(3), static_cast<std::uint8_t>(random()));
      label += ", bytes after a strip";
      break;
    default:
      break;
  }
  Bytes file = f.Build();
  if (pick(12) == 0) {
    file.resize(file.size() - std::min<std::size_t>(file.size(), 1 + pick(40)));  // the directory comes last
    label += ", the file cut short";
  }
  return {label, file};
}

std::vector<std::string> KeptFiles() {
  std::vector<std::string> paths;
  for (const char *folder : {FIXTURES, REGRESSIONS, EXAMPLES})
    for (const auto &entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".tif") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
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
