// Bands of one page read on several threads, for the front ends that measure
// a page in blocks (sweepmeter --threads): each thread opens a handle of its
// own on the file, takes the next band, starts at its first row with
// SeekRow and hands the handle to the caller's measure, which reads the
// band's rows (and the overlap row after it). Supports any page, channel
// and compression that TiffFile reads; a band is a run of whole rows.
//
// Refuses nothing itself: when any handle fails, or warns while it reads
// rows (its Open repeats the warnings the caller's own handle gave, and
// those are dropped), Run says so, and the caller reads the page again the
// single way, so that every message and warning comes once, in its order.
#ifndef METERS_FILES_BANDS_H
#define METERS_FILES_BANDS_H

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "meters.h"

namespace rif {

// The cores this process may run on: its affinity mask's count, else what
// the standard library says the machine has; at least 1.
inline unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The blocks of a page cut into bands of whole rows: `band_rows` rows each
// (the last one fewer), whatever the number of threads that measure them, so
// that the result does not depend on it.
inline std::vector<meters::Block> Bands(std::uint32_t width, std::uint32_t height, std::uint32_t band_rows) {
  std::vector<meters::Block> bands;
  band_rows = std::max<std::uint32_t>(band_rows, 1);
  for (std::uint32_t y = 0; y < height; y = height - y > band_rows ? y + band_rows : height)
    bands.push_back({width, height, 0, y, width, height - y > band_rows ? y + band_rows : height});
  return bands;
}

// Runs measure(band index, handle) for every band on `threads` threads (at
// most one per band); the handle's next row is the band's first. measure
// returns false when it could not measure (its memory refused). Run gives
// true when every band was measured without a failure or a warning.
template <typename Measure>
bool RunBands(const std::string &path, FileOptions options, std::uint32_t page,
              const std::vector<meters::Block> &bands, unsigned threads, Measure measure) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> clean{true};
  auto work = [&]() {
    bool reading = false;  // the handle's own thread alone reads and warns
    FileOptions mine = options;
    mine.page = page;
    mine.warn = [&](const char *, const char *) {
      if (reading) clean = false;
    };
    TiffFile file(mine);
    if (!file.Open(path)) {
      clean = false;
      return;
    }
    reading = true;
    for (std::size_t b; clean && (b = next++) < bands.size();)
      if (!file.SeekRow(bands[b].y0) || !measure(b, file) || file.failed()) clean = false;
  };
  threads = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), bands.size()));
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error &) {
    // Fewer threads than asked: the others take the bands.
  }
  work();
  for (auto &t : pool) t.join();
  return clean;
}

}  // namespace rif

#endif
