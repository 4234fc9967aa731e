// gridmeter: boundary length and area of a thresholded region on the pixel grid.
//
//   gridmeter TIFF [Ux Uy] threshold
//
// Every pixel is a rectangle Ux wide and Uy high. A threshold word N selects
// the samples from N up to 65535, a word -N those from 0 up to N; the space
// outside the image counts as samples of value 0. The program prints the total
// length of the pixel sides that separate the region from the rest, a tab, and
// the region's area. Errors go to standard error with exit status 1: a word
// in which no number starts gets the usage line, as a wrong count of words
// does, and a result that cannot be written is an error too.
#include <cstdio>
#include <cstdlib>

#include "meters.h"

namespace {

int Fail(const char *message) {
  std::fprintf(stderr, "%s\n", message);
  return 1;
}

int Fail(const rif::ImageFile &image) {
  std::fputs(rif::ErrorLine(image.path(), image.failure().message).c_str(), stderr);
  return image.failure().status;
}

}  // namespace

int main(int argc, char **argv) {
  constexpr const char *kUsage = "usage : gridmeter TIFF {Ux Uy} threshold";
  if (argc != 3 && argc != 5) return Fail(kUsage);
  // A word that holds no number at all ("otsu", a second file name that a
  // glob matched) would read as 0 and measure something else in silence.
  for (int k = 2; k < argc - 1; ++k)
    if (!meters::StartsWithNumber(argv[k], false)) return Fail(kUsage);
  if (!meters::GridLevel::HoldsNumber(argv[argc - 1])) return Fail(kUsage);

  rif::ImageFile image;
  if (!image.Open(argv[1]) || !image.StartRows()) return Fail(image);
  double Ux = 1.0, Uy = 1.0;
  if (argc == 5) {
    Ux = std::strtod(argv[2], nullptr);
    Uy = std::strtod(argv[3], nullptr);
  }
  // Each row is measured as it arrives, and a broken strip ends the run
  // before the result line, as it would have before a pass over a whole image.
  meters::GridMeter meter(image.width(), image.height(), Ux, Uy, meters::GridLevel::FromWord(argv[argc - 1]));
  while (const std::uint16_t *row = image.ReadRow()) meter.AddRow(row);
  if (image.failed()) return Fail(image);

  const meters::Measure m = meter.Result();
  meters::CheckedOutput out;
  out.Print("%lf\t%lf\n", m.length, m.area);
  return out.Close();
}
