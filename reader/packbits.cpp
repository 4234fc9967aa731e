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

const unsigned char *MPBDecode(unsigned char *to, std::size_t count) {
  unsigned char *out = to, *const stop = to + count;
  while (out != stop) {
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
