// Concurrency: the library measures many files at once on several threads,
// each through a handle and meters of its own, and every run gives exactly
// what the programs print one by one: result lines, warnings, messages and
// status; the region and sweep meters and the inspector give on several
// threads what they give one call after another. The ThreadSanitizer build
// runs this test (label "threads").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include "in_process.h"
#include "meters.h"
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

// --- The other meters and the inspector ------------------------------------------------

enum class Kind { kRegionsGrid4, kRegionsGrid8, kRegionsCurve, kSweep, kInspect };

struct LibraryCase {
  Kind kind;
  std::string path;
  int segment;
};

// Every double as its exact bits (%a), so that "the same" means the same.
void Put(std::string &text, double value) {
  char digits[40];
  std::snprintf(digits, sizeof digits, " %a", value);
  text += digits;
}
void Put(std::string &text, std::int64_t value) { text += " " + std::to_string(value); }

// One call of the library on one file, as text: what the meter gave, or
// the reader's failure, and the warnings.
std::string RunOnce(const LibraryCase &c) {
  std::string text;
  if (c.kind == Kind::kInspect) {
    const rif::Directory d = rif::Inspect(c.path);
    text = d.failure.message;
    Put(text, std::int64_t{d.pages});
    for (const rif::Entry &e : d.entries) {
      Put(text, std::int64_t{e.tag});
      Put(text, static_cast<std::int64_t>(e.count));
      for (double v : e.values) Put(text, v);
      text += " " + e.text;
    }
    return text;
  }
  rif::Options options;
  options.strict = true;
  options.warn = [&text](const char *, const char *warning) { text += std::string(warning) + ";"; };
  rif::ImageFile image(options);
  if (!image.Open(c.path) || !image.StartRows()) return text + image.failure().message;
  const std::uint32_t w = image.width(), h = image.height();
  if (c.kind == Kind::kSweep) {
    meters::SweepMeter meter(w, h, image.bits(), {0, 65535, 4369}, false, 0.7, 1.3, c.segment, false);
    while (const std::uint16_t *row = image.ReadRow()) meter.AddRow(row);
    if (image.failed()) return text + image.failure().message;
    for (const meters::SweepRow &r : meter.Result()) {
      Put(text, std::int64_t{r.level});
      for (double v : {r.grid_length, r.grid_area, r.curve_length, r.curve_area}) Put(text, v);
      for (std::int64_t v : {r.euler4, r.euler8, r.curve_euler}) Put(text, v);
    }
    return text;
  }
  const meters::CurveLevel curve_level{127.5, false};
  const meters::GridLevel grid_level{128, false};
  const auto meter = c.kind == Kind::kRegionsCurve
                         ? std::make_unique<meters::RegionMeter>(w, h, c.segment, 1.0, 1.0, curve_level)
                         : std::make_unique<meters::RegionMeter>(w, h, 0.3, 1.7, grid_level,
                                                                 c.kind == Kind::kRegionsGrid4 ? 4 : 8);
  while (const std::uint16_t *row = image.ReadRow()) {
    meter->AddRow(row);
    for (const meters::RegionMeasure &r : meter->Finished()) {
      for (std::int64_t v : {r.x, r.y, r.holes, r.x0, r.y0, r.x1, r.y1}) Put(text, v);
      Put(text, static_cast<std::int64_t>(r.pixels));
      Put(text, r.area);
      Put(text, r.perimeter);
      text += r.border ? " b;" : ";";
    }
  }
  return image.failed() ? text + image.failure().message : text;
}

TEST(Threads, RegionsSweepsAndListingsGiveWhatOneCallAfterAnotherGives) {
  std::vector<std::string> paths = KeptFiles();
  std::mt19937 random(7);
  for (int n = 0; n < 20; ++n) paths.push_back(WriteTemp("threads-more.tif", Generate(random).file));
  std::vector<LibraryCase> cases;
  for (const std::string &path : paths)
    for (const LibraryCase &c : {LibraryCase{Kind::kRegionsGrid4, path, 1}, LibraryCase{Kind::kRegionsGrid8, path, 1},
                                LibraryCase{Kind::kRegionsCurve, path, 1}, LibraryCase{Kind::kRegionsCurve, path, 2},
                                LibraryCase{Kind::kSweep, path, 2}, LibraryCase{Kind::kInspect, path, 1}})
      cases.push_back(c);
  std::vector<std::string> serial;
  for (const LibraryCase &c : cases) serial.push_back(RunOnce(c));

  constexpr unsigned kThreads = 4;
  std::vector<std::vector<std::size_t>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::size_t> order(cases.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), std::mt19937(100 + t));
      for (std::size_t k : order)
        if (RunOnce(cases[k]) != serial[k]) wrong[t].push_back(k);
    });
  }
  for (std::thread &t : threads) t.join();
  for (unsigned t = 0; t < kThreads; ++t)
    for (std::size_t k : wrong[t])
      ADD_FAILURE() << "thread " << t << ": kind " << static_cast<int>(cases[k].kind) << " on " << cases[k].path;
  // Measurements and failures are both among them.
  const auto failed = std::count_if(serial.begin(), serial.end(), [](const std::string &s) { return !s.empty() && s.back() == '.'; });
  EXPECT_GT(failed, 20);
  EXPECT_GT(static_cast<long>(serial.size()) - failed, 200);
}

}  // namespace
