#!/usr/bin/python3
"""The scikit-image peer of curvemeter with segment 1: the iso-line of the
same zero-framed field, by marching squares, its length and enclosed area.

    skimage_peer.py TIFF threshold
"""
import sys

import numpy as np
import tifffile
from skimage import measure


def main():
    threshold = float(sys.argv[2])
    field = np.pad(tifffile.imread(sys.argv[1]).astype(np.float64) - threshold, 1, constant_values=-threshold)
    length = area = 0.0
    for contour in measure.find_contours(field, 0.0):
        steps = np.diff(contour, axis=0)
        length += np.hypot(steps[:, 0], steps[:, 1]).sum()
        y, x = contour[:, 0], contour[:, 1]
        area += 0.5 * (np.dot(x[:-1], y[1:]) - np.dot(x[1:], y[:-1]))
    print("%f\t%f" % (length, abs(area)))


if __name__ == "__main__":
    main()
