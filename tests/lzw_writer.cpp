// A TIFF LZW encoder for tests (see lzw_writer.h).
#include "lzw_writer.h"

#include <map>
#include <utility>

namespace lzw {

BitWriter &BitWriter::Put(unsigned code, int width) {
  pending_ = pending_ << width | code;
  for (held_ += width; held_ >= 8; held_ -= 8) out_.push_back(static_cast<std::uint8_t>(pending_ >> (held_ - 8)));
  return *this;
}

tiff::Bytes BitWriter::Bytes() const {
  tiff::Bytes out = out_;
  if (held_ > 0) out.push_back(static_cast<std::uint8_t>(pending_ << (8 - held_)));
  return out;
}

tiff::Bytes Encode(const tiff::Bytes &data, Options options) {
  BitWriter bits;
  std::map<std::pair<unsigned, unsigned>, unsigned> table;
  unsigned next = kFirst;
  int width = 9;
  // The decoder defines its entries one code later than the encoder, so the
  // encoder widens its codes when its next free code reaches 512, 1024, 2048.
  auto count_entry = [&] {
    ++next;
    if (next == 512 || next == 1024 || next == 2048) ++width;
  };
  if (options.leading_clear) bits.Put(kClear, width);
  if (!data.empty()) {
    unsigned string = data[0];
    for (std::size_t k = 1; k < data.size(); ++k) {
      auto found = table.find({string, data[k]});
      if (found != table.end()) {
        string = found->second;
        continue;
      }
      bits.Put(string, width);
      if (next < 4096) {
        table[{string, data[k]}] = next;
        count_entry();
      }
      if (next == 4096 && options.clear_when_full) {
        bits.Put(kClear, width);
        table.clear();
        next = kFirst;
        width = 9;
      }
      string = data[k];
    }
    bits.Put(string, width);
    if (next < 4096) count_entry();  // the entry the decoder will define for it
  }
  if (options.end_code) bits.Put(kEnd, options.narrow_end ? width - 1 : width);
  return bits.Bytes();
}

}  // namespace lzw
