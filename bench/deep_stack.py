#!/usr/bin/python3
"""A deep 8-bit stack, written in seconds: a BigTIFF file of DEPTH pages of
WIDTH x HEIGHT, Deflate-compressed strips, whose pages repeat PERIOD slices
of a smooth volume (three plane waves, each a whole number of turns over
the period, so that the last slice joins the first). Every page has its own
directory; the directories of pages z and z + PERIOD share the strips and
their tables. So the file is the PERIOD slices' size, and a reader still
decodes every page.

    deep_stack.py PATH [WIDTH HEIGHT DEPTH [PERIOD]]

tifffile would take minutes to write the 4 GB of samples one page at a
time (bench/volume.py's writer); this writes 64 slices.
"""
import os
import struct
import sys
import zlib

import numpy as np

ROWS_PER_STRIP = 16
PERIOD = 64
# TIFF's words.
SHORT, LONG, LONG8 = 3, 4, 16
IMAGE_WIDTH, IMAGE_LENGTH, BITS_PER_SAMPLE, COMPRESSION = 256, 257, 258, 259
PHOTOMETRIC, STRIP_OFFSETS, SAMPLES_PER_PIXEL, ROWS_PER_STRIP_TAG, STRIP_BYTE_COUNTS = 262, 273, 277, 278, 279
DEFLATE, MIN_IS_BLACK = 8, 1
ENTRY = struct.Struct("<HHQQ")  # a BigTIFF directory entry


def slices(width, height, period, seed=5):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    waves = [(rng.uniform(8, 40), rng.uniform(0, np.pi), rng.uniform(0, np.pi), int(rng.integers(1, 4)))
             for _ in range(3)]
    for z in range(period):
        total = np.zeros((height, width), np.float32)
        for length, angle, phase, turns in waves:
            total += np.sin((x * np.cos(angle) + y * np.sin(angle)) * (2 * np.pi / length) + phase
                            + z * (2 * np.pi * turns / period))
        yield np.clip((total + 3) * (255 / 6), 0, 255).astype(np.uint8)


def write(path, width, height, depth, period=PERIOD):
    period = min(period, depth)
    strips = (height + ROWS_PER_STRIP - 1) // ROWS_PER_STRIP
    with open(path + ".part", "wb") as f:
        f.write(b"II" + struct.pack("<HHHQ", 43, 8, 0, 0))  # the first directory's offset comes last
        tables = []  # per distinct slice: the offsets of its strip offsets and byte counts
        for page in slices(width, height, period):
            offsets, counts = [], []
            for s in range(strips):
                data = zlib.compress(page[s * ROWS_PER_STRIP:(s + 1) * ROWS_PER_STRIP].tobytes(), 6)
                offsets.append(f.tell())
                counts.append(len(data))
                f.write(data)
            at = f.tell()
            f.write(struct.pack(f"<{strips}Q", *offsets))
            f.write(struct.pack(f"<{strips}Q", *counts))
            tables.append((at, at + 8 * strips))
        first = f.tell()
        entries = 9
        size = 8 + entries * ENTRY.size + 8
        for z in range(depth):
            offsets_at, counts_at = tables[z % period]
            f.write(struct.pack("<Q", entries))
            for tag, kind, count, value in [
                (IMAGE_WIDTH, LONG, 1, width), (IMAGE_LENGTH, LONG, 1, height), (BITS_PER_SAMPLE, SHORT, 1, 8),
                (COMPRESSION, SHORT, 1, DEFLATE), (PHOTOMETRIC, SHORT, 1, MIN_IS_BLACK),
                (STRIP_OFFSETS, LONG8, strips, offsets_at), (SAMPLES_PER_PIXEL, SHORT, 1, 1),
                (ROWS_PER_STRIP_TAG, LONG, 1, ROWS_PER_STRIP), (STRIP_BYTE_COUNTS, LONG8, strips, counts_at),
            ]:
                f.write(ENTRY.pack(tag, kind, count, value))
            f.write(struct.pack("<Q", first + (z + 1) * size if z + 1 < depth else 0))
        f.seek(8)
        f.write(struct.pack("<Q", first))
    os.rename(path + ".part", path)


if __name__ == "__main__":
    words = sys.argv[1:]
    if len(words) not in (1, 4, 5):
        sys.exit(__doc__)
    write(words[0], *(int(w) for w in words[1:]))
