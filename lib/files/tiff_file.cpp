// rif, the wider reader's handle (TiffFile), the header of classic TIFF and
// BigTIFF, the chain of directories and the checks of a page's fields.
//
// Reads: the header (II or MM, 42 or 43 with 8-byte offsets), any page of
// the chain, and of its directory ImageWidth, ImageLength, BitsPerSample,
// SampleFormat, SamplesPerPixel, Compression, PhotometricInterpretation
// (only to refuse subsampled YCbCr), FillOrder, PlanarConfiguration,
// Predictor, RowsPerStrip or TileWidth and TileLength, and the strip or
// tile tables. Every field is checked strictly: one of a type or count that
// the format does not give it is refused by name, never read as absent.
// Every offset and count is checked against the file's size before it is
// followed, so a table grows only as far as the file holds it.
#include <algorithm>
#include <cstring>

#include "messages.h"
#include "state.h"

namespace rif {
namespace {

using Stage = FileState::Stage;

constexpr std::uint64_t kClassicHeader = 8, kBigHeader = 16;
constexpr std::uint64_t kClassicEntryHead = 8;  // tag, type and count, before the value field

template <typename Body>
bool Guard(FileState &s, Body body) {
  if (s.stage == Stage::kFailed) return false;
  try {
    body();
    return true;
  } catch (const Stop &) {
    s.Release();
    s.stage = Stage::kFailed;
    return false;
  } catch (...) {
    s.Release();
    s.stage = Stage::kFailed;
    s.r.failure = Failure{1, message::kInterrupted};
    throw;
  }
}

Options ReaderOptions(const FileOptions &chosen) {
  Options o;
  o.warn = chosen.warn;
  o.block = chosen.block;
  o.strict = true;
  return o;
}

const char *FieldName(Field field) {
  static const char *const kNames[kFieldCount] = {
      "ImageWidth",   "ImageLength",     "BitsPerSample",      "Compression", "PhotometricInterpretation",
      "FillOrder",    "StripOffsets",    "SamplesPerPixel",    "RowsPerStrip", "StripByteCounts",
      "PlanarConfiguration", "Predictor", "TileWidth",         "TileLength",  "TileOffsets",
      "TileByteCounts", "SampleFormat",  "YCbCrSubSampling"};
  return kNames[field];
}

int FieldOf(std::uint16_t tag) {
  switch (tag) {
    case kImageWidth: return kFWidth;
    case kImageLength: return kFHeight;
    case kBitsPerSample: return kFBits;
    case kCompression: return kFCompression;
    case kPhotometricInterpretation: return kFPhotometric;
    case kFillOrder: return kFFillOrder;
    case kStripOffsets: return kFStripOffsets;
    case kSamplesPerPixel: return kFSamples;
    case kRowsPerStrip: return kFRowsPerStrip;
    case kStripByteCounts: return kFStripByteCounts;
    case kPlanarConfiguration: return kFPlanar;
    case kPredictor: return kFPredictor;
    case kTileWidth: return kFTileWidth;
    case kTileLength: return kFTileLength;
    case kTileOffsets: return kFTileOffsets;
    case kTileByteCounts: return kFTileByteCounts;
    case kSampleFormat: return kFSampleFormat;
    case kYCbCrSubSampling: return kFSubSampling;
    default: return -1;
  }
}

unsigned ValueSize(std::uint16_t type) {
  switch (type) {
    case kShort: return 2;
    case kLong: return 4;
    case kLong8: return 8;
    default: return 0;
  }
}

// The compressions a user meets, by the names that tools show them by.
const char *CompressionName(unsigned compression) {
  switch (compression) {
    case 2: return "CCITT RLE";
    case 3: return "CCITT Group 3";
    case 4: return "CCITT Group 4";
    case 6: return "old-style JPEG";
    case 7: return "JPEG";
    case 9: case 10: case 34661: return "JBIG";
    case 32771: return "CCITT RLEW";
    case 32809: return "ThunderScan";
    case 32895: case 32896: case 32897: case 32898: return "IT8";
    case 32908: return "Pixar film";
    case 32909: return "PixarLog";
    case 34676: return "SGILog";
    case 34677: return "SGILog24";
    case 33003: case 33004: case 33005: case 34712: return "JPEG 2000";
    case 34887: return "LERC";
    case 34892: return "lossy JPEG";
    case 34925: return "LZMA";
    case 34926: case 50001: return "WebP";
    case 50002: case 52546: return "JPEG XL";
    default: return nullptr;
  }
}

}  // namespace

FileState::FileState(FileOptions chosen) : options(std::move(chosen)), r(ReaderOptions(options)) {}

// --- The file and its chain --------------------------------------------------------------

void FileState::OpenFile(std::FILE *stream) {
  r.OpenSource(stream);
  if (!r.seekable) r.Error(message::kNotSeekable);
  // The size bounds every offset and count that the file gives.
  if (fseeko(r.file, 0, SEEK_END) != 0) r.Error(message::kNotSeekable);
  const off_t size = ftello(r.file);
  if (size < 0 || fseeko(r.file, 0, SEEK_SET) != 0) r.Error(message::kNotSeekable);
  file_size = static_cast<std::uint64_t>(size);

  r.image.big_endian = false;
  const int order = r.GetChar();
  if (order == 'M')
    r.image.big_endian = true;
  else if (order != 'I')
    r.Error(message::kBadMagic);
  if (r.GetChar() != order) r.Error(message::kBadMagic);
  const std::uint16_t magic = r.Get2();
  if (magic == kMagic) {
    big_tiff = false;
    first = r.Get4();
  } else if (magic == kBigMagic) {
    big_tiff = true;
    if (r.Get2() != kBigOffsetSize || r.Get2() != 0) r.Error(message::kBadBigTIFF);
    first = Get8();
  } else {
    r.Error(message::kBadMagic);
  }
}

std::uint64_t FileState::Get8() {
  const std::uint64_t a = r.Get4(), b = r.Get4();
  return r.image.big_endian ? a << 32 | b : b << 32 | a;
}

// A directory must lie after the header and hold its count, its entries
// and the offset after them within the file.
void FileState::CheckDirectory(std::uint64_t at, std::uint32_t index) {
  char text[96];
  std::snprintf(text, sizeof text, message::kDirectoryBeyondEnd, index);
  const std::uint64_t header = big_tiff ? kBigHeader : kClassicHeader;
  const unsigned count_size = big_tiff ? 8 : 2, entry_size = big_tiff ? 20 : 12, offset_size = big_tiff ? 8 : 4;
  if (at < header || at > file_size || file_size - at < count_size) r.Error(text);
  r.Seek(at);
  const std::uint64_t n = big_tiff ? Get8() : r.Get2();
  // n < 2^64 / 20 is checked first, so that the product does not wrap.
  const std::uint64_t room = file_size - at - count_size;
  if (n > room / entry_size || room - n * entry_size < offset_size) r.Error(text);
}

std::uint64_t FileState::FollowChain(std::uint64_t at, std::uint32_t index) {
  CheckDirectory(at, index);
  r.Seek(at);
  const std::uint64_t n = big_tiff ? Get8() : r.Get2();
  r.Seek(at + (big_tiff ? 8 : 2) + n * (big_tiff ? 20 : 12));
  return GetOffset();
}

void FileState::EnterPage(std::uint64_t at, std::uint32_t index) {
  char text[96];
  if (index >= TiffFile::kMostPages) {
    std::snprintf(text, sizeof text, message::kTooManyPages, TiffFile::kMostPages);
    r.Error(text);
  }
  if (!seen.insert(at).second) {
    std::snprintf(text, sizeof text, message::kPageLoop, index);
    r.Error(text);
  }
  ReleasePage();
  page = PageInfo{};
  page.index = index;
  ReadDirectory(at);
  ReadPage();
}

// Walks the whole chain from the first directory and puts the byte source
// back where it stood, so that a strip being decoded goes on unharmed.
std::uint32_t FileState::CountPages() {
  const std::uint64_t back = static_cast<std::uint64_t>(r.buffered_from) + (r.next - r.buffer);
  std::unordered_set<std::uint64_t> chain;
  std::uint32_t count = 0;
  char text[96];
  for (std::uint64_t at = first; at != 0; ++count) {
    if (count >= TiffFile::kMostPages) {
      std::snprintf(text, sizeof text, message::kTooManyPages, TiffFile::kMostPages);
      r.Error(text);
    }
    if (!chain.insert(at).second) {
      std::snprintf(text, sizeof text, message::kPageLoop, count);
      r.Error(text);
    }
    at = FollowChain(at, count);
  }
  r.Seek(back);
  return count;
}

// --- The directory ------------------------------------------------------------------------

// Keeps the first entry of each field the reader reads, as the classic
// reader's lookups find the first; the rest are passed over.
void FileState::ReadDirectory(std::uint64_t at) {
  // The first directory of a classic file is read as the classic reader
  // reads it, an entry at a time, so that a directory cut short by the
  // end of the file ends with its words ("unexpected end of file.") and
  // one without the offset of the next is read whole: regionmeter and
  // sweepmeter say what gridmeter says of every file it reads. Reading
  // entry by entry allocates nothing, and the byte source stops at the
  // file's end. The others are checked whole first.
  const bool classic_first = !big_tiff && page.index == 0;
  if (!classic_first) CheckDirectory(at, page.index);
  for (Entry4 &f : fields) f = Entry4{};
  r.Seek(at);
  const std::uint64_t n = big_tiff ? Get8() : r.Get2();
  std::uint64_t position = at + (big_tiff ? 8 : 2);
  directory_cut = false;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (classic_first && (position > file_size || file_size - position < kClassicEntryHead)) {
      directory_cut = true;
      break;
    }
    const std::uint16_t tag = r.Get2(), type = r.Get2();
    const std::uint64_t count = big_tiff ? Get8() : r.Get4();
    const unsigned value_size = big_tiff ? 8 : 4;
    const int field = FieldOf(tag);
    if (field >= 0 && !fields[field].present)
      fields[field] = Entry4{true, type, count, position + (big_tiff ? 12 : 8)};
    r.Skip(value_size);
    position += big_tiff ? 20 : 12;
  }
  // A first directory without room for the next one's offset ends the
  // chain outside the file: NextPage and CountPages say so.
  const unsigned offset_size = big_tiff ? 8 : 4;
  next_directory = !directory_cut && position <= file_size && file_size - position >= offset_size ? GetOffset()
                                                                                                   : file_size + 1;
}

bool FileState::Present(int field) {
  if (fields[field].present) return true;
  // The classic reader's lookups: the fields it reads, by a scan that
  // meets the end of the file when the field is not among the entries.
  const bool classic_lookup = field <= kFPredictor;
  if (directory_cut && classic_lookup) r.Error(message::kUnexpectedEnd);
  return false;
}

std::uint64_t FileState::ValuesAt(Field field, unsigned size) {
  const Entry4 &f = fields[field];
  const unsigned inline_size = big_tiff ? 8 : 4;
  if (f.count <= inline_size / size) return f.at;
  r.Seek(f.at);
  const std::uint64_t at = GetOffset();
  if (at > file_size || f.count > (file_size - at) / size) {
    char text[96];
    std::snprintf(text, sizeof text, message::kTableBeyondEnd, FieldName(field));
    r.Error(text);
  }
  return at;
}

std::uint64_t FileState::Number(Field field, std::uint64_t fallback, bool short_only) {
  const Entry4 &f = fields[field];
  if (!Present(field)) return fallback;
  const bool type_ok = f.type == kShort || (!short_only && (f.type == kLong || (big_tiff && f.type == kLong8)));
  if (f.count != 1 || !type_ok) {
    char text[192];
    std::snprintf(text, sizeof text, message::kFieldStoredAsMany, FieldName(field), TypeName(f.type),
                  static_cast<unsigned long long>(f.count),
                  short_only ? message::kSingleShort : big_tiff ? message::kSingleNumber : message::kSingleNumber32);
    r.Error(text);
  }
  r.Seek(f.at);
  return f.type == kShort ? r.Get2() : f.type == kLong ? r.Get4() : Get8();
}

std::uint16_t FileState::PerSample(Field field, std::uint16_t fallback) {
  const Entry4 &f = fields[field];
  if (!Present(field)) return fallback;
  if (f.type != kShort || (f.count != 1 && f.count != page.samples_per_pixel)) {
    char text[192];
    std::snprintf(text, sizeof text, message::kFieldStoredAsMany, FieldName(field), TypeName(f.type),
                  static_cast<unsigned long long>(f.count), message::kShortPerSample);
    r.Error(text);
  }
  r.Seek(ValuesAt(field, 2));
  const std::uint16_t value = r.Get2();
  for (std::uint64_t k = 1; k < f.count; ++k) {
    if (r.Get2() != value) {
      char text[96];
      std::snprintf(text, sizeof text, message::kPerSampleDiffer, FieldName(field));
      r.Error(text);
    }
  }
  return value;
}

// One offset or byte count per chunk. The table lies in the file (ValuesAt
// checks it), and still grows as its values arrive, as the classic
// reader's do.
Block<std::uint64_t> FileState::Table(Field field, std::uint64_t count, bool tiled, bool offsets_table) {
  const Entry4 &f = fields[field];
  const char *what = offsets_table ? message::kOffsets : message::kByteCounts;
  char text[192];
  if (!Present(field)) {
    std::snprintf(text, sizeof text, tiled ? message::kMissingTile : message::kMissingStrip, what);
    r.Error(text);
  }
  const unsigned size = ValueSize(f.type);
  if (size == 0 || (size == 8 && !big_tiff)) {
    std::snprintf(text, sizeof text, message::kFieldStoredAsMany, FieldName(field), TypeName(f.type),
                  static_cast<unsigned long long>(f.count), message::kNumbers);
    r.Error(text);
  }
  if (f.count != count) {
    std::snprintf(text, sizeof text, tiled ? message::kTileCount : message::kStripCount, what);
    r.Error(text);
  }
  r.Seek(ValuesAt(field, size));
  std::snprintf(text, sizeof text, message::kStripMemory, what);
  Block<std::uint64_t> values;
  std::size_t capacity = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (k == capacity) {
      capacity = NextCapacity(capacity, static_cast<std::size_t>(count));
      r.Resize(values, capacity, text);
    }
    values[k] = size == 2 ? r.Get2() : size == 4 ? r.Get4() : Get8();
  }
  return values;
}

// The checks, in the order that decides which message a page gets: its
// size, its samples, their compression and arrangement, the channel, the
// chunks and their tables.
void FileState::ReadPage() {
  char text[192];
  PageInfo &p = page;
  p.big_tiff = big_tiff;
  p.big_endian = r.image.big_endian;
  const std::uint64_t width = Number(kFWidth, 0, false), height = Number(kFHeight, 0, false);
  if (width == 0 || height == 0) r.Error(message::kMissingSize);
  if (width > kLargestSize || height > kLargestSize) r.Error(message::kTooLarge);
  p.width = static_cast<std::uint32_t>(width);
  p.height = static_cast<std::uint32_t>(height);

  p.samples_per_pixel = static_cast<std::uint32_t>(Number(kFSamples, 1, true));
  if (p.samples_per_pixel == 0) r.Error(message::kBadSamples);
  p.bits = PerSample(kFBits, 1);
  if (p.bits == 0) r.Error(message::kBadBits);
  const unsigned format = PerSample(kFSampleFormat, kFormatUnsigned);
  const unsigned bits = static_cast<unsigned>(p.bits);
  switch (format) {
    case kFormatUnsigned:
    case kFormatVoid:  // untyped data: its bits as they are
      p.kind = SampleKind::kUnsigned;
      if (bits > 32) {
        std::snprintf(text, sizeof text, message::kUnsupportedSamples, "unsigned", bits);
        r.Error(text);
      }
      raw = bits <= 8 ? SampleType::kU8 : bits <= 16 ? SampleType::kU16 : SampleType::kU32;
      p.type = raw;
      break;
    case kFormatSigned:
      p.kind = SampleKind::kSigned;
      if (bits != 8 && bits != 16 && bits != 32) {
        std::snprintf(text, sizeof text, message::kUnsupportedSamples, "signed", bits);
        r.Error(text);
      }
      raw = bits == 8 ? SampleType::kI8 : bits == 16 ? SampleType::kI16 : SampleType::kI32;
      p.type = raw;
      break;
    case kFormatFloat:
      p.kind = SampleKind::kFloat;
      if (bits != 16 && bits != 32 && bits != 64) {
        std::snprintf(text, sizeof text, message::kUnsupportedSamples, "floating-point", bits);
        r.Error(text);
      }
      raw = bits == 16 ? SampleType::kU16 : bits == 32 ? SampleType::kF32 : SampleType::kF64;
      p.type = bits == 64 ? SampleType::kF64 : SampleType::kF32;
      break;
    default:
      std::snprintf(text, sizeof text, message::kBadSampleFormat, format);
      r.Error(text);
  }
  // Whole bytes per sample: read as numbers in the file's byte order (24
  // bits too, as libtiff swaps them); the other depths are bit strings,
  // most significant bit first.
  sample_bytes = bits % 8 == 0 ? bits / 8 : 0;

  p.compression = static_cast<std::uint16_t>(Number(kFCompression, kUncompressed, true));
  switch (p.compression) {
    case kUncompressed: codec = Codec::kNone; break;
    case kCompressionLZW: codec = Codec::kLZW; break;
    case kCompressionPackBits: codec = Codec::kPackBits; break;
    case kCompressionDeflate:
    case kCompressionOldDeflate: codec = Codec::kDeflate; break;
    case kCompressionZstd: codec = Codec::kZstd; break;
    default:
      if (const char *name = CompressionName(p.compression))
        std::snprintf(text, sizeof text, message::kUnsupportedCompression, name, p.compression);
      else
        std::snprintf(text, sizeof text, message::kUnknownCompressionNumber, p.compression);
      r.Error(text);
  }
  p.photometric = static_cast<std::uint16_t>(Number(kFPhotometric, 0xFFFF, true));
  p.fill_order = static_cast<std::uint16_t>(Number(kFFillOrder, kMostSignificantFirst, true));
  if (p.fill_order == kMostSignificantFirst)
    r.byte = bitN;
  else if (p.fill_order == kLeastSignificantFirst)
    r.byte = bitR;
  else
    r.Error(message::kUnknownFillOrder);
  p.planar = static_cast<std::uint16_t>(Number(kFPlanar, kChunky, true));
  if (p.planar != kChunky && p.planar != kPlanes) r.Error(message::kBadPlanar);
  if (p.samples_per_pixel == 1) p.planar = kChunky;  // the same bytes either way
  // YCbCr that is subsampled (the default is 2 x 2) packs its samples in
  // blocks of pixels; only its full-resolution form is a row of pixels.
  if (p.photometric == kYCbCr && p.planar == kChunky && p.samples_per_pixel > 1) {
    unsigned h = 2, v = 2;
    const Entry4 &f = fields[kFSubSampling];
    if (f.present) {
      if (f.type != kShort || f.count != 2) {
        std::snprintf(text, sizeof text, message::kFieldStoredAsMany, FieldName(kFSubSampling), TypeName(f.type),
                      static_cast<unsigned long long>(f.count), "two SHORT values");
        r.Error(text);
      }
      r.Seek(f.at);
      h = r.Get2();
      v = r.Get2();
    }
    if (h != 1 || v != 1) {
      std::snprintf(text, sizeof text, message::kSubsampled, h, v);
      r.Error(text);
    }
  }
  p.predictor = static_cast<std::uint16_t>(Number(kFPredictor, kNoPrediction, true));
  const char *kind_name = p.kind == SampleKind::kUnsigned ? "unsigned" : p.kind == SampleKind::kSigned ? "signed"
                                                                                                      : "floating-point";
  if (p.predictor == kHorizontalDifferencing) {
    // Bit strings (1 to 31 bits, not whole bytes) take their sums modulo
    // 2^bits, as the classic reader undoes them: gridmeter reads such files.
    const bool bit_string = bits < 32 && bits % 8 != 0;
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64 && !bit_string) {
      std::snprintf(text, sizeof text, message::kPredictorBits, p.predictor, kind_name, bits);
      r.Error(text);
    }
  } else if (p.predictor == kFloatingPointPredictor) {
    if (p.kind != SampleKind::kFloat) {
      std::snprintf(text, sizeof text, message::kPredictorBits, p.predictor, kind_name, bits);
      r.Error(text);
    }
  } else if (p.predictor != kNoPrediction) {
    r.Error(message::kUnknownPredictor);
  }

  if (!options.channel && p.samples_per_pixel > 1) {
    std::snprintf(text, sizeof text, message::kChooseChannel, p.samples_per_pixel);
    r.Error(text);
  }
  p.channel = options.channel.value_or(0);
  if (p.channel >= p.samples_per_pixel) {
    std::snprintf(text, sizeof text, message::kNoSuchChannel, p.channel, p.samples_per_pixel);
    r.Error(text);
  }
  chunk_samples = p.planar == kChunky ? p.samples_per_pixel : 1;
  chunk_channel = p.planar == kChunky ? p.channel : 0;

  // Chunks: tiles when the page has a tile size or tile tables.
  p.tiled = fields[kFTileWidth].present || fields[kFTileLength].present || fields[kFTileOffsets].present;
  if (p.tiled) {
    if (!fields[kFTileWidth].present || !fields[kFTileLength].present) r.Error(message::kMissingTileSize);
    const std::uint64_t tw = Number(kFTileWidth, 0, false), tl = Number(kFTileLength, 0, false);
    if (tw == 0 || tl == 0 || tw > kLargestSize || tl > kLargestSize) r.Error(message::kBadTileSize);
    p.chunk_width = static_cast<std::uint32_t>(tw);
    p.chunk_length = static_cast<std::uint32_t>(tl);
    across = static_cast<std::uint32_t>((width + tw - 1) / tw);
    down = static_cast<std::uint32_t>((height + tl - 1) / tl);
    chunk_kind = message::kTile;
  } else {
    const std::uint64_t per = Number(kFRowsPerStrip, height, false);
    if (per == 0) r.Error(message::kBadRowsPerStrip);
    p.chunk_width = p.width;
    p.chunk_length = static_cast<std::uint32_t>(std::min(per, height));
    across = 1;
    down = static_cast<std::uint32_t>((height + p.chunk_length - 1) / p.chunk_length);
    chunk_kind = message::kStrip;
  }
  // At most 2^31 x 65535 x 64 bits in a chunk row and 2^31 rows: the
  // products are checked against kLargestChunk before they are multiplied
  // further.
  const std::uint64_t row_bits = std::uint64_t{p.chunk_width} * chunk_samples * bits;
  const std::uint64_t row_bytes = (row_bits + 7) / 8;
  if (row_bytes > kLargestChunk / p.chunk_length) {
    std::snprintf(text, sizeof text, message::kTooLargeChunk, chunk_kind,
                  static_cast<unsigned long long>(row_bytes) * p.chunk_length);
    r.Error(text);
  }
  if (row_bytes * p.chunk_length > SIZE_MAX) r.Error(message::kRowMemory);
  chunk_row_bytes = static_cast<std::size_t>(row_bytes);
  chunk_bytes = static_cast<std::size_t>(row_bytes * p.chunk_length);

  // across and down are at most 2^31 each, the planes at most 65535: the
  // product is checked before it is formed. No table holds more than 2^64.
  const std::uint64_t planes = p.planar == kPlanes ? p.samples_per_pixel : 1;
  const std::uint64_t per_plane = std::uint64_t{across} * down;
  if (per_plane > UINT64_MAX / planes) {
    std::snprintf(text, sizeof text, p.tiled ? message::kTileCount : message::kStripCount, message::kOffsets);
    r.Error(text);
  }
  chunks = per_plane * planes;
  plane_first = p.planar == kPlanes ? per_plane * p.channel : 0;
  offsets = Table(p.tiled ? kFTileOffsets : kFStripOffsets, chunks, p.tiled, true);
  counts = Table(p.tiled ? kFTileByteCounts : kFStripByteCounts, chunks, p.tiled, false);
  StartRows();
}

void FileState::Release() {
  r.Release();
  ReleasePage();
  seen.clear();
}

// A page's rows and blocks are sized by its own fields; the next page
// allocates its own as its rows need them.
void FileState::ReleasePage() {
  offsets.reset();
  counts.reset();
  scratch.reset();
  fp.reset();
  tiles.reset();
  tiles_room = 0;
  packed.reset();
  packed_room = 0;
  unpacked.reset();
  unpacked_room = 0;
  for (int k = 0; k < 2; ++k) {
    native[k].reset();
    wide[k].reset();
    reals[k].reset();
  }
  halves.reset();
}

// --- The handle -----------------------------------------------------------------------------

namespace {

void Restart(FileState &s, const std::string &path) {
  s.Release();
  s.r.failure = Failure{};
  s.r.name = path;
  s.r.byte = bitN;
  s.r.image = Layout{};
  s.stage = Stage::kClosed;
  s.page = PageInfo{};
  s.row = 0;
}

bool OpenAt(FileState &s, std::FILE *stream, bool given) {
  return Guard(s, [&] {
    if (given && stream == nullptr) s.r.Error(message::kFileNotFound);
    s.OpenFile(stream);
    std::uint64_t at = s.first;
    for (std::uint32_t k = 0; k < s.options.page; ++k) {
      if (k >= TiffFile::kMostPages) break;
      if (!s.seen.insert(at).second) {
        char text[96];
        std::snprintf(text, sizeof text, message::kPageLoop, k);
        s.r.Error(text);
      }
      at = s.FollowChain(at, k);
      if (at == 0) {
        char text[96];
        std::snprintf(text, sizeof text, message::kNoSuchPage, s.options.page, k + 1);
        s.r.Error(text);
      }
    }
    s.EnterPage(at, s.options.page);
    s.stage = Stage::kOpen;
  });
}

}  // namespace

TiffFile::TiffFile(FileOptions options) : state_(std::make_unique<FileState>(std::move(options))) {}
TiffFile::~TiffFile() = default;
TiffFile::TiffFile(TiffFile &&) noexcept = default;
TiffFile &TiffFile::operator=(TiffFile &&) noexcept = default;

bool TiffFile::Open(const std::string &path) {
  Restart(*state_, path);
  return OpenAt(*state_, nullptr, false);
}

bool TiffFile::Open(const std::string &path, std::FILE *stream) {
  Restart(*state_, path);
  return OpenAt(*state_, stream, true);
}

bool TiffFile::CountPages(std::uint32_t *count) {
  FileState &s = *state_;
  *count = 0;
  return Guard(s, [&] {
    if (s.stage != Stage::kOpen) s.r.Error(message::kNotOpen);
    *count = s.CountPages();
  });
}

bool TiffFile::NextPage() {
  FileState &s = *state_;
  bool moved = false;
  const bool done = Guard(s, [&] {
    if (s.stage != Stage::kOpen) s.r.Error(message::kNotOpen);
    if (s.next_directory == 0) return;
    s.EnterPage(s.next_directory, s.page.index + 1);
    moved = true;
  });
  return done && moved;
}

RowView TiffFile::ReadRow() {
  FileState &s = *state_;
  RowView view;
  if (s.stage == Stage::kOpen && s.row == s.page.height) return view;
  Guard(s, [&] {
    if (s.stage != Stage::kOpen) s.r.Error(message::kNotOpen);
    view.data = s.NextRow();
    view.type = s.page.type;
    view.kind = s.page.kind;
    view.bits = s.page.bits;
    view.width = s.page.width;
  });
  return view;
}

bool TiffFile::SeekRow(std::uint32_t row) {
  FileState &s = *state_;
  return Guard(s, [&] {
    if (s.stage != Stage::kOpen) s.r.Error(message::kNotOpen);
    s.SeekRow(row);
  });
}

const std::uint16_t *TiffFile::ReadRowU16() {
  FileState &s = *state_;
  if (s.stage == Stage::kOpen && (s.page.kind != SampleKind::kUnsigned || s.page.bits > 16)) {
    Guard(s, [&] {
      char text[128];
      std::snprintf(text, sizeof text, message::kNotUnsigned16,
                    s.page.kind == SampleKind::kSigned ? "signed"
                    : s.page.kind == SampleKind::kFloat ? "floating-point"
                                                        : "unsigned",
                    static_cast<unsigned>(s.page.bits));
      s.r.Error(text);
    });
    return nullptr;
  }
  const RowView view = ReadRow();
  if (!view) return nullptr;
  if (view.type == SampleType::kU16) return static_cast<const std::uint16_t *>(view.data);
  const std::uint32_t k = (s.turn - 1) & 1;
  const bool done = Guard(s, [&] {
    if (s.wide[k] == nullptr) s.r.Resize(s.wide[k], s.page.width, message::kRowMemory);
  });
  if (!done) return nullptr;
  const auto *from = static_cast<const std::uint8_t *>(view.data);
  std::uint16_t *to = s.wide[k].get();
  for (std::uint32_t x = 0; x < view.width; ++x) to[x] = from[x];
  return to;
}

namespace {

template <typename T>
void Widen(const void *from, double *to, std::uint32_t width) {
  const T *in = static_cast<const T *>(from);
  for (std::uint32_t x = 0; x < width; ++x) to[x] = static_cast<double>(in[x]);
}

}  // namespace

const double *TiffFile::ReadRowDouble() {
  FileState &s = *state_;
  const RowView view = ReadRow();
  if (!view) return nullptr;
  const std::uint32_t k = (s.turn - 1) & 1;
  const bool done = Guard(s, [&] {
    if (s.reals[k] == nullptr) s.r.Resize(s.reals[k], s.page.width, message::kRowMemory);
  });
  if (!done) return nullptr;
  double *to = s.reals[k].get();
  switch (view.type) {
    case SampleType::kU8: Widen<std::uint8_t>(view.data, to, view.width); break;
    case SampleType::kU16: Widen<std::uint16_t>(view.data, to, view.width); break;
    case SampleType::kU32: Widen<std::uint32_t>(view.data, to, view.width); break;
    case SampleType::kI8: Widen<std::int8_t>(view.data, to, view.width); break;
    case SampleType::kI16: Widen<std::int16_t>(view.data, to, view.width); break;
    case SampleType::kI32: Widen<std::int32_t>(view.data, to, view.width); break;
    case SampleType::kF32: Widen<float>(view.data, to, view.width); break;
    case SampleType::kF64: std::memcpy(to, view.data, std::size_t{view.width} * sizeof(double)); break;
  }
  return to;
}

void TiffFile::Close() { Restart(*state_, std::string()); }

bool TiffFile::failed() const { return state_->stage == Stage::kFailed; }
const Failure &TiffFile::failure() const { return state_->r.failure; }
const std::string &TiffFile::path() const { return state_->r.name; }
const PageInfo &TiffFile::info() const { return state_->page; }
std::uint32_t TiffFile::rows_read() const { return state_->row; }

std::size_t TypeSize(SampleType type) {
  switch (type) {
    case SampleType::kU8: case SampleType::kI8: return 1;
    case SampleType::kU16: case SampleType::kI16: return 2;
    case SampleType::kU32: case SampleType::kI32: case SampleType::kF32: return 4;
    case SampleType::kF64: return 8;
  }
  return 8;
}

}  // namespace rif
