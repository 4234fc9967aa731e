// rif: the TIFF reader shared by both programs.
//
// Reads the first image file directory of a TIFF 6.0 file and decodes its
// strips into rows of 16-bit samples. Supports 1 to 16 bits per sample, one
// sample per pixel, PlanarConfiguration 1, Compression none, LZW and PackBits,
// both byte orders ("II" and "MM"), both fill orders and horizontal
// differencing (Predictor 2). Refuses tiles, several samples per pixel, other
// compressions and every malformed file, each with its own message.
//
// The design is procedural: module state, and function slots in place of
// objects. Get1 yields the next byte (the raw file while the directory is
// read, a strip decoder's output while samples are read); Get2 and Get4
// assemble numbers in the file's byte order from Get1. Each compression method
// supplies a decoder triple Init / Decode / Term.
#include "rif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace {

// --- Format numbers -------------------------------------------------------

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

// --- Module state ---------------------------------------------------------

struct ByteTable {
  unsigned char at[256];
};

constexpr ByteTable MakeByteTable(bool reversed) {
  ByteTable table{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i >> b & 1) r |= reversed ? 0x80 >> b : 1 << b;
    table.at[i] = static_cast<unsigned char>(r);
  }
  return table;
}

constexpr ByteTable bitN = MakeByteTable(false);  // FillOrder 1: identity
constexpr ByteTable bitR = MakeByteTable(true);   // FillOrder 2: bits reversed

const char *name;            // the caller's path, shown in every diagnostic
std::FILE *file;             // the file being read
std::uint32_t bytes;         // compressed bytes of the current strip not yet taken
const unsigned char *byte;   // the active fill-order table, bitN.at or bitR.at
int (*Get1)();               // next byte: GetChar, or the active decoder
std::uint16_t (*Get2)();     // Get2I or Get2M
std::uint32_t (*Get4)();     // Get4I or Get4M

// --- Diagnostics ----------------------------------------------------------

[[noreturn]] void Error(const char *message) {
  std::fprintf(stderr, "%s : %s\n", name, message);
  std::exit(1);
}

void Warning(const char *text) { std::fprintf(stderr, "%s : %s (warning).\n", name, text); }

// --- Checked sizes --------------------------------------------------------

// Resizes `block` to `count` items of `size` bytes. A byte size that cannot be
// represented counts as a refused allocation; either ends with `message`.
void *Resize(void *block, std::size_t count, std::size_t size, const char *message) {
  if (size != 0 && count > SIZE_MAX / size) Error(message);
  std::size_t total = count * size;
  void *grown = std::realloc(block, total != 0 ? total : 1);
  if (grown == nullptr) Error(message);
  return grown;
}

// The next capacity of a table that fills as the file's data arrives: doubles
// from `first`, never beyond `limit`, the count that the file claims.
std::size_t NextCapacity(std::size_t capacity, std::size_t limit) {
  constexpr std::size_t first = 4096;
  std::size_t next = capacity < first ? first : capacity * 2;
  return next < limit ? next : limit;
}

// --- The byte source --------------------------------------------------------
//
// The file is read through a buffer of the reader's own, a block at a time,
// so that a byte costs a comparison and an increment; stdio's buffering is
// switched off. Seeks that land inside the buffered block (the next strip
// of a file written in order, a directory read again) only move `next`.

constexpr std::size_t kBlock = 1 << 16;
unsigned char buffer[kBlock];
const unsigned char *next, *end;  // the bytes of the block not yet taken
off_t buffered_from;              // the file position of buffer[0]
bool seekable;

void OpenSource() {
  std::setvbuf(file, nullptr, _IONBF, 0);
  next = end = buffer;
  buffered_from = 0;
  seekable = fseeko(file, 0, SEEK_CUR) == 0;
}

// The next block of the file; false at its end, or when the stream reports
// a read failure (both leave the image short).
bool Refill() {
  buffered_from += end - buffer;
  next = buffer;
  end = buffer + std::fread(buffer, 1, kBlock, file);
  return end != buffer;
}

// Kept out of line, so that taking a buffered byte needs no stack frame.
[[gnu::noinline]] int GetCharAfterRefill() {
  if (!Refill()) Error("unexpected end of file.");
  return *next++;
}

int GetChar() { return next != end ? *next++ : GetCharAfterRefill(); }

// The next byte through the active fill-order table, as every strip decoder
// takes its compressed bytes.
[[gnu::noinline]] int GetMappedAfterRefill() { return byte[GetCharAfterRefill()]; }

inline int GetMapped() { return next != end ? byte[*next++] : GetMappedAfterRefill(); }

// A position past the end of the file is no error here: the next read reports
// it. A stream that cannot be positioned at all (a pipe, a terminal) is one,
// since reading on from where it stands would take the wrong bytes.
void Seek(std::uint32_t offset) {
  if (!seekable) Error("file not seekable.");
  if (offset >= buffered_from && offset <= buffered_from + (end - buffer)) {
    next = buffer + (offset - buffered_from);
    return;
  }
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) Error("file not seekable.");
  buffered_from = offset;
  next = end = buffer;
}

// Moves on as a seek would, but within the stream: a directory may have 65535
// entries that every lookup walks. Running past the end is left for the next
// read to report.
void Skip(std::size_t count) {
  while (count > 0 && (next != end || Refill())) {
    std::size_t step = std::min(count, static_cast<std::size_t>(end - next));
    next += step;
    count -= step;
  }
}

// Up to `count` bytes as stored; fewer only at the end of the file.
std::size_t ReadBlock(char *to, std::size_t count) {
  std::size_t got = 0;
  while (got < count && (next != end || Refill())) {
    std::size_t step = std::min(count - got, static_cast<std::size_t>(end - next));
    std::memcpy(to + got, next, step);
    next += step;
    got += step;
  }
  return got;
}

// --- Numbers ----------------------------------------------------------------

// The first call yields the byte that comes first in the stream, hence the
// two separate statements.
std::uint16_t Get2I() {
  unsigned low = Get1();
  return static_cast<std::uint16_t>(low | Get1() << 8);
}

std::uint16_t Get2M() {
  unsigned high = Get1();
  return static_cast<std::uint16_t>(high << 8 | Get1());
}

std::uint32_t Get4I() {
  std::uint32_t low = Get2I();
  return low | static_cast<std::uint32_t>(Get2I()) << 16;
}

std::uint32_t Get4M() {
  std::uint32_t high = Get2M();
  return high << 16 | Get2M();
}

// --- Directory lookups ----------------------------------------------------

// The field type of the first entry with `tag`, or 0 when there is none; after
// a hit the file stands at the entry's count. The scan goes through the whole
// directory in file order and does not rely on the tags being sorted.
std::uint16_t GetIFD(std::uint32_t ifd, std::uint16_t tag) {
  Seek(ifd);
  for (std::uint16_t n = Get2(); n > 0; --n) {
    if (Get2() == tag) return Get2();
    Skip(10);  // type, count and value field
  }
  return 0;
}

// A single SHORT or LONG value; `fallback` for any other entry, or none.
std::uint32_t GetIFD4(std::uint32_t ifd, std::uint16_t tag, std::uint32_t fallback) {
  switch (GetIFD(ifd, tag)) {
    case kShort:
      return Get4() == 1 ? Get2() : fallback;
    case kLong:
      return Get4() == 1 ? Get4() : fallback;
    default:
      return fallback;
  }
}

// A single SHORT value; `fallback` for any other entry, LONG ones included.
std::uint16_t GetIFD3(std::uint32_t ifd, std::uint16_t tag, std::uint16_t fallback) {
  if (GetIFD(ifd, tag) == kShort && Get4() == 1) return Get2();
  return fallback;
}

// One 32-bit value per strip from a SHORT or LONG entry; the caller frees the
// table. `what` names the field in the messages.
std::uint32_t *GetStrip(std::uint32_t ifd, std::uint16_t tag, std::uint32_t count,
                        const char *what) {
  char message[64];  // the longest text, "no allocatable memory for strip bytes count.", has 44
  std::uint16_t type = GetIFD(ifd, tag);
  if (type != kShort && type != kLong) {
    std::snprintf(message, sizeof message, "missing strip %s.", what);
    Error(message);
  }
  if (Get4() != count) {
    std::snprintf(message, sizeof message, "bad number of strip %s.", what);
    Error(message);
  }
  // Values that do not fit the 4-byte value field lie behind an offset.
  if (count > (type == kShort ? 2u : 1u)) Seek(Get4());

  // The count follows from the image size, which a file of a few bytes may
  // claim to be huge; so the table grows as values actually arrive, and a
  // file that cannot hold them ends at its last byte, not in the allocator.
  std::snprintf(message, sizeof message, "no allocatable memory for strip %s.", what);
  std::uint32_t *values = nullptr;
  std::size_t capacity = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (k == capacity) {
      capacity = NextCapacity(capacity, count);
      values = static_cast<std::uint32_t *>(Resize(values, capacity, sizeof *values, message));
    }
    values[k] = type == kShort ? Get2() : Get4();
  }
  return values;
}

// --- Uncompressed strips --------------------------------------------------

void InitNICDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
}

int NICDecode() {
  if (bytes == 0) Error("too few codes.");
  --bytes;
  return GetMapped();
}

void TermNICDecode() {
  if (bytes != 0) Warning("too many codes");
}

// --- LZW strips --------------------------------------------------------------
//
// TIFF LZW: codes of 9 to 12 bits, most significant bit first. Decoding is
// driven by demand: each LZWDecode call hands out one byte of the current
// code's string, a new code is read only when that string is used up, and
// compressed bytes are read only as far as the codes need them.

constexpr unsigned kLZWClear = 256;   // empties the table, back to 9-bit codes
constexpr unsigned kLZWEnd = 257;     // end of the strip
constexpr unsigned kLZWFirst = 258;   // the first table code
constexpr unsigned kLZWCodes = 4096;  // codes of at most 12 bits
constexpr int kLZWMinWidth = 9;
constexpr int kLZWMaxWidth = 12;
constexpr int kLZWRing = kLZWCodes - 257;  // 3839, the longest string (code 4095)

// The string table: each table code is its prefix code plus one last byte.
// Neither array is cleared: only codes defined since the last reset are read.
std::uint16_t LZWHead[kLZWCodes - kLZWFirst];
unsigned char LZWTail[kLZWCodes - kLZWFirst];
std::uint16_t &LZWhead(unsigned code) { return LZWHead[code - kLZWFirst]; }
unsigned char &LZWtail(unsigned code) { return LZWTail[code - kLZWFirst]; }

std::uint32_t LZWbuf;     // bit buffer; new bytes enter at the low end
std::int32_t LZWnum;      // unread bits at the low end of LZWbuf
std::int32_t LZWlen;      // code width, 9 to 12
std::uint32_t LZWmask;    // 2^LZWlen - 1
std::uint16_t LZWcode;    // the next free code, 258 to 4096
std::uint16_t LZWold;     // the previous code; kLZWClear before a table starts
// The current string, last byte first, at LZWring[LZWbase] onward (modulo
// the ring's length). The ring holds exactly the longest string.
unsigned char LZWring[kLZWRing];
std::int32_t LZWbase;
std::int32_t LZWsize;
std::int32_t LZWrem;      // bytes of the current string not yet handed out
std::uint16_t LZWlast;    // the first byte of the current string

void InitLZWDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
  LZWnum = 0;
  LZWlen = kLZWMinWidth;
  LZWmask = (1u << kLZWMinWidth) - 1;
  LZWrem = 0;
  LZWold = kLZWClear;  // a strip starts as if after a clear code
  LZWcode = kLZWFirst;
}

// Takes the next byte of the strip into the bit buffer, if the strip has one.
inline bool LZWFill() {
  if (bytes == 0) return false;
  --bytes;
  LZWbuf = LZWbuf << 8 | GetMapped();
  LZWnum += 8;
  return true;
}

std::uint16_t LZWGetCode() {
  LZWnum -= LZWlen;
  while (LZWnum < 0)
    if (!LZWFill()) Error("LZW too few codes.");
  return static_cast<std::uint16_t>(LZWbuf >> LZWnum & LZWmask);
}

// The codes that start a table: a clear code, or the literal that follows it
// (or begins the strip), which defines nothing. The end code is an error
// wherever bytes are still asked for.
[[gnu::noinline]] void LZWStartTable(unsigned code) {
  if (code == kLZWEnd) Error("LZW unexpected end of code.");
  if (code == kLZWClear) {
    LZWlen = kLZWMinWidth;
    LZWmask = (1u << kLZWMinWidth) - 1;
  } else {
    if (code > 255) Error("LZW bad code after clear code.");
    LZWring[0] = static_cast<unsigned char>(code);
    LZWbase = 0;
    LZWsize = 1;
    LZWlast = static_cast<std::uint16_t>(code);
    LZWrem = 1;
    LZWcode = kLZWFirst;
  }
  LZWold = static_cast<std::uint16_t>(code);
}

// Reads codes until the current string has bytes to hand out. Out of line,
// so that handing out a byte of the current string needs no stack frame.
[[gnu::noinline]] void LZWNextString() {
  while (LZWrem == 0) {
    const unsigned code = LZWGetCode();
    if (code == kLZWEnd || code == kLZWClear || LZWold == kLZWClear) {
      LZWStartTable(code);
      continue;
    }
    if (LZWcode == kLZWCodes) Error("LZW missing clear code.");
    if (code > LZWcode) Error("LZW bad code.");
    if (code < LZWcode) {
      // Expand along the prefixes, last byte first, from index 0 up.
      std::int32_t size = 0;
      unsigned last = code;
      for (; last >= kLZWFirst; last = LZWhead(last)) LZWring[size++] = LZWtail(last);
      LZWring[size++] = static_cast<unsigned char>(last);
      LZWsize = size;
      LZWbase = 0;
      LZWlast = static_cast<std::uint16_t>(last);
    } else {
      // The code being defined by this very step: the previous string,
      // still in the ring, plus its own first byte, added one place back
      // in the ring without copying anything.
      LZWbase = LZWbase == 0 ? kLZWRing - 1 : LZWbase - 1;
      LZWring[LZWbase] = static_cast<unsigned char>(LZWlast);
      ++LZWsize;
    }
    LZWrem = LZWsize;
    LZWhead(LZWcode) = LZWold;
    LZWtail(LZWcode) = static_cast<unsigned char>(LZWlast);
    ++LZWcode;
    // Widths grow one code early, when the next free code reaches 511,
    // 1023 and 2047, as TIFF's LZW has it.
    if (LZWcode == LZWmask && LZWlen < kLZWMaxWidth) {
      ++LZWlen;
      LZWmask = 2 * LZWmask + 1;
    }
    LZWold = static_cast<std::uint16_t>(code);
  }
}

int LZWDecode() {
  if (LZWrem == 0) LZWNextString();
  --LZWrem;
  std::int32_t at = LZWbase + LZWrem;
  return LZWring[at < kLZWRing ? at : at - kLZWRing];
}

// A strip must end with an end code right after the last code its rows used.
void TermLZWDecode() {
  if (LZWrem > 0) {
    Warning("LZW too many data");
    return;
  }
  LZWnum -= LZWlen;
  while (LZWnum < 0 && LZWFill()) {
  }
  if (LZWnum >= 0 && bytes != 0) {
    Warning("LZW too many code");
    return;
  }
  if (LZWnum >= 0 && (LZWbuf >> LZWnum & LZWmask) == kLZWEnd) return;
  // Some encoders write the end code before they count the table entry that
  // their last code implies, so at the width in force one code earlier: one
  // bit narrower when that entry widened the codes. At width 9 the narrower
  // form holds at most 255 and can never match.
  if (LZWnum >= -1 && (LZWbuf >> (LZWnum + 1) & LZWmask >> 1) == kLZWEnd) return;
  Warning("LZW missing end of code");
}

// --- PackBits strips ---------------------------------------------------------
//
// Runs opened by a header byte: 0 to 127 copy the next h + 1 bytes, 129 to 255
// repeat the next byte 257 - h times, 128 is skipped. A strip is one stream:
// runs may cross rows. Headers are read only when a byte is asked for, and
// every byte, headers too, passes the fill-order table first.

constexpr int kMPBSkip = 128;  // the no-operation header

std::int32_t MPBlen;  // > 0: literal bytes to come; < 0: copies to come; 0: none
int MPBrep;           // the byte that a replicate run repeats

void InitMPBDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
  MPBlen = 0;
}

// The strip's byte count is a hard budget: no byte beyond it is read.
int MPBGetCode() {
  if (bytes == 0) Error("MPB too few codes.");
  --bytes;
  return GetMapped();
}

// Reads the header of the next run and returns the run's first byte.
[[gnu::noinline]] int MPBStartRun() {
  int header;
  while ((header = MPBGetCode()) == kMPBSkip) {
  }
  if (header > kMPBSkip) {
    MPBlen = header - 256;  // -127 to -1 copies after this one
    MPBrep = MPBGetCode();
    return MPBrep;
  }
  MPBlen = header;  // 0 to 127 literal bytes after this one
  return MPBGetCode();
}

int MPBDecode() {
  if (MPBlen < 0) {
    ++MPBlen;
    return MPBrep;
  }
  if (MPBlen > 0) {
    --MPBlen;
    return MPBGetCode();
  }
  return MPBStartRun();
}

void TermMPBDecode() {
  if (MPBlen != 0)
    Warning("MPB too many data");
  else if (bytes != 0)
    Warning("MPB too many code");
}

struct StripDecoder {
  void (*Init)(std::uint32_t offset, std::uint32_t count);
  int (*Decode)();
  void (*Term)();
};

constexpr StripDecoder kNIC = {InitNICDecode, NICDecode, TermNICDecode};
constexpr StripDecoder kLZW = {InitLZWDecode, LZWDecode, TermLZWDecode};
constexpr StripDecoder kMPB = {InitMPBDecode, MPBDecode, TermMPBDecode};

// --- Memory hints -----------------------------------------------------------
//
// An image fills hundreds of thousands of 4 KB pages, and on a virtual machine
// the first touch of each costs microseconds: more than decoding it. Where
// the heap grows with brk (glibc on Linux), the reader has it grow in large
// steps and asks for transparent huge pages on each new stretch, as numpy
// does for its arrays. Nothing is touched in advance, and elsewhere nothing
// changes.
#if defined(__linux__) && defined(M_TOP_PAD) && defined(MADV_HUGEPAGE)
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
std::uintptr_t hinted;  // the end of the heap as far as huge pages were asked for

std::uintptr_t HeapEnd() { return reinterpret_cast<std::uintptr_t>(sbrk(0)); }

void StartHints() {
  mallopt(M_TOP_PAD, 64 << 20);
  hinted = HeapEnd();
}

void HintHeap() {
  const std::uintptr_t end_of_heap = HeapEnd();
  if (end_of_heap <= hinted) return;
  const std::uintptr_t from = (hinted + kHugePage - 1) & ~(kHugePage - 1);
  if (from < end_of_heap) madvise(reinterpret_cast<void *>(from), end_of_heap - from, MADV_HUGEPAGE);
  hinted = end_of_heap;
}
#else
void StartHints() {}
void HintHeap() {}
#endif

// --- Samples ----------------------------------------------------------------

// Unpacks one row of `width` samples from the decoded stream. Packed rows
// start on a byte boundary: the bits after a row's last sample are skipped.
// `window` holds the most recent decoded bytes and lives for the whole image;
// p counts its bits that are not yet used, less the bits of the next sample.
void UnpackRow(std::uint16_t *row, std::uint32_t width, int bits, unsigned mask,
               unsigned &window) {
  // The slots do not change while a row is read.
  int (*const get1)() = Get1;
  if (bits == 8) {
    for (std::uint32_t k = 0; k < width; ++k) row[k] = static_cast<std::uint16_t>(get1());
    return;
  }
  if (bits == 16) {
    std::uint16_t (*const get2)() = Get2;
    for (std::uint32_t k = 0; k < width; ++k) row[k] = get2();
    return;
  }
  int p = -bits;
  for (std::uint32_t k = 0; k < width; ++k) {
    // When two more bytes are needed they push the unused bits out of the
    // 16-bit window; keep those bits, already in their place in the sample.
    unsigned carry = p <= -9 ? (window << -p) & 0xFFFF : 0;
    while (p < 0) {
      window = (window << 8 | static_cast<unsigned>(get1())) & 0xFFFF;
      p += 8;
    }
    row[k] = static_cast<std::uint16_t>((window >> p | carry) & mask);
    p -= bits;
  }
}

// Undoes horizontal differencing; the sums wrap modulo 2^bits.
void Accumulate(std::uint16_t *row, std::uint32_t width, unsigned mask) {
  for (std::uint32_t k = 1; k < width; ++k)
    row[k] = static_cast<std::uint16_t>((row[k - 1] + row[k]) & mask);
}

}  // namespace

void ReadImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits,
                   std::uint16_t ***rows, char **description) {
  name = path;
  file = std::fopen(path, "rb");
  if (file == nullptr) Error("file not found.");
  OpenSource();

  // Header: byte-order mark, 42, offset of the first directory.
  Get1 = GetChar;
  int order = GetChar();
  if (order == 'I') {
    Get2 = Get2I;
    Get4 = Get4I;
  } else if (order == 'M') {
    Get2 = Get2M;
    Get4 = Get4M;
  } else {
    Error("bad magic number.");
  }
  if (GetChar() != order || Get2() != kMagic) Error("bad magic number.");
  std::uint32_t ifd = Get4();

  // Geometry.
  std::uint32_t w = GetIFD4(ifd, kImageWidth, 0);
  if (w == 0) Error("missing image size.");
  std::uint32_t h = GetIFD4(ifd, kImageLength, 0);
  if (h == 0) Error("missing image size.");
  if (w > kLargestSize || h > kLargestSize) Error("too large image size.");
  int depth = GetIFD3(ifd, kBitsPerSample, 1);
  if (depth == 0 || depth > 16) Error("bad bits per sample.");
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (bits != nullptr) *bits = depth;

  if (description != nullptr) {
    *description = nullptr;
    if (GetIFD(ifd, kImageDescription) == kAscii) {
      std::uint32_t n = Get4();
      if (n > 4) Seek(Get4());  // longer texts lie behind an offset
      // As for the strip tables, the block grows with the text that arrives.
      const char *no_memory = "no allocatable memory for image description.";
      char *text = static_cast<char *>(Resize(nullptr, 1, 1, no_memory));
      std::size_t have = 0;
      while (have < n) {
        std::size_t chunk = NextCapacity(have, n) - have;
        text = static_cast<char *>(Resize(text, have + chunk + 1, 1, no_memory));
        std::size_t got = ReadBlock(text + have, chunk);
        have += got;
        if (got < chunk) Error("missing image description.");
      }
      text[have] = '\0';
      *description = text;
    }
  }

  if (rows == nullptr) {
    std::fclose(file);
    return;
  }

  // Pixel fields, in the order in which they are tested.
  StripDecoder decoder;
  switch (GetIFD3(ifd, kCompression, kUncompressed)) {
    case kUncompressed:
      decoder = kNIC;
      break;
    case kCompressionLZW:
      decoder = kLZW;
      break;
    case kCompressionPackBits:
      decoder = kMPB;
      break;
    default:
      Error("unknown image compression method.");
  }
  switch (GetIFD3(ifd, kPhotometricInterpretation, 0xFFFF)) {
    case kWhiteIsZero:
    case kBlackIsZero:
    case kPalette:
    case kTransparencyMask:
      break;
    default:
      Error("bad photometric interpretation.");
  }
  switch (GetIFD3(ifd, kFillOrder, kMostSignificantFirst)) {
    case kMostSignificantFirst:
      byte = bitN.at;
      break;
    case kLeastSignificantFirst:
      byte = bitR.at;
      break;
    default:
      Error("unknown fill order.");
  }
  if (GetIFD3(ifd, kSamplesPerPixel, 1) != 1) Error("bad samples per pixel.");
  std::uint32_t rows_per_strip = GetIFD4(ifd, kRowsPerStrip, h);
  if (rows_per_strip == 0) Error("bad rows per strip.");
  if (GetIFD3(ifd, kPlanarConfiguration, 1) != 1) Error("bad planar configuration.");
  bool predict = false;
  switch (GetIFD3(ifd, kPredictor, kNoPrediction)) {
    case kNoPrediction:
      break;
    case kHorizontalDifferencing:
      predict = true;
      break;
    default:
      Error("unknown differencing predictor.");
  }

  std::uint32_t strips = h / rows_per_strip + (h % rows_per_strip != 0);
  std::uint32_t *offsets = GetStrip(ifd, kStripOffsets, strips, "offset");
  std::uint32_t *counts = GetStrip(ifd, kStripByteCounts, strips, "bytes count");

  // Decode. Rows, and the array of row pointers, are allocated as the strips
  // reach them: a file of a few hundred bytes may claim 2^31 - 1 rows of
  // 2^31 - 1 samples, and must then end at its decoder's message with memory
  // in proportion to the data it holds.
  const char *no_memory = "no allocatable memory for cell.";
  const unsigned mask = 0xFFFFu >> (16 - depth);
  std::uint16_t **image = nullptr;
  std::size_t capacity = 0;
  unsigned window = 0;
  std::uint32_t strip = 0;
  std::uint32_t left = 0;  // rows of the current strip still to come
  Get1 = decoder.Decode;
  StartHints();
  for (std::uint32_t j = 0; j < h; ++j) {
    if (left == 0) {
      decoder.Init(offsets[strip], counts[strip]);
      ++strip;
      left = rows_per_strip;
    }
    if (j == capacity) {
      capacity = NextCapacity(capacity, h);
      image = static_cast<std::uint16_t **>(Resize(image, capacity, sizeof *image, no_memory));
    }
    std::uint16_t *row = static_cast<std::uint16_t *>(Resize(nullptr, w, sizeof *row, no_memory));
    HintHeap();
    image[j] = row;
    UnpackRow(row, w, depth, mask, window);
    if (--left == 0 || j + 1 == h) decoder.Term();
    if (predict) Accumulate(row, w, mask);
  }
  *rows = image;

  std::free(counts);
  std::free(offsets);
  std::fclose(file);
}
