// A consumer that builds the library with -O3 -march=native
// -ffp-contract=fast (consumer_fast) prints the same bits as the library
// built as shipped (consumer), and the same lines as both programs: the
// library's own -ffp-contract=off holds whatever flags come before it.
#include <gtest/gtest.h>

#include <random>

#include "process.h"
#include "variants.h"

namespace {

// Smooth 16-bit fields, where fused multiply-adds would change the last
// bits of nearly every crossing.
std::string Field(std::mt19937 &random, std::uint32_t size) {
  std::vector<std::vector<std::uint16_t>> rows(size, std::vector<std::uint16_t>(size));
  const double cx = size * (0.3 + 0.4 * (random() % 1000) / 1000.0), cy = size * 0.5, r = size * 0.3;
  for (std::uint32_t j = 0; j < size; ++j)
    for (std::uint32_t i = 0; i < size; ++i) {
      const double d = std::hypot(i - cx, (j - cy) * 1.3) - r + 0.01 * (random() % 100);
      rows[j][i] = static_cast<std::uint16_t>(std::clamp(32768.0 - 4000.0 * d, 0.0, 65535.0));
    }
  return Picture(rows);
}

TEST(Consumer, OtherFlagsPrintTheSameBits) {
  std::mt19937 random(5);
  std::vector<std::string> paths = KeptFiles();
  for (int n = 0; n < 8; ++n) paths.push_back(Field(random, 24 + 8 * n));
  struct Words {
    const char *Ux, *Uy, *segment, *word;
  };
  const Words words[] = {{"1", "1", "1", "32768"}, {"0.3", "1.7", "3", "32767.5"}, {"0.7", "1.3", "2", "-128"}};
  int measured = 0;
  for (const std::string &path : paths) {
    for (const Words &w : words) {
      SCOPED_TRACE(path + " " + w.Ux + " " + w.Uy + " " + w.segment + " " + w.word);
      const Outcome shipped = RunProgram({CONSUMER, path, w.Ux, w.Uy, w.segment, w.word});
      ASSERT_EQ(RunProgram({CONSUMER_FAST, path, w.Ux, w.Uy, w.segment, w.word}), shipped);
      if (shipped.status != 0) continue;
      const std::string lines = shipped.out.substr(shipped.out.find('\n') + 1);
      const std::string grid = RunProgram({GRIDMETER, path, w.Ux, w.Uy, w.word}).out;
      const std::string curve = RunProgram({CURVEMETER, path, w.Ux, w.Uy, w.segment, w.word}).out;
      EXPECT_EQ(lines, grid + curve);
      ++measured;
    }
  }
  EXPECT_GT(measured, 100);
}

}  // namespace
