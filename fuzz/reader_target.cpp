// Fuzz target for the reader: the row path (OpenImageFile, ReadImageRow,
// CloseImageFile) and ReadImageFile read each input, each with a buffer
// refilled in blocks of a size picked by the input's last byte, and must
// agree on every sample, every warning, the message and the exit status;
// ReadImageFile then reads the input once more with its description.
// Any disagreement aborts, and the input is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness.h"

using namespace fuzz;

namespace {

bool SameGeometry(const Image &a, const Image &b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Serve(data, size);
  const unsigned last = size > 0 ? data[size - 1] : 0;

  static Image rows, whole, described;
  rows.Clear();
  whole.Clear();
  described.Clear();
  bool fits = true;
  rif::block = Block(last);
  const Outcome by_rows = Run([&] {
    fits = ReadRows(rows, kBudget);
    return 0;
  });
  if (!fits) {
    rif::block = rif::kLargestBlock;
    return -1;  // too long to read twice at this speed: kept out of the corpus
  }
  rif::block = Block(last >> 2);
  const Outcome at_once = Run([&] {
    ReadWhole(whole);
    return 0;
  });
  if (by_rows != at_once) Finding("the row path and ReadImageFile end differently", by_rows, at_once);
  if (at_once.status == 0 && (!SameGeometry(rows, whole) || rows.samples != whole.samples))
    Finding("the row path and ReadImageFile give different images");

  rif::block = Block(last >> 4);
  const Outcome description = Run([&] {
    char *text = nullptr;
    ReadImageFile(Path(), &described.width, &described.height, &described.bits, nullptr, &text);
    std::free(text);
    return 0;
  });
  if (description.status == 0 && at_once.status == 0 && !SameGeometry(described, whole))
    Finding("ReadImageFile gives another geometry with the description");
  rif::block = rif::kLargestBlock;
  return 0;
}
