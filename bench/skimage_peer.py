#!/usr/bin/python3
"""The scikit-image peer of curvemeter with segment 1: the iso-line of the
same zero-framed field, by marching squares, its length and enclosed area.

    skimage_peer.py [--time ROUNDS] TIFF threshold

With --time the measure is timed in-process (see inprocess.py).
"""
import numpy as np
import tifffile
from skimage import measure as skmeasure

import inprocess


def measure(path, word):
    threshold = float(word)
    field = np.pad(tifffile.imread(path).astype(np.float64) - threshold, 1, constant_values=-threshold)
    length = area = 0.0
    for contour in skmeasure.find_contours(field, 0.0):
        steps = np.diff(contour, axis=0)
        length += np.hypot(steps[:, 0], steps[:, 1]).sum()
        y, x = contour[:, 0], contour[:, 1]
        area += 0.5 * (np.dot(x[:-1], y[1:]) - np.dot(x[1:], y[:-1]))
    return "%f\t%f" % (length, abs(area))


if __name__ == "__main__":
    inprocess.main(measure)
