// The inspector: rif::Inspect on whole and hostile directories, and
// meterinfo end to end. For every refused file the line that meterinfo
// quotes must be what gridmeter itself prints; the reasons and fixes are
// checked by their words. Files written by the real tools (ImageMagick,
// tiffcp, Pillow, tifffile) are the Python suite's (conversions_test.py).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "meters.h"
#include "process.h"
#include "tiff_builder.h"

namespace {

using tiff::File;

constexpr std::uint16_t kTileWidth = 322, kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325;
constexpr std::uint16_t kExtraSamples = 338, kSampleFormat = 339;

// 4 x 2 samples, 8 bits, one strip.
File Small() { return tiff::Gray(4, 2, 8, {{1, 2, 3, 4, 5, 6, 7, 8}}); }

File With(File f, const std::function<void(File &)> &change) {
  change(f);
  return f;
}

std::string Write(const tiff::Bytes &bytes) { return WriteTemp("inspect.tif", bytes); }

// A BigTIFF file with one directory of the given (tag, SHORT value) entries.
tiff::Bytes BigTiff(const std::vector<std::pair<std::uint16_t, std::uint16_t>> &entries, std::uint64_t ifd = 16) {
  tiff::Bytes b = {'I', 'I', 43, 0, 8, 0, 0, 0};
  auto put = [&b](std::uint64_t v, int size) {
    for (int k = 0; k < size; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  put(ifd, 8);
  put(entries.size(), 8);
  for (const auto &[tag, value] : entries) {
    put(tag, 2);
    put(tiff::kShort, 2);
    put(1, 8);
    put(value, 8);
  }
  put(0, 8);
  return b;
}

TEST(Inspect, ListsTheDirectoryAsStoredInBothByteOrders) {
  for (bool big : {false, true}) {
    File f = Small();
    f.big_endian = big;
    f.Add(tiff::kImageDescription, tiff::kAscii, {'h', 'i', 0});
    f.Add(kSampleFormat, tiff::kShort, {1});
    const rif::Directory d = rif::Inspect(Write(f.Build()));
    ASSERT_EQ(d.failure.status, 0) << d.failure.message;
    EXPECT_EQ(d.big_endian, big);
    EXPECT_FALSE(d.big_tiff);
    EXPECT_EQ(d.pages, 1u);
    EXPECT_FALSE(d.chain_broken);
    ASSERT_EQ(d.entries.size(), f.fields.size());
    for (std::size_t k = 0; k < f.fields.size(); ++k) EXPECT_EQ(d.entries[k].tag, f.fields[k].tag);
    EXPECT_EQ(d.Value(tiff::kImageWidth, 0), 4);
    EXPECT_EQ(d.Value(tiff::kImageLength, 0), 2);
    EXPECT_EQ(d.Value(tiff::kCompression, 99), 99);  // absent: the fallback
    EXPECT_EQ(d.Find(tiff::kImageDescription)->text, "hi");
  }
}

TEST(Inspect, ReadsBigTiff) {
  const rif::Directory d = rif::Inspect(Write(BigTiff({{256, 7}, {257, 5}, {259, 8}})));
  ASSERT_EQ(d.failure.status, 0) << d.failure.message;
  EXPECT_TRUE(d.big_tiff);
  EXPECT_EQ(d.Value(256, 0), 7);
  EXPECT_EQ(d.Value(259, 0), 8);
  EXPECT_EQ(d.pages, 1u);
}

// Every count and offset is checked against the file: a directory that
// cannot be listed fails with a message; values outside the file are
// marked and skipped; a chain that leaves the file or loops ends the count.
TEST(Inspect, HostileDirectories) {
  struct Case {
    const char *label;
    tiff::Bytes bytes;
    const char *message;
  };
  const tiff::Bytes small = Small().Build();
  const std::vector<Case> cases = {
      {"empty file", {}, "unexpected end of file."},
      {"not a TIFF", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, "bad magic number."},
      {"BigTIFF with another offset size", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, "bad magic number."},
      {"first directory past the end", With(Small(), [](File &f) { f.ifd_offset = 0xFFFFFFF0; }).Build(),
       "first directory beyond the end of the file."},
  };
  for (const Case &c : cases) {
    const rif::Directory d = rif::Inspect(Write(c.bytes));
    EXPECT_EQ(d.failure.status, 1) << c.label;
    EXPECT_EQ(d.failure.message, c.message) << c.label;
  }
  EXPECT_EQ(rif::Inspect(TempPath("absent.tif")).failure.message, "file not found.");

  // A count larger than the file holds: the entries inside are listed, as
  // the reader's lookups would find them; so is a BigTIFF count of 2^63.
  const rif::Directory cut = rif::Inspect(Write(With(Small(), [](File &f) { f.entry_count = 65535; }).Build()));
  ASSERT_EQ(cut.failure.status, 0);
  EXPECT_TRUE(cut.entries_cut);
  EXPECT_TRUE(cut.chain_broken);
  EXPECT_GE(cut.entries.size(), Small().fields.size());
  EXPECT_EQ(cut.Value(tiff::kImageWidth, 0), 4);
  tiff::Bytes huge = BigTiff({{256, 7}});
  huge[16 + 7] = 0x80;  // the entry count's high byte
  const rif::Directory big = rif::Inspect(Write(huge));
  ASSERT_EQ(big.failure.status, 0);
  EXPECT_TRUE(big.entries_cut);
  EXPECT_EQ(big.Value(256, 0), 7);

  // Values outside the file: the entry is kept, marked, without values.
  const rif::Directory outside = rif::Inspect(Write(With(Small(), [](File &f) {
                                                      f.Add(tiff::kImageDescription, tiff::kAscii, {'a', 'b', 'c', 'd', 'e', 0});
                                                      f.fields.back().at = 0x7FFFFFF0;
                                                      f.Add(tiff::kBitsPerSample, tiff::kShort, {8, 8, 8});
                                                      f.fields.back().count = 0xFFFFFFFF;
                                                    }).Build()));
  ASSERT_EQ(outside.failure.status, 0);
  const rif::Entry *text = outside.Find(tiff::kImageDescription);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->outside);
  EXPECT_TRUE(text->text.empty());
  EXPECT_TRUE(outside.entries.back().outside);
  EXPECT_EQ(outside.entries.back().count, 0xFFFFFFFFu);
}

TEST(Inspect, CountsPagesAndStopsAtABrokenChain) {
  // The next-directory offset is the directory's last 4 bytes.
  auto chained = [](std::uint32_t next) {
    tiff::Bytes b = Small().Build();
    for (int k = 0; k < 4; ++k) b[b.size() - 4 + k] = static_cast<std::uint8_t>(next >> (8 * k));
    return b;
  };
  const tiff::Bytes base = Small().Build();
  const std::uint32_t ifd = base[4] | base[5] << 8 | base[6] << 16 | static_cast<std::uint32_t>(base[7]) << 24;
  const rif::Directory loop = rif::Inspect(Write(chained(ifd)));
  EXPECT_EQ(loop.failure.status, 0);
  EXPECT_EQ(loop.pages, 1u);
  EXPECT_TRUE(loop.chain_broken);
  const rif::Directory away = rif::Inspect(Write(chained(0xFFFFFF00)));
  EXPECT_EQ(away.pages, 1u);
  EXPECT_TRUE(away.chain_broken);

  // Two directories: the second a copy of the first's entries.
  tiff::Bytes two = chained(static_cast<std::uint32_t>(base.size()));
  two.insert(two.end(), base.begin() + ifd, base.end());
  const rif::Directory pages = rif::Inspect(Write(two));
  EXPECT_EQ(pages.pages, 2u);
  EXPECT_FALSE(pages.chain_broken);
}

TEST(Inspect, OffsetsBeyondFourGigabytesAreRefused) {
  // A sparse BigTIFF whose directory lies past 4 GB: the byte source
  // positions within 32 bits.
  const std::string path = TempPath("sparse.tif");
  const std::uint64_t at = std::uint64_t{5} << 30;
  tiff::Bytes head = BigTiff({}, at);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, head.data(), 16, 0), 16);
  ASSERT_EQ(pwrite(fd, head.data() + 16, head.size() - 16, static_cast<off_t>(at)), static_cast<ssize_t>(head.size() - 16));
  close(fd);
  EXPECT_EQ(rif::Inspect(path).failure.message, "BigTIFF offset beyond 4 GB.");
  unlink(path.c_str());
}

// --- meterinfo end to end -----------------------------------------------------------

Outcome Meterinfo(std::vector<std::string> args) {
  args.insert(args.begin(), METERINFO);
  return RunProgram(args);
}

// The text after "label" on the report's first line that has it.
std::string Field(const std::string &report, const std::string &label) {
  std::size_t at = 0;
  while (at < report.size()) {
    const std::size_t end = report.find('\n', at);
    const std::string line = report.substr(at, end - at);
    if (line.compare(0, label.size(), label) == 0 && line.size() > 15) return line.substr(15);
    at = end + 1;
  }
  return "";
}

TEST(Meterinfo, CommandLine) {
  const std::string usage = "usage : meterinfo [--json] TIFF\n";
  EXPECT_EQ(Meterinfo({}), Failed(usage));
  EXPECT_EQ(Meterinfo({"a.tif", "b.tif"}), Failed(usage));
  EXPECT_EQ(Meterinfo({"--jsn", "a.tif"}), Failed("meterinfo: unknown option --jsn\n" + usage));
  EXPECT_EQ(Meterinfo({"--version"}), Printed(std::string("meterinfo ") + METERS_VERSION_TESTED + "\n"));
  const Outcome help = Meterinfo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.compare(0, usage.size(), usage), 0);
  const std::string absent = TempPath("absent.tif");
  EXPECT_EQ(Meterinfo({absent}), Failed(absent + " : file not found.\n"));
  const std::string away = Write(With(Small(), [](File &f) { f.ifd_offset = 0xFFFFFFF0; }).Build());
  EXPECT_EQ(Meterinfo({away}), Failed(away + " : first directory beyond the end of the file.\n"));
}

// Each refused file: the programs' own line, the reason, the fix's tool.
TEST(Meterinfo, RefusedFilesGetTheirReasonAndOneFix) {
  struct Case {
    const char *label;
    tiff::Bytes bytes;
    const char *reason;  // words the reason holds
    const char *fix;     // how the fix starts
  };
  auto gray = [](const std::function<void(File &)> &change) { return With(Small(), change).Build(); };
  const std::vector<Case> cases = {
      {"Deflate", gray([](File &f) { f.Set(tiff::kCompression, tiff::kShort, {8}); }), "Deflate (ZIP) compression",
       "tiffcp -c lzw "},
      {"JPEG", gray([](File &f) { f.Set(tiff::kCompression, tiff::kShort, {7}); }), "JPEG compression", "tiffcp -c lzw "},
      {"fax, WhiteIsZero", gray([](File &f) {
         f.Set(tiff::kCompression, tiff::kShort, {4});
         f.Set(tiff::kBitsPerSample, tiff::kShort, {1});
         f.Set(tiff::kPhotometric, tiff::kShort, {0});
       }),
       "CCITT Group 4 (fax) compression; the programs read none, LZW and PackBits; WhiteIsZero: 0 is white (paper), 1 is black (ink)", "tiffcp -c lzw "},
      {"RGB", gray([](File &f) {
         f.Set(tiff::kPhotometric, tiff::kShort, {2});
         f.Set(tiff::kSamplesPerPixel, tiff::kShort, {3});
         f.Set(tiff::kBitsPerSample, tiff::kShort, {8, 8, 8});
       }),
       "RGB colour, 3 samples per pixel", "convert "},
      {"grey and alpha", gray([](File &f) {
         f.Set(tiff::kSamplesPerPixel, tiff::kShort, {2});
         f.Set(tiff::kBitsPerSample, tiff::kShort, {8, 8});
         f.Set(kExtraSamples, tiff::kShort, {2});
       }),
       "grey with 1 extra sample (alpha)", "convert "},
      {"a stack of planes", gray([](File &f) {
         f.Set(tiff::kPhotometric, tiff::kShort, {2});
         f.Set(tiff::kSamplesPerPixel, tiff::kShort, {3});
         f.Set(tiff::kPlanarConfiguration, tiff::kShort, {2});
         const std::string shape = "{\"shape\": [3, 2, 4]}";
         std::vector<std::uint32_t> text(shape.begin(), shape.end());
         text.push_back(0);
         f.Set(tiff::kImageDescription, tiff::kAscii, text);
       }),
       "3 planes (PlanarConfiguration 2): a stack of images", "convert "},
      {"floating point", gray([](File &f) {
         f.Set(tiff::kBitsPerSample, tiff::kShort, {32});
         f.Set(kSampleFormat, tiff::kShort, {3});
       }),
       "32-bit floating-point samples", "/usr/bin/python3 -c "},
      {"tiles", gray([](File &f) {
         f.Drop(tiff::kStripOffsets).Drop(tiff::kStripByteCounts);
         f.Set(kTileWidth, tiff::kShort, {16}).Set(kTileLength, tiff::kShort, {16});
         f.Set(kTileOffsets, tiff::kLong, {8}).Set(kTileByteCounts, tiff::kLong, {8});
       }),
       "tiled (16 x 16 tiles)", "tiffcp -c lzw -s "},
      {"BigTIFF", BigTiff({{256, 4}, {257, 2}, {258, 8}, {262, 1}}), "BigTIFF", "tiffcp -c lzw "},
      {"a PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}, "not a TIFF file but PNG", "convert "},
  };
  // Text that is no image: the reason, and no command.
  const std::string text = WriteTemp("notes.tif", {'n', 'o', 't', 'e', 's', '\n'});
  const Outcome notes = Meterinfo({text});
  EXPECT_EQ(Field(notes.out, "reason"), "not a TIFF file, nor a PNG, JPEG, GIF, BMP or PGM image");
  EXPECT_EQ(Field(notes.out, "fix"), "");

  for (const Case &c : cases) {
    const std::string path = Write(c.bytes);
    const Outcome grid = Meter(GRIDMETER, path, {"1"});
    ASSERT_EQ(grid.status, 1) << c.label;
    const Outcome info = Meterinfo({path});
    EXPECT_EQ(info.status, 0) << c.label;
    EXPECT_EQ(info.err, "") << c.label;
    EXPECT_EQ(Field(info.out, "programs"),
              "gridmeter and curvemeter refuse this file: " + grid.err.substr(0, grid.err.size() - 1))
        << c.label;
    EXPECT_NE(info.out.find("reason         " + std::string(c.reason)), std::string::npos) << c.label << "\n" << info.out;
    EXPECT_EQ(Field(info.out, "fix").compare(0, std::strlen(c.fix), c.fix), 0) << c.label << "\n" << info.out;
  }
}

// Read files: the samples in use, Otsu's words and what is easy to miss.
TEST(Meterinfo, ReadFilesGetTheWords) {
  struct Case {
    const char *label;
    tiff::Bytes bytes;
    const char *in_use;
    const char *otsu;  // the gridmeter line's word
    const char *note;  // words a note holds, or ""
  };
  const std::vector<std::uint16_t> two = {10, 10, 10, 200, 200, 10, 10, 200};
  const std::vector<std::uint16_t> scaled = {10 * 257, 10 * 257, 10 * 257, 200 * 257, 200 * 257, 10 * 257, 0, 255 * 257};
  const std::vector<Case> cases = {
      {"two levels", tiff::Gray(4, 2, 8, {tiff::Pack(two, 4, 8, false)}).Build(), "10 to 200 (of 0 to 255)", "11", ""},
      {"8-bit levels in 16 bits", tiff::Gray(4, 2, 16, {tiff::Pack(scaled, 4, 16, true)}).Build(),
       "0 to 65535 (of 0 to 65535)", "2571", "8-bit levels times 257"},
      {"palette", With(tiff::Gray(4, 2, 8, {tiff::Pack(two, 4, 8, false)}),
                       [](File &f) { f.Set(tiff::kPhotometric, tiff::kShort, {3}); })
                      .Build(),
       "10 to 200 (of 0 to 255)", "11", "palette: the samples are colour indices"},
      {"1-bit WhiteIsZero", With(tiff::Gray(8, 1, 1, {{0x0F}}), [](File &f) { f.Set(tiff::kPhotometric, tiff::kShort, {0}); })
                                .Build(),
       "0 to 1 (of 0 to 1)", "1", "the word 1 selects the black pixels (ink)"},
      {"signed 16 bits", With(tiff::Gray(4, 2, 16, {tiff::Pack(two, 4, 16, false)}),
                              [](File &f) { f.Set(kSampleFormat, tiff::kShort, {2}); })
                             .Build(),
       "10 to 200 (of 0 to 65535)", "11", "signed samples read as unsigned"},
  };
  for (const Case &c : cases) {
    const std::string path = Write(c.bytes);
    const Outcome info = Meterinfo({path});
    ASSERT_EQ(info.status, 0) << c.label;
    EXPECT_EQ(Field(info.out, "programs"), "gridmeter and curvemeter read this file") << c.label;
    EXPECT_EQ(Field(info.out, "in use"), c.in_use) << c.label;
    EXPECT_NE(info.out.find("gridmeter " + path + " " + c.otsu + "\n"), std::string::npos) << c.label << "\n" << info.out;
    if (*c.note != '\0') {
      EXPECT_NE(Field(info.out, "note").find(c.note), std::string::npos) << c.label << "\n" << info.out;
    }
  }
}

// A strip that breaks after the directory passed: the programs' message,
// and the warnings as they print them.
TEST(Meterinfo, DamagedStripsAndWarnings) {
  const std::string cut = Write(tiff::Gray(4, 2, 8, {{1, 2, 3}}).Build());
  const Outcome info = Meterinfo({cut});
  EXPECT_EQ(Field(info.out, "programs"), "gridmeter and curvemeter refuse this file: " + cut + " : too few codes.");
  const std::string longer = Write(tiff::Gray(4, 2, 8, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}).Build());
  EXPECT_EQ(Field(Meterinfo({longer}).out, "warning"), longer + " : too many codes (warning).");
}

}  // namespace
