// rif, PackBits strips (Compression 32773): runs opened by a header byte.
// 0 to 127 copy the next h + 1 bytes, 129 to 255 repeat the next byte
// 257 - h times, 128 is skipped. A strip is one stream: runs may cross rows.
// Headers are read only when a byte is asked for, and every byte, headers
// too, passes the fill-order table first. The strip's byte count is a hard
// budget: no byte beyond it is read.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace rif {
namespace {

constexpr int kMPBSkip = 128;  // the no-operation header

std::int32_t MPBlen;  // > 0: literal bytes to come; < 0: copies to come; 0: none
int MPBrep;           // the byte that a replicate run repeats

void InitMPBDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
  MPBlen = 0;
}

int MPBGetCode() {
  if (bytes == 0) Error("MPB too few codes.");
  --bytes;
  return GetMapped();
}

// `count` literal bytes of the strip into `to`. The end of the file is met
// before the end of the budget when both fall inside the run, as it would be
// byte by byte.
void MPBTake(unsigned char *to, std::size_t count) {
  const std::size_t have = std::min<std::size_t>(count, bytes);
  bytes -= static_cast<std::uint32_t>(have);
  CopyMapped(to, have);
  if (have < count) Error("MPB too few codes.");
}

// Reads the header of the next run and returns the run's first byte.
int MPBStartRun() {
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

// Whole runs, as long as their longest form (a header and 128 bytes) lies
// in the buffer and in the budget and fits the row with 16 bytes to spare:
// then a run is copied or filled 16 bytes at a time, the excess being
// overwritten by the runs that follow. Returns where the output stands.
unsigned char *MPBRuns(unsigned char *out, unsigned char *stop) {
  const unsigned char *in = next;
  std::uint32_t budget = bytes;
  const std::uint32_t in_buffer = static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(end - next, 1 << 30));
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
  bytes = budget - static_cast<std::uint32_t>(in - next);
  next = in;
  return out;
}

const unsigned char *MPBDecode(unsigned char *to, std::size_t count) {
  unsigned char *out = to, *const stop = to + count;
  while (out != stop) {
    if (MPBlen == 0 && byte == bitN) {
      out = MPBRuns(out, stop);
      if (out == stop) break;
    }
    // One step at a time near the ends: of the row, the buffer, the budget.
    const std::size_t room = static_cast<std::size_t>(stop - out);
    if (MPBlen < 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(-MPBlen), room);
      std::memset(out, MPBrep, n);
      out += n;
      MPBlen += static_cast<std::int32_t>(n);
    } else if (MPBlen > 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(MPBlen), room);
      MPBTake(out, n);
      out += n;
      MPBlen -= static_cast<std::int32_t>(n);
    } else {
      *out++ = static_cast<unsigned char>(MPBStartRun());
    }
  }
  return to;
}

void TermMPBDecode() {
  if (MPBlen != 0)
    Warning("MPB too many data");
  else if (bytes != 0)
    Warning("MPB too many code");
}

}  // namespace

const StripDecoder kMPB = {InitMPBDecode, MPBDecode, TermMPBDecode};

}  // namespace rif
