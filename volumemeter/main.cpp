// volumemeter: volume, surface and Euler numbers of the thresholded voxels of
// a stack, the pages of one TIFF file taken as the slices of a volume, read
// one after the other with two slices in memory.
//
//   volumemeter [options] TIFF [Ux Uy Uz] threshold              one level
//   volumemeter --sweep | --levels FROM:TO[:STEP] [--below] TIFF [Ux Uy Uz]
//   volumemeter --regions [--connectivity 6|26] TIFF [Ux Uy Uz] threshold
//   volumemeter --surface [--segment N] TIFF [Ux Uy Uz] level
//   volumemeter --surface --regions [--segment N] TIFF [Ux Uy Uz] level
//   volumemeter --surface --sweep | --levels FROM:TO[:STEP] [--below] [--segment N] TIFF [Ux Uy Uz]
//
// The voxel model (lib/volume.h): every voxel a box Ux x Uy x Uz (given, or
// as the file records them with --pixel-size file: volumemeter/spacing.h),
// selected as gridmeter selects a pixel (N: at or above N, -N: at or below
// N), the frame around the volume with the class of a sample 0. Prints CSV, a
// header line then one line: at one level, per level (like sweepmeter) or
// per connected region as each closes (like regionmeter, so a broken page
// further on ends the run after some lines). --surface: the interpolated
// model (IsoSurfaceMeter, the 3-D curvemeter) at one level, a word as
// curvemeter reads it (a real number; -N below), or with --sweep or
// --levels at every whole level of the range (IsoSurfaceSweep), or per
// connected region of its inside as each closes (IsoSurfaceRegions).
//
// Supports what the wider reader (lib/files.h) reads, for pages of one
// unsigned sample of up to 16 bits, all of one width, height and depth.
// Refuses other samples and pages that differ from the first, naming the
// page (0 for the first, as the slices' z). Every word after the file is a
// number to its last character. Errors are one line on standard error with
// exit status 1, the reader's in its own words.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "files/front_end.h"
#include "meters.h"
#include "messages.h"
#include "spacing.h"
#include "version.h"

namespace {

// The program's own messages.
constexpr const char *kUsage = "usage : volumemeter [options] TIFF {Ux Uy Uz} threshold";
constexpr const char *kSweepUsage = "usage : volumemeter --sweep|--levels FROM:TO[:STEP] [--below] TIFF {Ux Uy Uz}";
constexpr const char *kUnknownOption = "unknown option %s: volumemeter --help lists the options.";
constexpr const char *kMissingValue = "missing value for %s.";
constexpr const char *kBadLevels =
    "bad levels %s: FROM:TO or FROM:TO:STEP, whole numbers with 0 <= FROM <= TO <= 65535 and STEP >= 1.";
constexpr const char *kBadConnectivity = "bad connectivity %s: 6 or 26.";
constexpr const char *kBadMinimum = "bad minimum voxels %s: a whole number.";
constexpr const char *kBadChannel = "bad channel %s: a whole number, 0 for the first sample of each pixel.";
constexpr const char *kRegionsAndSweep = "--regions measures one level: leave out --sweep and --levels.";
constexpr const char *kRegionOptionAlone = "%s needs --regions.";
constexpr const char *kBelowAlone = "--below needs --sweep or --levels (at one level, the threshold -N selects below N).";
constexpr const char *kNotANumber = "not a number: %s.";
constexpr const char *kNotAWholeNumber = "not a whole number: %s.";
constexpr const char *kNoMemory = "memory allocation error.";
constexpr const char *kBadSegment = "bad segment %s: a whole number from 1 to 1024.";
constexpr const char *kSurfaceConnectivity =
    "--connectivity is the voxel model's: the surface joins its regions itself; leave out --connectivity.";
constexpr const char *kSegmentAlone = "--segment needs --surface.";
constexpr const char *kSizeTwice = "--pixel-size file and Ux Uy Uz exclude each other.";
using rif::front_message::kBadPixelSize;
using volume_message::kNotUnsigned16;
using volume_message::kPageDiffers;

constexpr const char *kVersion = "volumemeter " METERS_VERSION "\n";
constexpr const char *kHelp =
    "usage : volumemeter [options] TIFF [Ux Uy Uz] threshold\n"
    "        volumemeter --sweep|--levels FROM:TO[:STEP] [--below] TIFF [Ux Uy Uz]\n"
    "        volumemeter --regions [--connectivity 6|26] TIFF [Ux Uy Uz] threshold\n"
    "        volumemeter --surface [--segment N] TIFF [Ux Uy Uz] level\n"
    "        volumemeter --surface --regions [--segment N] TIFF [Ux Uy Uz] level\n"
    "        volumemeter --surface --sweep|--levels FROM:TO[:STEP] [--below] [--segment N] TIFF [Ux Uy Uz]\n"
    "\n"
    "Measures the voxels of a stack (the pages of a TIFF file, one slice each, all\n"
    "of one size) that the threshold selects (N: at or above N; -N: at or below N;\n"
    "the frame around the volume counts as samples 0) and prints CSV: a header\n"
    "line, then one line.\n"
    "\n"
    "  Ux Uy Uz                 voxel size along a row, a column and the pages (1 1 1)\n"
    "  --pixel-size file        Ux Uy Uz as the file records them (in place of Ux Uy Uz)\n"
    "  --sweep                  every level in one pass, one line each: 0 to 2^bits - 1\n"
    "  --levels FROM:TO[:STEP]  the levels FROM, FROM + STEP, ... up to TO (0 to 65535)\n"
    "  --below                  with a sweep: the samples at or below each level (-N)\n"
    "  --regions                every connected region apart, one line each as it closes\n"
    "  --connectivity 6|26      with --regions: voxels joined through faces, or edges\n"
    "                           and corners too (26)\n"
    "  --min-voxels N           with --regions: leave out regions of fewer voxels\n"
    "                           (with --surface, of fewer samples)\n"
    "  --no-border              with --regions: leave out regions on the volume's edge\n"
    "  --surface                the interpolated model: the iso-surface of the trilinear\n"
    "                           field at the level (a real number; -N: below N), or\n"
    "                           with --sweep or --levels at each level, or with\n"
    "                           --regions each connected region of its inside\n"
    "  --segment N              with --surface: each cell in N x N x N sub-cells (1)\n"
    "  --channel C              the sample of each pixel to measure, 0 for the first\n"
    "                           (pages of several samples per pixel)\n"
    "  --help, --version\n"
    "\n"
    "Columns: volume, surface (the faces between selected voxels and the others,\n"
    "the frame included), euler6 and euler26 (components - tunnels + cavities with\n"
    "6- and 26-connected components); per region x,y,z (first voxel), voxels,\n"
    "volume, surface, euler, x0,y0,z0,x1,y1,z1 (bounding box, inclusive), border.\n"
    "--surface: volume (inside the surface), surface (its area), euler (half the\n"
    "surface's Euler number: components - tunnels + cavities of the inside) and\n"
    "surface_euler; per region x,y,z (first sample), samples, volume, surface,\n"
    "euler, surface_euler, the bounding box of its samples and border.\n"
    "Numbers print so that they read back as the same double. See volumemeter(1).\n";
constexpr const char *kHeader = "volume,surface,euler6,euler26\n";
constexpr const char *kSweepHeader = "level,volume,surface,euler6,euler26\n";
constexpr const char *kSurfaceHeader = "volume,surface,euler,surface_euler\n";
constexpr const char *kSurfaceSweepHeader = "level,volume,surface,euler,surface_euler\n";
constexpr const char *kRegionsHeader = "x,y,z,voxels,volume,surface,euler,x0,y0,z0,x1,y1,z1,border\n";
constexpr const char *kSurfaceRegionsHeader =
    "x,y,z,samples,volume,surface,euler,surface_euler,x0,y0,z0,x1,y1,z1,border\n";

// The connectivities of regions.
constexpr int kFaces = 6;
constexpr int kCorners = 26;

// One CSV line of numbers, each in the fewest digits that read back as the
// same double (std::to_chars).
class Line {
 public:
  template <typename T>
  Line &operator<<(T value) {
    end_ = std::to_chars(end_, text_ + sizeof text_ - 1, value).ptr;
    *end_++ = ',';
    return *this;
  }
  Line &Below(bool below) {
    if (below) *end_++ = '-';
    return *this;
  }
  // Ends the line and writes it.
  void Write(meters::CheckedOutput &out) {
    end_[-1] = '\n';
    out.Write(text_, static_cast<std::size_t>(end_ - text_));
    end_ = text_;
  }

 private:
  // 15 numbers of at most 24 characters, their separators and a sign.
  char text_[15 * 25 + 1];
  char *end_ = text_;
};

int Fail(const std::string &message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

int Fail(const rif::TiffFile &file) {
  std::fflush(stdout);
  std::fputs(rif::ErrorLine(file.path(), file.failure().message).c_str(), stderr);
  return file.failure().status;
}

int FailAbout(const rif::TiffFile &file, const std::string &message) {
  std::fflush(stdout);
  std::fputs(rif::ErrorLine(file.path(), message).c_str(), stderr);
  return 1;
}

const char *KindName(rif::SampleKind kind) {
  return kind == rif::SampleKind::kSigned ? "signed" : kind == rif::SampleKind::kFloat ? "floating-point" : "unsigned";
}

enum class Mode { kLevel, kSweep, kRegions, kSurface, kSurfaceRegions };

struct Settings {
  Mode mode = Mode::kLevel;
  bool sweep = false, regions = false, below = false, no_border = false, surface = false, connectivity_given = false;
  std::optional<std::int32_t> segment;
  bool size_from_file = false;  // --pixel-size file
  std::optional<meters::SweepLevels> levels;
  int connectivity = kCorners;
  const char *region_option = nullptr;  // the first option that needs --regions
  std::uint64_t min_voxels = 0;
  std::optional<std::uint32_t> channel;
};

// A whole decimal number, nothing else.
bool Whole(const char *word, std::uint64_t &value) {
  const char *end = word + std::strlen(word);
  const auto read = std::from_chars(word, end, value);
  return read.ec == std::errc() && read.ptr == end && word != end;
}

// Reads the options; the operands go to `words`. Gives an exit status when
// the run ends here.
std::optional<int> ReadOptions(int argc, char **argv, Settings &s, std::vector<char *> &words) {
  bool options_end = false;
  for (int at = 1; at < argc; ++at) {
    const std::string option = argv[at];
    // Options may stand anywhere before "--"; a word with one "-" ("-150", a
    // threshold below) is an operand.
    if (options_end || option.compare(0, 2, "--") != 0) {
      words.push_back(argv[at]);
      continue;
    }
    if (option == "--") {
      options_end = true;
      continue;
    }
    if (option == "--help" || option == "--version") {
      std::fputs(option == "--help" ? kHelp : kVersion, stdout);
      return meters::CheckedOutput().Close();
    }
    if (option == "--surface") {
      s.surface = true;
      continue;
    }
    if (option == "--sweep" || option == "--regions" || option == "--below" || option == "--no-border") {
      (option == "--sweep" ? s.sweep : option == "--regions" ? s.regions : option == "--below" ? s.below : s.no_border) =
          true;
      if (option == "--no-border" && s.region_option == nullptr) s.region_option = "--no-border";
      continue;
    }
    // Options with a value: "--name value" or "--name=value".
    const std::size_t equals = option.find('=');
    const std::string name = option.substr(0, equals);
    if (name != "--levels" && name != "--connectivity" && name != "--min-voxels" && name != "--channel" &&
        name != "--segment" && name != "--pixel-size")
      return Fail(rif::FormatWord(kUnknownOption, option.c_str()));
    std::string value;
    if (equals != std::string::npos) {
      value = option.substr(equals + 1);
    } else {
      if (at + 1 >= argc) return Fail(rif::FormatWord(kMissingValue, name.c_str()));
      value = argv[++at];
    }
    std::uint64_t number = 0;
    if (name == "--levels") {
      if (!(s.levels = meters::SweepLevels::FromWord(value.c_str()))) return Fail(rif::FormatWord(kBadLevels, value.c_str()));
      s.sweep = true;
    } else if (name == "--connectivity") {
      if (!Whole(value.c_str(), number) || (number != kFaces && number != kCorners))
        return Fail(rif::FormatWord(kBadConnectivity, value.c_str()));
      s.connectivity = static_cast<int>(number);
      s.connectivity_given = true;
      if (s.region_option == nullptr) s.region_option = "--connectivity";
    } else if (name == "--segment") {
      if (!Whole(value.c_str(), number) || number < 1 || number > meters::IsoSurfaceMeter::kMostSegments)
        return Fail(rif::FormatWord(kBadSegment, value.c_str()));
      s.segment = static_cast<std::int32_t>(number);
    } else if (name == "--pixel-size") {
      if (value != "file") return Fail(rif::FormatWord(kBadPixelSize, value.c_str()));
      s.size_from_file = true;
    } else if (name == "--channel") {
      if (!Whole(value.c_str(), number) || number > UINT32_MAX) return Fail(rif::FormatWord(kBadChannel, value.c_str()));
      s.channel = static_cast<std::uint32_t>(number);
    } else {
      if (!Whole(value.c_str(), number)) return Fail(rif::FormatWord(kBadMinimum, value.c_str()));
      s.min_voxels = number;
      if (s.region_option == nullptr) s.region_option = "--min-voxels";
    }
  }
  if (s.segment && !s.surface) return Fail(kSegmentAlone);
  if (s.regions && s.sweep) return Fail(kRegionsAndSweep);
  if (!s.regions && s.region_option != nullptr) return Fail(rif::FormatWord(kRegionOptionAlone, s.region_option));
  if (s.below && !s.sweep) return Fail(kBelowAlone);
  if (s.surface && s.connectivity_given) return Fail(kSurfaceConnectivity);
  s.mode = s.surface && s.regions ? Mode::kSurfaceRegions
           : s.surface && !s.sweep ? Mode::kSurface
           : s.sweep               ? Mode::kSweep
           : s.regions             ? Mode::kRegions
                                   : Mode::kLevel;
  return std::nullopt;
}

// The pages of the file, each checked against the first, fed row by row to
// `add`, which gives false when the meter has run out of memory; `slice`
// runs after each row. Gives an exit status on a failure, nullopt when
// every page went in.
template <typename Add>
std::optional<int> FeedPages(rif::TiffFile &file, Add add) {
  const rif::PageInfo first = file.info();
  do {
    const rif::PageInfo &page = file.info();
    if (page.width != first.width || page.height != first.height || page.bits != first.bits) {
      char text[256];
      std::snprintf(text, sizeof text, kPageDiffers, page.index, page.width, page.height, page.bits, first.width,
                    first.height, first.bits);
      return FailAbout(file, text);
    }
    if (page.kind != rif::SampleKind::kUnsigned) {  // bits match the first page's, at most 16
      char text[192];
      std::snprintf(text, sizeof text, kNotUnsigned16, page.index, KindName(page.kind), page.bits);
      return FailAbout(file, text);
    }
    while (const std::uint16_t *row = file.ReadRowU16()) {
      const std::optional<int> status = add(row);
      if (status) return status;
    }
    if (file.failed()) return Fail(file);
  } while (file.NextPage());
  if (file.failed()) return Fail(file);
  return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
  Settings settings;
  std::vector<char *> word;
  if (const std::optional<int> status = ReadOptions(argc, argv, settings, word)) return *status;

  // The operands: TIFF, the voxel size, and the threshold at one level.
  const bool sweep = settings.mode == Mode::kSweep;
  const int operands = static_cast<int>(word.size());
  const int sized = sweep ? 4 : 5, plain = sweep ? 1 : 2;
  if (operands != plain && operands != sized) return Fail(sweep ? kSweepUsage : kUsage);
  if (settings.size_from_file && operands == sized) return Fail(kSizeTwice);
  meters::VoxelSize size;
  if (operands == sized) {
    double *axis[] = {&size.Ux, &size.Uy, &size.Uz};
    for (int k = 0; k < 3; ++k) {
      const std::optional<double> u = meters::WholeReal(word[1 + k]);
      if (!u) return Fail(rif::FormatWord(kNotANumber, word[1 + k]));
      *axis[k] = *u;
    }
  }
  std::optional<meters::GridLevel> level;
  std::optional<meters::CurveLevel> real_level;
  if (settings.mode == Mode::kSurface || settings.mode == Mode::kSurfaceRegions) {
    if (!(real_level = meters::CurveLevel::FromWholeWord(word[operands - 1])))
      return Fail(rif::FormatWord(kNotANumber, word[operands - 1]));
  } else if (!sweep && !(level = meters::GridLevel::FromWholeWord(word[operands - 1]))) {
    return Fail(rif::FormatWord(kNotAWholeNumber, word[operands - 1]));
  }

  rif::FileOptions reading;
  reading.channel = settings.channel;
  rif::TiffFile file(reading);
  if (!file.Open(word[0])) return Fail(file);
  std::uint32_t depth = 0;
  if (!file.CountPages(&depth)) return Fail(file);
  if (settings.size_from_file) {
    std::string message;
    const std::optional<meters::VoxelSize> recorded = volume_spacing::Recorded(word[0], message);
    if (!recorded) return FailAbout(file, message);
    size = *recorded;
  }
  const rif::PageInfo &first = file.info();
  if (first.kind != rif::SampleKind::kUnsigned || first.bits > 16) {
    char text[192];
    std::snprintf(text, sizeof text, kNotUnsigned16, first.index, KindName(first.kind), first.bits);
    return FailAbout(file, text);
  }
  const std::uint32_t width = first.width, height = first.height;

  meters::CheckedOutput out;
  Line line;
  if (settings.mode == Mode::kLevel) {
    meters::VolumeMeter meter(width, height, depth, size, *level);
    if (!meter.ok()) return Fail(kNoMemory);
    const auto status = FeedPages(file, [&](const std::uint16_t *row) -> std::optional<int> {
      if (!meter.AddRow(row)) return Fail(kNoMemory);
      return std::nullopt;
    });
    if (status) return *status;
    const meters::VolumeTotals t = meter.Result();
    out.Write(kHeader, std::strlen(kHeader));
    (line << t.volume << t.surface << t.euler6 << t.euler26).Write(out);
    return out.Close();
  }

  if (settings.mode == Mode::kSurface) {
    meters::IsoSurfaceMeter meter(width, height, depth, size, settings.segment.value_or(1), *real_level);
    if (!meter.ok()) return Fail(kNoMemory);
    const auto status = FeedPages(file, [&](const std::uint16_t *row) -> std::optional<int> {
      if (!meter.AddRow(row)) return Fail(kNoMemory);
      return std::nullopt;
    });
    if (status) return *status;
    const meters::IsoSurfaceTotals t = meter.Result();
    out.Write(kSurfaceHeader, std::strlen(kSurfaceHeader));
    (line << t.volume << t.surface << t.euler << t.surface_euler).Write(out);
    return out.Close();
  }

  if (sweep) {
    const meters::SweepLevels levels = settings.levels ? *settings.levels : meters::SweepLevels::All(first.bits);
    if (settings.surface) {
      meters::IsoSurfaceSweep meter(width, height, depth, size, settings.segment.value_or(1), levels, settings.below);
      if (!meter.ok()) return Fail(kNoMemory);
      const auto status = FeedPages(file, [&](const std::uint16_t *row) -> std::optional<int> {
        if (!meter.AddRow(row)) return Fail(kNoMemory);
        return std::nullopt;
      });
      if (status) return *status;
      out.Write(kSurfaceSweepHeader, std::strlen(kSurfaceSweepHeader));
      for (const meters::IsoSurfaceSweepRow &r : meter.Result()) {
        (line.Below(settings.below) << r.level << r.volume << r.surface << r.euler << r.surface_euler).Write(out);
        if (out.failed()) break;
      }
      return out.Close();
    }
    meters::VolumeSweep meter(width, height, depth, size, levels, settings.below);
    if (!meter.ok()) return Fail(kNoMemory);
    const auto status = FeedPages(file, [&](const std::uint16_t *row) -> std::optional<int> {
      if (!meter.AddRow(row)) return Fail(kNoMemory);
      return std::nullopt;
    });
    if (status) return *status;
    out.Write(kSweepHeader, std::strlen(kSweepHeader));
    for (const meters::VolumeSweepRow &r : meter.Result()) {
      (line.Below(settings.below) << r.level << r.volume << r.surface << r.euler6 << r.euler26).Write(out);
      if (out.failed()) break;
    }
    return out.Close();
  }

  if (settings.mode == Mode::kSurfaceRegions) {
    meters::IsoSurfaceRegions meter(width, height, depth, size, settings.segment.value_or(1), *real_level);
    if (!meter.ok()) return Fail(kNoMemory);
    out.Write(kSurfaceRegionsHeader, std::strlen(kSurfaceRegionsHeader));
    const auto status = FeedPages(file, [&](const std::uint16_t *row) -> std::optional<int> {
      if (!meter.AddRow(row)) return Fail(kNoMemory);
      for (const meters::IsoSurfaceRegion &r : meter.Finished())
        if (r.samples >= settings.min_voxels && !(settings.no_border && r.border))
          (line << r.x << r.y << r.z << r.samples << r.volume << r.surface << r.euler << r.surface_euler << r.x0
                << r.y0 << r.z0 << r.x1 << r.y1 << r.z1 << (r.border ? 1 : 0))
              .Write(out);
      if (out.failed()) return out.Close();
      return std::nullopt;
    });
    if (status) return *status;
    return out.Close();
  }

  meters::VolumeRegions meter(width, height, depth, size, *level, settings.connectivity);
  if (!meter.ok()) return Fail(kNoMemory);
  out.Write(kRegionsHeader, std::strlen(kRegionsHeader));
  const auto status = FeedPages(file, [&](const std::uint16_t *row) -> std::optional<int> {
    if (!meter.AddRow(row)) return Fail(kNoMemory);
    for (const meters::VolumeRegion &r : meter.Finished())
      if (r.voxels >= settings.min_voxels && !(settings.no_border && r.border))
        (line << r.x << r.y << r.z << r.voxels << r.volume << r.surface << r.euler << r.x0 << r.y0 << r.z0 << r.x1
              << r.y1 << r.z1 << (r.border ? 1 : 0))
            .Write(out);
    // Lines that cannot be written end the run at once: the rest would be
    // measured for nobody.
    if (out.failed()) return out.Close();
    return std::nullopt;
  });
  if (status) return *status;
  return out.Close();
}
