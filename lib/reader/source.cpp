// rif, the byte source: the diagnostics, checked sizes, the file read
// through a buffer of the reader's own, and the numbers of the directory in
// either byte order.
//
// The file is read a block at a time, so that a byte costs a comparison and
// an increment and a run of bytes one copy; stdio's buffering is switched
// off for the files the reader opens itself. Seeks that land inside the
// buffered block (the next strip of a file written in order, a directory
// read again) only move `next`. Beyond the standard library this uses POSIX
// fseeko and off_t, for files of any size.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "internal.h"
#include "messages.h"

namespace rif {

namespace {

// The file buffer starts on a page: the kernel copies a block from the
// page cache into it three times as fast as into one 16 bytes off a page,
// which is where a large malloc'd block starts (seen on an AMD EPYC).
constexpr std::size_t kPage = 4096;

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

// The buffer is left as it is: its bytes are written before they are read,
// and so are the LZW table's entries.
Reader::Reader(Options chosen)
    : options(std::move(chosen)),
      block(std::clamp<std::size_t>(options.block, 1, kLargestBlock)),
      storage(static_cast<unsigned char *>(std::aligned_alloc(kPage, (block + kPage - 1) / kPage * kPage))),
      buffer(storage.get()) {
  if (buffer == nullptr) throw std::bad_alloc();
}

// --- Diagnostics ------------------------------------------------------------------

void Reader::Error(const char *message) {
  failure.status = 1;
  failure.message = message;
  throw Stop{};
}

void Reader::Warning(const char *text) {
  if (options.warn)
    options.warn(name.c_str(), text);
  else
    std::fputs(WarningLine(name, text).c_str(), stderr);
}

std::string ErrorLine(const std::string &path, const std::string &message) { return path + " : " + message + "\n"; }

std::string WarningLine(const std::string &path, const std::string &text) {
  return path + " : " + text + " (warning).\n";
}

// --- Checked sizes ------------------------------------------------------------------

std::size_t NextCapacity(std::size_t capacity, std::size_t limit) {
  constexpr std::size_t first = 4096;
  std::size_t next = capacity < first ? first : capacity * 2;
  return next < limit ? next : limit;
}

// --- The byte source ----------------------------------------------------------------

void Reader::OpenSource(std::FILE *stream) {
  if (stream != nullptr) {
    // A stream of the caller's keeps its buffering: glibc reads a custom
    // stream (over memory, say) one byte per call when it has none.
    file = stream;
  } else {
    file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) Error(message::kFileNotFound);
    std::setvbuf(file, nullptr, _IONBF, 0);
  }
  // fopen takes a directory, whose first read then fails: the programs'
  // reader says "unexpected end of file.", a strict one what it is.
  struct stat status;
  if (options.strict && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) Error(message::kIsDirectory);
  next = end = buffer;
  buffered_from = 0;
  seekable = fseeko(file, 0, SEEK_CUR) == 0;
}

void Reader::CloseSource() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  next = end = buffer;
}

// The next block of the file; false at its end, or when the stream reports a
// read failure (both leave the image short).
bool Reader::Refill() {
  buffered_from += end - buffer;
  next = buffer;
  end = buffer + std::fread(buffer, 1, block, file);
  return end != buffer;
}

// Kept out of line, so that taking a buffered byte needs no stack frame.
[[gnu::noinline]] int Reader::GetCharAfterRefill() {
  if (!Refill()) Error(message::kUnexpectedEnd);
  return *next++;
}

// A stream that cannot be positioned at all (a pipe, a terminal) is an error,
// since reading on from where it stands would take the wrong bytes.
void Reader::Seek(std::uint64_t offset) {
  if (!seekable) Error(message::kNotSeekable);
  const std::uint64_t from = static_cast<std::uint64_t>(buffered_from);
  if (offset >= from && offset <= from + static_cast<std::uint64_t>(end - buffer)) {
    next = buffer + (offset - from);
    return;
  }
  // An offset beyond what off_t holds cannot be in the file (the classic
  // reader's never are).
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) Error(message::kUnexpectedEnd);
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) Error(message::kNotSeekable);
  buffered_from = offset;
  next = end = buffer;
}

// A directory may have 65535 entries that every lookup walks, hence no seek
// for each. Running past the end is left for the next read to report.
void Reader::Skip(std::size_t count) {
  while (count > 0 && (next != end || Refill())) {
    std::size_t step = std::min(count, static_cast<std::size_t>(end - next));
    next += step;
    count -= step;
  }
}

std::size_t Reader::ReadBlock(char *to, std::size_t count) {
  std::size_t got = 0;
  while (got < count && (next != end || Refill())) {
    std::size_t step = std::min(count - got, static_cast<std::size_t>(end - next));
    std::memcpy(to + got, next, step);
    next += step;
    got += step;
  }
  return got;
}

void Reader::CopyMapped(unsigned char *to, std::size_t count) {
  const bool identity = byte == bitN;
  for (std::size_t got = 0; got < count;) {
    if (next == end && !Refill()) Error(message::kUnexpectedEnd);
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

const unsigned char *Reader::TakeMapped(unsigned char *to, std::size_t count) {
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
std::uint16_t Reader::Get2I() {
  unsigned low = Get1();
  return static_cast<std::uint16_t>(low | Get1() << 8);
}

std::uint16_t Reader::Get2M() {
  unsigned high = Get1();
  return static_cast<std::uint16_t>(high << 8 | Get1());
}

std::uint32_t Reader::Get4I() {
  std::uint32_t low = Get2I();
  return low | static_cast<std::uint32_t>(Get2I()) << 16;
}

std::uint32_t Reader::Get4M() {
  std::uint32_t high = Get2M();
  return high << 16 | Get2M();
}

}  // namespace rif
