// What the in-process fuzz targets share (see harness.h).
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace fuzz {

// --- The input ---------------------------------------------------------------------

namespace {

// The bytes of the current input.
struct Served {
  const std::uint8_t *data = nullptr;
  std::size_t size = 0;
} served;

// One stream over the served bytes: where it stands, and the count that it
// is part of while open.
struct Cookie {
  off64_t at = 0;
  int *open = nullptr;
};

// A stream over the served bytes that behaves as a regular file does for
// the reader: reads stop at the end, and a position past the end is
// accepted, for the next read to find nothing there.
ssize_t ReadServed(void *cookie, char *to, std::size_t count) {
  Cookie &c = *static_cast<Cookie *>(cookie);
  if (c.at >= static_cast<off64_t>(served.size)) return 0;
  const std::size_t n = std::min(count, served.size - static_cast<std::size_t>(c.at));
  std::memcpy(to, served.data + c.at, n);
  c.at += static_cast<off64_t>(n);
  return static_cast<ssize_t>(n);
}

int SeekServed(void *cookie, off64_t *offset, int whence) {
  Cookie &c = *static_cast<Cookie *>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c.at : static_cast<off64_t>(served.size);
  if (*offset < -base) return -1;
  c.at = *offset = base + *offset;
  return 0;
}

int CloseServed(void *cookie) {
  const std::unique_ptr<Cookie> c(static_cast<Cookie *>(cookie));
  --*c->open;
  return 0;
}

bool InFiles() {
  static const bool files = [] {
    const char *mode = std::getenv("METERS_FUZZ_INPUT");
    return mode != nullptr && std::strcmp(mode, "file") == 0;
  }();
  return files;
}

}  // namespace

const char *Path() {
  static const std::string path = "/dev/shm/meters-fuzz-" + std::to_string(getpid()) + ".tif";
  return path.c_str();
}

Serve::Serve(const std::uint8_t *data, std::size_t size) {
  served.data = data;
  served.size = size;
  if (!InFiles()) return;
  const int fd = open(Path(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0)
    Finding("cannot write the input to " + std::string(Path()));
}

// With the handles below: the run's end closes every one (see Read).
void CloseHandles();

Serve::~Serve() {
  CloseHandles();
  if (InFiles()) unlink(Path());
}

bool InMemory() { return !InFiles(); }

std::FILE *OpenServed(int *open) {
  if (InFiles()) return nullptr;
  auto cookie = std::make_unique<Cookie>();
  cookie->open = open;
  std::FILE *stream =
      fopencookie(cookie.get(), "r", cookie_io_functions_t{ReadServed, nullptr, SeekServed, CloseServed});
  if (stream == nullptr) Finding("no stream over the input");
  cookie.release();  // the stream's now, freed when it closes
  ++*open;
  return stream;
}

std::size_t Block(unsigned bits) {
  static const std::size_t blocks[] = {rif::kLargestBlock, 4093, 251, 13};
  // METERS_FUZZ_WHOLE_BLOCKS: the programs' block alone, to tell which
  // lines only the small blocks reach.
  static const bool whole = std::getenv("METERS_FUZZ_WHOLE_BLOCKS") != nullptr;
  return whole ? rif::kLargestBlock : blocks[bits & 3];
}

void Finding(const std::string &what) {
  std::fprintf(stderr, "==== finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// --- Readings through a handle ----------------------------------------------------------

void Reading::Clear() {
  width = height = 0;
  bits = 0;
  samples.clear();
  if (samples.capacity() > kLargestKept) std::vector<std::uint16_t>().swap(samples);
  warnings.clear();
  failure = rif::Failure{};
  in_description = no_row_memory = interrupted = false;
}

std::string Shown(const Reading &r) {
  std::string shown = std::to_string(r.width) + " x " + std::to_string(r.height) + ", " + std::to_string(r.bits) +
                      " bits, " + std::to_string(r.samples.size()) + " samples read\n  warnings \"" + r.warnings +
                      "\"\n  failure " + std::to_string(r.failure.status) + " \"" + r.failure.message + "\"";
  if (r.in_description) shown += " in ReadDescription";
  if (r.no_row_memory) shown += "; no row of the harness's own for ReadRowInto";
  if (r.interrupted) shown += "; stopped by the sink's exception";
  return shown + "\n";
}

namespace {

// The reading that the handles' warnings go to; null between readings, when
// a warning is a finding (a failed handle must say nothing more).
Reading *collecting = nullptr;
bool interrupting = false;  // the sink throws Interrupt instead

struct Interrupt {};

void Collect(const char *path, const char *text) {
  if (collecting == nullptr) Finding(std::string("a warning outside any reading: ") + text);
  if (interrupting) throw Interrupt{};
  collecting->warnings += std::string(path) + " : " + text + " (warning).\n";
}

struct Handle {
  int streams = 0;  // its streams over the input still open; first, so that it outlives the handle
  rif::ImageFile image;
  explicit Handle(std::size_t block) : image(rif::Options{Collect, block}) {}
};

// One handle per block size, made on first use and kept (see Read).
std::unique_ptr<Handle> handles[4];

Handle &HandleFor(unsigned bits) {
  std::unique_ptr<Handle> &handle = handles[bits & 3];
  if (handle == nullptr) handle = std::make_unique<Handle>(Block(bits));
  return *handle;
}

// Opening closes the stream that the handle held, if any, and holds the
// new one only if it succeeds.
bool Open(Handle &h) {
  const bool opened = InMemory() ? h.image.Open(Path(), OpenServed(&h.streams)) : h.image.Open(Path());
  if (InMemory() && h.streams != (opened ? 1 : 0))
    Finding("after Open " + std::string(opened ? "succeeded" : "failed") + ", " + std::to_string(h.streams) +
            " streams over the input are open");
  return opened;
}

// The description twice: the second lookup must find what the first did.
bool Describe(rif::ImageFile &image, Reading &reading) {
  std::optional<std::string> text, again;
  if (!image.ReadDescription(text)) {
    if (text) Finding("ReadDescription failed, and gave a text");
    reading.in_description = true;
    return false;
  }
  if (!image.ReadDescription(again) || again != text) Finding("ReadDescription gives another answer the second time");
  return true;
}

bool ReadRows(rif::ImageFile &image, std::size_t budget, Reading &reading) {
  const std::size_t width = reading.width;
  std::vector<std::uint16_t> &samples = reading.samples;
  samples.reserve(std::min<std::uint64_t>(std::uint64_t{reading.width} * reading.height, budget));
  // The row before, as the handle still holds it, against the copy taken.
  const std::uint16_t *before = nullptr;
  auto check_before = [&](std::uint32_t j) {
    if (before != nullptr && std::memcmp(before, samples.data() + samples.size() - width, width * sizeof *before) != 0)
      Finding("row " + std::to_string(j - 1) + " changed while row " + std::to_string(j) + " was read");
  };
  for (std::uint32_t j = 0; j < reading.height; ++j) {
    if (samples.size() >= budget) return false;
    const std::uint16_t *row = image.ReadRow();
    if (row == nullptr) {
      if (!image.failed())
        Finding("ReadRow gives null for row " + std::to_string(j) + " of " + std::to_string(reading.height) +
                ", with no failure");
      return true;
    }
    check_before(j);
    samples.insert(samples.end(), row, row + width);
    before = row;
  }
  if (image.ReadRow() != nullptr || image.ReadRow() != nullptr || image.failed())
    Finding("ReadRow after the last row gives a row or a failure");
  check_before(reading.height);
  if (image.rows_read() != reading.height)
    Finding("rows_read() says " + std::to_string(image.rows_read()) + " of " + std::to_string(reading.height));
  return true;
}

struct Free {
  void operator()(void *block) const { std::free(block); }
};

bool ReadRowsInto(rif::ImageFile &image, std::size_t budget, Reading &reading) {
  const std::size_t width = reading.width;
  // The caller's row, from malloc as a caller would have it, and as large
  // as each of the reader's own two rows. Where the fuzz runs refuse it
  // (above 256 MB, run.sh), they refuse the reader's rows too; the reading
  // then stops once the rows have started, and the targets compare no rows.
  const std::unique_ptr<std::uint16_t[], Free> row(static_cast<std::uint16_t *>(std::malloc(width * sizeof(std::uint16_t))));
  if (row == nullptr) {
    if (image.StartRows()) reading.no_row_memory = true;
    return true;
  }
  std::vector<std::uint16_t> &samples = reading.samples;
  samples.reserve(std::min<std::uint64_t>(std::uint64_t{reading.width} * reading.height, budget));
  for (std::uint32_t j = 0; j < reading.height; ++j) {
    if (samples.size() >= budget) return false;
    if (!image.ReadRowInto(row.get())) {
      if (!image.failed())
        Finding("ReadRowInto refuses row " + std::to_string(j) + " of " + std::to_string(reading.height) +
                ", with no failure");
      return true;
    }
    samples.insert(samples.end(), row.get(), row.get() + width);
  }
  if (image.ReadRowInto(row.get()) || image.failed()) Finding("ReadRowInto after the last row gives a row or a failure");
  return true;
}

bool SameFailure(const rif::Failure &a, const rif::Failure &b) { return a.status == b.status && a.message == b.message; }

// A failed handle refuses everything, says nothing more, keeps its failure,
// and has closed its stream.
void CheckRefusals(Handle &h) {
  rif::ImageFile &image = h.image;
  const rif::Failure failure = image.failure();
  if (failure.status == 0 || failure.message.empty() || failure.message.back() != '.')
    Finding("a failure with status " + std::to_string(failure.status) + " and message \"" + failure.message + "\"");
  if (InMemory() && h.streams != 0) Finding("the handle failed and kept its stream open");
  std::optional<std::string> text;
  std::uint16_t row[1] = {0x5A5A};  // a call that wrote a whole row here would overflow it
  bool answered = image.ReadRow() != nullptr;
  answered = image.ReadRowInto(row) || answered;
  answered = image.StartRows() || answered;
  answered = image.ReadDescription(text) || answered;
  if (answered || text || row[0] != 0x5A5A)
    Finding("a failed handle answered a further call (\"" + failure.message + "\")");
  if (!image.failed() || !SameFailure(image.failure(), failure))
    Finding("the failure \"" + failure.message + "\" became \"" + image.failure().message + "\" on further calls");
}

}  // namespace

void CloseHandles() {
  for (const std::unique_ptr<Handle> &handle : handles) {
    if (handle == nullptr) continue;
    handle->image.Close();
    if (InMemory() && handle->streams != 0) Finding("Close left the handle's stream open");
  }
}

bool Read(const Plan &plan, Reading &reading) {
  Handle &handle = HandleFor(plan.block);
  rif::ImageFile &image = handle.image;
  reading.Clear();
  collecting = &reading;
  bool fits = true;
  if (Open(handle)) {
    reading.width = image.width();
    reading.height = image.height();
    reading.bits = image.bits();
    interrupting = plan.interrupt;
    try {
      if (!plan.description || Describe(image, reading))
        fits = plan.rows == Rows::kReadRow ? ReadRows(image, plan.budget, reading)
                                           : ReadRowsInto(image, plan.budget, reading);
    } catch (const Interrupt &) {
      reading.interrupted = true;
    }
    interrupting = false;
  }
  collecting = nullptr;
  if (!fits) return false;
  if (reading.interrupted && !image.failed()) Finding("the sink's exception left the handle as it was");

  if (image.failed()) {
    reading.failure = image.failure();
    CheckRefusals(handle);
  } else {
    if (image.failure().status != 0 || !image.failure().message.empty())
      Finding("a failure \"" + image.failure().message + "\" on a handle that has not failed");
    if (plan.close) {
      image.Close();
      if (image.failed() || image.failure().status != 0 || (InMemory() && handle.streams != 0))
        Finding("Close left a failure or an open stream");
    }
  }
  return true;
}

// --- The words of a program's run ----------------------------------------------------

Words Choose(bool curvemeter, unsigned last) {
  static const char *const kThresholds[16] = {"1",     "128", "32768",  "0",   "65535", "-128", "-0",   "--5",
                                              "127.5", "-1",  "1e-300", "0.30000000000000004",
                                              "nan",   "-inf", "2",     "-65534.5"};
  static const char *const kSizes[4][2] = {{nullptr, nullptr}, {"0.5", "2"}, {"0.3", "1.7"}, {"1e308", "-0.7"}};
  static const char *const kSegments[4] = {nullptr, "2", "3", nullptr};
  static const char *const kSpecial[4] = {"1", "0", "1000000", nullptr};
  const unsigned threshold = last & 15, sizes = last >> 4 & 3, segment = last >> 6 & 3;

  Words w;
  w.argv.push_back(curvemeter ? "curvemeter" : "gridmeter");
  w.argv.push_back(Path());
  const bool special = curvemeter && segment == 3;
  w.usage = special ? sizes == 3 : !curvemeter && (last >> 4) == 15;
  if (!special && kSizes[sizes][0] != nullptr) {
    w.argv.push_back(kSizes[sizes][0]);
    w.argv.push_back(kSizes[sizes][1]);
    w.Ux = std::strtod(kSizes[sizes][0], nullptr);
    w.Uy = std::strtod(kSizes[sizes][1], nullptr);
  }
  const char *word = special ? kSpecial[sizes] : curvemeter ? kSegments[segment] : nullptr;
  if (word != nullptr) {
    w.argv.push_back(word);
    w.segment = std::atoi(word);
  }
  w.threshold = kThresholds[threshold];
  w.argv.push_back(w.threshold);
  // One word too many: sizes, a segment and the threshold, and one more.
  if (w.usage) w.argv.insert(w.argv.end(), {"1", "1", "1", "1"});
  // A threshold in which no number starts is a usage error too: gridmeter
  // reads whole numbers, and "nan" and "-inf" hold none.
  const char *number = kThresholds[threshold] + (kThresholds[threshold][0] == '-');
  char *end = nullptr;
  static_cast<void>(curvemeter ? std::strtod(number, &end) : static_cast<double>(std::strtol(number, &end, 10)));
  if (end == number) w.usage = true;
  return w;
}

}  // namespace fuzz
