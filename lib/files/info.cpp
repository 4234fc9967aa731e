// meterinfo's report on a TIFF file (rif::DescribeFile, lib/files.h): what
// gridmeter and curvemeter will see in it and what to type, and which of
// the newer readers (regionmeter, sweepmeter, the Python module) read it,
// as text or as one JSON object. meterinfo prints it; the module's
// meters.info parses the JSON, so that both say the same.
//
// Lists the file's first directory through rif::Inspect (which also reads
// what the programs refuse: tiles, BigTIFF, other compressions, colour,
// several samples, floating point) and opens it through rif::ImageFile, as
// gridmeter and curvemeter do, and through rif::TiffFile, as the newer
// front ends do. For a file the two programs read it reads every row and
// gives the range of samples in use, Otsu's threshold as each program's
// word (signed samples in their own order), the pixel size in a unit that
// keeps six significant digits in the programs' six decimals, and what the
// frame of samples 0 adds. For a file they refuse it gives the programs'
// own message, the reason in plain words and one command that converts
// it; when the newer front ends read it, the commands that measure it with
// them, with Otsu's word for the samples they read. Where the programs
// take a stored field as absent (their lookups take a single SHORT, or a
// single SHORT or LONG, and nothing else) a note says what they will do
// instead. JSON escapes what is not UTF-8.
//
// Every value from the directory is a double as stored (a hostile file may
// put 1e300 or NaN anywhere): it is range-checked before it becomes an
// integer. Refused (status 1): a file whose directory cannot be listed
// (the reader's words, "PATH : MESSAGE") and memory refused.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files.h"
#include "front_end.h"
#include "meters.h"

namespace rif {
namespace {

constexpr char kReportMemory[] = "no allocatable memory for the report.";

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
constexpr std::uint16_t kPlanarConfiguration = 284;
constexpr std::uint16_t kPredictor = 317;
constexpr std::uint16_t kTileWidth = 322;
constexpr std::uint16_t kTileLength = 323;
constexpr std::uint16_t kExtraSamples = 338;
constexpr std::uint16_t kSampleFormat = 339;

constexpr std::uint16_t kShortType = 3, kLongType = 4;

constexpr int kUncompressed = 1, kCCITTRLE = 2, kCCITTG3 = 3, kCCITTG4 = 4, kLZW = 5, kOldJPEG = 6, kJPEG = 7,
              kDeflate = 8, kPackBits = 32773, kOldDeflate = 32946, kLZMA = 34925, kZstd = 50000, kWebP = 50001;
constexpr int kWhiteIsZero = 0, kBlackIsZero = 1, kRGB = 2, kPalette = 3, kMask = 4, kCMYK = 5, kYCbCr = 6;
constexpr int kAbsent = -1;  // a field the file does not hold
constexpr int kUnsigned = 1, kSigned = 2, kFloat = 3;
constexpr int kContiguous = 1, kPlanar = 2;
constexpr int kHorizontalDifferencing = 2, kFloatingPointPredictor = 3;
constexpr int kMostBits = 16;  // the programs read 1 to 16 bits per sample
constexpr unsigned kLevels8To16 = 257;  // an 8-bit level v stored in 16 bits as v x 257
// Whole numbers that a double holds exactly.
constexpr double kExactWhole = 9007199254740992.0;  // 2^53

// --- Numbers from the directory -----------------------------------------------------

// Whether v is a whole number from lo to hi: NaN, infinities and fractions
// are not, so that a conversion after this check is defined.
bool Whole(double v, double lo, double hi) { return v >= lo && v <= hi && v == std::floor(v); }

// A code (compression, photometric, ...) for a switch: the value when it is
// a whole number an int holds, else kNotACode, which no case matches.
constexpr int kNotACode = INT_MIN;
int Code(double v) { return Whole(v, INT_MIN + 1.0, INT_MAX) ? static_cast<int>(v) : kNotACode; }

// A number as a person writes it: no trailing zeros.
std::string Number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

// A stored value as it stands: whole numbers in full, others as Number.
std::string Stored(double v) {
  if (!Whole(v, -kExactWhole, kExactWhole)) return Number(v);
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

std::string Name(double compression) {
  switch (Code(compression)) {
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
    default: return "unknown (" + Stored(compression) + ")";
  }
}

std::string PhotometricName(double p) {
  switch (Code(p)) {
    case kWhiteIsZero: return "WhiteIsZero";
    case kBlackIsZero: return "BlackIsZero";
    case kRGB: return "RGB";
    case kPalette: return "palette";
    case kMask: return "transparency mask";
    case kCMYK: return "CMYK";
    case kYCbCr: return "YCbCr";
    case kAbsent: return "absent";
    default: return "other (" + Stored(p) + ")";
  }
}

std::string TypeName(std::uint16_t type) {
  static const char *const kNames[] = {nullptr, "BYTE",  "ASCII", "SHORT", "LONG",  "RATIONAL", "SBYTE",
                                       "UNDEFINED", "SSHORT", "SLONG", "SRATIONAL", "FLOAT", "DOUBLE", "IFD",
                                       nullptr, nullptr, "LONG8", "SLONG8", "IFD8"};
  if (type < sizeof kNames / sizeof kNames[0] && kNames[type] != nullptr) return kNames[type];
  return "type " + std::to_string(type);
}

// --- Words for the shell --------------------------------------------------------------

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

// A path as a command's operand: a name that starts with '-' would be read
// as an option by every tool the commands use, so it goes as ./-name.
std::string Arg(const std::string &path) { return Quoted(!path.empty() && path[0] == '-' ? "./" + path : path); }

// tiffcp's input: tiffcp reads "name,k" as page k of name and cuts a name
// at its first comma, so a name with a comma is given as standard input,
// which the shell opens from it (tiffcp opens /dev/stdin as a file, and it
// is the file). `pages` is ",k" or "". Returns the operand and the
// redirection that goes at the end of the command.
struct TiffcpInput {
  std::string operand, redirect;
};
TiffcpInput ForTiffcp(const std::string &path, const std::string &pages = "") {
  if (path.find(',') == std::string::npos) return {Arg(path + pages), ""};
  return {"/dev/stdin" + pages, " < " + Arg(path)};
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
  // The fields as stored (their first values), with TIFF's defaults.
  double width = 0, height = 0;
  std::vector<double> bits;  // per sample
  double samples = 1, compression = kUncompressed, predictor = 1, fill_order = 1, photometric = kAbsent;
  double planar = kContiguous, sample_format = kUnsigned;
  std::uint64_t extra_samples = 0;
  bool tiled = false;
  double tile_width = 0, tile_height = 0, rows_per_strip = 0;
  std::string description;
  std::vector<std::string> misread;  // fields the programs take as absent, and what they do instead
  // The programs' view.
  bool accepted = false;
  std::string message;  // the reader's, when it refuses
  std::vector<std::string> warnings;
  std::vector<Problem> problems;  // why it refuses
  std::string fix;                // one command
  std::string fix_note;           // what the command does to the words
  std::vector<std::string> notes; // what makes a result plausible but wrong
  // The samples, when accepted: in their own order (signed samples as the
  // signed values), and the file and level offset that the words are for.
  bool read = false;
  int read_bits = 0;              // the programs' bits per sample
  bool signed_samples = false;
  long lo = 0, hi = 0, otsu = 0;
  bool times257 = false;
  std::string words_file;         // the file the words measure
  long word_offset = 0;           // word = level + offset, in that file's samples
  bool shifted = false;           // the words are for the file shifted to unsigned
  // Pixel size.
  bool have_size = false;
  double ux = 0, uy = 0, z_spacing = 0;
  std::string unit, size_source;
  bool default_dpi = false;
  // The newer front ends' view (regionmeter, sweepmeter, the module), page
  // 0 through TiffFile, channel 0 when a pixel has several samples.
  bool newer_read = false;     // TiffFile reads it: the module does
  bool newer_measure = false;  // and regionmeter and sweepmeter measure its samples
  std::string newer_message;   // else the line they refuse it with
  bool channel = false;        // --channel 0 is needed
  std::uint32_t channels = 1;
  bool newer_words = false;    // Otsu's level of the samples TiffFile reads (when ImageFile refuses)
  long newer_otsu = 0;
  std::string newer_level;     // Otsu's level as text: newer_otsu, or a real level
  bool newer_real = false;     // a level of floating-point samples: the words select it and above
  bool fix_values = false;     // the fix rescales samples that regionmeter and sweepmeter measure as they are
  std::vector<std::string> measure;  // the commands that measure it with them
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

// The fields that the programs look up one value of, with the rule they
// use: a single SHORT, or for some a single SHORT or LONG. Any other entry
// (a LONG where a SHORT is wanted, three values, a DOUBLE) is absent to
// them, and they go on with the default.
struct ProgramsField {
  std::uint16_t tag;
  const char *name;
  bool long_too;
  const char *instead;  // what they do with it absent
};
constexpr ProgramsField kProgramsFields[] = {
    {kImageWidth, "ImageWidth", true, "find no image size"},
    {kImageLength, "ImageLength", true, "find no image size"},
    {kBitsPerSample, "BitsPerSample", false, "read the file as 1 bit per sample"},
    {kCompression, "Compression", false, "read the strips as uncompressed"},
    {kPhotometric, "PhotometricInterpretation", false, "find none and refuse the file"},
    {kFillOrder, "FillOrder", false, "read the bits most significant first"},
    {kSamplesPerPixel, "SamplesPerPixel", false, "take 1 sample per pixel"},
    {kRowsPerStrip, "RowsPerStrip", true, "take the whole image as one strip"},
    {kPlanarConfiguration, "PlanarConfiguration", false, "take the samples as contiguous"},
    {kPredictor, "Predictor", false, "undo no predictor"},
};

void FindMisread(Report &r) {
  if (r.dir.big_tiff) return;  // refused by its header before any lookup
  for (const ProgramsField &f : kProgramsFields) {
    const rif::Entry *e = r.dir.Find(f.tag);
    if (e == nullptr) continue;
    const bool type_ok = e->type == kShortType || (f.long_too && e->type == kLongType);
    if (type_ok && e->count == 1) continue;
    std::string stored = !type_ok ? "is a " + TypeName(e->type) : "holds " + Stored(static_cast<double>(e->count)) + " values";
    if (!type_ok && e->count != 1) stored += " with " + Stored(static_cast<double>(e->count)) + " values";
    r.misread.push_back(std::string(f.name) + " " + stored + ": the programs read a single SHORT" +
                        (f.long_too ? " or LONG" : "") + " there, take it as absent and " + f.instead);
  }
}

void ReadFields(Report &r) {
  const rif::Directory &d = r.dir;
  r.width = d.Value(kImageWidth, 0);
  r.height = d.Value(kImageLength, 0);
  if (const rif::Entry *e = d.Find(kBitsPerSample)) r.bits = e->values;
  if (r.bits.empty()) r.bits.push_back(1);
  r.samples = d.Value(kSamplesPerPixel, 1);
  r.compression = d.Value(kCompression, kUncompressed);
  r.predictor = d.Value(kPredictor, 1);
  r.fill_order = d.Value(kFillOrder, 1);
  r.photometric = d.Value(kPhotometric, kAbsent);
  r.planar = d.Value(kPlanarConfiguration, kContiguous);
  r.sample_format = d.Value(kSampleFormat, kUnsigned);
  if (const rif::Entry *e = d.Find(kExtraSamples)) r.extra_samples = e->count;
  r.tiled = d.Find(kTileWidth) != nullptr && d.Find(kStripOffsets) == nullptr;
  r.tile_width = d.Value(kTileWidth, 0);
  r.tile_height = d.Value(kTileLength, 0);
  r.rows_per_strip = std::min(d.Value(kRowsPerStrip, r.height), r.height);
  if (const rif::Entry *e = d.Find(kImageDescription)) r.description = e->text;
  FindMisread(r);

  // The pixel size, as the newer front ends take it with --pixel-size file.
  const rif::PixelSize size = rif::RecordedPixelSize(d);
  r.have_size = size.recorded;
  r.ux = size.ux, r.uy = size.uy, r.z_spacing = size.uz;
  r.unit = size.unit;
  r.size_source = size.source;
  r.default_dpi = size.default_dpi;
}

// The commands read floating-point and signed samples with tifffile, which
// without imagecodecs (Debian has none) decodes no LZW, PackBits or
// predictor: such a file is first written uncompressed by tiffcp, which
// decodes them all. Returns the command's prefix and the file the Python
// line reads.
struct Readable {
  std::string prefix, path;
};
Readable ForTifffile(const Report &r) {
  const bool plain = (r.compression == kUncompressed || r.compression == kDeflate || r.compression == kOldDeflate) &&
                     r.predictor == 1;
  if (plain) return {"", r.path};
  const std::string decoded = Beside(r.path, "-plain.tif");
  const TiffcpInput in = ForTiffcp(r.path);
  return {"tiffcp -c none " + in.operand + " " + Arg(decoded) + in.redirect + " && ", decoded};
}

// The signed samples of `bits` bits shifted by 2^(bits - 1) into unsigned
// ones, in the same order; for 8 and 16 bits, which tifffile gives as int8
// and int16.
std::string ShiftCommand(const Report &r, int bits) {
  const Readable in = ForTifffile(r);
  const bool wide = bits > 8;
  return in.prefix + "/usr/bin/python3 -c \"import sys, numpy as np, tifffile; "
                     "a = tifffile.imread(sys.argv[1], key=0).astype(np.int32); "
                     "tifffile.imwrite(sys.argv[2], (a + " + std::string(wide ? "32768" : "128") +
         ").astype(np." + (wide ? "uint16" : "uint8") + "))\" " + Arg(in.path) + " " +
         Arg(Beside(r.path, "-shifted.tif"));
}

// Why the programs refuse the file, and the one command that converts it.
void Explain(Report &r) {
  const std::string in = Arg(r.path);
  if (!r.tiff) {
    // An image of another format converts; of anything else no command can
    // say more than `file` does.
    if (r.kind.empty()) {
      r.problems.push_back({"not a TIFF file, nor a PNG, JPEG, GIF, BMP or PGM image"});
      return;
    }
    r.problems.push_back({"not a TIFF file but " + r.kind});
    const std::string out = Beside(r.path, ".tif") == r.path ? Beside(r.path, "-gray.tif") : Beside(r.path, ".tif");
    r.fix = "convert " + in + " -alpha off -colorspace Gray -compress lzw " + Arg(out);
    return;
  }
  const std::string out = Arg(Beside(r.path, "-meters.tif"));
  const double bits = r.bits[0];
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
    r.problems.push_back({"tiled (" + Stored(r.tile_width) + " x " + Stored(r.tile_height) +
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
    r.problems.push_back({r.sample_format == kFloat ? Stored(bits) + "-bit floating-point samples"
                                                     : Stored(bits) + "-bit samples; the programs read 1 to 16 bits"});
  }
  if (stack) {
    r.problems.push_back({Stored(r.samples) +
                          " planes (PlanarConfiguration 2): a stack of images, such as tifffile writes for a (" +
                          Stored(r.samples) + ", H, W) array; each plane is an image of its own"});
    samples = true;
  } else if (colour) {
    r.problems.push_back({PhotometricName(r.photometric) + " colour, " + Stored(r.samples) +
                          " samples per pixel" + (r.extra_samples ? " with alpha" : "")});
    samples = true;
  } else if (alpha) {
    r.problems.push_back({"grey with " + Stored(r.samples - 1) + " extra sample" +
                          (r.samples > 2 ? "s" : "") + " (alpha) per pixel"});
    samples = true;
  } else if (r.photometric == kAbsent) {
    r.problems.push_back({"no PhotometricInterpretation"});
    samples = true;
  } else if (r.photometric != kWhiteIsZero && r.photometric != kBlackIsZero && r.photometric != kPalette &&
             r.photometric != kMask) {
    r.problems.push_back({"PhotometricInterpretation " + PhotometricName(r.photometric)});
    samples = true;
  }
  if (r.fill_order != 1 && r.fill_order != 2) {
    r.problems.push_back({"FillOrder " + Stored(r.fill_order)});
    container = true;
  }
  if (r.predictor != 1 && r.predictor != kHorizontalDifferencing) {
    r.problems.push_back({r.predictor == kFloatingPointPredictor ? std::string("the floating-point predictor")
                                                                  : "Predictor " + Stored(r.predictor)});
    container = true;
  }

  if (values) {
    // Rescaled to 16 bits over the range in use (NaN to 0); the line prints
    // how a threshold in the old values maps to samples, in full precision.
    const Readable from = ForTifffile(r);
    r.fix = from.prefix +
            "/usr/bin/python3 -c \"import sys, numpy as np, tifffile; "
            "a = tifffile.imread(sys.argv[1], key=0).astype(float); lo, hi = np.nanmin(a), np.nanmax(a); "
            "s = 65535 / ((hi - lo) or 1); "
            "tifffile.imwrite(sys.argv[2], np.nan_to_num(np.round((a - lo) * s)).astype(np.uint16)); "
            "print(f'sample = (value - {lo:.17g}) * {s:.17g}')\" " + Arg(from.path) + " " + out;
    r.fix_note = "it prints how a threshold in the old values maps to samples";
    r.fix_values = true;
  } else if (stack) {
    // ImageMagick reads % in an output name as a format: a literal one is %%.
    std::string planes = Beside(r.path, "-");
    for (std::size_t at = 0; (at = planes.find('%', at)) != std::string::npos; at += 2) planes.insert(at, "%");
    r.fix = "convert " + in + " -separate -compress lzw " + Arg(planes + "%d.tif");
    r.fix_note = "one file per plane, numbered from 0";
  } else if (samples) {
    r.fix = "convert " + in + " -alpha off -colorspace Gray -compress lzw " + out;
  } else if (container) {
    // tiffcp keeps the samples and their meaning (a fax scan stays
    // WhiteIsZero, so the word 1 still selects the ink); ImageMagick may
    // store a 1-bit image the other way round.
    const TiffcpInput from = ForTiffcp(r.path);
    r.fix = std::string("tiffcp -c lzw ") + (r.tiled ? "-s " : "") + from.operand + " " + out + from.redirect;
    if (bits == 1)
      r.fix_note = r.photometric == kWhiteIsZero ? "keeps WhiteIsZero: gridmeter's word 1 selects the black (ink), -0 the white"
                                                 : "keeps BlackIsZero: gridmeter's word 1 selects the white, -0 the black";
  }
  if (r.problems.empty()) {
    // The reader's memory messages all start so; they name no fault of the file.
    const std::string memory = "no allocatable memory";
    if (r.message.compare(0, memory.size(), memory) == 0)
      r.problems.push_back({"memory refused: the system, or a limit such as ulimit -v, refused what the reader "
                            "asked for; the file may be whole"});
    else if (!r.misread.empty())
      r.problems.push_back({"fields that the programs take as absent: see the notes"});
    else
      r.problems.push_back({"a damaged file: the message above names what is wrong"});
  }
}

// Otsu's threshold as scikit-image's threshold_otsu computes it on integer
// samples: the level t that best separates the samples <= t from those
// above, over the levels from the least to the largest in use. The
// selected side is "> t". Index v of the histogram stands for the value
// v - offset (signed samples, shifted into the histogram's order).
long Otsu(const std::vector<std::uint64_t> &histogram, unsigned lo, unsigned hi, long offset) {
  if (lo == hi) return lo;
  double total = 0, sum = 0;
  for (unsigned v = lo; v <= hi; ++v) {
    total += static_cast<double>(histogram[v]);
    sum += static_cast<double>(histogram[v]) * static_cast<double>(static_cast<long>(v) - offset);
  }
  double w1 = 0, s1 = 0, best = -1;
  long at = lo;
  for (unsigned v = lo; v < hi; ++v) {
    w1 += static_cast<double>(histogram[v]);
    s1 += static_cast<double>(histogram[v]) * static_cast<double>(static_cast<long>(v) - offset);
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
  const int bits = image.bits();  // 1 to 16: the reader refuses others
  std::vector<std::uint64_t> counts(std::size_t{1} << kMostBits, 0);
  while (const std::uint16_t *row = image.ReadRow())
    for (std::uint32_t k = 0; k < image.width(); ++k) ++counts[row[k]];
  if (image.failed()) {
    r.accepted = false;
    r.message = image.failure().message;
    return;
  }
  r.read = true;
  r.read_bits = bits;
  // Signed samples go into the histogram in their own order: the top bit
  // flipped is the value plus 2^(bits - 1), as the shift command writes it.
  // (8 and 16 bits, which the shift command writes; others keep the bit
  // patterns' order.)
  r.signed_samples = r.sample_format == kSigned && (bits == 8 || bits == 16);
  const unsigned half = r.signed_samples ? 1u << (bits - 1) : 0;
  std::vector<std::uint64_t> histogram(counts.size(), 0);
  for (unsigned v = 0; v < (1u << bits); ++v) histogram[v ^ half] = counts[v];
  unsigned lo = 0xFFFF, hi = 0;
  bool times257 = true;
  for (unsigned v = 0; v < histogram.size(); ++v) {
    if (histogram[v] == 0) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (v % kLevels8To16 != 0) times257 = false;
  }
  if (lo > hi) lo = hi = half;  // an image of no pixels has no samples
  const long offset = half;
  r.lo = static_cast<long>(lo) - offset;
  r.hi = static_cast<long>(hi) - offset;
  r.times257 = !r.signed_samples && bits == 16 && times257 && hi > 0;
  r.otsu = Otsu(histogram, lo, hi, offset) - offset;
  // The words: the programs compare the stored bit patterns, which keep
  // the values' order while all of them have one sign (-1 is the largest
  // pattern, so the negative ones lie above the others). With both signs
  // in use no word selects one side of t: the words are for the shifted
  // file, whose samples are the values plus 2^(bits - 1).
  r.words_file = r.path;
  if (!r.signed_samples) {
    r.word_offset = 0;
  } else if (r.hi < 0) {
    r.word_offset = 1L << bits;
  } else if (r.lo >= 0) {
    r.word_offset = 0;
  } else {
    r.word_offset = offset;
    r.shifted = true;
    r.words_file = Beside(r.path, "-shifted.tif");
  }
}

// A level as a threshold word of the newer front ends: the shortest digits
// that read back as it, "+" before a level below 0 (at or above it).
std::string LevelWord(double level) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, level).ptr;
  return (level < 0 ? "+" : "") + std::string(digits, end);
}

// Signed, floating-point or 32-bit samples, which regionmeter and sweepmeter
// measure at levels in their own units: Otsu's level over 256 bins of the
// finite values in use (whole on integers), the grid's and the curve's words
// as for 16-bit samples (on floating point both the level itself), and the
// sweep's --levels: every value of 8 and 16 bits by default, else the range
// in use in 100 steps (whole ones on integers). False when the rows fail.
bool NewerLevels(Report &r, TiffFile &file, std::string &grid_word, std::string &curve_word, std::string &levels) {
  const PageInfo page = file.info();
  constexpr std::size_t kBins = 256;
  constexpr double kSteps = 100;
  // Two passes over the rows, the file opened again for the second: the
  // range of the finite values, then their bins.
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  while (const double *row = file.ReadRowDouble())
    for (std::uint32_t k = 0; k < page.width; ++k)
      if (std::isfinite(row[k])) lo = std::min(lo, row[k]), hi = std::max(hi, row[k]);
  if (file.failed()) return false;
  if (lo > hi) lo = hi = 0;  // no finite value
  const bool whole = FileChoice::WholeLevels(page);
  const double width = (hi - lo) / kBins;
  std::vector<std::uint64_t> histogram(kBins, 0);
  file.Close();
  if (!file.Open(r.path)) return false;
  while (const double *row = file.ReadRowDouble())
    for (std::uint32_t k = 0; k < page.width; ++k)
      if (std::isfinite(row[k]))
        ++histogram[width > 0 ? std::min<std::size_t>(static_cast<std::size_t>((row[k] - lo) / width), kBins - 1) : 0];
  if (file.failed()) return false;
  // Otsu's bin: the samples above it are those from the next bin on.
  const long bin = Otsu(histogram, 0, kBins - 1, 0);
  double level = lo + static_cast<double>(bin + 1) * width;
  if (whole) {
    // The largest value at or below the split: the samples above it are selected.
    const double t = std::floor(level - (level == std::floor(level) && width > 0 ? 1 : 0));
    r.newer_otsu = static_cast<long>(t);
    r.newer_level = LevelWord(t).substr(t < 0);
    grid_word = LevelWord(t + 1);
    curve_word = LevelWord(t + 0.5);
  } else {
    r.newer_level = LevelWord(level).substr(level < 0);
    r.newer_real = true;
    grid_word = curve_word = LevelWord(level);
  }
  if (!(page.kind == SampleKind::kSigned && page.bits <= 16)) {
    double step = (hi - lo) / kSteps;
    if (whole) step = std::max(1.0, std::ceil(step));
    if (!(step > 0)) step = 1;
    auto text = [](double v) {
      char digits[32];
      return std::string(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
    };
    levels = "--levels " + text(lo) + ":" + text(hi) + ":" + text(step) + " ";
  }
  return true;
}

// The newer front ends' view of the file: TiffFile opens page 0 as they
// do (strictly, channel 0 of several samples); for a file that gridmeter
// and curvemeter refuse and that regionmeter and sweepmeter measure, every
// row is read for Otsu's level, and the commands that measure it follow.
// Their warnings are not listed: the lines above are the two programs'.
void ProbeNewer(Report &r) {
  FileOptions options;
  options.warn = [](const char *, const char *) {};
  if (r.tiff && r.samples > 1) options.channel = 0;
  TiffFile file(options);
  auto failed = [&r, &file]() {
    const std::string line = ErrorLine(file.path(), file.failure().message);
    r.newer_message = line.substr(0, line.size() - 1);
  };
  if (!file.Open(r.path)) return failed();
  r.newer_read = true;
  r.channel = options.channel.has_value();
  r.channels = file.info().samples_per_pixel;
  r.newer_measure = true;
  if (r.accepted) return;
  const PageInfo page = file.info();
  std::string grid_word, curve_word, levels;
  if (FileChoice::Samples16(page)) {
    const int bits = page.bits;
    std::vector<std::uint64_t> histogram(std::size_t{1} << bits, 0);
    while (const std::uint16_t *row = file.ReadRowU16())
      for (std::uint32_t k = 0; k < page.width; ++k) ++histogram[row[k]];
    if (file.failed()) {
      r.newer_read = r.newer_measure = false;
      return failed();
    }
    unsigned lo = 0xFFFF, hi = 0;
    for (unsigned v = 0; v < histogram.size(); ++v)
      if (histogram[v] != 0) lo = std::min(lo, v), hi = std::max(hi, v);
    if (lo > hi) lo = hi = 0;  // an image of no pixels
    r.newer_otsu = Otsu(histogram, lo, hi, 0);
    r.newer_level = std::to_string(r.newer_otsu);
    // As the words for gridmeter and curvemeter: the pixel grid at the first
    // level above Otsu's, the iso-line halfway between the two.
    grid_word = std::to_string(r.newer_otsu + 1);
    curve_word = std::to_string(r.newer_otsu) + ".5";
  } else if (!NewerLevels(r, file, grid_word, curve_word, levels)) {
    r.newer_read = r.newer_measure = false;
    return failed();
  }
  r.newer_words = true;
  // The rescaling for gridmeter and curvemeter is no longer the way to
  // measure such samples: regionmeter and sweepmeter take them as they are.
  if (r.fix_values) r.fix.clear(), r.fix_note.clear();

  std::string options_words;
  if (r.dir.pages > 1 || r.dir.more_pages) options_words += "--pages all ";
  if (r.channel) options_words += "--channel 0 ";
  const std::string size = r.have_size && !r.default_dpi ? Number(r.ux) + " " + Number(r.uy) + " " : "";
  // As the words for gridmeter and curvemeter: the pixel grid at the first
  // level above Otsu's, the iso-line halfway between the two.
  r.measure.push_back("regionmeter --grid " + options_words + Arg(r.path) + " " + size + grid_word);
  r.measure.push_back("regionmeter " + options_words + Arg(r.path) + " " + size + curve_word);
  r.measure.push_back("sweepmeter " + levels + options_words + Arg(r.path) +
                      (size.empty() ? "" : " " + size.substr(0, size.size() - 1)));
}

// What gives a plausible but wrong result without a word of warning.
void Caution(Report &r) {
  const double bits = r.read ? r.read_bits : r.bits[0];
  const std::string in = Arg(r.path);
  for (const std::string &m : r.misread) r.notes.push_back(m);
  if (r.photometric == kPalette)
    r.notes.push_back("palette: the samples are colour indices, and the words select indices, not grey levels; "
                      "for the grey levels: convert " + in + " -colorspace Gray -compress lzw " +
                      Arg(Beside(r.path, "-meters.tif")));
  if (r.photometric == kWhiteIsZero)
    r.notes.push_back(bits == 1 ? "WhiteIsZero, not inverted: 1 is black, so the word 1 selects the black pixels (ink), -0 the white"
                                : "WhiteIsZero, not inverted: high samples are dark, so a word N selects the dark side");
  else if (r.photometric == kBlackIsZero && bits == 1)
    r.notes.push_back("BlackIsZero: 1 is white, so the word 1 selects the white pixels, -0 the black");
  if (r.sample_format == kSigned) {
    const bool shiftable = bits == 8 || bits == 16;
    const std::string shift = bits == 16 ? "32768" : "128";
    if (r.read && !r.shifted)
      r.notes.push_back("signed samples, read as their bit patterns: all those in use have one sign, so the patterns "
                        "keep their order and the words above are patterns (" + std::string(r.hi < 0 ? "-1 is " +
                        Stored(std::ldexp(1.0, static_cast<int>(bits)) - 1) : "the same as the values") + ")");
    else if (shiftable)
      r.notes.push_back("signed samples read as unsigned: -1 is " + Stored(std::ldexp(1.0, static_cast<int>(bits)) - 1) +
                        " and every negative value lies above every positive one" +
                        (r.shifted ? ", so the words above are for the samples shifted by " + shift : "") +
                        "; shift them by " + shift + " with: " + ShiftCommand(r, static_cast<int>(bits)));
    else
      r.notes.push_back("signed samples, read as their unsigned bit patterns");
  }
  if (r.dir.pages > 1 || r.dir.more_pages) {
    const TiffcpInput page = ForTiffcp(r.path, ",k");
    r.notes.push_back("only the first of " + std::to_string(r.dir.pages) +
                      (r.dir.chain_broken || r.dir.more_pages ? " or more" : "") +
                      " pages is measured; take page k (from 0) with: tiffcp " + page.operand + " " +
                      Arg(Beside(r.path, "-page-k.tif")) + page.redirect);
  }
  if (r.read && r.times257)
    r.notes.push_back("16-bit samples that hold 8-bit levels times 257: the 8-bit level v is the word v x 257 (128 is 32896)");
  else if (r.read && !r.signed_samples && bits == 16 && r.hi < 256)
    r.notes.push_back("16 bits per sample, but only 0 to 255 in use: the words are the 8-bit levels");
}

// --- Output -------------------------------------------------------------------------

struct Words {
  std::string grid, curve, dark_grid, dark_curve;  // for Otsu's level, in the words file's samples
};

Words OtsuWords(const Report &r) {
  const long t = r.otsu + r.word_offset;
  const std::string half = std::to_string(t) + ".5";
  return {std::to_string(t + 1), half, "-" + std::to_string(t), "-" + half};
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
double BrightFrame(const Report &r) { return (r.width + r.height - 1) / (r.width * r.height); }
double DarkFrame(const Report &r) { return 2 * (r.width + r.height) / (r.width * r.height); }
bool HasArea(const Report &r) { return r.width > 0 && r.height > 0 && std::isfinite(r.width * r.height); }

std::string Percent(double fraction) { return Number(std::round(fraction * 1e4) / 100) + " %"; }

std::string Bits(const Report &r) {
  std::string bits;
  for (std::size_t k = 0; k < r.bits.size(); ++k) bits += (k ? "," : "") + Stored(r.bits[k]);
  return bits;
}

std::string LeftOut(const Report &r) {
  return Stored(static_cast<double>(r.dir.entries_left_out)) + " entries and " +
         Stored(static_cast<double>(r.dir.values_left_out)) + " bytes of values not listed: the listing keeps " +
         std::to_string(rif::Directory::kBudget >> 20) + " MB whatever the file claims";
}

std::string Text(const Report &r) {
  std::string out;
  auto line = [&out](const char *label, const std::string &text) {
    char head[32];
    std::snprintf(head, sizeof head, "%-14s ", label);
    out += head + text + "\n";
  };
  line("file", r.path);
  if (!r.tiff) {
    line("format", r.kind.empty() ? "not a TIFF file" : r.kind + ", not a TIFF file");
  } else {
    line("format", std::string(r.dir.big_tiff ? "BigTIFF" : "TIFF") + ", " +
                       (r.dir.big_endian ? "big-endian (MM)" : "little-endian (II)"));
    line("size", Stored(r.width) + " x " + Stored(r.height) + " pixels, " + Bits(r) + " bits, " + Stored(r.samples) +
                     (r.samples == 1 ? " sample" : " samples") + " per pixel");
    std::string format = r.sample_format == kFloat ? "floating point" : r.sample_format == kSigned ? "signed integer" : "unsigned integer";
    line("samples", format);
    std::string coding = Name(r.compression);
    if (r.predictor == kHorizontalDifferencing) coding += ", horizontal differencing";
    if (r.predictor == kFloatingPointPredictor) coding += ", floating-point predictor";
    coding += r.fill_order == 2 ? ", fill order 2 (least significant bit first)" : ", fill order 1";
    line("compression", coding);
    if (r.tiled)
      line("layout", "tiles of " + Stored(r.tile_width) + " x " + Stored(r.tile_height));
    else if (r.rows_per_strip > 0 && r.height > 0)
      line("layout", "strips of " + Stored(r.rows_per_strip) + (r.rows_per_strip == 1 ? " row" : " rows") +
                         (r.planar == kPlanar ? ", one plane after the other" : ""));
    line("pages", std::to_string(r.dir.pages) +
                      (r.dir.chain_broken ? " or more (the chain of directories is broken)"
                                          : r.dir.more_pages ? " or more (counted no further)" : ""));
    if (r.dir.entries_cut) line("", "the directory claims more entries than the file holds");
    if (r.dir.entries_left_out > 0 || r.dir.values_left_out > 0) line("", LeftOut(r));
    std::string meaning = PhotometricName(r.photometric);
    if (r.photometric == kBlackIsZero) meaning += ": 0 is black";
    if (r.photometric == kWhiteIsZero) meaning += ": 0 is white; the programs do not invert it";
    if (r.photometric == kPalette) meaning += ": the samples are indices into a colour map";
    line("photometric", meaning);
  }

  if (r.accepted) {
    line("programs", "gridmeter and curvemeter read this file");
  } else {
    const std::string quoted = rif::ErrorLine(r.path, r.message);
    line("programs", "gridmeter and curvemeter refuse this file: " + quoted.substr(0, quoted.size() - 1));
    for (const Problem &p : r.problems) line("reason", p.reason);
    if (!r.fix.empty()) line("fix", r.fix);
    if (!r.fix_note.empty()) line("", r.fix_note);
  }
  for (const std::string &w : r.warnings) line("warning", w);
  if (r.newer_measure) {
    line("newer", "regionmeter, sweepmeter and the module read this file" +
                      std::string(r.accepted ? " too" : r.channel ? " (--channel K picks sample K of each pixel, of " +
                                                                          std::to_string(r.channels) + ")"
                                                                    : ""));
  } else if (r.newer_read) {
    line("newer", "the module reads this file; regionmeter and sweepmeter refuse it: " + r.newer_message);
  } else {
    line("newer", "regionmeter, sweepmeter and the module refuse this file: " + r.newer_message);
  }
  if (r.newer_words) {
    line("measure", "Otsu " + r.newer_level + " on " + (r.channel ? "channel 0 of " : "") +
                        (r.newer_real ? "page 0, selecting the samples at or above it (>= " : "page 0, selecting the samples above it (> ") +
                        r.newer_level + "):");
    for (const std::string &command : r.measure) line("", command);
  }

  if (r.read) {
    const long least = r.signed_samples ? -(1L << (r.read_bits - 1)) : 0;
    const long top = least + (1L << r.read_bits) - 1;
    line("in use", std::to_string(r.lo) + " to " + std::to_string(r.hi) + " (of " + std::to_string(least) + " to " +
                       std::to_string(top) + ")");
    const Words w = OtsuWords(r);
    const std::string in = Arg(r.words_file);
    line("Otsu", std::to_string(r.otsu) + ", selecting the samples above it (> " + std::to_string(r.otsu) + "):");
    if (r.shifted) line("", "on the shifted file that the note's command writes (the samples plus " + std::to_string(r.word_offset) + "):");
    line("", "gridmeter " + in + " " + SizeWords(r) + w.grid);
    line("", "curvemeter " + in + " " + SizeWords(r) + w.curve);
    line("", "the dark side: gridmeter " + in + " " + SizeWords(r) + w.dark_grid + ", curvemeter " + in + " " +
                 SizeWords(r) + w.dark_curve);
  }
  if (r.tiff) {
    if (r.have_size) {
      line("pixel size", "Ux " + Number(r.ux) + ", Uy " + Number(r.uy) + (r.unit.empty() ? "" : " " + r.unit) + " (" +
                             r.size_source + ")");
      if (r.default_dpi)
        line("", "72 pixels per inch (28.35 per cm) is what many programs write when they know no size: left out "
                 "of the words");
      else if (!r.unit.empty())
        line("", "with these words lengths come out in " + r.unit + ", areas in " + r.unit +
                     "^2, six decimals: at least six significant digits down to one pixel");
    } else {
      line("pixel size", "not recorded: results are in pixels");
    }
    if (r.z_spacing > 0) line("", "pages " + Number(r.z_spacing) + (r.unit.empty() ? "" : " " + r.unit) + " apart");
    if (HasArea(r)) {
      line("frame", "the space outside the image counts as samples of 0;");
      line("", "curvemeter, word N: objects that touch the edge close up to a pixel outside it,");
      line("", "at most " + Number(r.width + r.height - 1) + " pixel^2 more (" + Percent(BrightFrame(r)) + " of the image)");
      line("", "curvemeter, word -N: the frame is selected too, a ring of up to " + Number(2 * (r.width + r.height)) +
                   " pixel^2 (" + Percent(DarkFrame(r)) + ")");
      line("", "gridmeter, word -N: the image's edge joins the length; invert the image instead");
    }
  }
  for (const std::string &n : r.notes) line("note", n);
  return out;
}

// The length of the UTF-8 sequence that starts at text[at], or 0 when the
// bytes there are none (a stray continuation byte, a truncated sequence,
// an overlong form, a surrogate or a code point past U+10FFFF).
std::size_t Utf8Length(const std::string &text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
  const unsigned c = byte(0);
  const auto follows = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return byte(k) >= lo && byte(k) <= hi; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return follows(1) ? 2 : 0;
  if (c == 0xE0) return follows(1, 0xA0) && follows(2) ? 3 : 0;
  if (c == 0xED) return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;  // no surrogates
  if (c >= 0xE1 && c <= 0xEF) return follows(1) && follows(2) ? 3 : 0;
  if (c == 0xF0) return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return follows(1) && follows(2) && follows(3) ? 4 : 0;
  if (c == 0xF4) return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
  return 0;
}

// A JSON string. Text in UTF-8 stays as it is; a byte that is not part of
// UTF-8 (a Latin-1 µ in ImageJ's unit=, a path in another encoding) is
// read as Latin-1 and escaped, so that every output parses and µ stays µ.
std::string Json(const std::string &text) {
  std::string q = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t n = Utf8Length(text, at);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      q += escaped;
    } else {
      q.append(text, at, n);
      at += n;
      continue;
    }
    ++at;
  }
  return q + "\"";
}

std::string JsonNumber(double x) {
  if (!std::isfinite(x)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

std::string JsonObject(const std::vector<std::string> &fields) {
  std::string out = "{";
  for (std::size_t k = 0; k < fields.size(); ++k) out += (k ? ",\n  " : "\n  ") + fields[k];
  return out + "\n}\n";
}

std::string JsonReport(const Report &r) {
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
  std::vector<std::string> readers;
  if (r.accepted) readers = {"gridmeter", "curvemeter"};
  if (r.newer_measure) readers.insert(readers.end(), {"regionmeter", "sweepmeter"});
  if (r.newer_read) readers.push_back("module");
  add("readers", list(readers));
  add("newer_message", r.newer_read && r.newer_measure ? "null" : Json(r.newer_message));
  if (r.newer_words) add("newer_otsu", r.newer_level);
  add("measure", list(r.measure));
  if (r.tiff) {
    add("byte_order", Json(r.dir.big_endian ? "MM" : "II"));
    add("width", JsonNumber(r.width));
    add("height", JsonNumber(r.height));
    std::string bits = "[";
    for (std::size_t k = 0; k < r.bits.size(); ++k) bits += (k ? ", " : "") + JsonNumber(r.bits[k]);
    add("bits", bits + "]");
    add("samples_per_pixel", JsonNumber(r.samples));
    add("sample_format", Json(r.sample_format == kFloat ? "float" : r.sample_format == kSigned ? "signed" : "unsigned"));
    add("compression", Json(Name(r.compression)));
    add("compression_code", JsonNumber(r.compression));
    add("predictor", JsonNumber(r.predictor));
    add("fill_order", JsonNumber(r.fill_order));
    add("layout", Json(r.tiled ? "tiles" : "strips"));
    add("pages", std::to_string(r.dir.pages));
    add("pages_or_more", r.dir.chain_broken || r.dir.more_pages ? "true" : "false");
    add("entries_left_out", std::to_string(r.dir.entries_left_out));
    add("values_left_out", std::to_string(r.dir.values_left_out));
    add("photometric", Json(PhotometricName(r.photometric)));
  }
  if (r.read) {
    add("min", std::to_string(r.lo));
    add("max", std::to_string(r.hi));
    add("levels_times_257", r.times257 ? "true" : "false");
    const Words w = OtsuWords(r);
    add("otsu", std::to_string(r.otsu));
    add("words_file", Json(r.words_file));
    add("gridmeter_word", Json(w.grid));
    add("curvemeter_word", Json(w.curve));
  }
  if (r.have_size) {
    add("ux", JsonNumber(r.ux));
    add("uy", JsonNumber(r.uy));
    add("unit", Json(r.unit));
    add("size_in_words", r.default_dpi ? "false" : "true");
  }
  if (r.tiff && HasArea(r)) {
    add("frame_bright_fraction", JsonNumber(BrightFrame(r)));
    add("frame_dark_fraction", JsonNumber(DarkFrame(r)));
  }
  add("notes", list(r.notes));
  return JsonObject(fields);
}

bool Describe(Report &r, rif::Failure &failure) {
  r.dir = rif::Inspect(r.path);
  const std::string bad_magic = "bad magic number.";
  if (r.dir.failure.status != 0 && r.dir.failure.message != bad_magic) {
    failure = r.dir.failure;
    return false;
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
  ProbeNewer(r);
  if (r.tiff) Caution(r);
  return true;
}


}  // namespace

std::string InfoError(const std::string *path, const std::string &text) {
  return JsonObject({"\"path\": " + (path != nullptr ? Json(*path) : std::string("null")), "\"status\": 1",
                     "\"error\": " + Json(text)});
}

FileReport DescribeFile(const std::string &path, bool json) {
  FileReport outcome;
  Report r;
  r.path = path;
  try {
    Failure failure;
    if (Describe(r, failure)) {
      outcome.out = json ? JsonReport(r) : Text(r);
      return outcome;
    }
    const std::string line = ErrorLine(r.path, failure.message);
    outcome.error = line.substr(0, line.size() - 1);
  } catch (const std::bad_alloc &) {
    // Whatever the report held is given back before the message is made.
    r = Report();
    outcome = FileReport();
    const std::string line = ErrorLine(path, kReportMemory);
    outcome.error = line.substr(0, line.size() - 1);
  }
  outcome.status = 1;
  if (json) outcome.out = InfoError(&path, outcome.error);
  return outcome;
}

}  // namespace rif
