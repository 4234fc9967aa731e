// Files to read and measure (see variants.h).
#include "variants.h"

#include <algorithm>
#include <filesystem>

#include "lzw_writer.h"

namespace fs = std::filesystem;
using tiff::Bytes;

// A random single-channel image, stored in a random way; one in three broken
// in one random way.
Variant Generate(std::mt19937 &random) {
  // A number in [0, n).
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::uint32_t width = 1 + pick(37), height = 1 + pick(29);
  // 8 appears three times and 16 twice, so these depths come up more often.
  const int bits = std::vector<int>{1, 2, 4, 8, 8, 8, 12, 16, 16, 3, 5, 7, 9, 10, 11, 13, 14, 15}[pick(18)];
  const bool big = pick(2), reversed = pick(4) == 0, predict = pick(3) == 0;
  const int compression = pick(3);  // none, LZW, PackBits
  // Ranges from 1 to height + 2, so rows per strip may exceed the height.
  const std::uint32_t per_strip = 1 + pick(static_cast<int>(height) + 2);
  // top is the largest sample at this depth, e.g. 0xFFF for 12 bits; level is a random sample
  // value.
  const unsigned top = 0xFFFFu >> (16 - bits), level = random() & top;
  std::vector<std::uint16_t> samples(std::size_t{width} * height);
  const int texture = pick(3);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const unsigned noise = random();
    // Three textures: noise; level to level + 2 capped at top; or diagonal stripes where (row +
    // column) % 7 < 3 is level and the rest is 0.
    samples[k] = static_cast<std::uint16_t>(texture == 0   ? noise & top
                                            : texture == 1 ? std::min<unsigned>(top, level + noise % 3)
                                                           : (k / width + k % width) % 7 < 3 ? level : 0);
  }
  const std::vector<std::uint16_t> stored = predict ? tiff::Difference(samples, width, bits) : samples;
  std::vector<Bytes> strips;
  for (std::uint32_t row = 0; row < height; row += per_strip) {
    // The last strip may hold fewer rows than per_strip.
    const std::size_t end = std::min(height, row + per_strip) * std::size_t{width};
    Bytes strip = tiff::Pack({stored.begin() + row * width, stored.begin() + static_cast<long>(end)}, width, bits, big);
    if (compression == 1) {
      lzw::Options options;
      options.leading_clear = pick(2);
      options.end_code = pick(8) != 0;
      options.narrow_end = pick(8) == 0;
      strip = lzw::Encode(strip, options);
    } else if (compression == 2) {
      strip = tiff::PackBits(strip);
    }
    // Bit reversal applies to the compressed bytes.
    strips.push_back(reversed ? tiff::Reversed(strip) : strip);
  }
  tiff::File f = tiff::Gray(width, height, bits, strips, per_strip);
  f.big_endian = big;
  // Gray adds none of these tags, so Set appends them after StripByteCounts. 5 is LZW and 32773 is
  // PackBits.
  if (compression != 0) f.Set(tiff::kCompression, tiff::kShort, {compression == 1 ? 5u : 32773u});
  if (reversed) f.Set(tiff::kFillOrder, tiff::kShort, {2});
  if (predict) f.Set(tiff::kPredictor, tiff::kShort, {2});
  std::string label = std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(bits) + " bits, " +
                      (big ? "MM" : "II") + ", " + std::vector<std::string>{"none", "LZW", "PackBits"}[compression] +
                      (reversed ? ", fill order 2" : "") + (predict ? ", predictor" : "") + ", " +
                      std::to_string(per_strip) + " rows per strip";
  Bytes &strip = f.strips[static_cast<std::size_t>(pick(static_cast<int>(f.strips.size())))];
  // Only cases 0 to 2 damage the strip, so one in three files is damaged. Because Build runs
  // afterwards, StripByteCounts matches the damaged strip.
  switch (pick(9)) {
    case 0:
      // XOR with 1 to 255 always changes the byte.
      if (!strip.empty()) strip[static_cast<std::size_t>(pick(static_cast<int>(strip.size())))] ^= 1 + pick(255);
      label += ", a byte changed";
      break;
    case 1:
      // Drops 1 to 3 bytes, never more than the strip holds.
      strip.resize(strip.size() - std::min<std::size_t>(strip.size(), 1 + pick(3)));
      label += ", a strip cut short";
      break;
    case 2:
      // Appends 1 to 3 copies of one random byte.
      strip.insert(strip.end(), 1 + pick(3), static_cast<std::uint8_t>(random()));
      label += ", bytes after a strip";
      break;
    default:
      break;
  }
  Bytes file = f.Build();
  if (pick(12) == 0) {
    // This cut is independent of the strip damage, so both may apply. It removes the
    // next-directory offset first, then directory entries.
    file.resize(file.size() - std::min<std::size_t>(file.size(), 1 + pick(40)));  // the directory comes last
    label += ", the file cut short";
  }
  return {label, file};
}

std::vector<std::string> KeptFiles() {
  std::vector<std::string> paths;
  // FIXTURES, REGRESSIONS and EXAMPLES name folders; only their top level is read, and a missing
  // folder makes directory_iterator throw.
  for (const char *folder : {FIXTURES, REGRESSIONS, EXAMPLES})
    for (const auto &entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".tif") paths.push_back(entry.path().string());
  // Sorting gives the same order on every run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

