#!/usr/bin/python3
"""Writes the benchmark images into FOLDER, deterministically.

Smooth random fields (sums of random plane waves), since real images
compress, and noise, whose LZW codes give about a byte each, so that the
cost per code shows; and blobs.tif, an 8192x8192 8-bit image of about
100 000 smooth blobs (regionmeter's workload), beside which the shapes
that keep many regions open over many rows: stripes-N.tif (N / 2
one-pixel vertical stripes), comb-N.tif (one region: a bar on top and
N / 2 one-pixel teeth hanging from it) and maze-N.tif (one region: a
binary-tree maze of one-pixel corridors), N x N for N 8192 and 16384,
samples 0 and 255. tifffile (or, for 12 bits,
the packing below) writes each image once; libtiff's tiffcp then makes the
files that are measured, in the usual strips of about 8 KB unless said:

    NAME-none.tif, NAME-lzw.tif, NAME-lzw2.tif (LZW with differencing),
    NAME-lzw-fill2.tif (LZW, bits stored under FillOrder 2),
    NAME-lzw2-row.tif (LZW with differencing, one row per strip),
    NAME-pb.tif (PackBits)

    /usr/bin/python3 bench/make_images.py FOLDER
"""
import os
import struct
import subprocess
import sys

import numpy as np
import tifffile

IMAGES = {  # name: (width, height, bits, kind, variants)
    "g8": (8192, 8192, 8, "smooth", ("none", "lzw2", "pb")),
    "g16": (4096, 4096, 16, "smooth", ("lzw2",)),
    "c8": (2048, 2048, 8, "smooth", ("none",)),
    "n8": (8192, 8192, 8, "noise", ("lzw", "lzw-fill2", "lzw2")),
    "n16": (4096, 4096, 16, "noise", ("lzw2",)),
    "g12": (8192, 8192, 12, "smooth", ("lzw",)),
    "b1": (8192, 8192, 1, "smooth", ("none", "lzw")),
    "narrow": (64, 1000000, 8, "noise", ("lzw2-row",)),
    "cn8": (4096, 4096, 8, "noise", ("none",)),
}
OPTIONS = {"none": ["-c", "none"], "lzw": ["-c", "lzw"], "lzw2": ["-c", "lzw:2"], "pb": ["-c", "packbits"],
           "lzw-fill2": ["-c", "lzw", "-f", "lsb2msb"], "lzw2-row": ["-c", "lzw:2", "-r", "1"]}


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


def shape(kind, size, seed=11):
    """A 0/255 image of `kind` (stripes, comb or maze), size x size."""
    x = np.arange(size)[None, :]
    y = np.arange(size)[:, None]
    if kind == "stripes":
        on = np.broadcast_to(x % 2 == 0, (size, size))
    elif kind == "comb":
        on = (x % 2 == 0) | (y < 4)
    else:
        # Corridors at odd rows and columns; each cell opens its north or
        # its west wall at random (north on the left edge, west on the top
        # one): a tree, one region, joined row by row through many merges.
        rng = np.random.default_rng(seed)
        cells = (size - 1) // 2
        north = rng.integers(0, 2, (cells, cells), dtype=np.uint8).astype(bool)
        north[:, 0] = True
        north[0, :] = False
        on = np.zeros((size, size), dtype=bool)
        on[1:2 * cells:2, 1:2 * cells:2] = True
        on[0:2 * cells - 1:2, 1:2 * cells:2] |= north
        on[1:2 * cells:2, 0:2 * cells - 1:2] |= ~north
        on[0, 1:2 * cells:2] = False
        on[1:2 * cells:2, 0] = False
    return np.where(on, 255, 0).astype(np.uint8)


SHAPES = [(kind, size) for size in (8192, 16384) for kind in ("stripes", "comb", "maze")]


def samples(width, height, bits, kind, seed):
    top = (1 << bits) - 1
    dtype = np.uint8 if bits <= 8 else np.uint16
    if kind == "noise":
        return np.random.default_rng(seed).integers(0, top + 1, (height, width), dtype=dtype)
    values = field(max(width, height), seed)[:height, :width]
    return np.rint(values * top).astype(dtype)


def write_packed(path, image, bits):
    """An uncompressed, big-endian TIFF of `bits`-bit samples, packed most
    significant bit first with each row starting on a byte, in strips of
    about 8 KB: what tifffile does not write for depths between 8 and 16."""
    height, width = image.shape
    row_bytes = (width * bits + 7) // 8
    values = image.astype(np.uint32)
    positions = np.arange(bits)[::-1]
    rows = ((values[:, :, None] >> positions) & 1).astype(np.uint8).reshape(height, width * bits)
    packed = np.packbits(rows, axis=1)[:, :row_bytes]
    per = max(1, 8192 // row_bytes)
    strips = [packed[i:i + per].tobytes() for i in range(0, height, per)]
    entries = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, 1), (262, 3, 1),
               (273, 4, None), (277, 3, 1), (278, 4, per), (279, 4, None)]
    count = len(strips)
    ifd = 8
    arrays = ifd + 2 + 12 * len(entries) + 4
    offsets_at, counts_at = arrays, arrays + 4 * count
    data = counts_at + 4 * count
    offsets, at = [], data
    for strip in strips:
        offsets.append(at)
        at += len(strip)
    out = bytearray(struct.pack(">2sHI", b"MM", 42, ifd))
    out += struct.pack(">H", len(entries))
    for tag, kind, value in entries:
        if tag == 273:
            out += struct.pack(">HHII", tag, 4, count, offsets[0] if count == 1 else offsets_at)
        elif tag == 279:
            out += struct.pack(">HHII", tag, 4, count, len(strips[0]) if count == 1 else counts_at)
        elif kind == 3:
            out += struct.pack(">HHIHH", tag, 3, 1, value, 0)
        else:
            out += struct.pack(">HHII", tag, 4, 1, value)
    out += struct.pack(">I", 0)
    out += struct.pack(">%dI" % count, *offsets) + struct.pack(">%dI" % count, *map(len, strips))
    for strip in strips:
        out += strip
    with open(path, "wb") as f:
        f.write(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "blobs.tif")
    if not os.path.exists(path):
        plain = os.path.join(folder, "blobs-tifffile.tif")
        tifffile.imwrite(plain, blobs(), photometric="minisblack")
        subprocess.run(["tiffcp", "-c", "none", plain, path], check=True)
        os.remove(plain)
    for kind, size in SHAPES:
        path = os.path.join(folder, "%s-%d.tif" % (kind, size))
        if not os.path.exists(path):
            plain = os.path.join(folder, "%s-%d-tifffile.tif" % (kind, size))
            tifffile.imwrite(plain, shape(kind, size), photometric="minisblack")
            subprocess.run(["tiffcp", "-c", "none", plain, path], check=True)
            os.remove(plain)
    for seed, (name, (width, height, bits, kind, variants)) in enumerate(IMAGES.items()):
        if all(os.path.exists(os.path.join(folder, "%s-%s.tif" % (name, v))) for v in variants):
            continue
        image = samples(width, height, bits, kind, seed)
        plain = os.path.join(folder, name + "-plain.tif")
        if bits in (8, 16):
            tifffile.imwrite(plain, image, photometric="minisblack")
        else:
            write_packed(plain, image, bits)
        for variant in variants:
            out = os.path.join(folder, "%s-%s.tif" % (name, variant))
            subprocess.run(["tiffcp"] + OPTIONS[variant] + [plain, out], check=True)
        os.remove(plain)


if __name__ == "__main__":
    main()
