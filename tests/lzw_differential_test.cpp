// The LZW decoder against the reader's first one (lzw_reference.*): random
// strips of every code width, strips that fill the table several times,
// strings of 3839 bytes, noise stored at 8, 12 and 16 bits, and broken
// strips, asked for in rows of many sizes, under both fill orders, must give
// the same bytes and the same warning or error as the first decoder did.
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

// The depth a strip is stored at: its bytes are what an image of that depth
// holds, and the reader asks the decoder for whole rows of them.
struct Depth {
  int bits;
  bool big_endian;  // the file's byte order, which 16-bit samples are stored in
  const char *name;
  std::size_t RowBytes(std::uint32_t width) const { return (std::size_t{width} * static_cast<unsigned>(bits) + 7) / 8; }
};

constexpr Depth k8Bit{8, false, "8-bit"};
// 12 bits: samples packed across bytes, and rows of odd width end in half a
// byte of padding. 16 bits: two bytes a sample, assembled in either order.
constexpr Depth kDepths[] = {k8Bit, {12, false, "12-bit"}, {16, false, "16-bit II"}, {16, true, "16-bit MM"}};

// The strip as an image of `height` rows of `width` at `depth`, read by the
// reader in a child that prints the samples packed back as the file stores
// them.
Outcome Read(const Bytes &strip, std::uint32_t width, std::uint32_t height, const Depth &depth, bool reversed,
             std::string *path) {
  tiff::File f = tiff::Gray(width, height, depth.bits, {reversed ? tiff::Reversed(strip) : strip});
  f.big_endian = depth.big_endian;
  f.Set(tiff::kCompression, tiff::kShort, {5});
  if (reversed) f.Set(tiff::kFillOrder, tiff::kShort, {2});
  *path = WriteTemp("lzw.tif", f.Build());
  return Isolated([&] {
    std::string bytes;
    EachRowOrExit(*path, [&bytes, &depth](const std::uint16_t *row, std::uint32_t w) {
      const Bytes packed = tiff::Pack(std::vector<std::uint16_t>(row, row + w), w, depth.bits, depth.big_endian);
      bytes.append(packed.begin(), packed.end());
    });
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  });
}

// What the reader must do, by the first decoder, asked for `height` rows.
Outcome Expected(const Bytes &strip, std::uint32_t width, std::uint32_t height, const Depth &depth,
                 const std::string &path) {
  const std::size_t row_bytes = depth.RowBytes(width);
  lzw::Decoded d = lzw::Reference(strip, row_bytes * height);
  if (d.fatal) return Failed(path + " : " + d.message + "\n");
  // The bits that pad a row to a whole byte are no sample: the reader hands
  // out none of them, and the child packs them back as zeros.
  if (const std::size_t pad = row_bytes * 8 - std::size_t{width} * static_cast<unsigned>(depth.bits); pad > 0)
    for (std::size_t end = row_bytes; end <= d.data.size(); end += row_bytes)
      d.data[end - 1] = static_cast<std::uint8_t>(d.data[end - 1] & 0xFFu << pad);
  return Outcome{0, std::string(d.data.begin(), d.data.end()),
                 d.message.empty() ? "" : path + " : " + d.message + " (warning).\n"};
}

// Asks for `wanted` bytes of the strip, in rows of `width` samples (the last
// row may run past them).
void Compare(const Bytes &strip, std::size_t wanted, std::uint32_t width, bool reversed, const std::string &label,
             const Depth &depth = k8Bit) {
  const std::size_t row_bytes = depth.RowBytes(width);
  const std::uint32_t height = static_cast<std::uint32_t>((wanted + row_bytes - 1) / row_bytes);
  std::string path;
  const Outcome got = Read(strip, width, height, depth, reversed, &path);
  const Outcome expected = Expected(strip, width, height, depth, path);
  // Long outputs are compared whole, but shown only by their size.
  ASSERT_TRUE(got == expected) << label << ": status " << got.status << " / " << expected.status << ", "
                               << got.out.size() << " / " << expected.out.size() << " bytes, err \"" << got.err
                               << "\" / \"" << expected.err << "\"";
}

// How a strip is broken after it was encoded.
enum class Harm { kNone, kBitFlipped, kCutShort, kBytesMore };

// Breaks `strip` as `harm` says, where and by how much drawn from `random`;
// kBytesMore appends `more` bytes. Returns how, for the label.
std::string Break(Bytes &strip, Harm harm, std::mt19937 &random, int more = 1) {
  switch (harm) {
    case Harm::kBitFlipped:
      if (!strip.empty()) {
        const unsigned bit = random() % 8;
        strip[random() % strip.size()] ^= static_cast<std::uint8_t>(1u << bit);
      }
      return ", a bit flipped";
    case Harm::kCutShort:
      strip.resize(strip.size() - std::min<std::size_t>(strip.size(), 1 + random() % 4));
      return ", cut short";
    case Harm::kBytesMore:
      for (int k = 0; k < more; ++k) strip.push_back(static_cast<std::uint8_t>(random()));
      return more == 1 ? ", a byte more" : ", " + std::to_string(more) + " bytes more";
    case Harm::kNone:
      break;
  }
  return "";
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
    const Harm harms[] = {Harm::kBitFlipped, Harm::kCutShort, Harm::kBytesMore, Harm::kNone, Harm::kNone};
    label += Break(strip, harms[random() % 5], random);
    // Rows that end before, at and after the data.
    const long slack = static_cast<long>(random() % 7) - 3;
    const std::size_t wanted = std::max<long>(1, static_cast<long>(size) + slack);
    const std::uint32_t width = widths[random() % 12];
    const bool reversed = random() % 4 == 0;
    Compare(strip, wanted, width, reversed,
            label + ", rows of " + std::to_string(width) + (reversed ? ", fill order 2" : ""));
  }
}

// Noise, bytes that barely repeat: nearly every code is a literal, which
// goes to the row without a copy, or a two-byte string, and the strip is
// read through the refill that loads several bytes at once, reversing them
// under FillOrder 2. The bytes are what an image of each depth stores (the
// samples are the noise), about three tables' worth, so that every code
// width and clear code comes by. Rows of 1 to 40 samples end inside a
// string from a few to thousands of times a strip (rows of one 8-bit sample
// inside every string but the literals); rows of 333 and 4099 samples take
// most strings whole, with 16-byte copies, and the widest span a clear
// code. Broken: the last bytes cut off, a bit flipped anywhere, bytes after
// the end code (with nine, the fast refill, which wants eight left, takes in
// the last codes and runs past the end code, and must give back what it
// did not use), and no end code.
TEST(LzwDifferential, NoiseAtEachDepth) {
  struct Breakage {
    Harm harm;
    int more;
    bool end_code;
  };
  const Breakage breakages[] = {{Harm::kNone, 0, true},       {Harm::kCutShort, 0, true},  {Harm::kBitFlipped, 0, true},
                                {Harm::kBytesMore, 1, true},  {Harm::kBytesMore, 9, true}, {Harm::kNone, 0, false}};
  constexpr std::size_t kSize = 12000;
  std::mt19937 random(23);
  for (const Depth &depth : kDepths) {
    for (std::uint32_t width : {1u, 3u, 7u, 40u, 333u, 4099u}) {
      const std::size_t row_bytes = depth.RowBytes(width);
      const std::uint32_t height = static_cast<std::uint32_t>((kSize + row_bytes - 1) / row_bytes);
      std::vector<std::uint16_t> samples(std::size_t{width} * height);
      for (std::uint16_t &sample : samples) sample = static_cast<std::uint16_t>(random() >> (32 - depth.bits));
      const Bytes data = tiff::Pack(samples, width, depth.bits, depth.big_endian);
      lzw::Options unended;
      unended.end_code = false;
      const Bytes ended_strip = lzw::Encode(data), unended_strip = lzw::Encode(data, unended);
      for (const Breakage &breakage : breakages) {
        for (bool reversed : {false, true}) {
          Bytes strip = breakage.end_code ? ended_strip : unended_strip;
          const std::string how = Break(strip, breakage.harm, random, breakage.more);
          Compare(strip, data.size(), width, reversed,
                  std::string(depth.name) + " noise" + how + (breakage.end_code ? "" : ", no end code") + ", rows of " +
                      std::to_string(width) + (reversed ? ", fill order 2" : ""),
                  depth);
        }
      }
    }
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
