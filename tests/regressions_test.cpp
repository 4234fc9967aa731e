// Replays the inputs kept from fuzzing (fuzz/regressions): each NAME.tif runs
// as NAME.expect says, and must end exactly so.
//
// NAME.expect:  line 1, the program and its arguments, FILE standing for the
// path; line 2, the exit status; then the expected output lines, each
// prefixed "out: " (standard output) or "err: " (standard error), with FILE
// again standing for the path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.h"

namespace {

namespace fs = std::filesystem;

std::string Fill(std::string text, const std::string &path) {
  for (std::size_t at = 0; (at = text.find("FILE", at)) != std::string::npos; at += path.size())
    text.replace(at, 4, path);
  return text;
}

TEST(Regressions, KeptInputsEndAsExpected) {
  int replayed = 0;
  for (const auto &entry : fs::directory_iterator(REGRESSIONS)) {
    if (entry.path().extension() != ".expect") continue;
    const fs::path image = fs::path(entry.path()).replace_extension(".tif");
    const std::string path = image.string();
    std::ifstream in(entry.path());
    std::string command, line;
    std::getline(in, command);
    Outcome expected;
    in >> expected.status;
    std::getline(in, line);
    while (std::getline(in, line)) {
      if (line.rfind("out: ", 0) == 0) expected.out += Fill(line.substr(5), path) + "\n";
      if (line.rfind("err: ", 0) == 0) expected.err += Fill(line.substr(5), path) + "\n";
    }
    std::istringstream words(command);
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(Fill(word, path));
    ASSERT_FALSE(argv.empty()) << entry.path();
    argv[0] = argv[0] == "curvemeter" ? CURVEMETER : GRIDMETER;
    EXPECT_EQ(RunProgram(argv), expected) << entry.path().filename();
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "no inputs kept";
}

}  // namespace
