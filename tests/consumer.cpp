// A consumer of the library for consumer_test: measures a file by both
// models in one pass and prints each result twice, as hexadecimal floats
// (every bit) and as the programs print them.
//
//   consumer TIFF Ux Uy segment word
#include <cstdio>
#include <cstdlib>

#include "meters.h"

int main(int argc, char **argv) {
  if (argc != 6) return 2;
  const double Ux = std::strtod(argv[2], nullptr), Uy = std::strtod(argv[3], nullptr);
  rif::ImageFile image;
  if (!image.Open(argv[1]) || !image.StartRows()) {
    std::printf("%s\n", image.failure().message.c_str());
    return 1;
  }
  meters::GridMeter grid(image.width(), image.height(), Ux, Uy, meters::GridLevel::FromWord(argv[5]));
  meters::CurveMeter curve(image.width(), image.height(), meters::ToInt(argv[4]), Ux, Uy,
                           meters::CurveLevel::FromWord(argv[5]));
  if (!curve.ok()) return 2;
  while (const std::uint16_t *row = image.ReadRow()) {
    grid.AddRow(row);
    curve.AddRow(row);
  }
  if (image.failed()) {
    std::printf("%s\n", image.failure().message.c_str());
    return 1;
  }
  const meters::Measure g = grid.Result(), c = curve.Result();
  std::printf("%a %a %a %a\n", g.length, g.area, c.length, c.area);
  std::printf("%lf\t%lf\n%lf\t%lf\n", g.length, g.area, c.length, c.area);
  return 0;
}
