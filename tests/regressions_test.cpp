// Replays the inputs kept from fuzzing (fuzz/regressions): each NAME.tif runs
// as NAME.expect says, and must end exactly so.
//
// NAME.expect:  line 1, the program and its arguments, FILE standing for the
// path; line 2, the exit status; then the expected output lines, each
// prefixed "out: " (standard output) or "err: " (standard error), with FILE
// again standing for the path.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"

namespace {

namespace fs = std::filesystem;

TEST(Regressions, KeptInputsEndAsExpected) {
  int replayed = 0;
  for (const auto &entry : fs::directory_iterator(REGRESSIONS)) {
    if (entry.path().extension() != ".expect") continue;
    const std::string path = fs::path(entry.path()).replace_extension(".tif").string();
    Replay replay = ReadReplay(entry.path().string(), path);
    std::vector<std::string> &argv = replay.argv;
    ASSERT_FALSE(argv.empty()) << entry.path();
    argv[0] = argv[0] == "curvemeter" ? CURVEMETER : GRIDMETER;
    EXPECT_EQ(RunProgram(argv), replay.expected) << entry.path().filename();
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "no inputs kept";
}

}  // namespace
