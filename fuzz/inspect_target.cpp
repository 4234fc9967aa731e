// Fuzz target for the inspector: rif::Inspect lists any input without a
// fault, within its bounds and its budget, and refuses less than the
// reader: whatever rif::ImageFile opens, it lists, with the same width and
// height where the reader's lookups would take the same entries.
//
// The input reaches both through a path, as the front end gives it: an
// anonymous file in memory (memfd), named by /proc/self/fd.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "harness.h"
#include "meters.h"

namespace {

constexpr std::uint16_t kImageWidth = 256, kImageLength = 257, kShort = 3, kLong = 4;

// The value the reader's GetIFD4 takes: the first entry with the tag, when
// it is one SHORT or LONG.
bool ReaderValue(const rif::Directory &d, std::uint16_t tag, double *value) {
  const rif::Entry *e = d.Find(tag);
  if (e == nullptr || (e->type != kShort && e->type != kLong) || e->count != 1 || e->values.empty()) return false;
  *value = e->values[0];
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const int fd = memfd_create("inspect", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);

  const rif::Directory d = rif::Inspect(path);
  static const std::set<std::string> messages = {"bad magic number.", "unexpected end of file.",
                                                 "first directory beyond the end of the file.",
                                                 "no allocatable memory for the directory listing."};
  if (d.failure.status != 0) {
    if (d.failure.status != 1 || messages.count(d.failure.message) == 0)
      fuzz::Finding("Inspect failed with an unknown message: " + d.failure.message);
  } else {
    if (d.file_size != size) fuzz::Finding("Inspect saw another size");
    if (d.pages < 1 || d.pages > rif::Directory::kMostPages) fuzz::Finding("a page count out of bounds");
    if (d.entries.size() * 12 > size) fuzz::Finding("more entries than the file holds");
    if (d.more_pages && d.pages != rif::Directory::kMostPages) fuzz::Finding("more pages before the bound");
    // The budget: entries, values and text; past it, a first value for
    // each of at most 2^16 new tags.
    std::size_t kept = 0;
    for (const rif::Entry &e : d.entries) {
      if (e.values.size() > rif::Entry::kKeptValues || e.text.size() > rif::Entry::kKeptText ||
          (e.outside && (!e.values.empty() || !e.text.empty())))
        fuzz::Finding("an entry beyond its bounds");
      kept += sizeof(rif::Entry) + e.values.size() * sizeof(double) + e.text.size();
    }
    if (kept > rif::Directory::kBudget + (std::size_t{1} << 16) * (sizeof(rif::Entry) + sizeof(double)))
      fuzz::Finding("a listing beyond its budget");
  }

  rif::ImageFile image;
  if (image.Open(path)) {
    if (d.failure.status != 0) fuzz::Finding("the reader opens what Inspect refuses: " + d.failure.message);
    double width, height;
    if (ReaderValue(d, kImageWidth, &width) && width != image.width()) fuzz::Finding("another width");
    if (ReaderValue(d, kImageLength, &height) && height != image.height()) fuzz::Finding("another height");
  }
  return 0;
}
