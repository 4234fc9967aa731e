// A TIFF LZW encoder for tests, with switches for the variants that decoders
// meet in the wild and for the faults that they must report.
#ifndef TESTS_LZW_WRITER_H
#define TESTS_LZW_WRITER_H

#include <cstdint>
#include <vector>

#include "tiff_builder.h"

namespace lzw {

constexpr unsigned kClear = 256, kEnd = 257, kFirst = 258;

// Codes of the given widths, packed most significant bit first; the last
// byte is padded with zero bits.
class BitWriter {
 public:
  BitWriter &Put(unsigned code, int width);
  tiff::Bytes Bytes() const;

 private:
  tiff::Bytes out_;
  std::uint32_t pending_ = 0;
  int held_ = 0;
};

struct Options {
  bool leading_clear = true;    // start with a clear code
  bool end_code = true;         // finish with an end code
  bool narrow_end = false;      // write that end code one bit narrower
  bool clear_when_full = true;  // a clear code when the table is full, else never
};

tiff::Bytes Encode(const tiff::Bytes &data, Options options = {});

}  // namespace lzw

#endif
