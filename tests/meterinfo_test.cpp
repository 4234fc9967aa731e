// The inspector: rif::Inspect on whole and hostile directories, and
// meterinfo end to end. For every refused file the line that meterinfo
// quotes must be what gridmeter itself prints; the reasons and fixes are
// checked by their words. Files written by the real tools (ImageMagick,
// tiffcp, Pillow, tifffile) are the Python suite's (conversions_test.py).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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

void WriteFile(const std::string &path, const tiff::Bytes &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

tiff::Bytes operator+(tiff::Bytes a, const tiff::Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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

// Writes `parts` (offset, bytes) into a sparse file and returns its path.
std::string Sparse(const std::string &name, const std::vector<std::pair<std::uint64_t, tiff::Bytes>> &parts) {
  const std::string path = TempPath(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  for (const auto &[at, bytes] : parts)
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

// Appends v in `size` little-endian bytes (in place: the files of many
// entries would take quadratic time copied).
void Put(tiff::Bytes &b, std::uint64_t v, int size) {
  for (int k = 0; k < size; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

tiff::Bytes Little(std::uint64_t v, int size) {
  tiff::Bytes b;
  Put(b, v, size);
  return b;
}

TEST(Inspect, ReadsPastFourGigabytes) {
  // Sparse BigTIFFs: the first directory past 4 GB; then one at 16 whose
  // text and next page lie past 4 GB.
  const std::uint64_t far = std::uint64_t{5} << 30;
  tiff::Bytes head = BigTiff({{256, 7}}, far);
  const std::string first = Sparse("far.tif", {{0, tiff::Bytes(head.begin(), head.begin() + 16)},
                                               {far, tiff::Bytes(head.begin() + 16, head.end())}});
  const rif::Directory d = rif::Inspect(first);
  ASSERT_EQ(d.failure.status, 0) << d.failure.message;
  EXPECT_EQ(d.offset, far);
  EXPECT_EQ(d.Value(256, 0), 7);

  tiff::Bytes near = BigTiff({{256, 7}, {257, 5}});
  // An ASCII entry of 12 bytes (more than the value field holds) at
  // `far`, and the next directory at far + 16.
  tiff::Bytes text = Little(270, 2) + Little(2, 2) + Little(12, 8) + Little(far, 8);
  near.insert(near.begin() + 16 + 8 + 2 * 20, text.begin(), text.end());
  near[16] = 3;  // three entries
  for (int k = 0; k < 8; ++k) near[near.size() - 8 + k] = static_cast<std::uint8_t>((far + 16) >> (8 * k));
  const tiff::Bytes second = BigTiff({{256, 9}});
  const std::string path = Sparse("far-values.tif", {{0, near},
                                                     {far, {'f', 'a', 'r', '!', 0, 0, 0, 0, 0, 0, 0, 0}},
                                                     {far + 16, tiff::Bytes(second.begin() + 16, second.end())}});
  const rif::Directory v = rif::Inspect(path);
  ASSERT_EQ(v.failure.status, 0) << v.failure.message;
  EXPECT_EQ(v.Find(270)->text, "far!");
  EXPECT_EQ(v.pages, 2u);
  EXPECT_FALSE(v.chain_broken);
  unlink(first.c_str());
  unlink(path.c_str());
}

// A directory of `n` ASCII entries, tags 1 to n, that all point at one
// text of 64 KB, after ImageWidth: 65 535 of them would be 4 GB listed
// whole. BigTIFF takes more than 2^16 entries.
tiff::Bytes ManyTexts(std::uint64_t n, bool big) {
  const std::uint64_t text_at = big ? 16 : 8, text_size = rif::Entry::kKeptText;
  tiff::Bytes b = big ? tiff::Bytes{'I', 'I', 43, 0, 8, 0, 0, 0} : tiff::Bytes{'I', 'I', 42, 0};
  const int word = big ? 8 : 4;
  Put(b, text_at + text_size, word);
  b.resize(text_at + text_size, 'x');
  Put(b, n + 1, big ? 8 : 2);
  Put(b, 256, 2), Put(b, 3, 2), Put(b, 1, word), Put(b, 7, word);
  // Tags 1 to 65 535 but 256, and again.
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::uint64_t tag = (k - 1) % 65534 + 1;
    Put(b, tag < 256 ? tag : tag + 1, 2), Put(b, 2, 2), Put(b, text_size, word), Put(b, text_at, word);
  }
  Put(b, 0, word);
  return b;
}

TEST(Inspect, KeepsItsBudget) {
  for (bool big : {false, true}) {
    const std::uint64_t n = big ? 200000 : 65534;
    const std::string path = Write(ManyTexts(n, big));
    const rif::Directory d = rif::Inspect(path);
    ASSERT_EQ(d.failure.status, 0) << d.failure.message;
    std::size_t kept = 0;
    for (const rif::Entry &e : d.entries) kept += e.text.size() + e.values.size() * sizeof(double) + sizeof(rif::Entry);
    EXPECT_LE(kept, rif::Directory::kBudget + (std::size_t{1} << 16) * (sizeof(rif::Entry) + sizeof(double))) << big;
    EXPECT_EQ(d.Value(256, 0), 7);  // the first entry, whatever came after
    EXPECT_GT(d.values_left_out, 0u);
    // Past the budget only new tags are kept: 65 535 of them at most.
    EXPECT_EQ(d.entries.size() + d.entries_left_out, n + 1) << big;
    EXPECT_EQ(d.entries_left_out, big ? n - 65534 : 0u) << big;
    if (!MemoryIsMeasurable()) continue;
    // And meterinfo under 256 MB: the report, with what was left out.
    const Outcome info = RunProgram({METERINFO, path}, "", 256L << 20);
    EXPECT_EQ(info.status, 0) << info;
    EXPECT_NE(info.out.find("bytes of values not listed: the listing keeps 4 MB whatever the file claims"), std::string::npos)
        << info.out;
  }
}

// Memory refused to the listing is a failure with a message, not an
// exception through Inspect.
TEST(Inspect, MemoryRefusedIsAMessage) {
  if (!MemoryIsMeasurable()) GTEST_SKIP() << "address-space limits under the sanitizers";
  const std::string path = Write(ManyTexts(65534, false));
  const Outcome o = Isolated(
      [&] {
        const rif::Directory d = rif::Inspect(path);
        if (d.failure.message != "no allocatable memory for the directory listing.") std::abort();
      },
      std::size_t{1} << 20);
  EXPECT_EQ(o.status, 0) << o;
}

TEST(Inspect, CountsPagesToItsBoundAndSaysMore) {
  // 70 001 directories of no entries, each linking to the next.
  tiff::Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::uint32_t pages = 70001;
  for (std::uint32_t k = 0; k < pages; ++k) {
    const std::uint32_t next = k + 1 < pages ? static_cast<std::uint32_t>(b.size() + 6) : 0;
    Put(b, 0, 2), Put(b, next, 4);
  }
  const std::string path = Write(b);
  const rif::Directory d = rif::Inspect(path);
  EXPECT_EQ(d.pages, rif::Directory::kMostPages);
  EXPECT_TRUE(d.more_pages);
  EXPECT_FALSE(d.chain_broken);
  const Outcome info = RunProgram({METERINFO, path});
  EXPECT_NE(info.out.find("pages          65536 or more (counted no further)\n"), std::string::npos) << info.out;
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

// Runs /usr/bin/python3's json on `text`: whether it parses.
bool ParsesAsJson(const std::string &text) {
  const std::string path = WriteTemp("out.json", tiff::Bytes(text.begin(), text.end()));
  return RunProgram({"/usr/bin/python3", "-c", "import json, sys; json.load(open(sys.argv[1], 'rb'))", path}).status == 0;
}

TEST(Meterinfo, CommandLine) {
  const std::string usage = "usage : meterinfo [--json] TIFF\n";
  const std::string file = Write(Small().Build());
  const std::string absent = TempPath("absent.tif");
  const std::string away = WriteTemp("away.tif", With(Small(), [](File &f) { f.ifd_offset = 0xFFFFFFF0; }).Build());
  const std::string folder = TempPath("folder.tif");
  std::filesystem::create_directories(folder);
  struct Case {
    std::vector<std::string> words;
    std::string err;  // status 1 with this on standard error
  };
  const std::vector<Case> errors = {
      {{}, usage},
      {{"a.tif", "b.tif"}, "meterinfo: extra operand b.tif\n" + usage},
      {{"--jsn", "a.tif"}, "meterinfo: unknown option --jsn\n" + usage},
      {{"a.tif", "--jsn"}, "meterinfo: unknown option --jsn\n" + usage},
      {{"-j", "a.tif"}, "meterinfo: unknown option -j\n" + usage},
      {{"--", "-x.tif"}, "-x.tif : file not found.\n"},
      {{absent}, absent + " : file not found.\n"},
      {{away}, away + " : first directory beyond the end of the file.\n"},
      {{folder}, folder + " : is a directory.\n"},
  };
  for (const Case &c : errors) {
    EXPECT_EQ(Meterinfo(c.words), Failed(c.err)) << c.err;
    // With --json, anywhere before --, the same as one object on standard output.
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "--json");
    const Outcome json = Meterinfo(words);
    EXPECT_EQ(json.status, 1) << c.err;
    EXPECT_EQ(json.err, "") << c.err;
    EXPECT_NE(json.out.find("\"status\": 1"), std::string::npos) << json.out;
    EXPECT_TRUE(ParsesAsJson(json.out)) << json.out;
  }
  EXPECT_EQ(Meterinfo({absent, "--json"}),
            (Outcome{1, "{\n  \"path\": \"" + absent + "\",\n  \"status\": 1,\n  \"error\": \"" + absent +
                            " : file not found.\"\n}\n", ""}));

  // Options after the file are options.
  const Outcome before = Meterinfo({"--json", file}), after = Meterinfo({file, "--json"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(ParsesAsJson(after.out));
  EXPECT_EQ(Meterinfo({"--version"}), Printed(std::string("meterinfo ") + METERS_VERSION_TESTED + "\n"));
  EXPECT_EQ(Meterinfo({file, "--version"}), Printed(std::string("meterinfo ") + METERS_VERSION_TESTED + "\n"));
  const Outcome help = Meterinfo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.compare(0, usage.size(), usage), 0);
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
       "10 to 200 (of -32768 to 32767)", "11", "signed samples, read as their bit patterns: all those in use have one sign"},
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

// The line with `label` and the unlabelled lines that follow it.
std::string Block(const std::string &report, const std::string &label) {
  const std::size_t at = report.find("\n" + label + std::string(15 - label.size(), ' '));
  if (at == std::string::npos) return "";
  std::size_t end = report.find('\n', at + 1);
  while (end != std::string::npos && report.compare(end + 1, 15, std::string(15, ' ')) == 0)
    end = report.find('\n', end + 1);
  return report.substr(at + 1, end - at);
}

// Which of the newer front ends read a file, through their own reader;
// for a file that only they read, the commands that measure it, which run.
TEST(Meterinfo, SaysWhatTheNewerFrontEndsRead) {
  const std::vector<std::uint16_t> two = {10, 10, 10, 200, 200, 10, 10, 200};
  // Channel 0 holds `two`; channels 1 and 2 are its complement and 7.
  std::vector<std::uint16_t> rgb;
  for (std::uint16_t v : two) rgb.insert(rgb.end(), {v, static_cast<std::uint16_t>(255 - v), 7});
  const tiff::Bytes tile(16 * 16, 0);
  tiff::Bytes tiled = tile;
  for (std::size_t k = 0; k < two.size(); ++k) tiled[(k / 4) * 16 + k % 4] = static_cast<std::uint8_t>(two[k]);
  // `two` as float32 samples, little-endian.
  tiff::Bytes floats;
  for (const std::uint16_t v : two) {
    const float f = v;
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int k = 0; k < 4; ++k) floats.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  struct Case {
    const char *label;
    tiff::Bytes bytes;
    std::string newer;  // the block, PATH for the path
    const char *readers;
  };
  const std::string all = "regionmeter, sweepmeter and the module read this file";
  const std::vector<Case> cases = {
      {"read by all", tiff::Gray(4, 2, 8, {tiff::Pack(two, 4, 8, false)}).Build(), "newer          " + all + " too\n",
       "[\"gridmeter\", \"curvemeter\", \"regionmeter\", \"sweepmeter\", \"module\"]"},
      {"RGB", With(tiff::Gray(4, 2, 8, {tiff::Pack(rgb, 12, 8, false)}),
                   [](File &f) {
                     f.Set(tiff::kPhotometric, tiff::kShort, {2});
                     f.Set(tiff::kSamplesPerPixel, tiff::kShort, {3});
                     f.Set(tiff::kBitsPerSample, tiff::kShort, {8, 8, 8});
                   })
                  .Build(),
       "newer          " + all + " (--channel K picks sample K of each pixel, of 3)\n"
       "measure        Otsu 10 on channel 0 of page 0, selecting the samples above it (> 10):\n"
       "               regionmeter --grid --channel 0 PATH 11\n"
       "               regionmeter --channel 0 PATH 10.5\n"
       "               sweepmeter --channel 0 PATH\n",
       "[\"regionmeter\", \"sweepmeter\", \"module\"]"},
      {"tiles", With(tiff::Gray(4, 2, 8, {tiled}),
                     [](File &f) {
                       f.Drop(tiff::kStripOffsets).Drop(tiff::kStripByteCounts);
                       f.Set(kTileWidth, tiff::kShort, {16}).Set(kTileLength, tiff::kShort, {16});
                       f.Set(kTileOffsets, tiff::kLong, {8}).Set(kTileByteCounts, tiff::kLong, {256});
                     })
                    .Build(),
       "newer          " + all + "\n"
       "measure        Otsu 10 on page 0, selecting the samples above it (> 10):\n"
       "               regionmeter --grid PATH 11\n"
       "               regionmeter PATH 10.5\n"
       "               sweepmeter PATH\n",
       "[\"regionmeter\", \"sweepmeter\", \"module\"]"},
      // Otsu over 256 bins of 10 .. 200: the split after the first bin,
      // 10 + 190 / 256; the sweep's levels the range in 100 steps.
      {"floating point", With(tiff::Gray(4, 2, 32, {floats}),
                              [](File &f) { f.Set(kSampleFormat, tiff::kShort, {3}); })
                             .Build(),
       "newer          " + all + "\n"
       "measure        Otsu 10.7421875 on page 0, selecting the samples at or above it (>= 10.7421875):\n"
       "               regionmeter --grid PATH 10.7421875\n"
       "               regionmeter PATH 10.7421875\n"
       "               sweepmeter --levels 10:200:1.9 PATH\n",
       "[\"regionmeter\", \"sweepmeter\", \"module\"]"},
      {"no strips", With(Small(), [](File &f) { f.Drop(tiff::kStripOffsets).Drop(tiff::kStripByteCounts); }).Build(),
       "newer          regionmeter, sweepmeter and the module refuse this file: PATH : missing strip offset.\n", "[]"},
  };
  for (const Case &c : cases) {
    const std::string path = Write(c.bytes);
    const Outcome info = Meterinfo({path});
    ASSERT_EQ(info.status, 0) << c.label;
    std::string newer = c.newer;
    for (std::size_t at = 0; (at = newer.find("PATH", at)) != std::string::npos; at += path.size())
      newer.replace(at, 4, path);
    EXPECT_EQ(Block(info.out, "newer"), newer.substr(0, newer.find("measure  "))) << c.label << "\n" << info.out;
    const bool measures = newer.find("measure  ") != std::string::npos;
    EXPECT_EQ(Block(info.out, "measure"), measures ? newer.substr(newer.find("measure  ")) : "") << c.label;
    const Outcome json = Meterinfo({"--json", path});
    EXPECT_NE(json.out.find("\"readers\": " + std::string(c.readers) + ",\n"), std::string::npos) << c.label << json.out;
    EXPECT_TRUE(ParsesAsJson(json.out)) << c.label;
    if (!measures) continue;
    // The commands run, and measure channel 0 as the plain file of it.
    const std::string plain = WriteTemp("plain.tif", tiff::Gray(4, 2, 8, {tiff::Pack(two, 4, 8, false)}).Build());
    const bool channel = newer.find("--channel") != std::string::npos;
    std::vector<std::string> options;
    if (channel) options = {"--channel", "0"};
    std::vector<std::string> grid = {"--grid"}, region = options, sweep = options;
    grid.insert(grid.end(), options.begin(), options.end());
    grid.insert(grid.end(), {path, "11"});
    region.insert(region.end(), {path, "10.5"});
    sweep.push_back(path);
    EXPECT_EQ(Meter(REGIONMETER, grid[0], {grid.begin() + 1, grid.end()}), Meter(REGIONMETER, plain, {"--grid", "11"}))
        << c.label;
    const Outcome regions = Meter(REGIONMETER, region[0], {region.begin() + 1, region.end()});
    EXPECT_EQ(regions, Meter(REGIONMETER, plain, {"10.5"})) << c.label;
    // Floating-point samples need levels: the grid's columns are those of
    // the plain file's sweep (the curve's are CurveMeter's, a rounding or
    // two from the sweep of samples).
    const bool real = std::string(c.label) == "floating point";
    if (real) sweep.insert(sweep.begin(), {"--grid-only", "--levels", "0:255"});
    const Outcome levels = Meter(SWEEPMETER, sweep[0], {sweep.begin() + 1, sweep.end()});
    EXPECT_EQ(levels, Meter(SWEEPMETER, plain, real ? std::vector<std::string>{"--grid-only", "--levels", "0:255"}
                                                    : std::vector<std::string>{}))
        << c.label;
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

// The entry with `tag` in a classic little-endian file, retyped: its value
// field and values stay as built (write them as BYTEs).
tiff::Bytes Retyped(tiff::Bytes b, std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
  const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24;
  const unsigned n = b[ifd] | b[ifd + 1] << 8;
  for (unsigned k = 0; k < n; ++k) {
    const std::size_t at = ifd + 2 + 12 * k;
    if ((b[at] | b[at + 1] << 8) != tag) continue;
    b[at + 2] = static_cast<std::uint8_t>(type);
    b[at + 3] = static_cast<std::uint8_t>(type >> 8);
    for (int i = 0; i < 4; ++i) b[at + 4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  return b;
}

std::vector<std::uint32_t> BytesOf(const tiff::Bytes &b) { return std::vector<std::uint32_t>(b.begin(), b.end()); }

// A RATIONAL (or DOUBLE) entry: 8 bytes behind an offset.
tiff::Bytes WithRational(File f, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  f.Set(tag, tiff::kByte, BytesOf(Little(numerator, 4) + Little(denominator, 4)));
  return Retyped(f.Build(), tag, 5, 1);
}

// Fields stored otherwise than the programs' lookups take them: the
// programs go on as if they were absent, and meterinfo says what they do.
TEST(Meterinfo, FieldsTheProgramsTakeAsAbsent) {
  struct Case {
    const char *label;
    tiff::Bytes bytes;
    const char *note;
    bool read;  // whether the programs read the file
  };
  const tiff::Bytes two = tiff::Pack({0, 0, 0, 0, 255, 255, 255, 255}, 4, 8, false);
  const std::vector<Case> cases = {
      {"BitsPerSample LONG", With(tiff::Gray(4, 2, 8, {two}), [](File &f) { f.Set(tiff::kBitsPerSample, tiff::kLong, {8}); }).Build(),
       "BitsPerSample is a LONG: the programs read a single SHORT there, take it as absent and read the file as 1 bit per sample",
       true},
      {"BitsPerSample SHORT x 3", With(tiff::Gray(4, 2, 8, {two}), [](File &f) { f.Set(tiff::kBitsPerSample, tiff::kShort, {8, 8, 8}); }).Build(),
       "BitsPerSample holds 3 values: the programs read a single SHORT there, take it as absent and read the file as 1 bit per sample",
       true},
      {"SamplesPerPixel LONG 2^32 - 1",
       With(tiff::Gray(4, 2, 8, {two}), [](File &f) { f.Set(tiff::kSamplesPerPixel, tiff::kLong, {0xFFFFFFFF}); }).Build(),
       "SamplesPerPixel is a LONG: the programs read a single SHORT there, take it as absent and take 1 sample per pixel", true},
      {"ImageWidth DOUBLE", Retyped(With(tiff::Gray(4, 2, 8, {two}), [](File &f) {
                                      double w = 4;
                                      tiff::Bytes b(8);
                                      std::memcpy(b.data(), &w, 8);
                                      f.Set(tiff::kImageWidth, tiff::kByte, BytesOf(b));
                                    }).Build(),
                                    tiff::kImageWidth, 12, 1),
       "ImageWidth is a DOUBLE: the programs read a single SHORT or LONG there, take it as absent and find no image size", false},
  };
  for (const Case &c : cases) {
    const std::string path = Write(c.bytes);
    const Outcome info = Meterinfo({path});
    EXPECT_EQ(info.status, 0) << c.label;
    EXPECT_NE(info.out.find("note           " + std::string(c.note) + "\n"), std::string::npos) << c.label << "\n" << info.out;
    EXPECT_EQ(Meter(GRIDMETER, path, {"1"}).status, c.read ? 0 : 1) << c.label;
    EXPECT_EQ(Field(info.out, "programs") == "gridmeter and curvemeter read this file", c.read) << c.label;
    if (!c.read) {
      EXPECT_EQ(Field(info.out, "reason"), "fields that the programs take as absent: see the notes") << c.label;
    }
  }
}

// Signed samples: Otsu's threshold in their own order, and words that
// select exactly the samples above it, in the file itself while all have
// one sign, else in the shifted file.
TEST(Meterinfo, SignedSamplesGetWordsThatSelectOtsusSide) {
  struct Case {
    const char *label;
    std::vector<std::int16_t> values;
    bool shifted;
  };
  const std::vector<Case> cases = {
      {"both signs", {-3000, -2900, -2950, 50, 100, 120, -3000, 90}, true},
      {"negative", {-3000, -2900, -2950, -50, -10, -20, -3000, -1}, false},
      {"positive", {3000, 2900, 2950, 50, 100, 120, 3000, 90}, false},
  };
  for (const Case &c : cases) {
    std::vector<std::uint16_t> stored, shifted;
    for (std::int16_t v : c.values) {
      stored.push_back(static_cast<std::uint16_t>(v));
      shifted.push_back(static_cast<std::uint16_t>(v + 32768));
    }
    const std::string path = WriteTemp("signed.tif", With(tiff::Gray(4, 2, 16, {tiff::Pack(stored, 4, 16, false)}),
                                                           [](File &f) { f.Set(kSampleFormat, tiff::kShort, {2}); })
                                                          .Build());
    const Outcome info = Meterinfo({"--json", path});
    ASSERT_EQ(info.status, 0) << c.label;
    auto value = [&](const std::string &key) {
      const std::size_t at = info.out.find("\"" + key + "\": ");
      EXPECT_NE(at, std::string::npos) << key;
      std::string v = info.out.substr(at + key.size() + 4);
      v = v.substr(0, v.find_first_of(",\n"));
      return v.front() == '"' ? v.substr(1, v.size() - 2) : v;
    };
    const long t = std::stol(value("otsu"));
    std::size_t above = 0;
    for (std::int16_t v : c.values) above += v > t;
    EXPECT_EQ(std::stol(value("min")), *std::min_element(c.values.begin(), c.values.end())) << c.label;
    std::string words_file = value("words_file");
    EXPECT_EQ(words_file != path, c.shifted) << c.label;
    if (c.shifted) WriteFile(words_file, With(tiff::Gray(4, 2, 16, {tiff::Pack(shifted, 4, 16, false)}), [](File &) {}).Build());
    const Outcome grid = Meter(GRIDMETER, words_file, {value("gridmeter_word")});
    ASSERT_EQ(grid.status, 0) << c.label << grid;
    EXPECT_EQ(std::stod(grid.out.substr(grid.out.find('\t') + 1)), static_cast<double>(above)) << c.label << "\n" << info.out;
  }
}

// The pixel size: where it comes from, the unit the words carry, and the
// sizes that are none.
TEST(Meterinfo, PixelSizes) {
  constexpr std::uint16_t kXResolution = 282, kYResolution = 283, kResolutionUnit = 296;
  struct Case {
    const char *label;
    tiff::Bytes bytes;
    const char *size;   // the pixel size line
    const char *words;  // before the threshold in the gridmeter line
  };
  auto resolution = [&](std::uint32_t numerator, std::uint32_t denominator, std::uint32_t unit, const std::string &text = "") {
    File f = Small();
    if (!text.empty()) {
      std::vector<std::uint32_t> t(text.begin(), text.end());
      t.push_back(0);
      f.Set(tiff::kImageDescription, tiff::kAscii, t);
    }
    f.Set(kResolutionUnit, tiff::kShort, {unit});
    tiff::Bytes b = WithRational(f, kXResolution, numerator, denominator);
    // The same for Y: retype the copy's entry by building once more.
    f.Set(kXResolution, tiff::kByte, BytesOf(Little(numerator, 4) + Little(denominator, 4)));
    f.Set(kYResolution, tiff::kByte, BytesOf(Little(numerator, 4) + Little(denominator, 4)));
    return Retyped(Retyped(f.Build(), kXResolution, 5, 1), kYResolution, 5, 1);
  };
  const std::string ome =
      "<?xml version=\"1.0\"?><OME><Image ID=\"Image:0\"><Pixels DimensionOrder=\"XYCZT\" "
      "PhysicalSizeX=\"0.65\" PhysicalSizeXUnit=\"\xC2\xB5m\" PhysicalSizeY=\"0.65\" PhysicalSizeYUnit=\"\xC2\xB5m\" "
      "SizeX=\"4\" SizeY=\"2\" Type=\"uint8\"></Pixels></Image></OME>";
  const std::vector<Case> cases = {
      {"400 per cm", resolution(400, 1, 3), "Ux 25, Uy 25 um (400 x 400 pixels per cm)", "25 25 "},
      {"72 per inch", resolution(72, 1, 2), "Ux 0.352778, Uy 0.352778 mm (72 x 72 pixels per inch)", ""},
      {"72 per inch written per cm as 28.35", resolution(2835, 100, 3), "Ux 0.352734, Uy 0.352734 mm (28.35 x 28.35 pixels per cm)", ""},
      {"72 per inch written per cm as 28.3465", resolution(283465, 10000, 3), "Ux 0.352777, Uy 0.352777 mm (28.3465 x 28.3465 pixels per cm)", ""},
      {"ImageJ in metres", resolution(2000000, 1, 1, "ImageJ=1.53t\nunit=m\n"),
       "Ux 0.5, Uy 0.5 um (XResolution, YResolution and ImageJ's unit= line)", "0.5 0.5 "},
      {"ImageJ's Latin-1 micron", resolution(20, 13, 1, "ImageJ=1.53t\nunit=\xB5m\n"),
       "Ux 0.65, Uy 0.65 um (XResolution, YResolution and ImageJ's unit= line)", "0.65 0.65 "},
      {"ImageJ in nanometres", resolution(1, 100, 1, "ImageJ=1.53t\nunit=nm\n"),
       "Ux 100, Uy 100 nm (XResolution, YResolution and ImageJ's unit= line)", "100 100 "},
      {"OME-XML", With(Small(), [&](File &f) {
                    std::vector<std::uint32_t> t(ome.begin(), ome.end());
                    t.push_back(0);
                    f.Set(tiff::kImageDescription, tiff::kAscii, t);
                  }).Build(),
       "Ux 0.65, Uy 0.65 um (OME-XML's PhysicalSizeX and PhysicalSizeY)", "0.65 0.65 "},
      {"per nothing", resolution(400, 1, 1), "not recorded: results are in pixels", ""},
  };
  for (const Case &c : cases) {
    const std::string path = Write(c.bytes);
    const Outcome info = Meterinfo({path});
    ASSERT_EQ(info.status, 0) << c.label;
    EXPECT_EQ(Field(info.out, "pixel size"), c.size) << c.label;
    EXPECT_NE(info.out.find("               gridmeter " + path + " " + c.words + "5\n"), std::string::npos)
        << c.label << "\n" << info.out;
    EXPECT_TRUE(ParsesAsJson(Meterinfo({"--json", path}).out)) << c.label;
  }
}

// Bytes that are not UTF-8, in the path and in the description, are
// escaped: the output parses, and a Latin-1 µ stays µ.
TEST(Meterinfo, JsonEscapesWhatIsNotUtf8) {
  const std::string text = "ImageJ=1.53t\nunit=\xB5m\n\x01\xFF\xC3";
  std::vector<std::uint32_t> t(text.begin(), text.end());
  t.push_back(0);
  const std::string path = TempPath("caf\xE9-\xB5.tif");
  WriteFile(path, With(Small(), [&](File &f) { f.Set(tiff::kImageDescription, tiff::kAscii, t); }).Build());
  const Outcome info = Meterinfo({"--json", path});
  ASSERT_EQ(info.status, 0);
  EXPECT_TRUE(ParsesAsJson(info.out)) << info.out;
  EXPECT_NE(info.out.find("caf\\u00e9-\\u00b5.tif"), std::string::npos) << info.out;
  // Valid UTF-8 stays as it is.
  const std::string utf8 = TempPath("\xC2\xB5m.tif");
  WriteFile(utf8, Small().Build());
  const Outcome plain = Meterinfo({"--json", utf8});
  EXPECT_NE(plain.out.find("\xC2\xB5m.tif"), std::string::npos);
  EXPECT_TRUE(ParsesAsJson(plain.out));
}

// Names that tools read as options or page lists: the commands still work
// on them (run in conversions_test.py); here, how they are written.
TEST(Meterinfo, CommandsQuoteAwkwardNames) {
  const tiff::Bytes deflate = With(Small(), [](File &f) { f.Set(tiff::kCompression, tiff::kShort, {8}); }).Build();
  const std::string folder = TempPath("names");
  std::filesystem::create_directories(folder);
  struct Case {
    std::string name, fix;
  };
  const std::vector<Case> cases = {
      {"a,b.tif", "tiffcp -c lzw /dev/stdin a,b-meters.tif < a,b.tif"},
      {"-x.tif", "tiffcp -c lzw ./-x.tif ./-x-meters.tif"},
      {"it's.tif", "tiffcp -c lzw 'it'\\''s.tif' 'it'\\''s-meters.tif'"},
  };
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  for (const Case &c : cases) {
    WriteFile(c.name, deflate);
    EXPECT_EQ(Field(Meterinfo({"--", c.name}).out, "fix"), c.fix) << c.name;
  }
  std::filesystem::current_path(cwd);
}

// A memory refusal is said to be one, not a damaged file.
TEST(Meterinfo, MemoryRefusedIsNoDamage) {
  if (!MemoryIsMeasurable()) GTEST_SKIP() << "address-space limits under the sanitizers";
  // One row of 2^31 - 1 samples, which the reader allocates before it reads.
  const std::string path = Write(tiff::Gray(0x7FFFFFFF, 1, 8, {{1, 2, 3}}).Build());
  const Outcome grid = RunProgram({GRIDMETER, path, "1"}, "", 64L << 20);
  ASSERT_EQ(grid.status, 1) << grid;
  ASSERT_NE(grid.err.find("no allocatable memory"), std::string::npos) << grid;
  const Outcome info = RunProgram({METERINFO, path}, "", 64L << 20);
  EXPECT_EQ(info.status, 0) << info;
  EXPECT_EQ(Field(info.out, "reason"),
            "memory refused: the system, or a limit such as ulimit -v, refused what the reader asked for; the file may be whole");
}

// The hostile files kept from the sanitizers' findings (fuzz/regressions/
// meterinfo, by fuzz/keep.sh), each with the report it must give.
TEST(Meterinfo, KeptInputsEndAsExpected) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(REGRESSIONS).parent_path().parent_path();
  const auto cwd = fs::current_path();
  fs::current_path(root);  // the reports name the files as keep.sh gave them
  int replayed = 0;
  for (const auto &entry : fs::directory_iterator(fs::path(REGRESSIONS) / "meterinfo")) {
    if (entry.path().extension() != ".expect") continue;
    const std::string path = fs::relative(fs::path(entry.path()).replace_extension(".tif"), root).string();
    Replay replay = ReadReplay(entry.path().string(), path);
    std::vector<std::string> &argv = replay.argv;
    ASSERT_EQ(argv.at(0), "meterinfo") << entry.path();
    argv[0] = METERINFO;
    EXPECT_EQ(RunProgram(argv), replay.expected) << entry.path().filename();
    ++replayed;
  }
  fs::current_path(cwd);
  EXPECT_GT(replayed, 0);
}

}  // namespace
