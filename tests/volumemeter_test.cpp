// volumemeter against the plain whole-volume model (tests/plain_volume.h):
// random stacks of 8- and 16-bit pages, written here page by page, at one
// level, at every level and per region, standard output, standard error and
// exit status exactly. tests/volumemeter_test.py checks files of other
// writers against the library meters, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <tuple>

#include "plain_volume.h"
#include "process.h"

namespace {

// Field types of the TIFF standard: SHORT (3) and LONG (4). The header is 8 bytes, and each page's
// directory holds 8 entries.
constexpr std::uint16_t kTypeShort = 3, kTypeLong = 4;
constexpr std::uint32_t kHeaderBytes = 8, kEntries = 8;

// Little-endian, low byte first: 0x1234 goes out as 0x34, 0x12. Put32 builds on it the same way,
// low half first.
void Put16(tiff::Bytes &b, std::uint32_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8 & 0xFF); }
void Put32(tiff::Bytes &b, std::uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

// The volume as an uncompressed little-endian TIFF, a page per slice: each
// page's samples, then its directory, linked to the next.
tiff::Bytes Stack(const Volume &v, int bits) {
  // "II" marks a little-endian file and 42 is the TIFF magic number, also stored low byte first.
  tiff::Bytes b = {'I', 'I', 42, 0};
  Put32(b, kHeaderBytes);  // the first directory's offset, patched below
  // The size of one page's single strip. For example, a 3 x 2 page at 16 bits is 3 * 2 * 2 = 12
  // bytes.
  const std::uint32_t bytes = v.width * v.height * static_cast<std::uint32_t>(bits / 8);
  // Starts at the header's first-directory field. After each page it moves to that directory's
  // next-offset field, so each directory is linked from the one before it.
  std::size_t link = 4;  // where the offset of the next directory goes
  for (std::uint32_t z = 0; z < v.depth; ++z) {
    // This page's samples begin here, and entry 273 records that offset.
    const auto strip = static_cast<std::uint32_t>(b.size());
    for (std::size_t k = 0; k < std::size_t{v.width} * v.height; ++k) {
      const std::uint16_t s = v.samples[std::size_t{z} * v.width * v.height + k];
      // In 8-bit rounds the samples are below 4, so the narrowing loses nothing.
      bits == 8 ? b.push_back(static_cast<std::uint8_t>(s)) : Put16(b, s);
    }
    // TIFF directories start on an even offset. For example, a 3 x 3 page at 8 bits ends at 8 + 9
    // = 17, so one zero byte is added.
    if (b.size() % 2) b.push_back(0);
    const auto directory = static_cast<std::uint32_t>(b.size());
    // Patches the pending link, either the header's field or the previous page's, with this
    // directory's offset, low byte first.
    for (int k = 0; k < 4; ++k) b[link + k] = static_cast<std::uint8_t>(directory >> 8 * k);
    Put16(b, kEntries);
    // Width, height, bits per sample, compression 1 (none), photometric 1 (zero is black), the
    // strip's offset, rows per strip (the whole height, so one strip) and the strip's byte count.
    const std::uint32_t entries[kEntries][3] = {
        {256, kTypeLong, v.width}, {257, kTypeLong, v.height}, {258, kTypeShort, static_cast<std::uint32_t>(bits)},
        {259, kTypeShort, 1},      {262, kTypeShort, 1},       {273, kTypeLong, strip},
        {278, kTypeLong, v.height}, {279, kTypeLong, bytes}};
    // Each entry is 12 bytes: tag, type, a count of 1, and the value in four bytes. A SHORT value
    // thus sits in the low two bytes of the field, as little-endian TIFF stores it.
    for (const auto &e : entries) Put16(b, e[0]), Put16(b, e[1]), Put32(b, 1), Put32(b, e[2]);
    link = b.size();
    // A zero offset ends the chain unless a following page patches it.
    Put32(b, 0);
  }
  return b;
}

// Builds a CSV line the way the program does: shortest round-trip digits from std::to_chars, with
// a comma after each value.
class Text {
 public:
  template <typename T>
  Text &operator<<(T value) {
    char digits[32];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    out_ += ',';
    return *this;
  }
  // Needs at least one value written first. The trailing comma becomes the newline.
  std::string Line() {
    out_.back() = '\n';
    std::string line;
    // The swap leaves out_ empty, so one Text can build line after line.
    line.swap(out_);
    return line;
  }

 private:
  std::string out_;
};

Volume Random(std::mt19937 &random, std::uint16_t values) {
  std::uniform_int_distribution<std::uint32_t> side(1, 9);
  std::uniform_int_distribution<int> sample(0, values - 1);
  // A braced list evaluates its elements left to right, so width, height and depth are drawn in
  // that order with every compiler. Each side is from 1 to 9.
  Volume v{side(random), side(random), side(random), {}};
  v.samples.resize(std::size_t{v.width} * v.height * v.depth);
  for (auto &s : v.samples) s = static_cast<std::uint16_t>(sample(random));
  return v;
}

// Both counts go out as doubles so their digits match the program's volume and surface at voxel
// size 1 1 1. The surface sums the faces along all three axes.
std::string Totals(const PlainVolume &p) {
  return (Text() << static_cast<double>(p.voxels)
                 << static_cast<double>(p.faces[0] + p.faces[1] + p.faces[2]) << p.euler6 << p.euler26)
      .Line();
}

TEST(Volumemeter, EachModeIsThePlainModel) {
  // A fixed seed, so every run measures the same volumes.
  std::mt19937 random(20261217);
  for (int round = 0; round < 24; ++round) {
    const int bits = round % 2 ? 16 : 8;
    const std::uint16_t values = bits == 8 ? 4 : 1000;
    Volume v = Random(random, values);
    if (bits == 16)  // few distinct values, spread over the depth
      for (auto &s : v.samples) s = static_cast<std::uint16_t>(s % 4 * 16000);
    const std::string path = WriteTemp("stack" + std::to_string(round) + ".tif", Stack(v, bits));
    // Steps 0 to 4 cover every sample value and one level past the largest. At 64000 "at or above"
    // selects nothing, and "-64000" selects everything.
    const std::int32_t unit = bits == 8 ? 1 : 16000;
    SCOPED_TRACE(path);
    for (const std::int32_t step : {0, 1, 2, 3, 4}) {
      for (const bool below : {false, true}) {
        const meters::GridLevel level{step * unit, below};
        // A level below is written "-N", as the program reads it. Step 0 gives "-0", at or below
        // 0.
        const std::string word = (below ? "-" : "") + std::to_string(level.value);
        EXPECT_EQ(Meter(VOLUMEMETER, path, {word}),
                  Printed("volume,surface,euler6,euler26\n" + Totals(MeasurePlain(v, level))))
            << word;
        for (const int connectivity : {6, 26}) {
          std::vector<meters::VolumeRegion> plain = PlainRegions(v, level, connectivity);
          // The program's order is the order of closing; the plain model has
          // none: compare the lines as sets.
          const Outcome run = Meter(VOLUMEMETER, path, {"--regions", "--connectivity", std::to_string(connectivity),
                                                        word});
          // Stops this test here, since the parsing below means nothing for a failed run.
          ASSERT_EQ(run.status, 0) << run;
          ASSERT_EQ(run.err, "");
          std::vector<std::string> got, want;
          // On output without a newline, npos + 1 wraps to 0, and the header check below fails
          // instead of reading past the end.
          std::size_t start = run.out.find('\n') + 1;
          ASSERT_EQ(run.out.substr(0, start), "x,y,z,voxels,volume,surface,euler,x0,y0,z0,x1,y1,z1,border\n");
          // Each line keeps its newline so it compares with Text::Line's output.
          for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
            got.push_back(run.out.substr(start, end + 1 - start));
          // The voxel count appears twice, as voxels and as the volume at size 1.
          for (const meters::VolumeRegion &r : plain)
            want.push_back((Text() << r.x << r.y << r.z << r.voxels << static_cast<double>(r.voxels)
                                   << static_cast<double>(r.faces[0] + r.faces[1] + r.faces[2]) << r.euler << r.x0
                                   << r.y0 << r.z0 << r.x1 << r.y1 << r.z1 << (r.border ? 1 : 0))
                               .Line());
          // Sorting both makes the comparison a multiset comparison, so duplicate lines still
          // count.
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
          EXPECT_EQ(got, want) << word << " connectivity " << connectivity;
        }
      }
    }
    // Every level in one run: each line is the plain model at its level.
    for (const bool below : {false, true}) {
      std::string want = "level,volume,surface,euler6,euler26\n";
      // Steps 0 to 4 inclusive match --levels FROM:TO:STEP. For 16 bits that is "0:64000:16000",
      // giving 0, 16000, ... 64000.
      for (std::int32_t step = 0; step <= 4; ++step)
        want += (below ? "-" : "") + std::to_string(step * unit) + "," +
                Totals(MeasurePlain(v, meters::GridLevel{step * unit, below}));
      std::vector<std::string> words = {"--levels", "0:" + std::to_string(4 * unit) + ":" + std::to_string(unit)};
      if (below) words.push_back("--below");
      EXPECT_EQ(Meter(VOLUMEMETER, path, words), Printed(want)) << below;
    }
  }
}

// --surface: the interpolated model's line, the digits of IsoSurfaceMeter
// on the same stack (tests/volume_surface_test.cpp checks the meter), and
// the refusals of its options.
TEST(Volumemeter, SurfaceIsTheLibraryMeter) {
  std::mt19937 random(11);
  for (int round = 0; round < 4; ++round) {
    const Volume v = Random(random, 4);
    const std::string path = WriteTemp("surface" + std::to_string(round) + ".tif", Stack(v, 8));
    // The words cover a whole level, a fractional one and one below.
    for (const char *word : {"1", "1.5", "-2"}) {
      for (const int segment : {1, 3}) {
        const meters::CurveLevel level = meters::CurveLevel::FromWord(word);
        // The same sizes are passed to the program as its Ux Uy Uz operands.
        const meters::VoxelSize size{0.5, 1, 2};
        meters::IsoSurfaceMeter meter(v.width, v.height, v.depth, size, segment, level);
        // Slice z starts at z * width * height. The meter gets whole slices here while the program
        // feeds rows, so matching output shows the two ways agree.
        for (std::uint32_t z = 0; z < v.depth; ++z) meter.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]);
        const meters::IsoSurfaceTotals t = meter.Result();
        EXPECT_EQ(Meter(VOLUMEMETER, path, {"--surface", "--segment=" + std::to_string(segment), "0.5", "1", "2", word}),
                  Printed("volume,surface,euler,surface_euler\n" +
                          (Text() << t.volume << t.surface << t.euler << t.surface_euler).Line()))
            << word << " segment " << segment;
      }
    }
  }
  // Every level: IsoSurfaceSweep's rows.
  {
    const Volume v = Random(random, 4);
    const std::string path = WriteTemp("surface-sweep.tif", Stack(v, 8));
    for (const bool below : {false, true}) {
      // Empty size and no size operands. The levels {0, 4, 2} match "0:4:2", that is 0, 2 and 4,
      // with segment 2.
      meters::IsoSurfaceSweep sweep(v.width, v.height, v.depth, {}, 2, {0, 4, 2}, below);
      for (std::uint32_t z = 0; z < v.depth; ++z) sweep.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]);
      std::string want = "level,volume,surface,euler,surface_euler\n";
      for (const meters::IsoSurfaceSweepRow &r : sweep.Result())
        want += (below ? "-" : "") + (Text() << r.level << r.volume << r.surface << r.euler << r.surface_euler).Line();
      std::vector<std::string> words = {"--surface", "--levels", "0:4:2", "--segment", "2"};
      if (below) words.push_back("--below");
      EXPECT_EQ(Meter(VOLUMEMETER, path, words), Printed(want)) << below;
    }
  }
  // Per region: IsoSurfaceRegions's lines in the order it gives them, the
  // header first, those of fewer samples or on the edge left out as asked.
  for (int round = 0; round < 6; ++round) {
    const Volume v = Random(random, 4);
    const std::string path = WriteTemp("surface-regions" + std::to_string(round) + ".tif", Stack(v, 8));
    for (const char *word : {"2", "1.5", "-1", "0"})
      for (const int segment : {1, 2}) {
        const meters::VoxelSize size{0.5, 1, 2};
        meters::IsoSurfaceRegions meter(v.width, v.height, v.depth, size, segment, meters::CurveLevel::FromWord(word));
        std::vector<meters::IsoSurfaceRegion> regions;
        for (std::uint32_t z = 0; z < v.depth; ++z) {
          meter.AddSlice(&v.samples[std::size_t{z} * v.width * v.height]);
          // Gathers the regions closed by each slice, in order. The program prints them as they
          // close, so they are compared in this order, not as sets.
          regions.insert(regions.end(), meter.Finished().begin(), meter.Finished().end());
        }
        for (const bool filter : {false, true}) {
          std::string want = "x,y,z,samples,volume,surface,euler,surface_euler,x0,y0,z0,x1,y1,z1,border\n";
          for (const meters::IsoSurfaceRegion &r : regions)
            if (!filter || (r.samples >= 2 && !r.border))
              want += (Text() << r.x << r.y << r.z << r.samples << r.volume << r.surface << r.euler << r.surface_euler
                              << r.x0 << r.y0 << r.z0 << r.x1 << r.y1 << r.z1 << (r.border ? 1 : 0))
                          .Line();
          std::vector<std::string> words = {"--surface", "--regions", "--segment", std::to_string(segment)};
          if (filter) words.insert(words.end(), {"--min-voxels", "2", "--no-border"});
          words.insert(words.end(), {"0.5", "1", "2", word});
          EXPECT_EQ(Meter(VOLUMEMETER, path, words), Printed(want)) << word << " segment " << segment;
        }
      }
  }
  // The frame inside, everything inside: one region, the framed box.
  {
    // The frame counts as samples 0, so level 0 puts it inside too. This gives one region starting
    // at -1,-1,-1 with box -1..2 by -1..2 by -1..1, volume 3 * 3 * 2 = 18, no surface, and border
    // 1.
    const Volume zero{2, 2, 1, std::vector<std::uint16_t>(4, 0)};
    const std::string path = WriteTemp("surface-zero.tif", Stack(zero, 8));
    EXPECT_EQ(Meter(VOLUMEMETER, path, {"--surface", "--regions", "0"}),
              Printed("x,y,z,samples,volume,surface,euler,surface_euler,x0,y0,z0,x1,y1,z1,border\n"
                      "-1,-1,-1,4,18,0,0,0,-1,-1,-1,2,2,1,1\n"));
  }
  // Each refusal comes from the options or the operand words, which are checked before the file is
  // opened, so any stack serves.
  const std::string path = WriteTemp("surface.tif", Stack(Random(random, 4), 8));
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--surface", "--segment", "0", "1"}, "bad segment 0: a whole number from 1 to 1024.\n"},
      {{"--surface", "--segment", "1025", "1"}, "bad segment 1025: a whole number from 1 to 1024.\n"},
      {{"--segment", "2", "1"}, "--segment needs --surface.\n"},
      {{"--surface", "--regions", "--connectivity", "6", "1"},
       "--connectivity is the voxel model's: the surface joins its regions itself; leave out --connectivity.\n"},
      {{"--surface", "--regions", "--levels", "0:2", "1"}, "--regions measures one level: leave out --sweep and --levels.\n"},
      {{"--surface", "--connectivity", "6", "1"}, "--connectivity needs --regions.\n"},
      {{"--surface", "1x"}, "not a number: 1x.\n"},
  };
  // Each refused command must print exactly its one-line message on standard error, as Failed
  // expects.
  for (const auto &[args, message] : refused) EXPECT_EQ(Meter(VOLUMEMETER, path, args), Failed(message)) << message;
}

}  // namespace
