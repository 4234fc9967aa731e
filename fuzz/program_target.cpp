// Fuzz target for one program (gridmeter, or curvemeter with
// FUZZ_CURVEMETER): runs the program's own main on the input with the words
// that its last byte picks, and compares all it prints and its exit status
// with what they must be: the plain measurement (tests/plain.h) of the
// image that ReadImageFile returns, after that read's warnings, or that
// read's error; the program's own errors where its words call for them.
// The program reads by rows, in blocks of a size that the input's length
// picks; ReadImageFile with the whole buffer. Any disagreement aborts.
//
// With METERS_FUZZ_ARGS set in the environment, each input's command line
// is printed, for fuzz/keep.sh.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "plain.h"

int ProgramMain(int argc, char **argv);

using namespace fuzz;

namespace {

#ifdef FUZZ_CURVEMETER
constexpr bool kCurvemeter = true;
const char *const kUsage = "usage : curvemeter TIFF {Ux Uy} {segment} threshold\n";
constexpr int kBeyondMemory = 1000000;  // a segment whose sub-grid no machine holds
// curvemeter measures a sample in a few hundred operations, the plain
// measurement again: smaller images keep the runs at thousands a second.
constexpr std::size_t kSamples = std::size_t{1} << 14;
constexpr std::size_t kSubCells = std::size_t{1} << 14;  // (width + 1) (height + 1) segment^2
#else
constexpr bool kCurvemeter = false;
const char *const kUsage = "usage : gridmeter TIFF {Ux Uy} threshold\n";
constexpr std::size_t kSamples = kBudget;
#endif

// What the program must do, given how ReadImageFile read the input.
Outcome Expected(const Words &words, const Outcome &read, const Image &image) {
  if (read.status != 0) return read;
#ifdef FUZZ_CURVEMETER
  if (words.segment <= 0) return {1, "", read.err + "bad segment number.\n"};
  if (words.segment == kBeyondMemory) return {1, "", read.err + "memory allocation error.\n"};
  return {0, PlainCurve(image.width, image.height, image.samples, words.Ux, words.Uy, words.segment, words.threshold),
          read.err};
#else
  return {0, PlainGrid(image.width, image.height, image.samples, words.Ux, words.Uy, words.threshold), read.err};
#endif
}

std::string Command(const Words &words) {
  std::string line;
  for (std::size_t k = 0; k < words.argv.size(); ++k) line += (k == 0 ? "" : " ") + (k == 1 ? "FILE" : words.argv[k]);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Serve(data, size);
  const Words words = Choose(kCurvemeter, size > 0 ? data[size - 1] : 0);
  static const bool show = std::getenv("METERS_FUZZ_ARGS") != nullptr;
  if (show) dprintf(2, "%s\n", Command(words).c_str());

  Outcome expected{1, "", kUsage};
  if (!words.usage) {
    // A claimed image beyond the budget runs only when its rows end within it.
    static Image image, rows;
    image.Clear();
    const Outcome geometry = Run([&] {
      ReadGeometry(image);
      return 0;
    });
    if (geometry.status == 0 && std::uint64_t{image.width} * image.height > kSamples) {
      bool fits = true;
      Run([&] {
        rows.Clear();
        fits = ReadRows(rows, kSamples);
        return 0;
      });
      if (!fits) return -1;
    }
    image.Clear();
    const Outcome read = Run([&] {
      ReadWhole(image);
      return 0;
    });
#ifdef FUZZ_CURVEMETER
    const std::uint64_t cells = (std::uint64_t{image.width} + 1) * (std::uint64_t{image.height} + 1);
    if (read.status == 0 && words.segment > 0 && words.segment != kBeyondMemory &&
        cells * static_cast<std::uint64_t>(words.segment * words.segment) > kSubCells)
      return -1;
#endif
    expected = Expected(words, read, image);
  }

  std::vector<char *> argv;
  for (const std::string &word : words.argv) argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);
  rif::block = Block(static_cast<unsigned>(size));
  const Outcome got = Run([&] { return ProgramMain(static_cast<int>(argv.size() - 1), argv.data()); });
  rif::block = rif::kLargestBlock;
  if (got != expected) Finding(Command(words) + ": the program against the plain measurement", got, expected);
  return 0;
}
