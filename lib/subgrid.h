// meters, internal: one grid cell of the interpolated surface resampled into
// segment x segment sub-cells and measured, for the meters that walk the
// field. Supports any segment whose sub-grid the machine holds; refuses
// (Allocate is false) a sub-grid whose size cannot be represented or exceeds
// the machine's memory.
//
// Bilinear interpolation of a cell at (u, v), v along the row and u down the
// column, in exactly this order of operations:
//   G(u, v) = ((dv v + F00) + du u) + (v dd) u
// with dv = F01 - F00, du = F10 - F00 and dd = ((F11 - F00) - dv) - du; the
// corners too are computed, not copied, so that the same roundings (and
// signs of zero) apply everywhere. Sub-cells go row by row: that is the
// order of the additions to the two sums. The corners are whole numbers
// below 2^16 in size, exact as they are given: the points near 0 and the
// saddles are decided exactly from them (field.h), as curvemeter decides.
#ifndef METERS_SUBGRID_H
#define METERS_SUBGRID_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <unistd.h>

#include "field.h"
#include "typical.h"

namespace meters {

class SubGrid {
 public:
  // False when the sub-grid of `segment` (at least 1) cannot be had.
  bool Allocate(std::size_t segment) {
    segments_ = segment;
    points_ = segment + 1;
    const std::size_t points = points_;
    if (segment == 0 || points > SIZE_MAX / points || points * points > SIZE_MAX / sizeof(double) ||
        points * points * sizeof(double) > MemoryLimit())
      return false;
    grid_.reset(new (std::nothrow) double[points * points]);
    fraction_.reset(new (std::nothrow) double[points]);
    along_.reset(new (std::nothrow) double[points]);
    twist_.reset(new (std::nothrow) double[points]);
    if (grid_ == nullptr || fraction_ == nullptr || along_ == nullptr || twist_ == nullptr) return false;
    for (std::size_t k = 0; k < points; ++k) fraction_[k] = static_cast<double>(k) / static_cast<double>(segment);
    return true;
  }

  // Adds the cell with corners F00 (top left), F01 (right of it), F10 (below
  // it) and F11, whole numbers below 2^16 in size, to the sums; Ux and Uy
  // are the sub-cell's sizes.
  void Measure(double F00, double F01, double F10, double F11, double Ux, double Uy, double UxUy, double *length,
               double *area) {
    const std::size_t segments = segments_, points = points_;
    const double *const grid = grid_.get();
    field::Cell(F00, F01, F10, F11).SubGrid(points, fraction_.get(), along_.get(), twist_.get(), grid_.get());
    const double F[4] = {F00, F01, F10, F11};
    const field::Exact corner[4] = {{F00, 0.0}, {F01, 0.0}, {F10, 0.0}, {F11, 0.0}};
    const field::ExactCell exact(F, corner, segments);
    field::ResolveNear(exact, points, kNear, grid_.get(), [](std::size_t, std::size_t) {});
    for (std::size_t r = 0; r < segments; ++r) {
      const double *g0 = grid + r * points, *g1 = g0 + points;
      for (std::size_t j = 0; j < segments; ++j)
        MeasureSubCell(g0[j], g0[j + 1], g1[j], g1[j + 1], Ux, Uy, UxUy, length, area,
                       [&](double sum) { return field::Joined(exact, r, j, sum, 4 * kNear); });
    }
  }

 private:
  // The largest sub-grid worth allocating. Beyond the machine's memory the
  // heap may still promise address space, but filling the sub-grid, which
  // the first cell does, would end the process without a word.
  static std::size_t MemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return SIZE_MAX;
    return static_cast<unsigned long>(pages) > SIZE_MAX / static_cast<unsigned long>(size)
               ? SIZE_MAX
               : static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
  }

  // The margin of the exact decisions for corners below 2^16 in size.
  static constexpr double kNear = 65536 * 0x1p-40 + 0x1p-1000;

  std::size_t segments_ = 0, points_ = 0;
  std::unique_ptr<double[]> grid_, fraction_, along_, twist_;
};

}  // namespace meters

#endif
