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

namespace rif {
namespace {

constexpr unsigned kLZWClear = 256;   // empties the table, back to 9-bit codes
constexpr unsigned kLZWEnd = 257;     // end of the strip
constexpr unsigned kLZWFirst = 258;   // the first table code
constexpr unsigned kLZWCodes = 4096;  // codes of at most 12 bits
constexpr int kLZWMinWidth = 9;
constexpr int kLZWMaxWidth = 12;

// The longest stream between two clears. The code read while the next free
// code is F defines F, and its string is at most F - 256 bytes long (a code
// below F is at most F - 257, the code F itself one more than its prefix);
// the first code after a clear is a literal, and once F reaches 4096 only a
// clear may follow. So at most 1 + (2 + 3 + ... + 3839) bytes.
constexpr std::uint32_t kLZWHistory = 1 + (kLZWCodes - 257) * (kLZWCodes - 256) / 2 - 1;
constexpr std::uint32_t kLZWSpill = 16;  // room for a copy's last 16-byte step

// The table: for each table code, where its string starts in LZWhist and
// how long it is; literals are one byte long. Nothing is cleared: only codes
// defined since the last reset are read.
std::uint32_t LZWPos[kLZWCodes - kLZWFirst];
std::uint32_t &LZWpos(unsigned code) { return LZWPos[code - kLZWFirst]; }
struct Lengths {
  std::uint16_t of[kLZWCodes];
};
constexpr Lengths LiteralLengths() {
  Lengths lengths{};
  for (unsigned k = 0; k < 256; ++k) lengths.of[k] = 1;
  return lengths;
}
Lengths LZWLength = LiteralLengths();

// The decoded stream since the last clear; a static block, of which only the
// pages that a strip's stream reaches are ever touched.
unsigned char LZWhist[kLZWHistory + kLZWSpill];
std::uint32_t LZWat;    // the end of the stream in LZWhist
std::uint32_t LZWlast;  // where the last code's string starts

std::uint32_t LZWbuf;   // bit buffer; new bytes enter at the low end
std::int32_t LZWnum;    // unread bits at the low end of LZWbuf
std::int32_t LZWlen;    // code width, 9 to 12
std::uint32_t LZWmask;  // 2^LZWlen - 1
unsigned LZWcode;       // the next free code, 258 to 4096
unsigned LZWold;        // the previous code; kLZWClear before a table starts
std::uint32_t LZWrem;   // bytes of the last code's string not yet handed out,
                        // the last ones before LZWat

void InitLZWDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
  LZWnum = 0;
  LZWlen = kLZWMinWidth;
  LZWmask = (1u << kLZWMinWidth) - 1;
  LZWrem = 0;
  LZWold = kLZWClear;  // a strip starts as if after a clear code
  LZWcode = kLZWFirst;
  LZWat = 0;
}

// Takes the next byte of the strip into the bit buffer, if the strip has one.
inline bool LZWFill() {
  if (bytes == 0) return false;
  --bytes;
  LZWbuf = LZWbuf << 8 | static_cast<unsigned>(GetMapped());
  LZWnum += 8;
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

// Eight bytes as a number, the first one highest.
inline std::uint64_t Load8(const unsigned char *at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

const unsigned char *LZWDecode(unsigned char *to, std::size_t count) {
  unsigned char *out = to, *const stop = to + count;
  if (LZWrem > 0) {  // the rest of a string that ran past the last row
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(LZWrem, count));
    std::memcpy(out, LZWhist + (LZWat - LZWrem), n);
    out += n;
    LZWrem -= n;
  }
  // The hot state lives in locals while the row fills, and goes back to the
  // module's variables on the way out. An error ends the run, so it needs
  // none of them.
  //
  // Bits: `have` unread bits at the low end of `bits`. Where the strip's
  // budget and the file buffer hold eight more bytes, and no fill-order
  // table applies, the bits are taken six or seven bytes at a time; the
  // whole bytes not yet used by a code are given back before a byte is
  // taken one at a time and on the way out, so that the strip is read
  // exactly as far as its codes need, as the end-of-strip checks expect.
  // They are still in the buffer then: it is refilled only one byte at a time.
  std::uint64_t bits = LZWbuf;
  int have = LZWnum;
  std::uint32_t mask = LZWmask, budget = bytes, at = LZWat, last = LZWlast;
  int len = LZWlen;
  unsigned free_code = LZWcode, old = LZWold;
  // Codes below `limit`, other than the clear and end codes, are a literal
  // or a defined string that adds an entry: the common case. It is 0 while
  // a table waits for its first literal, and when the table is full.
  unsigned limit = old == kLZWClear || free_code == kLZWCodes ? 0 : free_code;
  const unsigned char *in = next;
  const bool whole_bytes = byte == bitN;
  auto GiveBack = [&] {
    const int extra = have >> 3;
    in -= extra;
    budget += static_cast<std::uint32_t>(extra);
    have &= 7;
    bits >>= 8 * extra;
  };
  while (out != stop) {
    if (have < len) {
      if (whole_bytes && budget >= 8 && end - in >= 8) {
        const int take = (63 - have) >> 3;  // 6 or 7: have is at most 11
        bits = bits << (8 * take) | Load8(in) >> (64 - 8 * take);
        in += take;
        budget -= static_cast<std::uint32_t>(take);
        have += 8 * take;
      } else {
        GiveBack();
        next = in;
        for (; have < len; have += 8) {
          if (budget == 0) Error("LZW too few codes.");
          --budget;
          bits = bits << 8 | static_cast<unsigned>(GetMapped());
        }
        in = next;
      }
    }
    have -= len;
    const unsigned code = static_cast<unsigned>(bits >> have) & mask;

    unsigned char *const string = LZWhist + at;
    std::uint32_t length;
    if (code < limit && code - kLZWClear > 1) {
      if (code < 256) {
        length = 1;
        *string = static_cast<unsigned char>(code);
      } else {
        length = LZWLength.of[code];
        LZWCopy(string, LZWhist + LZWpos(code), length);
      }
    } else {
      // The codes that start a table: a clear code, or the literal that
      // follows it (or begins the strip), which defines nothing. The end
      // code is an error wherever bytes are still asked for.
      if (code == kLZWEnd) Error("LZW unexpected end of code.");
      if (code == kLZWClear) {
        len = kLZWMinWidth;
        mask = (1u << kLZWMinWidth) - 1;
        old = code;
        limit = 0;
        continue;
      }
      if (old == kLZWClear) {
        if (code > 255) Error("LZW bad code after clear code.");
        *out++ = LZWhist[0] = static_cast<unsigned char>(code);
        last = 0;
        at = 1;
        free_code = limit = kLZWFirst;
        old = code;
        continue;
      }
      if (free_code == kLZWCodes) Error("LZW missing clear code.");
      if (code > free_code) Error("LZW bad code.");
      // The code being defined by this very step: the previous string and
      // then its own first byte.
      length = LZWLength.of[old] + 1u;
      LZWCopy(string, LZWhist + last, length - 1);
      string[length - 1] = LZWhist[last];
    }
    const std::size_t room = static_cast<std::size_t>(stop - out);
    if (length + kLZWSpill <= room) {
      LZWCopy(out, string, length);
      out += length;
    } else if (length <= room) {
      std::memcpy(out, string, length);
      out += length;
    } else {
      std::memcpy(out, string, room);
      out = stop;
      LZWrem = length - static_cast<std::uint32_t>(room);
    }

    // The new entry: the previous string plus this one's first byte, which
    // follow each other in the stream.
    LZWpos(free_code) = last;
    LZWLength.of[free_code] = static_cast<std::uint16_t>(LZWLength.of[old] + 1);
    ++free_code;
    limit = free_code < kLZWCodes ? free_code : 0;
    // Widths grow one code early, when the next free code reaches 511, 1023
    // and 2047, as TIFF's LZW has it.
    if (free_code == mask && len < kLZWMaxWidth) {
      ++len;
      mask = 2 * mask + 1;
    }
    last = at;
    at += length;
    old = code;
  }
  GiveBack();
  LZWbuf = static_cast<std::uint32_t>(bits);
  LZWnum = have;
  LZWmask = mask;
  LZWlen = len;
  LZWcode = free_code;
  LZWold = old;
  LZWat = at;
  LZWlast = last;
  bytes = budget;
  next = in;
  return to;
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

}  // namespace

const StripDecoder kLZW = {InitLZWDecode, LZWDecode, TermLZWDecode};

}  // namespace rif
