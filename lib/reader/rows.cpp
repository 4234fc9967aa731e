// rif, samples and rows: each row is taken from its strip's decoder and
// unpacked, into one of the reader's two rows or into the caller's.
//
// A row is asked of its strip's decoder as one run of bytes, exactly the
// bytes the row takes: width bytes for 8 bits, 2 x width for 16 bits (in the
// file's byte order), and width x bits / 8 rounded up for the packed depths,
// most significant bit first, every row starting on a byte. Horizontal
// differencing is undone modulo 2^bits as the row is unpacked. Samples are
// handed out as stored: no photometric mapping, no scaling.
#include <cstring>

#include "internal.h"
#include "messages.h"
#include "simd.h"

namespace rif {
namespace {

// Undoes horizontal differencing in place; the sums wrap modulo 2^bits.
void Accumulate(std::uint16_t *to, std::uint32_t width, unsigned mask) {
  for (std::uint32_t k = 1; k < width; ++k) to[k] = static_cast<std::uint16_t>((to[k - 1] + to[k]) & mask);
}

#ifdef METERS_SSE2
// The running sums of 16 bytes (8 bits) or of 8 samples (16 bits) in one
// register, in log2 steps: each lane adds the lane 1, 2, 4 (and 8) places
// before it. Lanes wrap as the samples do.
inline __m128i Sums8(__m128i x) {
  x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
  x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
  x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
  return _mm_add_epi8(x, _mm_slli_si128(x, 8));
}
inline __m128i Sums16(__m128i x) {
  x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
  x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
  return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}
#endif

// Widens a row of 8-bit samples, undoing differencing when `predict`.
void Unpack8(const unsigned char *from, std::uint16_t *to, std::uint32_t width, bool predict) {
  if (!predict) {
    for (std::uint32_t k = 0; k < width; ++k) to[k] = from[k];
    return;
  }
  std::uint32_t k = 0;
  unsigned sum = 0;
#ifdef METERS_SSE2
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = zero;  // the last sum so far, in every lane
  for (; k + 16 <= width; k += 16) {
    __m128i x = _mm_add_epi8(Sums8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k))), carry);
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(x, x), 0xFF), 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), _mm_unpacklo_epi8(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k + 8), _mm_unpackhi_epi8(x, zero));
  }
  sum = static_cast<unsigned>(_mm_cvtsi128_si32(carry)) & 0xFF;
#endif
  for (; k < width; ++k) to[k] = static_cast<std::uint16_t>(sum = (sum + from[k]) & 0xFF);
}

// Assembles a row of 16-bit samples in the file's byte order, undoing
// differencing when `predict`.
void Unpack16(const unsigned char *from, std::uint16_t *to, std::uint32_t width, bool big_endian, bool predict) {
  std::uint32_t k = 0;
  unsigned sum = 0;
#ifdef METERS_SSE2
  if (predict) {
    __m128i carry = _mm_setzero_si128();
    for (; k + 8 <= width; k += 8) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 2 * k));
      if (big_endian) x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
      x = _mm_add_epi16(Sums16(x), carry);
      carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), x);
    }
    sum = static_cast<unsigned>(_mm_cvtsi128_si32(carry)) & 0xFFFF;
  }
#endif
  if (big_endian) {
    for (std::uint32_t j = k; j < width; ++j) to[j] = static_cast<std::uint16_t>(from[2 * j] << 8 | from[2 * j + 1]);
  } else {
    for (std::uint32_t j = k; j < width; ++j) to[j] = static_cast<std::uint16_t>(from[2 * j] | from[2 * j + 1] << 8);
  }
  if (predict)
    for (; k < width; ++k) to[k] = static_cast<std::uint16_t>(sum = (sum + to[k]) & 0xFFFF);
}

// The samples of every byte value at 1, 2 and 4 bits, most significant
// first: a byte gives 8, 4 or 2 samples with one copy.
template <unsigned kBits>
struct SpreadTable {
  static constexpr unsigned kPerByte = 8 / kBits;
  std::uint16_t of[256][kPerByte];
};

template <unsigned kBits>
constexpr SpreadTable<kBits> MakeSpread() {
  SpreadTable<kBits> table{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned k = 0; k < table.kPerByte; ++k)
      table.of[v][k] = static_cast<std::uint16_t>(v >> (8 - kBits * (k + 1)) & ((1u << kBits) - 1));
  return table;
}

constexpr SpreadTable<1> kSpread1 = MakeSpread<1>();
constexpr SpreadTable<2> kSpread2 = MakeSpread<2>();
constexpr SpreadTable<4> kSpread4 = MakeSpread<4>();

// The samples of the row's whole bytes; returns how many.
template <unsigned kBits>
std::uint32_t Spread(const SpreadTable<kBits> &table, const unsigned char *from, std::uint16_t *to,
                     std::uint32_t width) {
  constexpr unsigned per = SpreadTable<kBits>::kPerByte;
  const std::uint32_t whole = width / per;
  for (std::uint32_t b = 0; b < whole; ++b) std::memcpy(to + std::size_t{b} * per, table.of[from[b]], sizeof table.of[0]);
  return whole * per;
}

// The samples of the other depths (3, 5 to 7, 9 to 15 bits), eight at a
// time: eight samples take kBits bytes. Each is the top of a big-endian word
// loaded from its first byte and shifted past the bits before it (at most
// 7, so the sample's at most 15 bits are all in the word), all shifts
// constant. Only whole groups whose last load lies within the row's bytes;
// returns how many samples, which end on a byte.
template <unsigned kBits>
std::uint32_t Widen(const unsigned char *from, std::uint16_t *to, std::uint32_t width, std::size_t row_bytes) {
  constexpr std::size_t kReach = (7 * kBits >> 3) + 8;  // bytes read from a group's first
  const std::size_t by_width = width / 8, by_bytes = row_bytes >= kReach ? (row_bytes - kReach) / kBits + 1 : 0;
  const std::size_t groups = by_width < by_bytes ? by_width : by_bytes;
  for (std::size_t g = 0; g < groups; ++g) {
    const unsigned char *at = from + g * kBits;
    std::uint16_t *out = to + 8 * g;
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t word;
      std::memcpy(&word, at + (i * kBits >> 3), sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      out[i] = static_cast<std::uint16_t>(word << (i * kBits & 7) >> (64 - kBits));
    }
  }
  return static_cast<std::uint32_t>(8 * groups);
}

std::uint32_t Widen(const unsigned char *from, std::uint16_t *to, std::uint32_t width, unsigned bits,
                    std::size_t row_bytes) {
  switch (bits) {
    case 3: return Widen<3>(from, to, width, row_bytes);
    case 5: return Widen<5>(from, to, width, row_bytes);
    case 6: return Widen<6>(from, to, width, row_bytes);
    case 7: return Widen<7>(from, to, width, row_bytes);
    case 9: return Widen<9>(from, to, width, row_bytes);
    case 10: return Widen<10>(from, to, width, row_bytes);
    case 11: return Widen<11>(from, to, width, row_bytes);
    case 12: return Widen<12>(from, to, width, row_bytes);
    case 13: return Widen<13>(from, to, width, row_bytes);
    case 14: return Widen<14>(from, to, width, row_bytes);
    case 15: return Widen<15>(from, to, width, row_bytes);
    default: return 0;
  }
}

}  // namespace

// Unpacks one row of width samples from its bytes, most significant bit
// first, and undoes differencing.
void Reader::Unpack(const unsigned char *from, std::uint16_t *to) {
  const std::uint32_t width = image.width;
  const unsigned bits = static_cast<unsigned>(image.bits);
  if (bits == 8) return Unpack8(from, to, width, image.predict);
  if (bits == 16) return Unpack16(from, to, width, image.big_endian, image.predict);
  // 1, 2 and 4 bits: whole bytes through a table; other depths eight
  // samples at a time; the rest, the last bytes' samples among them, bit by
  // bit below.
  std::uint32_t k;
  if (bits == 1)
    k = Spread(kSpread1, from, to, width);
  else if (bits == 2)
    k = Spread(kSpread2, from, to, width);
  else if (bits == 4)
    k = Spread(kSpread4, from, to, width);
  else
    k = Widen(from, to, width, bits, row_bytes);
  from += std::size_t{k} * bits / 8;  // the first k samples end on a byte
  // The bits not yet used sit at the top of `window`; `have` counts them.
  std::uint32_t window = 0;
  unsigned have = 0;
  for (; k < width; ++k) {
    if (have < bits) {
      window |= static_cast<std::uint32_t>(*from++) << (24 - have);
      have += 8;
      if (have < bits) {
        window |= static_cast<std::uint32_t>(*from++) << (24 - have);
        have += 8;
      }
    }
    to[k] = static_cast<std::uint16_t>(window >> (32 - bits));
    window <<= bits;
    have -= bits;
  }
  if (image.predict) Accumulate(to, width, 0xFFFFu >> (16 - bits));
}

void Reader::StartRows() {
  ReadPixelFields();
  // Sizes of up to 2^35 bytes: a product that a size_t cannot hold fails
  // at the allocation, as a refused one.
  const std::size_t width = image.width, bits = static_cast<std::size_t>(image.bits);
  row_bytes = bits == 16 ? Times(width, 2) : Times(width / 8, bits) + (width % 8 * bits + 7) / 8;
  row = strip = left = 0;
}

// The scratch row is allocated with the first row, as the rows are.
void Reader::DecodeRow(std::uint16_t *to) {
  if (scratch == nullptr) Resize(scratch, row_bytes, message::kRowMemory);
  if (left == 0) {
    image.decoder.Init(*this, image.offsets[strip], image.counts[strip]);
    ++strip;
    left = image.rows_per_strip;
  }
  // Differencing is undone with the unpacking, before the strip's end is
  // checked: neither can fail, so the order shows nowhere.
  Unpack(image.decoder.Decode(*this, scratch.get(), row_bytes), to);
  ++row;
  if (--left == 0 || row == image.height) image.decoder.Term(*this);
}

const std::uint16_t *Reader::NextRow() {
  Block<std::uint16_t> &to = delivered[row & 1];
  if (to == nullptr) {
    if (scratch == nullptr) Resize(scratch, row_bytes, message::kRowMemory);
    Resize(to, image.width, message::kRowMemory);
  }
  DecodeRow(to.get());
  return to.get();
}

void Reader::Release() {
  CloseSource();
  image.offsets.reset();
  image.counts.reset();
  scratch.reset();
  delivered[0].reset();
  delivered[1].reset();
  LZWhist.reset();
  LZWroom = 0;
}

}  // namespace rif
