// What the in-process fuzz targets share: the input served to the reader as
// a file, runs with their standard output and error captured and their end
// by an error caught, the two read paths, and the words a run takes from
// the input's last byte.
//
// Built with METERS_FUZZ, where the reader's errors and the programs' own
// throw RunEnded (rif.h) instead of ending the process.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rif.h"

namespace fuzz {

// --- The input ---------------------------------------------------------------------

// The path that the reader is given, and that every diagnostic shows.
const char *Path();
// Makes `data` the file at Path(). By default the reader gets a stream over
// the bytes in memory, through rif::open_file; with METERS_FUZZ_INPUT=file
// in the environment they are written to a file in /dev/shm instead, which
// the reader opens with fopen.
void Serve(const std::uint8_t *data, std::size_t size);

// Bytes per refill of the reader's buffer, picked by two bits: the whole
// buffer, or a small odd block, so that small inputs cross block ends
// (always the whole buffer with METERS_FUZZ_WHOLE_BLOCKS in the environment).
std::size_t Block(unsigned bits);

// --- Runs ----------------------------------------------------------------------------

struct Outcome {
  int status = 0;        // as the process would have ended
  std::string out, err;  // standard output and standard error, exactly
  bool operator==(const Outcome &o) const { return status == o.status && out == o.out && err == o.err; }
  bool operator!=(const Outcome &o) const { return !(*this == o); }
};

// While one lives, standard output and standard error go to memory.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  // Ends the capture: what was written, with `status`.
  Outcome Close(int status);

 private:
  std::FILE *saved_out_, *saved_err_;
  bool open_ = true;
};

// Runs `body` as a process would run it: its output captured, and an error
// that would have ended the process caught, the reader then released.
template <typename Body>
Outcome Run(Body body) {
  Capture capture;
  int status = 0;
  try {
    status = body();
  } catch (const RunEnded &end) {
    status = end.status;
    ReleaseImageFile();
  }
  return capture.Close(status);
}

// Reports a disagreement on the real standard error and aborts: a finding.
[[noreturn]] void Finding(const std::string &what, const Outcome &a, const Outcome &b);
[[noreturn]] void Finding(const std::string &what);

// --- The two read paths ------------------------------------------------------------

struct Image {
  std::uint32_t width = 0, height = 0;
  int bits = 0;
  std::vector<std::uint16_t> samples;  // row after row

  // Empties the image for the next run. The targets keep their images from
  // run to run: a fresh block of a hundred KB costs more page faults under
  // the sanitizer than the run's reading. One huge row's block goes.
  void Clear() {
    width = height = 0;
    bits = 0;
    samples.clear();
    if (samples.capacity() > kLargestKept) std::vector<std::uint16_t>().swap(samples);
  }
  static constexpr std::size_t kLargestKept = std::size_t{1} << 18;
};

// Samples that a run may decode: the targets run the inputs whose rows
// end within it (or with the first row beyond it), so that a small file
// whose strips all point at one long LZW run cannot make a run take
// seconds. The claimed size is not limited: a huge row that fails early
// costs no more than a small one.
constexpr std::size_t kBudget = std::size_t{1} << 16;

// The row path: OpenImageFile, every row, CloseImageFile. Checks that each
// row stays as it was while the next one is read, and that the path ends
// with null. Returns false, the file closed, when rows are left once
// `budget` samples are read.
bool ReadRows(Image &image, std::size_t budget);
// ReadImageFile, whole: every row, the caller's blocks freed.
void ReadWhole(Image &image);
// ReadImageFile for the geometry alone: no strip is read.
void ReadGeometry(Image &image);

// --- The words of a program's run ----------------------------------------------------

// The arguments for one program, from the input's last byte:
//   bits 0-3: the threshold word, from a table of 16 (both sides, fractions,
//             words beyond the samples, NaN and infinity);
//   bits 4-5: the pixel sizes: none, 0.5 x 2, 0.3 x 1.7 (whose sums round)
//             or 1e308 x -0.7;
//   bits 6-7: curvemeter's segment: none, 2, 3 (whose fractions round),
//             or, with bits 4-5 and no
//             sizes, 1, 0 (refused), 1000000 (a sub-grid beyond any memory)
//             or a usage error. gridmeter takes bits 4-7 all set as a usage
//             error and ignores bits 6-7 otherwise.
struct Words {
  std::vector<std::string> argv;  // the program's arguments, argv[0] included
  bool usage = false;             // the count of words is wrong
  double Ux = 1, Uy = 1;
  int segment = 1;
  std::string threshold;
};
Words Choose(bool curvemeter, unsigned last);

}  // namespace fuzz

#endif
