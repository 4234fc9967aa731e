// Fuzz target for the sweep: reads the input through a handle into
// meters::SweepMeter, as sweepmeter does, with a side, pixel sizes, a
// segment and levels that the input's last byte picks, and compares it with
// the single-level programs: a file that fails must fail with the same
// warnings and message as gridmeter and curvemeter (composed by
// tests/in_process.h); a file that reads must give, at a few levels that the
// input picks (the first, the last and some between), GridMeter's doubles
// (bit for bit when it counts its sides, else within 1e-12 relative),
// CurveMeter's within the bound that the order of additions allows, the
// lines the programs print, and the Euler numbers of a plain labelling
// (tests/labelling.h). Any disagreement aborts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "in_process.h"
#include "labelling.h"
#include "outcome.h"
#include "plain.h"

using namespace fuzz;

namespace {

// The sweep visits every cell at every level it crosses: small images keep
// the runs at hundreds a second.
constexpr std::size_t kSamples = std::size_t{1} << 12;

struct SweepWords {
  bool below = false;
  double Ux = 1, Uy = 1;
  const char *sizes[2] = {nullptr, nullptr};
  int segment = 1;
  unsigned levels = 0;  // which levels, below
};

// bit 0: the side; bits 1-2: no sizes, 0.5 x 2, 0.3 x 1.7 (whose sums
// round), no sizes; bits 3-4: segment 1, 2, 3 (whose fractions round), 1;
// bits 5-7: the levels.
SweepWords Pick(unsigned last) {
  static const char *const kSizes[4][2] = {{nullptr, nullptr}, {"0.5", "2"}, {"0.3", "1.7"}, {nullptr, nullptr}};
  static const int kSegments[4] = {1, 2, 3, 1};
  SweepWords w;
  w.below = last & 1;
  const unsigned sizes = last >> 1 & 3;
  if (kSizes[sizes][0] != nullptr) {
    w.sizes[0] = kSizes[sizes][0];
    w.sizes[1] = kSizes[sizes][1];
    w.Ux = std::strtod(w.sizes[0], nullptr);
    w.Uy = std::strtod(w.sizes[1], nullptr);
  }
  w.segment = kSegments[last >> 3 & 3];
  w.levels = last >> 5 & 7;
  return w;
}

// Every level of the depth (for 16 bits, every 17th: the sweep crosses a
// cell at every level between its corners), a window, the two ends, steps.
meters::SweepLevels Levels(unsigned pick, int bits) {
  switch (pick) {
    case 0: case 1: case 2: {
      meters::SweepLevels all = meters::SweepLevels::All(bits);
      if (bits > 12) all.step = 17;
      return all;
    }
    case 3: return {100, 140, 1};
    case 4: return {0, 65535, 65535};
    case 5: return {1, 65535, 4369};
    case 6: return {0, 3, 1};
    default: return {128, 128, 1};
  }
}

Outcome Ended(int status, const std::string &out, const std::string &err) {
  Outcome o;
  o.status = status;
  o.out = out;
  o.err = err;
  return o;
}

void Expect(bool good, const std::string &what) {
  if (!good) Finding(what);
}

// Every digit of a double: to_string's six decimals show 1e-17 and 0 alike.
std::string Digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Within 1e-12 relative, or the rounding of `additions` additions. An area
// is a sum of pieces of both signs, which may cancel out to nearly nothing
// (a level at the samples of a flat patch leaves slivers of 1e-17 where the
// sweep's exact sums give 0), so its rounding is bounded by `scale`, the
// largest the pieces can add up to, not by the result.
void Close(double got, double want, double additions, const std::string &what, double scale = 0) {
  const double size = std::max({std::fabs(got), std::fabs(want), scale});
  const double bound = std::max(1e-12, additions * 0x1p-53);
  if (!(std::fabs(got - want) <= bound * size) && !(got == want))
    Finding(what + ": the sweep " + Digits(got) + " against " + Digits(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Serve input(data, size);
  const SweepWords words = Pick(size > 0 ? data[size - 1] : 0);

  static Reading whole;
  Plan plan;
  plan.budget = kSamples;
  if (!Read(plan, whole)) return -1;

  // The sweep as the program composes it: the handle, its warnings, the
  // rows into the meter.
  int streams = 0;
  std::string warnings;
  rif::Options options;
  options.block = Block(static_cast<unsigned>(size));
  options.warn = [&warnings](const char *path, const char *text) { warnings += rif::WarningLine(path, text); };
  rif::ImageFile image(options);
  const bool opened = (InMemory() ? image.Open(Path(), OpenServed(&streams)) : image.Open(Path())) && image.StartRows();
  // The single-level programs read the input as the sweep does.
  Source source;
  if (InMemory()) source.open = [&streams] { return OpenServed(&streams); };
  source.block = options.block;
  std::vector<std::string> grid_args, curve_args;
  if (words.sizes[0] != nullptr) grid_args = curve_args = {words.sizes[0], words.sizes[1]};
  if (words.segment != 1) curve_args.push_back(std::to_string(words.segment));

  if (whole.failure.status != 0) {
    // Whatever the words, the reader's message after its warnings, exactly as
    // the other programs print them.
    if (opened)
      while (image.ReadRow() != nullptr) {
      }
    const Outcome got = Ended(image.failure().status, "", warnings + rif::ErrorLine(image.path(), image.failure().message));
    grid_args.push_back("1");
    const Outcome grid = InProcess(Program::kGridmeter, Path(), grid_args, source);
    Expect(got == grid, "a failed file: the sweep's lines against gridmeter's:\n  " + got.err + "against\n  " + grid.err);
    Expect(got.status == whole.failure.status, "a failed file: the status");
    image.Close();
    Expect(streams == 0, "the sweep's handle left its stream open");
    return 0;
  }

  const meters::SweepLevels levels = Levels(words.levels, whole.bits);
  const std::uint64_t cells = (std::uint64_t{whole.width} + 1) * (std::uint64_t{whole.height} + 1);
  meters::SweepMeter sweep(whole.width, whole.height, whole.bits, levels, words.below, words.Ux, words.Uy,
                           words.segment, false);
  Expect(opened && sweep.ok(), "the sweep could not start on a file that reads");
  while (const std::uint16_t *row = image.ReadRow()) sweep.AddRow(row);
  Expect(!image.failed() && sweep.complete(), "the sweep's reading failed where the whole reading did not");
  Expect(warnings == whole.warnings, "the sweep's warnings against the whole reading's");
  image.Close();
  Expect(streams == 0, "the sweep's handle left its stream open");

  // The levels compared: both ends, the middle, and three that the input's
  // first bytes pick.
  const std::vector<meters::SweepRow> &rows = sweep.Result();
  const std::size_t n = rows.size();
  std::vector<std::size_t> picked = {0, n - 1, n / 2};
  for (std::size_t k = 0; k < 3 && k < size; ++k) picked.push_back(data[k] * n / 256);
  const double sub_cells = static_cast<double>(cells) * words.segment * words.segment;
  for (const std::size_t k : picked) {
    const meters::SweepRow &row = rows[k];
    const std::string word = (words.below ? "-" : "") + std::to_string(row.level);
    const std::string at = "level " + word + " (" + std::to_string(whole.width) + " x " +
                           std::to_string(whole.height) + ", segment " + std::to_string(words.segment) + ")";
    Expect(row.level == levels.at(k), at + ": the level");
    meters::GridMeter grid(whole.width, whole.height, words.Ux, words.Uy, meters::GridLevel::FromWord(word.c_str()));
    meters::CurveMeter curve(whole.width, whole.height, words.segment, words.Ux, words.Uy,
                             meters::CurveLevel::FromWord(word.c_str()));
    for (std::uint32_t y = 0; y < whole.height; ++y) {
      grid.AddRow(whole.samples.data() + std::size_t{y} * whole.width);
      curve.AddRow(whole.samples.data() + std::size_t{y} * whole.width);
    }
    const meters::Measure g = grid.Result(), c = curve.Result();
    if (g.counted)
      Expect(row.grid_length == g.length, at + ": the grid length, counted");
    else
      Close(row.grid_length, g.length, 0, at + ": the grid length");
    Expect(row.grid_area == g.area, at + ": the grid area");
    Close(row.curve_length, c.length, 0, at + ": the curve length");
    Close(row.curve_area, c.area, sub_cells, at + ": the curve area",
          (whole.width + 1.0) * (whole.height + 1.0) * std::fabs(words.Ux * words.Uy));
    Expect(row.euler4 == PixelEuler(whole.width, whole.height, whole.samples, row.level, words.below, 4),
           at + ": euler4 against the labelling");
    Expect(row.euler8 == PixelEuler(whole.width, whole.height, whole.samples, row.level, words.below, 8),
           at + ": euler8 against the labelling");
    Expect(row.curve_euler == CurveEuler(whole.width, whole.height, whole.samples, row.level, words.below),
           at + ": curve_euler against the labelling");
  }
  // The programs' lines at the first level compared, after the same warnings.
  const meters::SweepRow &row = rows[picked.back()];
  const std::string word = (words.below ? "-" : "") + std::to_string(row.level);
  grid_args.push_back(word);
  curve_args.push_back(word);
  const Outcome grid = InProcess(Program::kGridmeter, Path(), grid_args, source);
  const Outcome curve = InProcess(Program::kCurvemeter, Path(), curve_args, source);
  Expect(grid == Ended(0, Line(row.grid_length, row.grid_area), whole.warnings), "gridmeter's line at " + word);
  Expect(curve == Ended(0, Line(row.curve_length, row.curve_area), whole.warnings), "curvemeter's line at " + word);
  Expect(streams == 0, "a program's handle left its stream open");
  return 0;
}
