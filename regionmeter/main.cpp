// regionmeter: area, perimeter and more of every connected region of a
// thresholded image, one CSV line per region, in one pass over the rows.
//
//   regionmeter [options] TIFF [Ux Uy] [segment] threshold
//   regionmeter --grid [--connectivity 4|8] [options] TIFF [Ux Uy] threshold
//
// The file is read through rif::TiffFile, strictly (a field of the wrong
// type or count refused by name): strips or tiles, any compression it
// decodes, BigTIFF, one page (--page N) or each of several (--pages, with
// a `page` column first), one channel of several (--channel K), the pixel
// size as the file records it (--pixel-size file). Unsigned samples of 1 to
// 16 bits go to the meters as they are; signed, 32-bit and floating-point
// samples as doubles, at a threshold in their own units: on the grid through
// the mask of what it selects (MaskLevel), on the surface as field values.
//
// The words after the file are curvemeter's (gridmeter's with --grid), read
// alike: a threshold N selects samples at or above N, -N those at or below
// N, and the frame around the image has the class of a sample 0. A level
// below 0 is "+-21" (at or above -21) or "--21" (at or below); with --grid
// a whole number, or any number when the first page is of floating point. By default
// regions are measured on the interpolated surface as curvemeter measures
// it; --grid measures them on the pixel grid as gridmeter does. Lines come
// out as regions close, so a broken strip further on ends the run after some
// lines; errors go to standard error with exit status 1, the reader's in
// its own words.
//
// A page of more than kBandRows rows is measured in bands of kBandRows rows
// on --threads threads (default: the cores the process may use), each thread
// with a handle of its own that starts at its band's first row
// (TiffFile::SeekRow). The bands do not depend on the thread count, so every
// count prints the same bytes: the regions that touch no seam as the bands
// give them, those cut by seams when their parts are merged (in band order),
// all in the pass's order (meters::ClosesBefore). Sides counted on the grid
// merge as whole numbers, the one pass's bits; the curve's and added sides'
// sums of a region cut by a seam are added in another order than the one pass
// adds them (1e-12 relative for regions of up to about 10^4 sides or cells, n
// 2^-53 beyond, the pass's own rounding). The output goes out band by band as
// the bands finish, in order; a thread starts a band only when the band N + 1
// before it is out, so at most N + 1 bands' lines wait. Warnings of a band's
// rows come before its lines, each once: a band keeps those of the rows it
// owns. An error ends the run after the lines of the bands before the failing
// one and those the failing band gave before it.
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "files/front_end.h"
#include "meters.h"
#include "version.h"

namespace {

// The program's own messages.
constexpr const char *kUsage = "usage : regionmeter [options] TIFF {Ux Uy} {segment} threshold";
constexpr const char *kGridUsage = "usage : regionmeter --grid [options] TIFF {Ux Uy} threshold";
constexpr const char *kBadSegment = "bad segment number.";
constexpr const char *kBadConnectivity = "bad connectivity number.";
constexpr const char *kConnectivityWithoutGrid = "--connectivity needs --grid.";
constexpr const char *kBadMinimum = "bad minimum pixels number.";
constexpr const char *kBadThreads = "bad threads number.";
constexpr const char *kNoMemory = "memory allocation error.";
constexpr const char *kUnknownOption = "unknown option ";
constexpr const char *kMissingValue = "missing value for ";
constexpr const char *kNotANumber = "not a number: ";
constexpr const char *kNotAWholeNumber = "not a whole number: ";

constexpr const char *kVersion = "regionmeter " METERS_VERSION "\n";
constexpr const char *kHelp =
    "usage : regionmeter [options] TIFF {Ux Uy} {segment} threshold\n"
    "        regionmeter --grid [options] TIFF {Ux Uy} threshold\n"
    "\n"
    "Measures every connected region of the samples that the threshold selects\n"
    "(N: at or above N; -N: at or below N; the frame around the image counts as\n"
    "samples 0) and prints one CSV line per region as it closes. Signed, 32-bit\n"
    "and floating-point samples are measured in their own units: a level below 0\n"
    "is +-N (at or above -N) or --N (at or below -N); --grid takes any number on\n"
    "floating point, whole numbers on integers; NaN samples are never selected.\n"
    "\n"
    "  Ux Uy               pixel spacing along a row and a column (1 1)\n"
    "  segment             sub-cells per cell along each axis (1), not with --grid\n"
    "  --grid              the pixel grid, as gridmeter measures it (default: the\n"
    "                      interpolated surface, as curvemeter measures it)\n"
    "  --connectivity 4|8  with --grid: pixels joined through sides, or corners too (8)\n"
    "  --min-pixels N      leave out regions of fewer than N selected samples\n"
    "  --no-border         leave out regions that touch the image's edge\n"
    "  --page N            measure page N (0: the first, the default)\n"
    "  --pages all|FROM:TO measure each page in turn, a page column first\n"
    "  --channel K         measure sample K of each pixel (0: the first)\n"
    "  --pixel-size file   Ux Uy as the file records them (in place of Ux Uy)\n"
    "  --threads N         bands of the file on N threads (default: the cores the\n"
    "                      process may use); the output is the same for every N\n"
    "  --help, --version\n"
    "\n"
    "Columns: x,y (first point, raster order), pixels, area, perimeter (holes\n"
    "included), holes, x0,y0,x1,y1 (bounding box, inclusive), border (1: touches\n"
    "the edge). See regionmeter(1).\n";
constexpr const char *kHeader = "x,y,pixels,area,perimeter,holes,x0,y0,x1,y1,border\n";
constexpr const char *kPageHeader = "page,";

// One region's line. Doubles are written in the fewest digits that read
// back as the same double (std::to_chars), four times as fast as printf's
// 17 digits, which took a quarter of a run on small regions.
class Line {
 public:
  // `page`: the page column's value, or null for none.
  void Write(const meters::RegionMeasure &r, meters::CheckedOutput &out, const std::uint32_t *page) {
    end_ = text_;
    if (page) Put(*page);
    Put(r.x), Put(r.y), Put(r.pixels), Put(r.area), Put(r.perimeter), Put(r.holes);
    Put(r.x0), Put(r.y0), Put(r.x1), Put(r.y1), Put(r.border ? 1 : 0);
    end_[-1] = '\n';
    out.Write(text_, static_cast<std::size_t>(end_ - text_));
  }

 private:
  template <typename T>
  void Put(T value) {
    end_ = std::to_chars(end_, text_ + sizeof text_, value).ptr;
    *end_++ = ',';
  }
  // 12 numbers (the page first) of at most 24 characters and their separators.
  char text_[12 * 25];
  char *end_ = text_;
};

int Fail(const char *message) {
  std::fprintf(stderr, "%s\n", message);
  return 1;
}

int Fail(const std::string &message) { return Fail(message.c_str()); }

int Fail(const rif::TiffFile &file) {
  std::fflush(stdout);
  std::fputs(rif::ErrorLine(file.path(), file.failure().message).c_str(), stderr);
  return file.failure().status;
}

// An error line as it stands ("PATH : MESSAGE\n"), after what was written.
int FailLine(const std::string &line) {
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  return 1;
}

struct Settings {
  bool grid = false, no_border = false;
  int connectivity = 8;
  bool connectivity_given = false;
  std::uint64_t min_pixels = 0;
  std::uint32_t threads = 0;  // 0: the cores the process may use
};

// Rows per band: fixed, not a function of the thread count, so that every
// count measures the same bands and prints the same bytes. A page of at
// most this many rows is measured in one pass.
constexpr std::uint32_t kBandRows = 1024;
constexpr std::uint64_t kMostThreads = 1024;

// The cores the process may run on.
std::uint32_t Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::uint32_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

using MeterMaker = std::function<std::unique_ptr<meters::RegionMeter>(const meters::Block &)>;

// One band's outcome: its own regions (in order), the part to merge, the
// warnings of its rows, and how it ended.
struct Band {
  meters::Block block;
  std::vector<meters::RegionMeasure> finals;
  meters::RegionPart part;
  std::vector<std::string> warnings;  // lines, in order
  std::string error;                  // the line ("PATH : MESSAGE\n"), when the file failed
  int status = 0;
  bool no_memory = false, done = false;
};

// The bands of one page measured on threads; Take(k) waits for band k, and
// Release(k) lets the threads start band k + window.
class BandRun {
 public:
  BandRun(std::string path, rif::FileOptions options, std::uint32_t width, std::uint32_t height,
          std::uint32_t threads, MeterMaker make)
      : path_(std::move(path)), options_(std::move(options)), make_(std::move(make)) {
    for (std::uint32_t y = 0; y < height; y += kBandRows) {
      Band band;
      band.block = {width, height, 0, y, width, std::min(height, y + kBandRows)};
      bands_.push_back(std::move(band));
    }
    const std::size_t count = std::min<std::size_t>(threads, bands_.size());
    window_ = count + 1;
    for (std::size_t t = 0; t < count; ++t) workers_.emplace_back([this] { Work(); });
  }
  ~BandRun() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : workers_) t.join();
  }
  std::size_t size() const { return bands_.size(); }
  Band &Take(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return bands_[k].done; });
    return bands_[k];
  }
  void Release(std::size_t k) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bands_[k] = Band{};
      bands_[k].done = true;
      released_ = k + 1;
    }
    changed_.notify_all();
  }

 private:
  void Work() {
    // The band and row being read: a warning is kept by the band that owns
    // its row, so that each comes once, whatever handle met it first.
    Band *band = nullptr;
    std::int64_t row = -1;
    rif::FileOptions options = options_;
    options.warn = [&](const char *path, const char *text) {
      if (band != nullptr && row >= band->block.y0 && row < band->block.y1)
        band->warnings.push_back(rif::WarningLine(path, text));
    };
    rif::TiffFile file(options);
    bool opened = false;
    for (;;) {
      std::size_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= bands_.size() || next_ < released_ + window_; });
        if (stop_ || next_ >= bands_.size()) return;
        k = next_++;
        band = &bands_[k];
      }
      Measure(file, *band, row, opened);
      band = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bands_[k].done = true;
      }
      changed_.notify_all();
    }
  }

  void Measure(rif::TiffFile &file, Band &band, std::int64_t &row, bool &opened) {
    const meters::Block &b = band.block;
    auto failed = [&] {
      band.error = rif::ErrorLine(file.path(), file.failure().message);
      band.status = file.failure().status;
      row = -1;
    };
    row = -1;
    // A handle that failed refuses every call until it is opened again.
    if (!opened || file.failed()) {
      opened = true;
      if (!file.Open(path_)) return failed();
    }
    if (!file.SeekRow(b.y0)) return failed();
    const std::unique_ptr<meters::RegionMeter> meter = make_(b);
    if (!meter->ok()) {
      band.no_memory = true;
      return;
    }
    for (std::uint32_t j = 0; j < b.fed_rows(); ++j) {
      row = b.y0 + j;
      const std::uint16_t *samples = file.ReadRowU16();
      if (samples == nullptr) return failed();
      if (!meter->AddRow(samples)) {
        band.no_memory = true;
        row = -1;
        return;
      }
      band.finals.insert(band.finals.end(), meter->Finished().begin(), meter->Finished().end());
    }
    row = -1;
    band.part = meter->Part();
  }

  const std::string path_;
  const rif::FileOptions options_;
  const MeterMaker make_;
  std::vector<Band> bands_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0, released_ = 0, window_ = 1;
  bool stop_ = false;
};

// A whole decimal number, nothing else.
bool Whole(const char *word, std::uint64_t &value) {
  if (*word < '0' || *word > '9') return false;
  char *end = nullptr;
  errno = 0;
  value = std::strtoull(word, &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char **argv) {
  Settings settings;
  rif::FileChoice choice;
  // Options may stand anywhere before "--"; a word with one "-" ("-150", a
  // threshold below) is an operand.
  std::vector<char *> word;
  bool options_end = false;
  for (int at = 1; at < argc; ++at) {
    const std::string option = argv[at];
    // "--21", a threshold at or below -21, is a word, not an option.
    const bool level_word = option.size() > 2 && (std::isdigit(static_cast<unsigned char>(option[2])) || option[2] == '.');
    if (options_end || option.compare(0, 2, "--") != 0 || level_word) {
      word.push_back(argv[at]);
      continue;
    }
    if (option == "--") {
      options_end = true;
      continue;
    }
    if (option == "--help") {
      std::fputs(kHelp, stdout);
      return meters::CheckedOutput().Close();
    }
    if (option == "--version") {
      std::fputs(kVersion, stdout);
      return meters::CheckedOutput().Close();
    }
    if (option == "--grid") {
      settings.grid = true;
      continue;
    }
    if (option == "--no-border") {
      settings.no_border = true;
      continue;
    }
    // Options with a value: "--name value" or "--name=value".
    const std::size_t equals = option.find('=');
    const std::string name = option.substr(0, equals);
    if (name != "--connectivity" && name != "--min-pixels" && name != "--threads" && !rif::FileChoice::Takes(name))
      return Fail(kUnknownOption + option + ".");
    std::string value;
    if (equals != std::string::npos) {
      value = option.substr(equals + 1);
    } else {
      if (at + 1 >= argc) return Fail(kMissingValue + name + ".");
      value = argv[++at];
    }
    if (rif::FileChoice::Takes(name)) {
      const std::string message = choice.Take(name, value);
      if (!message.empty()) return Fail(message);
      continue;
    }
    std::uint64_t number = 0;
    if (name == "--connectivity") {
      if (!Whole(value.c_str(), number) || (number != 4 && number != 8)) return Fail(kBadConnectivity);
      settings.connectivity = static_cast<int>(number);
      settings.connectivity_given = true;
    } else if (name == "--threads") {
      if (!Whole(value.c_str(), number) || number == 0 || number > kMostThreads) return Fail(kBadThreads);
      settings.threads = static_cast<std::uint32_t>(number);
    } else {
      if (!Whole(value.c_str(), number)) return Fail(kBadMinimum);
      settings.min_pixels = number;
    }
  }
  if (settings.connectivity_given && !settings.grid) return Fail(kConnectivityWithoutGrid);

  // The operands: TIFF, then the words of gridmeter or curvemeter, each a
  // number to its last character.
  const int operands = static_cast<int>(word.size());
  if (settings.grid ? operands != 2 && operands != 4 : operands < 2 || operands > 5)
    return Fail(settings.grid ? kGridUsage : kUsage);
  if (choice.size_from_file() && operands >= 4) return Fail(rif::front_message::kSizeTwice);
  double Ux = 1.0, Uy = 1.0;
  if (operands >= 4) {
    const std::optional<double> x = meters::WholeReal(word[1]), y = meters::WholeReal(word[2]);
    if (!x) return Fail(kNotANumber + std::string(word[1]) + ".");
    if (!y) return Fail(kNotANumber + std::string(word[2]) + ".");
    Ux = *x, Uy = *y;
  }
  std::int32_t segment = 1;
  if (!settings.grid && (operands == 3 || operands == 5)) {  // the segment is always second to last
    const std::optional<std::int32_t> s = meters::WholeInt(word[operands - 2]);
    if (!s) return Fail(kNotAWholeNumber + std::string(word[operands - 2]) + ".");
    segment = *s;
    if (segment <= 0) return Fail(kBadSegment);
  }
  // The threshold: a whole number for --grid, as gridmeter's, but on pages
  // of other samples a number in their units (whole ones on integers, any
  // on floating point), which may lie beyond an int; curvemeter's words
  // otherwise. A word that only floating-point samples take is judged once
  // the file is open, and refused as before on any other file.
  const char *threshold = word[operands - 1];
  std::optional<meters::GridLevel> grid_level;
  const std::optional<meters::CurveLevel> curve_level = meters::CurveLevel::FromWholeWord(threshold);
  const std::string bad_threshold = (settings.grid ? kNotAWholeNumber : kNotANumber) + std::string(threshold) + ".";
  if (settings.grid) grid_level = meters::GridLevel::FromWholeWord(threshold);
  if (!curve_level) return Fail(bad_threshold);
  const bool whole_level = curve_level->value == std::floor(curve_level->value);

  // The strict reading: a field stored in a type that gridmeter's lookups
  // read as absent (a BitsPerSample of type LONG: 1 bit) is refused, by name.
  rif::TiffFile file(choice.Options());
  if (!file.Open(word[0])) return settings.grid && !grid_level ? Fail(bad_threshold) : Fail(file);
  // The first page decides which grid words are taken: gridmeter's on
  // 16-bit samples, whole numbers on other integers.
  if (settings.grid && !grid_level &&
      (rif::FileChoice::Samples16(file.info()) || (!whole_level && rif::FileChoice::WholeLevels(file.info()))))
    return Fail(bad_threshold);
  std::uint32_t last = 0;
  std::string message;
  if (!choice.LastPage(file, last, message)) return Fail(file);
  if (!message.empty()) return FailLine(message);
  if (choice.size_from_file()) {
    const std::optional<rif::PixelSize> size = rif::FileChoice::SizeOf(word[0], message);
    if (!size) return FailLine(message);
    Ux = size->ux, Uy = size->uy;
  }

  meters::CheckedOutput out;
  if (choice.page_column()) out.Write(kPageHeader, std::strlen(kPageHeader));
  out.Write(kHeader, std::strlen(kHeader));
  Line line;
  const std::uint32_t threads = settings.threads != 0 ? settings.threads : Cores();
  auto wanted = [&](const meters::RegionMeasure &r) {
    return r.pixels >= settings.min_pixels && !(settings.no_border && r.border);
  };
  // Each page is measured as it is, whatever its size and depth.
  for (;;) {
    const rif::PageInfo &page = file.info();
    const std::uint32_t *column = choice.page_column() ? &page.index : nullptr;
    // 16-bit samples as gridmeter and curvemeter take them; other samples as
    // doubles: on the grid through the mask of the level, on the surface as
    // field values. Tall pages of 16-bit samples go in bands on the threads;
    // other samples in one pass.
    const bool samples16 = rif::FileChoice::Samples16(page) && (!settings.grid || grid_level);
    if (samples16 && page.height > kBandRows) {
      rif::FileOptions options = choice.Options();
      options.page = page.index;
      const MeterMaker make = [&](const meters::Block &block) {
        return settings.grid ? std::make_unique<meters::RegionMeter>(block, Ux, Uy, *grid_level, settings.connectivity)
                             : std::make_unique<meters::RegionMeter>(block, segment, Ux, Uy, *curve_level);
      };
      BandRun run(word[0], options, page.width, page.height, threads, make);
      meters::RegionPart open;
      std::vector<meters::RegionMeasure> lines;
      for (std::size_t k = 0; k < run.size(); ++k) {
        Band &band = run.Take(k);
        for (const std::string &warning : band.warnings) std::fputs(warning.c_str(), stderr);
        if (band.no_memory || band.status != 0) {
          for (const meters::RegionMeasure &r : band.finals)
            if (wanted(r)) line.Write(r, out, column);
          if (out.failed()) return out.Close();
          return band.no_memory ? Fail(kNoMemory) : FailLine(band.error);
        }
        // Every region still open touches the band's last seam, so its
        // last row is past the band's: what the band and the merge give
        // now comes before everything after, in the pass's order.
        if (k == 0) {
          open = std::move(band.part);
        } else if (!open.Merge(band.part)) {
          return Fail(kNoMemory);
        }
        lines = std::move(band.finals);
        lines.insert(lines.end(), open.closed.begin(), open.closed.end());
        open.closed.clear();
        std::stable_sort(lines.begin(), lines.end(), meters::ClosesBefore);
        for (const meters::RegionMeasure &r : lines)
          if (wanted(r)) line.Write(r, out, column);
        if (out.failed()) return out.Close();
        run.Release(k);
      }
      if (page.index >= last) break;
      if (!file.NextPage()) return file.failed() ? Fail(file) : out.Close();
      continue;
    }
    const meters::MaskLevel mask(curve_level->value, curve_level->below);
    std::vector<std::uint16_t> mask_row;
    if (settings.grid && !samples16) mask_row.resize(page.width);
    auto next_row = [&]() -> const void * {
      if (samples16) return file.ReadRowU16();
      const double *values = file.ReadRowDouble();
      if (values == nullptr || !settings.grid) return values;
      mask.Map(values, page.width, mask_row.data());
      return mask_row.data();
    };
    const void *row = next_row();
    if (row == nullptr) return Fail(file);
    const auto meter =
        settings.grid ? std::make_unique<meters::RegionMeter>(page.width, page.height, Ux, Uy,
                                                              samples16 ? *grid_level : mask.level(),
                                                              settings.connectivity)
                      : std::make_unique<meters::RegionMeter>(page.width, page.height, segment, Ux, Uy,
                                                              *curve_level);
    if (!meter->ok()) return Fail(kNoMemory);
    for (; row != nullptr; row = next_row()) {
      const bool added = settings.grid || samples16 ? meter->AddRow(static_cast<const std::uint16_t *>(row))
                                                    : meter->AddRow(static_cast<const double *>(row));
      if (!added) return Fail(kNoMemory);
      for (const meters::RegionMeasure &r : meter->Finished())
        if (wanted(r)) line.Write(r, out, column);
      // Lines that cannot be written end the run at once: the rest would be
      // measured for nobody.
      if (out.failed()) return out.Close();
    }
    if (file.failed()) return Fail(file);
    if (page.index >= last) break;
    if (!file.NextPage()) return file.failed() ? Fail(file) : out.Close();
  }
  return out.Close();
}
