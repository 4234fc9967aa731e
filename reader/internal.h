// The reader's own header, shared by its files and by nothing else.
//
// The reader is one module split by concern: the byte source and the
// diagnostics (source.cpp), the directory and its checks (directory.cpp), one
// file per strip decoder (nic.cpp, lzw.cpp, packbits.cpp), and the samples
// and rows (rows.cpp). They share the module state declared here. It lives in
// namespace rif, so none of it can clash with a program's own names; the
// programs see rif.h alone.
#ifndef RIF_INTERNAL_H
#define RIF_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#ifdef METERS_FUZZ
#include <exception>
#endif

namespace rif {

// --- Format numbers -----------------------------------------------------------

constexpr std::uint16_t kMagic = 42;  // follows the byte-order mark

// Field types
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// Tags
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometricInterpretation = 262;
constexpr std::uint16_t kFillOrder = 266;
constexpr std::uint16_t kImageDescription = 270;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kRowsPerStrip = 278;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kPlanarConfiguration = 284;
constexpr std::uint16_t kPredictor = 317;

// Values of Compression, PhotometricInterpretation, FillOrder, Predictor
constexpr std::uint16_t kUncompressed = 1;
constexpr std::uint16_t kCompressionLZW = 5;
constexpr std::uint16_t kCompressionPackBits = 32773;
constexpr std::uint16_t kWhiteIsZero = 0;
constexpr std::uint16_t kBlackIsZero = 1;
constexpr std::uint16_t kPalette = 3;
constexpr std::uint16_t kTransparencyMask = 4;
constexpr std::uint16_t kMostSignificantFirst = 1;
constexpr std::uint16_t kLeastSignificantFirst = 2;
constexpr std::uint16_t kNoPrediction = 1;
constexpr std::uint16_t kHorizontalDifferencing = 2;

constexpr std::uint32_t kLargestSize = 0x7FFFFFFF;  // width and height fit an int

// --- Module state ---------------------------------------------------------------

extern const char *name;            // the caller's path, shown in every diagnostic
extern std::FILE *file;             // the file being read
extern std::uint32_t bytes;         // compressed bytes of the current strip not yet taken
extern const unsigned char *byte;   // the active fill-order table, bitN or bitR
extern int (*Get1)();               // next directory byte: GetChar
extern std::uint16_t (*Get2)();     // Get2I or Get2M
extern std::uint32_t (*Get4)();     // Get4I or Get4M

extern const unsigned char *const bitN;  // FillOrder 1: identity, 256 entries
extern const unsigned char *const bitR;  // FillOrder 2: bits reversed

// --- Diagnostics ------------------------------------------------------------------

// "PATH : MESSAGE" on standard error; ends the process with status 1.
[[noreturn]] void Error(const char *message);
// "PATH : TEXT (warning)." on standard error; reading goes on.
void Warning(const char *text);

#ifdef METERS_FUZZ
// The fuzz build ends a file's run with an exception (see rif.h). A block
// that a function holds in a local until it hands it on is released by one
// of these on the way out: `release` runs when the scope is left by an
// exception, and only then.
template <typename Release>
class OnError {
 public:
  explicit OnError(Release release) : release_(release), pending_(std::uncaught_exceptions()) {}
  OnError(const OnError &) = delete;
  OnError &operator=(const OnError &) = delete;
  ~OnError() {
    if (std::uncaught_exceptions() > pending_) release_();
  }

 private:
  Release release_;
  int pending_;
};
#endif

// --- Checked sizes ------------------------------------------------------------------

// Resizes `block` to `count` items of `size` bytes. A byte size that cannot be
// represented counts as a refused allocation; either ends with `message`.
void *Resize(void *block, std::size_t count, std::size_t size, const char *message);

// a x b, or SIZE_MAX when that cannot be represented: an allocation of it
// then fails.
inline std::size_t Times(std::size_t a, std::size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// The next capacity of a table that fills as the file's data arrives: doubles
// from a first few thousand, never beyond `limit`, the count the file claims.
std::size_t NextCapacity(std::size_t capacity, std::size_t limit);

// --- The byte source (source.cpp) ---------------------------------------------------
//
// The file is read through a block buffer of the reader's own. The inline
// functions below take bytes from it; the rest refills it.

extern const unsigned char *next, *end;  // the bytes of the block not yet taken

void OpenSource();
// The byte after the buffered ones, refilling the block; "unexpected end of
// file." at the end of the file or on a read failure.
int GetCharAfterRefill();

inline int GetChar() { return next != end ? *next++ : GetCharAfterRefill(); }

// The next byte through the active fill-order table, as strip decoders take
// their compressed bytes.
inline int GetMapped() { return byte[next != end ? *next++ : GetCharAfterRefill()]; }

// Positions the file at `offset`; a position past the end is reported by the
// next read.
void Seek(std::uint32_t offset);
// Moves on by `count` bytes, as a seek would, but within the stream.
void Skip(std::size_t count);
// Up to `count` bytes as stored, with no fill-order table; fewer only at the
// end of the file.
std::size_t ReadBlock(char *to, std::size_t count);
// Exactly `count` bytes through the fill-order table, copied to `to`;
// "unexpected end of file." if the file ends first.
void CopyMapped(unsigned char *to, std::size_t count);
// The same bytes, but returned where they lie when they are whole in the
// buffer and need no table; otherwise copied to `to`, and `to` returned.
const unsigned char *TakeMapped(unsigned char *to, std::size_t count);

// --- Numbers ----------------------------------------------------------------------------

std::uint16_t Get2I();
std::uint16_t Get2M();
std::uint32_t Get4I();
std::uint32_t Get4M();

// --- Directory lookups (directory.cpp) --------------------------------------------

std::uint16_t GetIFD(std::uint32_t ifd, std::uint16_t tag);
std::uint32_t GetIFD4(std::uint32_t ifd, std::uint16_t tag, std::uint32_t fallback);
std::uint16_t GetIFD3(std::uint32_t ifd, std::uint16_t tag, std::uint16_t fallback);
std::uint32_t *GetStrip(std::uint32_t ifd, std::uint16_t tag, std::uint32_t count, const char *what);

// --- Strip decoders ---------------------------------------------------------------------
//
// Per strip: Init once; Decode as often as the strip's rows need, each call
// for exactly the bytes of one row; Term once, right after the strip's last
// row. Decode returns a pointer to `count` decoded bytes: at `to`, or where
// the file buffer holds them; they stay valid until the next call into the
// byte source. A decoder never reads past what the bytes asked for need, so
// every error and warning arises at the byte it would arise at if the bytes
// were asked for one by one.

struct StripDecoder {
  void (*Init)(std::uint32_t offset, std::uint32_t count);
  const unsigned char *(*Decode)(unsigned char *to, std::size_t count);
  void (*Term)();
};

extern const StripDecoder kNIC;  // uncompressed (nic.cpp)
extern const StripDecoder kLZW;  // LZW (lzw.cpp)
extern const StripDecoder kMPB;  // PackBits (packbits.cpp)

// --- The image as the directory describes it (directory.cpp) ----------------------

struct Layout {
  std::uint32_t width = 0, height = 0;
  int bits = 0;
  bool big_endian = false;  // "MM": 16-bit samples high byte first
  StripDecoder decoder{};
  bool predict = false;
  std::uint32_t rows_per_strip = 0;
  std::uint32_t *offsets = nullptr, *counts = nullptr;  // one entry per strip
};

// Opens the file and reads the header and the geometry: width, height and bits
// per sample, checked. Returns the offset of the first directory.
std::uint32_t ReadGeometry(const char *path, Layout &image);
// The ImageDescription text as a malloc'd NUL-terminated block, or null.
char *ReadDescription(std::uint32_t ifd);
// The pixel fields, checked in order, and the strip tables.
void ReadPixelFields(std::uint32_t ifd, Layout &image);

}  // namespace rif

#endif
