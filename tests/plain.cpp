// Plain measurements of a whole image (see plain.h).
#include "plain.h"

#include <cstdio>
#include <cstdlib>

#include "field.h"
#include "typical.h"

// Sized for any double: %lf writes the whole integer part, over 300 digits
// for the largest.
std::string Line(double length, double area) {
  // A null buffer with size 0 makes snprintf return the text's length without writing anything.
  // The string is one longer, for the NUL that the second call writes, and pop_back then drops
  // that NUL. Length 4 and area 2 give "4.000000", a tab, "2.000000" and a newline: 18 characters.
  const int size = std::snprintf(nullptr, 0, "%lf\t%lf\n", length, area);
  std::string line(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(line.data(), line.size(), "%lf\t%lf\n", length, area);
  line.pop_back();
  return line;
}

// Pixel sides in row-major order: top and left of each pixel, the right end
// of each row, then the bottom of the last row.
std::string PlainGrid(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples, double Ux,
                      double Uy, const std::string &word) {
  // "-100" selects samples 0 to 100, and "100" selects 100 to 65535.
  long lower = 0, upper = 65535;
  if (word[0] == '-')
    upper = std::atol(word.c_str() + 1);
  else
    lower = std::atol(word.c_str());
  auto in = [&](long s) { return s >= lower && s <= upper; };
  // Points beyond the image count as samples of 0, so an edge side counts when a pixel's selection
  // differs from what 0 gives.
  const bool border = in(0);
  auto at = [&](std::uint32_t j, std::uint32_t i) { return in(samples[std::size_t{j} * width + i]); };
  double length = 0;
  std::uint64_t count = 0;
  for (std::uint32_t j = 0; j < height; ++j) {
    for (std::uint32_t i = 0; i < width; ++i) {
      count += at(j, i);
      // Top sides add Ux and left sides add Uy, then each row's right end and the last row's
      // bottom are added, in that order. For a 1x1 image of 200 with word "100", 0 is out and the
      // pixel is in, so the length sums Ux + Uy + Uy + Ux.
      if (at(j, i) != (j > 0 ? at(j - 1, i) : border)) length += Ux;
      if (at(j, i) != (i > 0 ? at(j, i - 1) : border)) length += Uy;
    }
    if (at(j, width - 1) != border) length += Uy;
  }
  for (std::uint32_t i = 0; i < width; ++i)
    if (at(height - 1, i) != border) length += Ux;
  // Area is multiplied once, at the end, rather than summed per pixel.
  return Line(length, Ux * Uy * static_cast<double>(count));
}

std::string PlainCurve(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples, double Ux,
                       double Uy, int segment, const std::string &word) {
  const CurveSums sums = PlainCurveSums(width, height, samples, Ux, Uy, segment, word);
  return Line(sums.length, sums.area);
}

// The framed field, every cell's sub-grid with its points near the level
// and its saddles decided exactly (the library's field.h, which
// exact_model_test.cpp checks against an exact model of its own), every
// sub-cell's pattern.
CurveSums PlainCurveSums(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples,
                         double Ux, double Uy, int segment, const std::string &word) {
  // With "100", a sample of 130 gives 130 - 100 = 30; with "-100" it gives -130 + 100 = -30. The
  // field is therefore >= 0 just on the chosen side.
  const double sign = word[0] == '-' ? -1.0 : 1.0;
  const double offset = word[0] == '-' ? std::atof(word.c_str() + 1) : -std::atof(word.c_str());
  const double near = meters::field::NearMargin(offset);
  // The one-point frame holds offset, the value a sample of 0 gives, so curves close at the image
  // edge. Lead plus offset is each point's value for the exact model.
  const std::size_t w = width + 2, h = height + 2;
  std::vector<double> F(w * h, offset), lead(w * h, 0.0);
  for (std::size_t j = 0; j < height; ++j)
    for (std::size_t i = 0; i < width; ++i) {
      lead[(j + 1) * w + i + 1] = sign * samples[j * width + i];
      F[(j + 1) * w + i + 1] = sign * samples[j * width + i] + offset;
    }
  // From here on, Ux and Uy are the sides of one sub-cell.
  Ux /= segment;
  Uy /= segment;
  double length = 0, area = 0;
  std::vector<double> G((segment + 1) * (segment + 1));
  // Cells lie between neighbouring framed points, (width + 1) x (height + 1) of them; a 1x1 image
  // has 4.
  for (std::size_t j = 0; j + 1 < h; ++j)
    for (std::size_t i = 0; i + 1 < w; ++i) {
      const double F00 = F[j * w + i], F01 = F[j * w + i + 1], F10 = F[(j + 1) * w + i], F11 = F[(j + 1) * w + i + 1];
      // G = F00 + dv v + du u + dd u v, with u going down the rows and v across. The terms are
      // grouped exactly this way so the sums match bit for bit; u = v = 0 gives F00 exactly.
      const double dv = F01 - F00, du = F10 - F00, dd = ((F11 - F00) - dv) - du;
      for (int m = 0; m <= segment; ++m)
        for (int n = 0; n <= segment; ++n) {
          const double u = static_cast<double>(m) / segment, v = static_cast<double>(n) / segment;
          G[m * (segment + 1) + n] = ((dv * v + F00) + du * u) + (v * dd) * u;
        }
      const double corners[4] = {F00, F01, F10, F11};
      const meters::field::Exact exacts[4] = {{lead[j * w + i], offset},
                                              {lead[j * w + i + 1], offset},
                                              {lead[(j + 1) * w + i], offset},
                                              {lead[(j + 1) * w + i + 1], offset}};
      const meters::field::ExactCell exact(corners, exacts, static_cast<std::uint64_t>(segment));
      // Near points are resolved before any sub-cell is classified; the callback ignores the two
      // indices it receives.
      meters::field::ResolveNear(exact, segment + 1, near, G.data(), [](std::size_t, std::size_t) {});
      for (int m = 0; m < segment; ++m)
        for (int n = 0; n < segment; ++n) {
          const double C0 = G[m * (segment + 1) + n], C1 = G[m * (segment + 1) + n + 1];
          const double C2 = G[(m + 1) * (segment + 1) + n], C3 = G[(m + 1) * (segment + 1) + n + 1];
          // The exact model decides saddle sub-cell (m, n) from its computed corner sum, with four
          // times the margin.
          auto joined = [&](double sum) {
            return meters::field::Joined(exact, static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(n), sum,
                                         4 * near);
          };
          // Bit k is set when corner Ck is inside (>= 0, so a NaN is outside); C0 and C1 are the
          // top pair. Each case reorders the corners so its Case_ function sees its pattern in one
          // standard place. Codes 1, 2, 4 and 8 have one corner in, and 3, 5, 10 and 12 an
          // adjacent pair, with Ux and Uy swapped for a vertical pair. Codes 6 and 9 are diagonal
          // saddles, and 7, 11, 13 and 14 have three corners in. C0 = 1, C3 = 2 and the others -1
          // give code 9.
          switch ((C0 >= 0) | (C1 >= 0) << 1 | (C2 >= 0) << 2 | (C3 >= 0) << 3) {
            case 1: Case_1(Ux, Uy, C0, C1, C2, C3, &length, &area); break;
            case 2: Case_1(Ux, Uy, C1, C0, C3, C2, &length, &area); break;
            case 3: Case_3(Ux, Uy, C0, C1, C2, C3, &length, &area); break;
            case 4: Case_1(Ux, Uy, C2, C3, C0, C1, &length, &area); break;
            case 5: Case_3(Uy, Ux, C0, C2, C1, C3, &length, &area); break;
            case 6: Case_9(Ux, Uy, C1, C0, C3, C2, joined(SaddleSum(C1, C0, C3, C2)), &length, &area); break;
            case 7: Case_7(Ux, Uy, C0, C1, C2, C3, &length, &area); break;
            case 8: Case_1(Ux, Uy, C3, C2, C1, C0, &length, &area); break;
            case 9: Case_9(Ux, Uy, C0, C1, C2, C3, joined(SaddleSum(C0, C1, C2, C3)), &length, &area); break;
            case 10: Case_3(Uy, Ux, C1, C3, C0, C2, &length, &area); break;
            case 11: Case_7(Ux, Uy, C1, C0, C3, C2, &length, &area); break;
            case 12: Case_3(Ux, Uy, C3, C2, C1, C0, &length, &area); break;
            case 13: Case_7(Ux, Uy, C2, C3, C0, C1, &length, &area); break;
            case 14: Case_7(Ux, Uy, C3, C2, C1, C0, &length, &area); break;
            case 15: area += Ux * Uy; break;
          }
        }
    }
  return {length, area};
}
