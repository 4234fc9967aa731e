// gridmeter end to end: standard output, standard error and exit status.
#include <gtest/gtest.h>

#include "process.h"
#include "tiff_builder.h"

namespace {

using Rows = std::vector<std::vector<std::uint16_t>>;

Outcome Gridmeter(const std::string &path, std::vector<std::string> args) { return Meter(GRIDMETER, path, args); }

struct Case {
  const char *label;
  Rows rows;
  std::vector<std::string> args;  // after the path
  const char *printed;
};

TEST(Gridmeter, Measures) {
  const Rows one5 = {{5}}, spot = {{0, 0, 0}, {0, 5, 0}, {0, 0, 0}};
  const std::vector<Case> cases = {
      {"region pixel, outside border", one5, {"3"}, "4.000000\t1.000000\n"},
      {"nothing selected", one5, {"6"}, "0.000000\t0.000000\n"},
      {"low samples: border inside, pixel not", one5, {"-3"}, "4.000000\t0.000000\n"},
      {"upper bound inclusive", one5, {"-5"}, "0.000000\t1.000000\n"},
      {"pixel sizes", one5, {"2", "3", "5"}, "10.000000\t6.000000\n"},
      {"largest sample", {{65535}}, {"65535"}, "4.000000\t1.000000\n"},
      {"above every sample", {{65535}}, {"65536"}, "0.000000\t0.000000\n"},
      {"word 0 selects all", spot, {"0"}, "0.000000\t9.000000\n"},
      {"-65535 selects all", {{65535, 3}}, {"-65535"}, "0.000000\t2.000000\n"},
      {"--5 selects nothing", {{0, 3}}, {"--5"}, "0.000000\t0.000000\n"},
      {"-0: zeros and border", spot, {"-0"}, "4.000000\t8.000000\n"},
      {"high samples", {{1, 9, 9}, {9, 1, 9}}, {"5"}, "12.000000\t4.000000\n"},
      {"low samples, complement", {{1, 9, 9}, {9, 1, 9}}, {"-5"}, "12.000000\t2.000000\n"},
      {"every border side", {{5, 5, 5}, {5, 5, 5}}, {"-4"}, "10.000000\t0.000000\n"},
      {"width 1", {{1}, {9}, {9}}, {"0.5", "2", "5"}, "9.000000\t2.000000\n"},
      {"height 1", {{5, 5, 5}}, {"2", "3", "5"}, "18.000000\t18.000000\n"},
      {"negative size", {{3, 7}, {0, 0}}, {"-2", "1", "5"}, "-2.000000\t-2.000000\n"},
      {"numeric prefixes", {{3, 7}, {0, 0}}, {" 2e0px", "+1.5x", "5.9 "}, "7.000000\t3.000000\n"},
      // Words beyond an int are clamped: nothing reaches 2^31 - 1, and
      // everything lies at or below it.
      {"threshold beyond an int", {{65535}}, {"99999999999"}, "0.000000\t0.000000\n"},
      {"low threshold beyond an int", {{65535}}, {"-99999999999"}, "0.000000\t1.000000\n"},
      {"threshold below an int", {{0}}, {"-99999999999x"}, "0.000000\t1.000000\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(Gridmeter(Picture(c.rows), c.args), Printed(c.printed)) << c.label;
}

TEST(Gridmeter, UsageBeforeTheImageIsOpened) {
  const std::string usage = "usage : gridmeter TIFF {Ux Uy} threshold\n";
  const std::string valid = Picture({{5}});
  EXPECT_EQ(RunProgram({GRIDMETER}), Failed(usage));
  EXPECT_EQ(Gridmeter(valid, {}), Failed(usage));
  EXPECT_EQ(Gridmeter(valid, {"1", "5"}), Failed(usage));
  EXPECT_EQ(Gridmeter(valid, {"1", "1", "1", "5"}), Failed(usage));
  EXPECT_EQ(Gridmeter("/nonexistent/x.tif", {"1", "5"}), Failed(usage));
}

// A word in which no number starts would read as 0: the glob that matched
// three files measured with Ux = 0 (0.000000 0.000000), "otsu" the whole
// image, "-" the zeros. These used to print such lines with status 0; they
// get the usage line now, before the file is opened. A numeric prefix is
// still the number ("numeric prefixes" above).
TEST(Gridmeter, WordsWithoutANumberAreUsageErrors) {
  const std::string usage = "usage : gridmeter TIFF {Ux Uy} threshold\n";
  const std::string valid = Picture({{7, 8}});
  const std::vector<std::vector<std::string>> cases = {
      {valid, valid, valid, "108"},  // was 0.000000 0.000000
      {valid, "otsu"},               // was 2.000000 ... the whole image
      {valid, "-"},                  // was the zeros and the frame
      {valid, "--"},
      {valid, "2", "3", "x"},        // was 0.000000 12.000000
      {valid, "", "1", "5"},
      {valid, "px", "1", "5"},
      {"/nonexistent/x.tif", "x"},   // before the file is looked for
  };
  for (const auto &words : cases) {
    std::vector<std::string> argv = {GRIDMETER};
    argv.insert(argv.end(), words.begin(), words.end());
    EXPECT_EQ(RunProgram(argv), Failed(usage)) << words.back();
  }
}

TEST(Gridmeter, ReaderMessagesPassThrough) {
  const std::string absent = TempPath("absent.tif");
  EXPECT_EQ(Gridmeter(absent, {"5"}), Failed(absent + " : file not found.\n"));
  tiff::File f = tiff::Gray(2, 1, 8, {{1}});
  const std::string short_strip = WriteTemp("short.tif", f.Build());
  EXPECT_EQ(Gridmeter(short_strip, {"2", "3", "5"}), Failed(short_strip + " : too few codes.\n"));
  f.strips[0] = {1, 2, 3};
  const std::string long_strip = WriteTemp("long.tif", f.Build());
  EXPECT_EQ(Gridmeter(long_strip, {"2"}),
            (Outcome{0, "4.000000\t1.000000\n", long_strip + " : too many codes (warning).\n"}));
}

TEST(Gridmeter, SidesAreAddedOneByOne) {
  // A million alternating pixels in one row: 2 x 10^6 sides of 0.1 each. The
  // sum taken one side at a time drifts from 200000 in the printed digits;
  // a product of counts would not.
  const std::uint32_t width = 1000000;
  std::vector<std::uint16_t> samples(width);
  for (std::uint32_t k = 0; k < width; k += 2) samples[k] = 1;
  tiff::File f = tiff::Gray(width, 1, 1, {tiff::Pack(samples, width, 1, true)});
  f.big_endian = true;
  const std::string path = WriteTemp("stripes.tif", f.Build());
  EXPECT_EQ(Gridmeter(path, {"0.1", "0.1", "1"}), Printed("200000.000007\t5000.000000\n"));
}

}  // namespace
