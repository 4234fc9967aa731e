// The library as a caller sees it: a handle's errors come back as values, in
// the programs' words, and leave the process and the handle sound; a failed
// handle refuses to go on; warnings reach the caller's sink; the path is
// the handle's own copy; both row calls and any stream give the same rows;
// the meters refuse what they cannot measure. Run with LeakSanitizer in the
// sanitizer build: every path here must release all it took.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "meters.h"
#include "process.h"
#include "reading.h"
#include "tiff_builder.h"

namespace {

using tiff::File;

// 3 x 2 samples 1 2 3 / 4 5 6 in one uncompressed strip.
File Small() { return tiff::Gray(3, 2, 8, {{1, 2, 3, 4, 5, 6}}); }

std::string Write(const File &f) { return WriteTemp("library.tif", f.Build()); }

// A sink that collects warnings as the programs print them.
rif::Options Collecting(std::string &warnings) {
  rif::Options options;
  options.warn = [&warnings](const char *path, const char *text) {
    warnings += rif::WarningLine(path, text);
  };
  return options;
}

std::vector<std::uint16_t> AllRows(rif::ImageFile &image) {
  std::vector<std::uint16_t> samples;
  while (const std::uint16_t *row = image.ReadRow()) samples.insert(samples.end(), row, row + image.width());
  return samples;
}

TEST(Handle, ErrorsComeBackInTheProgramsWords) {
  // Each broken file fails at the call that meets the fault, with the message
  // that gridmeter prints after the path, and the process goes on.
  struct Case {
    const char *label;
    std::string path;
    const char *message;
    bool at_open;  // fails in Open, else in StartRows or the rows
  };
  File short_strip = Small();
  short_strip.strips[0].pop_back();
  File lzw = Small();  // the first 9-bit code is 511, not a literal
  lzw.Set(tiff::kCompression, tiff::kShort, {5});
  lzw.strips[0] = {0xFF, 0xFF, 0xFF};
  const std::vector<Case> cases = {
      {"no file", TempPath("missing.tif"), "file not found.", true},
      {"empty", WriteTemp("empty.tif", {}), "unexpected end of file.", true},
      {"magic", WriteTemp("magic.tif", {'I', 'M', 42, 0}), "bad magic number.", true},
      {"bits", Write(Small().Set(tiff::kBitsPerSample, tiff::kShort, {17})), "bad bits per sample.", true},
      {"compression", Write(Small().Set(tiff::kCompression, tiff::kShort, {8})), "unknown image compression method.",
       false},
      {"strip count", Write(Small().Set(tiff::kRowsPerStrip, tiff::kShort, {1})), "bad number of strip offset.",
       false},
      {"short strip", Write(short_strip), "too few codes.", false},
      {"LZW garbage", Write(lzw), "LZW bad code after clear code.", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome program = Meter(GRIDMETER, c.path, {"3"});
    ASSERT_EQ(program, Failed(c.path + " : " + c.message + "\n"));

    std::string warnings;
    rif::ImageFile image(Collecting(warnings));
    const bool opened = image.Open(c.path);
    EXPECT_EQ(opened, !c.at_open);
    if (opened) {
      EXPECT_TRUE(AllRows(image).size() < 6);
    }
    EXPECT_TRUE(image.failed());
    EXPECT_EQ(image.failure().status, 1);
    EXPECT_EQ(image.failure().message, c.message);
    EXPECT_EQ(warnings, "");
  }
}

// A field stored in a type or count that the programs' lookups do not take
// is read by them as absent: a BitsPerSample of type LONG gives 1 bit, and
// gridmeter measured the file's bytes as 1-bit samples with status 0. A
// strict handle (the newer front ends') refuses it, naming the field, and
// a directory given as the file too; the programs keep their reading.
TEST(Handle, AStrictHandleRefusesFieldsThatTheProgramsReadAsAbsent) {
  struct Case {
    const char *label;
    File file;
    const char *strict;  // the strict handle's message
    const char *grid;    // gridmeter's line on the file, as ever (null: its error)
    const char *error;   // gridmeter's error or warning on the file
    // regionmeter's (the wider reader's, which takes a BitsPerSample per
    // sample), where it differs from the strict handle's.
    const char *wide = nullptr;
  };
  File bits_long = Small(), bits_three = Small(), samples_long = Small(), width_three = Small(),
       rows_byte = Small(), fill_long = Small();
  bits_long.Set(tiff::kBitsPerSample, tiff::kLong, {8});
  bits_three.Set(tiff::kBitsPerSample, tiff::kShort, {8, 8, 8});
  samples_long.Set(tiff::kSamplesPerPixel, tiff::kLong, {0xFFFFFFFF});
  width_three.Set(tiff::kImageWidth, tiff::kShort, {3, 3, 3});
  rows_byte.Set(tiff::kRowsPerStrip, tiff::kByte, {1});
  fill_long.Set(tiff::kFillOrder, tiff::kLong, {2});
  // 1-bit rows from the bytes 1 and 4: every sample 0, and the strip's
  // other bytes left over.
  const char *kAsOneBit = "0.000000\t0.000000\n";
  const std::vector<Case> cases = {
      {"BitsPerSample LONG", bits_long, "field BitsPerSample has type LONG and count 1; the reader takes a single SHORT.",
       kAsOneBit, "too many codes (warning).",
       "field BitsPerSample has type LONG and count 1; the reader takes one SHORT, or one per sample."},
      {"BitsPerSample 3 SHORT", bits_three,
       "field BitsPerSample has type SHORT and count 3; the reader takes a single SHORT.", kAsOneBit,
       "too many codes (warning).",
       "field BitsPerSample has type SHORT and count 3; the reader takes one SHORT, or one per sample."},
      {"SamplesPerPixel LONG 2^32 - 1", samples_long,
       "field SamplesPerPixel has type LONG and count 1; the reader takes a single SHORT.", "10.000000\t6.000000\n",
       nullptr},
      {"ImageWidth 3 SHORT", width_three,
       "field ImageWidth has type SHORT and count 3; the reader takes a single SHORT or LONG.", nullptr,
       "missing image size."},
      {"RowsPerStrip BYTE", rows_byte,
       "field RowsPerStrip has type BYTE and count 1; the reader takes a single SHORT or LONG.",
       "10.000000\t6.000000\n", nullptr},
      {"FillOrder LONG", fill_long, "field FillOrder has type LONG and count 1; the reader takes a single SHORT.",
       "10.000000\t6.000000\n", nullptr},
  };
  rif::Options strict;
  strict.strict = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Write(c.file);
    rif::ImageFile image(strict);
    EXPECT_TRUE(!image.Open(path) || !image.StartRows());
    EXPECT_EQ(image.failure().message, c.strict);
    const std::string error = c.error != nullptr ? path + " : " + c.error + "\n" : "";
    EXPECT_EQ(Meter(GRIDMETER, path, {"1"}), c.grid != nullptr ? (Outcome{0, c.grid, error}) : Failed(error));
    EXPECT_EQ(Meter(REGIONMETER, path, {"--grid", "1"}),
              Failed(path + " : " + (c.wide != nullptr ? c.wide : c.strict) + "\n"));
  }
  const std::string folder = TempPath("folder.tif");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  rif::ImageFile image(strict);
  EXPECT_FALSE(image.Open(folder));
  EXPECT_EQ(image.failure().message, "is a directory.");
  EXPECT_EQ(Meter(GRIDMETER, folder, {"1"}), Failed(folder + " : unexpected end of file.\n"));
  EXPECT_EQ(Meter(SWEEPMETER, folder, {}), Failed(folder + " : is a directory.\n"));
}

TEST(Handle, AFailedHandleRefusesUntilOpenedAfresh) {
  const std::string broken = Write(Small().Set(tiff::kPredictor, tiff::kShort, {3}));
  rif::ImageFile image;
  ASSERT_TRUE(image.Open(broken));
  EXPECT_FALSE(image.StartRows());
  const rif::Failure first = image.failure();
  EXPECT_EQ(first.message, "unknown differencing predictor.");
  // Every call refuses and leaves the first failure as it was.
  std::uint16_t row[3];
  std::optional<std::string> text;
  EXPECT_EQ(image.ReadRow(), nullptr);
  EXPECT_FALSE(image.ReadRowInto(row));
  EXPECT_FALSE(image.StartRows());
  EXPECT_FALSE(image.ReadDescription(text));
  EXPECT_TRUE(image.failed());
  EXPECT_EQ(image.failure().message, first.message);
  // A new file starts afresh on the same handle, and so does Close.
  ASSERT_TRUE(image.Open(Write(Small())));
  EXPECT_FALSE(image.failed());
  EXPECT_EQ(AllRows(image), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
  image.Close();
  EXPECT_FALSE(image.failed());
  EXPECT_EQ(image.ReadRow(), nullptr);
  EXPECT_EQ(image.failure().message, "no image file open.");
}

TEST(Handle, CallsOutOfTurnFailWithTheirOwnMessage) {
  rif::ImageFile unopened;
  EXPECT_FALSE(unopened.StartRows());
  EXPECT_EQ(unopened.failure().message, "no image file open.");

  rif::ImageFile image;
  ASSERT_TRUE(image.Open(Write(Small())));
  ASSERT_NE(image.ReadRow(), nullptr);
  std::optional<std::string> text;
  EXPECT_FALSE(image.ReadDescription(text));
  EXPECT_EQ(image.failure().message, "image description asked for after the rows.");
}

TEST(Handle, OpeningAgainAndAgainReleasesEachFile) {
  // A handle opened anew, before or after its rows, closes what it held:
  // the descriptors stay as many as before (and LeakSanitizer sees no block).
  const std::string path = Write(Small());
  const auto descriptors = [] {
    int open = 0;
    for (int fd = 0; fd < 1024; ++fd) open += fcntl(fd, F_GETFD) != -1;
    return open;
  };
  const int before = descriptors();
  rif::ImageFile image;
  for (int k = 0; k < 50; ++k) {
    ASSERT_TRUE(image.Open(path));
    if (k % 2 == 1) {
      ASSERT_NE(image.ReadRow(), nullptr);
    }
  }
  EXPECT_EQ(descriptors(), before + 1);
  image.Close();
  EXPECT_EQ(descriptors(), before);
}

TEST(Handle, WarningsGoToTheSinkWithTheHandlesCopyOfThePath) {
  File extra = Small();
  extra.strips[0].push_back(0);
  std::string path = Write(extra);
  const std::string shown = path;
  std::string warnings;
  rif::ImageFile image(Collecting(warnings));
  ASSERT_TRUE(image.Open(std::string(path)));  // a temporary: the handle keeps its own copy
  path.assign(path.size(), 'x');
  EXPECT_EQ(AllRows(image).size(), 6u);
  EXPECT_FALSE(image.failed());
  EXPECT_EQ(warnings, shown + " : too many codes (warning).\n");
  EXPECT_EQ(image.path(), shown);
  // The default sink writes standard error as the programs do.
  EXPECT_EQ(Isolated([&] {
              rif::ImageFile plain;
              if (plain.Open(shown)) AllRows(plain);
            }),
            (Outcome{0, "", shown + " : too many codes (warning).\n"}));
}

TEST(Handle, AnExceptionFromTheSinkPassesThroughAndReleasesTheFile) {
  File extra = Small();
  extra.strips[0].push_back(0);
  rif::Options options;
  options.warn = [](const char *, const char *text) { throw std::runtime_error(text); };
  rif::ImageFile image(options);
  ASSERT_TRUE(image.Open(Write(extra)));
  EXPECT_THROW(AllRows(image), std::runtime_error);
  EXPECT_TRUE(image.failed());
  EXPECT_EQ(image.failure().message, "reading stopped by the caller's exception.");
  EXPECT_EQ(image.ReadRow(), nullptr);
}

TEST(Handle, RowsAreTheSameByEitherCallFromAFileOrAStream) {
  // 12-bit samples, PackBits, big-endian, several strips, a small block.
  std::vector<std::uint16_t> samples;
  for (int k = 0; k < 5 * 7; ++k) samples.push_back(static_cast<std::uint16_t>(k * 117 % 4096));
  File f = tiff::Gray(5, 7, 12, {}, 3);
  f.big_endian = true;
  for (int s = 0; s < 3; ++s) {
    const std::vector<std::uint16_t> part(samples.begin() + s * 15, samples.begin() + std::min(35, (s + 1) * 15));
    f.strips.push_back(tiff::PackBits(tiff::Pack(part, 5, 12, true)));
  }
  f.Set(tiff::kCompression, tiff::kShort, {32773});
  const std::string path = Write(f);

  rif::Options small;
  small.block = 13;
  rif::ImageFile by_row(small), into, streamed;
  ASSERT_TRUE(by_row.Open(path));
  EXPECT_EQ(AllRows(by_row), samples);

  ASSERT_TRUE(into.Open(path));
  std::vector<std::uint16_t> rows(samples.size());
  for (std::uint32_t j = 0; j < 7; ++j) ASSERT_TRUE(into.ReadRowInto(&rows[j * 5]));
  std::uint16_t spare[5];
  EXPECT_FALSE(into.ReadRowInto(spare));  // no rows left, and no failure
  EXPECT_FALSE(into.failed());
  EXPECT_EQ(rows, samples);

  ASSERT_TRUE(streamed.Open("memory", std::fopen(path.c_str(), "rb")));
  EXPECT_EQ(AllRows(streamed), samples);

  rif::ImageFile moved = std::move(streamed);
  EXPECT_EQ(moved.rows_read(), 7u);
}

TEST(Handle, APipeIsNotSeekable) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const tiff::Bytes bytes = Small().Build();
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(ends[1]);
  rif::ImageFile image;
  EXPECT_FALSE(image.Open("pipe", fdopen(ends[0], "rb")));
  EXPECT_EQ(image.failure().message, "file not seekable.");
}

TEST(Handle, DescriptionAsStoredOrNone) {
  File described = Small();
  described.Set(tiff::kImageDescription, tiff::kAscii, {'a', 'b', 'c', 'd', 'e', 0});
  rif::ImageFile image;
  std::optional<std::string> text;
  ASSERT_TRUE(image.Open(Write(described)));
  ASSERT_TRUE(image.ReadDescription(text));
  EXPECT_EQ(text, std::string("abcde\0", 6));
  EXPECT_EQ(AllRows(image).size(), 6u);  // the rows still start where they should
  ASSERT_TRUE(image.Open(Write(Small())));
  ASSERT_TRUE(image.ReadDescription(text));
  EXPECT_FALSE(text.has_value());
}

TEST(Meters, RefuseWhatTheyCannotMeasure) {
  const std::uint16_t row[3] = {1, 2, 3};
  meters::GridMeter grid(3, 1, 1.0, 1.0, {2, false});
  EXPECT_TRUE(grid.AddRow(row));
  EXPECT_TRUE(grid.complete());
  EXPECT_FALSE(grid.AddRow(row));  // beyond the height
  const meters::Measure g = grid.Result();
  EXPECT_EQ(g.length, 6.0);
  EXPECT_EQ(g.area, 2.0);
  EXPECT_TRUE(g.counted);
  // Sizes whose sums round are added one by one, in the programs' order.
  meters::GridMeter added(3, 1, 0.1, 0.3, {2, false});
  added.AddRow(row);
  EXPECT_FALSE(added.Result().counted);
  EXPECT_EQ(added.Result().length, ((((0.1 + 0.3) + 0.1) + 0.3) + 0.1) + 0.1);

  EXPECT_FALSE(meters::CurveMeter(3, 1, 0, 1.0, 1.0, {2.0, false}).ok());
  EXPECT_FALSE(meters::CurveMeter(3, 1, 1 << 30, 1.0, 1.0, {2.0, false}).ok());  // a sub-grid beyond memory
  meters::CurveMeter curve(3, 1, 1, 1.0, 1.0, {2.0, false});
  ASSERT_TRUE(curve.ok());
  EXPECT_TRUE(curve.AddRow(row));
  EXPECT_FALSE(curve.AddRow(row));
  EXPECT_TRUE(curve.complete());
}

TEST(Meters, WordsAreReadAsThePrograms) {
  EXPECT_EQ(meters::GridLevel::FromWord("-12x").value, 12);
  EXPECT_TRUE(meters::GridLevel::FromWord("-12x").below);
  EXPECT_EQ(meters::GridLevel::FromWord("99999999999").value, INT32_MAX);
  EXPECT_EQ(meters::GridLevel::FromWord("auto").value, 0);
  EXPECT_EQ(meters::CurveLevel::FromWord("127.5").value, 127.5);
  EXPECT_TRUE(meters::CurveLevel::FromWord("--5").below);
  EXPECT_EQ(meters::CurveLevel::FromWord("--5").value, -5.0);
  EXPECT_EQ(meters::ToInt("-99999999999"), INT32_MIN);
}

}  // namespace
