// Fuzz target for the reader: three readings of each input through
// rif::ImageFile, which must agree on every sample, every warning, the
// failure's message and status. The input's last byte picks:
//   bits 0-1: the block size of the first reading, by ReadRow;
//   bits 2-3: that of the second, by ReadRowInto into the harness's row;
//   bits 4-5: that of the third, which reads the description first;
//   bit 6:    the third's rows, by ReadRowInto when set, else by ReadRow;
//   bit 7:    Close after each reading that ends well (else the next Open
//             on that handle drops the file it holds).
// When the first reading had warnings, a fourth, by ReadRow, has a sink
// that throws at the first: the exception must come through, the handle
// then failed with its own message, and the rows read until then must be
// the first reading's. Each reading also checks the handle's own promises
// (harness.h). Any disagreement aborts, and the input is a finding.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

using namespace fuzz;

namespace {

bool Same(const Reading &a, const Reading &b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits && a.samples == b.samples &&
         a.warnings == b.warnings && a.failure.status == b.failure.status && a.failure.message == b.failure.message;
}

[[noreturn]] void Disagree(const std::string &what, const Reading &a, const Reading &b) {
  Finding(what + "\n" + Shown(a) + "against\n" + Shown(b));
}

// `b` against the first reading `a`, by ReadRow.
void Agree(const std::string &what, const Reading &a, const Reading &b) {
  const bool geometry = a.width == b.width && a.height == b.height && a.bits == b.bits;
  if (b.no_row_memory) {
    // The harness could not have a row of width samples; each of the
    // reader's own rows is as large, so ReadRow failed for want of its
    // first, before any strip was read.
    if (!geometry || a.failure.message != "no allocatable memory for cell." || !a.samples.empty() ||
        !a.warnings.empty())
      Disagree(what + ": the harness had no row, and ReadRow ends otherwise", a, b);
    return;
  }
  if (b.in_description) {
    // The description lies elsewhere in the file, and may be cut off where
    // the rows are whole; nothing of the rows has been read yet.
    const std::string &m = b.failure.message;
    if (!geometry || !b.warnings.empty() || !b.samples.empty() ||
        (m != "missing image description." && m != "no allocatable memory for image description." &&
         m != "unexpected end of file."))
      Disagree(what + ": ReadDescription fails unlike a description", a, b);
    return;
  }
  if (!Same(a, b)) Disagree(what, a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Serve input(data, size);
  const unsigned last = size > 0 ? data[size - 1] : 0;
  const bool close = last >> 7 & 1;

  static Reading by_rows, into, described;
  Plan plan;
  plan.block = last;
  plan.close = close;
  if (!Read(plan, by_rows)) return -1;  // too long to read three times at this speed: kept out of the corpus

  plan.block = last >> 2;
  plan.rows = Rows::kReadRowInto;
  if (!Read(plan, into)) Disagree("ReadRowInto goes on past the budget where ReadRow ended", by_rows, into);
  Agree("ReadRow and ReadRowInto end differently", by_rows, into);

  plan.block = last >> 4;
  plan.rows = last >> 6 & 1 ? Rows::kReadRowInto : Rows::kReadRow;
  plan.description = true;
  if (!Read(plan, described)) Disagree("with the description, the rows go on past the budget", by_rows, described);
  Agree("the rows read after the description end differently", by_rows, described);

  if (by_rows.warnings.empty()) return 0;
  static Reading stopped;
  plan.block = last >> 2;
  plan.rows = Rows::kReadRow;
  plan.description = false;
  plan.interrupt = true;
  Read(plan, stopped);
  const std::vector<std::uint16_t> &all = by_rows.samples;
  if (!stopped.interrupted || stopped.failure.status != 1 ||
      stopped.failure.message != "reading stopped by the caller's exception." || stopped.samples.size() > all.size() ||
      !std::equal(stopped.samples.begin(), stopped.samples.end(), all.begin()))
    Disagree("a sink that throws at the first warning", by_rows, stopped);
  return 0;
}
