// The wider reader (rif::TiffFile, lib/files.h): the committed small files
// of every codec and layout (tests/fixtures/files, made by tifffile and
// tiffcp) against the values they hold; pages, channels and the handle's
// turns; a table of hostile files built here, classic and BigTIFF, each
// with its exact message; the fuzzer's kept findings; and the memory of a
// 65536 x 65536 tiled BigTIFF of a few KB. files_writers_test.py compares
// many more files of independent writers row by row.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <algorithm>
#include <string>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// FIXTURES comes from the build; the trailing slash lets a fixture's file name be appended
// directly.
const std::string kFixtures = std::string(FIXTURES) + "/files/";

// The process id in the name keeps test binaries that run at the same time from writing over each
// other's files. The ofstream is a temporary, so it is flushed and closed before the path is
// returned. Callers remove the file themselves.
std::string WriteTemp(const std::string &name, const Bytes &bytes) {
  const fs::path path = fs::temp_directory_path() / ("files_test_" + std::to_string(getpid()) + "_" + name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  return path.string();
}

// The value that tests/fixtures/files/make.py puts at (x, y) of a 13-wide
// image of `kind`.
double Made(const std::string &kind, std::uint32_t x, std::uint32_t y) {
  // The same formula for every kind, cut to its range. For example, x = 3 and y = 1 give (13 + 3)
  // * 7 = 112, which stays 112 as u8, u16 and i32.
  const std::int64_t v = (std::int64_t{y} * 13 + x) * 7;
  if (kind == "u8") return static_cast<double>(v % 256);
  if (kind == "u16") return static_cast<double>(v % 65536);
  if (kind == "i32") return static_cast<double>(v);
  // Quarters of small integers, so float and double hold them exactly. For example, v = 112 gives
  // (112 - 50) / 4 = 15.5.
  return (static_cast<double>(v) - 50) / 4;  // f32, f64: exact in both
}

// A committed file, the kind handed to Made for its expected values, and the sample type and bit
// depth the reader must report for it.
struct Fixture {
  const char *file, *kind;
  rif::SampleType type;
  int bits;
};

TEST(FilesFixtures, EveryCodecAndLayoutGivesTheWrittenValues) {
  const Fixture cases[] = {
      {"u8-none.tif", "u8", rif::SampleType::kU8, 8},
      {"u8-lzw-tiles.tif", "u8", rif::SampleType::kU8, 8},
      {"u8-packbits.tif", "u8", rif::SampleType::kU8, 8},
      {"u8-zip2.tif", "u8", rif::SampleType::kU8, 8},
      {"u8-zstd-tiles-big.tif", "u8", rif::SampleType::kU8, 8},
      {"u8-zip-fill2.tif", "u8", rif::SampleType::kU8, 8},
      {"u16-zstd2-be.tif", "u16", rif::SampleType::kU16, 16},
      {"u16-zip-tiles.tif", "u16", rif::SampleType::kU16, 16},
      {"i32-zip2-big.tif", "i32", rif::SampleType::kI32, 32},
      {"f32-zip3.tif", "f32", rif::SampleType::kF32, 32},
      {"f64-zstd3-tiles.tif", "f64", rif::SampleType::kF64, 64},
  };
  for (const Fixture &c : cases) {
    SCOPED_TRACE(c.file);
    // Each file is read with the largest block and with a block of 7, so the decoded values must
    // not depend on the block size.
    for (std::size_t block : {rif::kLargestBlock, std::size_t{7}}) {
      rif::FileOptions options;
      options.block = block;
      rif::TiffFile file(options);
      ASSERT_TRUE(file.Open(kFixtures + c.file)) << file.failure().message;
      EXPECT_EQ(file.info().width, 13u);
      EXPECT_EQ(file.info().height, 9u);
      EXPECT_EQ(file.info().type, c.type);
      EXPECT_EQ(file.info().bits, c.bits);
      for (std::uint32_t y = 0; y < 9; ++y) {
        const double *row = file.ReadRowDouble();
        ASSERT_NE(row, nullptr) << file.failure().message;
        for (std::uint32_t x = 0; x < 13; ++x) ASSERT_EQ(row[x], Made(c.kind, x, y)) << x << "," << y;
      }
      // After the ninth row, a null row with failed() still false marks the end of the page, not
      // an error.
      EXPECT_EQ(file.ReadRowDouble(), nullptr);
      EXPECT_FALSE(file.failed());
    }
  }
}

// A handle started at any row, forwards and backwards, reads what a whole
// reading gives from that row on; a row handed out before a seek stays
// valid for one more row after it.
void ExpectReadingFromAnyRow(const std::string &path) {
  // The reference rows come from one reading from the top. Channel 0 is set so that the
  // three-sample fixtures open; without it they are refused, as the channels test shows.
  std::vector<std::vector<double>> whole;
  {
    rif::FileOptions options;
    options.channel = 0;
    rif::TiffFile file(options);
    ASSERT_TRUE(file.Open(path)) << file.failure().message;
    while (const double *row = file.ReadRowDouble()) whole.emplace_back(row, row + file.info().width);
    ASSERT_FALSE(file.failed());
  }
  const std::uint32_t height = static_cast<std::uint32_t>(whole.size());
  // Every start row, including height itself (a seek to the end, after which nothing is read), is
  // combined with several numbers of rows read before the seek.
  for (std::size_t block : {rif::kLargestBlock, std::size_t{5}})
    for (std::uint32_t from = 0; from <= height; ++from)
      for (std::uint32_t before : {0u, 1u, height / 2, height - 1, height}) {
        SCOPED_TRACE(testing::Message() << "block " << block << " from " << from << " after " << before);
        rif::FileOptions options;
        options.channel = 0;
        options.block = block;
        rif::TiffFile file(options);
        ASSERT_TRUE(file.Open(path));
        // `before` rows read first, the last of them kept across the seek.
        const double *kept = nullptr;
        // After this loop, kept points at the last row read before the seek. With before = 0 it
        // stays null and the check below is skipped.
        for (std::uint32_t y = 0; y < before; ++y) ASSERT_NE(kept = file.ReadRowDouble(), nullptr);
        ASSERT_TRUE(file.SeekRow(from)) << file.failure().message;
        // A seek sets the row counter to the target row, as if that many rows had been read.
        EXPECT_EQ(file.rows_read(), from);
        for (std::uint32_t y = from; y < height; ++y) {
          const double *row = file.ReadRowDouble();
          ASSERT_NE(row, nullptr) << file.failure().message;
          ASSERT_EQ(std::vector<double>(row, row + file.info().width), whole[y]) << y;
          // The kept row is checked only once, after the first read that follows the seek. That is
          // exactly the promised lifetime: valid for one more row. Clearing it afterwards stops
          // later reads from being held to it. When from equals height the loop body never runs,
          // so no check happens.
          if (kept != nullptr) {
            ASSERT_EQ(std::vector<double>(kept, kept + file.info().width), whole[before - 1]);
            kept = nullptr;
          }
        }
        EXPECT_EQ(file.ReadRowDouble(), nullptr);
        EXPECT_FALSE(file.failed());
      }
}

TEST(FilesFixtures, ReadingFromAnyRow) {
  for (const char *name : {"u8-none.tif", "u8-lzw-tiles.tif", "u8-packbits.tif", "u8-zip2.tif", "u8-zip-fill2.tif",
                           "u16-zstd2-be.tif", "f32-zip3.tif", "rgb-zip-separate.tif", "rgb-lzw2-tiles.tif"}) {
    SCOPED_TRACE(name);
    ExpectReadingFromAnyRow(kFixtures + name);
  }
  // A handle that was never opened refuses to seek.
  rif::TiffFile closed;
  EXPECT_FALSE(closed.SeekRow(0));
}

TEST(FilesFixtures, ChannelsOfChunkyTilesAndOfPlanes) {
  for (const char *name : {"rgb-zip-separate.tif", "rgb-lzw2-tiles.tif"}) {
    SCOPED_TRACE(name);
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
      rif::FileOptions options;
      options.channel = channel;
      rif::TiffFile file(options);
      ASSERT_TRUE(file.Open(kFixtures + name)) << file.failure().message;
      EXPECT_EQ(file.info().samples_per_pixel, 3u);
      for (std::uint32_t y = 0; y < 9; ++y) {
        const std::uint16_t *row = file.ReadRowU16();
        ASSERT_NE(row, nullptr) << file.failure().message;
        for (std::uint32_t x = 0; x < 13; ++x) {
          // make.py's channels: the image, upside down, mirrored.
          const std::uint32_t sx = channel == 2 ? 12 - x : x, sy = channel == 1 ? 8 - y : y;
          ASSERT_EQ(row[x], Made("u8", sx, sy)) << x << "," << y;
        }
      }
    }
    // With no channel chosen, a three-sample file is refused at Open. Channel 3 is one past the
    // last channel, and its message names the count.
    rif::TiffFile file;
    EXPECT_FALSE(file.Open(kFixtures + name));
    EXPECT_EQ(file.failure().message, "3 samples per pixel: choose one with --channel.");
    rif::FileOptions options;
    options.channel = 3;
    rif::TiffFile beyond(options);
    EXPECT_FALSE(beyond.Open(kFixtures + name));
    EXPECT_EQ(beyond.failure().message, "no channel 3: a pixel has 3 samples.");
  }
}

// A file of two pages: 16-bit samples first, then a tiled page of 32-bit floats of 7 x 5.
TEST(FilesFixtures, PagesOneAfterTheOtherAndCounted) {
  rif::TiffFile file;
  ASSERT_TRUE(file.Open(kFixtures + "pages.tif"));
  std::uint32_t pages = 0;
  // Counted in the middle of a page, which goes on unharmed.
  ASSERT_NE(file.ReadRowU16(), nullptr);
  // Counting pages mid-page must leave the reading position where it was: the next row read is
  // still row 1.
  ASSERT_TRUE(file.CountPages(&pages));
  EXPECT_EQ(pages, 2u);
  const std::uint16_t *row = file.ReadRowU16();
  ASSERT_NE(row, nullptr);
  // Row 1, column 3: (13 + 3) * 7 = 112.
  EXPECT_EQ(row[3], Made("u16", 3, 1));
  ASSERT_TRUE(file.NextPage());
  EXPECT_EQ(file.info().index, 1u);
  EXPECT_EQ(file.info().width, 7u);
  EXPECT_EQ(file.info().height, 5u);
  EXPECT_TRUE(file.info().tiled);
  // Float samples are not 16-bit samples: ReadRowU16 refuses them.
  rif::TiffFile other;
  ASSERT_TRUE(other.Open(kFixtures + "pages.tif"));
  ASSERT_TRUE(other.NextPage());
  // A second handle on the same file asks for the float page as 16-bit samples and fails. The
  // first handle is untouched and goes on reading below.
  EXPECT_EQ(other.ReadRowU16(), nullptr);
  EXPECT_EQ(other.failure().message, "rows of floating-point samples of 32 bits asked for as 16-bit samples.");
  for (std::uint32_t y = 0; y < 5; ++y) {
    // ReadRow hands out the row in its stored type. The view's type tells the caller how to cast
    // data.
    const rif::RowView view = file.ReadRow();
    ASSERT_TRUE(view);
    ASSERT_EQ(view.type, rif::SampleType::kF32);
    EXPECT_EQ(static_cast<const float *>(view.data)[6], Made("f32", 6, y));
  }
  // At the end of the last page, both ReadRow and NextPage return false, and neither counts as a
  // failure.
  EXPECT_FALSE(file.ReadRow());
  EXPECT_FALSE(file.NextPage());
  EXPECT_FALSE(file.failed());

  // The page option opens straight at page 1. Page 2 does not exist, and Open fails with a message
  // giving the number of pages.
  rif::FileOptions second;
  second.page = 1;
  rif::TiffFile at(second);
  ASSERT_TRUE(at.Open(kFixtures + "pages.tif"));
  EXPECT_EQ(at.info().index, 1u);
  second.page = 2;
  rif::TiffFile past(second);
  EXPECT_FALSE(past.Open(kFixtures + "pages.tif"));
  EXPECT_EQ(past.failure().message, "no page 2: the file has 2.");
}

// --- Files built here ---------------------------------------------------------------------

// A page as a list of entries, classic or BigTIFF, either byte order, with
// its chunks stored after the header and every value that does not fit its
// entry after the directory.
struct Page {
  // The count and offset overrides let a test write a directory whose claims disagree with the
  // values actually stored.
  struct Entry {
    std::uint16_t tag, type;
    std::vector<std::uint64_t> values;
    std::optional<std::uint64_t> count;   // stored instead of the number of values
    std::optional<std::uint64_t> offset;  // stored instead of where the values lie
  };
  // big selects the BigTIFF layout: 8-byte counts and offsets, 20-byte entries and 8-byte inline
  // fields. be selects big-endian order, written as 'MM'.
  bool big = false, be = false;
  std::vector<Entry> entries;
  std::vector<Bytes> chunks;
  std::uint16_t offsets_tag = 273, counts_tag = 279;  // filled in unless given
  std::optional<std::uint64_t> next;                  // the next directory's offset
  std::optional<std::uint64_t> first;                 // stored as the first directory's

  // Setting a tag that is already present replaces its entry and drops any count or offset
  // override. A chain such as Gray8(...).Set(258, ...) therefore changes a field instead of adding
  // a second one. It returns *this so calls can be chained.
  Page &Set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> values) {
    for (Entry &e : entries)
      if (e.tag == tag) {
        e = Entry{tag, type, std::move(values), {}, {}};
        return *this;
      }
    entries.push_back(Entry{tag, type, std::move(values), {}, {}});
    return *this;
  }
  // Removes the first entry with this tag; it does nothing when there is none.
  Page &Drop(std::uint16_t tag) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->tag == tag) {
        entries.erase(it);
        break;
      }
    return *this;
  }
  // Throws when the tag is absent, so a mistake in a test's setup surfaces as an exception.
  Entry &Get(std::uint16_t tag) {
    for (Entry &e : entries)
      if (e.tag == tag) return e;
    throw std::logic_error("no entry");
  }

  // Writes the low `size` bytes of v in the page's byte order. For example, 0x0102 in 2 bytes is
  // 02 01 little-endian and 01 02 big-endian.
  void Put(Bytes &out, std::uint64_t v, unsigned size) const {
    for (unsigned k = 0; k < size; ++k) out.push_back(static_cast<std::uint8_t>(v >> 8 * (be ? size - 1 - k : k)));
  }
  // The byte size of one value of a TIFF field type. Types 1, 2, 6 and 7 take one byte, 3 and 8
  // take two, the listed 64-bit and rational types take eight, and every other type takes four.
  static unsigned Size(std::uint16_t type) {
    switch (type) {
      case 1: case 2: case 6: case 7: return 1;
      case 3: case 8: return 2;
      case 16: case 17: case 18: case 5: case 10: case 12: return 8;
      default: return 4;
    }
  }

  // The layout is the header, a placeholder for the first directory's offset, the chunks, the
  // directory (aligned to an even offset), the next-directory offset, and finally the tail of
  // values too large for their entries. The placeholder is patched last.
  Bytes Build() const {
    Bytes out{static_cast<std::uint8_t>(be ? 'M' : 'I'), static_cast<std::uint8_t>(be ? 'M' : 'I')};
    Put(out, big ? 43 : 42, 2);
    if (big) {
      Put(out, 8, 2);
      Put(out, 0, 2);
    }
    // Where the directory will sit is known only after the chunks are placed, so zeros are written
    // now and overwritten at the end.
    const std::size_t first_at = out.size();
    Put(out, 0, big ? 8 : 4);
    std::vector<std::uint64_t> chunk_offsets, chunk_counts;
    for (const Bytes &c : chunks) {
      // Each chunk's offset is its position in the output. The first chunk starts right after the
      // header: at 8 in classic files, at 16 in BigTIFF.
      chunk_offsets.push_back(out.size());
      chunk_counts.push_back(c.size());
      out.insert(out.end(), c.begin(), c.end());
    }
    std::vector<Entry> all = entries;
    bool has_offsets = false, has_counts = false;
    for (const Entry &e : all) {
      has_offsets |= e.tag == offsets_tag;
      has_counts |= e.tag == counts_tag;
    }
    // Offset and count tables are generated only when the test has not set its own and there is at
    // least one chunk. Their type is 16 (8-byte) in BigTIFF and 4 (4-byte) in classic files.
    if (!has_offsets && !chunks.empty()) all.push_back(Entry{offsets_tag, static_cast<std::uint16_t>(big ? 16 : 4), chunk_offsets, {}, {}});
    if (!has_counts && !chunks.empty()) all.push_back(Entry{counts_tag, static_cast<std::uint16_t>(big ? 16 : 4), chunk_counts, {}, {}});
    // TIFF directories list their entries in ascending tag order. Set never duplicates a tag, so
    // the order is fully determined.
    std::sort(all.begin(), all.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    // A TIFF directory must start on a word boundary.
    if (out.size() % 2) out.push_back(0);
    const std::uint64_t ifd = out.size();
    const unsigned count_size = big ? 8 : 2, entry_size = big ? 20 : 12, inline_size = big ? 8 : 4;
    // The tail starts right after the entry count, the entries and the next-directory field. For
    // example, a classic directory at 100 with 10 entries puts it at 100 + 2 + 120 + 4 = 226.
    std::uint64_t extra = ifd + count_size + all.size() * entry_size + (big ? 8 : 4);
    Bytes tail;
    Put(out, all.size(), count_size);
    for (const Entry &e : all) {
      Put(out, e.tag, 2);
      Put(out, e.type, 2);
      Put(out, e.count.value_or(e.values.size()), big ? 8 : 4);
      Bytes values;
      for (std::uint64_t v : e.values) Put(values, v, Size(e.type));
      // Values that fit the field are stored inline, left-justified and padded with zeros.
      // Otherwise the field holds an offset, which is the override if one is given. Either way the
      // values are still appended to the tail.
      if (values.size() <= inline_size && !e.offset) {
        values.resize(inline_size, 0);
        out.insert(out.end(), values.begin(), values.end());
      } else {
        Put(out, e.offset.value_or(extra + tail.size()), inline_size);
        tail.insert(tail.end(), values.begin(), values.end());
      }
    }
    // An offset of 0 ends the chain of pages unless the test supplies another.
    Put(out, next.value_or(0), big ? 8 : 4);
    out.insert(out.end(), tail.begin(), tail.end());
    Bytes first_bytes;
    // The first directory is found at ifd unless the test stores some other offset.
    Put(first_bytes, first.value_or(ifd), big ? 8 : 4);
    std::copy(first_bytes.begin(), first_bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(first_at));
    return out;
  }
};

// A width x height page of 8-bit samples (x + y) in strips of `rows`, or
// in tiles of tile x tile, through `compression`.
Bytes Deflate(const Bytes &data) {
  // Level 6 with the zlib wrapper. The buffer is sized by the bound and then shrunk to the
  // compressed length.
  libdeflate_compressor *c = libdeflate_alloc_compressor(6);
  Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}
Bytes Zstd(const Bytes &data) {
  Bytes out(ZSTD_compressBound(data.size()));
  // Level 3, in a buffer sized by the bound and then shrunk to the frame's length.
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// A grayscale page: the width and height as LONG, 8 bits per sample, the given compression, and
// photometric 1. The sample at (x, y) is x + y, cut to 8 bits.
Page Gray8(std::uint32_t width, std::uint32_t height, std::uint16_t compression, std::uint32_t tile = 0,
           std::uint32_t rows = 4) {
  Page p;
  p.Set(256, 4, {width}).Set(257, 4, {height}).Set(258, 3, {8}).Set(259, 3, {compression}).Set(262, 3, {1});
  // Code 8 means Deflate and 50000 means Zstd. Any other code leaves the data raw, so unsupported
  // codes such as 7 still yield a file for the reader to refuse.
  const auto pack = [&](const Bytes &b) { return compression == 8 ? Deflate(b) : compression == 50000 ? Zstd(b) : b; };
  if (tile != 0) {
    p.Set(322, 3, {tile}).Set(323, 3, {tile});
    p.offsets_tag = 324;
    p.counts_tag = 325;
    // Every tile is a full tile x tile, even past the image's edge, and x + y simply continues
    // there. With width 37 and tiles of 16 this gives 3 columns of tiles, the last covering x from
    // 32 to 47.
    for (std::uint32_t ty = 0; ty < height; ty += tile)
      for (std::uint32_t tx = 0; tx < width; tx += tile) {
        Bytes b;
        for (std::uint32_t y = ty; y < ty + tile; ++y)
          for (std::uint32_t x = tx; x < tx + tile; ++x) b.push_back(static_cast<std::uint8_t>(x + y));
        p.chunks.push_back(pack(b));
      }
  } else {
    p.Set(278, 3, {rows});
    // The last strip holds whatever rows remain. With 21 rows and 4 rows per strip there are 6
    // strips, and the last holds one row.
    for (std::uint32_t sy = 0; sy < height; sy += rows) {
      Bytes b;
      for (std::uint32_t y = sy; y < std::min(height, sy + rows); ++y)
        for (std::uint32_t x = 0; x < width; ++x) b.push_back(static_cast<std::uint8_t>(x + y));
      p.chunks.push_back(pack(b));
    }
  }
  return p;
}

// Reads every row of every page, and gives the failure's message ("" when
// none) and the rows read.
std::string ReadAll(const Bytes &bytes, std::optional<std::uint32_t> channel = {}, std::uint32_t *rows = nullptr,
                    std::string *warnings = nullptr) {
  // The warning callback ignores its first argument and collects each warning's text as its own
  // line, when the caller asked for warnings.
  rif::FileOptions options;
  options.channel = channel;
  options.warn = [warnings](const char *, const char *text) {
    if (warnings != nullptr) *warnings += std::string(text) + "\n";
  };
  rif::TiffFile file(options);
  const std::string path = WriteTemp("hostile.tif", bytes);
  std::uint32_t got = 0;
  // Rows are read page after page until a failure or the last page. got counts rows across all
  // pages, and the message is empty when nothing failed.
  if (file.Open(path)) {
    do {
      while (file.ReadRowDouble() != nullptr) ++got;
    } while (!file.failed() && file.NextPage());
  }
  fs::remove(path);
  if (rows != nullptr) *rows = got;
  return file.failure().message;
}

TEST(FilesBuilt, EachCodecOfStripsAndTilesInBothByteOrdersAndBigTIFF) {
  // 3 codecs, strips or tiles, classic or BigTIFF, and both byte orders make 24 files. Neither 37
  // nor 21 is a multiple of 16 or 4, so partial edge tiles and strips are always present.
  for (std::uint16_t compression : {1, 8, 50000})
    for (std::uint32_t tile : {0u, 16u})
      for (bool big : {false, true})
        for (bool be : {false, true}) {
          SCOPED_TRACE(testing::Message() << compression << " tile " << tile << " big " << big << " be " << be);
          Page p = Gray8(37, 21, compression, tile);
          p.big = big;
          p.be = be;
          const std::string path = WriteTemp("built.tif", p.Build());
          rif::TiffFile file;
          ASSERT_TRUE(file.Open(path)) << file.failure().message;
          for (std::uint32_t y = 0; y < 21; ++y) {
            const rif::RowView view = file.ReadRow();
            ASSERT_TRUE(view) << file.failure().message;
            const auto *row = static_cast<const std::uint8_t *>(view.data);
            for (std::uint32_t x = 0; x < 37; ++x) ASSERT_EQ(row[x], static_cast<std::uint8_t>(x + y));
          }
          EXPECT_FALSE(file.ReadRow());
          EXPECT_FALSE(file.failed());
          fs::remove(path);
        }
}

// Tiles of 8 over 21 rows give three rows of tiles, the last only partly inside the image.
TEST(FilesBuilt, ReadingFromAnyRowOfStripsAndRowsOfTiles) {
  for (std::uint16_t compression : {1, 8, 50000})
    for (std::uint32_t tile : {0u, 8u}) {
      SCOPED_TRACE(testing::Message() << compression << " tile " << tile);
      const std::string path = WriteTemp("seek.tif", Gray8(37, 21, compression, tile).Build());
      ExpectReadingFromAnyRow(path);
      fs::remove(path);
    }
}

struct Hostile {
  const char *name;
  Bytes bytes;
  const char *message;
  // The number of rows, across all pages, that ReadAll must count before the failure.
  std::uint32_t rows = 0;  // read before the failure
};

std::vector<Hostile> HostileFiles() {
  std::vector<Hostile> cases;
  const auto add = [&](const char *name, const Page &p, const char *message, std::uint32_t rows = 0) {
    cases.push_back(Hostile{name, p.Build(), message, rows});
  };
  // The first three cases are raw bytes. 44 is neither 42 nor 43. The BigTIFF header claims
  // offsets of 4 bytes instead of 8. The last header stops after 5 bytes.
  cases.push_back({"bad magic", Bytes{'I', 'I', 44, 0, 8, 0, 0, 0}, "bad magic number."});
  cases.push_back({"BigTIFF of 4-byte offsets", Bytes{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
                   "bad BigTIFF header."});
  cases.push_back({"cut header", Bytes{'M', 'M', 0, 42, 0}, "unexpected end of file."});
  {
    Page p = Gray8(8, 8, 1);
    // The first directory's offset lies past the end of this small file.
    p.first = 1000;
    // A classic file's first directory is read as gridmeter reads it.
    add("first directory past the end", p, "unexpected end of file.");
    p.big = true;
    // In BigTIFF the same fault, at 2^40, gets its own message naming the page.
    p.first = std::uint64_t{1} << 40;
    add("BigTIFF directory past 4 GB", p, "directory of page 0 beyond the end of the file.");
  }
  {
    Bytes b = Gray8(8, 8, 1).Build();
    b.resize(b.size() - 40);  // the directory's last entries and its values
    cases.push_back({"directory cut short", b, "unexpected end of file."});
  }
  add("no width", Gray8(8, 8, 1).Drop(256), "missing image size.");
  add("width as RATIONAL", Gray8(8, 8, 1).Set(256, 5, {8, 1}),
      "field ImageWidth has type RATIONAL and count 2; the reader takes a single SHORT or LONG.");
  add("bits as LONG", Gray8(8, 8, 1).Set(258, 4, {8}),
      "field BitsPerSample has type LONG and count 1; the reader takes one SHORT, or one per sample.");
  add("bits per sample differ", Gray8(8, 8, 1).Set(277, 3, {2}).Set(258, 3, {8, 16}),
      "field BitsPerSample differs between the samples of a pixel.");
  add("JPEG", Gray8(8, 8, 7), "compression JPEG (7) is not supported.");
  add("JPEG 2000", Gray8(8, 8, 34712), "compression JPEG 2000 (34712) is not supported.");
  add("LERC", Gray8(8, 8, 34887), "compression LERC (34887) is not supported.");
  add("LZMA", Gray8(8, 8, 34925), "compression LZMA (34925) is not supported.");
  add("CCITT", Gray8(8, 8, 4), "compression CCITT Group 4 (4) is not supported.");
  add("an unknown compression", Gray8(8, 8, 12345), "unknown compression 12345.");
  add("signed 12 bits", Gray8(8, 8, 1).Set(258, 3, {12}).Set(339, 3, {2}), "signed samples of 12 bits are not supported.");
  add("floats of 24 bits", Gray8(8, 8, 1).Set(258, 3, {24}).Set(339, 3, {3}),
      "floating-point samples of 24 bits are not supported.");
  add("complex samples", Gray8(8, 8, 1).Set(339, 3, {5}), "bad sample format 5.");
  add("predictor 3 on integers", Gray8(8, 8, 1).Set(317, 3, {3}),
      "Predictor 3 with unsigned samples of 8 bits is not supported.");
  add("predictor 2 on 24 bits", Gray8(8, 8, 1).Set(258, 3, {24}).Set(317, 3, {2}),
      "Predictor 2 with unsigned samples of 24 bits is not supported.");
  // Photometric 6 with three samples and no subsampling entry: the message reports 2 x 2.
  add("subsampled YCbCr", Gray8(8, 8, 1).Set(262, 3, {6}).Set(277, 3, {3}).Set(258, 3, {8, 8, 8}),
      "YCbCr subsampling 2 x 2 is not supported.");
  add("tile length missing", Gray8(16, 16, 1, 16).Drop(323), "missing tile size.");
  add("tile width 0", Gray8(16, 16, 1, 16).Set(322, 3, {0}), "bad tile size.");
  // The tile's size in bytes is (2^31 - 1)^2 = 4611686014132420609, at one byte per sample. It
  // must be refused rather than allocated.
  add("absurd tiles", Gray8(16, 16, 1, 16).Set(322, 4, {0x7FFFFFFF}).Set(323, 4, {0x7FFFFFFF}),
      "too large tile of 4611686014132420609 bytes.");
  // 32 x 16 with tiles of 16 needs two tiles, but the table holds one offset.
  add("tile table of the wrong count", Gray8(32, 16, 1, 16).Set(324, 4, {16}), "bad number of tile offset.");
  add("no tile byte counts", [] {
        Page p = Gray8(16, 16, 1, 16);
        p.counts_tag = 1;  // stored under a tag nobody reads
        return p;
      }(), "missing tile bytes count.");
  add("tile table past the end", [] {
        Page p = Gray8(32, 16, 1, 16);
        p.Set(324, 4, {8, 8});
        // The two offsets still go to the tail, but the field points at 100000, past the end of
        // the file.
        p.Get(324).offset = 100000;
        return p;
      }(), "TileOffsets beyond the end of the file.");
  add("tile past the end", [] {
        Page p = Gray8(32, 16, 1, 16);
        p.big = true;
        // In BigTIFF with 8-byte offsets, tile 1 claims to start at 2^40.
        p.Set(324, 16, {16, std::uint64_t{1} << 40});
        return p;
      }(), "tile 1 beyond the end of the file.");
  add("tile that claims what its bytes cannot hold", [] {
        Page p = Gray8(16, 16, 8, 16);
        // A single tile of 65536 x 65536 one-byte samples is 2^32 bytes, while its Deflate data is
        // 14 bytes. The reader must refuse this without allocating the tile.
        p.Set(322, 4, {65536}).Set(323, 4, {65536}).Set(256, 4, {65536}).Set(257, 4, {65536});
        p.chunks = {Bytes(14, 0)};
        return p;
      }(), "tile 0: 14 bytes cannot hold its 4294967296 bytes of samples.");
  {
    Page p = Gray8(16, 8, 8);
    // Strip 0 decodes whole, giving 4 rows of 16 x 8, before strip 1's truncated data fails.
    p.chunks[1].resize(p.chunks[1].size() / 2);
    add("Deflate cut short", p, "Deflate data of strip 1 corrupt.", 4);
    Page q = Gray8(16, 8, 8);
    // A strip holds 4 rows of 16, which is 64 bytes. Data that inflates to 40 bytes is short, and
    // data that inflates to 80 bytes is long.
    q.chunks[0] = Deflate(Bytes(40, 7));
    add("Deflate of too few bytes", q, "Deflate data of strip 0 too short.");
    Page r = Gray8(16, 8, 8);
    r.chunks[0] = Deflate(Bytes(80, 7));
    add("Deflate of too many bytes", r, "Deflate data of strip 0 longer than its samples.");
    Page s = Gray8(16, 8, 8);
    s.chunks[0][0] = 0;  // the zlib header's method: not Deflate
    add("Deflate corrupt", s, "Deflate data of strip 0 corrupt.");
  }
  {
    // With 8 rows per strip, the whole 16 x 8 image is one strip, and its frame loses its last 4
    // bytes.
    Page p = Gray8(16, 8, 50000, 0, 8);
    p.chunks[0].resize(p.chunks[0].size() - 4);
    add("Zstd cut short", p, "Zstd data of strip 0 too short.");
    Page q = Gray8(16, 8, 50000, 0, 8);
    q.chunks[0][0] ^= 0xFF;  // the frame's magic number
    add("Zstd corrupt", q, "Zstd data of strip 0 corrupt: Unknown frame descriptor.");
    // One 16 x 16 Zstd tile whose frame loses its last 3 bytes.
    Page t = Gray8(16, 16, 50000, 16);
    t.chunks[0].resize(t.chunks[0].size() - 3);
    add("Zstd tile cut short", t, "Zstd data of tile 0 too short.");
  }
  return cases;
}

TEST(FilesHostile, EachFileEndsWithItsMessage) {
  for (const Hostile &c : HostileFiles()) {
    SCOPED_TRACE(c.name);
    std::uint32_t rows = 0;
    // Both the message and the number of rows read before it must match.
    EXPECT_EQ(ReadAll(c.bytes, {}, &rows), c.message);
    EXPECT_EQ(rows, c.rows);
  }
}

// No hostile file needs memory beyond what its data holds: under a 256 MB
// address-space limit each still ends with its own message, not with a
// refused allocation.
TEST(FilesHostile, TheSameMessagesUnderAnAddressSpaceLimit) {
#ifdef METERS_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
  const std::vector<Hostile> cases = HostileFiles();
  // Only the forked child gets the limit. It exits with 2 if the limit cannot be set, with 10 + k
  // at the first case whose message differs, and with 0 otherwise.
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{std::size_t{256} << 20, std::size_t{256} << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    for (std::size_t k = 0; k < cases.size(); ++k)
      if (ReadAll(cases[k].bytes) != cases[k].message) _exit(static_cast<int>(10 + k));
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal, for instance on a refused allocation it could not handle, does not
  // count as exited.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the index of the case that ended otherwise";
}

TEST(FilesHostile, ALoopBackToTheFirstPage) {
  Page p = Gray8(8, 8, 1);
  Bytes b = p.Build();
  // Put the first directory's offset into its own next-directory field.
  const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24;
  const std::uint16_t n = static_cast<std::uint16_t>(b[ifd] | b[ifd + 1] << 8);
  std::memcpy(&b[ifd + 2 + 12 * n], &b[4], 4);
  std::uint32_t rows = 0;
  // Page 0 is read whole, 8 rows, before moving to the next page finds the loop.
  EXPECT_EQ(ReadAll(b, {}, &rows), "the chain of pages loops back at page 1.");
  EXPECT_EQ(rows, 8u);
  const std::string path = WriteTemp("loop.tif", b);
  rif::TiffFile file;
  ASSERT_TRUE(file.Open(path));
  std::uint32_t pages = 0;
  // Counting pages runs into the same loop and fails with the same message.
  EXPECT_FALSE(file.CountPages(&pages));
  EXPECT_EQ(file.failure().message, "the chain of pages loops back at page 1.");
  fs::remove(path);
}

TEST(FilesHostile, AFailedHandleRefusesUntilOpenedAgain) {
  // Compression 7 is refused at Open. From then on every call refuses, and the message stays until
  // a successful Open clears the failure.
  const std::string path = WriteTemp("jpeg.tif", Gray8(8, 8, 7).Build());
  rif::TiffFile file;
  EXPECT_FALSE(file.Open(path));
  EXPECT_FALSE(file.ReadRow());
  EXPECT_FALSE(file.NextPage());
  EXPECT_EQ(file.ReadRowDouble(), nullptr);
  EXPECT_EQ(file.failure().message, "compression JPEG (7) is not supported.");
  fs::remove(path);
  EXPECT_TRUE(file.Open(kFixtures + "u8-none.tif"));
  EXPECT_FALSE(file.failed());
  rif::TiffFile closed;
  EXPECT_FALSE(closed.ReadRow());
  EXPECT_EQ(closed.failure().message, "no image file open.");
  rif::TiffFile missing;
  EXPECT_FALSE(missing.Open("/nonexistent/x.tif"));
  EXPECT_EQ(missing.failure().message, "file not found.");
  // A directory's path fails with its own message.
  EXPECT_FALSE(missing.Open(fs::temp_directory_path().string()));
  EXPECT_EQ(missing.failure().message, "is a directory.");
}

// The classic reader's decoders keep their words and warnings here.
TEST(FilesHostile, UncompressedStripsKeepTheClassicWords) {
  Page p = Gray8(16, 8, 1);
  // Strip 1, rows 4 to 7, is cut to 10 of its 64 bytes. Reading fails after the 4 rows of strip 0.
  p.chunks[1].resize(10);
  std::uint32_t rows = 0;
  EXPECT_EQ(ReadAll(p.Build(), {}, &rows), "too few codes.");
  EXPECT_EQ(rows, 4u);
  Page q = Gray8(16, 8, 1);
  // One byte too many on strip 0 only warns, and the whole file still reads with no failure.
  q.chunks[0].push_back(0);
  std::string warnings;
  EXPECT_EQ(ReadAll(q.Build(), {}, &rows, &warnings), "");
  EXPECT_EQ(warnings, "too many codes\n");
}

// The fuzzer's kept findings (fuzz/regressions/files/NAME.tif), each with
// its message in NAME.expect ("" for a file read whole).
TEST(FilesHostile, FuzzFindingsStayFixed) {
  // The test passes vacuously when the directory of findings is absent.
  if (!fs::exists(FILES_REGRESSIONS)) return;
  for (const auto &entry : fs::directory_iterator(FILES_REGRESSIONS)) {
    if (entry.path().extension() != ".tif") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the first line of NAME.expect is compared. A missing .expect file leaves the message
    // empty, so that finding must read whole. Channel 0 lets findings with several samples per
    // pixel open.
    std::ifstream expect(fs::path(entry.path()).replace_extension(".expect"));
    std::string message;
    std::getline(expect, message);
    EXPECT_EQ(ReadAll(bytes, 0u), message);
  }
}

// --- Memory ---------------------------------------------------------------------------------

// A 65536 x 65536 8-bit BigTIFF of 512 x 512 Zstd tiles, every tile the
// same few hundred bytes: a row of tiles is 32 MB. The first row of tiles
// and a row of the second are read in a child whose peak resident size may
// grow by one row of tiles and 16 MB.
TEST(FilesMemory, AHugeTiledBigTIFFTakesARowOfTiles) {
#ifdef METERS_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory comes on top";
#endif
  // (65536 / 512)^2 = 16384 tiles.
  constexpr std::uint32_t kSize = 65536, kTile = 512, kTiles = (kSize / kTile) * (kSize / kTile);
  // Each byte is its column within the tile, so every row of the image holds x mod 512 at x.
  Bytes tile(std::size_t{kTile} * kTile);
  for (std::size_t k = 0; k < tile.size(); ++k) tile[k] = static_cast<std::uint8_t>(k % kTile);
  Page p;
  p.big = true;
  p.Set(256, 4, {kSize}).Set(257, 4, {kSize}).Set(258, 3, {8}).Set(259, 3, {50000}).Set(262, 3, {1});
  p.Set(322, 3, {kTile}).Set(323, 3, {kTile});
  p.offsets_tag = 324;
  p.counts_tag = 325;
  p.chunks.push_back(Zstd(tile));
  // Every entry in the offset table points at 16, the one Zstd chunk placed right after the
  // BigTIFF header, with that chunk's length as its count.
  p.Set(324, 16, std::vector<std::uint64_t>(kTiles, 16)).Set(325, 16, std::vector<std::uint64_t>(kTiles, p.chunks[0].size()));
  const std::string path = WriteTemp("huge.tif", p.Build());
  const pid_t child = fork();
  if (child == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    rif::TiffFile file;
    if (!file.Open(path)) _exit(2);
    // 513 rows: all of the first row of tiles and one row of the second. Column 517 is column 5 of
    // the second tile, so it must read 5.
    for (std::uint32_t y = 0; y < kTile + 1; ++y) {
      const std::uint16_t *row = file.ReadRowU16();
      if (row == nullptr || row[kTile + 5] != 5) _exit(3);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in kilobytes on Linux. A row of tiles is 128 tiles of 256 KB, which is 32 MB,
    // so the allowance is 48 MB.
    const long grown_kb = after.ru_maxrss - before.ru_maxrss;
    _exit(grown_kb <= (32 + 16) * 1024 ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not opened, 3: a wrong row, 4: more than a row of tiles and 16 MB";
}

}  // namespace
