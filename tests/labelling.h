// Euler numbers by labelling, the plain way: components and holes counted
// one by one with a union-find over the points, the reference for the
// sweep's counting over levels. Used by the tests and the fuzz harness.
#ifndef TESTS_LABELLING_H
#define TESTS_LABELLING_H

#include <cstdint>
#include <vector>

// Components less holes of the pixels of a width x height image whose
// samples lie at or above `level` (at or below it when `below`), with
// `connectivity` 4 or 8; holes are the bounded components of the other
// pixels with the other connectivity. Pixels outside the image are never
// selected.
std::int64_t PixelEuler(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples,
                        std::int32_t level, bool below, int connectivity);

// Components less holes of curvemeter's region at `level`: the points of the
// field framed by points of a sample 0 whose value is at or above 0, joined
// to their 4 neighbours, and across a saddle cell (two diagonal corners in,
// the two others out) when its four corners sum to 0 or more; the points
// out, joined to their 4 neighbours and across a saddle whose inside corners
// do not join, are holes unless they reach the field's edge.
std::int64_t CurveEuler(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t> &samples,
                        std::int32_t level, bool below);

#endif
