// The LZW decoder against the reader's first one (lzw_reference.*): random
// strips of every code width, strips that fill the table several times,
// strings of 3839 bytes, and broken strips, asked for in rows of many sizes,
// under both fill orders, must give the same bytes and the same warning or
// error as the first decoder did.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "lzw_reference.h"
#include "lzw_writer.h"
#include "process.h"
#include "reading.h"
#include "meters.h"
#include "tiff_builder.h"

namespace {

using tiff::Bytes;

// The strip as an 8-bit image of `height` rows of `width`, read by the
// reader in a child that prints the samples as bytes.
Outcome Read(const Bytes &strip, std::uint32_t width, std::uint32_t height, bool reversed, std::string *path) {
  tiff::File f = tiff::Gray(width, height, 8, {reversed ? tiff::Reversed(strip) : strip});
  f.Set(tiff::kCompression, tiff::kShort, {5});
  if (reversed) f.Set(tiff::kFillOrder, tiff::kShort, {2});
  *path = WriteTemp("lzw.tif", f.Build());
  return Isolated([&] {
    std::string bytes;
    EachRowOrExit(*path, [&bytes](const std::uint16_t *row, std::uint32_t w) {
      for (std::uint32_t i = 0; i < w; ++i) bytes.push_back(static_cast<char>(row[i]));
    });
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  });
}

// What the reader must do, by the first decoder.
Outcome Expected(const Bytes &strip, std::size_t wanted, const std::string &path) {
  const lzw::Decoded d = lzw::Reference(strip, wanted);
  if (d.fatal) return Failed(path + " : " + d.message + "\n");
  return Outcome{0, std::string(d.data.begin(), d.data.end()),
                 d.message.empty() ? "" : path + " : " + d.message + " (warning).\n"};
}

void Compare(const Bytes &strip, std::size_t wanted, std::uint32_t width, bool reversed, const std::string &label) {
  const std::uint32_t height = static_cast<std::uint32_t>((wanted + width - 1) / width);
  std::string path;
  const Outcome got = Read(strip, width, height, reversed, &path);
  const Outcome expected = Expected(strip, std::size_t{width} * height, path);
  // Long outputs are compared whole, but shown only by their size.
  ASSERT_TRUE(got == expected) << label << ": status " << got.status << " / " << expected.status << ", "
                               << got.out.size() << " / " << expected.out.size() << " bytes, err \"" << got.err
                               << "\" / \"" << expected.err << "\"";
}

// Data of a given character: noise, a few values, a smooth ramp, runs.
Bytes Data(std::mt19937 &random, std::size_t size, int kind) {
  Bytes data(size);
  std::uint8_t value = 0;
  for (std::size_t k = 0; k < size; ++k) {
    const unsigned r = random();
    switch (kind) {
      case 0: data[k] = static_cast<std::uint8_t>(r); break;
      case 1: data[k] = static_cast<std::uint8_t>("\x00\x01\x07\xff"[r % 4]); break;
      case 2: data[k] = static_cast<std::uint8_t>(k / 3 + r % 2); break;
      default:
        if (r % 50 == 0) value = static_cast<std::uint8_t>(r >> 8);
        data[k] = value;
    }
  }
  return data;
}

TEST(LzwDifferential, RandomStripsWholeAndBroken) {
  std::mt19937 random(11);
  const std::uint32_t widths[] = {1, 2, 3, 7, 16, 17, 100, 255, 1000, 3839, 3840, 5000};
  for (int n = 0; n < 240; ++n) {
    const int kind = static_cast<int>(random() % 4);
    // Up to 200 KB: long enough for noise to fill the 4096-code table many
    // times over, and for every code width to appear.
    const std::size_t size = random() % 3 == 0 ? random() % 300 : random() % 200000;
    const Bytes data = Data(random, size, kind);
    lzw::Options options;
    options.leading_clear = random() % 2;
    options.end_code = random() % 6 != 0;
    options.narrow_end = random() % 6 == 0;
    options.clear_when_full = random() % 10 != 0;
    Bytes strip = lzw::Encode(data, options);
    std::string label = "kind " + std::to_string(kind) + ", " + std::to_string(size) + " bytes";
    switch (random() % 5) {
      case 0:
        if (!strip.empty()) strip[random() % strip.size()] ^= static_cast<std::uint8_t>(1u << random() % 8);
        label += ", a bit flipped";
        break;
      case 1:
        strip.resize(strip.size() - std::min<std::size_t>(strip.size(), 1 + random() % 4));
        label += ", cut short";
        break;
      case 2:
        strip.push_back(static_cast<std::uint8_t>(random()));
        label += ", a byte more";
        break;
      default:
        break;
    }
    // Rows that end before, at and after the data.
    const long slack = static_cast<long>(random() % 7) - 3;
    const std::size_t wanted = std::max<long>(1, static_cast<long>(size) + slack);
    const std::uint32_t width = widths[random() % 12];
    const bool reversed = random() % 4 == 0;
    Compare(strip, wanted, width, reversed,
            label + ", rows of " + std::to_string(width) + (reversed ? ", fill order 2" : ""));
  }
}

// One byte value repeated: after its literal, every code is the code being
// defined, one byte longer than the last, up to code 4095 and its 3839
// bytes; then a clear code, and the same again.
TEST(LzwDifferential, StringsOf3839Bytes) {
  lzw::BitWriter bits;
  std::size_t total = 0;
  for (int table = 0; table < 2; ++table) {
    bits.Put(lzw::kClear, table == 0 ? 9 : 12).Put(7, 9);
    total += 1;
    for (unsigned code = lzw::kFirst; code < 4096; ++code) {
      bits.Put(code, code < 511 ? 9 : code < 1023 ? 10 : code < 2047 ? 11 : 12);
      total += code - 256;
    }
  }
  const Bytes strip = bits.Put(lzw::kEnd, 12).Bytes();
  for (std::uint32_t width : {3839u, 4096u, 65536u})
    for (std::size_t wanted : {total, total - 1000})
      Compare(strip, wanted, width, false, "rows of " + std::to_string(width) + ", " + std::to_string(wanted));
  // With no clear code once the table is full, the next code is refused.
  lzw::BitWriter unclear;
  unclear.Put(lzw::kClear, 9).Put(7, 9);
  for (unsigned code = lzw::kFirst; code < 4096; ++code) unclear.Put(code, code < 511 ? 9 : code < 1023 ? 10 : code < 2047 ? 11 : 12);
  Compare(unclear.Put(7, 12).Bytes(), total / 2 + 10, 65536, false, "a literal after a full table");
}

}  // namespace
