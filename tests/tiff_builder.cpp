// A small TIFF writer for tests (see tiff_builder.h).
#include "tiff_builder.h"

#include <algorithm>
#include <cassert>

namespace tiff {

namespace {

std::size_t ValueSize(std::uint16_t type) {
  switch (type) {
    case kShort: return 2;
    case kLong: return 4;
    case kRational: return 8;
    default: return 1;
  }
}

struct Writer {
  bool big;
  Bytes out;
  void Put(std::uint64_t value, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
      std::size_t shift = 8 * (big ? size - 1 - k : k);
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
};

}  // namespace

// Resets the first field with this tag to a fresh Field, so any fill, count, at or raw_value set
// on it earlier is cleared. Later fields with the same tag stay as they are.
File &File::Set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
  for (Field &f : fields)
    if (f.tag == tag) {
      f = Field();
      f.tag = tag;
      f.type = type;
      f.values = std::move(values);
      return *this;
    }
  return Add(tag, type, std::move(values));
}

File &File::Add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
  // No check for an existing tag, so a test can build a directory with a repeated tag.
  fields.emplace_back();
  fields.back().tag = tag;
  fields.back().type = type;
  fields.back().values = std::move(values);
  return *this;
}

File &File::Drop(std::uint16_t tag) {
  // Removes every field with the tag, not only the first.
  fields.erase(std::remove_if(fields.begin(), fields.end(), [tag](const Field &f) { return f.tag == tag; }),
               fields.end());
  return *this;
}

Field &File::Get(std::uint16_t tag) {
  auto it = std::find_if(fields.begin(), fields.end(), [tag](const Field &f) { return f.tag == tag; });
  // The tag must be present; this assert is the only check.
  assert(it != fields.end());
  return *it;
}

Bytes File::Build() const {
  Writer w{big_endian, {}};
  // The byte order mark and the 42 that follows are both written in the chosen order.
  w.out = {static_cast<std::uint8_t>(big_endian ? 'M' : 'I'), static_cast<std::uint8_t>(big_endian ? 'M' : 'I')};
  w.Put(42, 2);
  w.Put(0, 4);  // the directory offset, patched below

  std::vector<std::uint32_t> offsets, counts;
  // Strips start at offset 8, right after the header. For strips of 5 and 3 bytes, offsets are {8,
  // 13} and counts are {5, 3}, and fill fields take these values.
  for (const Bytes &s : strips) {
    offsets.push_back(static_cast<std::uint32_t>(w.out.size()));
    counts.push_back(static_cast<std::uint32_t>(s.size()));
    w.out.insert(w.out.end(), s.begin(), s.end());
  }

  // Values that do not fit a value field go before the directory.
  std::vector<std::vector<std::uint32_t>> values;
  std::vector<std::uint32_t> where;
  for (const Field &f : fields) {
    values.push_back(f.fill == Fill::kStripOffsets ? offsets : f.fill == Fill::kStripByteCounts ? counts : f.values);
    where.push_back(static_cast<std::uint32_t>(w.out.size()));
    // The offset is recorded for every field but used only when the values exceed 4 bytes. Three
    // SHORTs (6 bytes) go here; two SHORTs (4 bytes) stay in the entry. Nothing pads between
    // blocks, so an offset may be odd.
    if (values.back().size() * ValueSize(f.type) > 4)
      for (std::uint32_t v : values.back()) w.Put(v, ValueSize(f.type));
  }

  // An override changes only the stored offset; the directory is still written right here.
  std::uint32_t ifd = ifd_offset.value_or(static_cast<std::uint32_t>(w.out.size()));
  // Patches bytes 4 to 7 in the same byte order that Put uses.
  for (int k = 0; k < 4; ++k) {
    int shift = 8 * (big_endian ? 3 - k : k);
    w.out[4 + k] = static_cast<std::uint8_t>(ifd >> shift);
  }
  // An overriding count is stored, but every field is still written.
  w.Put(entry_count.value_or(static_cast<std::uint16_t>(fields.size())), 2);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field &f = fields[i];
    w.Put(f.tag, 2);
    w.Put(f.type, 2);
    // A count override changes only the stored number; the values written and the inline-or-offset
    // choice still follow values[i].
    w.Put(f.count.value_or(static_cast<std::uint32_t>(values[i].size())), 4);
    // Inserted as given, with no length check, so anything but 4 bytes shifts every later entry.
    if (f.raw_value) {
      w.out.insert(w.out.end(), f.raw_value->begin(), f.raw_value->end());
    } else if (values[i].size() * ValueSize(f.type) > 4) {
      w.Put(f.at.value_or(where[i]), 4);
    } else {
      std::size_t used = 0;
      for (std::uint32_t v : values[i]) {
        w.Put(v, ValueSize(f.type));
        used += ValueSize(f.type);
      }
      // Inline values are left-justified and zero-padded: one big-endian SHORT 1 is stored as 00
      // 01 00 00.
      for (; used < 4; ++used) w.out.push_back(0);
    }
  }
  w.Put(0, 4);  // no next directory
  return w.out;
}

File Gray(std::uint32_t width, std::uint32_t height, int bits, std::vector<Bytes> strips,
          std::uint32_t rows_per_strip) {
  File f;
  f.strips = std::move(strips);
  f.Add(kImageWidth, kLong, {width}).Add(kImageLength, kLong, {height});
  f.Add(kBitsPerSample, kShort, {static_cast<std::uint32_t>(bits)});
  f.Add(kPhotometric, kShort, {1});
  // Build fills this field, since its values are empty. A later Set on the tag clears the fill, so
  // the given values are stored instead.
  f.Add(kStripOffsets, kLong, {}).fields.back().fill = Fill::kStripOffsets;
  // A value of 0 leaves RowsPerStrip out entirely.
  if (rows_per_strip != 0) f.Add(kRowsPerStrip, kLong, {rows_per_strip});
  f.Add(kStripByteCounts, kLong, {}).fields.back().fill = Fill::kStripByteCounts;
  return f;
}

Bytes Pack(const std::vector<std::uint16_t> &samples, std::uint32_t width, int bits, bool big_endian) {
  Bytes out;
  for (std::size_t start = 0; start < samples.size(); start += width) {
    if (bits == 16) {
      for (std::size_t k = start; k < start + width; ++k) {
        std::uint8_t high = static_cast<std::uint8_t>(samples[k] >> 8), low = static_cast<std::uint8_t>(samples[k]);
        out.push_back(big_endian ? high : low);
        out.push_back(big_endian ? low : high);
      }
      continue;
    }
    // Bits enter the accumulator most significant first, and each complete byte is emitted. At 12
    // bits, 0xABC and 0xDEF give AB, then CD and EF. At most 22 bits are held, so the 32-bit
    // accumulator is enough.
    std::uint32_t accumulator = 0;
    int held = 0;
    for (std::size_t k = start; k < start + width; ++k) {
      accumulator = accumulator << bits | samples[k];
      for (held += bits; held >= 8; held -= 8) out.push_back(static_cast<std::uint8_t>(accumulator >> (held - 8)));
    }
    // Leftover bits are padded with zeros to end the row on a byte: 1-bit samples 1,0,1 give 0xA0.
    if (held > 0) out.push_back(static_cast<std::uint8_t>(accumulator << (8 - held)));
  }
  return out;
}

std::vector<std::uint16_t> Difference(std::vector<std::uint16_t> samples, std::uint32_t width, int bits) {
  // mask is 2^bits - 1, e.g. 0xF for 4 bits.
  const unsigned mask = 0xFFFFu >> (16 - bits);
  // Each row is walked backwards so every difference uses the original left neighbour. The first
  // sample is kept, and at 4 bits a row 3,1 becomes 3,14.
  for (std::size_t start = 0; start < samples.size(); start += width)
    for (std::size_t k = start + width - 1; k > start; --k)
      samples[k] = static_cast<std::uint16_t>((samples[k] - samples[k - 1]) & mask);
  return samples;
}

// Runs of 2 to 128 equal bytes are replicated, the rest goes in literal runs
// of up to 128 bytes.
Bytes PackBits(const Bytes &data) {
  Bytes out;
  for (std::size_t k = 0; k < data.size();) {
    // Counts equal bytes from k, at most 128.
    std::size_t run = 1;
    while (k + run < data.size() && run < 128 && data[k + run] == data[k]) ++run;
    if (run >= 2) {
      // The header is 1 - run as a signed byte: 255 for a run of 2, 129 for 128.
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(data[k]);
      k += run;
      continue;
    }
    // A literal grows until the next two bytes are equal, because that pair would start a
    // replicated run. For 1 2 3 3 this gives literal 1 2 with header 1, then 255 3.
    std::size_t n = 1;
    while (k + n < data.size() && n < 128 && !(k + n + 1 < data.size() && data[k + n] == data[k + n + 1])) ++n;
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), data.begin() + static_cast<long>(k), data.begin() + static_cast<long>(k + n));
    k += n;
  }
  return out;
}

Bytes Reversed(Bytes data) {
  for (auto &b : data) {
    std::uint8_t r = 0;
    // Bit k moves to bit 7 - k: 0x01 becomes 0x80, and 0xA0 becomes 0x05.
    for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | ((b >> k & 1) << (7 - k)));
    b = r;
  }
  return data;
}

}  // namespace tiff
