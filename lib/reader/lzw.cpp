// rif, LZW strips (Compression 5), as TIFF has them: codes of 9 to 12 bits,
// most significant bit first; 256 clears the table, 257 ends the strip, table
// codes start at 258, and the width grows one code before each power of two.
//
// Decoding is driven by demand: a code is read only when the row being
// filled needs more bytes than the strings so far gave, and compressed bytes
// only as far as the codes need them. Refused: the old form that packs codes
// least significant bit first.
//
// Every string of the table has been written out before, since the last
// clear: a new code stands for the previous code's string followed by the
// first byte of the string after it, and that is where those bytes lie in
// the decoded stream. So the decoder keeps the stream since the last clear
// (LZWhist) and, per code, where its string starts and how long it is; a
// code's string is then one copy, 16 bytes at a time, rather than a walk
// along a chain of prefixes, one dependent load per byte.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "messages.h"

namespace rif {
namespace {

constexpr int kLZWMinWidth = 9;
constexpr int kLZWMaxWidth = 12;

void InitLZWDecode(Reader &r, std::uint64_t offset, std::uint32_t count) {
  r.Seek(offset);
  r.bytes = count;
  r.LZWnum = 0;
  r.LZWlen = kLZWMinWidth;
  r.LZWmask = (1u << kLZWMinWidth) - 1;
  r.LZWrem = 0;
  r.LZWold = kLZWClear;  // a strip starts as if after a clear code
  r.LZWcode = kLZWFirst;
  r.LZWat = 0;
}

// Takes the next byte of the strip into the bit buffer, if the strip has one.
inline bool LZWFill(Reader &r) {
  if (r.bytes == 0) return false;
  --r.bytes;
  r.LZWbuf = r.LZWbuf << 8 | static_cast<unsigned>(r.GetMapped());
  r.LZWnum += 8;
  return true;
}

// Copies `count` bytes forward, 16 at a time, writing up to 15 more. The
// source ends where the destination starts or before, so no byte is read
// after it was overwritten; but a string that starts fewer than 16 bytes
// back overlaps its copy's 16-byte steps, hence memmove, which is still one
// load and one store.
inline void LZWCopy(unsigned char *to, const unsigned char *from, std::uint32_t count) {
  std::memmove(to, from, 16);  // most strings are that short
  for (std::uint32_t k = 16; k < count; k += 16) std::memmove(to + k, from + k, 16);
}

// Each byte's bits in reverse order, in place: bitR applied to eight bytes.
inline std::uint64_t ReverseEachByte(std::uint64_t v) {
  v = (v >> 1 & 0x5555555555555555) | (v & 0x5555555555555555) << 1;
  v = (v >> 2 & 0x3333333333333333) | (v & 0x3333333333333333) << 2;
  return (v >> 4 & 0x0F0F0F0F0F0F0F0F) | (v & 0x0F0F0F0F0F0F0F0F) << 4;
}

// Eight bytes as a number, the first one highest.
inline std::uint64_t Load8(const unsigned char *at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Makes room in the history for a row of `count` bytes. The stream grows by
// the strings that the row's codes stand for: all of them go to the row but
// the part of the last one that runs past it, at most 3838 bytes, and a
// copy writes up to 15 bytes beyond the end. It never exceeds kLZWHistory
// between two clears, so that much, and the spill, always does. Doubling
// keeps the copies of a growing stream few; a handle that reads only small
// strips holds a small history.
void LZWRoom(Reader &r, std::size_t count) {
  const std::size_t stream = std::min<std::size_t>(std::size_t{r.LZWat} + std::min<std::size_t>(count, kLZWHistory) +
                                                       kLZWCodes, kLZWHistory);
  const std::size_t need = stream + kLZWSpill;
  if (need <= r.LZWroom) return;
  const std::size_t room = std::min<std::size_t>(std::max(need, 2 * r.LZWroom), kLZWHistory + kLZWSpill);
  r.Resize(r.LZWhist, room, message::kLZWMemory);
  r.LZWroom = room;
}

// The row is decoded into the stream alone, each string written once; it
// is handed out where it lies there, unless a clear code restarted the
// stream within it: then each stretch of the row goes to `to` as the stream
// moves on, in one copy. One instance per fill order, so that the loop
// asks no question about it.
template <bool kReversed>
const unsigned char *LZWDecodeRow(Reader &r, unsigned char *to, std::size_t count) {
  LZWRoom(r, count);
  unsigned char *const hist = r.LZWhist.get();
  std::uint64_t *const entry = r.LZWentry;
  // The row so far: `count - left` bytes, of which the first `moved` are in
  // `to` and the others in the stream from `from`. The rest of a string
  // that ran past the last row starts it.
  const std::size_t rest = std::min<std::size_t>(r.LZWrem, count);
  std::size_t left = count - rest, moved = 0;
  std::uint32_t from = r.LZWat - r.LZWrem;
  r.LZWrem -= static_cast<std::uint32_t>(rest);
  // The hot state lives in locals while the row fills, and goes back to the
  // reader on the way out. An error ends the file's reading, and the handle
  // refuses to go on after one, so it needs none of them.
  //
  // Bits: `have` unread bits at the low end of `bits`. Where the strip's
  // budget and the file buffer hold eight more bytes, the bits are taken
  // six or seven bytes at a time (under FillOrder 2 each byte's bits
  // reversed in the word, as the table would reverse them); the
  // whole bytes not yet used by a code are given back before a byte is
  // taken one at a time and on the way out, so that the strip is read
  // exactly as far as its codes need, as the end-of-strip checks expect.
  // They are still in the buffer then: it is refilled only one byte at a
  // time. (Topping the bits up before every code, without the branch, was
  // tried: the instructions it adds cost more than the mispredictions it
  // saves.) The budget is kept as what it was when `in` was at `mark`, so
  // that the fast refill compares `in` with one bound: seven bytes before
  // the nearer of where the budget and the buffer run out.
  std::uint64_t bits = r.LZWbuf;
  int have = r.LZWnum;
  std::uint32_t mask = r.LZWmask, at = r.LZWat, last = r.LZWlast;
  int len = r.LZWlen;
  unsigned free_code = r.LZWcode, old = r.LZWold;
  // The previous code's string length (none before a table starts).
  std::uint32_t old_length =
      old < kLZWClear ? 1u : old >= kLZWFirst ? static_cast<std::uint32_t>(entry[old - kLZWFirst] >> 32) : 0u;
  // The common case, a code that adds an entry: a literal, below
  // `literals`, or a defined string, `strings` codes from kLZWFirst on.
  // Both are 0 while a table waits for its first literal, and when the
  // table is full.
  const bool taking = old != kLZWClear && free_code != kLZWCodes;
  unsigned literals = taking ? 256 : 0, strings = taking ? free_code - kLZWFirst : 0;
  const unsigned char *in = r.next, *mark = in, *fast_stop;
  std::uint32_t budget = r.bytes;  // when `in` was at `mark`
  auto FastStop = [&] {
    const std::size_t room = std::min<std::size_t>(budget, static_cast<std::size_t>(r.end - in));
    fast_stop = room >= 8 ? in + (room - 7) : in;
  };
  FastStop();
  auto GiveBack = [&] {
    const int extra = have >> 3;
    in -= extra;
    have &= 7;
    bits >>= 8 * extra;
  };
  while (left > 0) {
    if (have < len) {
      if (in < fast_stop) {
        const int take = (63 - have) >> 3;  // 6 or 7: have is at most 11
        const std::uint64_t word = kReversed ? ReverseEachByte(Load8(in)) : Load8(in);
        bits = bits << (8 * take) | word >> (64 - 8 * take);
        in += take;
        have += 8 * take;
      } else {
        // Byte by byte through the source, which may refill its buffer:
        // the buffers' ends are then read afresh.
        GiveBack();
        budget -= static_cast<std::uint32_t>(in - mark);
        r.next = in;
        for (; have < len; have += 8) {
          if (budget == 0) r.Error(message::kLZWTooFew);
          --budget;
          bits = bits << 8 | static_cast<unsigned>(r.GetMapped());
        }
        in = mark = r.next;
        FastStop();
      }
    }
    have -= len;
    const unsigned code = static_cast<unsigned>(bits >> have) & mask;

    unsigned char *const string = hist + at;
    std::uint32_t length;
    if (code < literals) {
      // A literal is stored as it is, not copied as a string of one.
      *string = static_cast<unsigned char>(code);
      length = 1;
      --left;
      goto define;
    }
    if (code - kLZWFirst < strings) {
      const std::uint64_t e = entry[code - kLZWFirst];
      length = static_cast<std::uint32_t>(e >> 32);
      LZWCopy(string, hist + static_cast<std::uint32_t>(e), length);
    } else {
      // The codes that start a table: a clear code, or the literal that
      // follows it (or begins the strip), which defines nothing. The end
      // code is an error wherever bytes are still asked for.
      if (code == kLZWEnd) r.Error(message::kLZWEarlyEnd);
      if (code == kLZWClear) {
        // The stream starts again at 0: the row's stretch in it moves out.
        const std::size_t made = count - left;
        std::memcpy(to + moved, hist + from, made - moved);
        moved = made;
        from = 0;
        len = kLZWMinWidth;
        mask = (1u << kLZWMinWidth) - 1;
        old = code;
        literals = strings = 0;
        continue;
      }
      if (old == kLZWClear) {
        if (code > 255) r.Error(message::kLZWBadAfterClear);
        hist[0] = static_cast<unsigned char>(code);
        --left;
        last = 0;
        at = 1;
        free_code = kLZWFirst;
        literals = 256;
        strings = 0;
        old = code;
        old_length = 1;
        continue;
      }
      if (free_code == kLZWCodes) r.Error(message::kLZWMissingClear);
      if (code > free_code) r.Error(message::kLZWBadCode);
      // The code being defined by this very step: the previous string and
      // then its own first byte.
      length = old_length + 1;
      LZWCopy(string, hist + last, length - 1);
      string[length - 1] = hist[last];
    }
    if (length > left) {
      r.LZWrem = length - static_cast<std::uint32_t>(left);
      left = 0;
    } else {
      left -= length;
    }

  define:
    // The new entry: the previous string plus this one's first byte, which
    // follow each other in the stream.
    entry[free_code - kLZWFirst] = last | std::uint64_t{old_length + 1} << 32;
    strings = ++free_code - kLZWFirst;
    // Widths grow one code early, when the next free code reaches 511, 1023
    // and 2047, as TIFF's LZW has it; at 4096 the table is full, and only a
    // clear code may follow.
    if (free_code >= mask) {
      if (len < kLZWMaxWidth) {
        ++len;
        mask = 2 * mask + 1;
      } else if (free_code == kLZWCodes) {
        literals = strings = 0;
      }
    }
    last = at;
    at += length;
    old = code;
    old_length = length;
  }
  GiveBack();
  r.LZWbuf = static_cast<std::uint32_t>(bits);
  r.LZWnum = have;
  r.LZWmask = mask;
  r.LZWlen = len;
  r.LZWcode = free_code;
  r.LZWold = old;
  r.LZWat = at;
  r.LZWlast = last;
  r.bytes = budget - static_cast<std::uint32_t>(in - mark);
  r.next = in;
  if (moved == 0) return hist + from;
  std::memcpy(to + moved, hist + from, count - moved);
  return to;
}

const unsigned char *LZWDecode(Reader &r, unsigned char *to, std::size_t count) {
  return r.byte == bitR ? LZWDecodeRow<true>(r, to, count) : LZWDecodeRow<false>(r, to, count);
}

// A strip must end with an end code right after the last code its rows used.
void TermLZWDecode(Reader &r) {
  if (r.LZWrem > 0) {
    r.Warning(message::kLZWTooManyData);
    return;
  }
  r.LZWnum -= r.LZWlen;
  while (r.LZWnum < 0 && LZWFill(r)) {
  }
  if (r.LZWnum >= 0 && r.bytes != 0) {
    r.Warning(message::kLZWTooManyCode);
    return;
  }
  if (r.LZWnum >= 0 && (r.LZWbuf >> r.LZWnum & r.LZWmask) == kLZWEnd) return;
  // Some encoders write the end code before they count the table entry that
  // their last code implies, so at the width in force one code earlier: one
  // bit narrower when that entry widened the codes. At width 9 the narrower
  // form holds at most 255 and can never match.
  if (r.LZWnum >= -1 && (r.LZWbuf >> (r.LZWnum + 1) & r.LZWmask >> 1) == kLZWEnd) return;
  r.Warning(message::kLZWMissingEnd);
}

}  // namespace

const StripDecoder kLZW = {InitLZWDecode, LZWDecode, TermLZWDecode};

}  // namespace rif
