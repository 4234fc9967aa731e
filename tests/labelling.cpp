// Euler numbers by labelling (see labelling.h).
#include "labelling.h"

#include <numeric>

namespace {

struct Sets {
  std::vector<std::size_t> parent;
  explicit Sets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t Find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void Join(std::size_t a, std::size_t b) { parent[Find(a)] = Find(b); }
};

// The components of the points that `member` picks, joined by `joined`
// (called for neighbours in 4 directions and, with diagonals, in 8), and
// whether each touches a point that `edge` picks.
template <typename Member, typename Joined>
std::size_t Components(std::size_t w, std::size_t h, Member member, Joined joined, bool diagonals,
                       std::size_t *without_edge) {
  Sets sets(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      if (!member(x, y)) continue;
      const std::size_t here = y * w + x;
      if (x + 1 < w && member(x + 1, y)) sets.Join(here, here + 1);
      if (y + 1 < h && member(x, y + 1)) sets.Join(here, here + w);
      if (y + 1 < h && x + 1 < w && member(x + 1, y + 1) && (diagonals || joined(x, y, true)))
        sets.Join(here, here + w + 1);
      if (y + 1 < h && x > 0 && member(x - 1, y + 1) && (diagonals || joined(x - 1, y, false)))
        sets.Join(here, here + w - 1);
    }
  std::vector<char> root(w * h, 0), edge(w * h, 0);
  std::size_t count = 0;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (member(x, y)) {
        const std::size_t r = sets.Find(y * w + x);
        count += !root[r];
        root[r] = 1;
        if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) edge[r] = 1;
      }
  *without_edge = 0;
  for (std::size_t k = 0; k < w * h; ++k) *without_edge += root[k] && !edge[k];
  return count;
}

}  // namespace

std::int64_t PixelEuler(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples,
                        std::int32_t level, bool below, int connectivity) {
  // The image in a ring of unselected pixels.
  const std::size_t w = width + 2, h = height + 2;
  std::vector<char> in(w * h, 0);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::int32_t s = samples[y * width + x];
      in[(y + 1) * w + x + 1] = below ? s <= level : s >= level;
    }
  auto never = [](std::size_t, std::size_t, bool) { return false; };
  std::size_t unused, holes;
  const std::size_t components =
      Components(w, h, [&](std::size_t x, std::size_t y) { return in[y * w + x] != 0; }, never, connectivity == 8,
                 &unused);
  Components(w, h, [&](std::size_t x, std::size_t y) { return in[y * w + x] == 0; }, never, connectivity == 4, &holes);
  return static_cast<std::int64_t>(components) - static_cast<std::int64_t>(holes);
}

std::int64_t CurveEuler(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples,
                        std::int32_t level, bool below) {
  const std::size_t w = width + 2, h = height + 2;
  // The field in whole numbers: sample minus level, or level minus sample.
  std::vector<std::int64_t> F(w * h, below ? level : -std::int64_t{level});
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::int64_t s = samples[y * width + x];
      F[(y + 1) * w + x + 1] = below ? level - s : s - level;
    }
  auto in = [&](std::size_t x, std::size_t y) { return F[y * w + x] >= 0; };
  // The cell whose top left corner is (x, y): do its corners on the main
  // diagonal (or on the other one) join? Only saddles join diagonally: the
  // inside pair when the corners sum to 0 or more, else the outside pair.
  auto saddle_joins_in = [&](std::size_t x, std::size_t y) {
    const std::int64_t sum = F[y * w + x] + F[y * w + x + 1] + F[(y + 1) * w + x] + F[(y + 1) * w + x + 1];
    return sum >= 0;
  };
  auto is_saddle = [&](std::size_t x, std::size_t y) {
    const bool a = in(x, y), b = in(x + 1, y), c = in(x, y + 1), d = in(x + 1, y + 1);
    return a == d && b == c && a != b;
  };
  auto inside_joined = [&](std::size_t x, std::size_t y, bool) { return is_saddle(x, y) && saddle_joins_in(x, y); };
  auto outside_joined = [&](std::size_t x, std::size_t y, bool) { return is_saddle(x, y) && !saddle_joins_in(x, y); };
  std::size_t unused, holes;
  const std::size_t components = Components(w, h, in, inside_joined, false, &unused);
  Components(w, h, [&](std::size_t x, std::size_t y) { return !in(x, y); }, outside_joined, false, &holes);
  return static_cast<std::int64_t>(components) - static_cast<std::int64_t>(holes);
}
