// meters, internal: when a sum of pixel sides can be counted instead of
// added. The pixel-grid length is a sum of Ux and Uy in a fixed order; when
// no addition of that sum can round, the sides may be counted and multiplied
// out instead, with the same bits. Shared by the meters that give that
// length at one level or at many; refuses nothing, decides only.
#ifndef METERS_EXACT_SUM_H
#define METERS_EXACT_SUM_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace meters {
namespace exact {

// A finite double as m * 2^k with m an odd integer (m = 0 for zero).
struct Binary {
  std::int64_t m = 0;
  int k = 0;
  explicit Binary(double d) {
    if (d == 0) return;
    int exponent;
    m = static_cast<std::int64_t>(std::ldexp(std::frexp(d, &exponent), 53));
    k = exponent - 53;
    for (; m % 2 == 0; m /= 2) ++k;
  }
};

// When at most nx additions of Ux and ny of Uy are all exact, whatever
// their order: both are whole multiples of 2^e, and every partial sum is a
// multiple of 2^e below 2^53 * 2^e in size. The sum of the pass then is
// exactly nx * Ux + ny * Uy, and counting the sides gives it bit for bit.
struct ExactSum {
  bool exact = false;
  std::int64_t x = 0, y = 0;  // Ux and Uy in units of 2^e
  int e = 0;

  ExactSum(double Ux, double Uy, std::uint64_t nx, std::uint64_t ny) {
    if (!std::isfinite(Ux) || !std::isfinite(Uy) || std::fabs(Ux) > 0x1p900 || std::fabs(Uy) > 0x1p900) return;
    Binary bx(Ux), by(Uy);
    e = bx.m == 0 ? by.k : by.m == 0 ? bx.k : std::min(bx.k, by.k);
    const double ux = std::ldexp(static_cast<double>(bx.m), bx.k - e), uy = std::ldexp(static_cast<double>(by.m), by.k - e);
    // A margin of one bit covers the rounding of this bound itself.
    if (static_cast<double>(nx) * std::fabs(ux) + static_cast<double>(ny) * std::fabs(uy) > 0x1p52) return;
    exact = true;
    x = static_cast<std::int64_t>(ux);
    y = static_cast<std::int64_t>(uy);
  }

  // The length of h sides of Ux and v of Uy, formed as the counting meter
  // forms it: the count in units of 2^e, scaled once.
  double Length(std::uint64_t h, std::uint64_t v) const {
    return std::ldexp(static_cast<double>(static_cast<std::int64_t>(h) * x + static_cast<std::int64_t>(v) * y), e);
  }
};

}  // namespace exact
}  // namespace meters

#endif
