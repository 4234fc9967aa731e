// sweepmeter: length, area and Euler number of a thresholded region at every
// level, in one pass over a TIFF image.
//
//   sweepmeter [options] TIFF [Ux Uy] [segment]
//
// Prints CSV: a header line, then one line per level with what gridmeter
// and curvemeter print at that level (the word "level", or "-level" with
// --below), the Euler numbers of the selected pixels with 4- and
// 8-connected components, and that of curvemeter's region. Options may
// stand anywhere: --levels FROM:TO[:STEP], --below, --grid-only,
// --threads N, --help, --version ("--" ends them). Every word after the file is a number to its
// last character. Errors are one line on standard error, with
// exit status 1: the reader's messages and warnings exactly as gridmeter and
// curvemeter print them, and the program's own, after the image is read
// when they depend on it.
//
// The file is read through rif::TiffFile, strictly (a field of the wrong
// type or count refused by name): strips or tiles, any compression it
// decodes, BigTIFF, one page (--page N) or each of several (--pages, with
// a `page` column first), one channel of several (--channel K), the pixel
// size as the file records it (--pixel-size file). Unsigned samples of 1 to
// 16 bits are swept as they are; signed ones of 8 and 16 bits as 16-bit
// samples shifted by 2^15 (every value of their depth by default); 32-bit
// and floating-point ones at --levels in their own units, which they need,
// through RealSweep.
//
// Threads: a page of unsigned samples of 1 to 16 bits and more than one
// band (kBandPixels pixels of whole rows) is measured band by band, each
// band a block whose part SweepMeter gives, on N threads that each read
// with a handle of their own from the band's first row; the parts are
// merged in the order of the bands. The bands do not depend on N, so the
// output is the same, byte for byte, for every N (1 included); the curve's
// sums are added band by band, within a few roundings of a single pass
// over the rows, the rest exactly the same. Should a handle fail or warn,
// the page is read again in one pass, so that each message comes once and
// in its order. Other pages are measured in one pass.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "files/bands.h"
#include "files/front_end.h"
#include "meters.h"
#include "version.h"


namespace {

// The program's own messages.
constexpr const char *kUsage =
    "usage : sweepmeter [--levels FROM:TO[:STEP]] [--below] [--grid-only] [--threads N] TIFF {Ux Uy} {segment}";
constexpr const char *kBadThreads = "bad thread count %s: a whole number, 1 or more.";
constexpr const char *kMissingValue = "missing value for %s.";
constexpr const char *kUnknownOption = "unknown option %s: sweepmeter --help lists the options.";
constexpr const char *kBadLevels =
    "bad levels %s: FROM:TO or FROM:TO:STEP, whole numbers with 0 <= FROM <= TO <= 65535 and STEP >= 1.";
// A word that no file's samples take, refused before the file is opened:
// so it names no range, which would depend on the samples.
constexpr const char *kBadLevelsWord = "bad levels %s: FROM:TO or FROM:TO:STEP, two or three numbers.";
constexpr const char *kBadWholeLevels =
    "bad levels %s: FROM:TO or FROM:TO:STEP, whole numbers with FROM <= TO, STEP >= 1 and at most 65535 levels, "
    "-32768 to 32767 on signed samples of 8 and 16 bits.";
constexpr const char *kBadRealLevels =
    "bad levels %s: FROM:TO or FROM:TO:STEP, numbers with FROM <= TO, STEP > 0 and at most 65535 levels.";
constexpr const char *kNeedLevels =
    "%s samples of %u bits: give the levels with --levels FROM:TO[:STEP], in the samples' own units "
    "(meterinfo %s suggests some).";
constexpr const char *kBadSegment = "bad segment number.";
constexpr const char *kNotANumber = "not a number: %s.";
constexpr const char *kNotAWholeNumber = "not a whole number: %s.";
constexpr const char *kNoMemory = "memory allocation error.";
constexpr const char *kVersion = "sweepmeter " METERS_VERSION "\n";
constexpr const char *kHelp =
    "usage : sweepmeter [options] TIFF [Ux Uy] [segment]\n"
    "\n"
    "Measures the region of a single-channel TIFF image at every level in one pass\n"
    "and prints CSV: a header line, then one line per level.\n"
    "\n"
    "  level         the threshold word: N (samples at or above N), -N with --below\n"
    "  grid_length   what gridmeter TIFF [Ux Uy] level prints first\n"
    "  grid_area     ... and second\n"
    "  euler4        components less holes of the selected pixels, 4-connected\n"
    "  euler8        the same, 8-connected\n"
    "  curve_length  what curvemeter TIFF [Ux Uy] [segment] level prints first\n"
    "  curve_area    ... and second\n"
    "  curve_euler   components less holes of curvemeter's region\n"
    "\n"
    "Options:\n"
    "  --levels FROM:TO[:STEP]  the levels FROM, FROM + STEP, ... up to TO (0 to 65535;\n"
    "                           default every value of the file's depth, 0 to 2^bits - 1);\n"
    "                           in the samples' units on signed, 32-bit and floating-point\n"
    "                           samples (-1:2:0.05), which 32 bits and floats need\n"
    "  --below                  select the samples at or below each level (words -N)\n"
    "  --grid-only              leave out the curve columns\n"
    "  --page N                 measure page N (0: the first, the default)\n"
    "  --pages all|FROM:TO      measure each page in turn, a page column first\n"
    "  --channel K              measure sample K of each pixel (0: the first)\n"
    "  --pixel-size file        Ux Uy as the file records them (in place of Ux Uy)\n"
    "  --threads N              measure bands of a large page on N threads (default: the\n"
    "                           cores this process may use); the output is the same for\n"
    "                           every N\n"
    "  --help, --version\n"
    "\n"
    "Ux, Uy: the pixel spacing (1 when not given); segment: sub-cells per cell along\n"
    "each axis for the curve (1 when not given). Numbers print so that they read back\n"
    "as the same double.\n";

// Named after the columns: the header and how each row prints.
constexpr const char *kPageHeader = "page,";
constexpr const char *kGridHeader = "level,grid_length,grid_area,euler4,euler8";
constexpr const char *kCurveHeader = ",curve_length,curve_area,curve_euler";
constexpr char kSeparator = ',';

// Pixels per band: a page of more is measured in bands, on the threads.
// Large enough that a band's tables (a few MB, zeroed for each band) cost
// little beside its rows; small enough that two threads share the bands of
// a large page evenly.
constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 23;

int Fail(const std::string &message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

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

// The program's own errors that depend on the image come after the rest of
// the page is read: a broken strip further on in the file is reported instead.
int FailAfterRows(rif::TiffFile &file, const char *message) {
  if (rif::FileChoice::Samples16(file.info())) {
    while (file.ReadRowU16() != nullptr) {
    }
  } else {
    while (file.ReadRow()) {
    }
  }
  return file.failed() ? Fail(file) : Fail(message);
}

// Whether a --levels word is two or three numbers between colons, which
// some samples may take: judged once the file is open.
bool NumbersWord(const std::string &word) {
  std::size_t parts = 0, at = 0;
  for (;;) {
    const std::size_t colon = word.find(':', at);
    if (!meters::WholeReal(word.substr(at, colon - at).c_str())) return false;
    ++parts;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return parts == 2 || parts == 3;
}

// Signed samples of 8 and 16 bits are swept as the 16-bit samples s + 2^15,
// in the same order, at the levels shifted alike, with the frame at the
// shifted 0: every column is the sweep of the samples themselves (a field
// value (s + 2^15) - (l + 2^15) is s - l, the same whole number).
constexpr std::int32_t kSignedShift = 32768;
bool Shifted(const rif::PageInfo &page) { return page.kind == rif::SampleKind::kSigned && page.bits <= 16; }

// The shortest digits that read back as the same double.
void Append(std::string &out, double value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void Append(std::string &out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

// The sweep of one page in bands (more than one), on `threads` threads,
// merged in the order of the bands; nullopt when a handle failed or warned,
// or a meter's memory was refused (the caller then reads the page in one
// pass, which says so).
std::optional<std::vector<meters::SweepRow>> SweepInBands(const std::string &path, const rif::FileOptions &options,
                                                          const rif::PageInfo &page,
                                                          const std::vector<meters::Block> &bands, unsigned threads,
                                                          meters::SweepLevels levels, bool below, double Ux,
                                                          double Uy, std::int32_t segment, bool grid_only) {
  // Parts wait for the bands before them, and are merged as soon as they
  // can be: memory holds the parts that came early, about one per thread.
  std::mutex mutex;
  std::vector<std::optional<meters::SweepPart>> waiting(bands.size());
  std::optional<meters::SweepPart> merged;
  std::size_t merged_bands = 0;
  bool merge_failed = false;
  const bool clean = rif::RunBands(path, options, page.index, bands, threads, [&](std::size_t b, rif::TiffFile &file) {
    meters::SweepMeter meter(bands[b], page.bits, levels, below, Ux, Uy, segment, grid_only);
    if (!meter.ok()) return false;
    const bool bytes = page.type == rif::SampleType::kU8;  // rows of bytes, fed as they are
    for (std::uint32_t k = bands[b].fed_rows(); k > 0; --k) {
      if (bytes) {
        const rif::RowView row = file.ReadRow();
        if (!row) return false;
        meter.AddRow(static_cast<const std::uint8_t *>(row.data));
      } else {
        const std::uint16_t *row = file.ReadRowU16();
        if (row == nullptr) return false;
        meter.AddRow(row);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    waiting[b] = meter.Part();
    for (; merged_bands < bands.size() && waiting[merged_bands]; ++merged_bands) {
      if (!merged)
        merged = std::move(*waiting[merged_bands]);
      else
        merge_failed |= !merged->Merge(*waiting[merged_bands]);
      waiting[merged_bands].reset();
    }
    return true;
  });
  if (!clean || merge_failed || !merged || !merged->complete()) return std::nullopt;
  std::vector<meters::SweepRow> rows = merged->Result();
  if (rows.empty()) return std::nullopt;
  return rows;
}

int main(int argc, char **argv) {
  bool below = false, grid_only = false;
  unsigned threads = rif::UsableCores();
  rif::FileChoice choice;
  std::optional<meters::SweepLevels> levels;
  const char *levels_word = nullptr;  // as given, for the levels of other samples
  // Options may stand anywhere before "--"; every other word is an operand.
  std::vector<char *> words;
  bool options_end = false;
  for (int k = 1; k < argc; ++k) {
    const char *option = argv[k];
    if (options_end || std::strncmp(option, "--", 2) != 0) {
      words.push_back(argv[k]);
      continue;
    }
    if (std::strcmp(option, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(option, "--help") == 0) {
      std::fputs(kHelp, stdout);
      return meters::CheckedOutput().Close();
    } else if (std::strcmp(option, "--version") == 0) {
      std::fputs(kVersion, stdout);
      return meters::CheckedOutput().Close();
    } else if (std::strcmp(option, "--below") == 0) {
      below = true;
    } else if (std::strcmp(option, "--grid-only") == 0) {
      grid_only = true;
    } else if (std::strcmp(option, "--threads") == 0 || std::strncmp(option, "--threads=", 10) == 0) {
      const char *word = option[9] == '=' ? option + 10 : k + 1 < argc ? argv[++k] : nullptr;
      if (word == nullptr) return Fail(rif::FormatWord(kMissingValue, "--threads"));
      const std::optional<std::int32_t> n = meters::WholeInt(word);
      if (!n || *n < 1) return Fail(rif::FormatWord(kBadThreads, word));
      threads = static_cast<unsigned>(*n);
    } else if (std::strcmp(option, "--levels") == 0 || std::strncmp(option, "--levels=", 9) == 0) {
      const char *word = option[8] == '=' ? option + 9 : k + 1 < argc ? argv[++k] : nullptr;
      if (word == nullptr) return Fail(kUsage);
      // Levels that only samples of other kinds take are judged once the
      // file is open, and refused as before on 16-bit samples.
      levels_word = word;
      if (!(levels = meters::SweepLevels::FromWord(word)) && !NumbersWord(word))
        return Fail(rif::FormatWord(kBadLevelsWord, word));
    } else if (const char *equals = std::strchr(option, '=');
               rif::FileChoice::Takes(std::string(option, equals ? equals : option + std::strlen(option)))) {
      // --page, --pages, --channel, --pixel-size: "--name value" or "--name=value".
      const std::string name(option, equals ? equals : option + std::strlen(option));
      const char *value = equals ? equals + 1 : k + 1 < argc ? argv[++k] : nullptr;
      if (value == nullptr) return Fail(rif::FormatWord(kMissingValue, name.c_str()));
      const std::string message = choice.Take(name, value);
      if (!message.empty()) return Fail(message);
    } else {
      return Fail(rif::FormatWord(kUnknownOption, option));
    }
  }
  const int operands = static_cast<int>(words.size());
  if (operands < 1 || operands > 4) return Fail(kUsage);
  if (choice.size_from_file() && operands >= 3) return Fail(rif::front_message::kSizeTwice);
  // Every word after the file is a number to its last character.
  double Ux = 1.0, Uy = 1.0;
  std::int32_t segment = 1;
  if (operands >= 3) {
    const std::optional<double> x = meters::WholeReal(words[1]), y = meters::WholeReal(words[2]);
    if (!x) return Fail(rif::FormatWord(kNotANumber, words[1]));
    if (!y) return Fail(rif::FormatWord(kNotANumber, words[2]));
    Ux = *x, Uy = *y;
  }
  const bool segment_given = operands == 2 || operands == 4;  // the segment is always last
  if (segment_given) {
    const std::optional<std::int32_t> s = meters::WholeInt(words[operands - 1]);
    if (!s) return Fail(rif::FormatWord(kNotAWholeNumber, words[operands - 1]));
    segment = *s;
  }

  // The strict reading: a field stored in a type that gridmeter's lookups
  // read as absent (a BitsPerSample of type LONG: 1 bit) is refused, by name.
  rif::TiffFile file(choice.Options());
  const bool levels16 = levels_word == nullptr || levels.has_value();
  if (!file.Open(words[0])) return levels16 ? Fail(file) : Fail(rif::FormatWord(kBadLevels, levels_word));
  if (!levels16 && rif::FileChoice::Samples16(file.info())) return Fail(rif::FormatWord(kBadLevels, levels_word));
  std::uint32_t last = 0;
  std::string message;
  if (!choice.LastPage(file, last, message)) return Fail(file);
  if (!message.empty()) return FailLine(message);
  if (choice.size_from_file()) {
    const std::optional<rif::PixelSize> size = rif::FileChoice::SizeOf(words[0], message);
    if (!size) return FailLine(message);
    Ux = size->ux, Uy = size->uy;
  }

  meters::CheckedOutput output;
  std::string out = choice.page_column() ? kPageHeader : "";
  out += kGridHeader;
  if (!grid_only) out += kCurveHeader;
  out += '\n';
  // Each page is measured as it is, whatever its size and depth, and its
  // lines are written once it is read.
  for (;;) {
    const rif::PageInfo &page = file.info();
    // The page's levels: 16-bit samples take sweepmeter's, signed samples of
    // 8 and 16 bits whole ones in their range, other samples need them.
    std::optional<meters::SweepLevels> page_levels;
    std::vector<double> real_levels;
    const bool samples16 = rif::FileChoice::Samples16(page), shifted = Shifted(page);
    if (samples16) {
      if (!levels16) return FailLine(rif::FormatWord(kBadLevels, levels_word) + "\n");
      page_levels = levels ? *levels : meters::SweepLevels::All(page.bits);
    } else if (shifted) {
      const std::int32_t half = std::int32_t{1} << (page.bits - 1);
      page_levels = meters::SweepLevels{kSignedShift - half, kSignedShift + half - 1, 1};
      if (levels_word != nullptr) {
        // Every level of the depth is one of SweepMeter's on the shifted
        // samples: 65 536 of them at 16 bits, the default, one more than a
        // sweep of real levels takes.
        const std::optional<meters::RealLevels> given = meters::RealLevels::Parts(levels_word, true);
        page_levels.reset();
        if (given && given->from >= -kSignedShift && given->from <= given->to && given->to < kSignedShift &&
            given->step >= 1 && given->step <= 65535)
          page_levels = meters::SweepLevels{static_cast<std::int32_t>(given->from) + kSignedShift,
                                            static_cast<std::int32_t>(given->to) + kSignedShift,
                                            static_cast<std::int32_t>(given->step)};
        if (!page_levels) return FailLine(rif::FormatWord(kBadWholeLevels, levels_word) + "\n");
      }
    } else {
      const bool whole = rif::FileChoice::WholeLevels(page);
      if (levels_word == nullptr) {
        char text[160];
        std::snprintf(text, sizeof text, kNeedLevels, rif::FileChoice::KindName(page),
                      static_cast<unsigned>(page.bits), "%s");
        return FailLine(rif::ErrorLine(file.path(), rif::FormatWord(text, file.path())));
      }
      const std::optional<meters::RealLevels> given = meters::RealLevels::FromWord(levels_word, whole);
      if (!given) return FailLine(rif::FormatWord(whole ? kBadWholeLevels : kBadRealLevels, levels_word) + "\n");
      real_levels = given->Values();
    }
    if (segment_given && segment <= 0) return FailAfterRows(file, kBadSegment);

    // One line of the results; `level` as the level's text.
    auto line = [&](const std::string &level, const meters::SweepRow &r) {
      if (choice.page_column()) Append(out, std::int64_t{page.index}), out += kSeparator;
      if (below) out += '-';
      out += level;
      for (const double value : {r.grid_length, r.grid_area}) out += kSeparator, Append(out, value);
      for (const std::int64_t value : {r.euler4, r.euler8}) out += kSeparator, Append(out, value);
      if (!grid_only) {
        for (const double value : {r.curve_length, r.curve_area}) out += kSeparator, Append(out, value);
        out += kSeparator;
        Append(out, r.curve_euler);
      }
      out += '\n';
    };
    auto text = [](auto value) {
      std::string t;
      Append(t, value);
      return t;
    };

    // A page of 16-bit samples in several bands: on the threads.
    std::optional<std::vector<meters::SweepRow>> banded;
    if (samples16) {
      const std::vector<meters::Block> bands = rif::Bands(
          page.width, page.height,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(
              page.height, std::max<std::uint64_t>(kBandPixels / std::max<std::uint32_t>(page.width, 1), 1))));
      if (bands.size() > 1)
        banded = SweepInBands(words[0], choice.Options(), page, bands, threads, *page_levels, below, Ux, Uy, segment,
                              grid_only);
    }
    if (banded) {
      for (const meters::SweepRow &r : *banded) line(text(std::int64_t{r.level}), r);
    } else if (samples16 || shifted) {
      // The meter's memory is taken once the first image row is there, so
      // that a file broken from its first row costs none of it.
      std::vector<std::uint16_t> row16(shifted ? page.width : 0);
      const bool bytes = samples16 && page.type == rif::SampleType::kU8;  // rows of bytes, fed as they are
      auto next_row = [&]() -> const void * {
        if (bytes) return file.ReadRow().data;
        if (samples16) return file.ReadRowU16();
        const double *values = file.ReadRowDouble();
        if (values == nullptr) return nullptr;
        for (std::uint32_t j = 0; j < page.width; ++j)
          row16[j] = static_cast<std::uint16_t>(static_cast<std::int32_t>(values[j]) + kSignedShift);
        return row16.data();
      };
      const void *row = next_row();
      if (row == nullptr) return Fail(file);
      meters::SweepMeter meter(page.width, page.height, shifted ? 16 : page.bits, *page_levels, below, Ux, Uy,
                               segment, grid_only);
      if (!meter.ok()) return FailAfterRows(file, kNoMemory);
      if (shifted) meter.SetFrame(kSignedShift);
      for (; row != nullptr; row = next_row()) {
        if (bytes)
          meter.AddRow(static_cast<const std::uint8_t *>(row));
        else
          meter.AddRow(static_cast<const std::uint16_t *>(row));
      }
      if (file.failed()) return Fail(file);
      for (const meters::SweepRow &r : meter.Result())
        line(text(std::int64_t{r.level} - (shifted ? kSignedShift : 0)), r);
    } else {
      const double *row = file.ReadRowDouble();
      if (row == nullptr) return Fail(file);
      meters::RealSweep meter(page.width, page.height, real_levels, below, Ux, Uy, segment, grid_only);
      if (!meter.ok()) return FailAfterRows(file, kNoMemory);
      for (; row != nullptr; row = file.ReadRowDouble()) meter.AddRow(row);
      if (file.failed()) return Fail(file);
      for (std::size_t k = 0; k < real_levels.size(); ++k) line(text(real_levels[k]), meter.Result()[k]);
    }
    output.Write(out);
    out.clear();
    if (output.failed() || page.index >= last) break;
    if (!file.NextPage()) {
      if (file.failed()) return Fail(file);
      break;
    }
  }
  return output.Close();
}
