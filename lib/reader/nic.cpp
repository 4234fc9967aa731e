// rif, uncompressed strips (Compression 1): the strip's bytes are the rows'
// bytes. A strip must hold at least what its rows take; bytes beyond that
// only draw one warning for the strip.
#include <algorithm>

#include "internal.h"
#include "messages.h"

namespace rif {
namespace {

void InitNICDecode(Reader &r, std::uint64_t offset, std::uint32_t count) {
  r.Seek(offset);
  r.bytes = count;
}

// Rows are handed out straight from the file buffer when they lie whole in
// it. The end of the file is met before the end of the strip's count when
// both fall inside the run, as it would be byte by byte.
const unsigned char *NICDecode(Reader &r, unsigned char *to, std::size_t count) {
  const std::size_t have = std::min<std::size_t>(count, r.bytes);
  r.bytes -= static_cast<std::uint32_t>(have);
  const unsigned char *run = r.TakeMapped(to, have);
  if (have < count) r.Error(message::kNICTooFew);
  return run;
}

void TermNICDecode(Reader &r) {
  if (r.bytes != 0) r.Warning(message::kNICTooMany);
}

}  // namespace

const StripDecoder kNIC = {InitNICDecode, NICDecode, TermNICDecode};

}  // namespace rif
