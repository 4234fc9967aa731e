// gridmeter: boundary length and area of a thresholded region on the pixel grid.
//
//   gridmeter TIFF [Ux Uy] threshold
//
// Every pixel is a rectangle Ux wide and Uy high. A threshold word N selects
// the samples from N up to 65535, a word -N those from 0 up to N; the space
// outside the image counts as samples of value 0. The program prints the total
// length of the pixel sides that separate the region from the rest, a tab, and
// the region's area. Errors go to standard error with exit status 1.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "rif.h"

namespace {

[[noreturn]] void Error(const char *message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(1);
}

// atoi's result for every number an int holds, clamped instead of undefined
// beyond that.
std::int32_t ToInt(const char *word) {
  long value = std::strtol(word, nullptr, 10);
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 5) Error("usage : gridmeter TIFF {Ux Uy} threshold");

  std::uint32_t width, height;
  std::uint16_t **rows;
  ReadImageFile(argv[1], &width, &height, nullptr, &rows, nullptr);

  double Ux = 1.0, Uy = 1.0;
  if (argc == 5) {
    Ux = std::strtod(argv[2], nullptr);
    Uy = std::strtod(argv[3], nullptr);
  }
  const char *word = argv[argc - 1];
  std::int32_t lower = 0, upper = 65535;
  if (word[0] == '-')
    upper = ToInt(word + 1);
  else
    lower = ToInt(word);
  // The class of a sample: 1 inside the inclusive range, else 0. The space
  // outside the image has the class of a sample 0.
  auto in = [lower, upper](std::int32_t s) { return static_cast<int>((s >= lower) & (s <= upper)); };
  const int border = in(0);

  // One row-major pass: each pixel's top and left sides, each row's right
  // end, then the bottom of the last row. This order is the order of the
  // additions, and so part of the printed result. Adding 0.0 for a side that
  // does not count leaves the sum exactly as it was.
  const double top[2] = {0.0, Ux}, side[2] = {0.0, Uy};
  double length = 0.0;
  std::uint64_t count = 0;
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::uint16_t *row = rows[i], *above = i > 0 ? rows[i - 1] : nullptr;
    int left = border;
    for (std::uint32_t j = 0; j < width; ++j) {
      int m = in(row[j]);
      count += static_cast<unsigned>(m);
      length += top[m ^ (above != nullptr ? in(above[j]) : border)];
      length += side[m ^ left];
      left = m;
    }
    length += side[left ^ border];
  }
  for (std::uint32_t j = 0; j < width; ++j) length += top[in(rows[height - 1][j]) ^ border];

  double area = Ux * Uy * static_cast<double>(count);
  std::printf("%lf\t%lf\n", length, area);
  return 0;
}
