// Concurrency: the library measures many files at once on several threads,
// each through a handle and meters of its own, and every run gives exactly
// what the programs print one by one: result lines, warnings, messages and
// status. The ThreadSanitizer build runs this test (label "threads").
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "in_process.h"
#include "process.h"
#include "variants.h"

namespace {

struct Case {
  Program program;
  std::string path;
  std::vector<std::string> args;
  Outcome expected;
};

std::string Shown(const Case &c) {
  std::string line = c.program == Program::kGridmeter ? "gridmeter " : "curvemeter ";
  line += c.path;
  for (const std::string &word : c.args) line += " " + word;
  return line;
}

// Kept files and generated ones (broken ones among them), each with words
// for both programs: sizes whose sums round, segments, both sides, a word
// between two samples.
std::vector<Case> Cases() {
  std::vector<std::string> paths = KeptFiles();
  std::mt19937 random(99);
  for (int n = 0; n < 60; ++n) paths.push_back(WriteTemp("threads.tif", Generate(random).file));
  const std::vector<std::vector<std::string>> grid_words = {{"1"}, {"-3"}, {"0.3", "1.7", "128"}};
  const std::vector<std::vector<std::string>> curve_words = {{"1"}, {"2", "-127.5"}, {"0.7", "1.3", "3", "40000"}};
  std::vector<Case> cases;
  for (const std::string &path : paths) {
    for (const auto &args : grid_words) cases.push_back({Program::kGridmeter, path, args, {}});
    for (const auto &args : curve_words) cases.push_back({Program::kCurvemeter, path, args, {}});
  }
  for (Case &c : cases) {
    std::vector<std::string> argv = {c.program == Program::kGridmeter ? GRIDMETER : CURVEMETER, c.path};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    c.expected = RunProgram(argv);
  }
  return cases;
}

TEST(Threads, EveryRunGivesWhatTheProgramsPrint) {
  const std::vector<Case> cases = Cases();
  constexpr unsigned kThreads = 4;
  std::vector<std::vector<std::string>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cases, &wrong, t] {
      // Each thread goes through every case from its own start, in its own
      // order, so that different files and decoders overlap.
      std::vector<std::size_t> order(cases.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      for (std::size_t k : order) {
        const Case &c = cases[k];
        const Outcome got = InProcess(c.program, c.path, c.args);
        if (got != c.expected) {
          std::ostringstream text;
          text << Shown(c) << ": " << got << " against " << c.expected;
          wrong[t].push_back(text.str());
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (unsigned t = 0; t < kThreads; ++t)
    for (const std::string &line : wrong[t]) ADD_FAILURE() << "thread " << t << ": " << line;

  // Both successes and failures are among the cases.
  const auto failed = std::count_if(cases.begin(), cases.end(), [](const Case &c) { return c.expected.status != 0; });
  EXPECT_GT(failed, 30);
  EXPECT_GT(static_cast<long>(cases.size()) - failed, 300);
}

}  // namespace
