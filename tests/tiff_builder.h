// A small TIFF writer for tests: every header, directory and strip variant is
// a few calls, so that each malformed file is one line of a table.
#ifndef TESTS_TIFF_BUILDER_H
#define TESTS_TIFF_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tiff {

using Bytes = std::vector<std::uint8_t>;

enum Type : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

enum Tag : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kImageDescription = 270,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kPredictor = 317,
};

// What Build() puts into a field in place of its values.
enum class Fill { kNone, kStripOffsets, kStripByteCounts };

struct Field {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint32_t> values;  // numbers; for ASCII and BYTE one byte each
  Fill fill = Fill::kNone;
  std::optional<std::uint32_t> count;  // stored instead of the number of values
  std::optional<std::uint32_t> at;     // stored as the offset of values that do not fit
  std::optional<Bytes> raw_value;      // the 4 bytes of the value field, as stored
};

struct File {
  bool big_endian = false;
  std::vector<Field> fields;  // stored in this order
  std::vector<Bytes> strips;  // laid out right after the header
  std::optional<std::uint32_t> ifd_offset;    // stored instead of the real one
  std::optional<std::uint16_t> entry_count;   // stored instead of the number of fields

  // Replaces the first field with this tag, or appends one.
  File &Set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values);
  // Appends a field even when the tag is there already.
  File &Add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values);
  File &Drop(std::uint16_t tag);
  Field &Get(std::uint16_t tag);  // the first field with this tag; it must exist

  Bytes Build() const;
};

// A valid single-channel image: the given strips, PhotometricInterpretation 1,
// StripOffsets and StripByteCounts as LONG filled in by Build(), and
// RowsPerStrip only when `rows_per_strip` is not 0.
File Gray(std::uint32_t width, std::uint32_t height, int bits, std::vector<Bytes> strips,
          std::uint32_t rows_per_strip = 0);

// Packs rows of samples as a TIFF stores them uncompressed: most significant
// bit first, every row starting on a byte, 16-bit samples in the byte order.
Bytes Pack(const std::vector<std::uint16_t> &samples, std::uint32_t width, int bits, bool big_endian);

// The same samples with horizontal differencing applied, modulo 2^bits.
std::vector<std::uint16_t> Difference(std::vector<std::uint16_t> samples, std::uint32_t width, int bits);

// Every byte with its bits in reverse order, as FillOrder 2 stores them.
Bytes Reversed(Bytes data);

// PackBits, as a TIFF writer packs a strip.
Bytes PackBits(const Bytes &data);

}  // namespace tiff

#endif
