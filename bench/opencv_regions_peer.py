#!/usr/bin/python3
"""The OpenCV peer of regionmeter: connected components with their statistics
(8-connected, as regionmeter --grid), then the contours for the perimeters
(findContours with RETR_CCOMP, arcLength of each), as a user would. Prints
the number of regions, a tab, and their total area in pixels.

    opencv_regions_peer.py [--time ROUNDS] TIFF threshold

With --time the measure is timed in-process (see inprocess.py).
"""
import math

import cv2

import inprocess


def measure(path, word):
    samples = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if samples is None:
        raise SystemExit("%s: OpenCV cannot read it" % path)
    # At or above the threshold: above the next lower integer.
    _, region = cv2.threshold(samples, math.ceil(float(word)) - 1, 255, cv2.THRESH_BINARY)
    count, _, stats, _ = cv2.connectedComponentsWithStats(region, connectivity=8)
    contours, _ = cv2.findContours(region, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_SIMPLE)
    perimeters = [cv2.arcLength(contour, True) for contour in contours]  # what a user measures them for
    assert len(perimeters) >= count - 1
    return "%d\t%f" % (count - 1, float(stats[1:, cv2.CC_STAT_AREA].sum()))


if __name__ == "__main__":
    inprocess.main(measure)
