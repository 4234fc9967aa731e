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
// and the enclosed area. Errors go to standard error with exit status 1.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "rif.h"
#include "typical.h"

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

// Resizes `block` to `count` items of `size` bytes; a byte size that cannot
// be represented fails like a refused allocation.
void *Resize(void *block, std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) Error("memory allocation error.");
  void *grown = std::realloc(block, count * size);
  if (grown == nullptr) Error("memory allocation error.");
  return grown;
}

void PutDouble(unsigned char *block, std::size_t k, double value) {
  std::memcpy(block + k * sizeof value, &value, sizeof value);
}

// Turns the reader's sample rows into the signed field F, in their own
// storage: F has rows -1 to height and columns -1 to width, and the result's
// entry j + 1, double i + 1 holds F[j][i]. Image points are sign * s + offset;
// the frame holds offset, the value of a sample 0. One border row serves as
// both the top and the bottom frame.
//
// The rows and the pointer array are grown in place rather than copied, so
// the field costs no second image. That is safe only in the orders used:
// rows from the last to the first, so that entry j + 1 is overwritten only
// after row j + 1 has moved on to entry j + 2; and within a row, columns from
// the last to the first, each sample read before its column is written. The
// double of column i covers the bytes of samples 4i + 4 to 4i + 7, all read
// already; column -1, over samples 0 to 3, is written last. The accesses go
// through memcpy because 16-bit samples and doubles share the block.
double **MakeField(std::uint16_t **rows, std::uint32_t width, std::uint32_t height, double sign,
                   double offset) {
  const std::size_t columns = static_cast<std::size_t>(width) + 2;
  auto *entry = static_cast<unsigned char *>(
      Resize(rows, static_cast<std::size_t>(height) + 2, sizeof(double *)));
  auto *border = static_cast<unsigned char *>(Resize(nullptr, columns, sizeof(double)));
  for (std::size_t k = 0; k < columns; ++k) PutDouble(border, k, offset);
  std::memcpy(entry + (static_cast<std::size_t>(height) + 1) * sizeof(double *), &border, sizeof border);

  for (std::uint32_t j = height; j-- > 0;) {
    unsigned char *block;
    std::memcpy(&block, entry + j * sizeof block, sizeof block);
    block = static_cast<unsigned char *>(Resize(block, columns, sizeof(double)));
    PutDouble(block, columns - 1, offset);
    for (std::uint32_t i = width; i-- > 0;) {
      std::uint16_t s;
      std::memcpy(&s, block + i * sizeof s, sizeof s);
      PutDouble(block, i + 1, sign * s + offset);
    }
    PutDouble(block, 0, offset);
    std::memcpy(entry + (j + 1) * sizeof block, &block, sizeof block);
  }
  std::memcpy(entry, &border, sizeof border);
  return reinterpret_cast<double **>(entry);
}

// Measures one sub-cell with corners C0 (top left), C1 (right of C0), C2
// (below C0) and C3. A corner is inside when its value is >= 0, so a value of
// exactly 0 is inside; a NaN is outside. Each pattern is handed to the typical
// cell that it is a rotation or reflection of, with the corners reordered into
// that cell's frame. Patterns 5 and 10 lie along the column edges and so swap
// the sizes. Both saddles (6 and 9) go to Case_9, which pairs the crossings by
// the sign of the corner sum, 0 counting as inside.
//
//     C0 --Ux-- C1        picture: C0 C1 / C2 C3, '#' inside, '.' outside
//     |          |
//     Uy         |
//     |          |
//     C2 ------ C3
inline void MeasureSubCell(double C0, double C1, double C2, double C3, double Ux, double Uy,
                           double UxUy, double *length, double *area) {
  const int pattern = (C0 >= 0) | (C1 >= 0) << 1 | (C2 >= 0) << 2 | (C3 >= 0) << 3;
  switch (pattern) {
    case 0:  /* .. / .. */ break;
    case 1:  /* #. / .. */ Case_1(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 2:  /* .# / .. */ Case_1(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 3:  /* ## / .. */ Case_3(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 4:  /* .. / #. */ Case_1(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 5:  /* #. / #. */ Case_3(Uy, Ux, C0, C2, C1, C3, length, area); break;
    case 6:  /* .# / #. */ Case_9(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 7:  /* ## / #. */ Case_7(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 8:  /* .. / .# */ Case_1(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 9:  /* #. / .# */ Case_9(Ux, Uy, C0, C1, C2, C3, length, area); break;
    case 10: /* .# / .# */ Case_3(Uy, Ux, C1, C3, C0, C2, length, area); break;
    case 11: /* ## / .# */ Case_7(Ux, Uy, C1, C0, C3, C2, length, area); break;
    case 12: /* .. / ## */ Case_3(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 13: /* #. / ## */ Case_7(Ux, Uy, C2, C3, C0, C1, length, area); break;
    case 14: /* .# / ## */ Case_7(Ux, Uy, C3, C2, C1, C0, length, area); break;
    case 15: /* ## / ## */ *area += UxUy; break;
  }
}

// The largest sub-grid worth allocating. Beyond the machine's memory the heap
// may still promise address space, but filling the sub-grid, which the first
// cell does, would end the process without a word.
std::size_t MemoryLimit() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return SIZE_MAX;
  return static_cast<unsigned long>(pages) > SIZE_MAX / static_cast<unsigned long>(size)
             ? SIZE_MAX
             : static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
}

// Resamples every cell of the field, border cells included, into segment x
// segment sub-cells and adds each sub-cell's boundary and inside area to the
// sums. Ux and Uy are the sizes of one sub-cell. Cells go row by row, and
// sub-cells row by row within a cell: that is the order of the additions, and
// so part of the printed result.
void Measure(const double *const *F, std::uint32_t width, std::uint32_t height, std::int32_t segment,
             double Ux, double Uy, double *length, double *area) {
  // The sub-grid of one cell, (segment + 1)^2 points, allocated once; its row
  // k lies k / segment of the way down the cell, its column k as far across.
  const std::size_t segments = static_cast<std::size_t>(segment), points = segments + 1;
  if (points > SIZE_MAX / points || points * points > SIZE_MAX / sizeof(double) ||
      points * points * sizeof(double) > MemoryLimit())
    Error("memory allocation error.");
  auto **G = static_cast<double **>(Resize(nullptr, points, sizeof(double *)));
  for (std::size_t m = 0; m < points; ++m) G[m] = static_cast<double *>(Resize(nullptr, points, sizeof(double)));
  auto *fraction = static_cast<double *>(Resize(nullptr, points, sizeof(double)));
  for (std::size_t k = 0; k < points; ++k) fraction[k] = static_cast<double>(k) / segment;
  // The parts of the interpolation that depend on the column alone.
  auto *along = static_cast<double *>(Resize(nullptr, points, sizeof(double)));
  auto *twist = static_cast<double *>(Resize(nullptr, points, sizeof(double)));

  const double UxUy = Ux * Uy;
  for (std::uint32_t j = 0; j <= height; ++j) {
    const double *above = F[j], *below = F[j + 1];
    for (std::uint32_t i = 0; i <= width; ++i) {
      const double F00 = above[i], F01 = above[i + 1], F10 = below[i], F11 = below[i + 1];
      const double dv = F01 - F00, du = F10 - F00, dd = ((F11 - F00) - dv) - du;
      // Bilinear interpolation, G(u, v) = ((dv v + F00) + du u) + (v dd) u,
      // in exactly this order of operations: the corners too are computed,
      // not copied, so that the same roundings (and signs of zero) apply.
      if (segment == 1) {
        const double G00 = ((dv * 0.0 + F00) + du * 0.0) + (0.0 * dd) * 0.0;
        const double G01 = ((dv * 1.0 + F00) + du * 0.0) + (1.0 * dd) * 0.0;
        const double G10 = ((dv * 0.0 + F00) + du * 1.0) + (0.0 * dd) * 1.0;
        const double G11 = ((dv * 1.0 + F00) + du * 1.0) + (1.0 * dd) * 1.0;
        MeasureSubCell(G00, G01, G10, G11, Ux, Uy, UxUy, length, area);
        continue;
      }
      for (std::size_t n = 0; n < points; ++n) {
        along[n] = dv * fraction[n] + F00;
        twist[n] = fraction[n] * dd;
      }
      for (std::size_t m = 0; m < points; ++m) {
        const double u = fraction[m], duu = du * u;
        double *g = G[m];
        for (std::size_t n = 0; n < points; ++n) g[n] = (along[n] + duu) + twist[n] * u;
      }
      for (std::size_t m = 0; m < segments; ++m) {
        const double *g0 = G[m], *g1 = G[m + 1];
        for (std::size_t n = 0; n < segments; ++n)
          MeasureSubCell(g0[n], g0[n + 1], g1[n], g1[n + 1], Ux, Uy, UxUy, length, area);
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  double Ux = 1.0, Uy = 1.0;
  std::int32_t segment = 1;
  double length = 0.0, area = 0.0;
  if (argc < 3 || argc > 6) Error("usage : curvemeter TIFF {Ux Uy} {segment} threshold");

  std::uint32_t width, height;
  std::uint16_t **rows;
  ReadImageFile(argv[1], &width, &height, nullptr, &rows, nullptr);

  if (argc >= 5) {
    Ux = std::strtod(argv[2], nullptr);
    Uy = std::strtod(argv[3], nullptr);
  }
  if (argc == 4 || argc == 6) {  // the segment is always second to last
    segment = ToInt(argv[argc - 2]);
    if (segment <= 0) Error("bad segment number.");
    Ux = Ux / segment;
    Uy = Uy / segment;
  }
  // A leading "-" selects the low samples; it is not the threshold's sign.
  // The word 0 gives an offset of -0.0, which counts as inside.
  const char *word = argv[argc - 1];
  double sign = 1.0, offset;
  if (word[0] == '-') {
    sign = -1.0;
    offset = std::strtod(word + 1, nullptr);
  } else {
    offset = -std::strtod(word, nullptr);
  }

  double **F = MakeField(rows, width, height, sign, offset);
  Measure(F, width, height, segment, Ux, Uy, &length, &area);
  std::printf("%lf\t%lf\n", length, area);
  return 0;
}
