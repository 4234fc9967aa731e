// rif, the byte source: the module state, the diagnostics, checked sizes, the
// file read through a buffer of the reader's own, and the numbers of the
// directory in either byte order.
//
// The file is read a block at a time, so that a byte costs a comparison and
// an increment and a run of bytes one copy; stdio's buffering is switched
// off. Seeks that land inside the buffered block (the next strip of a file
// written in order, a directory read again) only move `next`. Beyond the
// standard library this uses POSIX fseeko and off_t, for files up to 4 GB.
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "rif.h"

namespace rif {

const char *name;
std::FILE *file;
std::uint32_t bytes;
const unsigned char *byte;
int (*Get1)();
std::uint16_t (*Get2)();
std::uint32_t (*Get4)();

namespace {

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

constexpr ByteTable kIdentity = MakeByteTable(false);
constexpr ByteTable kReversed = MakeByteTable(true);

}  // namespace

const unsigned char *const bitN = kIdentity.at;
const unsigned char *const bitR = kReversed.at;

// --- Diagnostics ------------------------------------------------------------------

void Error(const char *message) {
  std::fprintf(stderr, "%s : %s\n", name, message);
#ifdef METERS_FUZZ
  ReleaseImageFile();
  throw RunEnded{1};
#else
  std::exit(1);
#endif
}

void Warning(const char *text) { std::fprintf(stderr, "%s : %s (warning).\n", name, text); }

// --- Checked sizes ------------------------------------------------------------------

void *Resize(void *block, std::size_t count, std::size_t size, const char *message) {
  if (size != 0 && count > SIZE_MAX / size) Error(message);
  std::size_t total = count * size;
  void *grown = std::realloc(block, total != 0 ? total : 1);
  if (grown == nullptr) Error(message);
  return grown;
}

std::size_t NextCapacity(std::size_t capacity, std::size_t limit) {
  constexpr std::size_t first = 4096;
  std::size_t next = capacity < first ? first : capacity * 2;
  return next < limit ? next : limit;
}

// --- The byte source ----------------------------------------------------------------

namespace {

constexpr std::size_t kBlock = 1 << 18;
unsigned char buffer[kBlock];
#ifdef METERS_FUZZ
static_assert(kBlock == kLargestBlock, "the fuzz build's blocks fit the buffer");
#else
constexpr std::size_t block = kBlock;  // bytes read at a time
#endif
off_t buffered_from;  // the file position of buffer[0]
bool seekable;

// The next block of the file; false at its end, or when the stream reports
// a read failure (both leave the image short).
bool Refill() {
  buffered_from += end - buffer;
  next = buffer;
  end = buffer + std::fread(buffer, 1, block, file);
  return end != buffer;
}

}  // namespace

const unsigned char *next, *end;
#ifdef METERS_FUZZ
std::size_t block = kLargestBlock;
#endif

void OpenSource() {
#ifdef METERS_FUZZ
  // A stream that the fuzz harness serves from memory keeps stdio's buffer:
  // glibc reads such a stream, unbuffered, one byte per call.
  if (open_file == nullptr)
#endif
    std::setvbuf(file, nullptr, _IONBF, 0);
  next = end = buffer;
  buffered_from = 0;
  seekable = fseeko(file, 0, SEEK_CUR) == 0;
}

// Kept out of line, so that taking a buffered byte needs no stack frame.
[[gnu::noinline]] int GetCharAfterRefill() {
  if (!Refill()) Error("unexpected end of file.");
  return *next++;
}

// A stream that cannot be positioned at all (a pipe, a terminal) is an error,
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

// A directory may have 65535 entries that every lookup walks, hence no seek
// for each. Running past the end is left for the next read to report.
void Skip(std::size_t count) {
  while (count > 0 && (next != end || Refill())) {
    std::size_t step = std::min(count, static_cast<std::size_t>(end - next));
    next += step;
    count -= step;
  }
}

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

void CopyMapped(unsigned char *to, std::size_t count) {
  const bool identity = byte == bitN;
  for (std::size_t got = 0; got < count;) {
    if (next == end && !Refill()) Error("unexpected end of file.");
    const std::size_t step = std::min(count - got, static_cast<std::size_t>(end - next));
    if (identity) {
      std::memcpy(to + got, next, step);
    } else {
      for (std::size_t k = 0; k < step; ++k) to[got + k] = byte[next[k]];
    }
    next += step;
    got += step;
  }
}

const unsigned char *TakeMapped(unsigned char *to, std::size_t count) {
  if (byte == bitN && static_cast<std::size_t>(end - next) >= count) {
    const unsigned char *run = next;
    next += count;
    return run;
  }
  CopyMapped(to, count);
  return to;
}

// --- Numbers ------------------------------------------------------------------------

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

}  // namespace rif
