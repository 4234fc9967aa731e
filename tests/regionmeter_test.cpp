// regionmeter and meters::RegionMeter: every region's figures against a
// plain whole-image labelling (tests/plain_regions.h) on generated images of
// every kind (blobs, noise, rings with holes, saddles, shapes on the edge),
// every kind of threshold word, both connectivities and segments 1 to 4;
// each region against gridmeter's and curvemeter's own meters run on the
// image with every other region moved out; the sum of the lines against the
// whole image's total; and the program end to end: its lines, the reader's
// messages and warnings as the other programs give them, its own errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "block_regions.h"
#include "plain_regions.h"
#include "process.h"
#include "tiff_builder.h"
#include "variants.h"

namespace {

struct Image {
  std::string label;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> samples;
  std::uint16_t &at(std::uint32_t i, std::uint32_t j) { return samples[std::size_t{j} * width + i]; }
};

Image Blank(const std::string &label, std::uint32_t width, std::uint32_t height, std::uint16_t value = 0) {
  Image image{label, width, height, std::vector<std::uint16_t>(std::size_t{width} * height, value)};
  return image;
}

// Smooth blobs of 255 falling off to 0, some touching the edge or each other.
Image Blobs(std::mt19937 &random, std::uint32_t width, std::uint32_t height, int count) {
  Image image = Blank("blobs", width, height);
  for (int n = 0; n < count; ++n) {
    const double cx = random() % width, cy = random() % height, r = 1.0 + random() % 40 / 10.0;
    for (std::uint32_t j = 0; j < height; ++j)
      for (std::uint32_t i = 0; i < width; ++i) {
        const double d = std::hypot(i - cx, j - cy), v = 255.0 * std::max(0.0, 1.0 - d / (2 * r));
        image.at(i, j) = std::max<std::uint16_t>(image.at(i, j), static_cast<std::uint16_t>(v));
      }
  }
  return image;
}

Image Noise(std::mt19937 &random, std::uint32_t width, std::uint32_t height) {
  Image image = Blank("noise", width, height);
  for (std::uint16_t &s : image.samples) s = static_cast<std::uint16_t>(random() % 256);
  return image;
}

// Square rings of 200 (holes of 0), one inside another's hole, one cut open
// by the edge, a ring of diagonal steps, and a filled square.
Image Rings() {
  Image image = Blank("rings", 24, 17);
  auto square = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint16_t v) {
    for (std::uint32_t j = y0; j <= y1; ++j)
      for (std::uint32_t i = x0; i <= x1; ++i) image.at(i, j) = v;
  };
  square(1, 1, 9, 9, 200);
  square(2, 2, 8, 8, 0);
  square(4, 4, 6, 6, 200);
  square(5, 5, 5, 5, 0);
  square(12, 0, 16, 4, 200);
  square(13, 0, 15, 3, 0);  // open to the edge: no hole
  for (std::uint32_t k = 0; k < 3; ++k) {  // a diamond of diagonal steps
    image.at(19 + k, 10 + k) = 200;
    image.at(21 - k, 14 - k) = 200;
    image.at(19 + k, 14 - k) = 200;
  }
  image.at(21, 12) = 200;
  image.at(17, 12) = 200;
  square(12, 12, 14, 15, 150);
  return image;
}

// Checkerboards of 200 and 0: every cell a saddle whose corners sum to the
// threshold's exact tie at 100, and patches of it beside plain pixels.
Image Saddles() {
  Image image = Blank("saddles", 13, 11);
  for (std::uint32_t j = 0; j < 11; ++j)
    for (std::uint32_t i = 0; i < 13; ++i)
      if ((i + j) % 2 == 0 && (i < 6 || j < 5)) image.at(i, j) = 200;
  image.at(9, 8) = image.at(10, 9) = 120;
  image.at(10, 8) = image.at(9, 9) = 20;
  return image;
}

// Regions open over many rows: one-pixel stripes of different lengths, a
// comb whose teeth hang from a bar (rows that repeat the row above), the
// left ones joined again by a second bar and the right ones running to the
// bottom edge, and a stair of runs that each touch two runs above.
Image Stripes() {
  Image image = Blank("stripes", 11, 9);
  for (std::uint32_t x = 0; x < 11; x += 2)
    for (std::uint32_t y = x % 3; y < 9 - x % 4; ++y) image.samples[y * 11 + x] = 200;
  return image;
}

Image Comb() {
  Image image = Blank("comb", 14, 10);
  for (std::uint32_t x = 0; x < 14; ++x) image.samples[x] = 200;
  for (std::uint32_t x = 1; x < 14; x += 2)
    for (std::uint32_t y = 1; y < (x < 7 ? 8u : 10u); ++y) image.samples[y * 14 + x] = 200;
  for (std::uint32_t x = 1; x < 7; ++x) image.samples[8 * 14 + x] = 200;
  return image;
}

Image Stair() {
  Image image = Blank("stair", 12, 8);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 12; ++x)
      if ((x + (y % 2)) % 3 != 0 && (y < 3 || y > 4 || x % 4 != 1)) image.samples[y * 12 + x] = 200;
  return image;
}

std::vector<Image> Images() {
  std::mt19937 random(1717);
  std::vector<Image> images = {Rings(), Saddles(), Blank("flat 0", 5, 4), Blank("flat 200", 4, 5, 200),
                               Blank("one", 1, 1, 200), Blank("row", 7, 1, 200), Blank("column", 1, 6, 200),
                               Stripes(), Comb(), Stair()};
  for (int n = 0; n < 4; ++n) images.push_back(Blobs(random, 20 + random() % 17, 12 + random() % 13, 4 + n * 3));
  for (int n = 0; n < 3; ++n) images.push_back(Noise(random, 9 + random() % 11, 7 + random() % 9));
  return images;
}

std::vector<meters::RegionMeasure> Measured(const Image &image, const RegionWords &w) {
  auto meter = w.grid ? std::make_unique<meters::RegionMeter>(image.width, image.height, w.Ux, w.Uy,
                                                              meters::GridLevel::FromWord(w.threshold.c_str()),
                                                              w.connectivity)
                      : std::make_unique<meters::RegionMeter>(image.width, image.height, w.segment, w.Ux, w.Uy,
                                                              meters::CurveLevel::FromWord(w.threshold.c_str()));
  std::vector<meters::RegionMeasure> regions;
  EXPECT_TRUE(meter->ok());
  for (std::uint32_t j = 0; j < image.height; ++j) {
    EXPECT_TRUE(meter->AddRow(&image.samples[std::size_t{j} * image.width]));
    regions.insert(regions.end(), meter->Finished().begin(), meter->Finished().end());
  }
  EXPECT_TRUE(meter->complete());
  EXPECT_FALSE(meter->AddRow(image.samples.data()));
  SortRegions(regions);
  return regions;
}

meters::Measure Whole(const Image &image, const RegionWords &w) {
  if (w.grid) {
    meters::GridMeter meter(image.width, image.height, w.Ux, w.Uy, meters::GridLevel::FromWord(w.threshold.c_str()));
    for (std::uint32_t j = 0; j < image.height; ++j) meter.AddRow(&image.samples[std::size_t{j} * image.width]);
    return meter.Result();
  }
  meters::CurveMeter meter(image.width, image.height, w.segment, w.Ux, w.Uy,
                           meters::CurveLevel::FromWord(w.threshold.c_str()));
  for (std::uint32_t j = 0; j < image.height; ++j) meter.AddRow(&image.samples[std::size_t{j} * image.width]);
  return meter.Result();
}

std::string Shown(const Image &image, const RegionWords &w) {
  return image.label + (w.grid ? ", grid " + std::to_string(w.connectivity) : ", segment " + std::to_string(w.segment)) +
         ", " + std::to_string(w.Ux) + " x " + std::to_string(w.Uy) + ", word " + w.threshold;
}

bool Close(double a, double b, double relative) {
  return a == b || std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b));
}

// The words of every run: both sides, the frame selected or not, exact ties,
// fractions, and pixel sizes whose sums round.
std::vector<RegionWords> AllWords() {
  std::vector<RegionWords> all;
  for (auto sizes : {std::make_pair(1.0, 1.0), std::make_pair(0.3, 1.7)}) {
    for (int connectivity : {4, 8})
      for (const char *word : {"100", "-100", "128", "0", "-0", "-255", "201"}) {
        RegionWords w;
        w.grid = true;
        w.connectivity = connectivity;
        w.Ux = sizes.first;
        w.Uy = sizes.second;
        w.threshold = word;
        all.push_back(w);
      }
    for (int segment = 1; segment <= 4; ++segment)
      for (const char *word : {"100", "-100", "127.5", "0", "-0", "1e-300", "0.30000000000000004", "-128"}) {
        RegionWords w;
        w.segment = segment;
        w.Ux = sizes.first;
        w.Uy = sizes.second;
        w.threshold = word;
        all.push_back(w);
      }
  }
  return all;
}

// Every region against the plain labelling; the lines' sums against the
// whole image's total.
TEST(RegionMeter, AgreesWithAPlainLabellingAndSumsToTheTotal) {
  int regions = 0, holes = 0, frames = 0;
  for (const Image &image : Images())
    for (const RegionWords &w : AllWords()) {
      const std::vector<meters::RegionMeasure> got = Measured(image, w);
      const std::vector<meters::RegionMeasure> want = PlainRegions(image.width, image.height, image.samples, w);
      // Sums that cannot round are the same bits in every order.
      const meters::Measure total = Whole(image, w);
      const double relative = w.grid && total.counted ? 0 : 1e-12;
      std::string why;
      EXPECT_TRUE(SameRegions(got, want, relative, &why)) << Shown(image, w) << ": " << why;
      double length = 0, area = 0;
      for (const meters::RegionMeasure &r : got) {
        length += r.perimeter;
        area += r.area;
        holes += r.holes > 0;
        frames += r.x == -1 && r.y == -1;
      }
      EXPECT_TRUE(Close(length, total.length, relative)) << Shown(image, w) << ": " << length << " " << total.length;
      EXPECT_TRUE(Close(area, total.area, relative)) << Shown(image, w) << ": " << area << " " << total.area;
      regions += static_cast<int>(got.size());
    }
  // Every kind is well represented.
  EXPECT_GT(regions, 3000);
  EXPECT_GT(holes, 100);
  EXPECT_GT(frames, 300);
}

// The image that curvemeter or gridmeter would have to measure to see the
// region `n` alone, with the word that selects it there.
std::pair<Image, std::string> Alone(const Image &image, const std::vector<int> &labels, int n, bool frame,
                                    const RegionWords &w) {
  Image alone = image;
  const bool below = w.threshold[0] == '-';
  if (!below || frame) {
    // Move the others to a sample that the word leaves out: 0 for N, 65535
    // for -N (the frame's region stays with the frame).
    for (std::size_t k = 0; k < labels.size(); ++k)
      if (labels[k] >= 0 && labels[k] != n) alone.samples[k] = below ? 65535 : 0;
    return {alone, w.threshold};
  }
  // A region away from a selected frame: the samples turned upside down
  // (s to 65535 - s) and the word with them, so that the field and the pixel
  // classes are the same and the frame is left out; the other regions to 0.
  const long level = std::atol(w.threshold.c_str() + 1);
  for (std::size_t k = 0; k < labels.size(); ++k)
    alone.samples[k] = labels[k] < 0 || labels[k] == n ? static_cast<std::uint16_t>(65535 - image.samples[k]) : 0;
  return {alone, std::to_string(65535 - level)};
}

// Each region is what the programs' meters give for the image with every
// other region moved out: bit for bit on the grid when no addition can
// round, else, and for the surface at segment 1, to 1e-12.
TEST(RegionMeter, EachRegionIsWhatTheProgramsMeasureWithTheOthersMovedOut) {
  int compared = 0;
  for (const Image &image : Images())
    for (RegionWords w : AllWords()) {
      if (!w.grid && w.segment != 1) continue;
      if (w.threshold != "100" && w.threshold != "-100" && w.threshold != "128" && w.threshold != "-128") continue;
      std::vector<int> labels;
      const std::vector<meters::RegionMeasure> want = PlainRegions(image.width, image.height, image.samples, w, &labels);
      const std::vector<meters::RegionMeasure> got = Measured(image, w);
      ASSERT_EQ(got.size(), want.size()) << Shown(image, w);
      for (std::size_t n = 0; n < want.size(); ++n) {
        const bool frame = want[n].x == -1 && want[n].y == -1;
        if (want[n].pixels == 0 && !frame) continue;
        const auto [alone, word] = Alone(image, labels, static_cast<int>(n), frame, w);
        RegionWords words = w;
        words.threshold = word;
        const meters::Measure m = Whole(alone, words);
        const double relative = w.grid && m.counted ? 0 : 1e-12;
        EXPECT_TRUE(Close(got[n].perimeter, m.length, relative) && Close(got[n].area, m.area, relative))
            << Shown(image, w) << ": " << RegionLine(got[n]) << " alone: " << m.length << " " << m.area;
        ++compared;
      }
    }
  EXPECT_GT(compared, 500);
}

// Ties that rounding once decided, each way in a different cell, so that a
// count of regions changed with the segment: the same count at every
// segment now. On a 0/255 mask at 127.5 every saddle cell's corners sum to
// exactly 4 x 127.5: at segment 1 the cell is joined (a sum of 0 is
// inside); at even segments its centre is a sub-grid point exactly at the
// level, inside; at odd ones the centre lies in a sub-cell whose corners
// sum to exactly 0 (the cell is symmetric about its centre), joined by the
// same rule. Before, a few of those sums came out a rounding below 0 (9
// regions at segments 3, 7 and 9 on this mask, 6 at the others). At "-0"
// on samples above 0 the frame alone is selected, its points exactly at the
// level, and the points inside the frame's cells below it: they came out a
// rounding above 0, slivers of 1e-18 counted as regions (1 to 6 more at
// segments 5, 6, 7 and 9 on this image).
TEST(RegionMeter, TiesGiveTheSameRegionsAtEverySegment) {
  std::mt19937 random(5);
  Image mask = Blank("0/255 mask", 12, 12), above_zero = Blank("samples above 0", 7, 6);
  for (std::uint16_t &s : mask.samples) s = random() % 2 == 0 ? 255 : 0;
  for (std::uint16_t &s : above_zero.samples) s = static_cast<std::uint16_t>(1 + random() % 255);
  const std::vector<meters::RegionMeasure> at_one = Measured(mask, RegionWords{false, 8, 1, 1, 1, "127.5"});
  EXPECT_GT(at_one.size(), 1u);
  for (int segment = 1; segment <= 11; ++segment) {
    const RegionWords w{false, 8, 1, 1, segment, "127.5"};
    EXPECT_EQ(Measured(mask, w).size(), at_one.size()) << Shown(mask, w);
    const RegionWords frame{false, 8, 1, 1, segment, "-0"};
    const std::vector<meters::RegionMeasure> regions = Measured(above_zero, frame);
    ASSERT_EQ(regions.size(), 1u) << Shown(above_zero, frame);
    EXPECT_EQ(regions[0].x, -1);
    EXPECT_EQ(regions[0].pixels, 0u);
    EXPECT_EQ(regions[0].holes, 1);
  }
}

// Rows of repeated cells, on shapes that no merge makes: long one-pixel
// stripes (rows whose nodes are the row above's), a comb whose teeth end at
// different rows, and stripes after a band of noise, whose new cells leave
// the cells' memo resting for the rows after it. Each region is, to the
// bit, what curvemeter's meter gives for its bounding box alone (no other
// region's sample lies in it), at exact levels and at levels whose corners
// are decided within the margin.
TEST(RegionMeter, RepeatedCellsGiveTheWholeMetersBits) {
  std::mt19937 random(23);
  const std::uint32_t width = 203, height = 150, noise_rows = 9;
  Image stripes = Blank("long stripes", width, height), comb = Blank("long comb", width, height),
        after = Blank("stripes after noise", width, height);
  for (std::uint32_t j = 0; j < height; ++j)
    for (std::uint32_t i = 0; i < width; ++i) {
      stripes.at(i, j) = i % 2 == 1 ? 200 : 0;
      comb.at(i, j) = j < 3 || (i % 2 == 0 && j + i % 7 < height - 1) ? 200 : 0;
      after.at(i, j) = j < noise_rows ? static_cast<std::uint16_t>(random() % 256) : j > noise_rows && i % 3 == 1 ? 200 : 0;
    }
  int compared = 0;
  for (const Image *image : {&stripes, &comb, &after})
    for (const char *word : {"127.5", "127.3", "199.99999"})
      for (const auto &sizes : {std::make_pair(1.0, 1.0), std::make_pair(0.3, 1.7)}) {
        const RegionWords w{false, 8, sizes.first, sizes.second, 1, word};
        for (const meters::RegionMeasure &r : Measured(*image, w)) {
          if (image == &after && r.y0 < static_cast<std::int64_t>(noise_rows)) continue;  // the noise merges
          Image alone = Blank("alone", width, height);
          for (std::int64_t j = r.y0; j <= r.y1; ++j)
            for (std::int64_t i = r.x0; i <= r.x1; ++i)
              alone.at(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)) =
                  image->samples[static_cast<std::size_t>(j) * width + static_cast<std::size_t>(i)];
          const meters::Measure m = Whole(alone, w);
          EXPECT_EQ(r.perimeter, m.length) << Shown(*image, w) << ": " << RegionLine(r);
          EXPECT_EQ(r.area, m.area) << Shown(*image, w) << ": " << RegionLine(r);
          ++compared;
        }
      }
  EXPECT_GT(compared, 1000);
}

// --- The program -----------------------------------------------------------------

Outcome Region(std::vector<std::string> args) {
  args.insert(args.begin(), REGIONMETER);
  return RunProgram(args);
}

std::string Header() { return "x,y,pixels,area,perimeter,holes,x0,y0,x1,y1,border\n"; }

// Squares of 10 x 10 and 15 x 15 pixels, the larger with a 5 x 5 hole, on a
// 40 x 20 image (the README's totals example, one line each).
std::string Squares() {
  std::vector<std::vector<std::uint16_t>> rows(20, std::vector<std::uint16_t>(40, 0));
  for (int j = 2; j < 12; ++j)
    for (int i = 2; i < 12; ++i) rows[j][i] = 200;
  for (int j = 3; j < 18; ++j)
    for (int i = 20; i < 35; ++i) rows[j][i] = (j >= 8 && j < 13 && i >= 25 && i < 30) ? 0 : 200;
  return Picture(rows);
}

TEST(Regionmeter, PrintsOneLinePerRegion) {
  const std::string path = Squares();
  EXPECT_EQ(Region({"--grid", path, "100"}),
            Printed(Header() + "2,2,100,100,40,0,2,2,11,11,0\n20,3,200,200,80,1,20,3,34,17,0\n"));
  EXPECT_EQ(Region({"--grid", "--connectivity", "4", path, "0.5", "2", "100"}),
            Printed(Header() + "2,2,100,100,50,0,2,2,11,11,0\n20,3,200,200,100,1,20,3,34,17,0\n"));
  EXPECT_EQ(Region({"--grid", "--min-pixels=101", path, "100"}),
            Printed(Header() + "20,3,200,200,80,1,20,3,34,17,0\n"));
  // The frame's region holds the background; the hole is a region of its own.
  EXPECT_EQ(Region({"--grid", "--no-border", path, "-100"}), Printed(Header() + "25,8,25,25,20,0,25,8,29,12,0\n"));
  const Outcome curve = Region({path, "100"});
  EXPECT_EQ(curve.status, 0);
  EXPECT_EQ(curve.err, "");
  EXPECT_EQ(curve.out.substr(0, Header().size()), Header());
  EXPECT_EQ(std::count(curve.out.begin(), curve.out.end(), '\n'), 3);
}

TEST(Regionmeter, HelpVersionAndWordErrors) {
  const Outcome help = Region({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage : regionmeter [options] TIFF {Ux Uy} {segment} threshold\n", 0), 0u);
  EXPECT_EQ(Region({"--version"}), Printed("regionmeter " METERS_VERSION "\n"));
  const std::string path = Squares();
  const std::string usage = "usage : regionmeter [options] TIFF {Ux Uy} {segment} threshold\n";
  const std::string grid_usage = "usage : regionmeter --grid [options] TIFF {Ux Uy} threshold\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, usage},
      {{path}, usage},
      {{path, "1", "2", "3", "4", "100"}, usage},
      {{"--grid", path, "2", "100"}, grid_usage},
      {{"--grid", path, "1", "1", "2", "100"}, grid_usage},
      {{path, "0", "100"}, "bad segment number.\n"},
      {{path, "1", "1", "x", "100"}, "not a whole number: x.\n"},
      {{path, "2x", "100"}, "not a whole number: 2x.\n"},
      // Every word is a number to its last character, before the file is
      // opened; a grid threshold is a whole number.
      {{path, "108abc"}, "not a number: 108abc.\n"},
      {{path, "-"}, "not a number: -.\n"},
      {{path, "nan"}, "not a number: nan.\n"},
      {{path, "1", "1px", "100"}, "not a number: 1px.\n"},
      {{"--grid", path, "107.5"}, "not a whole number: 107.5.\n"},
      {{"--grid", path, "otsu"}, "not a whole number: otsu.\n"},
      {{"--grid", "missing.tif", "x", "1", "100"}, "not a number: x.\n"},
      // An option after the operands is an option: "--grid" is not the
      // threshold of segment 107, nor "--grdi" a word.
      {{path, "107", "--grdi"}, "unknown option --grdi.\n"},
      {{path, "100", "--connectivity", "4"}, "--connectivity needs --grid.\n"},
      {{"--grid", "--connectivity", "6", path, "100"}, "bad connectivity number.\n"},
      {{"--grid", "--connectivity=8x", path, "100"}, "bad connectivity number.\n"},
      {{"--grid", "--connectivity"}, "missing value for --connectivity.\n"},
      {{"--connectivity", "4", path, "100"}, "--connectivity needs --grid.\n"},
      {{"--min-pixels", "-1", path, "100"}, "bad minimum pixels number.\n"},
      {{"--threads", "0", path, "100"}, "bad threads number.\n"},
      {{"--threads=2x", path, "100"}, "bad threads number.\n"},
      {{"--threads", "1025", path, "100"}, "bad threads number.\n"},
      {{path, "100", "--threads"}, "missing value for --threads.\n"},
      {{"--border", path, "100"}, "unknown option --border.\n"},
      {{"missing.tif", "100"}, "missing.tif : file not found.\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Region(c.args), Failed(c.err)) << testing::PrintToString(c.args);
  // After "--" a file may begin with dashes.
  EXPECT_EQ(Region({"--", "--missing.tif", "100"}), Failed("--missing.tif : file not found.\n"));
  // Options stand anywhere; a threshold below ("-150") is a word.
  const Outcome before = Region({"--grid", "--connectivity", "4", path, "-100"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(Region({path, "-100", "--connectivity=4", "--grid"}), before);
  EXPECT_EQ(Region({"--grid", path, "--", "-100"}).status, 0);
}

// On every kept file (fixtures, kept fuzzing inputs, the example) and on
// generated variants, whole or broken: the reader's warnings and messages
// exactly as gridmeter gives them, in their order, the same status, and
// lines whose sums print gridmeter's line.
TEST(Regionmeter, ReadsEveryFileAsGridmeterReadsIt) {
  std::vector<std::string> paths = KeptFiles();
  std::mt19937 random(99);
  for (int n = 0; n < 60; ++n) paths.push_back(WriteTemp("variant" + std::to_string(n) + ".tif", Generate(random).file));
  for (const std::string &path : paths)
    for (const char *word : {"1", "-1"}) {
      const Outcome grid = RunProgram({GRIDMETER, path, word});
      const Outcome region = Region({"--grid", path, word});
      EXPECT_EQ(region.status, grid.status) << path;
      EXPECT_EQ(region.err, grid.err) << path;
      if (grid.status != 0) continue;
      double length = 0, area = 0;
      std::size_t at = region.out.find('\n') + 1;
      for (std::size_t end; (end = region.out.find('\n', at)) != std::string::npos; at = end + 1) {
        long long x, y, pixels;
        double a, p;
        ASSERT_EQ(std::sscanf(region.out.c_str() + at, "%lld,%lld,%lld,%lf,%lf", &x, &y, &pixels, &a, &p), 5);
        length += p;
        area += a;
      }
      char line[128];
      std::snprintf(line, sizeof line, "%lf\t%lf\n", length, area);
      EXPECT_EQ(line, grid.out) << path << " " << word;
    }
}

// A strip broken further on: the lines of the regions closed before it, then
// the reader's message, status 1.
TEST(Regionmeter, ABrokenStripEndsTheRunAfterTheLinesBeforeIt) {
  std::vector<std::uint16_t> samples(8 * 6, 0);
  samples[1 * 8 + 1] = 200;
  samples[4 * 8 + 5] = 200;
  tiff::File file = tiff::Gray(8, 6, 8, {tiff::Pack(samples, 8, 8, false)}, 3);
  tiff::Bytes whole = tiff::Pack(samples, 8, 8, false);
  file.strips = {tiff::Bytes(whole.begin(), whole.begin() + 24), tiff::Bytes(whole.begin() + 24, whole.begin() + 40)};
  const std::string path = WriteTemp("broken.tif", file.Build());
  EXPECT_EQ(Region({"--grid", path, "100"}),
            (Outcome{1, Header() + "1,1,1,1,4,0,1,1,1,1,0\n", path + " : too few codes.\n"}));
}

// A file taller than a band (1024 rows): stripes that cross the seams at
// rows 1024 and 2048, some joined across them by bars, blobs and noise on
// the seams. Every thread count prints the same bytes; the lines are the
// one pass's, in its order, the counted grid to the bit and the curve
// within 1e-12; a strip broken in the third band ends every count alike.
struct Tall {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> samples;
};

Tall TallImage() {
  Tall image{150, 2600, std::vector<std::uint16_t>(150 * 2600, 0)};
  std::mt19937 random(31);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint16_t &s = image.samples[std::size_t{y} * image.width + x];
      const std::uint32_t band = y % 1024;
      if (x < 60 && x % 3 == 0 && (band < 40 || band > 990)) s = 200;   // stripes across a seam
      if (x < 60 && (y == 1000 || y == 1030 || y == 2040) && x % 6 < 4) s = 200;  // bars joining some
      if (x >= 60 && x < 100) s = static_cast<std::uint16_t>(random() % 256);  // noise
      if (x >= 100) {
        const double d = std::hypot(static_cast<double>(x) - 125.0, std::fmod(y, 70.0) - 35.0);
        s = static_cast<std::uint16_t>(std::max(0.0, 250.0 - 9.0 * d));  // rings of blobs
      }
    }
  return image;
}

std::string WriteTall(const Tall &image, const std::string &name, bool broken) {
  constexpr std::uint32_t kRows = 16;
  std::vector<tiff::Bytes> strips;
  for (std::uint32_t y = 0; y < image.height; y += kRows) {
    const std::uint32_t rows = std::min(kRows, image.height - y);
    const std::vector<std::uint16_t> part(image.samples.begin() + std::ptrdiff_t{y} * image.width,
                                          image.samples.begin() + std::ptrdiff_t{y + rows} * image.width);
    tiff::Bytes bytes = tiff::Pack(part, image.width, 8, false);
    if (broken && y == 2112) bytes.resize(bytes.size() / 2);
    strips.push_back(bytes);
  }
  return WriteTemp(name, tiff::Gray(image.width, image.height, 8, strips, kRows).Build());
}

TEST(Regionmeter, ThreadsPrintTheSameBytesAsOnePassInItsOrder) {
  const Tall image = TallImage();
  const std::string path = WriteTall(image, "tall.tif", false);
  struct Words {
    std::vector<std::string> args;
    RegionWords words;
    double tolerance;
  };
  RegionWords grid, curve;
  grid.grid = true;
  grid.threshold = "128";
  curve.segment = 2;
  curve.threshold = "127.5";
  for (const Words &w : {Words{{"--grid", path, "128"}, grid, 0.0}, Words{{path, "2", "127.5"}, curve, 1e-12}}) {
    std::vector<std::string> args = {"--threads", "1"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    const Outcome one = Region(args);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(one.err, "");
    for (const char *threads : {"2", "3", "7"}) {
      args[1] = threads;
      EXPECT_EQ(Region(args), one) << threads << " threads";
    }
    EXPECT_EQ(Region(w.args), one);  // the default: the cores there are
    const std::vector<meters::RegionMeasure> pass = PassRegions(image.width, image.height, image.samples, w.words);
    std::string expected = Header();
    std::size_t at = one.out.find('\n') + 1;
    ASSERT_GT(pass.size(), 100u);
    for (std::size_t k = 0; k < pass.size(); ++k) {
      const std::size_t end = one.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "line " << k;
      const std::string line = one.out.substr(at, end - at + 1);
      at = end + 1;
      long long x, y, pixels, holes, x0, y0, x1, y1, border;
      double area, perimeter;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%lld,%lf,%lf,%lld,%lld,%lld,%lld,%lld,%lld", &x, &y, &pixels, &area,
                            &perimeter, &holes, &x0, &y0, &x1, &y1, &border),
                11);
      const meters::RegionMeasure &r = pass[k];
      EXPECT_EQ(std::vector<long long>({x, y, pixels, holes, x0, y0, x1, y1, border}),
                std::vector<long long>({r.x, r.y, static_cast<long long>(r.pixels), r.holes, r.x0, r.y0, r.x1, r.y1,
                                        r.border ? 1 : 0}))
          << "line " << k;
      EXPECT_TRUE(Close(area, r.area, w.tolerance) && Close(perimeter, r.perimeter, w.tolerance))
          << "line " << k << ": " << line << " against " << RegionLine(r);
    }
    EXPECT_EQ(at, one.out.size());
  }
  // A strip broken in the third band: the lines before it and the message,
  // the same for every count.
  const std::string broken = WriteTall(image, "tall-broken.tif", true);
  const Outcome once = Region({"--threads", "1", "--grid", broken, "128"});
  EXPECT_EQ(once.status, 1);
  EXPECT_EQ(once.err, broken + " : too few codes.\n");
  EXPECT_GT(std::count(once.out.begin(), once.out.end(), '\n'), 100);
  for (const char *threads : {"2", "3"}) EXPECT_EQ(Region({"--threads", threads, "--grid", broken, "128"}), once);
}

}  // namespace
