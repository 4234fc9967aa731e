// rif, the inspector: the first directory of a TIFF file listed as stored,
// and the pages counted, for a front end that explains a file.
//
// It reads classic TIFF and BigTIFF in either byte order, every entry of the
// first directory with the values of the types that TIFF 6.0 and BigTIFF
// define, and the chain of directories after it. It judges nothing: the
// fields that the reader refuses are listed like the others. Refused: a
// header that is neither (the reader's "bad magic number."), a first
// directory outside the file, BigTIFF offsets beyond 4 GB (the byte source
// positions within 32 bits). A directory that claims more entries than the
// file holds is listed as far as it goes.
//
// The numbers come through the reader's own byte source and byte-order
// readers (Get2, Get4) on a Reader of its own, which no handle shares.
// Every count and offset is checked against the file's size before it is
// followed or allocated: an entry whose values would lie outside the file
// is kept with no values, and a page chain that leaves the file or loops
// ends the count.
#include <cstring>
#include <unordered_set>

#include "internal.h"
#include "messages.h"

namespace rif {
namespace {

constexpr std::uint16_t kBigTiffMagic = 43;
constexpr std::uint16_t kBigTiffOffsetSize = 8;

// Field types, and the bytes each value takes (0: unknown type).
enum FieldType : std::uint16_t {
  kByte = 1, kAsciiType = 2, kShortType = 3, kLongType = 4, kRational = 5, kSByte = 6, kUndefined = 7,
  kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12, kIfd = 13,
  kLong8 = 16, kSLong8 = 17, kIfd8 = 18,
};

unsigned ValueSize(std::uint16_t type) {
  switch (type) {
    case kByte: case kAsciiType: case kSByte: case kUndefined: return 1;
    case kShortType: case kSShort: return 2;
    case kLongType: case kSLong: case kFloat: case kIfd: return 4;
    case kRational: case kSRational: case kDouble: case kLong8: case kSLong8: case kIfd8: return 8;
    default: return 0;
  }
}

struct Lister {
  Reader &r;
  Directory &d;

  // Offsets and counts are 4 bytes in classic TIFF, 8 in BigTIFF.
  std::uint64_t Get8() {
    const std::uint64_t first = r.Get4();
    const std::uint64_t second = r.Get4();
    return d.big_endian ? first << 32 | second : second << 32 | first;
  }
  std::uint64_t GetOffset() { return d.big_tiff ? Get8() : r.Get4(); }
  std::uint64_t GetEntryCount() { return d.big_tiff ? Get8() : r.Get2(); }
  unsigned EntrySize() const { return d.big_tiff ? 20 : 12; }
  unsigned CountSize() const { return d.big_tiff ? 8 : 2; }
  unsigned OffsetSize() const { return d.big_tiff ? 8 : 4; }

  // Whether `size` bytes from `at` lie inside the file.
  bool Inside(std::uint64_t at, std::uint64_t size) const { return at <= d.file_size && size <= d.file_size - at; }

  void SeekChecked(std::uint64_t at) {
    if (at > UINT32_MAX) r.Error(message::kOffsetTooLarge);
    r.Seek(static_cast<std::uint32_t>(at));
  }

  double GetValue(std::uint16_t type) {
    switch (type) {
      case kByte: case kUndefined: return r.GetChar();
      case kSByte: return static_cast<std::int8_t>(r.GetChar());
      case kShortType: return r.Get2();
      case kSShort: return static_cast<std::int16_t>(r.Get2());
      case kLongType: case kIfd: return r.Get4();
      case kSLong: return static_cast<std::int32_t>(r.Get4());
      case kRational: {
        const double numerator = r.Get4();
        return numerator / r.Get4();  // x / 0 is inf or nan: shown as it is
      }
      case kSRational: {
        const double numerator = static_cast<std::int32_t>(r.Get4());
        return numerator / static_cast<std::int32_t>(r.Get4());
      }
      case kFloat: {
        const std::uint32_t bits = r.Get4();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      case kDouble: {
        const std::uint64_t bits = Get8();
        double f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      case kSLong8: return static_cast<double>(static_cast<std::int64_t>(Get8()));
      default: return static_cast<double>(Get8());  // LONG8, IFD8
    }
  }

  // One entry; the file stands at its start and is left anywhere.
  void ReadEntry(std::uint64_t at) {
    Entry e;
    e.tag = r.Get2();
    e.type = r.Get2();
    e.count = d.big_tiff ? Get8() : r.Get4();
    const unsigned size = ValueSize(e.type);
    const std::uint64_t field = at + 4 + (d.big_tiff ? 8 : 4);  // the value field
    if (size != 0 && e.count != 0) {
      // count x size may not be representable: beyond the file either way.
      const bool fits = e.count <= UINT64_MAX / size;
      const std::uint64_t bytes = fits ? e.count * size : UINT64_MAX;
      std::uint64_t from = field;
      if (bytes > OffsetSize()) from = GetOffset();
      if (!fits || !Inside(from, bytes)) {
        e.outside = true;
      } else {
        SeekChecked(from);
        if (e.type == kAsciiType) {
          const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(e.count, Entry::kKeptText));
          e.text.resize(keep);
          r.ReadBlock(&e.text[0], keep);  // inside the file: all arrive
          e.text.resize(std::strlen(e.text.c_str()));
        } else {
          const std::uint64_t keep = std::min<std::uint64_t>(e.count, Entry::kKeptValues);
          e.values.reserve(static_cast<std::size_t>(keep));
          for (std::uint64_t k = 0; k < keep; ++k) e.values.push_back(GetValue(e.type));
        }
      }
    }
    d.entries.push_back(std::move(e));
  }

  void List() {
    // Header: byte-order mark, 42 (or 43 and the BigTIFF offset size), the
    // first directory's offset. The reader's words for a header it refuses.
    const int order = r.GetChar();
    if (order != 'I' && order != 'M') r.Error(message::kBadMagic);
    d.big_endian = r.image.big_endian = order == 'M';
    if (r.GetChar() != order) r.Error(message::kBadMagic);
    const std::uint16_t magic = r.Get2();
    if (magic == kBigTiffMagic) {
      d.big_tiff = true;
      if (r.Get2() != kBigTiffOffsetSize || r.Get2() != 0) r.Error(message::kBadMagic);
    } else if (magic != kMagic) {
      r.Error(message::kBadMagic);
    }
    d.offset = GetOffset();

    if (!Inside(d.offset, CountSize())) r.Error(message::kDirectoryOutside);
    SeekChecked(d.offset);
    std::uint64_t n = GetEntryCount();
    // A count that the file cannot hold keeps the entries that it does
    // hold: the reader's lookups, which stop at the tag they want, may still
    // find theirs. (n x 20 cannot overflow once n is below the file's size.)
    const std::uint64_t room = (d.file_size - d.offset - CountSize()) / EntrySize();
    if (n > room) {
      n = room;
      d.entries_cut = true;
    }
    d.entries.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t at = d.offset + CountSize() + k * EntrySize();
      SeekChecked(at);
      ReadEntry(at);
    }
    if (d.entries_cut) {
      d.pages = 1;
      d.chain_broken = true;  // its link lies beyond the file
    } else {
      CountPages(d.offset, n);
    }
  }

  // Follows the next-directory offsets: a page per directory that lies whole
  // inside the file, until an offset of 0, one outside or one seen before.
  void CountPages(std::uint64_t at, std::uint64_t n) {
    std::unordered_set<std::uint64_t> seen{at};
    d.pages = 1;
    while (d.pages < Directory::kMostPages) {
      const std::uint64_t link = at + CountSize() + n * EntrySize();
      if (!Inside(link, OffsetSize())) {
        d.chain_broken = true;
        return;
      }
      SeekChecked(link);
      at = GetOffset();
      if (at == 0) return;
      if (!seen.insert(at).second || !Inside(at, CountSize())) {
        d.chain_broken = true;
        return;
      }
      SeekChecked(at);
      n = GetEntryCount();
      if (n > d.file_size || !Inside(at + CountSize(), n * EntrySize() + OffsetSize())) {
        d.chain_broken = true;
        return;
      }
      ++d.pages;
    }
  }
};

}  // namespace

const Entry *Directory::Find(std::uint16_t tag) const {
  for (const Entry &e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

double Directory::Value(std::uint16_t tag, double fallback) const {
  const Entry *e = Find(tag);
  return e != nullptr && !e->values.empty() ? e->values[0] : fallback;
}

Directory Inspect(const std::string &path) {
  Directory d;
  Reader r(Options{});
  r.name = path;
  try {
    // Opened here rather than by the byte source, to learn the size first.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) r.Error(message::kFileNotFound);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const bool sized = fseeko(file, 0, SEEK_END) == 0;
    const off_t size = sized ? ftello(file) : -1;
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) {
      std::fclose(file);
      r.Error(message::kNotSeekable);
    }
    d.file_size = static_cast<std::uint64_t>(size);
    r.OpenSource(file);  // the reader's now: it closes it
    Lister{r, d}.List();
  } catch (const Stop &) {
    d.failure = r.failure;
  }
  r.Release();
  return d;
}

}  // namespace rif
