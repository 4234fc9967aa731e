// rif, the wider reader's strips and tiles: each chunk's bytes through its
// codec, and the rows of the page from them.
//
// Strips are streamed: a row is asked of its strip's codec as one run of
// bytes, as the classic reader asks, so that a strip of any height takes a
// row's memory, except where a strip is decoded whole. libdeflate decodes a
// whole buffer at once, so a Deflate strip is decoded whole, into a block of
// the strip's size, and its rows handed out from there; that block is
// bounded below. A Zstd strip of at most kSmallStrip bytes is decoded whole
// too (ZSTD_decompressDCtx, straight into the block: writers' strips are a
// few KB, and the streaming decoder would copy each through its window);
// a larger one is streamed through ZSTD_decompressStream, a row at a time.
// Tiles are decoded a row of tiles at a time, each tile whole into its slot
// of a block that grows tile by tile to one row of tiles; the page's rows
// are then put together from the slots.
//
// Every chunk must lie within the file. A chunk decoded whole must also be
// one its data can give: none of the codecs expands its input more than a
// known ratio (below), so a tile or a strip decoded whole that claims more
// bytes than that from its byte count is refused before its block is
// allocated. Streamed strips allocate a row whatever their data, and end at
// the codec's own message where the data ends.
#include <libdeflate.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

#include "messages.h"
#include "state.h"

namespace rif {
namespace {

// The most bytes that one byte of each codec's data decodes to, and a
// constant more:
//   none       1: the bytes are the samples;
//   LZW        a code of at least 9 bits gives at most 3839 bytes (the
//              longest string between two clears): under 3413 a byte;
//   PackBits   a run of two bytes gives at most 128;
//   Deflate    a match of 258 bytes in two bits at best: 1032 a byte,
//              and a block's header;
//   Zstd       a block of RLE, four bytes, gives at most 128 KB: 32768 a
//              byte, and a frame's header.
struct Expansion {
  std::uint64_t ratio, slack;
};
Expansion ExpansionOf(Codec codec) {
  switch (codec) {
    case Codec::kNone: return {1, 0};
    case Codec::kLZW: return {4096, 4096};
    case Codec::kPackBits: return {64, 128};
    case Codec::kDeflate: return {1032, 4096};
    case Codec::kZstd: return {32768, std::uint64_t{1} << 17};
  }
  return {1, 0};
}

constexpr std::size_t kMappedRun = std::size_t{1} << 16;  // Zstd's input under FillOrder 2, bytes at a time
constexpr std::size_t kSmallStrip = std::size_t{1} << 20;  // Zstd strips decoded whole, at most

}  // namespace

FileState::~FileState() {
  if (deflate != nullptr) libdeflate_free_decompressor(deflate);
  if (zstd != nullptr) ZSTD_freeDCtx(zstd);
}

void FileState::ChunkError(const char *format, const char *detail) {
  char text[256];
  std::snprintf(text, sizeof text, format, chunk_kind, static_cast<unsigned long long>(chunk), detail);
  r.Error(text);
}

void FileState::StartRows() {
  row = 0;
  left = 0;
  chunk = 0;
  unpacked_at = 0;
}

void FileState::StartChunk(std::uint64_t index, std::size_t decoded) {
  chunk = index;
  const std::uint64_t offset = offsets[index], count = counts[index];
  char text[256];
  whole = page.tiled || codec == Codec::kDeflate || (codec == Codec::kZstd && decoded <= kSmallStrip);
  // A strip of a classic file that is streamed (none, LZW, PackBits) gives
  // its rows up to the file's end and then fails in the classic reader's
  // words, as gridmeter reads it: the byte source stops there, and nothing
  // is allocated for the claimed count. The others are checked first.
  const bool as_classic = !big_tiff && !whole && codec != Codec::kZstd;
  if (!as_classic && (offset > file_size || count > file_size - offset)) ChunkError(message::kChunkBeyondEnd);
  if (whole) {
    const Expansion e = ExpansionOf(codec);
    if (decoded > e.slack && (decoded - e.slack - 1) / e.ratio >= count) {
      std::snprintf(text, sizeof text, message::kChunkTooShort, chunk_kind, static_cast<unsigned long long>(index),
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(decoded));
      r.Error(text);
    }
  }
  r.Seek(offset);
  budget = count;
  switch (codec) {
    case Codec::kNone:
      break;
    case Codec::kLZW:
    case Codec::kPackBits:
      // Their budget is 32 bits; no strip of theirs needs more.
      if (count > UINT32_MAX) {
        std::snprintf(text, sizeof text, message::kTooLargeChunk, chunk_kind, static_cast<unsigned long long>(count));
        r.Error(text);
      }
      (codec == Codec::kLZW ? kLZW : kMPB).Init(r, offset, static_cast<std::uint32_t>(count));
      break;
    case Codec::kDeflate:
    case Codec::kZstd:
      if (whole) {
        // The compressed bytes, through the fill-order table: where they lie
        // in the file buffer when they lie whole in it, else copied into a
        // block of their size (which the file holds: checked above).
        if (count > packed_room && (r.byte != bitN || static_cast<std::uint64_t>(r.end - r.next) < count)) {
          std::snprintf(text, sizeof text, message::kChunkMemory, chunk_kind, static_cast<unsigned long long>(index));
          r.Resize(packed, static_cast<std::size_t>(count), text);
          packed_room = static_cast<std::size_t>(count);
        }
        input = r.TakeMapped(packed.get(), static_cast<std::size_t>(count));
        unpacked_at = 0;
        decoded_whole = false;
        break;
      }
      if (zstd == nullptr) {
        zstd = ZSTD_createDCtx();
        if (zstd == nullptr) {
          std::snprintf(text, sizeof text, message::kCodecMemory, "Zstd");
          r.Error(text);
        }
      }
      ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
      break;
  }
}

// Decodes the whole chunk from `input` into `to`, `size` bytes.
void FileState::DecodeWhole(unsigned char *to, std::size_t size) {
  char text[128];
  if (codec == Codec::kDeflate) {
    if (deflate == nullptr) {
      deflate = libdeflate_alloc_decompressor();
      if (deflate == nullptr) {
        std::snprintf(text, sizeof text, message::kCodecMemory, "Deflate");
        r.Error(text);
      }
    }
    std::size_t got = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(deflate, input, static_cast<std::size_t>(budget), to, size, &got);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) ChunkError(message::kDeflateLong);
    if (result != LIBDEFLATE_SUCCESS) ChunkError(message::kDeflateBad);
    if (got < size) ChunkError(message::kDeflateShort);
    return;
  }
  if (zstd == nullptr) {
    zstd = ZSTD_createDCtx();
    if (zstd == nullptr) {
      std::snprintf(text, sizeof text, message::kCodecMemory, "Zstd");
      r.Error(text);
    }
  }
  const std::size_t got = ZSTD_decompressDCtx(zstd, to, size, input, static_cast<std::size_t>(budget));
  if (ZSTD_isError(got)) {
    switch (ZSTD_getErrorCode(got)) {
      case ZSTD_error_dstSize_tooSmall: ChunkError(message::kZstdLong);
      case ZSTD_error_srcSize_wrong: ChunkError(message::kZstdShort);
      default: ChunkError(message::kZstdBad, ZSTD_getErrorName(got));
    }
  }
  if (got < size) ChunkError(message::kZstdShort);
}

const unsigned char *FileState::ChunkBytes(unsigned char *to, std::size_t count) {
  switch (codec) {
    case Codec::kNone: {
      const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(count, budget));
      budget -= have;
      const unsigned char *run = r.TakeMapped(to, have);
      if (have < count) r.Error(message::kNICTooFew);
      return run;
    }
    case Codec::kLZW: return kLZW.Decode(r, to, count);
    case Codec::kPackBits: return kMPB.Decode(r, to, count);
    case Codec::kDeflate:
    case Codec::kZstd:
      if (whole) {
        // A tile asks for all its bytes at once, into its slot; a strip's
        // rows come from the strip decoded whole the first time.
        if (page.tiled) {
          DecodeWhole(to, count);
          return to;
        }
        if (!decoded_whole) {
          const std::size_t size = std::size_t{left} * chunk_row_bytes;
          if (size > unpacked_room) {
            char text[128];
            std::snprintf(text, sizeof text, message::kChunkMemory, chunk_kind, static_cast<unsigned long long>(chunk));
            r.Resize(unpacked, size, text);
            unpacked_room = size;
          }
          DecodeWhole(unpacked.get(), size);
          decoded_whole = true;
        }
        const unsigned char *run = unpacked.get() + unpacked_at;
        unpacked_at += count;
        return run;
      }
      [[fallthrough]];
    default: {
      ZSTD_outBuffer out{to, count, 0};
      while (out.pos < out.size) {
        if (budget == 0) ChunkError(message::kZstdShort);
        if (r.next == r.end && !r.Refill()) r.Error(message::kUnexpectedEnd);
        std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(r.end - r.next, budget));
        const unsigned char *in = r.next;
        if (r.byte != bitN) {
          // FillOrder 2: the bytes mapped into a block of the handle's,
          // leaving the file buffer as the file has it.
          available = std::min(available, kMappedRun);
          if (packed_room < kMappedRun) {
            r.Resize(packed, kMappedRun, message::kRowMemory);
            packed_room = kMappedRun;
          }
          for (std::size_t k = 0; k < available; ++k) packed[k] = r.byte[in[k]];
          in = packed.get();
        }
        ZSTD_inBuffer source{in, available, 0};
        const std::size_t result = ZSTD_decompressStream(zstd, &out, &source);
        if (ZSTD_isError(result)) ChunkError(message::kZstdBad, ZSTD_getErrorName(result));
        r.next += source.pos;
        budget -= source.pos;
      }
      return to;
    }
  }
  return to;
}

void FileState::EndChunk() {
  switch (codec) {
    case Codec::kNone:
      if (budget != 0) r.Warning(message::kNICTooMany);
      break;
    case Codec::kLZW: kLZW.Term(r); break;
    case Codec::kPackBits: kMPB.Term(r); break;
    case Codec::kDeflate:
    case Codec::kZstd: break;
  }
}

// Tile `c` of the row goes to its slot at c x chunk_bytes; the block grows
// to hold it (doubling, up to the row), so that a row of tiles whose data
// ends early has taken no more than the tiles before.
void FileState::ReadRowOfTiles(std::uint32_t tile_row) {
  for (std::uint32_t c = 0; c < across; ++c) {
    const std::uint64_t index = plane_first + std::uint64_t{tile_row} * across + c;
    StartChunk(index, chunk_bytes);
    const std::size_t end = Times(std::size_t{c} + 1, chunk_bytes);
    if (end > tiles_room) {
      char text[128];
      std::snprintf(text, sizeof text, message::kChunkMemory, chunk_kind, static_cast<unsigned long long>(index));
      const std::size_t row_of_tiles = Times(across, chunk_bytes);
      const std::size_t room = std::min(std::max(end, Times(tiles_room, 2)), row_of_tiles);
      r.Resize(tiles, room, text);
      tiles_room = room;
    }
    unsigned char *slot = tiles.get() + std::size_t{c} * chunk_bytes;
    if (codec == Codec::kLZW || codec == Codec::kPackBits) {
      // A row of the tile at a time, as for a strip, so that the LZW
      // history makes room for a row at a time rather than a whole tile;
      // the speed is the same (measured on 512 x 512 tiles of 8 and 16
      // bits).
      for (std::uint32_t y = 0; y < page.chunk_length; ++y) {
        unsigned char *at = slot + std::size_t{y} * chunk_row_bytes;
        const unsigned char *bytes = ChunkBytes(at, chunk_row_bytes);
        if (bytes != at) std::memcpy(at, bytes, chunk_row_bytes);
      }
    } else {
      const unsigned char *bytes = ChunkBytes(slot, chunk_bytes);
      if (bytes != slot) std::memcpy(slot, bytes, chunk_bytes);
    }
    EndChunk();
    if (page.predictor == kFloatingPointPredictor)
      for (std::uint32_t y = 0; y < page.chunk_length; ++y)
        UndoFloatPredictor(slot + std::size_t{y} * chunk_row_bytes, page.chunk_width);
  }
}

unsigned char *FileState::NextRow() {
  Block<unsigned char> &out = native[turn++ & 1];
  if (out == nullptr) r.Resize(out, Times(page.width, TypeSize(page.type)), message::kRowMemory);
  const std::uint32_t y = row;
  const std::uint32_t length = page.chunk_length;
  if (page.tiled) {
    if (y % length == 0) ReadRowOfTiles(y / length);
    const std::size_t within = std::size_t{y % length} * chunk_row_bytes;
    for (std::uint32_t c = 0; c < across; ++c) {
      const std::uint32_t x = c * page.chunk_width;
      const std::uint32_t n = std::min(page.chunk_width, page.width - x);
      Extract(tiles.get() + std::size_t{c} * chunk_bytes + within, n, x, out.get());
    }
    ++row;
    return out.get();
  }
  if (scratch == nullptr) r.Resize(scratch, chunk_row_bytes, message::kRowMemory);
  if (left == 0) {
    left = std::min(length, page.height - y);
    StartChunk(plane_first + y / length, std::size_t{left} * chunk_row_bytes);
  }
  const unsigned char *bytes = ChunkBytes(scratch.get(), chunk_row_bytes);
  if (page.predictor == kFloatingPointPredictor) {
    // Rearranged in place: in the handle's own row, not the file buffer.
    if (bytes != scratch.get()) std::memcpy(scratch.get(), bytes, chunk_row_bytes);
    UndoFloatPredictor(scratch.get(), page.width);
    bytes = scratch.get();
  }
  Extract(bytes, page.width, 0, out.get());
  ++row;
  if (--left == 0) EndChunk();
  return out.get();
}

// A strip is a stream that only its start opens, so the rows before `to`
// in its strip are decoded and dropped (a file of one strip is decoded up
// to `to`); a row of tiles is decoded whole, as NextRow decodes it. A chunk
// left half read is not ended: its checks at the end (too many bytes, LZW's
// end code) belong to a reading that went through it, and StartChunk sets
// every codec afresh for the next one.
void FileState::SeekRow(std::uint32_t to) {
  to = std::min(to, page.height);
  if (to == row) return;
  const std::uint32_t length = page.chunk_length;
  if (page.tiled) {
    // NextRow decodes a row of tiles at its first row; any other row needs
    // its tiles now, unless they are the ones decoded last.
    const bool decoded = row % length != 0 && row / length == to / length;
    if (to < page.height && to % length != 0 && !decoded) ReadRowOfTiles(to / length);
    row = to;
    return;
  }
  // Within the strip being read and ahead of it, the strip goes on; else
  // the strip of `to` starts afresh.
  if (!(left != 0 && to > row && to - row < left)) {
    left = 0;
    row = to - to % length;
  }
  if (scratch == nullptr) r.Resize(scratch, chunk_row_bytes, message::kRowMemory);
  while (row < to) {
    if (left == 0) {
      left = std::min(length, page.height - row);
      StartChunk(plane_first + row / length, std::size_t{left} * chunk_row_bytes);
    }
    ChunkBytes(scratch.get(), chunk_row_bytes);
    ++row;
    if (--left == 0) EndChunk();
  }
}

}  // namespace rif
