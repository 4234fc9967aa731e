// The LZW strip decoder: every message and warning, the code widths, the
// table filled to its end, and the variants of the encoders in the wild.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "lzw_writer.h"
#include "reading.h"
#include "tiff_builder.h"

namespace {

using lzw::BitWriter;
using tiff::Bytes;

// An 8-bit LZW image of `width` x 1 samples with one strip.
std::string LzwImage(std::uint32_t width, const Bytes &strip, const std::function<void(tiff::File &)> &change = {}) {
  // Compression 5 is TIFF's LZW. `change` may alter any field before the file is built.
  tiff::File f = tiff::Gray(width, 1, 8, {strip});
  f.Set(tiff::kCompression, tiff::kShort, {5});
  if (change) change(f);
  return WriteTemp("lzw.tif", f.Build());
}

// Seeded, so every run gets the same bytes. `values` limits them to 0 .. values - 1, and few
// values give long repeated strings.
Bytes Random(std::size_t n, unsigned seed, unsigned values = 256) {
  std::mt19937 random(seed);
  Bytes data(n);
  for (auto &b : data) b = static_cast<std::uint8_t>(random() % values);
  return data;
}

// The reader's samples are 16-bit, so the bytes are widened to compare with them.
std::vector<std::uint16_t> Widen(const Bytes &data) { return {data.begin(), data.end()}; }

struct Stream {
  const char *label;
  std::uint32_t width;  // samples the row needs
  Bytes strip;
  const char *message;  // the diagnostic after "PATH : ", or "" for none
  // An error exits with status 1 and has no " (warning)." suffix.
  bool fatal;
};

TEST(Lzw, MessagesAndWarnings) {
  const Bytes data = Random(40, 1), wide = Random(600, 2);
  // Without an end code, the last byte holds part of the last data code, so dropping it cuts a
  // code the row needs.
  Bytes too_few = lzw::Encode(data, {true, false});
  too_few.pop_back();
  // A zero byte after the end code.
  Bytes trailing = lzw::Encode(data);
  trailing.push_back(0);
  // The worked example reads, in 9-bit codes, 256 (clear), 97, 258 and 257 (end). Code 258 is the
  // one being defined, so it stands for "aa" and the samples are 97, 97, 97. With a width of 2,
  // one byte of "aa" is left over. The 9-bit checks use 40 bytes, which never reach code 511,
  // while 600 bytes widen to 10 bits, where a 9-bit end code fits.
  const std::vector<Stream> streams = {
      {"worked example", 3, {0x80, 0x18, 0x60, 0x50, 0x10}, "", false},
      {"worked example without the clear code", 3, {0x30, 0xC0, 0xA0, 0x20}, "", false},
      {"rows need less than the last string", 2, {0x80, 0x18, 0x60, 0x50, 0x10}, "LZW too many data", false},
      {"strip cut inside a needed code", 40, too_few, "LZW too few codes.", true},
      {"end code while bytes are needed", 41, lzw::Encode(data), "LZW unexpected end of code.", true},
      {"end code right after a clear code", 1, BitWriter().Put(256, 9).Put(257, 9).Bytes(),
       "LZW unexpected end of code.", true},
      {"table code first", 1, BitWriter().Put(256, 9).Put(258, 9).Bytes(), "LZW bad code after clear code.", true},
      {"code above the next free code", 3, BitWriter().Put(256, 9).Put(65, 9).Put(259, 9).Bytes(), "LZW bad code.",
       true},
      {"table full, no clear code", 20000, lzw::Encode(Random(20000, 3), {true, true, false, false}),
       "LZW missing clear code.", true},
      {"a byte after the end code", 40, trailing, "LZW too many code", false},
      {"clear and end codes after the last code", 1,
       BitWriter().Put(256, 9).Put(65, 9).Put(256, 9).Put(257, 9).Bytes(), "LZW too many code", false},
      {"no end code", 40, lzw::Encode(data, {true, false}), "LZW missing end of code", false},
      {"end code one bit narrower", 600, lzw::Encode(wide, {true, true, true}), "", false},
      {"9-bit codes: no narrower end code", 40, lzw::Encode(data, {true, true, true}), "LZW missing end of code",
       false},
      {"two clear codes act as one", 1, BitWriter().Put(256, 9).Put(256, 9).Put(65, 9).Put(257, 9).Bytes(), "",
       false},
  };
  for (const Stream &s : streams) {
    const std::string path = LzwImage(s.width, s.strip);
    // A warning leaves status 0. Either kind is one line on standard error after the path, with
    // nothing on standard output.
    const std::string line = *s.message == '\0' ? "" : path + " : " + s.message + (s.fatal ? "\n" : " (warning).\n");
    EXPECT_EQ(ReadIn(path), (Outcome{s.fatal ? 1 : 0, "", line})) << s.label;
  }
  // The worked example's bytes, checked as samples as well.
  EXPECT_EQ(Read(LzwImage(3, {0x80, 0x18, 0x60, 0x50, 0x10})).samples, (std::vector<std::uint16_t>{97, 97, 97}));
}

// Streams that must decode to their data without a word.
TEST(Lzw, DecodesWhatTheEncodersWrite) {
  struct Case {
    const char *label;
    Bytes data;
    lzw::Options options;
  };
  const std::vector<Case> cases = {
      {"random data through every width, cleared when full", Random(20000, 4), {}},
      {"few values: long strings", Random(50000, 5, 3), {}},
      {"no leading clear code", Random(3000, 6), {false}},
      // One value: every code after the first is the code being defined, the
      // strings grow to 3839 bytes and the ring wraps; then a new table.
      {"one value, table filled to its end", Bytes(7500000, 'A'), {}},
      {"two values alternating", [] {
         Bytes d(7500000);
         // The first 'A' is sample 0, then 'B'.
         for (std::size_t k = 0; k < d.size(); ++k) d[k] = static_cast<std::uint8_t>(k % 2 ? 'B' : 'A');
         return d;
       }(), {}},
  };
  for (const Case &c : cases) {
    // Each data set is one row as wide as itself, so every byte of the stream must come out.
    const std::string path = LzwImage(static_cast<std::uint32_t>(c.data.size()), lzw::Encode(c.data, c.options));
    EXPECT_EQ(ReadIn(path), Printed("")) << c.label;
    EXPECT_EQ(Read(path).samples, Widen(c.data)) << c.label;
  }
}

TEST(Lzw, FillOrderReversesTheCodeBytes) {
  const Bytes data = Random(5000, 7);
  // FillOrder 2 fills each byte from its lowest bit, so the encoded bytes go through
  // tiff::Reversed before they are stored.
  const std::string path = LzwImage(5000, tiff::Reversed(lzw::Encode(data)),
                                    [](tiff::File &f) { f.Set(tiff::kFillOrder, tiff::kShort, {2}); });
  EXPECT_EQ(ReadIn(path), Printed(""));
  EXPECT_EQ(Read(path).samples, Widen(data));
}

TEST(Lzw, StripsOfSeveralRowsWithDifferencing) {
  // 16-bit samples, two rows per strip, each strip its own code stream.
  const std::uint32_t width = 7, height = 5;
  std::vector<std::uint16_t> samples(width * height);
  std::mt19937 random(8);
  for (auto &s : samples) s = static_cast<std::uint16_t>(random());
  // Predictor 2 stores each sample as its difference from the one to its left. The reader must
  // undo this after decoding.
  const std::vector<std::uint16_t> stored = tiff::Difference(samples, width, 16);
  std::vector<Bytes> strips;
  for (std::uint32_t row = 0; row < height; row += 2) {
    // Rows 0-1, 2-3 and 4: the min limits the last strip to the single row left.
    const std::size_t end = std::min(height, row + 2) * width;
    // Each strip is a code stream of its own, packed big-endian to match the file's byte order.
    strips.push_back(lzw::Encode(tiff::Pack({stored.begin() + row * width, stored.begin() + end}, width, 16, true)));
  }
  tiff::File f = tiff::Gray(width, height, 16, strips, 2);
  f.big_endian = true;
  f.Set(tiff::kCompression, tiff::kShort, {5}).Set(tiff::kPredictor, tiff::kShort, {2});
  const std::string path = WriteTemp("lzw16.tif", f.Build());
  EXPECT_EQ(ReadIn(path), Printed(""));
  EXPECT_EQ(Read(path).samples, samples);
}

}  // namespace
