// rif, the directory: lookups of single entries in the first image file
// directory, and the checks of the header and of every field the reader rests
// on, in the order that decides which message a broken file gets.
//
// Only the first directory is read, and of it only: ImageWidth, ImageLength,
// BitsPerSample, ImageDescription (when asked for), Compression,
// PhotometricInterpretation, FillOrder, SamplesPerPixel, RowsPerStrip,
// PlanarConfiguration, Predictor, StripOffsets and StripByteCounts. Refused:
// tiles (no strip fields), several samples or planes, compressions other
// than none, LZW and PackBits, and colour images.
#include "internal.h"
#include "messages.h"

namespace rif {

// The field type of the first entry with `tag`, or 0 when there is none; after
// a hit the file stands at the entry's count. The scan goes through the whole
// directory in file order and does not rely on the tags being sorted.
std::uint16_t Reader::GetIFD(std::uint32_t ifd, std::uint16_t tag) {
  Seek(ifd);
  for (std::uint16_t n = Get2(); n > 0; --n) {
    if (Get2() == tag) return Get2();
    Skip(10);  // type, count and value field
  }
  return 0;
}

namespace {

// The names of the fields that the lookups below read, for a strict
// handle's message.
const char *FieldName(std::uint16_t tag) {
  switch (tag) {
    case kImageWidth: return "ImageWidth";
    case kImageLength: return "ImageLength";
    case kBitsPerSample: return "BitsPerSample";
    case kCompression: return "Compression";
    case kPhotometricInterpretation: return "PhotometricInterpretation";
    case kFillOrder: return "FillOrder";
    case kSamplesPerPixel: return "SamplesPerPixel";
    case kRowsPerStrip: return "RowsPerStrip";
    case kPlanarConfiguration: return "PlanarConfiguration";
    case kPredictor: return "Predictor";
    default: return "?";
  }
}

}  // namespace

// TIFF 6.0's field types by number, and BigTIFF's three.
const char *TypeName(std::uint16_t type) {
  static const char *const kNames[] = {"0",     "BYTE",   "ASCII",     "SHORT", "LONG", "RATIONAL", "SBYTE",
                                       "UNDEFINED", "SSHORT", "SLONG", "SRATIONAL", "FLOAT", "DOUBLE", "IFD",
                                       "14",    "15",     "LONG8",     "SLONG8", "IFD8"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "unknown";
}

// A strict handle refuses an entry that is there but not what the lookup
// takes; the others read it as absent.
void Reader::RefuseField(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const char *taken) {
  if (!options.strict) return;
  char text[160];
  std::snprintf(text, sizeof text, message::kFieldStoredAs, FieldName(tag), TypeName(type), count, taken);
  Error(text);
}

// A single SHORT or LONG value; `fallback` for any other entry, or none.
std::uint32_t Reader::GetIFD4(std::uint32_t ifd, std::uint16_t tag, std::uint32_t fallback) {
  const std::uint16_t type = GetIFD(ifd, tag);
  if (type == 0) return fallback;
  const std::uint32_t count = Get4();
  if (count == 1 && type == kShort) return Get2();
  if (count == 1 && type == kLong) return Get4();
  RefuseField(tag, type, count, message::kShortOrLongName);
  return fallback;
}

// A single SHORT value; `fallback` for any other entry, LONG ones included.
std::uint16_t Reader::GetIFD3(std::uint32_t ifd, std::uint16_t tag, std::uint16_t fallback) {
  const std::uint16_t type = GetIFD(ifd, tag);
  if (type == 0) return fallback;
  const std::uint32_t count = Get4();
  if (count == 1 && type == kShort) return Get2();
  RefuseField(tag, type, count, message::kShortName);
  return fallback;
}

// One 32-bit value per strip from a SHORT or LONG entry. `what` names the
// field in the messages.
Block<std::uint32_t> Reader::GetStrip(std::uint32_t ifd, std::uint16_t tag, std::uint32_t count, const char *what) {
  char text[64];  // the longest, "no allocatable memory for strip bytes count.", has 44
  std::uint16_t type = GetIFD(ifd, tag);
  if (type != kShort && type != kLong) {
    std::snprintf(text, sizeof text, message::kMissingStrip, what);
    Error(text);
  }
  if (Get4() != count) {
    std::snprintf(text, sizeof text, message::kStripCount, what);
    Error(text);
  }
  // Values that do not fit the 4-byte value field lie behind an offset.
  if (count > (type == kShort ? 2u : 1u)) Seek(Get4());

  // The count follows from the image size, which a file of a few bytes may
  // claim to be huge; so the table grows as values actually arrive, and a
  // file that cannot hold them ends at its last byte, not in the allocator.
  std::snprintf(text, sizeof text, message::kStripMemory, what);
  Block<std::uint32_t> values;
  std::size_t capacity = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (k == capacity) {
      capacity = NextCapacity(capacity, count);
      Resize(values, capacity, text);
    }
    values[k] = type == kShort ? Get2() : Get4();
  }
  return values;
}

void Reader::ReadGeometry(std::FILE *stream) {
  OpenSource(stream);

  // Header: byte-order mark, 42, offset of the first directory.
  image.big_endian = false;
  int order = GetChar();
  if (order == 'M')
    image.big_endian = true;
  else if (order != 'I')
    Error(message::kBadMagic);
  if (GetChar() != order || Get2() != kMagic) Error(message::kBadMagic);
  ifd = Get4();

  image.width = GetIFD4(ifd, kImageWidth, 0);
  if (image.width == 0) Error(message::kMissingSize);
  image.height = GetIFD4(ifd, kImageLength, 0);
  if (image.height == 0) Error(message::kMissingSize);
  if (image.width > kLargestSize || image.height > kLargestSize) Error(message::kTooLarge);
  image.bits = GetIFD3(ifd, kBitsPerSample, 1);
  if (image.bits == 0 || image.bits > 16) Error(message::kBadBits);
}

Block<char> Reader::ReadDescription(std::size_t *size) {
  *size = 0;
  if (GetIFD(ifd, kImageDescription) != kAscii) return nullptr;
  std::uint32_t n = Get4();
  if (n > 4) Seek(Get4());  // longer texts lie behind an offset
  // As for the strip tables, the block grows with the text that arrives.
  Block<char> text;
  Resize(text, 1, message::kDescriptionMemory);
  std::size_t have = 0;
  while (have < n) {
    std::size_t chunk = NextCapacity(have, n) - have;
    Resize(text, have + chunk + 1, message::kDescriptionMemory);
    std::size_t got = ReadBlock(text.get() + have, chunk);
    have += got;
    if (got < chunk) Error(message::kMissingDescription);
  }
  text[have] = '\0';
  *size = have;
  return text;
}

void Reader::ReadPixelFields() {
  switch (GetIFD3(ifd, kCompression, kUncompressed)) {
    case kUncompressed:
      image.decoder = kNIC;
      break;
    case kCompressionLZW:
      image.decoder = kLZW;
      break;
    case kCompressionPackBits:
      image.decoder = kMPB;
      break;
    default:
      Error(message::kUnknownCompression);
  }
  switch (GetIFD3(ifd, kPhotometricInterpretation, 0xFFFF)) {
    case kWhiteIsZero:
    case kBlackIsZero:
    case kPalette:
    case kTransparencyMask:
      break;  // samples are used as stored, whatever they stand for
    default:
      Error(message::kBadPhotometric);
  }
  switch (GetIFD3(ifd, kFillOrder, kMostSignificantFirst)) {
    case kMostSignificantFirst:
      byte = bitN;
      break;
    case kLeastSignificantFirst:
      byte = bitR;
      break;
    default:
      Error(message::kUnknownFillOrder);
  }
  if (GetIFD3(ifd, kSamplesPerPixel, 1) != 1) Error(message::kBadSamples);
  image.rows_per_strip = GetIFD4(ifd, kRowsPerStrip, image.height);
  if (image.rows_per_strip == 0) Error(message::kBadRowsPerStrip);
  if (GetIFD3(ifd, kPlanarConfiguration, 1) != 1) Error(message::kBadPlanar);
  switch (GetIFD3(ifd, kPredictor, kNoPrediction)) {
    case kNoPrediction:
      image.predict = false;
      break;
    case kHorizontalDifferencing:
      image.predict = true;
      break;
    default:
      Error(message::kUnknownPredictor);
  }

  // Rounded up without overflow: every RowsPerStrip from the height up to
  // 2^32 - 1 gives one strip.
  const std::uint32_t h = image.height, per = image.rows_per_strip;
  const std::uint32_t strips = h / per + (h % per != 0);
  image.offsets = GetStrip(ifd, kStripOffsets, strips, message::kOffsets);
  image.counts = GetStrip(ifd, kStripByteCounts, strips, message::kByteCounts);
}

}  // namespace rif
