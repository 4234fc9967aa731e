// curvemeter: length and enclosed area of the iso-line of an image taken as a
// bilinearly interpolated surface.
//
//   curvemeter TIFF [Ux Uy] [segment] threshold
//
// Samples are grid points Ux apart along a row and Uy apart along a column. A
// threshold word N measures where samples are at or above N, a word -N where
// they are at or below N; the image is framed by one point of value 0 on
// every side. Each grid cell is resampled into segment x segment sub-cells,
// and the boundary in each sub-cell is made of straight pieces between the
// zero crossings on its edges. The program prints the boundary length, a tab,
// and the enclosed area. Errors go to standard error with exit status 1: a
// pixel size or threshold word in which no number starts gets the usage
// line, as a wrong count of words does, and a result that cannot be written
// is an error too.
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

// The program's own errors come after the rest of the image is read: a
// broken strip further on in the file is reported instead.
int FailAfterRows(rif::ImageFile &image, const char *message) {
  while (image.ReadRow() != nullptr) {
  }
  return image.failed() ? Fail(image) : Fail(message);
}

}  // namespace

int main(int argc, char **argv) {
  constexpr const char *kUsage = "usage : curvemeter TIFF {Ux Uy} {segment} threshold";
  if (argc < 3 || argc > 6) return Fail(kUsage);
  // A word that holds no number at all would read as 0 and measure
  // something else in silence. The segment keeps its own message: a
  // segment of 0 was always refused.
  if (argc >= 5 && (!meters::StartsWithNumber(argv[2], false) || !meters::StartsWithNumber(argv[3], false)))
    return Fail(kUsage);
  if (!meters::CurveLevel::HoldsNumber(argv[argc - 1])) return Fail(kUsage);

  rif::ImageFile image;
  if (!image.Open(argv[1]) || !image.StartRows()) return Fail(image);
  double Ux = 1.0, Uy = 1.0;
  std::int32_t segment = 1;
  if (argc >= 5) {
    Ux = std::strtod(argv[2], nullptr);
    Uy = std::strtod(argv[3], nullptr);
  }
  if (argc == 4 || argc == 6) {  // the segment is always second to last
    segment = meters::ToInt(argv[argc - 2]);
    if (segment <= 0) return FailAfterRows(image, "bad segment number.");
  }
  const meters::CurveLevel level = meters::CurveLevel::FromWord(argv[argc - 1]);

  // The meter's memory is taken once the first image row is there, so that
  // a file broken from its first row costs none of it.
  const std::uint16_t *row = image.ReadRow();
  if (row == nullptr) return Fail(image);
  meters::CurveMeter meter(image.width(), image.height(), segment, Ux, Uy, level);
  if (!meter.ok()) return FailAfterRows(image, "memory allocation error.");
  for (; row != nullptr; row = image.ReadRow()) meter.AddRow(row);
  if (image.failed()) return Fail(image);

  const meters::Measure m = meter.Result();
  meters::CheckedOutput out;
  out.Print("%lf\t%lf\n", m.length, m.area);
  return out.Close();
}
