// The reader's first LZW decoder, kept as a reference for the one that
// replaced it: one byte per call, each string expanded along its chain of
// prefixes into a ring, codes and compressed bytes taken only on demand.
// It decodes a strip held in memory and reports what the reader would.
#ifndef TESTS_LZW_REFERENCE_H
#define TESTS_LZW_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace lzw {

struct Decoded {
  std::vector<std::uint8_t> data;  // the bytes handed out, when no error ended the strip
  std::string message;             // the error, the warning, or "" for none
  bool fatal = false;              // whether the message is an error
};

// Asks the strip (its bytes as stored, under FillOrder 1) for `wanted`
// bytes, one at a time, then checks its end.
Decoded Reference(const std::vector<std::uint8_t> &strip, std::size_t wanted);

}  // namespace lzw

#endif
