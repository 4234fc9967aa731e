// The reader's first LZW decoder (see lzw_reference.h), as it was, reading
// from memory instead of the file.
#include "lzw_reference.h"

#include <cstdint>

#include "lzw_writer.h"

namespace lzw {
namespace {

// kRing also bounds base_ and rem_. Each is below kRing, so an index into the ring needs at most
// one wrap.
constexpr unsigned kCodes = 4096;
constexpr int kRing = kCodes - 257;  // 3839, the longest string

// Thrown for each fatal error. Reference catches it, drops every byte decoded so far and reports
// the message as an error.
struct Ended {
  const char *message;
};

class Decoder {
 public:
  explicit Decoder(const tiff::Bytes &strip) : strip_(strip) {}

  // Hands out the current string's bytes from first to last. The ring holds each string reversed:
  // its last byte at base_ and its first at base_ + size_ - 1. Counting rem_ down from size_
  // therefore walks forward through the string.
  int Decode() {
    if (rem_ == 0) NextString();
    --rem_;
    const int at = base_ + rem_;
    return ring_[at < kRing ? at : at - kRing];
  }

  // The warning at the end of the strip, or "" for none.
  const char *Term() {
    // Called once the rows have their bytes. Any byte left in the current string means the strip
    // held more data than the rows need.
    if (rem_ > 0) return "LZW too many data";
    num_ -= len_;
    while (num_ < 0 && Fill()) {
    }
    // A further code that fits must be the last thing in the strip. It must then be the end code,
    // either at the current width or one bit narrower when only that many bits remain. At 9 bits
    // the narrower mask is 255, so 257 can never match there.
    if (num_ >= 0 && taken_ != strip_.size()) return "LZW too many code";
    if (num_ >= 0 && (buf_ >> num_ & mask_) == kEnd) return "";
    if (num_ >= -1 && (buf_ >> (num_ + 1) & mask_ >> 1) == kEnd) return "";
    return "LZW missing end of code";
  }

 private:
  bool Fill() {
    if (taken_ == strip_.size()) return false;
    buf_ = buf_ << 8 | strip_[taken_++];
    num_ += 8;
    return true;
  }

  // num_ counts the bits in buf_ below the current code and goes negative until enough bytes are
  // loaded. At most len_ + 7 live bits are kept, well inside 32.
  unsigned GetCode() {
    num_ -= len_;
    while (num_ < 0)
      if (!Fill()) throw Ended{"LZW too few codes."};
    return buf_ >> num_ & mask_;
  }

  // Loops until a code yields a non-empty string. A clear code leaves rem_ at 0 and goes round
  // again, so two clear codes act as one.
  void NextString() {
    while (rem_ == 0) {
      const unsigned code = GetCode();
      if (code == kEnd) throw Ended{"LZW unexpected end of code."};
      if (code == kClear) {
        len_ = 9;
        mask_ = 511;
        old_ = code;
        continue;
      }
      // After a clear code, the code must be a literal byte. It becomes the whole string, and the
      // table restarts at kFirst.
      if (old_ == kClear) {
        if (code > 255) throw Ended{"LZW bad code after clear code."};
        ring_[0] = static_cast<std::uint8_t>(code);
        base_ = 0;
        size_ = 1;
        last_ = code;
        rem_ = 1;
        next_ = kFirst;
        old_ = code;
        continue;
      }
      if (next_ == kCodes) throw Ended{"LZW missing clear code."};
      if (code > next_) throw Ended{"LZW bad code."};
      // For a known code, walks its prefix chain from the last byte back to the root byte. last_
      // then holds the string's first byte.
      if (code < next_) {
        int size = 0;
        unsigned last = code;
        for (; last >= kFirst; last = head_[last]) ring_[size++] = tail_[last];
        ring_[size++] = static_cast<std::uint8_t>(last);
        size_ = size;
        base_ = 0;
        last_ = last;
      } else {
        // The code being defined is the previous string plus that string's first byte, so one byte
        // is prepended instead of rebuilding the string. For example, after 97 the code 258 writes
        // 97 at base_ 3838, giving "aa".
        base_ = base_ == 0 ? kRing - 1 : base_ - 1;
        ring_[base_] = static_cast<std::uint8_t>(last_);
        ++size_;
      }
      rem_ = size_;
      // The new entry is the previous string followed by the current string's first byte.
      head_[next_] = static_cast<std::uint16_t>(old_);
      tail_[next_] = static_cast<std::uint8_t>(last_);
      ++next_;
      // Entries are defined one code after the encoder's, so the width grows when next_ reaches
      // 511, 1023 or 2047. At 12 bits next_ runs on to 4096, and only a clear code is accepted
      // after that.
      if (next_ == mask_ && len_ < 12) {
        ++len_;
        mask_ = 2 * mask_ + 1;
      }
      old_ = code;
    }
  }

  // The strip must outlive the decoder.
  const tiff::Bytes &strip_;
  std::size_t taken_ = 0;
  std::uint32_t buf_ = 0, mask_ = 511;
  int num_ = 0, len_ = 9;
  // old_ starts at kClear, so a stream without a leading clear code decodes as if it had one.
  unsigned next_ = kFirst, old_ = kClear, last_ = 0;
  // Entry k is the string of code head_[k] followed by the byte tail_[k]; chains end at a code
  // below kFirst.
  std::uint16_t head_[kCodes] = {};
  std::uint8_t tail_[kCodes] = {};
  std::uint8_t ring_[kRing] = {};
  int base_ = 0, size_ = 0, rem_ = 0;
};

}  // namespace

Decoded Reference(const std::vector<std::uint8_t> &strip, std::size_t wanted) {
  Decoded out;
  Decoder decoder(strip);
  try {
    out.data.reserve(wanted);
  for (std::size_t k = 0; k < wanted; ++k) out.data.push_back(static_cast<std::uint8_t>(decoder.Decode()));
    out.message = decoder.Term();
  } catch (const Ended &ended) {
    // A fatal error hands out no bytes at all.
    out.data.clear();
    out.message = ended.message;
    out.fatal = true;
  }
  return out;
}

}  // namespace lzw
