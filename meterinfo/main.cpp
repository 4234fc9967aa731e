// meterinfo: what gridmeter and curvemeter will see in a TIFF file, and
// what to type.
//
//   meterinfo [--json] TIFF
//
// Lists the file's first directory through rif::Inspect (which also reads
// what the programs refuse: tiles, BigTIFF, other compressions, colour,
// several samples, floating point) and opens it through rif::ImageFile, as
// the programs do. For a file they read it reads every row and gives the
// range of samples in use, Otsu's threshold as each program's word, the
// pixel size and what the frame of samples 0 adds. For a file they refuse
// it gives the programs' own message, the reason in plain words and one
// command that converts it. --json gives the same as one JSON object.
//
// Exit status 0 once the report is printed, whether the programs read the
// file or not; 1 for a usage error or a file whose directory cannot be
// listed (the reader's words, "PATH : MESSAGE").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "meters.h"
#include "version.h"

namespace {

// --- TIFF numbers this program explains --------------------------------------------

constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kFillOrder = 266;
constexpr std::uint16_t kImageDescription = 270;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kRowsPerStrip = 278;
constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kPlanarConfiguration = 284;
constexpr std::uint16_t kResolutionUnit = 296;
constexpr std::uint16_t kPredictor = 317;
constexpr std::uint16_t kTileWidth = 322;
constexpr std::uint16_t kTileLength = 323;
constexpr std::uint16_t kExtraSamples = 338;
constexpr std::uint16_t kSampleFormat = 339;

constexpr int kUncompressed = 1, kCCITTRLE = 2, kCCITTG3 = 3, kCCITTG4 = 4, kLZW = 5, kOldJPEG = 6, kJPEG = 7,
              kDeflate = 8, kPackBits = 32773, kOldDeflate = 32946, kLZMA = 34925, kZstd = 50000, kWebP = 50001;
constexpr int kWhiteIsZero = 0, kBlackIsZero = 1, kRGB = 2, kPalette = 3, kMask = 4, kCMYK = 5, kYCbCr = 6;
constexpr int kUnsigned = 1, kSigned = 2, kFloat = 3;
constexpr int kResolutionNone = 1, kInch = 2, kCentimetre = 3;
constexpr int kContiguous = 1, kPlanar = 2;
constexpr int kHorizontalDifferencing = 2, kFloatingPointPredictor = 3;
// What many writers put into XResolution when they know no pixel size.
constexpr double kDefaultDpi = 72;
constexpr int kMostBits = 16;  // the programs read 1 to 16 bits per sample
constexpr unsigned kLevels8To16 = 257;  // an 8-bit level v stored in 16 bits as v x 257

const char kUsage[] = "usage : meterinfo [--json] TIFF";
const char kHelp[] =
    "usage : meterinfo [--json] TIFF\n"
    "Tells what gridmeter and curvemeter will see in TIFF and what to type:\n"
    "size, bits, compression, layout, pages, photometric interpretation, the\n"
    "samples in use, Otsu's threshold as each program's word, the pixel size,\n"
    "what the frame adds; for a file they refuse, the reason and one command\n"
    "that converts it.\n"
    "  --json     the same as one JSON object\n"
    "  --help     this text\n"
    "  --version  the version\n";

std::string Name(int compression) {
  switch (compression) {
    case kUncompressed: return "none";
    case kCCITTRLE: return "CCITT modified Huffman (fax)";
    case kCCITTG3: return "CCITT Group 3 (fax)";
    case kCCITTG4: return "CCITT Group 4 (fax)";
    case kLZW: return "LZW";
    case kOldJPEG: case kJPEG: return "JPEG";
    case kDeflate: case kOldDeflate: return "Deflate (ZIP)";
    case kPackBits: return "PackBits";
    case kLZMA: return "LZMA";
    case kZstd: return "Zstandard";
    case kWebP: return "WebP";
    default: return "unknown (" + std::to_string(compression) + ")";
  }
}

std::string PhotometricName(int p) {
  switch (p) {
    case kWhiteIsZero: return "WhiteIsZero";
    case kBlackIsZero: return "BlackIsZero";
    case kRGB: return "RGB";
    case kPalette: return "palette";
    case kMask: return "transparency mask";
    case kCMYK: return "CMYK";
    case kYCbCr: return "YCbCr";
    case -1: return "absent";
    default: return "other (" + std::to_string(p) + ")";
  }
}

// A number as a person writes it: no trailing zeros.
std::string Number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

// A word for the shell: kept as it is when it holds nothing the shell reads.
std::string Quoted(const std::string &word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                          "_./-+,:=@%") == std::string::npos;
  if (plain) return word;
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The converted file's name: beside the input, its stem and `suffix`.
std::string Beside(const std::string &path, const std::string &suffix) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  return stem + suffix;
}

// --- What the file is -----------------------------------------------------------------

struct Problem {
  std::string reason;  // plain words
};

struct Report {
  std::string path;
  // The container.
  std::string kind;  // "TIFF", "BigTIFF", or what else the first bytes say
  bool tiff = false;
  rif::Directory dir;
  std::uint32_t width = 0, height = 0;
  std::vector<int> bits;  // per sample, as stored
  int samples = 1, compression = kUncompressed, predictor = 1, fill_order = 1, photometric = -1;
  int planar = kContiguous, sample_format = kUnsigned, extra_samples = 0;
  bool tiled = false;
  std::uint32_t tile_width = 0, tile_height = 0, rows_per_strip = 0;
  std::string description;
  // The programs' view.
  bool accepted = false;
  std::string message;  // the reader's, when it refuses
  std::vector<std::string> warnings;
  std::vector<Problem> problems;  // why it refuses
  std::string fix;                // one command
  std::string fix_note;           // what the command does to the words
  std::vector<std::string> notes; // what makes a result plausible but wrong
  // The samples, when accepted.
  bool read = false;
  unsigned lo = 0, hi = 0;
  bool times257 = false;
  long otsu = -1;
  // Pixel size.
  bool have_size = false;
  double ux = 0, uy = 0, z_spacing = 0;
  std::string unit, size_source;
  bool default_dpi = false;
};

std::string Head(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  char bytes[8] = {};
  const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  return std::string(bytes, n);
}

// What a file that is not a TIFF is, from its first bytes.
std::string KindOf(const std::string &head) {
  auto starts = [&](const char *magic, std::size_t n) { return head.size() >= n && head.compare(0, n, magic, n) == 0; };
  if (starts("\x89PNG", 4)) return "PNG";
  if (starts("\xFF\xD8\xFF", 3)) return "JPEG";
  if (starts("GIF8", 4)) return "GIF";
  if (starts("BM", 2)) return "BMP";
  if (starts("P2", 2) || starts("P5", 2)) return "PGM";
  if (starts("\0\0\0\x0CjP  ", 8)) return "JPEG 2000";
  return "";
}

// ImageJ's description: "unit=um", "spacing=2.5" lines.
std::string DescriptionLine(const std::string &text, const std::string &key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size(), key) == 0) return text.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return "";
}

void ReadFields(Report &r) {
  const rif::Directory &d = r.dir;
  r.width = static_cast<std::uint32_t>(d.Value(kImageWidth, 0));
  r.height = static_cast<std::uint32_t>(d.Value(kImageLength, 0));
  if (const rif::Entry *e = d.Find(kBitsPerSample))
    for (double b : e->values) r.bits.push_back(static_cast<int>(b));
  if (r.bits.empty()) r.bits.push_back(1);
  r.samples = static_cast<int>(d.Value(kSamplesPerPixel, 1));
  r.compression = static_cast<int>(d.Value(kCompression, kUncompressed));
  r.predictor = static_cast<int>(d.Value(kPredictor, 1));
  r.fill_order = static_cast<int>(d.Value(kFillOrder, 1));
  r.photometric = static_cast<int>(d.Value(kPhotometric, -1));
  r.planar = static_cast<int>(d.Value(kPlanarConfiguration, kContiguous));
  r.sample_format = static_cast<int>(d.Value(kSampleFormat, kUnsigned));
  if (const rif::Entry *e = d.Find(kExtraSamples)) r.extra_samples = static_cast<int>(e->count);
  r.tiled = d.Find(kTileWidth) != nullptr && d.Find(kStripOffsets) == nullptr;
  r.tile_width = static_cast<std::uint32_t>(d.Value(kTileWidth, 0));
  r.tile_height = static_cast<std::uint32_t>(d.Value(kTileLength, 0));
  r.rows_per_strip = static_cast<std::uint32_t>(std::min<double>(d.Value(kRowsPerStrip, r.height), r.height));
  if (const rif::Entry *e = d.Find(kImageDescription)) r.description = e->text;

  // The pixel size: ImageJ keeps its unit in the description and writes no
  // ResolutionUnit; other writers give pixels per inch or centimetre.
  const double xres = d.Value(kXResolution, 0), yres = d.Value(kYResolution, 0);
  const int unit = static_cast<int>(d.Value(kResolutionUnit, kInch));
  const std::string imagej_unit = DescriptionLine(r.description, "unit=");
  const std::string spacing = DescriptionLine(r.description, "spacing=");
  if (!spacing.empty()) r.z_spacing = std::strtod(spacing.c_str(), nullptr);
  if (xres > 0 && yres > 0 && std::isfinite(xres) && std::isfinite(yres)) {
    r.have_size = true;
    r.ux = 1 / xres;
    r.uy = 1 / yres;
    // Centimetres and inches are given in micrometres, the unit of most
    // measurements on images; a size with no unit is no pixel size.
    constexpr double kMicrometresPerCm = 1e4, kMicrometresPerInch = 25400;
    if (!imagej_unit.empty() && unit == kResolutionNone) {
      r.unit = imagej_unit == "micron" || imagej_unit == "\\u00B5m" ? "um" : imagej_unit;
      r.size_source = "XResolution, YResolution and ImageJ's unit= line";
    } else if (unit == kCentimetre || unit == kInch) {
      const double scale = unit == kCentimetre ? kMicrometresPerCm : kMicrometresPerInch;
      r.ux *= scale;
      r.uy *= scale;
      r.unit = "um";
      r.size_source = Number(xres) + " x " + Number(yres) + " pixels per " + (unit == kCentimetre ? "cm" : "inch");
      r.default_dpi = unit == kInch && xres == kDefaultDpi && yres == kDefaultDpi;
    } else {
      r.have_size = false;  // pixels per nothing
    }
  }
}

// Why the programs refuse the file, and the one command that converts it.
void Explain(Report &r) {
  const std::string in = Quoted(r.path);
  if (!r.tiff) {
    // An image of another format converts; of anything else no command can
    // say more than `file` does.
    if (r.kind.empty()) {
      r.problems.push_back({"not a TIFF file, nor a PNG, JPEG, GIF, BMP or PGM image"});
      return;
    }
    r.problems.push_back({"not a TIFF file but " + r.kind});
    const std::string out = Beside(r.path, ".tif") == r.path ? Beside(r.path, "-gray.tif") : Beside(r.path, ".tif");
    r.fix = "convert " + in + " -alpha off -colorspace Gray -compress lzw " + Quoted(out);
    return;
  }
  const std::string out = Quoted(Beside(r.path, "-meters.tif"));
  const int bits = r.bits[0];
  const bool colour = r.photometric == kRGB || r.photometric == kCMYK || r.photometric == kYCbCr;
  const bool alpha = r.extra_samples > 0 || (!colour && r.samples > 1);
  const bool stack = r.planar == kPlanar && r.samples > 1 &&
                     (r.description.compare(0, 10, "{\"shape\": ") == 0 || !colour);
  const bool values = r.sample_format == kFloat || bits > kMostBits;
  bool samples = false, container = false;

  if (r.dir.big_tiff) {
    r.problems.push_back({"BigTIFF (64-bit offsets); the programs read classic TIFF"});
    container = true;
  }
  if (r.tiled) {
    r.problems.push_back({"tiled (" + std::to_string(r.tile_width) + " x " + std::to_string(r.tile_height) +
                          " tiles); the programs read strips"});
    container = true;
  }
  if (r.compression != kUncompressed && r.compression != kLZW && r.compression != kPackBits) {
    std::string reason = Name(r.compression) + " compression; the programs read none, LZW and PackBits";
    if (r.compression == kCCITTRLE || r.compression == kCCITTG3 || r.compression == kCCITTG4)
      reason += r.photometric == kWhiteIsZero ? "; WhiteIsZero: 0 is white (paper), 1 is black (ink)"
                                              : "; BlackIsZero: 0 is black, 1 is white";
    r.problems.push_back({reason});
    container = true;
  }
  if (values) {
    r.problems.push_back({r.sample_format == kFloat ? std::to_string(bits) + "-bit floating-point samples"
                                                     : std::to_string(bits) + "-bit samples; the programs read 1 to 16 bits"});
  }
  if (stack) {
    r.problems.push_back({std::to_string(r.samples) +
                          " planes (PlanarConfiguration 2): a stack of images, such as tifffile writes for a (" +
                          std::to_string(r.samples) + ", H, W) array; each plane is an image of its own"});
    samples = true;
  } else if (colour) {
    r.problems.push_back({PhotometricName(r.photometric) + " colour, " + std::to_string(r.samples) +
                          " samples per pixel" + (r.extra_samples ? " with alpha" : "")});
    samples = true;
  } else if (alpha) {
    r.problems.push_back({"grey with " + std::to_string(r.samples - 1) + " extra sample" +
                          (r.samples > 2 ? "s" : "") + " (alpha) per pixel"});
    samples = true;
  } else if (r.photometric == -1) {
    r.problems.push_back({"no PhotometricInterpretation"});
    samples = true;
  } else if (r.photometric != kWhiteIsZero && r.photometric != kBlackIsZero && r.photometric != kPalette &&
             r.photometric != kMask) {
    r.problems.push_back({"PhotometricInterpretation " + PhotometricName(r.photometric)});
    samples = true;
  }
  if (r.fill_order != 1 && r.fill_order != 2) {
    r.problems.push_back({"FillOrder " + std::to_string(r.fill_order)});
    container = true;
  }
  if (r.predictor != 1 && r.predictor != kHorizontalDifferencing) {
    r.problems.push_back({r.predictor == kFloatingPointPredictor ? std::string("the floating-point predictor")
                                                                  : "Predictor " + std::to_string(r.predictor)});
    container = true;
  }

  if (values) {
    // Rescaled to 16 bits over the range in use; the line prints how a
    // threshold in the old values maps to samples.
    r.fix = "/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image; "
            "a = np.asarray(Image.open(sys.argv[1]), dtype=float); lo, hi = a.min(), a.max(); s = 65535 / ((hi - lo) or 1); "
            "Image.fromarray(np.round((a - lo) * s).astype(np.uint16)).save(sys.argv[2]); "
            "print(f'sample = (value - {lo:g}) * {s:g}')\" " + in + " " + out;
    r.fix_note = "it prints how a threshold in the old values maps to samples";
  } else if (stack) {
    const std::string planes = Quoted(Beside(r.path, "-%d.tif"));
    r.fix = "convert " + in + " -separate -compress lzw " + planes;
    r.fix_note = "one file per plane, numbered from 0";
  } else if (samples) {
    r.fix = "convert " + in + " -alpha off -colorspace Gray -compress lzw " + out;
  } else if (container) {
    // tiffcp keeps the samples and their meaning (a fax scan stays
    // WhiteIsZero, so the word 1 still selects the ink); ImageMagick may
    // store a 1-bit image the other way round.
    r.fix = std::string("tiffcp -c lzw ") + (r.tiled ? "-s " : "") + in + " " + out;
    if (bits == 1)
      r.fix_note = r.photometric == kWhiteIsZero ? "keeps WhiteIsZero: gridmeter's word 1 selects the black (ink), -0 the white"
                                                 : "keeps BlackIsZero: gridmeter's word 1 selects the white, -0 the black";
  }
  if (r.problems.empty()) r.problems.push_back({"a damaged file: the message above names what is wrong"});
}

// Otsu's threshold as scikit-image's threshold_otsu computes it on integer
// samples: the level t that best separates the samples <= t from those
// above, over the levels from the least to the largest in use. The
// selected side is "> t".
long Otsu(const std::vector<std::uint64_t> &histogram, unsigned lo, unsigned hi) {
  if (lo == hi) return lo;
  double total = 0, sum = 0;
  for (unsigned v = lo; v <= hi; ++v) {
    total += static_cast<double>(histogram[v]);
    sum += static_cast<double>(histogram[v]) * v;
  }
  double w1 = 0, s1 = 0, best = -1;
  long at = lo;
  for (unsigned v = lo; v < hi; ++v) {
    w1 += static_cast<double>(histogram[v]);
    s1 += static_cast<double>(histogram[v]) * v;
    const double w2 = total - w1;
    if (w1 == 0 || w2 == 0) continue;
    const double m1 = s1 / w1, m2 = (sum - s1) / w2;
    const double between = w1 * w2 * (m1 - m2) * (m1 - m2);
    if (between > best) {
      best = between;
      at = v;
    }
  }
  return at;
}

void ReadSamples(Report &r, rif::ImageFile &image) {
  std::vector<std::uint64_t> histogram(1u << 16, 0);
  while (const std::uint16_t *row = image.ReadRow())
    for (std::uint32_t k = 0; k < image.width(); ++k) ++histogram[row[k]];
  if (image.failed()) {
    r.accepted = false;
    r.message = image.failure().message;
    return;
  }
  r.read = true;
  unsigned lo = 0xFFFF, hi = 0;
  bool times257 = true;
  for (unsigned v = 0; v < histogram.size(); ++v) {
    if (histogram[v] == 0) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (v % kLevels8To16 != 0) times257 = false;
  }
  r.lo = lo;
  r.hi = hi;
  r.times257 = image.bits() == 16 && times257 && hi > 0;
  r.otsu = Otsu(histogram, lo, hi);
}

// What gives a plausible but wrong result without a word of warning.
void Caution(Report &r) {
  const int bits = r.bits[0];
  const std::string in = Quoted(r.path);
  if (r.photometric == kPalette)
    r.notes.push_back("palette: the samples are colour indices, and the words select indices, not grey levels; "
                      "for the grey levels: convert " + in + " -colorspace Gray -compress lzw " +
                      Quoted(Beside(r.path, "-meters.tif")));
  if (r.photometric == kWhiteIsZero)
    r.notes.push_back(bits == 1 ? "WhiteIsZero, not inverted: 1 is black, so the word 1 selects the black pixels (ink), -0 the white"
                                : "WhiteIsZero, not inverted: high samples are dark, so a word N selects the dark side");
  else if (r.photometric == kBlackIsZero && bits == 1)
    r.notes.push_back("BlackIsZero: 1 is white, so the word 1 selects the white pixels, -0 the black");
  if (r.sample_format == kSigned && bits == 16)
    r.notes.push_back("signed samples read as unsigned: -1 is 65535 and every negative value lies above every positive one; "
                      "shift them by 32768 (then add 32768 to the threshold): /usr/bin/python3 -c \"import sys, numpy as np; "
                      "from PIL import Image; a = np.asarray(Image.open(sys.argv[1])).astype(np.int32); "
                      "Image.fromarray((a + 32768).astype(np.uint16)).save(sys.argv[2])\" " + in + " " +
                      Quoted(Beside(r.path, "-shifted.tif")));
  else if (r.sample_format == kSigned)
    r.notes.push_back("signed samples, read as their unsigned bit patterns");
  if (r.dir.pages > 1)
    r.notes.push_back("only the first of " + std::to_string(r.dir.pages) + (r.dir.chain_broken ? " or more" : "") +
                      " pages is measured; take page k (from 0) with: tiffcp " + in + ",k " +
                      Quoted(Beside(r.path, "-page-k.tif")));
  if (r.read && r.times257)
    r.notes.push_back("16-bit samples that hold 8-bit levels times 257: the 8-bit level v is the word v x 257 (128 is 32896)");
  else if (r.read && bits == 16 && r.hi < 256)
    r.notes.push_back("16 bits per sample, but only 0 to 255 in use: the words are the 8-bit levels");
}

// --- Output -------------------------------------------------------------------------

struct Words {
  std::string grid, curve;  // the threshold words for Otsu's level
};

Words OtsuWords(const Report &r) {
  if (r.otsu < 0) return {};
  char half[32];
  std::snprintf(half, sizeof half, "%ld.5", r.otsu);
  return {std::to_string(r.otsu + 1), half};
}

// The pixel size as the words Ux Uy; none when the file records none, or
// only the 72 dpi that writers put in when they know no size.
std::string SizeWords(const Report &r) {
  return r.have_size && !r.default_dpi ? Number(r.ux) + " " + Number(r.uy) + " " : "";
}

// The frame of samples 0 around the image, for curvemeter: objects that
// touch the edge on the bright side are closed up to one pixel outside it,
// at most (W + H - 1) pixel^2 more; with a word -N the frame is selected
// and adds a ring of up to 2 (W + H).
double BrightFrame(const Report &r) { return (double(r.width) + r.height - 1) / (double(r.width) * r.height); }
double DarkFrame(const Report &r) { return 2 * (double(r.width) + r.height) / (double(r.width) * r.height); }

std::string Percent(double fraction) { return Number(std::round(fraction * 1e4) / 100) + " %"; }

void PrintText(const Report &r) {
  auto line = [](const char *label, const std::string &text) { std::printf("%-14s %s\n", label, text.c_str()); };
  line("file", r.path);
  if (!r.tiff) {
    line("format", r.kind.empty() ? "not a TIFF file" : r.kind + ", not a TIFF file");
  } else {
    std::string bits;
    for (std::size_t k = 0; k < r.bits.size(); ++k) bits += (k ? "," : "") + std::to_string(r.bits[k]);
    line("format", std::string(r.dir.big_tiff ? "BigTIFF" : "TIFF") + ", " +
                       (r.dir.big_endian ? "big-endian (MM)" : "little-endian (II)"));
    line("size", std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels, " + bits + " bits, " +
                     std::to_string(r.samples) + (r.samples == 1 ? " sample" : " samples") + " per pixel");
    std::string format = r.sample_format == kFloat ? "floating point" : r.sample_format == kSigned ? "signed integer" : "unsigned integer";
    line("samples", format);
    std::string coding = Name(r.compression);
    if (r.predictor == kHorizontalDifferencing) coding += ", horizontal differencing";
    if (r.predictor == kFloatingPointPredictor) coding += ", floating-point predictor";
    coding += r.fill_order == 2 ? ", fill order 2 (least significant bit first)" : ", fill order 1";
    line("compression", coding);
    if (r.tiled)
      line("layout", "tiles of " + std::to_string(r.tile_width) + " x " + std::to_string(r.tile_height));
    else if (r.rows_per_strip > 0 && r.height > 0)
      line("layout", "strips of " + std::to_string(r.rows_per_strip) + (r.rows_per_strip == 1 ? " row" : " rows") +
                         (r.planar == kPlanar ? ", one plane after the other" : ""));
    line("pages", std::to_string(r.dir.pages) + (r.dir.chain_broken ? " or more (the chain of directories is broken)" : ""));
    if (r.dir.entries_cut) line("", "the directory claims more entries than the file holds");
    std::string meaning = PhotometricName(r.photometric);
    if (r.photometric == kBlackIsZero) meaning += ": 0 is black";
    if (r.photometric == kWhiteIsZero) meaning += ": 0 is white; the programs do not invert it";
    if (r.photometric == kPalette) meaning += ": the samples are indices into a colour map";
    line("photometric", meaning);
  }

  if (r.accepted) {
    line("programs", "gridmeter and curvemeter read this file");
  } else {
    line("programs", "gridmeter and curvemeter refuse this file: " + rif::ErrorLine(r.path, r.message).substr(0, rif::ErrorLine(r.path, r.message).size() - 1));
    for (const Problem &p : r.problems) line("reason", p.reason);
    if (!r.fix.empty()) line("fix", r.fix);
    if (!r.fix_note.empty()) line("", r.fix_note);
  }
  for (const std::string &w : r.warnings) line("warning", w);

  if (r.read) {
    const unsigned top = r.bits[0] >= 16 ? 65535 : (1u << r.bits[0]) - 1;
    line("in use", std::to_string(r.lo) + " to " + std::to_string(r.hi) + " (of 0 to " + std::to_string(top) + ")");
    const Words w = OtsuWords(r);
    const std::string in = Quoted(r.path);
    line("Otsu", std::to_string(r.otsu) + ", selecting the samples above it (> " + std::to_string(r.otsu) + "):");
    line("", "gridmeter " + in + " " + SizeWords(r) + w.grid);
    line("", "curvemeter " + in + " " + SizeWords(r) + w.curve);
    line("", "the dark side: gridmeter " + in + " " + SizeWords(r) + "-" + std::to_string(r.otsu) + ", curvemeter " + in +
                 " " + SizeWords(r) + "-" + w.curve);
  }
  if (r.tiff) {
    if (r.have_size) {
      std::string size = "Ux " + Number(r.ux) + ", Uy " + Number(r.uy) + (r.unit.empty() ? "" : " " + r.unit) + " (" + r.size_source + ")";
      line("pixel size", size);
      if (r.default_dpi) line("", "72 pixels per inch is what many programs write when they know no size: left out of the words");
    } else {
      line("pixel size", "not recorded: results are in pixels");
    }
    if (r.z_spacing > 0) line("", "pages " + Number(r.z_spacing) + (r.unit.empty() ? "" : " " + r.unit) + " apart (ImageJ's spacing=)");
    if (r.width > 0 && r.height > 0) {
      line("frame", "the space outside the image counts as samples of 0;");
      line("", "curvemeter, word N: objects that touch the edge close up to a pixel outside it,");
      line("", "at most " + Number(double(r.width) + r.height - 1) + " pixel^2 more (" + Percent(BrightFrame(r)) + " of the image)");
      line("", "curvemeter, word -N: the frame is selected too, a ring of up to " +
                   Number(2 * (double(r.width) + r.height)) + " pixel^2 (" + Percent(DarkFrame(r)) + ")");
      line("", "gridmeter, word -N: the image's edge joins the length; invert the image instead");
    }
  }
  for (const std::string &n : r.notes) line("note", n);
}

std::string Json(const std::string &text) {
  std::string q = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      q += escaped;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string JsonNumber(double x) {
  if (!std::isfinite(x)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

void PrintJson(const Report &r) {
  std::vector<std::string> fields;
  auto add = [&](const char *key, const std::string &value) { fields.push_back(Json(key) + ": " + value); };
  auto list = [](const std::vector<std::string> &items) {
    std::string s = "[";
    for (std::size_t k = 0; k < items.size(); ++k) s += (k ? ", " : "") + Json(items[k]);
    return s + "]";
  };
  add("path", Json(r.path));
  add("tiff", r.tiff ? "true" : "false");
  add("format", Json(r.tiff ? (r.dir.big_tiff ? "BigTIFF" : "TIFF") : r.kind));
  add("accepted", r.accepted ? "true" : "false");
  add("message", r.accepted ? "null" : Json(r.message));
  std::vector<std::string> reasons;
  for (const Problem &p : r.problems) reasons.push_back(p.reason);
  add("reasons", list(reasons));
  add("fix", r.fix.empty() ? "null" : Json(r.fix));
  add("warnings", list(r.warnings));
  if (r.tiff) {
    add("byte_order", Json(r.dir.big_endian ? "MM" : "II"));
    add("width", std::to_string(r.width));
    add("height", std::to_string(r.height));
    std::string bits = "[";
    for (std::size_t k = 0; k < r.bits.size(); ++k) bits += (k ? ", " : "") + std::to_string(r.bits[k]);
    add("bits", bits + "]");
    add("samples_per_pixel", std::to_string(r.samples));
    add("sample_format", Json(r.sample_format == kFloat ? "float" : r.sample_format == kSigned ? "signed" : "unsigned"));
    add("compression", Json(Name(r.compression)));
    add("compression_code", std::to_string(r.compression));
    add("predictor", std::to_string(r.predictor));
    add("fill_order", std::to_string(r.fill_order));
    add("layout", Json(r.tiled ? "tiles" : "strips"));
    add("pages", std::to_string(r.dir.pages));
    add("photometric", Json(PhotometricName(r.photometric)));
  }
  if (r.read) {
    add("min", std::to_string(r.lo));
    add("max", std::to_string(r.hi));
    add("levels_times_257", r.times257 ? "true" : "false");
    const Words w = OtsuWords(r);
    add("otsu", std::to_string(r.otsu));
    add("gridmeter_word", Json(w.grid));
    add("curvemeter_word", Json(w.curve));
  }
  if (r.have_size) {
    add("ux", JsonNumber(r.ux));
    add("uy", JsonNumber(r.uy));
    add("unit", Json(r.unit));
  }
  if (r.tiff && r.width > 0 && r.height > 0) {
    add("frame_bright_fraction", JsonNumber(BrightFrame(r)));
    add("frame_dark_fraction", JsonNumber(DarkFrame(r)));
  }
  add("notes", list(r.notes));
  std::string out = "{";
  for (std::size_t k = 0; k < fields.size(); ++k) out += (k ? ",\n  " : "\n  ") + fields[k];
  std::printf("%s\n}\n", out.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  bool json = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; ++at) {
    const std::string option = argv[at];
    if (option == "--") {
      ++at;
      break;
    }
    if (option == "--help") {
      std::fputs(kHelp, stdout);
      return meters::CheckedOutput().Close();
    }
    if (option == "--version") {
      std::printf("meterinfo %s\n", METERS_VERSION);
      return meters::CheckedOutput().Close();
    }
    if (option != "--json") {
      std::fprintf(stderr, "meterinfo: unknown option %s\n%s\n", option.c_str(), kUsage);
      return 1;
    }
    json = true;
  }
  if (argc - at != 1) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 1;
  }

  Report r;
  r.path = argv[at];
  r.dir = rif::Inspect(r.path);
  const std::string bad_magic = "bad magic number.";
  if (r.dir.failure.status != 0 && r.dir.failure.message != bad_magic) {
    std::fputs(rif::ErrorLine(r.path, r.dir.failure.message).c_str(), stderr);
    return r.dir.failure.status;
  }
  r.tiff = r.dir.failure.status == 0;
  if (!r.tiff) r.kind = KindOf(Head(r.path));
  else ReadFields(r);

  // The programs' own view: their reader, their words.
  rif::Options options;
  options.warn = [&r](const char *path, const char *text) {
    std::string line = rif::WarningLine(path, text);
    r.warnings.push_back(line.substr(0, line.size() - 1));
  };
  rif::ImageFile image(options);
  r.accepted = image.Open(r.path) && image.StartRows();
  if (r.accepted) {
    ReadSamples(r, image);
  } else {
    r.message = image.failure().message;
  }
  if (!r.accepted) Explain(r);
  if (r.tiff) Caution(r);

  if (json)
    PrintJson(r);
  else
    PrintText(r);
  // A report that cannot be written (a full disk, a closed output) is an
  // error, said on standard error.
  return meters::CheckedOutput().Close();
}
