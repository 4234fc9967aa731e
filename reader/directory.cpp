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
#include <cstdlib>

#include "internal.h"
#include "rif.h"

namespace rif {

#ifdef METERS_FUZZ
std::FILE *(*open_file)(const char *path) = nullptr;
#endif

// The field type of the first entry with `tag`, or 0 when there is none; after
// a hit the file stands at the entry's count. The scan goes through the whole
// directory in file order and does not rely on the tags being sorted.
std::uint16_t GetIFD(std::uint32_t ifd, std::uint16_t tag) {
  Seek(ifd);
  for (std::uint16_t n = Get2(); n > 0; --n) {
    if (Get2() == tag) return Get2();
    Skip(10);  // type, count and value field
  }
  return 0;
}

// A single SHORT or LONG value; `fallback` for any other entry, or none.
std::uint32_t GetIFD4(std::uint32_t ifd, std::uint16_t tag, std::uint32_t fallback) {
  switch (GetIFD(ifd, tag)) {
    case kShort:
      return Get4() == 1 ? Get2() : fallback;
    case kLong:
      return Get4() == 1 ? Get4() : fallback;
    default:
      return fallback;
  }
}

// A single SHORT value; `fallback` for any other entry, LONG ones included.
std::uint16_t GetIFD3(std::uint32_t ifd, std::uint16_t tag, std::uint16_t fallback) {
  if (GetIFD(ifd, tag) == kShort && Get4() == 1) return Get2();
  return fallback;
}

// One 32-bit value per strip from a SHORT or LONG entry; the caller frees the
// table. `what` names the field in the messages.
std::uint32_t *GetStrip(std::uint32_t ifd, std::uint16_t tag, std::uint32_t count, const char *what) {
  char message[64];  // the longest text, "no allocatable memory for strip bytes count.", has 44
  std::uint16_t type = GetIFD(ifd, tag);
  if (type != kShort && type != kLong) {
    std::snprintf(message, sizeof message, "missing strip %s.", what);
    Error(message);
  }
  if (Get4() != count) {
    std::snprintf(message, sizeof message, "bad number of strip %s.", what);
    Error(message);
  }
  // Values that do not fit the 4-byte value field lie behind an offset.
  if (count > (type == kShort ? 2u : 1u)) Seek(Get4());

  // The count follows from the image size, which a file of a few bytes may
  // claim to be huge; so the table grows as values actually arrive, and a
  // file that cannot hold them ends at its last byte, not in the allocator.
  std::snprintf(message, sizeof message, "no allocatable memory for strip %s.", what);
  std::uint32_t *values = nullptr;
  std::size_t capacity = 0;
#ifdef METERS_FUZZ
  const OnError release_values([&] { std::free(values); });
#endif
  for (std::uint32_t k = 0; k < count; ++k) {
    if (k == capacity) {
      capacity = NextCapacity(capacity, count);
      values = static_cast<std::uint32_t *>(Resize(values, capacity, sizeof *values, message));
    }
    values[k] = type == kShort ? Get2() : Get4();
  }
  return values;
}

std::uint32_t ReadGeometry(const char *path, Layout &image) {
  name = path;
#ifdef METERS_FUZZ
  file = open_file != nullptr ? open_file(path) : std::fopen(path, "rb");
#else
  file = std::fopen(path, "rb");
#endif
  if (file == nullptr) Error("file not found.");
  OpenSource();

  // Header: byte-order mark, 42, offset of the first directory.
  Get1 = GetChar;
  image.big_endian = false;
  int order = GetChar();
  if (order == 'I') {
    Get2 = Get2I;
    Get4 = Get4I;
  } else if (order == 'M') {
    Get2 = Get2M;
    Get4 = Get4M;
    image.big_endian = true;
  } else {
    Error("bad magic number.");
  }
  if (GetChar() != order || Get2() != kMagic) Error("bad magic number.");
  const std::uint32_t ifd = Get4();

  image.width = GetIFD4(ifd, kImageWidth, 0);
  if (image.width == 0) Error("missing image size.");
  image.height = GetIFD4(ifd, kImageLength, 0);
  if (image.height == 0) Error("missing image size.");
  if (image.width > kLargestSize || image.height > kLargestSize) Error("too large image size.");
  image.bits = GetIFD3(ifd, kBitsPerSample, 1);
  if (image.bits == 0 || image.bits > 16) Error("bad bits per sample.");
  return ifd;
}

char *ReadDescription(std::uint32_t ifd) {
  if (GetIFD(ifd, kImageDescription) != kAscii) return nullptr;
  std::uint32_t n = Get4();
  if (n > 4) Seek(Get4());  // longer texts lie behind an offset
  // As for the strip tables, the block grows with the text that arrives.
  const char *no_memory = "no allocatable memory for image description.";
  char *text = static_cast<char *>(Resize(nullptr, 1, 1, no_memory));
#ifdef METERS_FUZZ
  const OnError release_text([&] { std::free(text); });
#endif
  std::size_t have = 0;
  while (have < n) {
    std::size_t chunk = NextCapacity(have, n) - have;
    text = static_cast<char *>(Resize(text, have + chunk + 1, 1, no_memory));
    std::size_t got = ReadBlock(text + have, chunk);
    have += got;
    if (got < chunk) Error("missing image description.");
  }
  text[have] = '\0';
  return text;
}

void ReadPixelFields(std::uint32_t ifd, Layout &image) {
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
      Error("unknown image compression method.");
  }
  switch (GetIFD3(ifd, kPhotometricInterpretation, 0xFFFF)) {
    case kWhiteIsZero:
    case kBlackIsZero:
    case kPalette:
    case kTransparencyMask:
      break;  // samples are used as stored, whatever they stand for
    default:
      Error("bad photometric interpretation.");
  }
  switch (GetIFD3(ifd, kFillOrder, kMostSignificantFirst)) {
    case kMostSignificantFirst:
      byte = bitN;
      break;
    case kLeastSignificantFirst:
      byte = bitR;
      break;
    default:
      Error("unknown fill order.");
  }
  if (GetIFD3(ifd, kSamplesPerPixel, 1) != 1) Error("bad samples per pixel.");
  image.rows_per_strip = GetIFD4(ifd, kRowsPerStrip, image.height);
  if (image.rows_per_strip == 0) Error("bad rows per strip.");
  if (GetIFD3(ifd, kPlanarConfiguration, 1) != 1) Error("bad planar configuration.");
  switch (GetIFD3(ifd, kPredictor, kNoPrediction)) {
    case kNoPrediction:
      image.predict = false;
      break;
    case kHorizontalDifferencing:
      image.predict = true;
      break;
    default:
      Error("unknown differencing predictor.");
  }

  // Rounded up without overflow: every RowsPerStrip from the height up to
  // 2^32 - 1 gives one strip.
  const std::uint32_t h = image.height, per = image.rows_per_strip;
  const std::uint32_t strips = h / per + (h % per != 0);
  image.offsets = GetStrip(ifd, kStripOffsets, strips, "offset");
  image.counts = GetStrip(ifd, kStripByteCounts, strips, "bytes count");
}

}  // namespace rif
