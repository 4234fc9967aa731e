// Strip decoding alone: every strip of a TIFF file through the reader's own
// decoder (Init, one Decode per row, Term), through the reader's first LZW
// decoder kept in the tests (byte by byte, from the strip in memory), and
// through libtiff's TIFFReadEncodedStrip (which also undoes the predictor).
// Prints the decoded megabytes per second of each: decoded bytes over the
// least CPU time of ROUNDS rounds.
//
//   decode_bench TIFF [ROUNDS]
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

void Report(const char *who, double bytes, double seconds) {
  std::printf("%-34s %8.1f MB/s  (%.3f s)\n", who, bytes / seconds / 1e6, seconds);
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
    r.ReadPixelFields();
  } catch (const rif::Stop &) {
    return Failed(r);
  }
  const rif::Layout &image = r.image;
  if (image.bits != 8 && image.bits != 16) {
    std::fprintf(stderr, "decode_bench: 8 or 16 bits only\n");
    r.Release();
    return 1;
  }
  const std::size_t row_bytes = std::size_t{image.width} * static_cast<std::size_t>(image.bits / 8);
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
  Report("reader's decoder", total, ours);

  if (image.decoder.Decode == rif::kLZW.Decode) {
    std::vector<std::vector<std::uint8_t>> stored(strips);
    std::FILE *f = std::fopen(path, "rb");
    for (std::uint32_t s = 0; s < strips && f != nullptr; ++s) {
      stored[s].resize(image.counts[s]);
      std::fseek(f, static_cast<long>(image.offsets[s]), SEEK_SET);
      if (std::fread(stored[s].data(), 1, stored[s].size(), f) != stored[s].size()) return 1;
    }
    if (f != nullptr) std::fclose(f);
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
  r.Release();
  return 0;
}
