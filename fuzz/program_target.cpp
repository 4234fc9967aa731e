// Fuzz target for one program (gridmeter, or curvemeter with
// FUZZ_CURVEMETER): runs the program as the library composes it
// (tests/in_process.h) on the input with the words that its last byte
// picks, and compares all it prints and its exit status with what they
// must be: the plain measurement (tests/plain.h) of the samples that a
// whole reading through the handle gives, after that reading's warnings,
// or that reading's error; the program's own errors where its words call
// for them, after the warnings. The program reads in blocks of a size that
// the input's length picks; the whole reading with the whole buffer. Any
// disagreement aborts.
//
// With METERS_FUZZ_ARGS set in the environment, each input's command line
// is printed, for fuzz/keep.sh.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "in_process.h"
#include "outcome.h"
#include "plain.h"

using namespace fuzz;

namespace {

#ifdef FUZZ_CURVEMETER
constexpr Program kProgram = Program::kCurvemeter;
const char *const kUsage = "usage : curvemeter TIFF {Ux Uy} {segment} threshold\n";
constexpr int kBeyondMemory = 1000000;  // a segment whose sub-grid no machine holds
// curvemeter measures a sample in a few hundred operations, the plain
// measurement again: smaller images keep the runs at thousands a second.
constexpr std::size_t kSamples = std::size_t{1} << 14;
constexpr std::size_t kSubCells = std::size_t{1} << 14;  // (width + 1) (height + 1) segment^2
#else
constexpr Program kProgram = Program::kGridmeter;
const char *const kUsage = "usage : gridmeter TIFF {Ux Uy} threshold\n";
constexpr std::size_t kSamples = kBudget;
#endif

Outcome Ended(int status, const std::string &out, const std::string &err) {
  Outcome o;
  o.status = status;
  o.out = out;
  o.err = err;
  return o;
}

// What the program must do, given how the whole reading went. The lines
// are written out here, as the harness's warning sink writes its own, and
// not by rif::ErrorLine and rif::WarningLine, which the composed programs
// use: a change of either line shows as a disagreement.
Outcome Expected(const Words &words, const Reading &read) {
  if (read.failure.status != 0)
    return Ended(read.failure.status, "", read.warnings + Path() + " : " + read.failure.message + "\n");
#ifdef FUZZ_CURVEMETER
  if (words.segment <= 0) return Ended(1, "", read.warnings + "bad segment number.\n");
  if (words.segment == kBeyondMemory) return Ended(1, "", read.warnings + "memory allocation error.\n");
  return Ended(0, PlainCurve(read.width, read.height, read.samples, words.Ux, words.Uy, words.segment, words.threshold),
               read.warnings);
#else
  return Ended(0, PlainGrid(read.width, read.height, read.samples, words.Ux, words.Uy, words.threshold), read.warnings);
#endif
}

std::string Command(const Words &words) {
  std::string line;
  for (std::size_t k = 0; k < words.argv.size(); ++k) line += (k == 0 ? "" : " ") + (k == 1 ? "FILE" : words.argv[k]);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Serve input(data, size);
  const Words words = Choose(kProgram == Program::kCurvemeter, size > 0 ? data[size - 1] : 0);
  static const bool show = std::getenv("METERS_FUZZ_ARGS") != nullptr;
  if (show) std::fprintf(stderr, "%s\n", Command(words).c_str());

  Outcome expected = Ended(1, "", kUsage);
  if (!words.usage) {
    // An image whose rows go on past the budget stays out of the corpus.
    static Reading whole;
    Plan plan;
    plan.budget = kSamples;
    if (!Read(plan, whole)) return -1;
#ifdef FUZZ_CURVEMETER
    const std::uint64_t cells = (std::uint64_t{whole.width} + 1) * (std::uint64_t{whole.height} + 1);
    if (whole.failure.status == 0 && words.segment > 0 && words.segment != kBeyondMemory &&
        cells * static_cast<std::uint64_t>(words.segment * words.segment) > kSubCells)
      return -1;
#endif
    expected = Expected(words, whole);
  }

  int streams = 0;  // the program's streams over the input still open
  Source source;
  if (InMemory()) source.open = [&streams] { return OpenServed(&streams); };
  source.block = Block(static_cast<unsigned>(size));
  const std::vector<std::string> args(words.argv.begin() + 2, words.argv.end());
  const Outcome got = InProcess(kProgram, Path(), args, source);
  if (streams != 0) Finding(Command(words) + ": the program's handle left its stream open");
  if (got != expected) {
    Finding(Command(words) + ": the program against the plain measurement\n  status " + std::to_string(got.status) +
            ", out \"" + got.out + "\", err \"" + got.err + "\"\nagainst\n  status " +
            std::to_string(expected.status) + ", out \"" + expected.out + "\", err \"" + expected.err + "\"");
  }
  return 0;
}
