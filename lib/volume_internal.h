// meters, internal to the voxel model: the Euler numbers of 2 x 2 x 2
// windows, the framed slices, and the shape checks shared by VolumeMeter,
// VolumeSweep and VolumeRegions. Decides and counts; refuses nothing.
//
// The two complexes. The Euler number is that of a cell complex whose
// components and bounded holes are the selection's components and cavities:
//
//   26: the selected voxels as closed unit cubes. Two cubes meet exactly
//       when their voxels are 26-neighbours, so the union's components are
//       the 26-components; the complement of the union is open, and two
//       other voxels are joined in it exactly through a common face (an
//       edge or a corner is closed, in the union as soon as one of the
//       voxels around it is selected), so its bounded components are the
//       cavities with connectivity 6. The complex holds every vertex, edge,
//       face and cube of the grid that lies in a selected voxel: a cell is
//       in it when any of the voxels around it (8, 4, 2 or 1) is selected.
//   6:  the dual complex: a vertex at each selected voxel's centre, an edge
//       for each face-neighbour pair, a square for each 2 x 2 block in a
//       plane and a cube for each 2 x 2 x 2 block, all selected. Its union
//       is joined exactly where voxels are 6-neighbours; its complement
//       holds every other voxel's centre and is joined exactly along the
//       26-neighbours (a diagonal between two other voxels crosses the
//       union only where the square or cube around it is all selected, and
//       then the two are not both other voxels), so its bounded components
//       are the cavities with connectivity 26.
//
// For both, chi = V - E + F - C = b0 - b1 + b2 = components - tunnels +
// cavities (Euler-Poincare; the union is a polyhedron of the grid).
//
// Counting locally. Every cell of either complex touches the lattice points
// (the grid's vertices, or the dual's cube centres) of a fixed number of
// 2 x 2 x 2 windows of voxels: a window is centred on a lattice point, and
// a vertex lies in 1 window, an edge in 2, a face in 4, a cube in 8. So
// chi = sum over windows of (V - E/2 + F/4 - C/8) of the cells that touch
// the window's centre, and each window's share depends only on which of its
// eight voxels are selected: 8 chi = sum over windows of T[code], with
//
//   T26 = 8 [any of 8] - 4 sum over the 6 halves [any of 4]
//         + 2 sum over the 12 pairs [any of 2] - sum over the 8 voxels [it],
//   T6  = sum over the 8 voxels [it] - 2 sum over the 12 pairs [both]
//         + 4 sum over the 6 halves [all 4] - 8 [all 8],
//
// where a half is a 2 x 2 face of the window (the 4 voxels around one of the
// 6 edges at its centre, for 26; a dual square, for 6) and a pair two
// face-neighbours (around one of the 12 faces at its centre; a dual edge).
// Windows are taken over the volume framed by one layer of unselected
// voxels: every cell of either complex lies in some voxel of the volume and
// so touches a window whose voxels include that one. (The frame is left out
// of the Euler numbers; only the surface sees its class.)
//
// Additivity. T6 counts only cells whose voxels are all selected and
// face-joined, so they lie in one 6-region; T6 of a window is the sum of T6
// of its voxels of each 6-region. All the selected voxels of a window are
// 26-neighbours, so in one 26-region. So each region's Euler number is the
// sum of the windows' T over its voxels, and the regions' numbers add up to
// the total.
#ifndef METERS_VOLUME_INTERNAL_H
#define METERS_VOLUME_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "meters.h"

namespace meters {
namespace volume {

// The voxel (x, y, z) of a window, each 0 or 1, is bit y + 2 z + 4 x of its
// code: a column of four voxels (two rows of two slices) takes four bits,
// and a window is two columns side by side.
constexpr int Bit(int x, int y, int z) { return y + 2 * z + 4 * x; }

// Windows past 2^60 voxels could overflow the counts (at most 12 a window).
constexpr std::uint64_t kMostWindows = std::uint64_t{1} << 60;

struct Tables {
  std::int8_t six[256] = {}, twentysix[256] = {};
  // The selected voxels of the code are one 6-connected set (or none): one
  // 6-region holds them all.
  bool joined6[256] = {};
};

constexpr Tables MakeTables() {
  Tables t;
  std::uint8_t halves[6] = {}, pairs[12] = {};
  int p = 0;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) {
        const int b = Bit(x, y, z);
        halves[0 + x] |= static_cast<std::uint8_t>(1 << b);  // x = 0 or 1
        halves[2 + y] |= static_cast<std::uint8_t>(1 << b);
        halves[4 + z] |= static_cast<std::uint8_t>(1 << b);
        // The pairs from this voxel towards its +x, +y and +z neighbours.
        if (x == 0) pairs[p++] = static_cast<std::uint8_t>(1 << b | 1 << Bit(1, y, z));
        if (y == 0) pairs[p++] = static_cast<std::uint8_t>(1 << b | 1 << Bit(x, 1, z));
        if (z == 0) pairs[p++] = static_cast<std::uint8_t>(1 << b | 1 << Bit(x, y, 1));
      }
  for (int code = 0; code < 256; ++code) {
    int voxels = 0, any_half = 0, all_half = 0, any_pair = 0, all_pair = 0;
    for (int b = 0; b < 8; ++b) voxels += code >> b & 1;
    for (const std::uint8_t h : halves) {
      any_half += (code & h) != 0;
      all_half += (code & h) == h;
    }
    for (const std::uint8_t q : pairs) {
      any_pair += (code & q) != 0;
      all_pair += (code & q) == q;
    }
    t.twentysix[code] = static_cast<std::int8_t>(8 * (code != 0) - 4 * any_half + 2 * any_pair - voxels);
    t.six[code] = static_cast<std::int8_t>(voxels - 2 * all_pair + 4 * all_half - 8 * (code == 255));
    // One 6-component: grow from the lowest voxel along the pairs.
    int reached = code & -code;
    for (int grown = 0; grown != reached;) {
      grown = reached;
      for (const std::uint8_t q : pairs)
        if ((code & q) == q && (reached & q) != 0) reached |= q;
    }
    t.joined6[code] = reached == code;
  }
  return t;
}

inline constexpr Tables kTables = MakeTables();

// `count` items, or null when they cannot be had.
template <typename T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// The class of a sample: 1 when the word selects it.
struct Selected {
  std::int32_t lower, upper;
  explicit Selected(GridLevel level)
      : lower(level.below ? 0 : level.value), upper(level.below ? level.value : 65535) {}
  std::uint8_t operator()(std::int32_t s) const { return static_cast<std::uint8_t>((s >= lower) & (s <= upper)); }
};

// The column codes of one row of windows: for framed columns i = 0 ..
// width + 1, the bits y + 2 z of the voxels of rows j and j + 1 (y = 0, 1)
// of the framed slices a and b (z = 0, 1), classes 0 or 1, `stride` apart.
// The frame's points count as unselected: its rows (j = 0, j + 1 = height +
// 1) and columns (0, width + 1) give no bits, nor does a slice of the frame
// (null). The window with top left column i has the code q[i] | q[i+1] << 4.
inline void ColumnCodes(const std::uint8_t *a, const std::uint8_t *b, std::size_t stride, std::uint32_t width,
                        std::uint32_t height, std::uint32_t j, std::uint8_t *q) {
  const bool upper = j >= 1, lower = j + 1 <= height;
  const std::uint8_t *rows[4] = {
      a != nullptr && upper ? a + j * stride : nullptr, a != nullptr && lower ? a + (j + 1) * stride : nullptr,
      b != nullptr && upper ? b + j * stride : nullptr, b != nullptr && lower ? b + (j + 1) * stride : nullptr};
  std::memset(q, 0, std::size_t{width} + 2);
  for (int r = 0; r < 4; ++r) {
    const std::uint8_t *row = rows[r];
    if (row == nullptr) continue;
    for (std::uint32_t i = 1; i <= width; ++i) q[i] = static_cast<std::uint8_t>(q[i] | row[i] << r);
  }
}

// Checks the shape: not empty, at most kMostWindows windows of the framed
// volume, rows and columns of 2^32 - 4 at most; gives the framed row and slice sizes.
inline bool Shape(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::size_t *stride,
                  std::size_t *plane) {
  // Framed columns and rows, and one past them, are counted in 32 bits.
  if (width == 0 || height == 0 || depth == 0 || width > UINT32_MAX - 3 || height > UINT32_MAX - 3) return false;
  const std::uint64_t w = std::uint64_t{width} + 1, h = std::uint64_t{height} + 1, d = std::uint64_t{depth} + 1;
  if (w > kMostWindows / h || w * h > kMostWindows / d) return false;
  // (w + 1)(h + 1) <= 4 w h <= 2^61: no overflow.
  const std::uint64_t framed = (w + 1) * (h + 1);
  if (framed > SIZE_MAX / 8) return false;
  *stride = static_cast<std::size_t>(w + 1);
  *plane = static_cast<std::size_t>(framed);
  return true;
}

}  // namespace volume
}  // namespace meters

#endif
