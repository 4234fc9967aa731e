// Output that cannot be written is an error in every program: standard
// output on a full disk, closed, or a pipe whose reader is gone (SIGPIPE
// ignored, as a shell script or a Python parent may leave it). Each run
// must end with status 1 and one line on standard error that says what was
// lost and why; nothing else of the run changes. These runs used to end
// with status 0 (regionmeter with 1 and no word), the results gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string kDisk = EXAMPLES "/disk.tif";

struct Program {
  const char *label;
  std::vector<std::string> argv;
};

TEST(LostOutput, EveryProgramSaysSoAndFails) {
  const std::vector<Program> programs = {
      {"gridmeter", {GRIDMETER, kDisk, "32768"}},
      {"curvemeter", {CURVEMETER, kDisk, "8", "32768"}},
      {"regionmeter", {REGIONMETER, "--grid", kDisk, "32768"}},
      {"regionmeter, curve", {REGIONMETER, kDisk, "32768"}},
      {"sweepmeter", {SWEEPMETER, "--levels", "0:65535:16384", kDisk}},
      {"sweepmeter --help", {SWEEPMETER, "--help"}},
      {"meterinfo", {METERINFO, kDisk}},
      {"meterinfo --json", {METERINFO, "--json", kDisk}},
      {"meterinfo --version", {METERINFO, "--version"}},
  };
  const struct {
    LostOutput where;
    const char *reason;
  } outputs[] = {
      {LostOutput::kFullDisk, "No space left on device"},
      {LostOutput::kClosed, "Bad file descriptor"},
      {LostOutput::kReaderGone, "Broken pipe"},
  };
  for (const Program &p : programs)
    for (const auto &o : outputs)
      EXPECT_EQ(RunProgramTo(p.argv, o.where), Failed(std::string("standard output : ") + o.reason + ".\n"))
          << p.label << ", " << o.reason;
}

// A warning or a failure of the file comes first, as ever: the lost output
// is said after it, and the file's own status stands.
TEST(LostOutput, AfterTheFilesOwnMessages) {
  const std::string absent = TempPath("absent.tif");
  EXPECT_EQ(RunProgramTo({GRIDMETER, absent, "5"}, LostOutput::kFullDisk), Failed(absent + " : file not found.\n"));
}

}  // namespace
