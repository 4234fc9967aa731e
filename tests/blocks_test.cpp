// Blocks: GridMeter, CurveMeter and SweepMeter measure random grids of blocks
// (1-pixel blocks, uneven cuts, a block per row or column, the whole image)
// whose partial results, merged in a random grouping, must give the single
// pass's result: the grid's counted sides bit for bit, every other sum
// within 1e-12 relative, the sweep's counts exactly. The images are made to
// be hard: saddles and samples at the level on the seams, regions touching
// the frame, chequers, noise, every kind of level word. A sweep of one level
// of the grid alone, counted from bit masks, must give its general pass's
// row, whole and in blocks, at every width to 130, fed 16-bit samples or
// bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "meters.h"

namespace {

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint16_t> samples;
  const std::uint16_t *row(std::uint32_t y) const { return samples.data() + std::size_t{y} * width; }
};

// Chequers of 0 / 255 (saddles at 127.5 on every seam), noise of a few
// values about the level (samples at the level, ties), plateaus touching
// the frame, and a smooth field.
Image Made(int kind, std::uint32_t width, std::uint32_t height, std::mt19937 &random) {
  Image image{width, height, {}};
  const std::uint16_t few[] = {0, 99, 100, 101, 127, 128, 255, 65535};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint16_t s = 0;
      switch (kind) {
        case 0: s = (x + y) % 2 ? 255 : 0; break;
        case 1: s = few[random() % 8]; break;
        case 2: s = (x / 3 + y / 2) % 3 == 0 ? 0 : 200; break;
        default: s = static_cast<std::uint16_t>(128 + 100 * std::sin(0.7 * x) * std::cos(0.5 * y)); break;
      }
      image.samples.push_back(s);
    }
  return image;
}

// Cuts of [0, n): 0, some inner positions, n; `ones` puts a cut everywhere.
std::vector<std::uint32_t> Cuts(std::uint32_t n, bool ones, std::mt19937 &random) {
  std::vector<std::uint32_t> cuts{0};
  for (std::uint32_t k = 1; k < n; ++k)
    if (ones || random() % 3 == 0) cuts.push_back(k);
  cuts.push_back(n);
  return cuts;
}

// The blocks of a grid of cuts.
std::vector<meters::Block> Blocks(const Image &image, const std::vector<std::uint32_t> &xs,
                                  const std::vector<std::uint32_t> &ys) {
  std::vector<meters::Block> blocks;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i)
    for (std::size_t j = 0; j + 1 < xs.size(); ++j)
      blocks.push_back({image.width, image.height, xs[j], ys[i], xs[j + 1], ys[i + 1]});
  return blocks;
}

// Feeds a block's meter its rows with the overlap, as a caller cuts them,
// in two buffers by turns (GridMeter reads the row before again).
template <typename Add>
void FeedBlock(const Image &image, const meters::Block &b, Add add) {
  std::vector<std::uint16_t> rows[2] = {std::vector<std::uint16_t>(b.fed_columns()),
                                        std::vector<std::uint16_t>(b.fed_columns())};
  for (std::uint32_t y = b.y0; y < b.y0 + b.fed_rows(); ++y) {
    std::vector<std::uint16_t> &row = rows[y % 2];
    std::copy(image.row(y) + b.x0, image.row(y) + b.x0 + b.fed_columns(), row.begin());
    ASSERT_TRUE(add(row.data()));
  }
}

// Merges the parts in a random grouping: random pairs until one is left.
template <typename Part>
Part MergeRandomly(std::vector<Part> parts, std::mt19937 &random) {
  while (parts.size() > 1) {
    const std::size_t i = random() % parts.size();
    std::size_t j = random() % (parts.size() - 1);
    if (j >= i) ++j;
    EXPECT_TRUE(parts[i].Merge(parts[j]));
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
  }
  return parts[0];
}

void Near(double expected, double got, const std::string &what) {
  if (expected == got) return;
  EXPECT_LE(std::fabs(expected - got), 1e-12 * std::fabs(expected)) << what << ": " << expected << " vs " << got;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Grid {
  int kind;
  bool ones_x, ones_y;
};

class BlocksTest : public ::testing::Test {
 protected:
  std::mt19937 random{12345};
  // Random images and block grids: every tenth with 1-pixel blocks, others
  // with a block per row or column, random cuts, or the whole image.
  template <typename Body>
  void ForImages(int count, Body body) {
    for (int n = 0; n < count; ++n) {
      const std::uint32_t w = 1 + random() % 13, h = 1 + random() % 11;
      const Image image = Made(n % 4, w, h, random);
      const int grid = n % 5;
      const auto xs = grid == 4 ? std::vector<std::uint32_t>{0, w} : Cuts(w, grid == 0 || grid == 1, random);
      const auto ys = grid == 4 ? std::vector<std::uint32_t>{0, h} : Cuts(h, grid == 0 || grid == 2, random);
      body(image, Blocks(image, xs, ys), "image " + std::to_string(n) + " kind " + std::to_string(n % 4) + " " +
                                             std::to_string(w) + "x" + std::to_string(h));
    }
  }
};

const char *const kGridWords[] = {"128", "-127", "0", "-0", "100", "-100", "65535", "-65535", "1", "70000"};

TEST_F(BlocksTest, GridPartsMergeIntoTheSinglePass) {
  const double sizes[][2] = {{1.0, 1.0}, {0.5, 2.0}, {0.1, 0.3}, {1e300, 3.0}};
  ForImages(120, [&](const Image &image, const std::vector<meters::Block> &blocks, const std::string &what) {
    for (const char *word : kGridWords)
      for (const auto &size : sizes) {
        const auto level = meters::GridLevel::FromWord(word);
        meters::GridMeter whole(image.width, image.height, size[0], size[1], level);
        for (std::uint32_t y = 0; y < image.height; ++y) whole.AddRow(image.row(y));
        const meters::Measure expected = whole.Result();
        std::vector<meters::GridPart> parts;
        for (const auto &b : blocks) {
          meters::GridMeter meter(b, size[0], size[1], level);
          FeedBlock(image, b, [&](const std::uint16_t *row) { return meter.AddRow(row); });
          ASSERT_TRUE(meter.complete());
          EXPECT_FALSE(meter.AddRow(image.row(0)));
          parts.push_back(meter.Part());
        }
        const meters::GridPart merged = MergeRandomly(parts, random);
        ASSERT_TRUE(merged.complete());
        const meters::Measure got = merged.Result();
        const std::string at = what + " word " + word + " Ux " + std::to_string(size[0]);
        EXPECT_EQ(expected.counted, got.counted) << at;
        EXPECT_TRUE(SameBits(expected.area, got.area)) << at;
        if (expected.counted)
          EXPECT_TRUE(SameBits(expected.length, got.length)) << at << ": " << expected.length << " " << got.length;
        else
          Near(expected.length, got.length, at);
      }
  });
}

const char *const kCurveWords[] = {"127.5", "-127.5", "100", "-100", "0", "-0", "128", "99.999999", "65535.5", "-1e-300"};

TEST_F(BlocksTest, CurvePartsMergeIntoTheSinglePass) {
  ForImages(60, [&](const Image &image, const std::vector<meters::Block> &blocks, const std::string &what) {
    for (const char *word : kCurveWords)
      for (int segment = 1; segment <= 4; ++segment)
        for (const bool values : {false, true}) {
          const auto level = meters::CurveLevel::FromWord(word);
          meters::CurveMeter whole(image.width, image.height, segment, 1.0, 0.75, level);
          std::vector<double> as_values(image.samples.begin(), image.samples.end());
          for (std::uint32_t y = 0; y < image.height; ++y)
            values ? whole.AddRow(as_values.data() + std::size_t{y} * image.width) : whole.AddRow(image.row(y));
          ASSERT_TRUE(whole.complete());
          const meters::Measure expected = whole.Result();
          std::vector<meters::CurvePart> parts;
          for (const auto &b : blocks) {
            meters::CurveMeter meter(b, segment, 1.0, 0.75, level);
            FeedBlock(image, b, [&](const std::uint16_t *row) {
              if (!values) return meter.AddRow(row);
              const std::vector<double> v(row, row + b.fed_columns());
              return meter.AddRow(v.data());
            });
            ASSERT_TRUE(meter.complete());
            parts.push_back(meter.Part());
          }
          const meters::CurvePart merged = MergeRandomly(parts, random);
          ASSERT_TRUE(merged.complete());
          const std::string at = what + " word " + word + " segment " + std::to_string(segment) +
                                 (values ? " values" : " samples");
          Near(expected.length, merged.Result().length, at + " length");
          Near(expected.area, merged.Result().area, at + " area");
        }
  });
}

// Every level of a sweep, both sides, segments 1 to 4 and the grid alone:
// counts exactly, the sums within 1e-12 relative, the grid's length bit
// for bit when its sides are counted.
TEST_F(BlocksTest, SweepPartsMergeIntoTheSinglePass) {
  struct Case {
    bool below, grid_only;
    std::int32_t segment;
    double Ux, Uy;
    meters::SweepLevels levels;
  };
  const Case cases[] = {
      {false, false, 1, 1.0, 1.0, {0, 260, 1}},   {true, false, 2, 0.5, 2.0, {0, 65535, 97}},
      {false, false, 3, 0.1, 0.3, {95, 130, 1}},  {true, false, 4, 1.0, 0.75, {60000, 65535, 1}},
      {false, true, 0, 1.0, 1.0, {0, 65535, 1}},  {true, true, 0, 0.1, 0.7, {0, 300, 3}},
  };
  // Each block's meter takes a few ms for its tables of every 16-bit value:
  // two cases per image.
  int n = 0;
  ForImages(30, [&](const Image &image, const std::vector<meters::Block> &blocks, const std::string &what) {
    ++n;
    for (const Case &c : {cases[n % 6], cases[(n + 3) % 6]}) {
      meters::SweepMeter whole(image.width, image.height, 16, c.levels, c.below, c.Ux, c.Uy, c.segment, c.grid_only);
      ASSERT_TRUE(whole.ok());
      for (std::uint32_t y = 0; y < image.height; ++y) whole.AddRow(image.row(y));
      const std::vector<meters::SweepRow> expected = whole.Result();
      std::vector<meters::SweepPart> parts;
      for (const auto &b : blocks) {
        meters::SweepMeter meter(b, 16, c.levels, c.below, c.Ux, c.Uy, c.segment, c.grid_only);
        ASSERT_TRUE(meter.ok());
        FeedBlock(image, b, [&](const std::uint16_t *row) { return meter.AddRow(row); });
        ASSERT_TRUE(meter.complete());
        EXPECT_TRUE(meter.Result().empty());
        parts.push_back(meter.Part());
      }
      const meters::SweepPart merged = MergeRandomly(parts, random);
      const std::vector<meters::SweepRow> got = merged.Result();
      ASSERT_EQ(expected.size(), got.size()) << what;
      const bool counted = meters::GridMeter(image.width, image.height, c.Ux, c.Uy, {}).Result().counted;
      for (std::size_t q = 0; q < got.size(); ++q) {
        const meters::SweepRow &e = expected[q], &g = got[q];
        const std::string at = what + " level " + std::to_string(e.level) + (c.below ? " below" : "") +
                               " segment " + std::to_string(c.segment);
        EXPECT_EQ(e.level, g.level) << at;
        EXPECT_EQ(e.euler4, g.euler4) << at;
        EXPECT_EQ(e.euler8, g.euler8) << at;
        EXPECT_EQ(e.curve_euler, g.curve_euler) << at;
        EXPECT_TRUE(SameBits(e.grid_area, g.grid_area)) << at;
        if (counted) {
          EXPECT_TRUE(SameBits(e.grid_length, g.grid_length)) << at;
        }
        Near(e.grid_length, g.grid_length, at + " grid length");
        Near(e.curve_length, g.curve_length, at + " curve length");
        Near(e.curve_area, g.curve_area, at + " curve area");
      }
    }
  });
}

// One level of the grid alone, which SweepMeter counts from masks of the
// rows, 64 pixels a word, against its general pass (two levels), for every
// width from 1 to 130 (words, their ends and the vector steps' remainders),
// both senses, levels at the samples and at the ends of the range, the whole
// image and blocks cut at random columns and rows: every column exactly.
TEST_F(BlocksTest, SweepOfOneLevelIsTheGeneralPass) {
  auto expect_same = [](const meters::SweepRow &e, const meters::SweepRow &g, const std::string &at) {
    EXPECT_EQ(e.level, g.level) << at;
    EXPECT_EQ(e.euler4, g.euler4) << at;
    EXPECT_EQ(e.euler8, g.euler8) << at;
    EXPECT_TRUE(SameBits(e.grid_length, g.grid_length)) << at << ": " << e.grid_length << " vs " << g.grid_length;
    EXPECT_TRUE(SameBits(e.grid_area, g.grid_area)) << at;
  };
  auto few_cuts = [&](std::uint32_t n) {
    std::vector<std::uint32_t> cuts{0};
    for (std::uint32_t k = 1; k < n; ++k)
      if (random() % (n / 3 + 1) == 0) cuts.push_back(k);
    cuts.push_back(n);
    return cuts;
  };
  for (std::uint32_t w = 1; w <= 130; ++w) {
    const std::uint32_t h = 1 + random() % 9;
    const Image image = Made(w % 4, w, h, random);
    // Each meter takes a few ms for its tables of every 16-bit value: two
    // levels a width, blocks at every fourth, and the general pass once a
    // sense for every level.
    const std::int32_t ends[] = {0, 65535, static_cast<std::int32_t>(random() % 256)};
    const std::int32_t levels[] = {image.samples[random() % image.samples.size()], ends[w % 3]};
    const auto blocks = w % 4 == 0 ? Blocks(image, few_cuts(w), few_cuts(h)) : std::vector<meters::Block>{};
    const double Ux = w % 2 ? 1.0 : 0.1, Uy = w % 3 ? 1.0 : 0.7;
    for (const bool below : {false, true}) {
      meters::SweepMeter general(w, h, 16, meters::SweepLevels::All(16), below, Ux, Uy, 0, true);
      ASSERT_TRUE(general.ok());
      for (std::uint32_t y = 0; y < h; ++y) general.AddRow(image.row(y));
      for (const std::int32_t level : levels) {
        const std::string at = std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(w % 4) +
                               " level " + std::to_string(level) + (below ? " below" : "");
        const meters::SweepRow &expected = general.Result()[static_cast<std::size_t>(level)];
        meters::SweepMeter one(w, h, 16, {level, level, 1}, below, Ux, Uy, 0, true);
        ASSERT_TRUE(one.ok());
        for (std::uint32_t y = 0; y < h; ++y) one.AddRow(image.row(y));
        ASSERT_EQ(one.Result().size(), 1u);
        expect_same(expected, one.Result()[0], at);
        if (*std::max_element(image.samples.begin(), image.samples.end()) <= 255) {
          // The same rows as bytes, to this level and (once a sense) to the
          // general pass, which widens them (at a few widths: its tables cost).
          const bool general_too = level == levels[0] && w % 16 == 0;
          for (const meters::SweepLevels &l : {meters::SweepLevels{level, level, 1}, meters::SweepLevels::All(16)}) {
            if (l.count() > 1 && !general_too) continue;
            meters::SweepMeter bytes(w, h, 8, l, below, Ux, Uy, 0, true);
            for (std::uint32_t y = 0; y < h; ++y) {
              const std::vector<std::uint8_t> row(image.row(y), image.row(y) + w);
              ASSERT_TRUE(bytes.AddRow(row.data()));
            }
            ASSERT_TRUE(bytes.complete());
            expect_same(expected, bytes.Result()[l.count() == 1 ? 0 : static_cast<std::size_t>(level)], at + " bytes");
          }
        }

        if (blocks.empty()) continue;
        std::vector<meters::SweepPart> parts;
        for (const auto &b : blocks) {
          meters::SweepMeter meter(b, 16, {level, level, 1}, below, Ux, Uy, 0, true);
          ASSERT_TRUE(meter.ok());
          FeedBlock(image, b, [&](const std::uint16_t *row) { return meter.AddRow(row); });
          ASSERT_TRUE(meter.complete());
          parts.push_back(meter.Part());
        }
        const std::vector<meters::SweepRow> merged = MergeRandomly(parts, random).Result();
        ASSERT_EQ(merged.size(), 1u);
        expect_same(expected, merged[0], at + " in " + std::to_string(blocks.size()) + " blocks");
      }
    }
  }
}

TEST(Blocks, PartsOfAnotherMeasureOrTooManyPixelsDoNotMerge) {
  const std::uint16_t row[2] = {1, 2};
  auto part = [&](meters::Block b, double Ux, const char *word) {
    meters::GridMeter m(b, Ux, 1.0, meters::GridLevel::FromWord(word));
    for (std::uint32_t k = 0; k < b.fed_rows(); ++k) m.AddRow(row);
    return m.Part();
  };
  const meters::Block left{2, 1, 0, 0, 1, 1}, right{2, 1, 1, 0, 2, 1};
  meters::GridPart a = part(left, 1.0, "1");
  EXPECT_FALSE(a.Merge(part(right, 2.0, "1")));
  EXPECT_FALSE(a.Merge(part(right, 1.0, "2")));
  EXPECT_FALSE(a.Merge(part({3, 1, 1, 0, 2, 1}, 1.0, "1")));
  EXPECT_TRUE(a.Merge(part(right, 1.0, "1")));
  EXPECT_TRUE(a.complete());
  EXPECT_FALSE(a.Merge(part(right, 1.0, "1")));  // more pixels than the image
  // An invalid block takes no row and is never complete.
  for (const meters::Block bad : {meters::Block{2, 1, 1, 0, 1, 1}, meters::Block{2, 1, 0, 0, 3, 1}}) {
    meters::GridMeter g(bad, 1.0, 1.0, meters::GridLevel::FromWord("1"));
    EXPECT_FALSE(g.AddRow(row));
    EXPECT_FALSE(g.complete());
    meters::CurveMeter c(bad, 1, 1.0, 1.0, meters::CurveLevel::FromWord("1"));
    EXPECT_FALSE(c.ok());
  }
}

}  // namespace
