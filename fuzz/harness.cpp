// What the in-process fuzz targets share (see harness.h).
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace fuzz {

// --- The input ---------------------------------------------------------------------

namespace {

// The bytes of the current input, and where the reader's stream stands.
struct Served {
  const std::uint8_t *data = nullptr;
  std::size_t size = 0;
  off64_t at = 0;
  bool open = false;
} served;

// A stream over the served bytes that behaves as a regular file does for
// the reader: reads stop at the end, and a position past the end is
// accepted, for the next read to find nothing there.
ssize_t ReadServed(void *, char *to, std::size_t count) {
  if (served.at >= static_cast<off64_t>(served.size)) return 0;
  const std::size_t n = std::min(count, served.size - static_cast<std::size_t>(served.at));
  std::memcpy(to, served.data + served.at, n);
  served.at += static_cast<off64_t>(n);
  return static_cast<ssize_t>(n);
}

int SeekServed(void *, off64_t *offset, int whence) {
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? served.at : static_cast<off64_t>(served.size);
  if (*offset < -base) return -1;
  served.at = *offset = base + *offset;
  return 0;
}

int CloseServed(void *) {
  served.open = false;
  return 0;
}

std::FILE *OpenServed(const char *path) {
  if (std::strcmp(path, Path()) != 0) return std::fopen(path, "rb");
  // The reader has one file open at a time; a second open means that it
  // lost track of the first.
  if (served.open) Finding("the reader opened its file while it was open");
  served.open = true;
  served.at = 0;
  return fopencookie(nullptr, "r", cookie_io_functions_t{ReadServed, nullptr, SeekServed, CloseServed});
}

bool InFiles() {
  static const bool files = [] {
    const char *mode = std::getenv("METERS_FUZZ_INPUT");
    return mode != nullptr && std::strcmp(mode, "file") == 0;
  }();
  return files;
}

void RemoveInput() { unlink(Path()); }

}  // namespace

const char *Path() {
  static const std::string path = "/dev/shm/meters-fuzz-" + std::to_string(getpid()) + ".tif";
  return path.c_str();
}

void Serve(const std::uint8_t *data, std::size_t size) {
  if (!InFiles()) {
    served.data = data;
    served.size = size;
    rif::open_file = OpenServed;
    return;
  }
  static const bool cleanup = std::atexit(RemoveInput) == 0;
  (void)cleanup;
  const int fd = open(Path(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0)
    Finding("cannot write the input to " + std::string(Path()));
  rif::open_file = nullptr;
}

std::size_t Block(unsigned bits) {
  static const std::size_t blocks[] = {rif::kLargestBlock, 4093, 251, 13};
  // METERS_FUZZ_WHOLE_BLOCKS: the programs' block alone, to tell which
  // lines only the small blocks reach.
  static const bool whole = std::getenv("METERS_FUZZ_WHOLE_BLOCKS") != nullptr;
  return whole ? rif::kLargestBlock : blocks[bits & 3];
}

// --- Runs ----------------------------------------------------------------------------

namespace {

// A memory stream, made once and written from its start by each capture
// (one per run would zero a fresh 8 KB buffer every time).
struct Memory {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *stream = open_memstream(&text, &size);

  std::FILE *Start() {
    if (stream == nullptr || fseeko(stream, 0, SEEK_SET) != 0) Finding("no memory stream");
    return stream;
  }
  std::string Text() {
    std::fflush(stream);
    return std::string(text, size);
  }
};
Memory captured_out, captured_err;

}  // namespace

Capture::Capture() : saved_out_(stdout), saved_err_(stderr) {
  stdout = captured_out.Start();
  stderr = captured_err.Start();
}

Capture::~Capture() {
  if (open_) Close(0);
}

Outcome Capture::Close(int status) {
  stdout = saved_out_;
  stderr = saved_err_;
  open_ = false;
  return Outcome{status, captured_out.Text(), captured_err.Text()};
}

namespace {

std::string Shown(const Outcome &o) {
  return "status " + std::to_string(o.status) + "\n  out \"" + o.out + "\"\n  err \"" + o.err + "\"\n";
}

}  // namespace

void Finding(const std::string &what, const Outcome &a, const Outcome &b) {
  Finding(what + "\n" + Shown(a) + "against\n" + Shown(b));
}

// Written to the descriptor, past any capture of the stream.
void Finding(const std::string &what) {
  dprintf(STDERR_FILENO, "==== finding: %s\n", what.c_str());
  std::abort();
}

// --- The two read paths ------------------------------------------------------------

bool ReadRows(Image &image, std::size_t budget) {
  OpenImageFile(Path(), &image.width, &image.height, &image.bits);
  const std::size_t width = image.width;
  image.samples.reserve(std::min<std::uint64_t>(std::uint64_t{image.width} * image.height, budget));
  const std::uint16_t *before = nullptr;
  for (std::uint32_t j = 0; j < image.height; ++j) {
    if (image.samples.size() >= budget) {
      CloseImageFile();
      return false;
    }
    const std::uint16_t *row = ReadImageRow();
    if (row == nullptr) Finding("row " + std::to_string(j) + " of " + std::to_string(image.height) + " is missing");
    if (before != nullptr &&
        std::memcmp(before, image.samples.data() + image.samples.size() - width, width * sizeof *before) != 0)
      Finding("row " + std::to_string(j - 1) + " changed while row " + std::to_string(j) + " was read");
    image.samples.insert(image.samples.end(), row, row + width);
    before = row;
  }
  if (ReadImageRow() != nullptr || ReadImageRow() != nullptr) Finding("rows after the last one");
  CloseImageFile();
  return true;
}

void ReadWhole(Image &image) {
  std::uint16_t **rows = nullptr;
  ReadImageFile(Path(), &image.width, &image.height, &image.bits, &rows, nullptr);
  image.samples.reserve(std::size_t{image.width} * image.height);
  for (std::uint32_t j = 0; j < image.height; ++j) {
    image.samples.insert(image.samples.end(), rows[j], rows[j] + image.width);
    std::free(rows[j]);
  }
  std::free(rows);
}

void ReadGeometry(Image &image) {
  ReadImageFile(Path(), &image.width, &image.height, &image.bits, nullptr, nullptr);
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
  return w;
}

}  // namespace fuzz
