// rif, samples and rows: the reader's two entry points. Both take the rows
// one at a time from the strip decoders: the row path hands each row to its
// caller and keeps two, ReadImageFile keeps them all.
//
// A row is asked of its strip's decoder as one run of bytes, exactly the
// bytes the row takes: width bytes for 8 bits, 2 x width for 16 bits (in the
// file's byte order), and width x bits / 8 rounded up for the packed depths,
// most significant bit first, every row starting on a byte. Horizontal
// differencing is undone modulo 2^bits after the strip's end is checked.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "rif.h"

namespace rif {
namespace {

Layout image;            // the image being read
std::size_t row_bytes;   // decoded bytes per row
unsigned char *scratch;  // a row's bytes, when they are not handed out in place
std::uint32_t row;       // the next row to decode
std::uint32_t strip;     // the strip that holds it, once started
std::uint32_t left;      // rows of the current strip still to come
std::uint16_t *delivered[2];  // the row path's rows, used in turn

const char *const kNoMemory = "no allocatable memory for cell.";

// Unpacks one row of width samples from its bytes.
void Unpack(const unsigned char *from, std::uint16_t *to) {
  const std::uint32_t width = image.width;
  switch (image.bits) {
    case 8:
      for (std::uint32_t k = 0; k < width; ++k) to[k] = from[k];
      return;
    case 16:
      if (!image.big_endian) {
        for (std::uint32_t k = 0; k < width; ++k)
          to[k] = static_cast<std::uint16_t>(from[2 * k] | from[2 * k + 1] << 8);
      } else {
        for (std::uint32_t k = 0; k < width; ++k)
          to[k] = static_cast<std::uint16_t>(from[2 * k] << 8 | from[2 * k + 1]);
      }
      return;
    default: {
      // The bits not yet used sit at the top of `window`; `have` counts them.
      const unsigned bits = static_cast<unsigned>(image.bits);
      std::uint32_t window = 0;
      unsigned have = 0;
      for (std::uint32_t k = 0; k < width; ++k) {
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
    }
  }
}

// Undoes horizontal differencing; the sums wrap modulo 2^bits.
void Accumulate(std::uint16_t *to) {
  const unsigned mask = 0xFFFFu >> (16 - image.bits);
  for (std::uint32_t k = 1; k < image.width; ++k) to[k] = static_cast<std::uint16_t>((to[k - 1] + to[k]) & mask);
}

// Reads the pixel fields and the strip tables, and gets ready for row 0.
void Start(std::uint32_t ifd) {
  ReadPixelFields(ifd, image);
  // Sizes of up to 2^35 bytes: a product that a size_t cannot hold fails
  // at the allocation, as a refused one.
  const std::size_t width = image.width, bits = static_cast<std::size_t>(image.bits);
  row_bytes = bits == 16 ? Times(width, 2) : Times(width / 8, bits) + (width % 8 * bits + 7) / 8;
  scratch = nullptr;
  row = strip = left = 0;
}

// The scratch row, allocated with the first row that needs it.
void Prepare() {
  if (scratch == nullptr) scratch = static_cast<unsigned char *>(Resize(nullptr, row_bytes, 1, kNoMemory));
}

// Decodes the next row into `to`: the strip's Init before its first row, its
// Term right after its last (also for a last strip of fewer rows).
void DecodeRow(std::uint16_t *to) {
  if (left == 0) {
    image.decoder.Init(image.offsets[strip], image.counts[strip]);
    ++strip;
    left = image.rows_per_strip;
  }
  Unpack(image.decoder.Decode(scratch, row_bytes), to);
  ++row;
  if (--left == 0 || row == image.height) image.decoder.Term();
  if (image.predict) Accumulate(to);
}

void Finish() {
  std::free(image.counts);
  std::free(image.offsets);
  std::free(scratch);
  image.counts = image.offsets = nullptr;
  scratch = nullptr;
  std::fclose(file);
}

}  // namespace
}  // namespace rif

using namespace rif;

void OpenImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits) {
  const std::uint32_t ifd = ReadGeometry(path, image);
  if (width != nullptr) *width = image.width;
  if (height != nullptr) *height = image.height;
  if (bits != nullptr) *bits = image.bits;
  Start(ifd);
  delivered[0] = delivered[1] = nullptr;
}

const std::uint16_t *ReadImageRow() {
  if (row == image.height) return nullptr;
  std::uint16_t *&to = delivered[row & 1];
  if (to == nullptr) {
    Prepare();
    to = static_cast<std::uint16_t *>(Resize(nullptr, image.width, sizeof *to, kNoMemory));
  }
  DecodeRow(to);
  return to;
}

void CloseImageFile() {
  Finish();
  std::free(delivered[0]);
  std::free(delivered[1]);
  delivered[0] = delivered[1] = nullptr;
}

void ReadImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits,
                   std::uint16_t ***rows, char **description) {
  const std::uint32_t ifd = ReadGeometry(path, image);
  if (width != nullptr) *width = image.width;
  if (height != nullptr) *height = image.height;
  if (bits != nullptr) *bits = image.bits;
  if (description != nullptr) *description = ReadDescription(ifd);
  if (rows == nullptr) {
    std::fclose(file);
    return;
  }

  Start(ifd);
  // Rows, and the array of row pointers, are allocated as the strips reach
  // them: a file of a few hundred bytes may claim 2^31 - 1 rows of 2^31 - 1
  // samples, and must then end at its decoder's message with memory in
  // proportion to the data it holds.
  std::uint16_t **all = nullptr;
  std::size_t capacity = 0;
  for (std::uint32_t j = 0; j < image.height; ++j) {
    if (j == capacity) {
      capacity = NextCapacity(capacity, image.height);
      all = static_cast<std::uint16_t **>(Resize(all, capacity, sizeof *all, kNoMemory));
    }
    all[j] = static_cast<std::uint16_t *>(Resize(nullptr, image.width, sizeof **all, kNoMemory));
    Prepare();
    DecodeRow(all[j]);
  }
  *rows = all;
  Finish();
}
