// files_rows: every row of a TIFF file's pages as rif::TiffFile reads them,
// for tests/files_writers_test.py, which compares them with the arrays of
// independent writers (tifffile, tiffcp, ImageMagick).
//
//   files_rows PATH [--page N | --pages all] [--channel K] [--block BYTES] [--u16]
//
// For each page: a line "page INDEX WIDTH HEIGHT KIND BITS" (KIND u, i or f)
// and then its samples as little-endian doubles, row after row (with --u16,
// ReadRowU16's samples as little-endian 16-bit numbers). A failure prints
// "PATH : MESSAGE" and ends with its status; warnings go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  rif::FileOptions options;
  bool all = false, u16 = false;
  for (int k = 2; k < argc; ++k) {
    const std::string word = argv[k];
    if (word == "--page" && k + 1 < argc)
      options.page = static_cast<std::uint32_t>(std::strtoul(argv[++k], nullptr, 10));
    else if (word == "--pages" && k + 1 < argc && std::strcmp(argv[++k], "all") == 0)
      all = true;
    else if (word == "--channel" && k + 1 < argc)
      options.channel = static_cast<std::uint32_t>(std::strtoul(argv[++k], nullptr, 10));
    else if (word == "--block" && k + 1 < argc)
      options.block = std::strtoul(argv[++k], nullptr, 10);
    else if (word == "--u16")
      u16 = true;
    else
      return 2;
  }
  rif::TiffFile file(options);
  const auto fail = [&] {
    std::fputs(rif::ErrorLine(file.path(), file.failure().message).c_str(), stderr);
    return file.failure().status;
  };
  if (!file.Open(argv[1])) return fail();
  do {
    const rif::PageInfo &p = file.info();
    const char kind = p.kind == rif::SampleKind::kUnsigned ? 'u' : p.kind == rif::SampleKind::kSigned ? 'i' : 'f';
    std::printf("page %u %u %u %c %d\n", p.index, p.width, p.height, kind, p.bits);
    if (u16) {
      while (const std::uint16_t *row = file.ReadRowU16()) std::fwrite(row, 2, p.width, stdout);
    } else {
      while (const double *row = file.ReadRowDouble()) std::fwrite(row, 8, p.width, stdout);
    }
    if (file.failed()) return fail();
  } while (all && file.NextPage());
  if (file.failed()) return fail();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
