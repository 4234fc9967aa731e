// rif, the inspector: the first directory of a TIFF file listed as stored,
// and the pages counted, for a front end that explains a file.
//
// It reads classic TIFF and BigTIFF in either byte order, every entry of the
// first directory with the values of the types that TIFF 6.0 and BigTIFF
// define, and the chain of directories after it, at any offset that the
// file holds (past 4 GB too: it reads through 64-bit file positions of its
// own, not through the reader's byte source). It judges nothing: the fields
// that the reader refuses are listed like the others. Refused: a header that
// is neither (the reader's "bad magic number."), a directory given as the
// file, a first directory outside the file. A directory that claims more
// entries than the file holds is listed as far as it goes.
//
// Every count and offset is checked against the file's size before it is
// followed or allocated: an entry whose values would lie outside the file
// is kept with no values, and a page chain that leaves the file or loops
// ends the count. What the listing copies is bounded whatever the file
// says (Directory::kBudget): once the budget is spent an entry keeps its
// first value only, and an entry whose tag came before is counted, not
// kept. Nothing throws past Inspect: memory refused is a failure of its own.
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>

#include "internal.h"
#include "messages.h"

namespace rif {
namespace {

static_assert(sizeof(off_t) >= sizeof(std::uint64_t), "the inspector positions files with 64-bit offsets");

constexpr std::uint16_t kBigTiffMagic = 43;
constexpr std::uint16_t kBigTiffOffsetSize = 8;
constexpr std::size_t kDistinctTags = 1 << 16;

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

// Ends the listing with one of the messages.
struct Refusal {
  const char *message;
};

// A fraction as a double; x / 0 spelt out (inf, or nan for 0 / 0) rather
// than left to the division, which the sanitizers may be told to trap.
double Ratio(double numerator, double denominator) {
  if (denominator != 0) return numerator / denominator;
  if (numerator == 0) return std::numeric_limits<double>::quiet_NaN();
  return numerator > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

struct Lister {
  std::FILE *file;
  Directory &d;
  std::vector<bool> tag_seen = std::vector<bool>(kDistinctTags, false);
  std::size_t used = 0;  // of the budget

  // --- Bytes, in the file's order, from any position the file holds

  void Seek(std::uint64_t at) {
    // Every position is checked against the file's size first, and the size
    // came from ftello: it fits off_t.
    if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0) throw Refusal{message::kUnexpectedEnd};
  }
  void Read(void *to, std::size_t size) {
    if (std::fread(to, 1, size, file) != size) throw Refusal{message::kUnexpectedEnd};
  }
  std::uint64_t Get(unsigned size) {
    unsigned char bytes[8];
    Read(bytes, size);
    std::uint64_t v = 0;
    for (unsigned k = 0; k < size; ++k) v |= std::uint64_t{bytes[d.big_endian ? size - 1 - k : k]} << (8 * k);
    return v;
  }
  std::uint16_t Get2() { return static_cast<std::uint16_t>(Get(2)); }
  std::uint32_t Get4() { return static_cast<std::uint32_t>(Get(4)); }
  std::uint64_t Get8() { return Get(8); }

  // Offsets and counts are 4 bytes in classic TIFF, 8 in BigTIFF.
  std::uint64_t GetOffset() { return d.big_tiff ? Get8() : Get4(); }
  std::uint64_t GetEntryCount() { return d.big_tiff ? Get8() : Get2(); }
  unsigned EntrySize() const { return d.big_tiff ? 20 : 12; }
  unsigned CountSize() const { return d.big_tiff ? 8 : 2; }
  unsigned OffsetSize() const { return d.big_tiff ? 8 : 4; }

  // Whether `size` bytes from `at` lie inside the file.
  bool Inside(std::uint64_t at, std::uint64_t size) const { return at <= d.file_size && size <= d.file_size - at; }

  std::size_t Room() const { return used < Directory::kBudget ? Directory::kBudget - used : 0; }

  double GetValue(std::uint16_t type) {
    switch (type) {
      case kByte: case kUndefined: return static_cast<double>(Get(1));
      case kSByte: return static_cast<std::int8_t>(Get(1));
      case kShortType: return Get2();
      case kSShort: return static_cast<std::int16_t>(Get2());
      case kLongType: case kIfd: return Get4();
      case kSLong: return static_cast<std::int32_t>(Get4());
      case kRational: {
        const double numerator = Get4();
        return Ratio(numerator, Get4());
      }
      case kSRational: {
        const double numerator = static_cast<std::int32_t>(Get4());
        return Ratio(numerator, static_cast<std::int32_t>(Get4()));
      }
      case kFloat: {
        const std::uint32_t bits = Get4();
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
    e.tag = Get2();
    e.type = Get2();
    e.count = d.big_tiff ? Get8() : Get4();
    // Past the budget only an entry with a new tag is kept: a lookup takes
    // the first entry with its tag, and there are 2^16 tags.
    const bool seen = tag_seen[e.tag];
    tag_seen[e.tag] = true;
    if (seen && Room() == 0) {
      ++d.entries_left_out;
      return;
    }
    used += sizeof(Entry);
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
        Seek(from);
        if (e.type == kAsciiType) {
          const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(e.count, Entry::kKeptText));
          const std::size_t keep = std::min(wanted, Room());
          d.values_left_out += wanted - keep;
          used += keep;
          if (keep > 0) {
            e.text.resize(keep);
            Read(&e.text[0], keep);  // inside the file: all arrive
            e.text.resize(std::strlen(e.text.c_str()));
          }
        } else {
          // The first value always: it is what a lookup of one value wants.
          const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(e.count, Entry::kKeptValues));
          const std::size_t keep = std::min(wanted, std::max<std::size_t>(1, Room() / sizeof(double)));
          d.values_left_out += wanted - keep;
          used += keep * sizeof(double);
          e.values.reserve(keep);
          for (std::size_t k = 0; k < keep; ++k) e.values.push_back(GetValue(e.type));
        }
      }
    }
    d.entries.push_back(std::move(e));
  }

  void List() {
    // Header: byte-order mark, 42 (or 43 and the BigTIFF offset size), the
    // first directory's offset. The reader's words for a header it refuses.
    unsigned char mark[2];
    Read(mark, 1);
    if (mark[0] != 'I' && mark[0] != 'M') throw Refusal{message::kBadMagic};
    d.big_endian = mark[0] == 'M';
    Read(mark + 1, 1);
    if (mark[1] != mark[0]) throw Refusal{message::kBadMagic};
    const std::uint16_t magic = Get2();
    if (magic == kBigTiffMagic) {
      d.big_tiff = true;
      if (Get2() != kBigTiffOffsetSize || Get2() != 0) throw Refusal{message::kBadMagic};
    } else if (magic != kMagic) {
      throw Refusal{message::kBadMagic};
    }
    d.offset = GetOffset();

    if (!Inside(d.offset, CountSize())) throw Refusal{message::kDirectoryOutside};
    Seek(d.offset);
    std::uint64_t n = GetEntryCount();
    // A count that the file cannot hold keeps the entries that it does
    // hold: the reader's lookups, which stop at the tag they want, may still
    // find theirs. (n x 20 cannot overflow once n is below the file's size.)
    const std::uint64_t room = (d.file_size - d.offset - CountSize()) / EntrySize();
    if (n > room) {
      n = room;
      d.entries_cut = true;
    }
    // The entries kept are bounded by the budget and the 2^16 tags, not by n.
    d.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, Directory::kBudget / sizeof(Entry))));
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t at = d.offset + CountSize() + k * EntrySize();
      Seek(at);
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
  // inside the file, until an offset of 0, one outside or one seen before,
  // or kMostPages counted with a link to one more.
  void CountPages(std::uint64_t at, std::uint64_t n) {
    std::unordered_set<std::uint64_t> seen{at};
    d.pages = 1;
    for (;;) {
      const std::uint64_t link = at + CountSize() + n * EntrySize();
      if (!Inside(link, OffsetSize())) {
        d.chain_broken = true;
        return;
      }
      Seek(link);
      at = GetOffset();
      if (at == 0) return;
      if (d.pages == Directory::kMostPages) {
        d.more_pages = true;
        return;
      }
      if (!seen.insert(at).second || !Inside(at, CountSize())) {
        d.chain_broken = true;
        return;
      }
      Seek(at);
      n = GetEntryCount();
      if (n > d.file_size || !Inside(at + CountSize(), n * EntrySize() + OffsetSize())) {
        d.chain_broken = true;
        return;
      }
      ++d.pages;
    }
  }
};

void ListFile(const std::string &path, Directory &d) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) throw Refusal{message::kFileNotFound};
  // A directory opens for reading but holds no bytes to read.
  struct stat status;
  if (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) throw Refusal{message::kIsDirectory};
  const bool sized = fseeko(file.get(), 0, SEEK_END) == 0;
  const off_t size = sized ? ftello(file.get()) : -1;
  if (size < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) throw Refusal{message::kNotSeekable};
  d.file_size = static_cast<std::uint64_t>(size);
  Lister{file.get(), d}.List();
}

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
  const char *refused = nullptr;
  try {
    ListFile(path, d);
  } catch (const Refusal &r) {
    refused = r.message;
  } catch (const std::bad_alloc &) {
    refused = message::kListingMemory;
  }
  if (refused != nullptr) {
    // What was listed goes first: it may be what the memory ran out on.
    std::vector<Entry>().swap(d.entries);
    d.failure.status = 1;
    d.failure.message = refused;
  }
  return d;
}

}  // namespace rif
