#!/usr/bin/python3
"""The voxel model against SciPy and scikit-image, on random volumes.

    volume_scipy_test.py VOLUME_PROBE

VOLUME_PROBE (tests/volume_probe.cpp) measures a volume given on its
standard input at one level and per region. Its totals must match faces
counted with numpy and the Euler numbers of scikit-image's euler_number
(connectivity 1 and 3: 6 and 26), and agree with SciPy's labelling: the
components (ndimage.label with the 6- and 26-structures), the cavities (the
other voxels' components, with the complementary structure, that do not
reach the frame), and no fewer tunnels than none (components + cavities -
Euler number >= 0). Its regions must be SciPy's components, each with its
voxels, first voxel, bounding box, faces and scikit-image's Euler number.
"""
import subprocess
import sys
import unittest

import numpy as np
from scipy import ndimage
from skimage import measure

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tests/volume_probe"
STRUCTURE = {6: ndimage.generate_binary_structure(3, 1), 26: ndimage.generate_binary_structure(3, 3)}
HOPS = {6: 1, 26: 3}  # scikit-image's connectivity


def probe(volume, word, connectivity):
    depth, height, width = volume.shape
    data = f"{width} {height} {depth} {word} {connectivity}\n".encode() + volume.astype("<u2").tobytes()
    run = subprocess.run([PROBE], input=data, capture_output=True, check=True)
    lines = run.stdout.decode().splitlines()
    return [int(n) for n in lines[0].split()], [tuple(int(n) for n in line.split()) for line in lines[1:]]


def faces(mask):
    """Faces between the mask and the rest, the frame outside not selected: x, y, z."""
    framed = np.pad(mask, 1)
    return [int(np.count_nonzero(np.diff(framed, axis=axis))) for axis in (2, 1, 0)]


def cavities(selected, connectivity):
    other = np.pad(~selected, 1, constant_values=True)
    labels, count = ndimage.label(other, STRUCTURE[26 if connectivity == 6 else 6])
    return count - 1  # all but the one that holds the frame


def volumes(seed):
    """Noise of a few values, and smoothed noise (larger shapes, with tunnels and cavities)."""
    rng = np.random.default_rng(seed)
    for _ in range(12):
        shape = tuple(int(n) for n in rng.integers(1, 12, 3))
        yield rng.integers(0, 4, shape), "2"
    for _ in range(8):
        shape = tuple(int(n) for n in rng.integers(6, 24, 3))
        smooth = ndimage.gaussian_filter(rng.random(shape), 1.2)
        yield (smooth * 1000).astype(np.uint16), str(int(np.median(smooth) * 1000))


class VolumeAgainstSciPy(unittest.TestCase):
    def test_totals_and_regions(self):
        for n, (volume, word) in enumerate(volumes(20240601)):
            selected = volume >= int(word)
            for connectivity in (6, 26):
                with self.subTest(volume=n, shape=volume.shape, connectivity=connectivity):
                    totals, regions = probe(volume, word, connectivity)
                    euler = {c: int(measure.euler_number(selected, connectivity=HOPS[c])) for c in (6, 26)}
                    self.assertEqual(totals, [int(selected.sum())] + faces(selected) + [euler[6], euler[26]])
                    labels, count = ndimage.label(selected, STRUCTURE[connectivity])
                    self.assertEqual(len(regions), count)
                    self.assertGreaterEqual(count + cavities(selected, connectivity) - euler[connectivity], 0)
                    expected = []
                    for k, box in enumerate(ndimage.find_objects(labels), start=1):
                        mask = labels == k
                        z, y, x = np.unravel_index(int(np.argmax(mask)), mask.shape)
                        lo = [s.start for s in box]
                        hi = [s.stop - 1 for s in box]
                        border = min(lo) == 0 or any(h == size - 1 for h, size in zip(hi, mask.shape))
                        expected.append((x, y, z, int(mask.sum()), *faces(mask),
                                         int(measure.euler_number(mask, connectivity=HOPS[connectivity])),
                                         lo[2], lo[1], lo[0], hi[2], hi[1], hi[0], int(border)))
                    self.assertEqual(sorted(regions), sorted(expected))


if __name__ == "__main__":
    unittest.main()
