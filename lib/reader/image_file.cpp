// rif, the public handle (ImageFile) and ReadImageFile over it.
//
// Every entry point runs its work through Guard: an error inside unwinds to
// it (Stop), and there the handle releases the file and its memory and
// turns to refusing. A handle used out of turn fails the same way, with a
// message of its own. No exception of the library's crosses the public
// interface; one of the caller's own (thrown by the warning sink) passes
// through, once the handle has released what it held.
#include "internal.h"
#include "messages.h"

namespace rif {
namespace {

using Stage = Reader::Stage;

template <typename Body>
bool Guard(Reader &r, Body body) {
  if (r.stage == Stage::kFailed) return false;
  try {
    body();
    return true;
  } catch (const Stop &) {
    r.Release();
    r.stage = Stage::kFailed;
    return false;
  } catch (...) {
    r.Release();
    r.stage = Stage::kFailed;
    r.failure = Failure{1, message::kInterrupted};
    throw;
  }
}

void Restart(Reader &r, const std::string &path) {
  r.Release();
  r.failure = Failure{};
  r.stage = Stage::kClosed;
  r.image = Layout{};
  r.byte = bitN;
  r.row = 0;
  r.name = path;
}

}  // namespace

ImageFile::ImageFile(Options options) : reader_(std::make_unique<Reader>(std::move(options))) {}
ImageFile::~ImageFile() = default;
ImageFile::ImageFile(ImageFile &&) noexcept = default;
ImageFile &ImageFile::operator=(ImageFile &&) noexcept = default;

bool ImageFile::Open(const std::string &path) {
  Reader &r = *reader_;
  Restart(r, path);
  return Guard(r, [&] {
    r.ReadGeometry(nullptr);
    r.stage = Stage::kOpen;
  });
}

// A stream that could not be opened is a file not found, as for a path.
bool ImageFile::Open(const std::string &path, std::FILE *stream) {
  Reader &r = *reader_;
  Restart(r, path);
  return Guard(r, [&] {
    if (stream == nullptr) r.Error(message::kFileNotFound);
    r.ReadGeometry(stream);
    r.stage = Stage::kOpen;
  });
}

bool ImageFile::ReadDescription(std::optional<std::string> &text) {
  Reader &r = *reader_;
  text.reset();
  return Guard(r, [&] {
    if (r.stage == Stage::kClosed) r.Error(message::kNotOpen);
    if (r.stage != Stage::kOpen) r.Error(message::kDescriptionAfterRows);
    std::size_t size;
    const Block<char> block = r.ReadDescription(&size);
    if (block != nullptr) text.emplace(block.get(), size);
  });
}

bool ImageFile::StartRows() {
  Reader &r = *reader_;
  return Guard(r, [&] {
    if (r.stage == Stage::kClosed) r.Error(message::kNotOpen);
    if (r.stage == Stage::kOpen) {
      r.StartRows();
      r.stage = Stage::kRows;
    }
  });
}

const std::uint16_t *ImageFile::ReadRow() {
  Reader &r = *reader_;
  if (r.stage == Stage::kRows && r.row == r.image.height) return nullptr;
  const std::uint16_t *row = nullptr;
  if (!StartRows()) return nullptr;
  Guard(r, [&] {
    if (r.row < r.image.height) row = r.NextRow();
  });
  return row;
}

bool ImageFile::ReadRowInto(std::uint16_t *to) {
  Reader &r = *reader_;
  if (!StartRows() || r.row == r.image.height) return false;  // no rows left: no failure
  return Guard(r, [&] { r.DecodeRow(to); });
}

void ImageFile::Close() { Restart(*reader_, std::string()); }

bool ImageFile::failed() const { return reader_->stage == Stage::kFailed; }
const Failure &ImageFile::failure() const { return reader_->failure; }
const std::string &ImageFile::path() const { return reader_->name; }
std::uint32_t ImageFile::width() const { return reader_->image.width; }
std::uint32_t ImageFile::height() const { return reader_->image.height; }
int ImageFile::bits() const { return reader_->image.bits; }
std::uint32_t ImageFile::rows_read() const { return reader_->row; }

}  // namespace rif

// --- The whole image at once --------------------------------------------------------

void ReadImageFile(const char *path, std::uint32_t *width, std::uint32_t *height, int *bits,
                   std::uint16_t ***rows, char **description) {
  using namespace rif;
  const std::unique_ptr<Reader> reader = std::make_unique<Reader>(Options{});
  Reader &r = *reader;
  r.name = path;
  const bool done = Guard(r, [&] {
    r.ReadGeometry(nullptr);
    if (width != nullptr) *width = r.image.width;
    if (height != nullptr) *height = r.image.height;
    if (bits != nullptr) *bits = r.image.bits;
    if (description != nullptr) {
      std::size_t size;
      *description = r.ReadDescription(&size).release();  // the caller's block
    }
    if (rows == nullptr) return;

    r.StartRows();
    // Rows, and the array of row pointers, are allocated as the strips reach
    // them: a file of a few hundred bytes may claim 2^31 - 1 rows of 2^31 - 1
    // samples, and must then end at its decoder's message with memory in
    // proportion to the data it holds. They are the caller's once the last
    // row is in; until then a failure frees them.
    struct Rows {
      Block<std::uint16_t *> all;
      std::uint32_t held = 0;
      ~Rows() {
        for (std::uint32_t k = 0; k < held; ++k) std::free(all[k]);
      }
    } image;
    std::size_t capacity = 0;
    for (std::uint32_t j = 0; j < r.image.height; ++j) {
      if (j == capacity) {
        capacity = NextCapacity(capacity, r.image.height);
        r.Resize(image.all, capacity, message::kRowMemory);
      }
      Block<std::uint16_t> row;
      r.Resize(row, r.image.width, message::kRowMemory);
      image.all[j] = row.release();
      image.held = j + 1;
      r.DecodeRow(image.all[j]);
    }
    image.held = 0;
    *rows = image.all.release();
  });
  r.Release();
  if (!done) {
    std::fputs(ErrorLine(r.name, r.failure.message).c_str(), stderr);
    std::exit(r.failure.status);
  }
}
