// rif, uncompressed strips (Compression 1): the strip's bytes are the rows'
// bytes. A strip must hold at least what its rows take; bytes beyond that
// only draw one warning for the strip.
#include <algorithm>

#include "internal.h"

namespace rif {
namespace {

void InitNICDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
}

// Rows are handed out straight from the file buffer when they lie whole in
// it. The end of the file is met before the end of the strip's count when
// both fall inside the run, as it would be byte by byte.
const unsigned char *NICDecode(unsigned char *to, std::size_t count) {
  const std::size_t have = std::min<std::size_t>(count, bytes);
  bytes -= static_cast<std::uint32_t>(have);
  const unsigned char *run = TakeMapped(to, have);
  if (have < count) Error("too few codes.");
  return run;
}

void TermNICDecode() {
  if (bytes != 0) Warning("too many codes");
}

}  // namespace

const StripDecoder kNIC = {InitNICDecode, NICDecode, TermNICDecode};

}  // namespace rif
