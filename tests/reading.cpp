// Reading a file with the reader under test (see reading.h).
#include "reading.h"

#include <cstdio>
#include <cstdlib>

#include "meters.h"

Image Read(const std::string &path) {
  Image image;
  std::uint16_t **rows = nullptr;
  ReadImageFile(path.c_str(), &image.width, &image.height, &image.bits, &rows, nullptr);
  for (std::uint32_t j = 0; j < image.height; ++j) {
    // Each row is appended in turn, so samples end up row after row with width times height
    // values, and each row is freed once copied, then the row array.
    image.samples.insert(image.samples.end(), rows[j], rows[j] + image.width);
    std::free(rows[j]);
  }
  std::free(rows);
  return image;
}

void EachRowOrExit(const std::string &path, const std::function<void(const std::uint16_t *, std::uint32_t)> &row) {
  rif::ImageFile image;
  if (image.Open(path) && image.StartRows())
    while (const std::uint16_t *next = image.ReadRow()) row(next, image.width());
  if (image.failed()) {
    std::fputs(rif::ErrorLine(path, image.failure().message).c_str(), stderr);
    std::exit(image.failure().status);
  }
}

Outcome ReadIn(const std::string &path, long memory_limit) {
  // The read runs through Isolated with the memory limit, and only its Outcome is returned.
  return Isolated(
      [&path] {
        std::uint32_t width, height;
        std::uint16_t **rows;
        // The read's results are never used, since only what the read itself reports counts here.
        ReadImageFile(path.c_str(), &width, &height, nullptr, &rows, nullptr);
      },
      memory_limit);
}
