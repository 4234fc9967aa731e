// rif, LZW strips (Compression 5), as TIFF has them: codes of 9 to 12 bits,
// most significant bit first; 256 clears the table, 257 ends the strip, table
// codes start at 258, and the width grows one code before each power of two.
//
// Decoding is driven by demand: a code is read only when the row being
// filled needs more bytes than the strings so far gave, and compressed bytes
// only as far as the codes need them. Each string is written straight into
// the row, from its last byte back along the prefix chain; only a string that
// runs past the end of the row waits in LZWrest for the next row. Refused:
// the old form that packs codes least significant bit first.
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
constexpr int kLZWLongest = kLZWCodes - 257;  // 3839, the string of code 4095

// The string table: each table code is its prefix code plus one last byte,
// and its length is kept so that it can be written from its end. Nothing is
// cleared: only codes defined since the last reset are read.
std::uint16_t LZWHead[kLZWCodes - kLZWFirst];
unsigned char LZWTail[kLZWCodes - kLZWFirst];
std::uint16_t &LZWhead(unsigned code) { return LZWHead[code - kLZWFirst]; }
unsigned char &LZWtail(unsigned code) { return LZWTail[code - kLZWFirst]; }

// String lengths by code; every literal is one byte long.
struct Lengths {
  std::uint16_t of[kLZWCodes];
};
constexpr Lengths LiteralLengths() {
  Lengths lengths{};
  for (unsigned k = 0; k < 256; ++k) lengths.of[k] = 1;
  return lengths;
}
Lengths LZWLength = LiteralLengths();

std::uint32_t LZWbuf;   // bit buffer; new bytes enter at the low end
std::int32_t LZWnum;    // unread bits at the low end of LZWbuf
std::int32_t LZWlen;    // code width, 9 to 12
std::uint32_t LZWmask;  // 2^LZWlen - 1
unsigned LZWcode;       // the next free code, 258 to 4096
unsigned LZWold;        // the previous code; kLZWClear before a table starts
// The string of the last code when it did not fit its row: LZWsize bytes, of
// which the last LZWrem are still to be handed out.
unsigned char LZWrest[kLZWLongest];
std::int32_t LZWsize;
std::int32_t LZWrem;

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
  LZWbuf = LZWbuf << 8 | static_cast<unsigned>(GetMapped());
  LZWnum += 8;
  return true;
}

inline unsigned LZWGetCode() {
  LZWnum -= LZWlen;
  while (LZWnum < 0)
    if (!LZWFill()) Error("LZW too few codes.");
  return LZWbuf >> LZWnum & LZWmask;
}

// Writes the string of `code` into to[0] .. to[length - 1], last byte first.
inline void LZWWrite(unsigned code, unsigned char *to, unsigned length) {
  unsigned char *at = to + length;
  for (; code >= kLZWFirst; code = LZWhead(code)) *--at = LZWtail(code);
  *--at = static_cast<unsigned char>(code);
}

const unsigned char *LZWDecode(unsigned char *to, std::size_t count) {
  unsigned char *out = to, *const stop = to + count;
  if (LZWrem > 0) {
    const std::size_t n = std::min(static_cast<std::size_t>(LZWrem), count);
    std::memcpy(out, LZWrest + (LZWsize - LZWrem), n);
    out += n;
    LZWrem -= static_cast<std::int32_t>(n);
  }
  while (out != stop) {
    const unsigned code = LZWGetCode();
    // The codes that start a table: a clear code, or the literal that
    // follows it (or begins the strip), which defines nothing. The end code
    // is an error wherever bytes are still asked for.
    if (code == kLZWEnd) Error("LZW unexpected end of code.");
    if (code == kLZWClear) {
      LZWlen = kLZWMinWidth;
      LZWmask = (1u << kLZWMinWidth) - 1;
      LZWold = code;
      continue;
    }
    if (LZWold == kLZWClear) {
      if (code > 255) Error("LZW bad code after clear code.");
      *out++ = static_cast<unsigned char>(code);
      LZWcode = kLZWFirst;
      LZWold = code;
      continue;
    }
    if (LZWcode == kLZWCodes) Error("LZW missing clear code.");
    if (code > LZWcode) Error("LZW bad code.");

    // A code being defined by this very step is the previous string plus
    // its own first byte.
    const unsigned length = code < LZWcode ? LZWLength.of[code] : LZWLength.of[LZWold] + 1u;
    const std::size_t room = static_cast<std::size_t>(stop - out);
    unsigned char *string = length <= room ? out : LZWrest;
    if (code < LZWcode) {
      LZWWrite(code, string, length);
    } else {
      LZWWrite(LZWold, string, length - 1);
      string[length - 1] = string[0];
    }
    if (string == out) {
      out += length;
    } else {
      std::memcpy(out, LZWrest, room);
      out = stop;
      LZWsize = static_cast<std::int32_t>(length);
      LZWrem = static_cast<std::int32_t>(length - room);
    }

    // The new entry: the previous string plus this one's first byte.
    LZWhead(LZWcode) = static_cast<std::uint16_t>(LZWold);
    LZWtail(LZWcode) = string[0];
    LZWLength.of[LZWcode] = static_cast<std::uint16_t>(LZWLength.of[LZWold] + 1);
    ++LZWcode;
    // Widths grow one code early, when the next free code reaches 511, 1023
    // and 2047, as TIFF's LZW has it.
    if (LZWcode == LZWmask && LZWlen < kLZWMaxWidth) {
      ++LZWlen;
      LZWmask = 2 * LZWmask + 1;
    }
    LZWold = code;
  }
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
