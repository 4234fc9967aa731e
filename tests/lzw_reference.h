// The reader's first LZW decoder, kept as a reference for the one that
// replaced it: one byte per call, each string expanded along its chain of
// prefixes into a ring, codes and compressed bytes taken only on demand.
// It decodes a strip held in memory and reports what the reader would.
#ifndef TESTS_LZW_REFERENCE_H
#define TESTS_LZW_REFERENCE_H

#include <string>

#include "tiff_builder.h"

namespace lzw {

struct Decoded {
  tiff::Bytes data;     // the bytes handed out, when no error ended the strip
  std::string message;  // the error, the warning, or "" for none
  bool fatal = false;   // whether the message is an error
};

// Asks the strip (its bytes as stored, under FillOrder 1) for `wanted`
// bytes, one at a time, then checks its end.
Decoded Reference(const tiff::Bytes &strip, std::size_t wanted);

}  // namespace lzw

#endif
