// Fuzz target for the wider reader (rif::TiffFile, lib/files.h): two
// readings of each input, which must agree on every sample (as the bits of
// its double), every warning, the pages, the failure's message and status.
// The input's last byte picks:
//   bits 0-1: the first reading's block size; the second takes the next;
//   bits 2-3: the channel: none, 0, 1 or 2;
//   bits 4-5: the page Open starts at, 0 to 3;
//   bit 6:    every page after it too, by NextPage;
//   bit 7:    rows through ReadRowU16 where the page's samples allow it
//             (both readings), else ReadRowDouble.
// The second reading also counts the pages after its first row, which must
// leave the rows as they were. Where the first read one page whole without
// a failure, a third starts at a row picked from the input's size (SeekRow)
// and must give the same samples from there on. Each reading checks the handle's promises: a
// failure is final, with every further call refused and the message kept,
// and no row follows it. Readings stop after kBudget samples, so that small
// files that claim huge rows of a repeated chunk stay quick.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"

using namespace fuzz;

namespace {

constexpr std::size_t kBudget = std::size_t{1} << 16;

struct Outcome {
  std::vector<std::uint64_t> samples;  // the doubles' bits, or the 16-bit samples
  std::string warnings, pages;
  rif::Failure failure;
  bool cut = false;  // stopped at the budget
  bool count_failed = false;  // CountPages failed (a chain that breaks past the pages read)
};

std::string Show(const Outcome &o) {
  return "pages " + o.pages + ", " + std::to_string(o.samples.size()) + " samples, warnings [" + o.warnings +
         "], failure " + std::to_string(o.failure.status) + " " + o.failure.message + (o.cut ? ", cut" : "") + "\n";
}

void ReadAll(unsigned last, unsigned block, bool count_pages, Outcome &o) {
  rif::FileOptions options;
  options.block = Block(block);
  options.warn = [&o](const char *path, const char *text) { o.warnings += rif::WarningLine(path, text); };
  const unsigned channel = last >> 2 & 3;
  if (channel != 0) options.channel = channel - 1;
  options.page = last >> 4 & 3;
  const bool all = last >> 6 & 1, narrow = last >> 7 & 1;
  rif::TiffFile file(options);
  int open = 0;
  std::FILE *stream = OpenServed(&open);
  const bool opened = stream != nullptr ? file.Open(Path(), stream) : file.Open(Path());
  if (opened) {
    do {
      const rif::PageInfo &p = file.info();
      o.pages += std::to_string(p.index) + ":" + std::to_string(p.width) + "x" + std::to_string(p.height) + " ";
      const bool u16 = narrow && p.kind == rif::SampleKind::kUnsigned && p.bits <= 16;
      for (std::uint32_t y = 0; y < p.height; ++y) {
        if (o.samples.size() + p.width > kBudget) {
          o.cut = true;
          break;
        }
        if (u16) {
          const std::uint16_t *row = file.ReadRowU16();
          if (row == nullptr) break;
          o.samples.insert(o.samples.end(), row, row + p.width);
        } else {
          const double *row = file.ReadRowDouble();
          if (row == nullptr) break;
          for (std::uint32_t x = 0; x < p.width; ++x) {
            std::uint64_t bits;
            std::memcpy(&bits, &row[x], sizeof bits);
            o.samples.push_back(bits);
          }
        }
        if (count_pages && y == 0) {
          std::uint32_t pages = 0;
          if (!file.CountPages(&pages)) {
            o.count_failed = true;
            break;
          }
          if (pages == 0) Finding("CountPages gives no pages on an open file");
        }
      }
      if (file.failed() || o.cut) break;
      if (file.rows_read() != p.height) Finding("the rows ended before the page's height without a failure");
    } while (all && file.NextPage());
  }
  o.failure = file.failure();
  if (file.failed()) {
    if (o.failure.status != 1 || o.failure.message.empty() || o.failure.message.back() != '.')
      Finding("a failure without status 1 and a message that ends in a full stop: " + o.failure.message);
    if (file.ReadRow() || file.NextPage() || file.ReadRowDouble() != nullptr || file.failure().message != o.failure.message)
      Finding("a failed handle goes on");
    if (stream != nullptr && open != 0) Finding("a failed handle keeps its stream");
  }
  file.Close();
  if (stream != nullptr && open != 0) Finding("Close keeps the stream");
}

// The third reading: from row `from` (modulo the height plus one) of the
// page the first read whole, the same samples as the first.
void FromRow(unsigned last, std::size_t from, const Outcome &first) {
  rif::FileOptions options;
  options.block = Block(last & 3);
  options.warn = [](const char *, const char *) {};
  const unsigned channel = last >> 2 & 3;
  if (channel != 0) options.channel = channel - 1;
  options.page = last >> 4 & 3;
  int open = 0;  // outlives the handle, which closes the stream
  rif::TiffFile file(options);
  std::FILE *stream = OpenServed(&open);
  if (!(stream != nullptr ? file.Open(Path(), stream) : file.Open(Path())))
    Finding("a file read whole does not open again: " + file.failure().message);
  const rif::PageInfo &p = file.info();
  const bool u16 = (last >> 7 & 1) && p.kind == rif::SampleKind::kUnsigned && p.bits <= 16;
  const std::uint32_t row = static_cast<std::uint32_t>(from % (std::size_t{p.height} + 1));
  if (!file.SeekRow(row)) Finding("SeekRow fails where every row was read: " + file.failure().message);
  std::size_t at = std::size_t{row} * p.width;
  for (std::uint32_t y = row; y < p.height; ++y) {
    if (u16) {
      const std::uint16_t *got = file.ReadRowU16();
      if (got == nullptr) Finding("a row after SeekRow fails: " + file.failure().message);
      for (std::uint32_t x = 0; x < p.width; ++x)
        if (first.samples[at++] != got[x]) Finding("a row after SeekRow differs");
    } else {
      const double *got = file.ReadRowDouble();
      if (got == nullptr) Finding("a row after SeekRow fails: " + file.failure().message);
      for (std::uint32_t x = 0; x < p.width; ++x) {
        std::uint64_t bits;
        std::memcpy(&bits, &got[x], sizeof bits);
        if (first.samples[at++] != bits) Finding("a row after SeekRow differs");
      }
    }
  }
  if (file.ReadRow()) Finding("a row past the height after SeekRow");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Serve input(data, size);
  const unsigned last = size > 0 ? data[size - 1] : 0;
  static Outcome first, second;
  first = Outcome{};
  second = Outcome{};
  ReadAll(last, last & 3, false, first);
  ReadAll(last, (last + 1) & 3, true, second);
  // Where CountPages failed or the budget cut the rows, the rows read must
  // agree as far as both go.
  if (second.count_failed || first.cut || second.cut) {
    const std::size_t n = std::min(first.samples.size(), second.samples.size());
    if (!std::equal(first.samples.begin(), first.samples.begin() + n, second.samples.begin()))
      Finding("two readings give different samples\n" + Show(first) + Show(second));
    if (!second.count_failed && first.cut != second.cut)
      Finding("the budget cuts one reading alone\n" + Show(first) + Show(second));
    return 0;
  }
  if (first.samples != second.samples || first.warnings != second.warnings || first.pages != second.pages ||
      first.failure.status != second.failure.status || first.failure.message != second.failure.message)
    Finding("two readings differ\n" + Show(first) + Show(second));
  if (first.failure.status == 0 && !first.cut && !(last >> 6 & 1) && !first.pages.empty()) FromRow(last, size * 7919, first);
  return 0;
}
