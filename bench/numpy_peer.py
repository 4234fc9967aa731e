#!/usr/bin/python3
"""The vectorised peer: the pixel-edge pass of gridmeter in numpy.

Uncompressed files are mapped straight into an array by tifffile; compressed
ones are decoded by Pillow.

    numpy_peer.py [--time ROUNDS] TIFF threshold

With --time the measure is timed in-process (see inprocess.py).
"""
import numpy as np
import tifffile
from PIL import Image

import inprocess

Image.MAX_IMAGE_PIXELS = None


def load(path):
    with tifffile.TiffFile(path) as tif:
        if tif.pages[0].compression == 1:
            return tifffile.memmap(path)
    with Image.open(path) as image:
        return np.asarray(image)


def measure(path, word):
    samples = load(path)
    lower, upper = (0, int(word[1:])) if word.startswith("-") else (int(word), 65535)
    region = (samples >= lower) & (samples <= upper)
    border = lower <= 0 <= upper
    framed = np.pad(region, 1, constant_values=border)
    vertical = np.count_nonzero(framed[1:-1, 1:] != framed[1:-1, :-1])
    horizontal = np.count_nonzero(framed[1:, 1:-1] != framed[:-1, 1:-1])
    return "%f\t%f" % (float(horizontal + vertical), float(np.count_nonzero(region)))


if __name__ == "__main__":
    inprocess.main(measure)
