// rif, LZW tiles: a whole tile's codes decoded in one pass straight into
// its slot of the row of tiles, for the wider reader's tiled pages.
//
// A tile is one LZW stream that starts with an empty table and whose
// decoded bytes all go to one buffer, so the buffer is its own history: a
// table code stands for bytes already written there. The table is then
// nothing but where each code's output started: code 258 + j, defined by
// the code after the j-th since the table started, is the j-th code's
// string followed by the first byte of the next, which lie one after the
// other, from starts[j] to starts[j + 1] inclusive. One store per code;
// every table code, the one being defined included, is one lookup of two
// neighbours and a copy.
//
// The codes are read from the tile's compressed bytes held whole (in the
// file buffer or a block of the handle's), a code at a time by one 8-byte
// load at its bit position, with no bit buffer to top up.
//
// It gives what the strip decoder (lib/reader/lzw.cpp) gives when it is
// asked for the tile's bytes row by row: the same bytes, the same errors
// on the same codes, the same warnings at the end. A difference test keeps
// the two together (tests/files_test.cpp, LZW tiles against strips).
#include <algorithm>
#include <cstring>

#include "messages.h"
#include "state.h"

namespace rif {
namespace {

constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;
// Codes counted from a table's start while it takes entries: the first
// literal, then one per entry up to the last free code, 4095.
constexpr unsigned kTableCodes = kLZWCodes - kLZWFirst + 1;
static_assert(kTableCodes <= FileState::kLZWStarts, "a start per code of a table");

// Eight bytes as a number, the first one highest.
inline std::uint64_t Load8(const unsigned char *at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The `width` bits at bit `pos` of `in`, most significant first, read a
// byte at a time (for the end code). The caller has checked that they lie
// within the tile's bytes.
unsigned CodeNearEnd(const unsigned char *in, std::uint64_t pos, unsigned width) {
  std::uint32_t window = 0;
  const std::uint64_t first = pos >> 3, last = (pos + width - 1) >> 3;
  for (std::uint64_t b = first; b <= last; ++b) window = window << 8 | in[b];
  const unsigned below = static_cast<unsigned>(8 * (last + 1) - pos - width);
  return window >> below & ((1u << width) - 1);
}

// Copies `count` bytes forward 16 at a time, writing up to 15 beyond. Each
// step loads its 16 bytes before it stores them, and every byte the string
// needs lies before `to` (see the caller), so no needed byte is read after
// a step overwrote it.
inline void Copy16(unsigned char *to, const unsigned char *from, std::size_t count) {
  std::memmove(to, from, 16);
  for (std::size_t k = 16; k < count; k += 16) std::memmove(to + k, from + k, 16);
}

}  // namespace

void FileState::DecodeLZWTile(unsigned char *out, std::size_t size) {
  // The codes are read by one 8-byte load at the byte of their first bit:
  // TakeInput left kLZWPad readable bytes after the tile's, so the load
  // stays in memory that may be read whenever the code starts within them,
  // and bits past the tile's only fall below the code's, shifted out. A
  // code is taken only when its bits lie within the tile's: `total` bits.
  static_assert(FileState::kLZWPad >= 8, "an 8-byte load at any byte of the codes");
  const unsigned char *const in = input;
  const std::uint64_t total = budget * 8;  // budget is at most 2^32 (StartChunk)
  std::uint64_t pos = 0;
  std::uint32_t *const starts = lzw_starts;

  // The table: `base` is where its first literal went; `at` the output's
  // end and `stop` the tile's, both from `base`. Between two clears the
  // codes write at most 1 + 2 + ... + 3839 bytes (each string is at most
  // one longer than the one before it), under kLZWHistory < 2^32, so every
  // start fits 32 bits.
  unsigned char *base = out;
  std::size_t at = 0, stop = size;
  unsigned width = kMinWidth, shift = 64 - kMinWidth;
  // `n` codes since the table started; entries 258 to 257 + n are defined
  // or being defined by the next code. `literals` is 256 while the table
  // takes entries; 0 before its first literal (`waiting`) and once it is
  // full, when n is 0 too, so that every code goes the slow way.
  unsigned n = 0, literals = 0;
  unsigned grow_at = (1u << kMinWidth) - kLZWFirst;  // n when the next free code reaches 2^width - 1
  bool waiting = true, full = false;
  std::uint32_t rest = 0;  // bytes of the last string past the tile's end

  while (at < stop) {
    // A run of `k` codes that cannot reach the end of the codes, of the
    // tile or of the width: each takes at most 12 bits, at least one byte
    // of output and one entry of the table, and `k` falls by at least as
    // much, so the three need no test within the run. The loop leaves it
    // for every code that is not a literal or a table code.
    std::uint64_t k = std::min<std::uint64_t>((total - pos) / kMaxWidth, stop - at);
    k = std::min<std::uint64_t>(k, grow_at - n);
    if (k == 0) {
      // Fewer than 12 bits are left: one code, if they hold it. (The run
      // is not cut short by the others: `at` is before `stop`, and n before
      // grow_at, which the step below moves past n.)
      if (total - pos < width) r.Error(message::kLZWTooFew);
      k = 1;
    }
    for (;;) {
      const unsigned code = static_cast<unsigned>(Load8(in + (pos >> 3)) << (pos & 7) >> shift);
      pos += width;
      if (code < literals) {
        starts[n++] = static_cast<std::uint32_t>(at);
        base[at++] = static_cast<unsigned char>(code);
        if (--k == 0) break;
        continue;
      }
      if (code - kLZWFirst < n) {
        // Code 258 + j: from starts[j] to starts[j + 1], which is this
        // code's own start when j + 1 == n (the code being defined: the
        // previous string and its own first byte). Otherwise starts[j + 1]
        // < at, so the bytes copied all lie before `at`.
        starts[n] = static_cast<std::uint32_t>(at);
        const unsigned j = code - kLZWFirst;
        const std::uint32_t from = starts[j];
        const std::size_t length = std::size_t{starts[j + 1]} - from + 1;
        unsigned char *const string = base + at;
        if (length > stop - at) {
          // The string runs past the tile: its first bytes end the tile,
          // one at a time, forward, which also repeats the first byte where
          // the string is the code being defined.
          const std::size_t room = stop - at;
          for (std::size_t b = 0; b < room; ++b) string[b] = base[from + b];
          rest = static_cast<std::uint32_t>(length - room);
          at = stop;
          break;
        }
        Copy16(string, base + from, length);
        if (j + 1 == n) string[length - 1] = base[from];
        at += length;
        ++n;
        if (k <= length) break;
        k -= length;
        continue;
      }
      // The codes that start a table or break it, each as the strip
      // decoder finds it.
      if (code == kLZWEnd) r.Error(message::kLZWEarlyEnd);
      if (code == kLZWClear) {
        base += at;
        stop -= at;
        at = 0;
        width = kMinWidth;
        shift = 64 - kMinWidth;
        grow_at = (1u << kMinWidth) - kLZWFirst;
        n = literals = 0;
        waiting = true;
        full = false;
        break;
      }
      if (waiting) {
        if (code > 255) r.Error(message::kLZWBadAfterClear);
        starts[0] = static_cast<std::uint32_t>(at);
        base[at++] = static_cast<unsigned char>(code);
        n = 1;  // the first literal defines nothing
        literals = 256;
        waiting = false;
        break;
      }
      if (full) r.Error(message::kLZWMissingClear);
      r.Error(message::kLZWBadCode);
    }
    // The codes so far defined entries up to 257 + n, so the next free code
    // is 258 + n. Widths grow one code early, when it reaches 511, 1023 and
    // 2047; at 4096 the table is full, and only a clear code may follow.
    if (n >= grow_at) {
      if (width < kMaxWidth) {
        ++width;
        --shift;
        grow_at = (1u << width) - kLZWFirst;
      } else if (n == kTableCodes) {
        n = literals = 0;
        full = true;
      } else {
        grow_at = kTableCodes;
      }
    }
  }

  // The tile's end: as the strip decoder's, a string that ran past it is
  // too many data; else the next code must be the end code, the last of
  // the tile's bytes, perhaps one bit narrower (written at the width of
  // one code before).
  if (rest > 0) {
    r.Warning(message::kLZWTooManyData);
    return;
  }
  const std::uint64_t left = total - pos;
  if (left >= static_cast<std::uint64_t>(width)) {
    if ((pos + width + 7) / 8 != budget) {
      r.Warning(message::kLZWTooManyCode);
      return;
    }
    const unsigned code = CodeNearEnd(in, pos, width);
    if (code == kLZWEnd || code >> 1 == kLZWEnd) return;
  } else if (left + 1 == static_cast<std::uint64_t>(width)) {
    if (CodeNearEnd(in, pos, width - 1) == kLZWEnd) return;
  }
  r.Warning(message::kLZWMissingEnd);
}

}  // namespace rif
