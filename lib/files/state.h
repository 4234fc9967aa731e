// rif, the wider reader's own header: the state of a file read through
// TiffFile, shared by its files (tiff_file.cpp: the handle, the header and
// the directories; chunks.cpp: strips and tiles and their codecs;
// samples.cpp: predictors and the chosen channel's samples) and by nothing
// else.
//
// It rests on the classic reader's Reader (lib/reader/internal.h): its byte
// source, its Error and Stop (errors as values, unwinding to the handle's
// entry point), its warning sink, its checked allocations, and its LZW and
// PackBits decoders, which a strip or a tile drives as it drives a strip of
// the classic reader. Deflate and Zstd, uncompressed chunks past 4 GB, the
// directories of BigTIFF and the samples of other kinds are this folder's.
#ifndef RIF_FILES_STATE_H
#define RIF_FILES_STATE_H

#include <cstdint>
#include <unordered_set>

#include "files.h"
#include "internal.h"

struct libdeflate_decompressor;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace rif {

// --- Format numbers that the classic reader does not use -------------------------------

constexpr std::uint16_t kBigMagic = 43;       // BigTIFF, after the byte-order mark
constexpr std::uint16_t kBigOffsetSize = 8;   // BigTIFF's header: the size of an offset
constexpr std::uint16_t kLong8 = 16;          // BigTIFF's 64-bit field type
constexpr std::uint16_t kIfd8 = 18;

constexpr std::uint16_t kTileWidth = 322;
constexpr std::uint16_t kTileLength = 323;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kSampleFormat = 339;
constexpr std::uint16_t kYCbCrSubSampling = 530;

constexpr std::uint16_t kCompressionDeflate = 8;
constexpr std::uint16_t kCompressionOldDeflate = 32946;
constexpr std::uint16_t kCompressionZstd = 50000;
constexpr std::uint16_t kFloatingPointPredictor = 3;
constexpr std::uint16_t kChunky = 1, kPlanes = 2;
constexpr std::uint16_t kYCbCr = 6;

constexpr std::uint16_t kFormatUnsigned = 1, kFormatSigned = 2, kFormatFloat = 3, kFormatVoid = 4;

// The most bytes a strip or a tile may decode to, whatever its data: 2^40.
// A row of tiles never needs more than a machine has, and the size of every
// buffer that follows from it stays far from overflow.
constexpr std::uint64_t kLargestChunk = std::uint64_t{1} << 40;

// --- The fields that a page is read by ---------------------------------------------------

enum Field : int {
  kFWidth, kFHeight, kFBits, kFCompression, kFPhotometric, kFFillOrder, kFStripOffsets, kFSamples,
  kFRowsPerStrip, kFStripByteCounts, kFPlanar, kFPredictor, kFTileWidth, kFTileLength, kFTileOffsets,
  kFTileByteCounts, kFSampleFormat, kFSubSampling, kFieldCount
};

// An entry of the directory: its type, count and where its value field lies.
struct Entry4 {
  bool present = false;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::uint64_t at = 0;  // the file position of the value field
};

enum class Codec : std::uint8_t { kNone, kLZW, kPackBits, kDeflate, kZstd };

// --- A file being read ----------------------------------------------------------------------

struct FileState {
  explicit FileState(FileOptions chosen);
  ~FileState();
  FileState(const FileState &) = delete;
  FileState &operator=(const FileState &) = delete;

  FileOptions options;
  Reader r;  // the byte source, the diagnostics and the LZW and PackBits state

  enum class Stage { kClosed, kOpen, kFailed };
  Stage stage = Stage::kClosed;

  // --- The file and its chain (tiff_file.cpp)
  bool big_tiff = false;
  std::uint64_t file_size = 0;
  std::uint64_t first = 0;                // the first directory
  std::uint64_t next_directory = 0;       // after the current page's; 0: none
  // The first directory of a classic file ends at the end of the file
  // before its last entry: a field that the classic reader looks up and
  // that is not among the entries read fails as that reader's lookup does.
  bool directory_cut = false;
  bool Present(int field);
  std::unordered_set<std::uint64_t> seen;  // the directories the handle has stood on

  void OpenFile(std::FILE *stream);
  std::uint64_t Get8();
  std::uint64_t GetOffset() { return big_tiff ? Get8() : r.Get4(); }
  // The offset of the directory after the one at `at`, which is page `page`.
  std::uint64_t FollowChain(std::uint64_t at, std::uint32_t page);
  void CheckDirectory(std::uint64_t at, std::uint32_t page);
  // Goes to the directory at `at`, page `page`, unless the chain has been
  // there before, and reads and checks the page.
  void EnterPage(std::uint64_t at, std::uint32_t page);
  std::uint32_t CountPages();

  // --- The current page (tiff_file.cpp)
  PageInfo page;
  Entry4 fields[kFieldCount];
  void ReadDirectory(std::uint64_t at);
  // A field's single value of the types allowed, `fallback` when absent.
  std::uint64_t Number(Field field, std::uint64_t fallback, bool short_only);
  // A per-sample field: one SHORT, or one per sample, all equal.
  std::uint16_t PerSample(Field field, std::uint16_t fallback);
  // The file position of a field's values, checked to lie in the file.
  std::uint64_t ValuesAt(Field field, unsigned size);
  Block<std::uint64_t> Table(Field field, std::uint64_t count, bool tiles, bool offsets);
  void ReadPage();

  // --- Strips and tiles (chunks.cpp)
  Codec codec = Codec::kNone;
  SampleType raw = SampleType::kU8;   // the decoded samples' type before a 16-bit float widens
  std::uint32_t sample_bytes = 0;     // bytes per sample for the byte-aligned depths, else 0
  std::uint32_t chunk_samples = 1;    // samples per pixel in a chunk: 1 with planes
  std::uint32_t chunk_channel = 0;    // the chosen one among them
  std::uint32_t across = 1, down = 1;  // chunks per row of chunks, rows of chunks per plane
  std::uint64_t plane_first = 0;      // the index of the chosen plane's first chunk
  std::size_t chunk_row_bytes = 0;    // decoded bytes of a row of a chunk
  std::size_t chunk_bytes = 0;        // of a whole tile, or of a whole strip
  Block<std::uint64_t> offsets, counts;
  std::uint64_t chunks = 0;

  std::uint32_t row = 0;          // the next row of the page
  // Rows handed out: ReadRow's buffers are used in turn by it, not by the
  // row's number, so that a row stays valid for one more call after a seek.
  std::uint32_t turn = 0;
  std::uint64_t chunk = 0;        // the chunk being read (strips)
  std::uint32_t left = 0;         // its rows still to come
  const char *chunk_kind = "";    // "strip" or "tile", for the messages

  // Buffers, each allocated with the first row that needs it.
  Block<unsigned char> scratch;   // a chunk row's bytes, when not handed out in place
  Block<unsigned char> fp;        // Predictor 3's rearranging
  Block<unsigned char> tiles;     // a row of tiles, decoded
  std::size_t tiles_room = 0;
  Block<unsigned char> packed;    // a chunk decoded whole: its compressed bytes, when not in the file buffer
  std::size_t packed_room = 0;
  Block<unsigned char> unpacked;  // a strip decoded whole
  std::size_t unpacked_room = 0, unpacked_at = 0;
  Block<unsigned char> native[2];  // ReadRow's rows, used in turn
  Block<std::uint16_t> wide[2];    // ReadRowU16's, when they are not the native rows
  Block<double> reals[2];          // ReadRowDouble's
  Block<std::uint16_t> halves;     // 16-bit floats before they widen

  // The codecs' state.
  libdeflate_decompressor *deflate = nullptr;
  ZSTD_DCtx *zstd = nullptr;
  std::uint64_t budget = 0;  // compressed bytes of the chunk not yet taken; all of them, when whole
  bool whole = false;          // the chunk is decoded whole (tiles, Deflate, small Zstd strips)
  const unsigned char *input = nullptr;  // a chunk decoded whole: its compressed bytes
  bool decoded_whole = false;  // a strip decoded whole: done
  void DecodeWhole(unsigned char *to, std::size_t size);

  void StartRows();
  // The decoded bytes of chunk `index`: Start once, Bytes for each run of
  // bytes in order, End once after the last.
  void StartChunk(std::uint64_t index, std::size_t decoded);
  const unsigned char *ChunkBytes(unsigned char *to, std::size_t count);
  void EndChunk();
  [[noreturn]] void ChunkError(const char *format, const char *detail = nullptr);
  void ReadRowOfTiles(std::uint32_t tile_row);
  unsigned char *NextRow();
  // Makes `to` (at most the height) the next row: see TiffFile::SeekRow.
  void SeekRow(std::uint32_t to);

  // --- Samples (samples.cpp)
  // The chosen channel's `count` samples of a chunk row's bytes `from`, to
  // the row `to` from its sample `x` on, predictors undone.
  void Extract(const unsigned char *from, std::uint32_t count, std::uint32_t x, unsigned char *to);
  // Undoes Predictor 3 on a chunk row of `pixels` pixels, in place.
  void UndoFloatPredictor(unsigned char *bytes, std::uint32_t pixels);

  void ReleasePage();
  void Release();
};

// The size in bytes of a sample type.
std::size_t TypeSize(SampleType type);

}  // namespace rif

#endif
