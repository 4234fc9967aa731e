#!/usr/bin/python3
"""The scikit-image peer of regionmeter: label the selected pixels (8-connected,
as regionmeter --grid) and take each region's area and perimeter with
regionprops_table, as a user would. Prints the number of regions, a tab, and
their total area.

    skimage_regions_peer.py [--time ROUNDS] TIFF threshold

With --time the measure is timed in-process (see inprocess.py).
"""
import numpy as np
import tifffile
from skimage import measure as skmeasure

import inprocess


def measure(path, word):
    samples = tifffile.imread(path)
    labels = skmeasure.label(samples >= float(word), connectivity=2)
    table = skmeasure.regionprops_table(labels, properties=("area", "perimeter"))
    return "%d\t%f" % (len(table["area"]), float(np.sum(table["area"])))


if __name__ == "__main__":
    inprocess.main(measure)
