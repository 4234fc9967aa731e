// The PackBits strip decoder: runs of every kind, runs across rows, the byte
// count as a hard budget, and the end-of-strip warnings.
#include <gtest/gtest.h>

#include <functional>

#include "reading.h"
#include "tiff_builder.h"

namespace {

using tiff::Bytes;

// A PackBits image of `width` x `height` samples in one strip.
tiff::File PackBits(std::uint32_t width, std::uint32_t height, int bits, Bytes strip) {
  tiff::File f = tiff::Gray(width, height, bits, {std::move(strip)});
  f.Set(tiff::kCompression, tiff::kShort, {32773});
  return f;
}

struct Strip {
  const char *label;
  tiff::File file;
  std::vector<std::uint16_t> samples;  // when the image is read
  const char *message;                 // after "PATH : ", or "" for none
  bool fatal;
};

// The worked example of TIFF 6.0, section 9: 15 bytes for 24.
const Bytes kPacked = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
const std::vector<std::uint16_t> kUnpacked = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                                              0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};

// The image as it would be with its strip at the very end of the file and a
// byte count of `count`.
Bytes AtTheEnd(tiff::File f, std::uint32_t count) {
  Bytes strip = f.strips[0];
  f.strips.clear();
  f.Set(tiff::kStripOffsets, tiff::kLong, {0}).Set(tiff::kStripByteCounts, tiff::kLong, {count});
  f.Set(tiff::kStripOffsets, tiff::kLong, {static_cast<std::uint32_t>(f.Build().size())});
  Bytes bytes = f.Build();
  bytes.insert(bytes.end(), strip.begin(), strip.end());
  return bytes;
}

TEST(PackBits, Strips) {
  auto with = [](tiff::File f, const std::function<void(tiff::File &)> &change) {
    change(f);
    return f;
  };
  Bytes literal128 = {127};
  std::vector<std::uint16_t> ascending;
  for (int k = 0; k < 128; ++k) {
    literal128.push_back(static_cast<std::uint8_t>(k));
    ascending.push_back(static_cast<std::uint16_t>(k));
  }
  const std::vector<Strip> strips = {
      {"literal of 1", PackBits(1, 1, 8, {0, 7}), {7}, "", false},
      {"literal of 128", PackBits(128, 1, 8, literal128), ascending, "", false},
      {"2 copies", PackBits(2, 1, 8, {255, 9}), {9, 9}, "", false},
      {"128 copies", PackBits(128, 1, 8, {129, 9}), std::vector<std::uint16_t>(128, 9), "", false},
      {"no-operation headers skipped", PackBits(1, 1, 8, {128, 128, 128, 0, 7}), {7}, "", false},
      {"worked example", PackBits(24, 1, 8, kPacked), kUnpacked, "", false},
      {"runs across rows", PackBits(3, 2, 8, {253, 9, 1, 4, 5}), {9, 9, 9, 9, 4, 5}, "", false},
      {"16 bits from two runs", PackBits(1, 1, 16, {0, 0x34, 255, 0x12}), {0x1234}, "MPB too many data", false},
      {"16 bits from two literals", PackBits(1, 1, 16, {0, 0x34, 0, 0x12}), {0x1234}, "", false},
      {"fill order 2: 64 is a literal of 3",
       with(PackBits(3, 1, 8, {64, 0x80, 0x40, 0xC0}), [](tiff::File &f) { f.Set(tiff::kFillOrder, tiff::kShort, {2}); }),
       {1, 2, 3}, "", false},
      {"no-operation after the last run", PackBits(1, 1, 8, {0, 7, 128}), {7}, "MPB too many code", false},
      {"replicate run longer than needed", PackBits(2, 1, 8, {252, 9}), {9, 9}, "MPB too many data", false},
      {"literal run longer than needed, more after", PackBits(2, 1, 8, {3, 1, 2, 3, 4, 0, 5}), {1, 2},
       "MPB too many data", false},
      {"byte count one short", with(PackBits(24, 1, 8, kPacked), [](tiff::File &f) { f.strips[0].pop_back(); }), {},
       "MPB too few codes.", true},
      {"byte count 0", PackBits(1, 1, 8, {}), {}, "MPB too few codes.", true},
  };
  for (const Strip &s : strips) {
    const std::string path = WriteTemp("packbits.tif", s.file.Build());
    const std::string line = *s.message == '\0' ? "" : path + " : " + s.message + (s.fatal ? "\n" : " (warning).\n");
    EXPECT_EQ(ReadIn(path), (Outcome{s.fatal ? 1 : 0, "", line})) << s.label;
    if (!s.fatal) {
      EXPECT_EQ(Read(path).samples, s.samples) << s.label;
    }
  }
}

TEST(PackBits, ByteCountPastTheEndOfTheFile) {
  // Only a byte the image needs is read; one past the end is fatal.
  const std::string needed = WriteTemp("needed.tif", AtTheEnd(PackBits(3, 1, 8, {2, 1, 2}), 1000));
  EXPECT_EQ(ReadIn(needed), Failed(needed + " : unexpected end of file.\n"));
  const std::string spare = WriteTemp("spare.tif", AtTheEnd(PackBits(3, 1, 8, {2, 1, 2, 3}), 1000));
  EXPECT_EQ(ReadIn(spare), (Outcome{0, "", spare + " : MPB too many code (warning).\n"}));
  EXPECT_EQ(Read(spare).samples, (std::vector<std::uint16_t>{1, 2, 3}));
}

}  // namespace
