// The TIFF reader: header and directory access, the checks in their order,
// the sample unpacker, strips and the uncompressed decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

#include "reading.h"
#include "meters.h"
#include "tiff_builder.h"

namespace {

using tiff::Bytes;
using tiff::File;

// A valid 2 x 2 image of 8 bits, to be broken one field at a time.
File Base() { return tiff::Gray(2, 2, 8, {{1, 2, 3, 4}}); }

// Every broken case differs from the valid Base file only by `change`, so the message can be
// traced to that one field.
Bytes With(const std::function<void(File &)> &change) {
  File f = Base();
  change(f);
  return f.Build();
}

// These are raw bytes with no directory, for the cases that fail within the 8-byte header.
Bytes Header(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

// The label is printed with a failing case. The message is what must follow "path : " on standard
// error.
struct Broken {
  const char *label;
  Bytes file;
  const char *message;
};

// Each row breaks one thing (or two, where the order of the checks decides).
const std::vector<Broken> &BrokenFiles() {
  using namespace tiff;
  // Built once on the first call. Where a case breaks two fields, its message names the check that
  // runs first. Width 0xFFFFFFFF with height 0 expects "missing image size.", so the missing size
  // is caught before the too-large one. The header cut short has 7 of the 8 header bytes. "42 in
  // the wrong order" is MM followed by bytes 42, 0, which read as 0x2A00.
  static const std::vector<Broken> cases = {
      {"empty file", {}, "unexpected end of file."},
      {"header cut short", Header({'I', 'I', 42, 0, 8, 0, 0}), "unexpected end of file."},
      {"neither I nor M", Header({'X', 'X', 42, 0, 8, 0, 0, 0}), "bad magic number."},
      {"I then M", Header({'I', 'M', 42, 0, 8, 0, 0, 0}), "bad magic number."},
      {"43 for 42", Header({'I', 'I', 43, 0, 8, 0, 0, 0}), "bad magic number."},
      {"42 in the wrong order", Header({'M', 'M', 42, 0, 0, 0, 0, 8}), "bad magic number."},
      {"directory past the end", With([](File &f) { f.ifd_offset = 100000; }), "unexpected end of file."},
      {"entries run past the end", With([](File &f) { f.entry_count = 40; }), "unexpected end of file."},
      {"no entries", With([](File &f) { f.entry_count = 0; }), "missing image size."},
      {"no width", With([](File &f) { f.Drop(kImageWidth); }), "missing image size."},
      {"width 0", With([](File &f) { f.Set(kImageWidth, kShort, {0}); }), "missing image size."},
      {"no height", With([](File &f) { f.Drop(kImageLength); }), "missing image size."},
      {"width of two values", With([](File &f) { f.Set(kImageWidth, kLong, {2, 2}); }), "missing image size."},
      {"width as RATIONAL", With([](File &f) { f.Set(kImageWidth, kRational, {2, 1}); }), "missing image size."},
      {"width 2^31", With([](File &f) { f.Set(kImageWidth, kLong, {0x80000000u}); }), "too large image size."},
      {"height 2^31", With([](File &f) { f.Set(kImageLength, kLong, {0x80000000u}); }), "too large image size."},
      {"too large before missing height",
       With([](File &f) { f.Set(kImageWidth, kLong, {0xFFFFFFFFu}).Set(kImageLength, kLong, {0}); }),
       "missing image size."},
      {"0 bits", With([](File &f) { f.Set(kBitsPerSample, kShort, {0}); }), "bad bits per sample."},
      {"17 bits", With([](File &f) { f.Set(kBitsPerSample, kShort, {17}); }), "bad bits per sample."},
      {"bits before compression",
       With([](File &f) { f.Set(kBitsPerSample, kShort, {17}).Set(kCompression, kShort, {7}); }),
       "bad bits per sample."},
      {"compression 7", With([](File &f) { f.Set(kCompression, kShort, {7}); }),
       "unknown image compression method."},
      {"compression before photometric",
       With([](File &f) { f.Set(kCompression, kShort, {7}).Drop(kPhotometric); }),
       "unknown image compression method."},
      {"no photometric", With([](File &f) { f.Drop(kPhotometric); }), "bad photometric interpretation."},
      {"RGB", With([](File &f) { f.Set(kPhotometric, kShort, {2}); }), "bad photometric interpretation."},
      {"three samples of RGB",
       With([](File &f) { f.Set(kBitsPerSample, kShort, {8, 8, 8}).Set(kPhotometric, kShort, {2}); }),
       "bad photometric interpretation."},
      {"photometric as LONG", With([](File &f) { f.Set(kPhotometric, kLong, {1}); }),
       "bad photometric interpretation."},
      {"fill order 3", With([](File &f) { f.Set(kFillOrder, kShort, {3}); }), "unknown fill order."},
      {"three samples",
       With([](File &f) { f.Set(kBitsPerSample, kShort, {8, 8, 8}).Set(kSamplesPerPixel, kShort, {3}); }),
       "bad samples per pixel."},
      {"0 rows per strip", With([](File &f) { f.Set(kRowsPerStrip, kShort, {0}); }), "bad rows per strip."},
      {"planes", With([](File &f) { f.Set(kPlanarConfiguration, kShort, {2}); }), "bad planar configuration."},
      {"predictor 3", With([](File &f) { f.Set(kPredictor, kShort, {3}); }), "unknown differencing predictor."},
      {"no strip offsets", With([](File &f) { f.Drop(kStripOffsets); }), "missing strip offset."},
      {"strip offsets as BYTE", With([](File &f) { f.Get(kStripOffsets).type = kByte; }), "missing strip offset."},
      {"two offsets for one strip", With([](File &f) { f.Get(kStripOffsets).count = 2; }),
       "bad number of strip offset."},
      {"offsets before byte counts",
       With([](File &f) { f.Get(kStripOffsets).count = 2; f.Drop(kStripByteCounts); }),
       "bad number of strip offset."},
      {"no strip byte counts", With([](File &f) { f.Drop(kStripByteCounts); }), "missing strip bytes count."},
      {"two byte counts for one strip", With([](File &f) { f.Get(kStripByteCounts).count = 2; }),
       "bad number of strip bytes count."},
      {"three strips, two offsets",
       [] {
         // Height 5 at 2 rows per strip makes 3 strips. The offset count is cut to 2 while the
         // byte counts still say 3.
         File f = tiff::Gray(1, 5, 8, {{1, 2}, {3, 4}, {5}}, 2);
         f.Get(kStripOffsets).count = 2;
         return f.Build();
       }(),
       "bad number of strip offset."},
      {"strip one byte short", With([](File &f) { f.strips[0].pop_back(); }), "too few codes."},
      {"strip offset past the end", With([](File &f) { f.Set(kStripOffsets, kLong, {100000}); }),
       "unexpected end of file."},
  };
  return cases;
}

// Each case gets its own file. The reader must exit 1 with exactly its message on standard error
// and print nothing on standard output.
TEST(ReaderErrors, EachBrokenFileEndsWithItsMessage) {
  for (const Broken &c : BrokenFiles()) {
    std::string path = WriteTemp("broken.tif", c.file);
    EXPECT_EQ(ReadIn(path), Failed(path + " : " + c.message + "\n")) << c.label;
  }
}

TEST(ReaderErrors, MissingFile) {
  // A fresh temporary path is never written, so the file is surely absent.
  std::string path = TempPath("absent.tif");
  EXPECT_EQ(ReadIn(path), Failed(path + " : file not found.\n"));
}

TEST(ReaderErrors, FileEndingInsideAStrip) {
  // The byte count promises more than the file holds: the read runs off the end.
  File f = tiff::Gray(4, 1, 8, {{1, 2, 3, 4}});
  Bytes bytes = f.Build();
  // The strip's offset is moved to 2 bytes before the end of the first build, so only 2 of its 4
  // promised bytes exist.
  std::uint32_t at = static_cast<std::uint32_t>(bytes.size()) - 2;
  f.Set(tiff::kStripOffsets, tiff::kLong, {at});
  std::string path = WriteTemp("short.tif", f.Build());
  EXPECT_EQ(ReadIn(path), Failed(path + " : unexpected end of file.\n"));
}

// Decoded samples of a file that must be read without complaint.
struct Decoded {
  const char *label;
  Bytes file;
  std::vector<std::uint16_t> samples;
};

TEST(ReaderSamples, DecodeAsStored) {
  using namespace tiff;
  // one builds a single-strip file and applies an optional change to it.
  auto one = [](std::uint32_t w, std::uint32_t h, int bits, Bytes strip, const std::function<void(File &)> &change = {}) {
    File f = tiff::Gray(w, h, bits, {std::move(strip)});
    if (change) change(f);
    return f.Build();
  };
  // Bits are read most significant first, and each row starts on a byte. For 1 bit at width 10,
  // 0xB0 0xC0 gives 1,0,1,1,0,0,0,0 and then 1,1. For 12 bits at width 3, a row takes 36 bits and
  // is padded to 5 bytes, so row 2 starts at 0xBC: 0xBCD, 0xEF0, 0x123. The predictor adds modulo
  // the depth: 10, 10+250=260→4, 4+10=14. For 4 bits, 15+1 gives 0. Fill order 2 reverses the bits
  // in each byte: 0x01 becomes 0x80 = 128. A field of the wrong type or count counts as absent, so
  // its default applies.
  const std::vector<Decoded> cases = {
      {"1 bit, width 10", one(10, 1, 1, {0xB0, 0xC0}), {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
      {"1 bit, rows start on a byte", one(3, 3, 1, {0xB0, 0xC0, 0xFF}), {1, 0, 1, 1, 1, 0, 1, 1, 1}},
      {"4 bits", one(2, 1, 4, {0xAB}), {0xA, 0xB}},
      {"12 bits", one(2, 1, 12, {0x12, 0x34, 0x56}), {0x123, 0x456}},
      {"12 bits, odd width", one(3, 2, 12, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34}),
       {0x123, 0x456, 0x789, 0xBCD, 0xEF0, 0x123}},
      {"16 bits II", one(1, 1, 16, {0x34, 0x12}), {0x1234}},
      {"16 bits MM", one(1, 1, 16, {0x34, 0x12}, [](File &f) { f.big_endian = true; }), {0x3412}},
      {"predictor, 8 bits", one(3, 1, 8, {10, 250, 10}, [](File &f) { f.Set(kPredictor, kShort, {2}); }),
       {10, 4, 14}},
      {"predictor, 4 bits", one(2, 1, 4, {0xF1}, [](File &f) { f.Set(kPredictor, kShort, {2}); }), {15, 0}},
      {"fill order 2", one(1, 1, 8, {0x01}, [](File &f) { f.Set(kFillOrder, kShort, {2}); }), {128}},
      {"fill order 2, 4 bits", one(2, 1, 4, {0x12}, [](File &f) { f.Set(kFillOrder, kShort, {2}); }), {0x4, 0x8}},
      {"white is zero, not inverted", one(2, 1, 8, {0, 255}, [](File &f) { f.Set(kPhotometric, kShort, {0}); }),
       {0, 255}},
      {"palette indices", one(1, 1, 8, {7}, [](File &f) { f.Set(kPhotometric, kShort, {3}); }), {7}},
      {"compression as LONG is absent", one(1, 1, 8, {9}, [](File &f) { f.Set(kCompression, kLong, {7}); }),
       {9}},
      {"bits of three values are absent: 1 bit", one(2, 1, 1, {0x80}, [](File &f) { f.Set(kBitsPerSample, kShort, {8, 8, 8}); }),
       {1, 0}},
      {"SHORT width with junk after it",
       one(2, 1, 8, {5, 6}, [](File &f) { f.Set(kImageWidth, kShort, {}).Get(kImageWidth).raw_value = Bytes{2, 0, 0xFF, 0xFF}; f.Get(kImageWidth).count = 1; }),
       {5, 6}},
      {"SHORT width with junk after it, MM",
       one(2, 1, 8, {5, 6}, [](File &f) { f.big_endian = true; f.Set(kImageWidth, kShort, {}).Get(kImageWidth).raw_value = Bytes{0, 2, 0xFF, 0xFF}; f.Get(kImageWidth).count = 1; }),
       {5, 6}},
      {"first of two widths", one(2, 1, 8, {5, 6}, [](File &f) { f.Add(kImageWidth, kLong, {1}); }), {5, 6}},
      {"unsorted tags", one(2, 1, 8, {5, 6}, [](File &f) { std::reverse(f.fields.begin(), f.fields.end()); }), {5, 6}},
      {"bits as LONG are absent: 1 bit", one(8, 1, 1, {0x81}, [](File &f) { f.Set(kBitsPerSample, kLong, {8}); }),
       {1, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Decoded &c : cases) {
    std::string path = WriteTemp("decoded.tif", c.file);
    // ReadIn must print nothing at all before the samples from Read are compared.
    Outcome o = ReadIn(path);
    ASSERT_EQ(o, Printed("")) << c.label;
    EXPECT_EQ(Read(path).samples, c.samples) << c.label;
  }
}

// Random samples of every depth through every strip layout, written with the
// builder's packer, come back unchanged.
TEST(ReaderSamples, RoundTripEveryDepthAndLayout) {
  // The fixed seed makes any failure repeat.
  std::mt19937 random(7);
  for (int bits = 1; bits <= 16; ++bits)
    for (bool big : {false, true})
      for (bool predict : {false, true})
        for (std::uint32_t width : {1u, 5u, 17u}) {
          const std::uint32_t height = 5, per_strip = 2;
          std::vector<std::uint16_t> samples(width * height);
          // The mask keeps the low `bits` bits: 12 bits gives 0x0FFF.
          for (auto &s : samples) s = static_cast<std::uint16_t>(random() & (0xFFFFu >> (16 - bits)));
          // With the predictor, the file holds differences, which the reader must add back up.
          std::vector<std::uint16_t> stored = predict ? tiff::Difference(samples, width, bits) : samples;
          std::vector<Bytes> strips;
          // Five rows at 2 per strip give strips of 2, 2 and 1 rows; `end` is capped at the height
          // for the last one.
          for (std::uint32_t row = 0; row < height; row += per_strip) {
            std::size_t end = std::min(height, row + per_strip) * width;
            strips.push_back(tiff::Pack({stored.begin() + row * width, stored.begin() + end}, width, bits, big));
          }
          File f = tiff::Gray(width, height, bits, strips, per_strip);
          f.big_endian = big;
          if (predict) f.Set(tiff::kPredictor, tiff::kShort, {2});
          // Odd depths switch the offsets to SHORT, so both types are exercised across the loop.
          if (bits % 2) f.Get(tiff::kStripOffsets).type = tiff::kShort;  // three values behind an offset
          Image image = Read(WriteTemp("round.tif", f.Build()));
          EXPECT_EQ(image.samples, samples) << bits << " bits, " << (big ? "MM" : "II") << ", width " << width
                                            << (predict ? ", predictor" : "");
          EXPECT_EQ(image.bits, bits);
        }
}

TEST(ReaderStrips, RowsPerStripAtOrBeyondTheHeightMeanOneStrip) {
  // Every value here, 0 and 0xFFFFFFFF included, must be read as a single strip holding all 3
  // rows.
  for (std::uint32_t per_strip : {0u, 3u, 4u, 0xFFFFFFFFu}) {
    File f = tiff::Gray(1, 3, 8, {{1, 2, 3}}, per_strip);
    EXPECT_EQ(Read(WriteTemp("one.tif", f.Build())).samples, (std::vector<std::uint16_t>{1, 2, 3})) << per_strip;
  }
}

// With 1 row per strip, the heights give 1 to 3 strips. Sample 10 + k marks which strip each value
// came from, so a mixed-up order would show.
TEST(ReaderStrips, ValuesInTheValueFieldOrBehindAnOffset) {
  // Two SHORT values fit the value field, one LONG does; more lie elsewhere.
  for (std::uint16_t type : {tiff::kShort, tiff::kLong})
    for (std::uint32_t height : {1u, 2u, 3u}) {
      std::vector<Bytes> strips;
      for (std::uint32_t k = 0; k < height; ++k) strips.push_back({static_cast<std::uint8_t>(10 + k)});
      File f = tiff::Gray(1, height, 8, strips, 1);
      f.Get(tiff::kStripOffsets).type = type;
      f.Get(tiff::kStripByteCounts).type = type;
      std::vector<std::uint16_t> expected;
      for (std::uint32_t k = 0; k < height; ++k) expected.push_back(static_cast<std::uint16_t>(10 + k));
      EXPECT_EQ(Read(WriteTemp("strips.tif", f.Build())).samples, expected) << type << " x " << height;
    }
}

TEST(ReaderStrips, LeftoverBytesWarnOncePerStrip) {
  // Height 5, two rows per strip: Term after rows 1, 3 and 4.
  File f = tiff::Gray(1, 5, 8, {{1, 2, 0}, {3, 4}, {5, 0, 0}}, 2);
  std::string path = WriteTemp("extra.tif", f.Build());
  std::string warning = path + " : too many codes (warning).\n";
  EXPECT_EQ(ReadIn(path), (Outcome{0, "", warning + warning}));
  EXPECT_EQ(Read(path).samples, (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
}

TEST(ReaderOutputs, NullRowsLooksAtNoPixelField) {
  File f = Base();
  // Compression 7, no photometric field and no strip offsets would each fail a full read. With
  // null sample outputs the reader must still return the size and the 12 bits without reaching
  // those checks.
  f.Set(tiff::kCompression, tiff::kShort, {7}).Drop(tiff::kPhotometric).Drop(tiff::kStripOffsets);
  f.Set(tiff::kBitsPerSample, tiff::kShort, {12});
  std::string path = WriteTemp("geometry.tif", f.Build());
  std::uint32_t width = 0, height = 0;
  int bits = 0;
  ReadImageFile(path.c_str(), &width, &height, &bits, nullptr, nullptr);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(height, 2u);
  EXPECT_EQ(bits, 12);
}

TEST(ReaderOutputs, ImageDescription) {
  auto described = [](std::uint16_t type, std::string text) {
    File f = Base();
    // The description's characters become the field's values, stored with the given type.
    std::vector<std::uint32_t> values(text.begin(), text.end());
    f.Set(tiff::kImageDescription, type, values);
    return WriteTemp("described.tif", f.Build());
  };
  auto description = [](const std::string &path) {
    // A non-null junk start shows whether the reader writes null when there is no usable
    // description.
    char *text = reinterpret_cast<char *>(1);
    ReadImageFile(path.c_str(), nullptr, nullptr, nullptr, nullptr, &text);
    std::string copy = text != nullptr ? text : "(null)";
    std::free(text);
    return copy;
  };
  // The terminating NUL is counted, so "abc" takes 4 bytes and fits the value field, while "abcd"
  // takes 5 and lies behind an offset. A BYTE field counts as absent.
  EXPECT_EQ(description(described(tiff::kAscii, std::string("abc", 4))), "abc");    // in the value field
  EXPECT_EQ(description(described(tiff::kAscii, std::string("abcd", 5))), "abcd");  // behind an offset
  EXPECT_EQ(description(described(tiff::kAscii, "")), "");
  EXPECT_EQ(description(described(tiff::kByte, "abc")), "(null)");
  EXPECT_EQ(description(WriteTemp("plain.tif", Base().Build())), "(null)");

  File f = Base();
  // The count claims 4000 ASCII bytes where 5 exist. It runs in a child because the expected
  // Failed outcome means the reader ends the process with status 1.
  f.Set(tiff::kImageDescription, tiff::kAscii, {'a', 'b', 'c', 'd', 'e'}).Get(tiff::kImageDescription).count = 4000;
  std::string path = WriteTemp("cut.tif", f.Build());
  Outcome o = Isolated([&] { description(path); });
  EXPECT_EQ(o, Failed(path + " : missing image description.\n"));
}

// --- Files that claim more than they hold -----------------------------------

// A file of a few hundred bytes claiming a huge image ends at the first
// missing byte, quickly and with memory in proportion to its data.
TEST(ReaderLimits, HugeClaimsEndAtTheData) {
  struct Claim {
    const char *label;
    std::uint32_t width, height, per_strip;
    const char *message;
  };
  // The first two claims give one 200-byte strip for a huge image, so decoding runs out: "too few
  // codes". The third claims 2^31 - 1 strips, and their tables run off the end of the file.
  const Claim claims[] = {
      {"2^31 - 1 rows", 1000, 0x7FFFFFFF, 0, "too few codes."},
      {"2^31 - 1 columns", 0x7FFFFFFF, 1, 0, "too few codes."},
      {"2^31 - 1 strips", 1, 0x7FFFFFFF, 1, "unexpected end of file."},
  };
  for (const Claim &c : claims) {
    File f = tiff::Gray(c.width, c.height, 8, {Bytes(200, 7)}, c.per_strip);
    // Only the many-strips case uses 1 row per strip, and there both tables claim a strip for
    // every row.
    if (c.per_strip == 1) {  // one strip in the file, the tables claim them all
      f.Get(tiff::kStripOffsets).count = c.height;
      f.Get(tiff::kStripByteCounts).count = c.height;
    }
    std::string path = WriteTemp("claim.tif", f.Build());
    // The whole file stays under 400 bytes, so any large time or memory use comes from the claim,
    // not the data.
    ASSERT_LT(f.Build().size(), 400u);
    Outcome o = ReadIn(path);
    EXPECT_EQ(o, Failed(path + " : " + c.message + "\n")) << c.label;
    EXPECT_LT(o.seconds, 1.0 * Slowdown()) << c.label;
    if (MemoryIsMeasurable()) {
      // The peak of an empty isolated child is the baseline of a forked test process, so only
      // growth beyond it is held to 16 MB.
      EXPECT_LT(o.peak_kb, 16 * 1024 + Isolated([] {}).peak_kb) << c.label;
    }
  }
}

// A file whose field `tag` holds `count` values of type `type`, all present
// behind an offset. The values are appended in chunks, so that the test's own
// heap stays small and the child's memory limit is a real one.
std::string WithTail(File f, std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
  // The field is first set empty and the file built to find its length, which is where the
  // appended tail starts. That offset is written least significant byte first, as the II order
  // reads it.
  f.Set(tag, type, {});
  const auto at = static_cast<std::uint32_t>(f.Build().size());
  f.Get(tag).count = count;
  f.Get(tag).raw_value = Bytes{static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                               static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 24)};
  const std::string path = WriteTemp("tail.tif", f.Build());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string chunk(1 << 16, 'x');
  // LONG values take 4 bytes each and ASCII ones 1. They are appended 64 KB at a time.
  for (std::size_t left = std::size_t{count} * (type == tiff::kLong ? 4 : 1); left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return path;
}

// Allocation failures, made real by a limit on the child's address space:
// each table below needs 4 MB, all of it backed by the file's data.
TEST(ReaderLimits, RefusedAllocations) {
  if (!MemoryIsMeasurable()) GTEST_SKIP() << "the address space is not the program's alone";
  // The children may grow by 1 MB. 2^20 LONG offsets, or 4 × 2^20 ASCII bytes, both exceed it.
  const long limit = 1 << 20;
  const std::uint32_t values = 1 << 20;
  {
    // A row 2^31 - 1 samples wide at 8 bits needs far more than the limit, while the file holds
    // only 16 bytes.
    const std::string path = WriteTemp("wide.tif", tiff::Gray(0x7FFFFFFF, 1, 8, {Bytes(16, 1)}).Build());
    EXPECT_EQ(ReadIn(path, limit), Failed(path + " : no allocatable memory for cell.\n"));
  }
  {
    // 2^20 rows at 1 row per strip make 2^20 strips, all present behind the offset.
    const std::string path = WithTail(tiff::Gray(1, values, 8, {{1}}, 1), tiff::kStripOffsets, tiff::kLong, values);
    EXPECT_EQ(ReadIn(path, limit), Failed(path + " : no allocatable memory for strip offset.\n"));
  }
  {
    const std::string path = WithTail(Base(), tiff::kImageDescription, tiff::kAscii, 4 * values);
    // ReadIn doesn't fetch the description, so the call is made in an isolated child under the
    // same limit.
    Outcome o = Isolated(
        [&] {
          char *text;
          ReadImageFile(path.c_str(), nullptr, nullptr, nullptr, nullptr, &text);
        },
        limit);
    EXPECT_EQ(o, Failed(path + " : no allocatable memory for image description.\n"));
  }
}

}  // namespace
