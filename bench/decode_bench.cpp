// Strip decoding alone: every strip of a TIFF file through the reader's own
// decoder (Init, one Decode per row, Term), through the reader's first LZW
// decoder kept in the tests (byte by byte, from the strip in memory), and
// through libtiff's TIFFReadEncodedStrip (which also undoes the predictor).
// Prints the decoded megabytes per second of each (decoded bytes over the
// least CPU time of ROUNDS rounds); for LZW strips also the nanoseconds per
// code, the measure that does not flatter data that compresses well; then
// the samples per second of the rows' unpacking into 16-bit samples alone.
//
//   decode_bench TIFF [ROUNDS]
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "internal.h"
#include "lzw_reference.h"

namespace {

// The least CPU seconds of `rounds` calls of `work`.
template <typename Work>
double Least(int rounds, Work work) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const std::clock_t start = std::clock();
    work();
    best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

// Codes per strip, when the strips are LZW: set by main before the reports.
double codes = 0;

void Report(const char *who, double bytes, double seconds) {
  std::printf("%-34s %8.1f MB/s", who, bytes / seconds / 1e6);
  if (codes > 0) std::printf("  %5.2f ns per code", seconds / codes * 1e9);
  std::printf("  (%.3f s)\n", seconds);
}

// The codes of an LZW strip (bytes as stored under FillOrder 1), up to and
// including the end code: the code width grows as the decoder's does, when
// the next free entry reaches 2^width - 1, and a clear code starts again at
// 9 bits with no entry for the code after it.
std::size_t CountCodes(const std::vector<std::uint8_t> &strip) {
  constexpr unsigned kClear = 256, kEnd = 257, kFirst = 258, kWidest = 12;
  const std::uint64_t bits = std::uint64_t{strip.size()} * 8;
  std::uint64_t at = 0;
  unsigned width = 9, next = kFirst;
  bool fresh = true;  // just after a clear code
  std::size_t count = 0;
  while (at + width <= bits) {
    unsigned code = 0;
    for (unsigned k = 0; k < width; ++k, ++at) code = code << 1 | (strip[at >> 3] >> (7 - (at & 7)) & 1);
    ++count;
    if (code == kEnd) break;
    if (code == kClear) {
      width = 9;
      next = kFirst;
      fresh = true;
      continue;
    }
    if (!fresh) ++next;
    fresh = false;
    if (next >= (1u << width) - 1 && width < kWidest) ++width;
  }
  return count;
}

// After Stop: the failure as the programs print it, and their exit status.
int Failed(rif::Reader &r) {
  std::fprintf(stderr, "%s : %s\n", r.name.c_str(), r.failure.message.c_str());
  r.Release();
  return r.failure.status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : decode_bench TIFF [ROUNDS]\n");
    return 1;
  }
  const char *path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  // One reader, as the handle holds it. An error inside records the failure
  // and unwinds with Stop, which only the handle would otherwise catch.
  const std::unique_ptr<rif::Reader> reader = std::make_unique<rif::Reader>(rif::Options{});
  rif::Reader &r = *reader;
  r.name = path;
  try {
    r.ReadGeometry(nullptr);
    r.StartRows();
  } catch (const rif::Stop &) {
    return Failed(r);
  }
  const rif::Layout &image = r.image;
  const std::size_t row_bytes = r.row_bytes;
  const std::uint32_t per = image.rows_per_strip, strips = (image.height + per - 1) / per;
  auto rows_in = [&](std::uint32_t s) { return std::min(per, image.height - s * per); };
  const double total = static_cast<double>(row_bytes) * image.height;
  std::vector<unsigned char> row(row_bytes);

  double ours = 0;
  try {
    ours = Least(rounds, [&] {
      for (std::uint32_t s = 0; s < strips; ++s) {
        image.decoder.Init(r, image.offsets[s], image.counts[s]);
        for (std::uint32_t j = rows_in(s); j > 0; --j) image.decoder.Decode(r, row.data(), row_bytes);
        image.decoder.Term(r);
      }
    });
  } catch (const rif::Stop &) {
    return Failed(r);
  }

  std::vector<std::vector<std::uint8_t>> stored;
  if (image.decoder.Decode == rif::kLZW.Decode) {
    stored.resize(strips);
    std::FILE *f = std::fopen(path, "rb");
    for (std::uint32_t s = 0; s < strips && f != nullptr; ++s) {
      stored[s].resize(image.counts[s]);
      std::fseek(f, static_cast<long>(image.offsets[s]), SEEK_SET);
      if (std::fread(stored[s].data(), 1, stored[s].size(), f) != stored[s].size()) return 1;
      for (std::uint8_t &byte : stored[s]) byte = r.byte[byte];  // as stored under FillOrder 1
    }
    if (f != nullptr) std::fclose(f);
    for (const std::vector<std::uint8_t> &strip : stored) codes += static_cast<double>(CountCodes(strip));
  }
  Report("reader's decoder", total, ours);

  if (!stored.empty()) {
    const double first = Least(rounds, [&] {
      for (std::uint32_t s = 0; s < strips; ++s) lzw::Reference(stored[s], rows_in(s) * row_bytes);
    });
    Report("first LZW decoder (reference)", total, first);
  }

  TIFFSetWarningHandler(nullptr);
  if (TIFF *tif = TIFFOpen(path, "r")) {
    std::vector<unsigned char> strip(TIFFStripSize(tif));
    const double theirs = Least(rounds, [&] {
      for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
    });
    Report("libtiff, with the predictor", total, theirs);
    TIFFClose(tif);
  }

  // The unpacking alone, from the decoded bytes of up to 64 MB of rows.
  const std::uint32_t kept = static_cast<std::uint32_t>(
      std::min<std::size_t>(image.height, std::max<std::size_t>(1, (std::size_t{64} << 20) / row_bytes)));
  std::vector<unsigned char> rows(row_bytes * kept);
  std::vector<std::uint16_t> samples(image.width);
  try {
    for (std::uint32_t s = 0, j = 0; j < kept; ++s) {
      image.decoder.Init(r, image.offsets[s], image.counts[s]);
      for (std::uint32_t k = rows_in(s); k > 0 && j < kept; --k, ++j)
        std::memcpy(rows.data() + j * row_bytes, image.decoder.Decode(r, row.data(), row_bytes), row_bytes);
      image.decoder.Term(r);
    }
  } catch (const rif::Stop &) {
    return Failed(r);
  }
  const double unpacking = Least(rounds, [&] {
    for (std::uint32_t j = 0; j < kept; ++j) r.Unpack(rows.data() + j * row_bytes, samples.data());
  });
  std::printf("%-34s %8.2f G samples/s (%d-bit%s)\n", "rows unpacked to 16-bit samples",
              static_cast<double>(image.width) * kept / unpacking / 1e9, image.bits,
              image.predict ? ", differencing undone" : "");
  r.Release();
  return 0;
}
