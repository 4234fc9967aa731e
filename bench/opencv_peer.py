#!/usr/bin/python3
"""The OpenCV peer of curvemeter with segment 1: the region's outline as
OpenCV traces it, its length and enclosed area.

The image is decoded by OpenCV itself (inside the timing, as our programs
read their file), thresholded to a binary image, framed by one pixel of 0
(our programs' frame), and its contours are traced. OpenCV's contours join
the centres of the boundary pixels with steps of 1 or sqrt(2), where
curvemeter follows the interpolated iso-line, so the numbers agree only
roughly: the chains run about half a pixel inside the iso-line (a smaller
area, by about half the length) and their diagonal steps make them longer
than a smooth curve (by about 5 % for straight lines of every direction).

    opencv_peer.py [--time ROUNDS] TIFF threshold

With --time the measure is timed in-process (see inprocess.py).
"""
import math

import cv2

import inprocess


def measure(path, word):
    samples = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if samples is None:
        raise SystemExit("%s: OpenCV cannot read it" % path)
    # The region is the samples at or above the threshold; for whole samples
    # that is above the next lower integer, THRESH_BINARY's strict test.
    _, region = cv2.threshold(samples, math.ceil(float(word)) - 1, 255, cv2.THRESH_BINARY)
    region = cv2.copyMakeBorder(region.astype("uint8", copy=False), 1, 1, 1, 1, cv2.BORDER_CONSTANT, value=0)
    # RETR_CCOMP sorts the contours into outer ones and holes, so that the
    # holes' area can be taken away. CHAIN_APPROX_SIMPLE keeps only the ends
    # of straight runs: the same polygon, so the same length and area as
    # CHAIN_APPROX_NONE, for less memory and a shorter walk in arcLength and
    # contourArea; it is what a user who wants lengths and areas picks.
    contours, hierarchy = cv2.findContours(region, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_SIMPLE)
    length = area = 0.0
    if contours:
        for contour, links in zip(contours, hierarchy[0]):
            length += cv2.arcLength(contour, True)
            # Index 3 is the parent: none for an outer contour.
            area += cv2.contourArea(contour) if links[3] < 0 else -cv2.contourArea(contour)
    return "%f\t%f" % (length, area)


if __name__ == "__main__":
    inprocess.main(measure)
