// rif, PackBits strips (Compression 32773): runs opened by a header byte.
// 0 to 127 copy the next h + 1 bytes, 129 to 255 repeat the next byte
// 257 - h times, 128 is skipped. A strip is one stream: runs may cross rows.
// Headers are read only when a byte is asked for, and every byte, headers
// too, passes the fill-order table first. The strip's byte count is a hard
// budget: no byte beyond it is read.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "messages.h"

namespace rif {
namespace {

constexpr int kMPBSkip = 128;  // the no-operation header

void InitMPBDecode(Reader &r, std::uint64_t offset, std::uint32_t count) {
  r.Seek(offset);
  r.bytes = count;
  r.MPBlen = 0;
}

int MPBGetCode(Reader &r) {
  if (r.bytes == 0) r.Error(message::kMPBTooFew);
  --r.bytes;
  return r.GetMapped();
}

// `count` literal bytes of the strip into `to`. The end of the file is met
// before the end of the budget when both fall inside the run, as it would be
// byte by byte.
void MPBTake(Reader &r, unsigned char *to, std::size_t count) {
  const std::size_t have = std::min<std::size_t>(count, r.bytes);
  r.bytes -= static_cast<std::uint32_t>(have);
  r.CopyMapped(to, have);
  if (have < count) r.Error(message::kMPBTooFew);
}

// Reads the header of the next run and returns the run's first byte.
int MPBStartRun(Reader &r) {
  int header;
  while ((header = MPBGetCode(r)) == kMPBSkip) {
  }
  if (header > kMPBSkip) {
    r.MPBlen = header - 256;  // -127 to -1 copies after this one
    r.MPBrep = MPBGetCode(r);
    return r.MPBrep;
  }
  r.MPBlen = header;  // 0 to 127 literal bytes after this one
  return MPBGetCode(r);
}

// Whole runs, as long as their longest form (a header and 128 bytes) lies
// in the buffer and in the budget and fits the row with 16 bytes to spare:
// then a run is copied or filled 16 bytes at a time, the excess being
// overwritten by the runs that follow. Returns where the output stands.
unsigned char *MPBRuns(Reader &r, unsigned char *out, unsigned char *stop) {
  const unsigned char *in = r.next;
  std::uint32_t budget = r.bytes;
  const std::uint32_t in_buffer = static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(r.end - r.next, 1 << 30));
  // Runs may go on while the bytes in hand exceed the longest run's 129.
  const std::uint32_t reserve = std::min(budget, in_buffer);
  const unsigned char *const in_stop = reserve > 145 ? in + (reserve - 145) : in;
  while (in < in_stop && stop - out >= 144) {
    const int header = *in++;
    if (header < kMPBSkip) {
      const int n = header + 1;
      for (int k = 0; k < n; k += 16) std::memcpy(out + k, in + k, 16);
      in += n;
      out += n;
    } else if (header > kMPBSkip) {
      const int n = 257 - header;
      const std::uint64_t copies = *in++ * std::uint64_t{0x0101010101010101};
      for (int k = 0; k < n; k += 16) {
        std::memcpy(out + k, &copies, 8);
        std::memcpy(out + k + 8, &copies, 8);
      }
      out += n;
    }
  }
  r.bytes = budget - static_cast<std::uint32_t>(in - r.next);
  r.next = in;
  return out;
}

const unsigned char *MPBDecode(Reader &r, unsigned char *to, std::size_t count) {
  unsigned char *out = to, *const stop = to + count;
  while (out != stop) {
    if (r.MPBlen == 0 && r.byte == bitN) {
      out = MPBRuns(r, out, stop);
      if (out == stop) break;
    }
    // One step at a time near the ends: of the row, the buffer, the budget.
    const std::size_t room = static_cast<std::size_t>(stop - out);
    if (r.MPBlen < 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(-r.MPBlen), room);
      std::memset(out, r.MPBrep, n);
      out += n;
      r.MPBlen += static_cast<std::int32_t>(n);
    } else if (r.MPBlen > 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(r.MPBlen), room);
      MPBTake(r, out, n);
      out += n;
      r.MPBlen -= static_cast<std::int32_t>(n);
    } else {
      *out++ = static_cast<unsigned char>(MPBStartRun(r));
    }
  }
  return to;
}

void TermMPBDecode(Reader &r) {
  if (r.MPBlen != 0)
    r.Warning(message::kMPBTooManyData);
  else if (r.bytes != 0)
    r.Warning(message::kMPBTooManyCode);
}

}  // namespace

const StripDecoder kMPB = {InitMPBDecode, MPBDecode, TermMPBDecode};

}  // namespace rif
