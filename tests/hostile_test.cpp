// Hostile files against both programs: each ends with its exact lines and
// status, well under a second and in a few MB, whatever it claims.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "process.h"
#include "tiff_builder.h"

namespace {

using tiff::File;

// 2 x 2 samples 1 2 / 3 4: the threshold word 3 selects the bottom row.
File Base() { return tiff::Gray(2, 2, 8, {{1, 2, 3, 4}}); }

// Takes the File by value and applies the change to that copy, so each case can build its own
// altered variant inline, for example from a fresh Base().
File With(File f, const std::function<void(File &)> &change) {
  change(f);
  return f;
}

// One hostile input. Its expected outcome is written with the placeholder PATH, which the loop
// fills in before comparing. When also_curvemeter is set, curvemeter must end with exactly the
// same outcome, since the error comes from the shared reader.
struct Hostile {
  const char *label;
  std::string path;      // the file as the programs are given it
  std::string input;     // their standard input, a pipe
  Outcome grid;          // gridmeter's outcome with the word 3, "PATH" for the path
  bool also_curvemeter;  // an error of the reader, the same for both programs
};

std::string Fill(std::string text, const std::string &path) {
  // Each occurrence of PATH is replaced in turn, so a message that names the file twice gets the
  // path in both places.
  for (std::size_t at; (at = text.find("PATH")) != std::string::npos;) text.replace(at, 4, path);
  return text;
}

// Builds a failed outcome whose only error line is the reader's message after "PATH : ", for
// example "PATH : too few codes.\n".
Outcome Error(const char *message) { return Failed(std::string("PATH : ") + message + "\n"); }

std::string Write(const File &f) { return WriteTemp("hostile.tif", f.Build()); }

std::string Folder() {
  // create_directory does not fail when the directory already exists, so repeated calls return the
  // same usable folder.
  std::string path = TempPath("folder");
  std::filesystem::create_directory(path);
  return path;
}

TEST(Hostile, FilesEndQuicklyWithTheirMessage) {
  using namespace tiff;
  // With the word 3, only pixels 3 and 4 are selected. That gives 2 pixels and 6 unit border
  // sides: 2 below, 2 above and 1 at each end.
  const Outcome bottom_row = Printed("6.000000\t2.000000\n");
  const Outcome bottom_row_warned = {0, "6.000000\t2.000000\n", "PATH : too many codes (warning).\n"};
  File many = Base();  // 65535 entries, the image's own last
  // Copies of field 3 are inserted in front until there are 65535 entries in all.
  many.fields.insert(many.fields.begin(), 65535 - many.fields.size(), many.fields[3]);
  // Every entry except the last six gets a tag 1000 + k % 60000. The last six keep their own tags,
  // so the image still decodes after tens of thousands of unrelated entries.
  for (std::size_t k = 0; k + 6 < many.fields.size(); ++k) many.fields[k].tag = static_cast<std::uint16_t>(1000 + k % 60000);

  const std::vector<Hostile> cases = {
      {"empty file", WriteTemp("empty.tif", {}), "", Error("unexpected end of file."), true},
      {"a folder", Folder(), "", Error("unexpected end of file."), true},
      {"a pipe", "/dev/stdin", [] { auto b = Base().Build(); return std::string(b.begin(), b.end()); }(),
       Error("file not seekable."), true},
      {"entries run past the end", Write(With(Base(), [](File &f) { f.entry_count = 40; })),
       "", Error("unexpected end of file."), true},
      {"65535 entries", Write(many), "", bottom_row, false},
      {"value offset past the end",
       Write(With(tiff::Gray(1, 3, 8, {{1}, {2}, {3}}, 1), [](File &f) { f.Get(kStripOffsets).at = 0xFFFFFFF0u; })),
       "", Error("unexpected end of file."), true},
      {"strip offset 0: the header's bytes", Write(With(Base(), [](File &f) { f.Set(kStripOffsets, kLong, {0}); })),
       "", Printed("8.000000\t3.000000\n"), false},
      {"strip offset 2^31", Write(With(Base(), [](File &f) { f.Set(kStripOffsets, kLong, {0x80000000u}); })),
       "", Error("unexpected end of file."), true},
      {"strip offset 2^32 - 1", Write(With(Base(), [](File &f) { f.Set(kStripOffsets, kLong, {0xFFFFFFFFu}); })),
       "", Error("unexpected end of file."), true},
      {"byte count 0", Write(With(Base(), [](File &f) { f.Set(kStripByteCounts, kLong, {0}); })),
       "", Error("too few codes."), true},
      {"byte count 2^31", Write(With(Base(), [](File &f) { f.Set(kStripByteCounts, kLong, {0x80000000u}); })),
       "", bottom_row_warned, false},
      {"byte count 2^32 - 1", Write(With(Base(), [](File &f) { f.Set(kStripByteCounts, kLong, {0xFFFFFFFFu}); })),
       "", bottom_row_warned, false},
      {"width 2^31 - 1, one byte", Write(tiff::Gray(0x7FFFFFFF, 1, 8, {{7}})), "", Error("too few codes."), true},
      {"height 2^31 - 1, one byte", Write(tiff::Gray(1, 0x7FFFFFFF, 8, {{7}})), "", Error("too few codes."), true},
      {"both 2^31 - 1, rows per strip 1", Write(With(tiff::Gray(0x7FFFFFFF, 0x7FFFFFFF, 8, {{7}}, 1), [](File &f) {
         // The offsets field claims one entry per row, about 2^31 of them. That runs far past the
         // end of the file, so the expected result is an end-of-file error.
         f.Get(kStripOffsets).count = 0x7FFFFFFF;
       })),
       "", Error("unexpected end of file."), true},
      {"rows per strip 2^32 - 1", Write(tiff::Gray(2, 2, 8, {{1, 2, 3, 4}}, 0xFFFFFFFFu)), "", bottom_row, false},
  };
  // Peak memory of an ordinary 2 x 2 run. Each hostile run may use at most 8 MB (8 * 1024 KB) more
  // than this.
  const long baseline = RunProgram({GRIDMETER, Write(Base()), "3"}).peak_kb;
  for (const Hostile &c : cases) {
    Outcome expected = c.grid;
    expected.out = Fill(expected.out, c.path);
    expected.err = Fill(expected.err, c.path);
    // gridmeter always gets the threshold word 3 and curvemeter the words 4 3, so both see the
    // same threshold as Base's comment describes.
    std::vector<Outcome> runs = {RunProgram({GRIDMETER, c.path, "3"}, c.input)};
    EXPECT_EQ(runs[0], expected) << c.label;
    if (c.also_curvemeter) {
      runs.push_back(RunProgram({CURVEMETER, c.path, "4", "3"}, c.input));
      EXPECT_EQ(runs[1], expected) << c.label << ", curvemeter";
    }
    for (const Outcome &o : runs) {
      // The half-second limit is scaled by Slowdown() for slower environments. Memory is checked
      // only where it can be measured.
      EXPECT_LT(o.seconds, 0.5 * Slowdown()) << c.label;
      if (MemoryIsMeasurable()) {
        EXPECT_LT(o.peak_kb, baseline + 8 * 1024) << c.label;
      }
    }
  }
}

}  // namespace
