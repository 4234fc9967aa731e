// rif, the wider reader's samples: the chosen channel of a chunk row taken
// into a row of its native type, in the host's byte order, with the
// predictors undone.
//
// Samples of whole bytes (8, 16, 24, 32 and 64 bits) are numbers in the
// file's byte order; the other depths (1 to 31 bits) are bit strings, most
// significant bit first, each row starting on a byte, as the classic reader
// has them. Predictor 2 adds each sample to the one of the same channel
// before it, modulo 2^bits (at every depth but 24 bits), from the start of
// each chunk row (a strip's row, a tile's row): the channel's sums need no
// other channel, so they are formed after the channel is taken out. Predictor 3 rearranges the bytes of
// a whole chunk row (below) and leaves host-order numbers. 16-bit floats
// widen to float exactly.
#include <cmath>
#include <cstring>

#include "messages.h"
#include "state.h"

namespace rif {
namespace {

constexpr bool kHostBigEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    true;
#else
    false;
#endif

inline std::uint16_t Swap(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t Swap(std::uint64_t v) { return __builtin_bswap64(v); }

// `count` samples of T, `stride` samples apart, swapped when asked; then
// their running sums under Predictor 2, wrapping as unsigned numbers do.
template <typename T>
void Take(const unsigned char *from, std::size_t stride, std::uint32_t count, bool swap, bool sums, T *to) {
  if (stride == 1 && !swap) {
    std::memcpy(to, from, std::size_t{count} * sizeof(T));
  } else {
    for (std::uint32_t k = 0; k < count; ++k) {
      T v;
      std::memcpy(&v, from + k * stride * sizeof(T), sizeof(T));
      if constexpr (sizeof(T) > 1) {
        if (swap) v = Swap(v);
      }
      to[k] = v;
    }
  }
  if (sums) {
    T sum = 0;
    for (std::uint32_t k = 0; k < count; ++k) to[k] = sum = static_cast<T>(sum + to[k]);
  }
}

// IEEE half precision to single, exactly: every half is a float, and a NaN
// keeps its sign and payload (shifted up, as the hardware conversions do).
float Half(std::uint16_t h) {
  const int exponent = h >> 10 & 0x1F;
  const unsigned mantissa = h & 0x3FF;
  if (exponent == 0x1F) {
    const std::uint32_t bits = std::uint32_t{h & 0x8000u} << 16 | 0x7F800000u | mantissa << 13;
    float special;
    std::memcpy(&special, &bits, sizeof special);
    return special;
  }
  const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)  // zero, subnormals
                                        : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  return h & 0x8000 ? -magnitude : magnitude;
}

}  // namespace

// Predictor 3 (Adobe's floating-point predictor): the row's bytes were
// differenced bytewise, `chunk_samples` apart, after the samples had been
// split into byte planes, the most significant bytes of all samples first.
// So: running sums of the bytes, then each sample gathered from the planes,
// in the host's order.
void FileState::UndoFloatPredictor(unsigned char *bytes, std::uint32_t pixels) {
  const std::size_t size = static_cast<std::size_t>(page.bits) / 8;
  const std::size_t samples = std::size_t{pixels} * chunk_samples, n = samples * size;
  for (std::size_t k = chunk_samples; k < n; ++k) bytes[k] = static_cast<unsigned char>(bytes[k] + bytes[k - chunk_samples]);
  if (fp == nullptr) r.Resize(fp, chunk_row_bytes, message::kRowMemory);
  unsigned char *planes = fp.get();
  std::memcpy(planes, bytes, n);
  for (std::size_t s = 0; s < samples; ++s)
    for (std::size_t b = 0; b < size; ++b)
      bytes[s * size + b] = planes[(kHostBigEndian ? b : size - 1 - b) * samples + s];
}

void FileState::Extract(const unsigned char *from, std::uint32_t count, std::uint32_t x, unsigned char *to) {
  const std::size_t stride = chunk_samples;
  const bool sums = page.predictor == kHorizontalDifferencing;
  // Predictor 3 has left host-order numbers.
  const bool swap = page.big_endian != kHostBigEndian && page.predictor != kFloatingPointPredictor;
  const unsigned bits = static_cast<unsigned>(page.bits);
  if (sample_bytes != 0) {
    const unsigned char *first = from + std::size_t{chunk_channel} * sample_bytes;
    switch (sample_bytes) {
      case 1:
        Take(first, stride, count, false, sums, reinterpret_cast<std::uint8_t *>(to) + x);
        return;
      case 2:
        if (page.kind == SampleKind::kFloat) {
          if (halves == nullptr) r.Resize(halves, page.width, message::kRowMemory);
          Take(first, stride, count, swap, sums, halves.get());
          float *out = reinterpret_cast<float *>(to) + x;
          for (std::uint32_t k = 0; k < count; ++k) out[k] = Half(halves[k]);
        } else {
          Take(first, stride, count, swap, sums, reinterpret_cast<std::uint16_t *>(to) + x);
        }
        return;
      case 3: {
        // 24 bits, unsigned: no predictor takes them.
        std::uint32_t *out = reinterpret_cast<std::uint32_t *>(to) + x;
        for (std::uint32_t k = 0; k < count; ++k) {
          const unsigned char *p = first + k * stride * 3;
          out[k] = page.big_endian ? std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2]
                                   : std::uint32_t{p[2]} << 16 | p[1] << 8 | p[0];
        }
        return;
      }
      case 4:
        Take(first, stride, count, swap, sums, reinterpret_cast<std::uint32_t *>(to) + x);
        return;
      case 8:
        Take(first, stride, count, swap, sums, reinterpret_cast<std::uint64_t *>(to) + x);
        return;
      default:
        break;  // 40 to 56 bits are refused with the page
    }
  }
  // Bit strings: sample k of the chunk row starts at bit (k x stride +
  // channel) x bits; its at most 31 bits lie in the five bytes from there.
  // Predictor 2's sums wrap modulo 2^bits, as the classic reader's do.
  const std::uint32_t mask = static_cast<std::uint32_t>((std::uint64_t{1} << bits) - 1);
  std::uint32_t sum = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t at = (std::uint64_t{k} * stride + chunk_channel) * bits;
    const unsigned char *p = from + (at >> 3);
    const unsigned shift = static_cast<unsigned>(at & 7);
    const std::size_t need = (shift + bits + 7) / 8;
    std::uint64_t window = 0;
    for (std::size_t b = 0; b < need; ++b) window = window << 8 | p[b];
    std::uint32_t value = static_cast<std::uint32_t>(window >> (need * 8 - shift - bits) & mask);
    if (sums) value = sum = (sum + value) & mask;
    if (bits <= 8)
      reinterpret_cast<std::uint8_t *>(to)[x + k] = static_cast<std::uint8_t>(value);
    else if (bits <= 16)
      reinterpret_cast<std::uint16_t *>(to)[x + k] = static_cast<std::uint16_t>(value);
    else
      reinterpret_cast<std::uint32_t *>(to)[x + k] = value;
  }
}

}  // namespace rif
