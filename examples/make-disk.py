#!/usr/bin/env python3
"""Writes examples/disk.tif: a smooth disk of radius 20 on a 64 x 64 grid.

The samples (16 bits) fall off linearly with the distance d from the centre,
32768 + 1000 * (20 - d), so the level 32768 is a circle of radius 20 pixels:
its length is 2 pi r = 125.66 and its area pi r^2 = 1256.64.

    python3 examples/make-disk.py
"""
import math
import os
import struct

WIDTH = HEIGHT = 64
RADIUS, CX, CY = 20.0, 31.5, 31.2


def sample(i, j):
    return max(0, min(65535, round(32768 + 1000 * (RADIUS - math.hypot(i - CX, j - CY)))))


def main():
    data = b"".join(struct.pack("<H", sample(i, j)) for j in range(HEIGHT) for i in range(WIDTH))
    # A little-endian TIFF: header, one strip, then the directory.
    entries = [  # tag, type (3 SHORT, 4 LONG), value
        (256, 4, WIDTH), (257, 4, HEIGHT), (258, 3, 16), (259, 3, 1), (262, 3, 1),
        (273, 4, 8), (277, 3, 1), (278, 4, HEIGHT), (279, 4, len(data)),
    ]
    out = b"II" + struct.pack("<HI", 42, 8 + len(data)) + data + struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        field = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + field
    out += struct.pack("<I", 0)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "disk.tif"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
