// files_bench: reads every row of a file's first page through the wider
// reader (rif::TiffFile, native rows) and prints the sum of the samples,
// which bench/files_bench.py checks against the libtiff peer's
// (libtiff_read_peer.c) before it times both.
//
//   files_bench TIFF
#include <cstdint>
#include <cstdio>

#include "files.h"

namespace {

template <typename T>
std::uint64_t Sum(const void *data, std::uint32_t width) {
  const T *row = static_cast<const T *>(data);
  std::uint64_t sum = 0;
  for (std::uint32_t x = 0; x < width; ++x) sum += row[x];
  return sum;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage : files_bench TIFF\n", stderr);
    return 2;
  }
  rif::TiffFile file;
  if (!file.Open(argv[1])) {
    std::fputs(rif::ErrorLine(argv[1], file.failure().message).c_str(), stderr);
    return 1;
  }
  std::uint64_t sum = 0;
  while (const rif::RowView row = file.ReadRow()) {
    if (row.type == rif::SampleType::kU8)
      sum += Sum<std::uint8_t>(row.data, row.width);
    else if (row.type == rif::SampleType::kU16)
      sum += Sum<std::uint16_t>(row.data, row.width);
  }
  if (file.failed()) {
    std::fputs(rif::ErrorLine(argv[1], file.failure().message).c_str(), stderr);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
