#!/usr/bin/python3
"""Writes the benchmark images into FOLDER, deterministically.

Smooth random fields (sums of random plane waves), not noise, since real
images compress; and blobs.tif, an 8192x8192 8-bit image of about 100 000
smooth blobs (regionmeter's workload). tifffile writes each field once; libtiff's tiffcp then
makes the files that are measured, in the usual strips of about 8 KB:

    NAME-none.tif, NAME-lzw2.tif (LZW with differencing), NAME-pb.tif

    /usr/bin/python3 bench/make_images.py FOLDER
"""
import os
import subprocess
import sys

import numpy as np
import tifffile

IMAGES = {  # name: (size, bits, variants)
    "g8": (8192, 8, ("none", "lzw2", "pb")),
    "g16": (4096, 16, ("lzw2",)),
    "c8": (2048, 8, ("none",)),
}
OPTIONS = {"none": ["-c", "none"], "lzw2": ["-c", "lzw:2"], "pb": ["-c", "packbits"]}


def field(size, seed, waves=12):
    """A sum of plane waves with random directions, lengths and phases,
    scaled to 0 .. 1."""
    rng = np.random.default_rng(seed)
    y = np.arange(size, dtype=np.float32)[:, None]
    x = np.arange(size, dtype=np.float32)[None, :]
    total = np.zeros((size, size), dtype=np.float32)
    for _ in range(waves):
        angle, length, phase = rng.uniform(0, np.pi), rng.uniform(size / 40, size / 4), rng.uniform(0, 2 * np.pi)
        k = np.float32(2 * np.pi / length)
        total += np.sin(x * (k * np.float32(np.cos(angle))) + (y * (k * np.float32(np.sin(angle))) + np.float32(phase)))
    total -= total.min()
    return total / total.max()


def blobs(size=8192, spacing=26, seed=7):
    """One smooth blob per cell of a spacing x spacing grid, its centre
    jittered by up to 3 pixels, its radius at level 127.5 from 2 to 6: a
    cone 255 (1 - d / 2r), cut at 0."""
    rng = np.random.default_rng(seed)
    cells = size // spacing
    cy = np.arange(cells)[:, None] * spacing + spacing / 2 + rng.uniform(-3, 3, (cells, cells))
    cx = np.arange(cells)[None, :] * spacing + spacing / 2 + rng.uniform(-3, 3, (cells, cells))
    radius = rng.uniform(2, 6, (cells, cells))
    y = np.arange(size)[:, None]
    x = np.arange(size)[None, :]
    iy = np.minimum(y // spacing, cells - 1)
    ix = np.minimum(x // spacing, cells - 1)
    d = np.hypot(y - cy[iy, ix], x - cx[iy, ix])
    return np.rint(255 * np.clip(1 - d / (2 * radius[iy, ix]), 0, 1)).astype(np.uint8)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "blobs.tif")
    if not os.path.exists(path):
        plain = os.path.join(folder, "blobs-tifffile.tif")
        tifffile.imwrite(plain, blobs(), photometric="minisblack")
        subprocess.run(["tiffcp", "-c", "none", plain, path], check=True)
        os.remove(plain)
    for seed, (name, (size, bits, variants)) in enumerate(IMAGES.items()):
        if all(os.path.exists(os.path.join(folder, "%s-%s.tif" % (name, v))) for v in variants):
            continue
        top = (1 << bits) - 1
        samples = np.rint(field(size, seed) * top).astype(np.uint8 if bits == 8 else np.uint16)
        plain = os.path.join(folder, name + "-tifffile.tif")
        tifffile.imwrite(plain, samples, photometric="minisblack")
        for variant in variants:
            out = os.path.join(folder, "%s-%s.tif" % (name, variant))
            subprocess.run(["tiffcp"] + OPTIONS[variant] + [plain, out], check=True)
        os.remove(plain)


if __name__ == "__main__":
    main()
