#!/usr/bin/python3
"""Plots sweepmeter's columns against the level for a sample image:
scikit-image's photo of coins (303 x 384, 8 bits), every level 0 to 255,
segment 1. Writes the image as a TIFF, runs sweepmeter on it and draws area,
length and Euler numbers against the level into docs/sweep.png (needs
Debian's python3-skimage, python3-tifffile and python3-matplotlib).

    /usr/bin/python3 docs/sweep-plot.py [SWEEPMETER] [OUTPUT]

SWEEPMETER defaults to the sweepmeter on the path, else the set-up's
build-programs/sweepmeter; OUTPUT to sweep.png in the current folder (the
picture in docs/ is rewritten only when asked for by name).
"""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import tifffile  # noqa: E402
from skimage import data  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEPMETER = (sys.argv[1] if len(sys.argv) > 1
              else shutil.which("sweepmeter") or os.path.join(HERE, "..", "build-programs", "sweepmeter"))
OUTPUT = sys.argv[2] if len(sys.argv) > 2 else "sweep.png"


def main():
    image = data.coins()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "coins.tif")
        tifffile.imwrite(path, image, photometric="minisblack")
        table = subprocess.run([SWEEPMETER, path], check=True, capture_output=True, text=True).stdout
    rows = list(csv.DictReader(io.StringIO(table)))
    level = [int(r["level"]) for r in rows]
    column = {name: [float(r[name]) for r in rows] for name in rows[0] if name != "level"}

    figure, axes = plt.subplots(1, 3, figsize=(13, 3.8), constrained_layout=True)
    figure.suptitle("sweepmeter on scikit-image's coins (303 x 384, 8 bits): every level, one pass")
    axes[0].plot(level, column["grid_area"], label="grid_area (pixels)")
    axes[0].plot(level, column["curve_area"], "--", label="curve_area (iso-line)")
    axes[0].set_ylabel("area at or above the level (px²)")
    axes[1].plot(level, column["grid_length"], label="grid_length (pixel sides)")
    axes[1].plot(level, column["curve_length"], label="curve_length (iso-line)")
    axes[1].set_ylabel("boundary length (px)")
    axes[2].plot(level, column["euler4"], label="euler4")
    axes[2].plot(level, column["euler8"], label="euler8")
    axes[2].plot(level, column["curve_euler"], ":", label="curve_euler")
    axes[2].set_ylabel("components - holes")
    axes[2].set_yscale("symlog", linthresh=10)
    for ax in axes:
        ax.set_xlabel("level")
        ax.set_xlim(0, 255)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    figure.savefig(OUTPUT, dpi=90)
    print("wrote %s (%d levels)" % (OUTPUT, len(rows)))


if __name__ == "__main__":
    main()
