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
// file buffer or a block of the handle's), a code (or two literals) at a
// time by one 8-byte load at its bit position, with no bit buffer to top up.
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

// The table while it takes entries, and where the codes and the output
// stand. `base` is where the table's first literal went; `at` the output's
// end and `stop` the tile's, both from `base`. Between two clears the codes
// write at most 1 + 2 + ... + 3839 bytes (each string is at most one longer
// than the one before it), under kLZWHistory < 2^32, so every start fits 32
// bits. `n` codes have come since the table started: entries 258 to 257 + n
// are defined, or being defined by the next code.
struct CodeRun {
  const unsigned char *in;
  std::uint64_t pos;  // the next code's first bit
  unsigned width;
  unsigned char *base;
  std::size_t at, stop;
  std::uint32_t *starts;
  unsigned n;
  std::uint32_t rest;  // bytes of the last string past the tile's end
};

constexpr unsigned kRunDone = ~0u;

// Decodes up to `k` codes of a table that takes entries: literals and
// table codes, one stop for any other. The caller chose `k` so that no code
// of the run reaches the end of the codes, of the tile or of the width (see
// there), so none of these is tested here but the string that runs past
// the tile's end, which ends the run with `rest` set. Returns kRunDone, or
// the code that is neither, with its bits taken. Out of line, so that the
// run's dozen values stay in registers.
[[gnu::noinline]] unsigned Run(CodeRun &t, std::uint64_t k) {
  const unsigned char *const in = t.in;
  std::uint64_t pos = t.pos;
  const unsigned width = t.width, shift = 64 - width;
  unsigned char *const base = t.base;
  std::size_t at = t.at;
  const std::size_t stop = t.stop;
  std::uint32_t *const starts = t.starts;
  unsigned n = t.n, result = kRunDone;
  while (k > 0) {
    const std::uint64_t bits = Load8(in + (pos >> 3)) << (pos & 7);
    const unsigned code = static_cast<unsigned>(bits >> shift);
    if (k >= 2) {
      // Two literals at once, the commonest pair on noisy data: both codes
      // lie in the word (7 + 2 x 12 bits of 64) and within the run.
      const unsigned second = static_cast<unsigned>(bits << width >> shift);
      if ((code | second) < kLZWClear) {
        starts[n] = static_cast<std::uint32_t>(at);
        starts[n + 1] = static_cast<std::uint32_t>(at + 1);
        base[at] = static_cast<unsigned char>(code);
        base[at + 1] = static_cast<unsigned char>(second);
        n += 2;
        at += 2;
        pos += 2 * width;
        k -= 2;
        continue;
      }
    }
    pos += width;
    if (code < kLZWClear) {
      starts[n++] = static_cast<std::uint32_t>(at);
      base[at++] = static_cast<unsigned char>(code);
      --k;
      continue;
    }
    if (code - kLZWFirst >= n) {
      result = code;
      break;
    }
    // Code 258 + j: from starts[j] to starts[j + 1], which is this code's
    // own start when j + 1 == n (the code being defined: the previous
    // string and its own first byte). Otherwise starts[j + 1] < at, so the
    // bytes copied all lie before `at`.
    starts[n] = static_cast<std::uint32_t>(at);
    const unsigned j = code - kLZWFirst;
    const std::uint32_t from = starts[j];
    const std::size_t length = std::size_t{starts[j + 1]} - from + 1;
    unsigned char *const string = base + at;
    if (length > stop - at) {
      // The string runs past the tile: its first bytes end the tile, one at
      // a time, forward, which also repeats the first byte where the string
      // is the code being defined.
      const std::size_t room = stop - at;
      for (std::size_t b = 0; b < room; ++b) string[b] = base[from + b];
      t.rest = static_cast<std::uint32_t>(length - room);
      at = stop;
      ++n;
      break;
    }
    Copy16(string, base + from, length);
    if (j + 1 == n) string[length - 1] = base[from];
    at += length;
    ++n;
    // The run falls by the output, at least one a code: see the caller.
    k = k > length ? k - length : 0;
  }
  t.pos = pos;
  t.at = at;
  t.n = n;
  return result;
}

}  // namespace

void FileState::DecodeLZWTile(unsigned char *out, std::size_t size) {
  // The codes are read by one 8-byte load at the byte of their first bit:
  // TakeInput left kLZWPad readable bytes after the tile's, so the load
  // stays in memory that may be read whenever the code starts within them,
  // and bits past the tile's only fall below the code's, shifted out. A
  // code is taken only when its bits lie within the tile's: `total` bits.
  static_assert(FileState::kLZWPad >= 8, "an 8-byte load at any byte of the codes");
  const std::uint64_t total = budget * 8;  // budget is at most 2^32 (StartChunk)
  CodeRun t{input, 0, kMinWidth, out, 0, size, lzw_starts, 0, 0};
  // n at which the next free code, 258 + n, reaches 2^width - 1.
  unsigned grow_at = (1u << kMinWidth) - kLZWFirst;
  // Before the table's first literal, and once it is full, codes are taken
  // one at a time.
  bool waiting = true, full = false;

  while (t.at < t.stop) {
    unsigned code = kRunDone;
    if (waiting || full) {
      if (total - t.pos < t.width) r.Error(message::kLZWTooFew);
      code = static_cast<unsigned>(Load8(t.in + (t.pos >> 3)) << (t.pos & 7) >> (64 - t.width));
      t.pos += t.width;
      if (code < kLZWClear && waiting) {
        t.starts[0] = static_cast<std::uint32_t>(t.at);
        t.base[t.at++] = static_cast<unsigned char>(code);
        t.n = 1;  // the first literal defines nothing
        waiting = false;
        continue;
      }
    } else {
      // A run of `k` codes that cannot reach the end of the codes, of the
      // tile or of the width: each code takes at most 12 bits, at least
      // one byte of output and one entry of the table, and `k` falls by at
      // least as much, so the three need no test within the run.
      std::uint64_t k = std::min<std::uint64_t>((total - t.pos) / kMaxWidth, t.stop - t.at);
      k = std::min<std::uint64_t>(k, grow_at - t.n);  // at least 1: n is below grow_at here
      if (k == 0) {
        // Fewer than 12 bits are left: one code, if they hold it.
        if (total - t.pos < t.width) r.Error(message::kLZWTooFew);
        k = 1;
      }
      code = Run(t, k);
    }
    if (code != kRunDone) {
      // The codes that start a table or break it, each as the strip
      // decoder finds it.
      if (code == kLZWEnd) r.Error(message::kLZWEarlyEnd);
      if (code == kLZWClear) {
        t.base += t.at;
        t.stop -= t.at;
        t.at = 0;
        t.width = kMinWidth;
        grow_at = (1u << kMinWidth) - kLZWFirst;
        t.n = 0;
        waiting = true;
        full = false;
        continue;
      }
      if (waiting) r.Error(message::kLZWBadAfterClear);
      if (full) r.Error(message::kLZWMissingClear);
      r.Error(message::kLZWBadCode);
    }
    // The codes so far defined entries up to 257 + n, so the next free code
    // is 258 + n. Widths grow one code early, when it reaches 511, 1023 and
    // 2047; at 4096 the table is full, and only a clear code may follow.
    if (t.n >= grow_at) {
      if (t.width < kMaxWidth) {
        ++t.width;
        grow_at = (1u << t.width) - kLZWFirst;
      } else if (t.n == kTableCodes) {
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
  if (t.rest > 0) {
    r.Warning(message::kLZWTooManyData);
    return;
  }
  const unsigned char *const in = t.in;
  const std::uint64_t pos = t.pos;
  const unsigned width = t.width;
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
