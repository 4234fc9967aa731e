// Plain measurements of a whole image, the reference that both programs must
// agree with bit for bit: the pixel sides and the framed bilinear field in
// the plainest loops, with the programs' order of additions and nothing
// skipped. Used by the tests and by the fuzz harness.
#ifndef TESTS_PLAIN_H
#define TESTS_PLAIN_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The line a program prints: length, tab, area.
std::string Line(double length, double area);

// What `gridmeter FILE Ux Uy word` prints for the image of width x height
// samples, row after row.
std::string PlainGrid(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples, double Ux,
                      double Uy, const std::string &word);

// The length and area that `curvemeter FILE Ux Uy segment word` prints for
// that image, as doubles.
struct CurveSums {
  double length = 0, area = 0;
};
CurveSums PlainCurveSums(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples,
                         double Ux, double Uy, int segment, const std::string &word);

// What `curvemeter FILE Ux Uy segment word` prints for that image.
std::string PlainCurve(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples, double Ux,
                       double Uy, int segment, const std::string &word);


#endif
