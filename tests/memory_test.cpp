// Memory: the programs keep a few rows, whatever the height. Files of a few
// KB that hold a 65536 x 65536 image (every StripOffsets entry at the same
// 16-row strip, as TIFF allows) are measured under a 256 MB address-space
// limit in a few MB; regionmeter measures a million regions of such an image
// under a 512 MB limit; and every kept file gives the same lines under a
// 64 MB limit as without one.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lzw_writer.h"
#include "meters.h"
#include "process.h"
#include "tiff_builder.h"

namespace {

namespace fs = std::filesystem;
using tiff::Bytes;

enum class Packing { kNone, kLZW, kPackBits };

// A size x size 8-bit image (size x height when given) of 0 with a band of
// 200 over the middle half of the columns, all rows; every strip of 16 rows
// is the same bytes, stored once.
std::string Band(std::uint32_t size, Packing packing, std::uint32_t height = 0) {
  if (height == 0) height = size;
  Bytes strip;
  for (int row = 0; row < 16; ++row)
    for (std::uint32_t i = 0; i < size; ++i) strip.push_back(i >= size / 4 && i < size / 4 * 3 ? 200 : 0);
  if (packing == Packing::kLZW) strip = lzw::Encode(strip);
  if (packing == Packing::kPackBits) strip = tiff::PackBits(strip);
  tiff::File f = tiff::Gray(size, height, 8, {strip}, 16);
  const std::vector<std::uint32_t> offsets(height / 16, 8), counts(height / 16, static_cast<std::uint32_t>(strip.size()));
  f.Set(tiff::kStripOffsets, tiff::kLong, offsets).Set(tiff::kStripByteCounts, tiff::kLong, counts);
  if (packing != Packing::kNone) f.Set(tiff::kCompression, tiff::kShort, {packing == Packing::kLZW ? 5u : 32773u});
  return WriteTemp("band.tif", f.Build());
}

struct Measured {
  double length, area;
};

Measured Numbers(const Outcome &o) {
  Measured m{-1, -1};
  std::sscanf(o.out.c_str(), "%lf %lf", &m.length, &m.area);
  return m;
}

// The band under the limit: gridmeter counts its pixel sides exactly, and
// curvemeter finds a b x a rectangle with its corners cut, a = size / 2 and
// b = size: 2 (a + b) - 4 + 2 sqrt 2 long, a b - 1/2 in area.
void MeasureBand(Packing packing) {
  // The optimised build takes the full size under the limit; the sanitizers
  // and valgrind, whose own memory comes on top, a smaller one of the kind.
  const bool full = MemoryIsMeasurable();
  const std::uint32_t size = full ? 65536 : 1024;
  const long limit = full ? 262144L * 1024 : 0;
  const std::string path = Band(size, packing);
  ASSERT_LT(fs::file_size(path), packing == Packing::kNone ? (1u << 21) : (1u << 16));
  const double a = size / 2.0, b = size, limit_kb = 16 * 1024 + 32.0 * size / 1024;

  const Outcome grid = RunProgram({GRIDMETER, path, "100"}, "", limit);
  char line[128];
  std::snprintf(line, sizeof line, "%lf\t%lf\n", 2 * b + 2 * a, a * b);
  EXPECT_EQ(grid, Printed(line));

  const Outcome curve = RunProgram({CURVEMETER, path, "100"}, "", limit);
  ASSERT_EQ(curve.status, 0) << curve;
  EXPECT_EQ(curve.err, "");
  const Measured m = Numbers(curve);
  EXPECT_NEAR(m.length, 2 * (a + b) - 4 + 2 * std::sqrt(2.0), 1e-6);
  EXPECT_EQ(m.area, a * b - 0.5);

  if (full) {
    EXPECT_LT(grid.peak_kb, limit_kb);
    EXPECT_LT(curve.peak_kb, limit_kb);  // segment 1: a sub-grid of four values
    std::printf("peak resident size, %u x %u: gridmeter %ld KB, curvemeter %ld KB (limit %.0f KB)\n", size, size,
                grid.peak_kb, curve.peak_kb, limit_kb);
  }
}

// sweepmeter at every level of the band (LZW, whose reader needs the most):
// at most 16 MB + 32 bytes a column + 64 bytes a level. Below 200 the band
// is selected: one component, the pixel sides of its edges, and at 100 the
// curve of MeasureBand; at 0 everything, frame included; above 200 nothing.
// A quarter of the rows: the memory does not grow with them (the other
// tests take all), and the sweep's pass costs a few times gridmeter's.
TEST(Memory, SweepOfAHugeImageInAFewRows) {
  const bool full = MemoryIsMeasurable();
  const std::uint32_t size = full ? 65536 : 1024, height = size / 4;
  const long limit = full ? 262144L * 1024 : 0;
  const std::string path = Band(size, Packing::kLZW, height);
  // One thread: the pass's memory. Each more thread reads bands of its own
  // with a block meter and a part (below).
  const Outcome sweep = RunProgram({SWEEPMETER, "--threads", "1", path}, "", limit);
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_EQ(sweep.err, "");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = sweep.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(sweep.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 257u);
  const double a = size / 2.0, b = height;
  char line[256];
  std::snprintf(line, sizeof line, "0,0,%.17g,1,1,0,%.17g,1", a * 2 * b, (2 * a + 1) * (b + 1));
  EXPECT_EQ(lines[1], line);
  std::snprintf(line, sizeof line, "200,%.17g,%.17g,1,1,", 2 * a + 2 * b, a * b);
  EXPECT_EQ(lines[201].substr(0, std::strlen(line)), line);
  EXPECT_EQ(lines[202], "201,0,0,0,0,0,0,0");
  double length = 0, area = 0;
  ASSERT_EQ(std::sscanf(lines[101].c_str(), "100,%*g,%*g,1,1,%lf,%lf,1", &length, &area), 2) << lines[101];
  EXPECT_NEAR(length, 2 * (a + b) - 4 + 2 * std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(area, a * b - 0.5, 1e-6);
  if (full) {
    const double limit_kb = 16 * 1024 + (32.0 * size + 64.0 * 256) / 1024;
    EXPECT_LT(sweep.peak_kb, limit_kb);
    std::printf("peak resident size, %u x %u, every level: sweepmeter %ld KB (limit %.0f KB)\n", size, height,
                sweep.peak_kb, limit_kb);
    const Outcome two = RunProgram({SWEEPMETER, "--threads", "2", path}, "", limit);
    EXPECT_EQ(two.out, sweep.out);
    // A second thread adds its handle, its band's meter and a part: a few MB.
    EXPECT_LT(two.peak_kb, limit_kb + 8 * 1024);
    std::printf("with 2 threads: %ld KB (limit %.0f KB)\n", two.peak_kb, limit_kb + 8 * 1024);
  }
}

TEST(Memory, HugeUncompressedImageInAFewRows) { MeasureBand(Packing::kNone); }
TEST(Memory, HugeLZWImageInAFewRows) { MeasureBand(Packing::kLZW); }
TEST(Memory, HugePackBitsImageInAFewRows) { MeasureBand(Packing::kPackBits); }

// A size x size 8-bit image of 0 with rings of 200 (3 x 3, the centre 0)
// every 256 columns from column 100, on rows 5 to 7 of every 16-row strip:
// size^2 / 4096 regions, each with one hole. Every strip is the same bytes,
// stored once (about 1 MB).
std::string Rings(std::uint32_t size) {
  Bytes strip(16 * std::size_t{size}, 0);
  for (std::uint32_t x = 100; x + 2 < size; x += 256)
    for (std::uint32_t j = 5; j < 8; ++j)
      for (std::uint32_t i = x; i < x + 3; ++i) strip[j * std::size_t{size} + i] = j == 6 && i == x + 1 ? 0 : 200;
  tiff::File f = tiff::Gray(size, size, 8, {strip}, 16);
  const std::vector<std::uint32_t> offsets(size / 16, 8), counts(size / 16, static_cast<std::uint32_t>(strip.size()));
  f.Set(tiff::kStripOffsets, tiff::kLong, offsets).Set(tiff::kStripByteCounts, tiff::kLong, counts);
  return WriteTemp("rings.tif", f.Build());
}

// One ring alone, measured by the programs' own meter: every region of the
// large image must print these figures, bit for bit (no region is ever
// merged from two labels).
std::pair<double, double> OneRing(bool grid) {
  std::vector<std::uint16_t> samples(7 * 7, 0);
  for (int j = 2; j < 5; ++j)
    for (int i = 2; i < 5; ++i) samples[j * 7 + i] = (i == 3 && j == 3) ? 0 : 200;
  if (grid) {
    meters::GridMeter meter(7, 7, 1, 1, {100, false});
    for (int j = 0; j < 7; ++j) meter.AddRow(&samples[j * 7]);
    return {meter.Result().length, meter.Result().area};
  }
  meters::CurveMeter meter(7, 7, 1, 1, 1, {100, false});
  for (int j = 0; j < 7; ++j) meter.AddRow(&samples[j * 7]);
  return {meter.Result().length, meter.Result().area};
}

// A double as regionmeter writes it: the fewest digits that read back as it.
std::string Shortest(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void MeasureRings(bool grid) {
  const bool full = MemoryIsMeasurable();
  const std::uint32_t size = full ? 65536 : 1024;
  const long limit = full ? 524288L * 1024 : 0;
  const std::string path = Rings(size);
  ASSERT_LT(fs::file_size(path), 1u << 21);
  const Outcome o = RunProgram(grid ? std::vector<std::string>{REGIONMETER, "--grid", path, "100"}
                                    : std::vector<std::string>{REGIONMETER, path, "100"},
                               "", limit);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const auto [length, area] = OneRing(grid);
  // Regions close in raster order of their first point.
  std::string expected = "x,y,pixels,area,perimeter,holes,x0,y0,x1,y1,border\n";
  ASSERT_EQ(o.out.compare(0, expected.size(), expected), 0);
  std::size_t at = expected.size(), lines = 0;
  char line[256];
  for (std::uint32_t y = 5; y < size; y += 16)
    for (std::uint32_t x = 100; x + 2 < size; x += 256) {
      const int n = std::snprintf(line, sizeof line, "%u,%u,8,%s,%s,1,%u,%u,%u,%u,0\n", x, y, Shortest(area).c_str(),
                                  Shortest(length).c_str(), x, y, x + 2, y + 2);
      if (o.out.compare(at, static_cast<std::size_t>(n), line) != 0) {
        ADD_FAILURE() << "line " << lines << ": " << o.out.substr(at, o.out.find('\n', at) - at) << ", not " << line;
        return;
      }
      at += static_cast<std::size_t>(n);
      ++lines;
    }
  EXPECT_EQ(at, o.out.size());
  if (full) {
    EXPECT_GE(lines, 1000000u);
    std::printf("regionmeter%s, %u x %u, %zu regions: peak resident size %ld KB, %.1f s (limit %ld KB)\n",
                grid ? " --grid" : "", size, size, lines, o.peak_kb, o.seconds, limit / 1024);
  }
}

TEST(Memory, RegionmeterGridMeasuresAMillionRegionsInAFewRows) { MeasureRings(true); }
TEST(Memory, RegionmeterCurveMeasuresAMillionRegionsInAFewRows) { MeasureRings(false); }

// Shared servers limit the address space; no file may need more of it than
// its rows do.
TEST(Memory, KeptFilesUnderA64MBLimit) {
  if (!MemoryIsMeasurable()) GTEST_SKIP() << "the address space is not the program's alone";
  int files = 0;
  for (const char *folder : {FIXTURES, REGRESSIONS, EXAMPLES})
    for (const auto &entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".tif") continue;
      const std::string path = entry.path().string();
      for (const std::vector<std::string> &argv :
           {std::vector<std::string>{GRIDMETER, path, "100"}, {GRIDMETER, path, "0.5", "2", "-1"},
            {CURVEMETER, path, "100"}, {CURVEMETER, path, "4", "32768"}, {SWEEPMETER, "--levels", "0:65535:257", path, "2"},
            {SWEEPMETER, "--below", "--grid-only", "--levels", "0:65535:17", path}}) {
        EXPECT_EQ(RunProgram(argv, "", 65536L * 1024), RunProgram(argv)) << argv[0] << " " << path;
      }
      ++files;
    }
  EXPECT_GE(files, 80);
}

}  // namespace
