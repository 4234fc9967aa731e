// rif, the reader's own header, shared by its files and by nothing else.
//
// The reader is split by concern: the byte source and the diagnostics
// (source.cpp), the directory and its checks (directory.cpp), one file per
// strip decoder (nic.cpp, lzw.cpp, packbits.cpp), the samples and rows
// (rows.cpp), the public handle with ReadImageFile (image_file.cpp), and the
// inspector, which lists a directory without judging it (inspect.cpp).
// Everything a file's reading needs lives in one Reader, which the handle
// owns and every function here is given: nothing is static but constant
// tables, so any number of files may be read at once, on any threads.
//
// An error is found deep inside (a byte past the end of the file, a bad LZW
// code) and ends the file's reading. Reader::Error records it and unwinds to
// the handle's entry point with Stop, an exception that never leaves the
// library; there the handle releases what it holds and returns false. So
// every check stays one statement where the format puts it, and the loops
// that decode carry no error codes.
#ifndef RIF_INTERNAL_H
#define RIF_INTERNAL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "meters.h"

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

// LZW as TIFF has it: codes of 9 to 12 bits; 256 clears the table, 257 ends
// the strip, table codes start at 258.
constexpr unsigned kLZWClear = 256;
constexpr unsigned kLZWEnd = 257;
constexpr unsigned kLZWFirst = 258;
constexpr unsigned kLZWCodes = 4096;
// The longest decoded stream between two clears. The code read while the
// next free code is F defines F, and its string is at most F - 256 bytes
// long (a code below F is at most F - 257, the code F itself one more than
// its prefix); the first code after a clear is a literal, and once F
// reaches 4096 only a clear may follow. So at most 1 + (2 + 3 + ... + 3839)
// bytes: 7 370 880.
constexpr std::uint32_t kLZWHistory = 1 + (kLZWCodes - 257) * (kLZWCodes - 256) / 2 - 1;
constexpr std::uint32_t kLZWSpill = 16;  // room for a copy's last 16-byte step

// The fill-order tables: identity (FillOrder 1) and bits reversed (2).
extern const unsigned char *const bitN;
extern const unsigned char *const bitR;

// The name of a field type ("SHORT", "LONG8"), for the strict messages.
const char *TypeName(std::uint16_t type);

// --- Memory -----------------------------------------------------------------------

// A block of the malloc heap, freed with its owner.
struct Free {
  void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T[], Free>;

// a x b, or SIZE_MAX when that cannot be represented: an allocation of it
// then fails.
inline std::size_t Times(std::size_t a, std::size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// The next capacity of a table that fills as the file's data arrives: doubles
// from a first few thousand, never beyond `limit`, the count the file claims.
std::size_t NextCapacity(std::size_t capacity, std::size_t limit);

// --- Strip decoders ---------------------------------------------------------------
//
// Per strip: Init once; Decode as often as the strip's rows need, each call
// for exactly the bytes of one row; Term once, right after the strip's last
// row. Decode returns a pointer to `count` decoded bytes: at `to`, or where
// the file buffer holds them; they stay valid until the next call into the
// byte source. A decoder never reads past what the bytes asked for need, so
// every error and warning arises at the byte it would arise at if the bytes
// were asked for one by one.

struct StripDecoder {
  void (*Init)(Reader &r, std::uint64_t offset, std::uint32_t count);
  const unsigned char *(*Decode)(Reader &r, unsigned char *to, std::size_t count);
  void (*Term)(Reader &r);
};

extern const StripDecoder kNIC;  // uncompressed (nic.cpp)
extern const StripDecoder kLZW;  // LZW (lzw.cpp)
extern const StripDecoder kMPB;  // PackBits (packbits.cpp)

// --- The image as the directory describes it ------------------------------------------

struct Layout {
  std::uint32_t width = 0, height = 0;
  int bits = 0;
  bool big_endian = false;  // "MM": numbers and 16-bit samples high byte first
  StripDecoder decoder{};
  bool predict = false;
  std::uint32_t rows_per_strip = 0;
  Block<std::uint32_t> offsets, counts;  // one entry per strip
};

// Unwinds from Reader::Error to the handle's entry point; see above.
struct Stop {};

// --- A file being read --------------------------------------------------------------

struct Reader {
  explicit Reader(Options options);
  ~Reader() { CloseSource(); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  Options options;

  // Where the handle stands: what the next call may do.
  enum class Stage { kClosed, kOpen, kRows, kFailed };
  Stage stage = Stage::kClosed;
  Failure failure;

  // --- Diagnostics (source.cpp)
  std::string name;  // the path, shown in every diagnostic
  // Records the message and unwinds with Stop.
  [[noreturn]] void Error(const char *message);
  // Hands a warning to the caller's sink: "PATH : TEXT (warning)." on
  // standard error by default. Reading goes on.
  void Warning(const char *text);

  // --- The byte source (source.cpp)
  //
  // The file is read through a block buffer of the reader's own. The inline
  // functions below take bytes from it; the rest refills it.
  std::FILE *file = nullptr;
  std::size_t block = kLargestBlock;         // bytes read at a time
  Block<unsigned char> storage;  // the buffer, `block` bytes, starting on a page
  unsigned char *buffer = nullptr;
  const unsigned char *next = nullptr, *end = nullptr;  // the bytes of the block not yet taken
  off_t buffered_from = 0;                              // the file position of buffer[0]
  bool seekable = false;

  // Takes over `stream` (or opens `name` when it is null) and reads from its
  // start.
  void OpenSource(std::FILE *stream);
  void CloseSource();
  bool Refill();
  // The byte after the buffered ones, refilling the block; "unexpected end
  // of file." at the end of the file or on a read failure.
  int GetCharAfterRefill();
  int GetChar() { return next != end ? *next++ : GetCharAfterRefill(); }
  // The next byte through the active fill-order table, as strip decoders
  // take their compressed bytes.
  int GetMapped() { return byte[next != end ? *next++ : GetCharAfterRefill()]; }
  // Positions the file at `offset`; a position past the end is reported by
  // the next read. 64 bits for BigTIFF's offsets (lib/files); the classic
  // reader's are 32-bit values.
  void Seek(std::uint64_t offset);
  // Moves on by `count` bytes, as a seek would, but within the stream.
  void Skip(std::size_t count);
  // Up to `count` bytes as stored, with no fill-order table; fewer only at
  // the end of the file.
  std::size_t ReadBlock(char *to, std::size_t count);
  // Exactly `count` bytes through the fill-order table, copied to `to`;
  // "unexpected end of file." if the file ends first.
  void CopyMapped(unsigned char *to, std::size_t count);
  // The same bytes, but returned where they lie when they are whole in the
  // buffer and need no table; otherwise copied to `to`, and `to` returned.
  const unsigned char *TakeMapped(unsigned char *to, std::size_t count);

  // Resizes `block` to `count` items. A byte size that cannot be represented
  // counts as a refused allocation; either ends with `message`. The block
  // stays owned, also when the allocation fails.
  template <typename T>
  void Resize(Block<T> &owned, std::size_t count, const char *message) {
    if (count > SIZE_MAX / sizeof(T)) Error(message);
    void *grown = std::realloc(owned.get(), count != 0 ? count * sizeof(T) : 1);
    if (grown == nullptr) Error(message);
    owned.release();
    owned.reset(static_cast<T *>(grown));
  }

  // --- Numbers, in the file's byte order (source.cpp)
  //
  // Get1 is the byte source of the directory's numbers: GetChar. (Samples
  // never pass through it: a strip decoder hands out whole rows.)
  const unsigned char *byte = bitN;  // the active fill-order table, bitN or bitR
  int Get1() { return GetChar(); }
  std::uint16_t Get2I();
  std::uint16_t Get2M();
  std::uint32_t Get4I();
  std::uint32_t Get4M();
  std::uint16_t Get2() { return image.big_endian ? Get2M() : Get2I(); }
  std::uint32_t Get4() { return image.big_endian ? Get4M() : Get4I(); }

  // --- The directory (directory.cpp)
  std::uint16_t GetIFD(std::uint32_t ifd, std::uint16_t tag);
  std::uint32_t GetIFD4(std::uint32_t ifd, std::uint16_t tag, std::uint32_t fallback);
  std::uint16_t GetIFD3(std::uint32_t ifd, std::uint16_t tag, std::uint16_t fallback);
  void RefuseField(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const char *taken);
  Block<std::uint32_t> GetStrip(std::uint32_t ifd, std::uint16_t tag, std::uint32_t count, const char *what);

  Layout image;
  std::uint32_t ifd = 0;  // the offset of the first directory
  // Opens the file and reads the header and the geometry: width, height and
  // bits per sample, checked.
  void ReadGeometry(std::FILE *stream);
  // The ImageDescription text as a NUL-terminated block, or null; *size
  // receives its length.
  Block<char> ReadDescription(std::size_t *size);
  // The pixel fields, checked in order, and the strip tables.
  void ReadPixelFields();

  // --- Rows (rows.cpp)
  std::size_t row_bytes = 0;    // decoded bytes per row
  Block<unsigned char> scratch;  // a row's bytes, when they are not handed out in place
  std::uint32_t row = 0;        // the next row to decode
  std::uint32_t strip = 0;      // the strip that holds it, once started
  std::uint32_t left = 0;       // rows of the current strip still to come
  Block<std::uint16_t> delivered[2];  // ReadRow's rows, used in turn

  // Reads the pixel fields and the strip tables, and gets ready for row 0.
  void StartRows();
  // Decodes the next row into `to`: the strip's Init before its first row,
  // its Term right after its last.
  void DecodeRow(std::uint16_t *to);
  // The next row into one of the reader's two rows.
  const std::uint16_t *NextRow();
  void Unpack(const unsigned char *from, std::uint16_t *to);

  // Closes the file and frees every block: what a failure, Close and Open
  // do first.
  void Release();

  // --- LZW (lzw.cpp); the names of its state carry the method
  //
  // The table: for table code c, at c - kLZWFirst, where its string starts
  // in LZWhist (the low 32 bits) and how long it is (the high ones), so
  // that one load gives both. Literals are one byte long. Nothing is
  // cleared: only codes defined since the last reset are read.
  std::uint64_t LZWentry[kLZWCodes - kLZWFirst];
  // The decoded stream since the last clear. It grows with the stream, up
  // to kLZWHistory and the spill, so that a handle's memory stays in
  // proportion to what its files hold.
  Block<unsigned char> LZWhist;
  std::size_t LZWroom = 0;  // bytes allocated in LZWhist
  std::uint32_t LZWat = 0;    // the end of the stream in LZWhist
  std::uint32_t LZWlast = 0;  // where the last code's string starts
  std::uint32_t LZWbuf = 0;   // bit buffer; new bytes enter at the low end
  std::int32_t LZWnum = 0;    // unread bits at the low end of LZWbuf
  std::int32_t LZWlen = 0;    // code width, 9 to 12
  std::uint32_t LZWmask = 0;  // 2^LZWlen - 1
  unsigned LZWcode = 0;       // the next free code, 258 to 4096
  unsigned LZWold = 0;        // the previous code; kLZWClear before a table starts
  std::uint32_t LZWrem = 0;   // bytes of the last code's string not yet handed
                              // out, the last ones before LZWat

  // --- PackBits (packbits.cpp)
  std::int32_t MPBlen = 0;  // > 0: literal bytes to come; < 0: copies to come; 0: none
  int MPBrep = 0;           // the byte that a replicate run repeats

  // --- Uncompressed strips and the others: compressed bytes of the current
  // strip not yet taken.
  std::uint32_t bytes = 0;
};

}  // namespace rif

#endif
