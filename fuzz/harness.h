// What the in-process fuzz targets share: the input served to the reader as
// a stream over memory (or a file), the reader's handles and block sizes,
// readings of the input through a handle with the checks of what a handle
// promises, and the words a program's run takes from the input's last byte.
//
// Everything here goes through the library's public header: the targets
// see the reader as any caller does.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "meters.h"

namespace fuzz {

// --- The input ---------------------------------------------------------------------

// The path that the reader is given, and that every diagnostic shows.
const char *Path();
// Makes `data` the input while it lives. By default a handle gets a stdio
// stream over the bytes in memory (fopencookie); with METERS_FUZZ_INPUT=file
// in the environment they are written to Path() in /dev/shm instead, and a
// handle opens that with fopen, as the programs do. When the run ends,
// every handle of the harness drops what it holds (see Read), and the file
// goes: libFuzzer ends with _Exit, which runs no atexit handler.
class Serve {
 public:
  Serve(const std::uint8_t *data, std::size_t size);
  ~Serve();
  Serve(const Serve &) = delete;
  Serve &operator=(const Serve &) = delete;
};
// True when the input is served from memory: only then can the harness see
// the streams that a handle opens and closes.
bool InMemory();
// A new stream over the served bytes, which counts itself in `*open` from
// now until it is closed; null in file mode.
std::FILE *OpenServed(int *open);

// Bytes per refill of the reader's buffer, picked by two bits: the whole
// buffer, or a small odd block, so that small inputs cross block ends
// (always the whole buffer with METERS_FUZZ_WHOLE_BLOCKS in the environment).
std::size_t Block(unsigned bits);

// Reports a finding on standard error and aborts.
[[noreturn]] void Finding(const std::string &what);

// --- Readings through a handle ----------------------------------------------------------

// What one reading of the input gave.
struct Reading {
  std::uint32_t width = 0, height = 0;  // once the handle opened the input
  int bits = 0;
  std::vector<std::uint16_t> samples;   // the rows read, one after the other
  std::string warnings;                 // "PATH : TEXT (warning).\n" each, in order
  rif::Failure failure;                 // status 0 when nothing failed
  bool in_description = false;          // the failure came from ReadDescription
  bool no_row_memory = false;           // the harness could not have a row for ReadRowInto
  bool interrupted = false;             // the sink's exception came through the handle

  // Empties the reading for the next run. The targets keep their readings
  // from run to run: a fresh block of a hundred KB costs more page faults
  // under the sanitizer than the run's reading. One huge row's block goes.
  void Clear();
  static constexpr std::size_t kLargestKept = std::size_t{1} << 18;
};

// The reading as a finding shows it.
std::string Shown(const Reading &reading);

// Samples that a run may decode: the targets run the inputs whose rows end
// within it (or with the first row beyond it), so that a small file whose
// strips all point at one long LZW run cannot make a run take seconds. The
// claimed size is not limited: a huge row that fails early costs no more
// than a small one.
constexpr std::size_t kBudget = std::size_t{1} << 16;

enum class Rows { kReadRow, kReadRowInto };

struct Plan {
  unsigned block = 0;        // the handle: Block(block) bytes per refill
  Rows rows = Rows::kReadRow;
  bool description = false;  // ReadDescription, twice, before the rows
  bool close = false;        // Close once the reading ends well
  bool interrupt = false;    // the warning sink throws at the first warning
  std::size_t budget = kBudget;
};

// Reads the served input by `plan` into `reading`, through one of four
// handles kept from run to run (one per block size: each holds a 256 KB
// buffer, which the sanitizer's allocator would map afresh every time).
// Within a run, a reading on a handle that an earlier one used opens it
// again over what that one left; at the end of the run each handle is
// closed, so that the run frees all it took (libFuzzer checks for leaks
// after a run whose mallocs and frees differ in number, at a thousand times
// its cost) and nothing of one input is left for the next.
// Along the way it checks what a handle promises, and aborts with a finding
// where it breaks it: the row before stays as it was while the next is
// read, null (or false) follows the last row with no failure, a failure
// closes the stream and is final, Close closes the stream too, and an
// exception from the sink passes through, the handle then failed. Returns
// false when rows are left once `plan.budget` samples are read.
bool Read(const Plan &plan, Reading &reading);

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
  bool usage = false;             // the count of words is wrong, or the threshold holds no number
  double Ux = 1, Uy = 1;
  int segment = 1;
  std::string threshold;
};
Words Choose(bool curvemeter, unsigned last);

}  // namespace fuzz

#endif
