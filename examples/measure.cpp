// measure: the library from a user's side. Measures each file on a thread of
// its own, by both models in one pass over its rows, and prints a line per
// file in the order given: the path, gridmeter's length and area, then
// curvemeter's (segment 1), or the reader's message. Warnings are collected
// per file and printed with its line.
//
//   measure THRESHOLD TIFF...
//
// for instance `measure 32768 examples/disk.tif` prints
// "examples/disk.tif	160.000000	1256.000000	125.644736	1255.996633".
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "meters.h"

namespace {

// One file's line, or its message; nothing here is shared between threads.
std::string Measure(const std::string &path, const char *word) {
  std::string warnings;
  rif::Options options;
  options.warn = [&warnings](const char *file, const char *text) {
    warnings += rif::WarningLine(file, text);
  };
  rif::ImageFile image(options);
  if (!image.Open(path) || !image.StartRows()) return warnings + rif::ErrorLine(path, image.failure().message);

  meters::GridMeter grid(image.width(), image.height(), 1.0, 1.0, meters::GridLevel::FromWord(word));
  meters::CurveMeter curve(image.width(), image.height(), 1, 1.0, 1.0, meters::CurveLevel::FromWord(word));
  if (!curve.ok()) return path + " : not enough memory\n";
  while (const std::uint16_t *row = image.ReadRow()) {
    grid.AddRow(row);  // keeps a pointer to the row for the next one: the reader keeps it valid
    curve.AddRow(row);
  }
  if (image.failed()) return warnings + rif::ErrorLine(path, image.failure().message);

  const meters::Measure g = grid.Result(), c = curve.Result();
  char line[160];
  std::snprintf(line, sizeof line, "\t%f\t%f\t%f\t%f\n", g.length, g.area, c.length, c.area);
  return warnings + path + line;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage : measure THRESHOLD TIFF...\n");
    return 1;
  }
  std::vector<std::string> lines(static_cast<std::size_t>(argc - 2));
  std::vector<std::thread> threads;
  for (int k = 2; k < argc; ++k)
    threads.emplace_back([&lines, argv, k] { lines[static_cast<std::size_t>(k - 2)] = Measure(argv[k], argv[1]); });
  for (std::thread &t : threads) t.join();
  for (const std::string &line : lines) std::fputs(line.c_str(), stdout);
  return 0;
}
