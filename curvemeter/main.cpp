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
#include <algorithm>
#include <climits>
#include <cmath>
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
#ifdef METERS_FUZZ
  throw RunEnded{1};  // the fuzz harness reads on (see rif.h)
#else
  std::exit(1);
#endif
}

// atoi's result for every number an int holds, clamped instead of undefined
// beyond that.
std::int32_t ToInt(const char *word) {
  long value = std::strtol(word, nullptr, 10);
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

// `count` items of `size` bytes, or null when they cannot be had, also when
// their byte size cannot be represented.
template <typename T>
T *Allocate(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T *>(std::malloc(count * sizeof(T)));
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

// Settling cells whole. A cell whose four corners lie on one side of 0, and
// well away from it, needs no sub-grid. Its computed sub-grid values differ
// from the exact bilinear values, weighted means of the corners, by less
// than 2^-47 M, M being the largest corner magnitude (about fifty roundings
// of at most 2^-53 M each), and M is at most 65536 + |offset|. So when every
// corner exceeds the margin (65536 + |offset|) 2^-40 + 2^-1000 (the last
// term for the roundings of numbers too small to be normal), every sub-grid
// value is positive, every sub-cell is pattern 15, and the cell adds Ux Uy
// once per sub-cell, in order; when every corner is below minus the margin,
// the cell adds nothing. All other cells take the sub-grid.
constexpr std::int8_t kIn = 1, kOut = 2;  // a point beyond the margin; 0 near 0

// The measurement, fed one field row at a time. The field F has rows -1 to
// height and columns -1 to width: image points are sign * s + offset, the
// frame holds offset, the value of a sample 0. Only two field rows are kept:
// double i + 1 of a row holds column i. Every cell of the field, border cells
// included, is resampled into segment x segment sub-cells, Ux by Uy each.
// Cells go row by row, and sub-cells row by row within a cell: that is the
// order of the additions, and so part of the printed result.
class Meter {
 public:
#ifdef METERS_FUZZ
  // The program leaves its memory to the exit; the fuzz harness runs on.
  Meter() = default;
  Meter(const Meter &) = delete;
  Meter &operator=(const Meter &) = delete;
  ~Meter();
#endif
  // False when the memory cannot be had.
  bool Allocate(std::uint32_t width, std::int32_t segment, double Ux, double Uy, double sign, double offset);
  // Adds the row of cells between the last field row (at first the frame
  // above the image) and the next one: the image row `samples`, or the
  // frame below the image when it is null.
  void AddRow(const std::uint16_t *samples);
  double length = 0.0, area = 0.0;

 private:
  void AddCells(const double *above, const double *below, const std::int8_t *over, const std::int8_t *under);
  std::int8_t Class(double value) const;

  std::uint32_t width_ = 0;
  std::size_t segments_ = 1, points_ = 2;
  double Ux_ = 1, Uy_ = 1, UxUy_ = 1, sign_ = 1, offset_ = 0;
  double margin_ = 0;  // the field values settled as in or out lie beyond it
  double *rows_[2] = {};  // the field rows above and below the cells, in turn
  std::int8_t *classes_[2] = {};  // their points, as kIn, kOut or 0
  std::int8_t *class_of_ = nullptr;  // the class of each sample value's field value
  bool started_ = false;
  // The sub-grid of one cell, (segment + 1)^2 points: row k lies k / segment
  // of the way down the cell, column k as far across. Allocated once.
  double **G_ = nullptr;
  double *fraction_ = nullptr, *along_ = nullptr, *twist_ = nullptr;
};

bool Meter::Allocate(std::uint32_t width, std::int32_t segment, double Ux, double Uy, double sign,
                     double offset) {
  width_ = width;
  segments_ = static_cast<std::size_t>(segment);
  points_ = segments_ + 1;
  Ux_ = Ux;
  Uy_ = Uy;
  UxUy_ = Ux * Uy;
  sign_ = sign;
  offset_ = offset;
  // Every field value is at most 65536 + |offset| in magnitude (see the
  // note on settling cells above). With an offset beyond 2^999, infinite or
  // NaN, no cell is settled.
  margin_ = std::isfinite(offset) && std::fabs(offset) < 0x1p999 ? (65536 + std::fabs(offset)) * 0x1p-40 + 0x1p-1000
                                                                   : HUGE_VAL;
  const std::size_t columns = static_cast<std::size_t>(width) + 2;
  for (double *&row : rows_)
    if ((row = ::Allocate<double>(columns)) == nullptr) return false;
  for (std::int8_t *&row : classes_)
    if ((row = ::Allocate<std::int8_t>(columns)) == nullptr) return false;
  // The field value of a sample depends on the sample alone, and so does its
  // class: one table for all, from the same expression as the field's.
  if ((class_of_ = ::Allocate<std::int8_t>(65536)) == nullptr) return false;
  for (unsigned s = 0; s < 65536; ++s) class_of_[s] = Class(sign_ * static_cast<std::uint16_t>(s) + offset_);
  if (points_ > SIZE_MAX / points_ || points_ * points_ > SIZE_MAX / sizeof(double) ||
      points_ * points_ * sizeof(double) > MemoryLimit())
    return false;
  if ((G_ = ::Allocate<double *>(points_)) == nullptr) return false;
  for (std::size_t m = 0; m < points_; ++m)
    if ((G_[m] = ::Allocate<double>(points_)) == nullptr) return false;
  fraction_ = ::Allocate<double>(points_);
  along_ = ::Allocate<double>(points_);
  twist_ = ::Allocate<double>(points_);
  if (fraction_ == nullptr || along_ == nullptr || twist_ == nullptr) return false;
  for (std::size_t k = 0; k < points_; ++k) fraction_[k] = static_cast<double>(k) / segment;
  return true;
}

#ifdef METERS_FUZZ
// Allocate stops at the first block it cannot have, and leaves the later
// ones as they were: null, or in G_, not yet written.
Meter::~Meter() {
  for (double *row : rows_) std::free(row);
  for (std::int8_t *row : classes_) std::free(row);
  std::free(class_of_);
  if (G_ != nullptr)
    for (std::size_t m = 0; m < points_ && G_[m] != nullptr; ++m) std::free(G_[m]);
  std::free(G_);
  std::free(fraction_);
  std::free(along_);
  std::free(twist_);
}
#endif

void Meter::AddRow(const std::uint16_t *samples) {
  const std::size_t columns = static_cast<std::size_t>(width_) + 2;
  const std::int8_t frame = Class(offset_);
  if (!started_) {  // the top frame row
    std::fill(rows_[0], rows_[0] + columns, offset_);
    std::fill(classes_[0], classes_[0] + columns, frame);
    started_ = true;
  }
  double *below = rows_[1];
  std::int8_t *classes = classes_[1];
  if (samples != nullptr) {
    below[0] = below[columns - 1] = offset_;
    classes[0] = classes[columns - 1] = frame;
    for (std::uint32_t i = 0; i < width_; ++i) below[i + 1] = sign_ * samples[i] + offset_;
    for (std::uint32_t i = 0; i < width_; ++i) classes[i + 1] = class_of_[samples[i]];
  } else {
    std::fill(below, below + columns, offset_);
    std::fill(classes, classes + columns, frame);
  }
  AddCells(rows_[0], below, classes_[0], classes);
  std::swap(rows_[0], rows_[1]);
  std::swap(classes_[0], classes_[1]);
}

std::int8_t Meter::Class(double value) const { return value > margin_ ? kIn : value < -margin_ ? kOut : 0; }

// Bilinear interpolation of a cell at (u, v), v along the row and u down the
// column, in exactly this order of operations:
//   G(u, v) = ((dv v + F00) + du u) + (v dd) u
// The corners too are computed, not copied, so that the same roundings (and
// signs of zero) apply everywhere. Cells are sorted a chunk at a time.
void Meter::AddCells(const double *above, const double *below, const std::int8_t *over, const std::int8_t *under) {
  constexpr std::uint32_t kChunk = 512;
  constexpr std::uint64_t kInside = 0x0101010101010101, kOutside = 0x0202020202020202;  // eight settled cells
  std::int8_t code[kChunk];  // kIn or kOut for a settled cell, 0 for the others
  const std::size_t segments = segments_, points = points_, subcells = segments * segments;
  const double Ux = Ux_, Uy = Uy_, UxUy = UxUy_;
  double length = this->length, area = this->area;
  for (std::uint32_t first = 0; first <= width_; first += kChunk) {
    const std::uint32_t n = std::min(kChunk, width_ + 1 - first);
    const double *a = above + first, *b = below + first;
    const std::int8_t *ca = over + first, *cb = under + first;
    for (std::uint32_t k = 0; k < n; ++k) code[k] = static_cast<std::int8_t>(ca[k] & ca[k + 1] & cb[k] & cb[k + 1]);
    for (std::uint32_t k = 0; k < n;) {
      // Eight settled cells at a time where they come in runs.
      if (n - k >= 8) {
        std::uint64_t eight;
        std::memcpy(&eight, code + k, sizeof eight);
        if (eight == kOutside || eight == kInside) {
          if (eight == kInside)
            for (std::size_t left = 8 * subcells; left > 0; --left) area += UxUy;
          k += 8;
          continue;
        }
      }
      if (code[k] == kOut) {
        ++k;
        continue;
      }
      if (code[k] == kIn) {
        for (std::size_t left = subcells; left > 0; --left) area += UxUy;
        ++k;
        continue;
      }
      const double F00 = a[k], F01 = a[k + 1], F10 = b[k], F11 = b[k + 1];
      const double dv = F01 - F00, du = F10 - F00, dd = ((F11 - F00) - dv) - du;
      if (segments == 1) {
        const double G00 = ((dv * 0.0 + F00) + du * 0.0) + (0.0 * dd) * 0.0;
        const double G01 = ((dv * 1.0 + F00) + du * 0.0) + (1.0 * dd) * 0.0;
        const double G10 = ((dv * 0.0 + F00) + du * 1.0) + (0.0 * dd) * 1.0;
        const double G11 = ((dv * 1.0 + F00) + du * 1.0) + (1.0 * dd) * 1.0;
        MeasureSubCell(G00, G01, G10, G11, Ux, Uy, UxUy, &length, &area);
        ++k;
        continue;
      }
      // The parts that depend on the column alone, then the rows.
      for (std::size_t j = 0; j < points; ++j) {
        along_[j] = dv * fraction_[j] + F00;
        twist_[j] = fraction_[j] * dd;
      }
      for (std::size_t m = 0; m < points; ++m) {
        const double u = fraction_[m], duu = du * u;
        double *g = G_[m];
        for (std::size_t j = 0; j < points; ++j) g[j] = (along_[j] + duu) + twist_[j] * u;
      }
      for (std::size_t m = 0; m < segments; ++m) {
        const double *g0 = G_[m], *g1 = G_[m + 1];
        for (std::size_t j = 0; j < segments; ++j)
          MeasureSubCell(g0[j], g0[j + 1], g1[j], g1[j + 1], Ux, Uy, UxUy, &length, &area);
      }
      ++k;
    }
  }
  this->length = length;
  this->area = area;
}

// Reads the rows that are left, for the reader's messages.
void Drain() {
  while (ReadImageRow() != nullptr) {
  }
}

}  // namespace

int main(int argc, char **argv) {
  double Ux = 1.0, Uy = 1.0;
  std::int32_t segment = 1;
  if (argc < 3 || argc > 6) Error("usage : curvemeter TIFF {Ux Uy} {segment} threshold");

  std::uint32_t width, height;
  OpenImageFile(argv[1], &width, &height, nullptr);

  if (argc >= 5) {
    Ux = std::strtod(argv[2], nullptr);
    Uy = std::strtod(argv[3], nullptr);
  }
  // The whole image is read before a word or the memory is refused: a broken
  // strip further on in the file is reported instead.
  if (argc == 4 || argc == 6) {  // the segment is always second to last
    segment = ToInt(argv[argc - 2]);
    if (segment <= 0) {
      Drain();
      Error("bad segment number.");
    }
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

  // The field rows are taken once the first image row is there, so that a
  // file broken from its first row costs none of them.
  const std::uint16_t *first = ReadImageRow();
  Meter meter;
  if (!meter.Allocate(width, segment, Ux, Uy, sign, offset)) {
    Drain();
    Error("memory allocation error.");
  }
  meter.AddRow(first);
  for (std::uint32_t j = 1; j < height; ++j) meter.AddRow(ReadImageRow());
  meter.AddRow(nullptr);
  CloseImageFile();
  std::printf("%lf\t%lf\n", meter.length, meter.area);
  return 0;
}
