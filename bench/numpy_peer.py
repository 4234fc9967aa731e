#!/usr/bin/python3
"""The vectorised peer: the pixel-edge pass of gridmeter in numpy.

Uncompressed files are mapped straight into an array by tifffile; compressed
ones are decoded by Pillow.

    numpy_peer.py TIFF threshold
"""
import sys

import numpy as np


def load(path):
    import tifffile
    with tifffile.TiffFile(path) as tif:
        if tif.pages[0].compression == 1:
            return tifffile.memmap(path)
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    return np.asarray(Image.open(path))


def main():
    samples = load(sys.argv[1])
    word = sys.argv[2]
    lower, upper = (0, int(word[1:])) if word.startswith("-") else (int(word), 65535)
    region = (samples >= lower) & (samples <= upper)
    border = lower <= 0 <= upper
    framed = np.pad(region, 1, constant_values=border)
    vertical = np.count_nonzero(framed[1:-1, 1:] != framed[1:-1, :-1])
    horizontal = np.count_nonzero(framed[1:, 1:-1] != framed[:-1, 1:-1])
    print("%f\t%f" % (float(horizontal + vertical), float(np.count_nonzero(region))))


if __name__ == "__main__":
    main()
