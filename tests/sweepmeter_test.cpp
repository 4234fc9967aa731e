// sweepmeter: every level of a sweep against the single-level meters and a
// plain labelling, in process on generated images of 1 to 16 bits and on the
// fixtures; the program end to end (standard output, standard error, exit
// status), the reader's messages and warnings exactly as the other programs
// print them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "in_process.h"
#include "labelling.h"
#include "plain.h"
#include "process.h"
#include "reading.h"

namespace {

namespace fs = std::filesystem;

struct Sampled {
  std::string name;
  std::uint32_t width, height;
  int bits;
  std::vector<std::uint16_t> samples;
};

// Noise, a smooth field and plateaus (flat runs with ties and saddles), of
// any depth.
Sampled Generated(const std::string &kind, std::uint32_t width, std::uint32_t height, int bits, unsigned seed) {
  Sampled p{kind + " " + std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(bits) + "-bit",
            width, height, bits, {}};
  std::mt19937 random(seed);
  const std::uint32_t top = (1u << bits) - 1;
  const double fx = 0.3 + 0.1 * (seed % 5), fy = 0.45 + 0.07 * (seed % 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t s;
      if (kind == "noise") {
        s = random() % (top + 1);
      } else if (kind == "smooth") {
        const double v = 0.5 + 0.25 * std::sin(fx * x + 0.2) + 0.25 * std::cos(fy * y - 0.1 * x);
        s = static_cast<std::uint32_t>(std::lround(v * top));
      } else {  // plateaus: a few levels in blocks of 2 x 2, a chequer where blocks meet
        const std::uint32_t block = (x / 2 * 7 + y / 2 * 13 + seed) % 5;
        s = block * top / 4;
        if ((x + y) % 2 == 0 && block == 2) s = top - s;
      }
      p.samples.push_back(static_cast<std::uint16_t>(std::min(s, top)));
    }
  return p;
}

std::string Word(bool below, std::int32_t level) { return (below ? "-" : "") + std::to_string(level); }

struct Config {
  bool below;
  double Ux, Uy;
  int segment;
};

std::string Shown(const Config &c) {
  std::ostringstream os;
  os << (c.below ? "below" : "above") << ", " << c.Ux << " x " << c.Uy << ", segment " << c.segment;
  return os.str();
}

// The largest relative difference seen between the sweep's curve columns and
// curvemeter's, over every check.
double worst_curve = 0.0;

// Within 1e-12 relative, or within the rounding that curvemeter's own sum of
// `additions` terms may carry, whichever is larger. curvemeter adds the
// sub-cell's area once for every whole sub-cell, in order; the sweep counts
// them and multiplies. When that area is not a short binary fraction (0.3 x
// 1.7 at segment 2 is 0.1275), each of curvemeter's additions rounds, and
// over n of them its sum may drift by up to n 2^-53 of itself: on the 128 x
// 128 fixture, 66 564 sub-cells, it drifts by 1.2e-12 while the sweep's sum
// is the exact count times the area, rounded twice.
void ExpectClose(double got, double want, const std::string &what, double additions = 0) {
  const double difference = std::fabs(got - want), size = std::max(std::fabs(got), std::fabs(want));
  if (difference > 0) worst_curve = std::max(worst_curve, difference / size);
  const double bound = std::max(1e-12, additions * 0x1p-53);
  EXPECT_LE(difference, bound * size) << what << ": " << got << " against " << want;
}

template <typename Meter>
void Feed(Meter &meter, const Sampled &p) {
  for (std::uint32_t y = 0; y < p.height; ++y) meter.AddRow(p.samples.data() + std::size_t{y} * p.width);
}

// The levels whose rows are checked: all of them for depths up to 12 bits;
// for 16 bits every sample value, the values beside them, both ends and a
// few hundred others.
std::vector<std::int32_t> Checked(const Sampled &p, const meters::SweepLevels &levels) {
  std::vector<std::int32_t> out;
  if (p.bits <= 12 || levels.count() <= 4096) {
    for (std::size_t k = 0; k < levels.count(); ++k) out.push_back(levels.at(k));
    return out;
  }
  std::vector<char> pick(65536, 0);
  for (const std::uint16_t s : p.samples)
    for (int d = -1; d <= 1; ++d)
      if (s + d >= 0 && s + d <= 65535) pick[s + d] = 1;
  pick[0] = pick[65535] = 1;
  for (int v = 0; v < 65536; v += 257) pick[v] = 1;
  for (int v = 0; v < 65536; ++v)
    if (pick[v] && v >= levels.from && v <= levels.to && (v - levels.from) % levels.step == 0) out.push_back(v);
  return out;
}

// Sweeps the picture and checks the levels of Checked against GridMeter,
// the plain curve model and CurveMeter, and the labelling, one level at a
// time.
void CheckSweep(const Sampled &p, const Config &c, meters::SweepLevels levels, bool grid_only = false) {
  const std::string where = p.name + ", " + Shown(c);
  meters::SweepMeter sweep(p.width, p.height, p.bits, levels, c.below, c.Ux, c.Uy, c.segment, grid_only);
  ASSERT_TRUE(sweep.ok()) << where;
  Feed(sweep, p);
  ASSERT_TRUE(sweep.complete());
  const std::vector<meters::SweepRow> &rows = sweep.Result();
  ASSERT_EQ(rows.size(), levels.count()) << where;
  for (std::size_t k = 0; k < rows.size(); ++k) ASSERT_EQ(rows[k].level, levels.at(k)) << where;

  for (const std::int32_t level : Checked(p, levels)) {
    const meters::SweepRow &row = rows[static_cast<std::size_t>((level - levels.from) / levels.step)];
    const std::string word = Word(c.below, level), at = where + ", level " + word;

    meters::GridMeter grid(p.width, p.height, c.Ux, c.Uy, meters::GridLevel::FromWord(word.c_str()));
    Feed(grid, p);
    const meters::Measure g = grid.Result();
    if (g.counted)
      EXPECT_EQ(row.grid_length, g.length) << at;
    else
      ExpectClose(row.grid_length, g.length, at + ", grid length");
    EXPECT_EQ(row.grid_area, g.area) << at;
    EXPECT_EQ(row.euler4, PixelEuler(p.width, p.height, p.samples, level, c.below, 4)) << at;
    EXPECT_EQ(row.euler8, PixelEuler(p.width, p.height, p.samples, level, c.below, 8)) << at;
    if (grid_only) {
      EXPECT_EQ(row.curve_length, 0.0);
      continue;
    }
    // The plain whole-image model at every level (it prints what curvemeter
    // prints, bit for bit, as the other tests hold), and the library's
    // CurveMeter, curvemeter's own meter, at every 16th level and the ends.
    const CurveSums plain = PlainCurveSums(p.width, p.height, p.samples, c.Ux, c.Uy, c.segment, word);
    const double sub_cells = (p.width + 1.0) * (p.height + 1.0) * c.segment * c.segment;
    ExpectClose(row.curve_length, plain.length, at + ", curve length");
    ExpectClose(row.curve_area, plain.area, at + ", curve area", sub_cells);
    if (level % 16 == 0 || level == levels.from || level == levels.to) {
      meters::CurveMeter curve(p.width, p.height, c.segment, c.Ux, c.Uy, meters::CurveLevel::FromWord(word.c_str()));
      ASSERT_TRUE(curve.ok());
      Feed(curve, p);
      const meters::Measure m = curve.Result();
      EXPECT_EQ(m.length, plain.length) << at;
      EXPECT_EQ(m.area, plain.area) << at;
    }
    EXPECT_EQ(row.curve_euler, CurveEuler(p.width, p.height, p.samples, level, c.below)) << at;
  }
}

// Sizes as the default (counted), sizes whose sums count too, sizes whose
// sums round (added); both sides; segment 1 and a sub-grid whose fractions
// round.
const std::vector<Config> kConfigs = {
    {false, 1, 1, 1}, {true, 1, 1, 1}, {false, 0.5, 2, 3}, {true, 0.3, 1.7, 1}, {false, 0.3, 1.7, 2}, {true, 1, 1, 3},
};

TEST(Sweep, EveryLevelOfGeneratedImagesAgreesWithTheSingleLevelMeters) {
  unsigned seed = 1;
  for (const int bits : {1, 4, 8, 12, 16})
    for (const char *kind : {"noise", "smooth", "plateaus"})
      for (const auto &[w, h] : {std::pair<std::uint32_t, std::uint32_t>{9, 7}, {1, 6}, {5, 1}}) {
        const Sampled p = Generated(kind, w, h, bits, seed++);
        const Config &c = kConfigs[seed % kConfigs.size()];
        // Every level of the depth and beyond it, where nothing or all is selected.
        meters::SweepLevels levels = meters::SweepLevels::All(bits);
        if (bits < 16) levels.to = std::min(levels.to + 3, 65535);
        CheckSweep(p, c, levels);
      }
  std::printf("largest relative difference of a curve column: %.3g\n", worst_curve);
}

TEST(Sweep, EachSideSizeAndSegmentOnOneImage) {
  const Sampled p = Generated("noise", 11, 8, 8, 42), q = Generated("plateaus", 12, 10, 4, 7);
  for (const Config &c : kConfigs) {
    CheckSweep(p, c, meters::SweepLevels::All(8));
    CheckSweep(q, c, meters::SweepLevels::All(4));
  }
  // Steps, a first level other than 0, the grid alone.
  CheckSweep(p, kConfigs[0], {3, 250, 7});
  CheckSweep(p, kConfigs[1], {100, 100, 1}, true);
}

TEST(Sweep, Fixtures) {
  // One variant of each family: they decode to the same samples.
  std::map<std::string, std::string> families;
  for (const auto &entry : fs::directory_iterator(FIXTURES)) {
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".tif") families.emplace(stem.substr(0, stem.find('-')), entry.path().string());
  }
  int files = 0;
  for (const auto &[stem, path] : families) {
    const Image image = Read(path);
    const Sampled p{stem, image.width, image.height, image.bits, image.samples};
    CheckSweep(p, kConfigs[files % kConfigs.size()], meters::SweepLevels::All(image.bits));
    CheckSweep(p, kConfigs[(files + 1) % kConfigs.size()], meters::SweepLevels::All(image.bits));
    ++files;
  }
  EXPECT_GE(files, 5);
  std::printf("largest relative difference of a curve column: %.3g\n", worst_curve);
}

// Cases whose Euler numbers are known by eye.
TEST(Sweep, KnownEulerNumbers) {
  // A ring of 8 pixels of 2 around a centre of 0; at level 1 one component
  // with one hole (0), 8-connected too; the curve's region likewise.
  const Sampled ring{"ring", 3, 3, 2, {2, 2, 2, 2, 0, 2, 2, 2, 2}};
  // Two pixels touching at a corner: two 4-components, one 8-component; the
  // saddle's corners sum to 2 + 0 + 0 + 2 - 4 = 0 at level 1: joined.
  const Sampled corner{"corner", 2, 2, 2, {2, 0, 0, 2}};
  struct Known {
    const Sampled &p;
    std::int32_t level;
    bool below;
    std::int64_t euler4, euler8, curve;
  };
  for (const Known &k : {Known{ring, 1, false, 0, 0, 0}, Known{corner, 1, false, 2, 1, 1},
                         Known{corner, 2, false, 2, 1, 2},  // sum -4 at level 2: apart
                         Known{corner, 0, true, 2, 1, 0}}) {  // the zeros and the frame around two holes
    meters::SweepMeter sweep(k.p.width, k.p.height, k.p.bits, {k.level, k.level, 1}, k.below, 1, 1, 1, false);
    Feed(sweep, k.p);
    const meters::SweepRow &row = sweep.Result().at(0);
    EXPECT_EQ(row.euler4, k.euler4) << k.p.name << " " << k.level;
    EXPECT_EQ(row.euler8, k.euler8) << k.p.name << " " << k.level;
    EXPECT_EQ(row.curve_euler, k.curve) << k.p.name << " " << k.level;
  }
}

TEST(Sweep, LevelWords) {
  struct Case {
    const char *word;
    bool valid;
    std::int32_t from = 0, to = 0, step = 0;
  };
  for (const Case &c : {Case{"0:255", true, 0, 255, 1}, {"3:10:2", true, 3, 10, 2}, {"7:7", true, 7, 7, 1},
                        {"0:65535:65535", true, 0, 65535, 65535}, {"0:65536", false}, {"5:4", false},
                        {"0:9:0", false}, {"1", false}, {"1:2:3:4", false}, {"-1:5", false}, {"1:", false},
                        {":5", false}, {"1:5x", false}, {" 1:5", false}, {"1:99999999999999999999", false}}) {
    const auto levels = meters::SweepLevels::FromWord(c.word);
    EXPECT_EQ(levels.has_value(), c.valid) << c.word;
    if (levels && c.valid) {
      EXPECT_EQ(levels->from, c.from);
      EXPECT_EQ(levels->to, c.to);
      EXPECT_EQ(levels->step, c.step);
    }
  }
}

// --- The program ---------------------------------------------------------------------

Outcome Sweepmeter(std::vector<std::string> args) {
  args.insert(args.begin(), SWEEPMETER);
  return RunProgram(args);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// The program prints the library's doubles so that they read back as the
// same bits, and each level's line holds what the single-level programs
// print, rounded to their six decimals.
TEST(SweepmeterProgram, PrintsEveryLevelAsTheOtherProgramsMeasureIt) {
  const Sampled p = Generated("smooth", 13, 9, 8, 5);
  const std::string path = WriteTemp("smooth.tif", tiff::Gray(p.width, p.height, 8, {tiff::Pack(p.samples, p.width, 8, false)}).Build());
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"0.3", "1.7", "2"}, {"3"}}) {
    for (const bool below : {false, true}) {
      std::vector<std::string> argv = {"--levels", "0:255:17"};
      if (below) argv.push_back("--below");
      argv.push_back(path);
      argv.insert(argv.end(), args.begin(), args.end());
      const Outcome o = Sweepmeter(argv);
      ASSERT_EQ(o.status, 0) << o;
      EXPECT_EQ(o.err, "");
      const std::vector<std::string> lines = Lines(o.out);
      ASSERT_EQ(lines.size(), 17u);
      EXPECT_EQ(lines[0], "level,grid_length,grid_area,euler4,euler8,curve_length,curve_area,curve_euler");
      const double Ux = args.size() >= 2 ? std::atof(args[0].c_str()) : 1, Uy = args.size() >= 2 ? std::atof(args[1].c_str()) : 1;
      const int segment = args.size() % 2 == 1 ? std::atoi(args.back().c_str()) : 1;
      meters::SweepMeter sweep(p.width, p.height, 8, {0, 255, 17}, below, Ux, Uy, segment, false);
      Feed(sweep, p);
      for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> f = Fields(lines[k]);
        ASSERT_EQ(f.size(), 8u) << lines[k];
        const meters::SweepRow &row = sweep.Result()[k - 1];
        EXPECT_EQ(f[0], Word(below, row.level));
        EXPECT_EQ(std::strtod(f[1].c_str(), nullptr), row.grid_length) << lines[k];
        EXPECT_EQ(std::strtod(f[2].c_str(), nullptr), row.grid_area) << lines[k];
        EXPECT_EQ(f[3], std::to_string(row.euler4));
        EXPECT_EQ(f[4], std::to_string(row.euler8));
        EXPECT_EQ(std::strtod(f[5].c_str(), nullptr), row.curve_length) << lines[k];
        EXPECT_EQ(std::strtod(f[6].c_str(), nullptr), row.curve_area) << lines[k];
        EXPECT_EQ(f[7], std::to_string(row.curve_euler));
        // The single-level programs' lines.
        std::vector<std::string> words(args.begin(), args.end());
        std::vector<std::string> grid_words;
        if (args.size() >= 2) grid_words = {args[0], args[1]};
        grid_words.push_back(f[0]);
        words.push_back(f[0]);
        EXPECT_EQ(InProcess(Program::kGridmeter, path, grid_words).out, Line(row.grid_length, row.grid_area)) << lines[k];
        EXPECT_EQ(InProcess(Program::kCurvemeter, path, words).out, Line(row.curve_length, row.curve_area)) << lines[k];
      }
    }
  }
}

TEST(SweepmeterProgram, OptionsAndOwnErrors) {
  const std::string path = Picture({{0, 200}, {200, 0}});
  const std::string usage =
      "usage : sweepmeter [--levels FROM:TO[:STEP]] [--below] [--grid-only] [--threads N] TIFF {Ux Uy} {segment}\n";
  const std::string bad_levels = ": FROM:TO or FROM:TO:STEP, whole numbers with 0 <= FROM <= TO <= 65535 and STEP >= 1.\n";
  struct Case {
    std::vector<std::string> args;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {{}, Failed(usage)},
      {{path, "1", "2", "3", "4"}, Failed(usage)},
      {{"--levels"}, Failed(usage)},
      {{"--frobnicate", path}, Failed("unknown option --frobnicate: sweepmeter --help lists the options.\n")},
      {{"--levels", "9:3", path}, Failed("bad levels 9:3" + bad_levels)},
      {{"--levels=0:70000", path}, Failed("bad levels 0:70000" + bad_levels)},
      // No numbers: refused before any file is opened, in words that name
      // no range (which would depend on the file's samples).
      {{"--levels", "x", path}, Failed("bad levels x: FROM:TO or FROM:TO:STEP, two or three numbers.\n")},
      {{"--levels=1:2:3:4", "/nonexistent/x.tif"},
       Failed("bad levels 1:2:3:4: FROM:TO or FROM:TO:STEP, two or three numbers.\n")},
      {{"--version"}, Printed("sweepmeter " METERS_VERSION "\n")},
      {{path, "0"}, Failed("bad segment number.\n")},
      {{"--grid-only", "--levels", "100:100", path}, Printed("level,grid_length,grid_area,euler4,euler8\n100,8,2,2,1\n")},
      {{"--levels=100:100", "--", path}, Printed("level,grid_length,grid_area,euler4,euler8,curve_length,curve_area,"
                                                 "curve_euler\n100,8,2,2,1,5.6568542494923815,1.5,1\n")},
      {{"--below", "--levels", "100:100:5", path, "2", "0.5"},
       Printed("level,grid_length,grid_area,euler4,euler8,curve_length,curve_area,curve_euler\n"
               "-100,10,2,2,1,8.246211251235321,8,-1\n")},
      // Options stand anywhere: this used to be read as a segment word.
      {{path, "--grid-only", "--levels", "100:100"}, Printed("level,grid_length,grid_area,euler4,euler8\n100,8,2,2,1\n")},
      // Every word after the file is a number to its last character,
      // looked at before the file is opened.
      {{path, "2x"}, Failed("not a whole number: 2x.\n")},
      {{"/nonexistent/x.tif", "x"}, Failed("not a whole number: x.\n")},
      {{path, "1", "1e", "2"}, Failed("not a number: 1e.\n")},
      {{path, "inf", "1"}, Failed("not a number: inf.\n")},
      {{path, "--", "--grid-only"}, Failed("not a whole number: --grid-only.\n")},
      {{"/nonexistent/x.tif"}, Failed("/nonexistent/x.tif : file not found.\n")},
      {{"--threads", "0", path}, Failed("bad thread count 0: a whole number, 1 or more.\n")},
      {{"--threads=2x", path}, Failed("bad thread count 2x: a whole number, 1 or more.\n")},
      {{path, "--threads"}, Failed("missing value for --threads.\n")},
      {{"--threads", "3", "--grid-only", "--levels", "100:100", path},
       Printed("level,grid_length,grid_area,euler4,euler8\n100,8,2,2,1\n")},
  };
  for (const Case &c : cases) EXPECT_EQ(Sweepmeter(c.args), c.expected) << testing::PrintToString(c.args);
  const Outcome help = Sweepmeter({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage : sweepmeter [options] TIFF [Ux Uy] [segment]\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
}

// A page of several bands (strips of 7 rows, so that bands start inside a
// strip): the same bytes for every thread count, each level's counts those
// of one pass over the rows and its sums within 1e-12 relative; a strip cut
// short in the last band gives the reader's message once, as gridmeter.
TEST(SweepmeterProgram, ThreadsGiveTheSameOutputForEveryCount) {
  const std::uint32_t width = 300, height = 60000, strip_rows = 7;  // 18M pixels: three bands
  std::vector<std::uint16_t> samples(std::size_t{width} * height);
  std::mt19937 random(3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      samples[std::size_t{y} * width + x] =
          static_cast<std::uint16_t>(128 + 100 * std::sin(0.05 * x) * std::cos(0.003 * y) + random() % 3);
  std::vector<tiff::Bytes> strips;
  for (std::uint32_t y = 0; y < height; y += strip_rows) {
    const std::uint32_t rows = std::min(strip_rows, height - y);
    strips.push_back(tiff::Pack(std::vector<std::uint16_t>(samples.begin() + std::size_t{y} * width,
                                                           samples.begin() + std::size_t{y + rows} * width),
                                width, 8, false));
  }
  tiff::File file = tiff::Gray(width, height, 8, strips, strip_rows);
  const std::string path = WriteTemp("bands.tif", file.Build());
  const Outcome one = Sweepmeter({"--threads", "1", "--levels", "0:255:15", path});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  for (const char *n : {"2", "3", "8"})
    EXPECT_EQ(Sweepmeter({"--threads", n, "--levels", "0:255:15", path}), one) << n;
  meters::SweepMeter sweep(width, height, 8, {0, 255, 15}, false, 1.0, 1.0, 1, false);
  for (std::uint32_t y = 0; y < height; ++y) sweep.AddRow(samples.data() + std::size_t{y} * width);
  const std::vector<std::string> lines = Lines(one.out);
  ASSERT_EQ(lines.size(), sweep.Result().size() + 1);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> f = Fields(lines[k]);
    const meters::SweepRow &row = sweep.Result()[k - 1];
    EXPECT_EQ(std::strtod(f[1].c_str(), nullptr), row.grid_length) << lines[k];
    EXPECT_EQ(std::strtod(f[2].c_str(), nullptr), row.grid_area) << lines[k];
    EXPECT_EQ(f[3], std::to_string(row.euler4));
    EXPECT_EQ(f[4], std::to_string(row.euler8));
    EXPECT_NEAR(std::strtod(f[5].c_str(), nullptr), row.curve_length, 1e-12 * row.curve_length) << lines[k];
    EXPECT_NEAR(std::strtod(f[6].c_str(), nullptr), row.curve_area, 1e-12 * row.curve_area) << lines[k];
    EXPECT_EQ(f[7], std::to_string(row.curve_euler));
  }
  // The last strip cut short: every band's reading but the last is whole.
  for (const char *n : {"1", "2"}) {
    tiff::File short_file = file;
    short_file.strips.back().resize(short_file.strips.back().size() / 2);
    const std::string broken = WriteTemp("bands-short.tif", short_file.Build());
    const Outcome expected = RunProgram({GRIDMETER, broken, "100"});
    const Outcome got = Sweepmeter({"--threads", n, "--levels", "100:100", broken});
    EXPECT_EQ(got.status, expected.status) << n;
    EXPECT_EQ(got.err, expected.err) << n;
    EXPECT_NE(got.err, "") << n;
  }
}

// Broken and odd files: the reader's lines, in the order and with the
// status that gridmeter and curvemeter give, and the result after warnings.
TEST(SweepmeterProgram, ReaderMessagesAndWarningsAsTheOtherPrograms) {
  int files = 0;
  for (const auto &entry : fs::directory_iterator(REGRESSIONS)) {
    if (entry.path().extension() != ".tif") continue;
    const std::string path = entry.path().string();
    const Outcome grid = RunProgram({GRIDMETER, path, "100"}), curve = RunProgram({CURVEMETER, path, "100"});
    const Outcome sweep = Sweepmeter({"--levels", "100:100", path});
    EXPECT_EQ(sweep.status, grid.status) << path;
    EXPECT_EQ(sweep.err, grid.err) << path;
    EXPECT_EQ(sweep.err, curve.err) << path;
    if (grid.status == 0) {
      const std::vector<std::string> lines = Lines(sweep.out);
      ASSERT_EQ(lines.size(), 2u) << path;
      const std::vector<std::string> f = Fields(lines[1]);
      EXPECT_EQ(Line(std::strtod(f[1].c_str(), nullptr), std::strtod(f[2].c_str(), nullptr)), grid.out) << path;
      EXPECT_EQ(Line(std::strtod(f[5].c_str(), nullptr), std::strtod(f[6].c_str(), nullptr)), curve.out) << path;
    } else {
      EXPECT_EQ(sweep.out, "") << path;
    }
    ++files;
  }
  EXPECT_GE(files, 10);
  // A broken strip after a bad segment: the strip's message, as curvemeter.
  const std::string broken = std::string(REGRESSIONS) + "/end-of-file.tif";
  EXPECT_EQ(Sweepmeter({broken, "0"}).err, RunProgram({CURVEMETER, broken, "0", "100"}).err);
}

}  // namespace
