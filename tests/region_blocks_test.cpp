// RegionMeter on blocks: an image cut by random grids of row and column cuts
// (blocks of one pixel, bands, uneven blocks), each block measured apart and
// the parts merged in random groupings, gives the one pass's regions in the
// one pass's order: the same whole numbers, and area and perimeter the same
// bits where the pass counts sides, else within 1e-12. The images are made
// to be hard for seams: spirals and combs that cross every seam many times,
// rings whose holes the seams cut, saddles on seams, regions on the frame;
// both connectivities, segments 1 to 4, every kind of threshold word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "block_regions.h"
#include "plain_regions.h"

namespace {

struct Image {
  std::string label;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> samples;
  std::uint16_t &at(std::uint32_t i, std::uint32_t j) { return samples[std::size_t{j} * width + i]; }
};

Image Blank(const std::string &label, std::uint32_t width, std::uint32_t height) {
  return Image{label, width, height, std::vector<std::uint16_t>(std::size_t{width} * height, 0)};
}

// A square spiral of 200 one pixel wide, a pixel apart from itself: one
// region that crosses every cut many times, and its gap a region of the rest.
Image Spiral(std::uint32_t size) {
  Image image = Blank("spiral", size, size);
  std::int64_t x0 = 0, y0 = 0, x1 = size - 1, y1 = size - 1;
  while (x0 <= x1 && y0 <= y1) {
    for (std::int64_t x = x0; x <= x1; ++x) image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y0)) = 200;
    for (std::int64_t y = y0; y <= y1; ++y) image.at(static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y)) = 200;
    for (std::int64_t x = x0; x <= x1; ++x) image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y1)) = 200;
    for (std::int64_t y = y0 + 2; y <= y1; ++y) image.at(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y)) = 200;
    if (y0 + 2 <= y1 && x0 + 1 <= x1) image.at(static_cast<std::uint32_t>(x0 + 1), static_cast<std::uint32_t>(y0 + 2)) = 200;
    x0 += 2, y0 += 2, x1 -= 2, y1 -= 2;
  }
  return image;
}

// Combs both ways: teeth one pixel wide from a bar, two combs interleaved,
// so that every cut crosses the teeth and the regions join only far away.
Image Combs(std::uint32_t width, std::uint32_t height) {
  Image image = Blank("combs", width, height);
  for (std::uint32_t x = 0; x < width; ++x) image.at(x, 0) = 200, image.at(x, height - 1) = 120;
  for (std::uint32_t x = 0; x < width; x += 2)
    for (std::uint32_t y = 1; y + 2 < height; ++y) image.at(x, y) = 200;
  for (std::uint32_t x = 1; x < width; x += 2)
    for (std::uint32_t y = 2; y + 1 < height; ++y) image.at(x, y) = 120;
  return image;
}

// Rings inside rings (holes of holes), a ring open to the edge, a diamond of
// diagonal steps, and a checkerboard of saddles whose corners tie at 100.
Image RingsAndSaddles() {
  Image image = Blank("rings and saddles", 26, 19);
  auto square = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint16_t v) {
    for (std::uint32_t j = y0; j <= y1; ++j)
      for (std::uint32_t i = x0; i <= x1; ++i) image.at(i, j) = v;
  };
  square(1, 1, 11, 11, 200);
  square(2, 2, 10, 10, 0);
  square(3, 3, 9, 9, 200);
  square(4, 4, 8, 8, 0);
  square(6, 6, 6, 6, 200);
  square(13, 0, 17, 4, 200);
  square(14, 0, 16, 3, 0);
  for (std::uint32_t k = 0; k < 3; ++k) {
    image.at(19 + k, 1 + k) = 200;
    image.at(21 - k, 5 - k) = 200;
    image.at(19 + k, 5 - k) = 200;
  }
  for (std::uint32_t j = 12; j < 19; ++j)
    for (std::uint32_t i = 12; i < 26; ++i)
      if ((i + j) % 2 == 0) image.at(i, j) = 200;
  return image;
}

// Smooth blobs touching the edges and each other, and noise.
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

std::vector<Image> Images() {
  std::mt19937 random(4242);
  std::vector<Image> images = {Spiral(23), Spiral(16), Combs(17, 12), RingsAndSaddles()};
  Image full = Blank("full", 9, 7);
  std::fill(full.samples.begin(), full.samples.end(), std::uint16_t{200});
  images.push_back(full);
  images.push_back(Blobs(random, 27, 19, 9));
  images.push_back(Noise(random, 15, 13));
  Image line = Noise(random, 1, 11);
  line.label = "column";
  images.push_back(line);
  return images;
}

// Both sides, the frame selected or not, exact ties, sizes whose sums round.
std::vector<RegionWords> Words() {
  std::vector<RegionWords> all;
  for (auto sizes : {std::make_pair(1.0, 1.0), std::make_pair(0.3, 1.7)}) {
    for (int connectivity : {4, 8})
      for (const char *word : {"100", "-100", "0", "201"}) {
        RegionWords w;
        w.grid = true;
        w.connectivity = connectivity;
        w.Ux = sizes.first, w.Uy = sizes.second;
        w.threshold = word;
        all.push_back(w);
      }
    for (int segment = 1; segment <= 4; ++segment)
      for (const char *word : {"100", "-100", "127.5", "0", "-0", "0.30000000000000004"}) {
        RegionWords w;
        w.segment = segment;
        w.Ux = sizes.first, w.Uy = sizes.second;
        w.threshold = word;
        all.push_back(w);
      }
  }
  return all;
}

std::string Shown(const Image &image, const RegionWords &w, const BlockGrid &grid) {
  std::string text = image.label + (w.grid ? ", grid " + std::to_string(w.connectivity)
                                           : ", segment " + std::to_string(w.segment)) +
                     ", " + std::to_string(w.Ux) + " x " + std::to_string(w.Uy) + ", word " + w.threshold + ", cuts x";
  for (std::uint32_t c : grid.columns) text += " " + std::to_string(c);
  text += ", y";
  for (std::uint32_t c : grid.rows) text += " " + std::to_string(c);
  return text;
}

// The counted grid merges whole numbers: the pass's bits.
double Tolerance(const RegionWords &w) { return w.grid && w.Ux == 1.0 && w.Uy == 1.0 ? 0.0 : 1e-12; }

TEST(RegionBlocks, RandomGridsGiveThePassInItsOrder) {
  std::mt19937 random(77);
  int runs = 0, merged = 0;
  for (const Image &image : Images())
    for (const RegionWords &w : Words()) {
      const std::vector<meters::RegionMeasure> pass = PassRegions(image.width, image.height, image.samples, w);
      // Each block costs a meter: one grid per image and word, its density
      // in turn blocks of one pixel, dense, sparse and very sparse cuts.
      {
        const double density = std::vector<double>{1.0, 0.5, 0.2, 0.05}[static_cast<std::size_t>(runs % 4)];
        const BlockGrid grid = RandomGrid(random, image.width, image.height, density);
        std::string why;
        const std::vector<meters::RegionMeasure> blocks =
            BlockRegions(image.width, image.height, image.samples, w, grid, random, &why);
        ASSERT_TRUE(why.empty()) << Shown(image, w, grid) << ": " << why;
        ASSERT_TRUE(SameOrderedRegions(blocks, pass, Tolerance(w), &why)) << Shown(image, w, grid) << ": " << why;
        ++runs;
        merged += !grid.columns.empty() || !grid.rows.empty();
      }
    }
  EXPECT_GT(merged, runs / 2);
}

// Bands (whole rows) and one-column strips, as the threads and a column
// store cut an image, against the plain whole-image labelling too.
TEST(RegionBlocks, BandsAndStripsAgreeWithThePlainLabelling) {
  std::mt19937 random(5);
  for (const Image &image : Images())
    for (const RegionWords &w : Words()) {
      std::vector<meters::RegionMeasure> plain = PlainRegions(image.width, image.height, image.samples, w);
      SortRegions(plain);
      BlockGrid bands, strips;
      for (std::uint32_t y = 3; y < image.height; y += 3) bands.rows.push_back(y);
      for (std::uint32_t x = 1; x < image.width; ++x) strips.columns.push_back(x);
      for (const BlockGrid &grid : {bands, strips}) {
        std::string why;
        std::vector<meters::RegionMeasure> blocks =
            BlockRegions(image.width, image.height, image.samples, w, grid, random, &why);
        ASSERT_TRUE(why.empty()) << Shown(image, w, grid) << ": " << why;
        SortRegions(blocks);
        ASSERT_TRUE(SameRegions(blocks, plain, 1e-9, &why)) << Shown(image, w, grid) << ": " << why;
      }
    }
}

// Regions wholly inside a block that touch no seam come out of the block's
// meter at once, as the pass gives them; the whole image's part is empty.
TEST(RegionBlocks, InnerRegionsAreFinalAtOnce) {
  Image image = Blank("dots", 12, 12);
  image.at(2, 2) = image.at(8, 2) = image.at(2, 8) = image.at(5, 5) = 200;
  RegionWords w;
  w.grid = true;
  w.threshold = "100";
  const meters::Block block{12, 12, 0, 0, 7, 7};
  meters::RegionMeter meter(block, 1.0, 1.0, meters::GridLevel::FromWord("100"), 8);
  std::vector<meters::RegionMeasure> finished;
  for (std::uint32_t j = 0; j < block.fed_rows(); ++j) {
    ASSERT_TRUE(meter.AddRow(&image.samples[j * 12]));
    finished.insert(finished.end(), meter.Finished().begin(), meter.Finished().end());
  }
  ASSERT_TRUE(meter.complete());
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].x, 2);
  EXPECT_EQ(finished[1].x, 5);
  const meters::RegionPart part = meter.Part();
  EXPECT_TRUE(part.pieces.empty());
  EXPECT_TRUE(part.seam.empty());
  meters::RegionMeter whole(12, 12, 1.0, 1.0, meters::GridLevel::FromWord("100"), 8);
  for (std::uint32_t j = 0; j < 12; ++j) whole.AddRow(&image.samples[j * 12]);
  const meters::RegionPart none = whole.Part();
  EXPECT_TRUE(none.complete());
  EXPECT_TRUE(none.pieces.empty() && none.seam.empty() && none.closed.empty());
}

// A part merges only with parts of the same image and measure, and never
// past the image's pixels; a refused merge changes nothing.
TEST(RegionBlocks, MergeRefusesOtherImagesMeasuresAndOverlaps) {
  const Image image = Spiral(8), other = Spiral(9);
  auto part = [&](const meters::Block &block, double Ux, const char *word, int connectivity) {
    const Image &from = block.width == image.width ? image : other;
    meters::RegionMeter meter(block, Ux, 1.0, meters::GridLevel::FromWord(word), connectivity);
    for (std::uint32_t j = 0; j < block.fed_rows(); ++j)
      meter.AddRow(&from.samples[std::size_t{block.y0 + j} * from.width + block.x0]);
    return meter.Part();
  };
  const meters::Block top{8, 8, 0, 0, 8, 4}, bottom{8, 8, 0, 4, 8, 8};
  meters::RegionPart a = part(top, 1.0, "100", 8);
  const std::vector<meters::SeamPoint> before = a.seam;
  EXPECT_FALSE(a.Merge(part(bottom, 2.0, "100", 8)));
  EXPECT_FALSE(a.Merge(part(bottom, 1.0, "101", 8)));
  EXPECT_FALSE(a.Merge(part(bottom, 1.0, "100", 4)));
  EXPECT_FALSE(a.Merge(part(meters::Block{9, 9, 0, 4, 9, 9}, 1.0, "100", 8)));
  EXPECT_FALSE(a.Merge(part(meters::Block{8, 8, 0, 0, 8, 5}, 1.0, "100", 8)));
  EXPECT_EQ(a.seam.size(), before.size());
  EXPECT_FALSE(a.complete());
  ASSERT_TRUE(a.Merge(part(bottom, 1.0, "100", 8)));
  EXPECT_TRUE(a.complete());
  EXPECT_TRUE(a.pieces.empty() && a.seam.empty());
  // An invalid block measures nothing.
  meters::RegionMeter empty(meters::Block{8, 8, 3, 0, 3, 8}, 1.0, 1.0, meters::GridLevel::FromWord("1"), 8);
  EXPECT_FALSE(empty.ok());
}

}  // namespace
