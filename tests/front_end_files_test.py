#!/usr/bin/python3
"""regionmeter and sweepmeter on the files users have.

Files are written here, at test time, by tifffile (zlib, tiles, BigTIFF,
pages, several samples per pixel, planes, signed and floating-point
samples, pixel sizes in ImageJ's description and in the resolution tags).
Every measurement of a page must be, byte for byte, the program's
measurement of the same array written alone as a plain single-page file
(the reading the programs have always had); the options' errors must be
their exact messages. Run by CTest:
front_end_files_test.py REGIONMETER SWEEPMETER.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

REGION, SWEEP = sys.argv[1], sys.argv[2]
failures = []
work = tempfile.mkdtemp(prefix="meters-front-")


def run(*words):
    done = subprocess.run(list(words), capture_output=True)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got  {got!r}\n  want {want!r}")


def plain(array, name):
    """The array as a plain strip file that gridmeter reads too."""
    path = os.path.join(work, name)
    tifffile.imwrite(path, array, photometric="minisblack")
    return path


def with_page(out, page):
    """A plain file's output with the page column that --pages adds."""
    lines = out.splitlines(keepends=True)
    return "".join(f"{page},{line}" for line in lines[1:])


rng = np.random.default_rng(7)
stack = [(rng.random((23, 31)) * 4096).astype(np.uint16) for _ in range(3)]
stack[1] = (rng.random((17, 29)) * 250).astype(np.uint8)  # pages differ in size and kind
rgb = (rng.random((19, 21, 3)) * 255).astype(np.uint8)

# --- Pages: each page measured as it is, the page column first -----------------------
pages_path = os.path.join(work, "pages.tif")
with tifffile.TiffWriter(pages_path) as w:
    for page in stack:
        w.write(page, photometric="minisblack", compression="zlib")
singles = [plain(page, f"page{k}.tif") for k, page in enumerate(stack)]
for program, words in [(REGION, ["--grid", "100"]), (REGION, ["2", "200"]), (SWEEP, ["--levels", "0:300:37"]),
                       (SWEEP, ["--grid-only", "--levels", "5:5"])]:
    name = os.path.basename(program)
    one = [run(program, path, *words) for path in singles]
    for k in range(len(stack)):
        check(f"{name} --page {k} {words}", run(program, "--page", str(k), pages_path, *words), one[k])
    header = "page," + one[0][1].splitlines(keepends=True)[0]
    check(f"{name} --pages all {words}", run(program, pages_path, "--pages", "all", *words),
          (0, header + "".join(with_page(o[1], k) for k, o in enumerate(one)), ""))
    check(f"{name} --pages=1:2 {words}", run(program, pages_path, *words, "--pages=1:2"),
          (0, header + "".join(with_page(one[k][1], k) for k in (1, 2)), ""))

# --- Channels, chunky and planar, tiled and BigTIFF ------------------------------------
layouts = {
    "chunky.tif": dict(photometric="rgb"),
    "planar.tif": dict(photometric="rgb", planarconfig="separate", compression="zlib"),
    "tiled.tif": dict(photometric="rgb", tile=(16, 16), compression="zlib"),
    "big.tif": dict(photometric="rgb", bigtiff=True),
}
for name, options in layouts.items():
    path = os.path.join(work, name)
    # Separate planes are given to tifffile plane after plane.
    tifffile.imwrite(path, np.moveaxis(rgb, 2, 0) if "planarconfig" in options else rgb, **options)
    for k in range(3):
        single = plain(np.ascontiguousarray(rgb[:, :, k]), f"channel{k}.tif")
        for program, words in [(REGION, ["--grid", "128"]), (SWEEP, ["--levels", "0:255:17"])]:
            check(f"{os.path.basename(program)} {name} --channel {k}",
                  run(program, path, "--channel", str(k), *words), run(program, single, *words))
    check(f"regionmeter {name} without --channel", run(REGION, path, "--grid", "128"),
          (1, "", f"{path} : 3 samples per pixel: choose one with --channel.\n"))

# --- Pixel size from the file ---------------------------------------------------------
disk = np.zeros((40, 40), np.uint8)
disk[10:30, 12:28] = 200
sizes = [
    ("imagej.tif", dict(imagej=True, resolution=(1 / 0.25, 1 / 0.5), metadata={"unit": "um"}), ["0.25", "0.5"]),
    ("per_cm.tif", dict(resolution=(1000, 500), resolutionunit=3), ["10", "20"]),  # um
]
for name, options, words in sizes:
    path = os.path.join(work, name)
    tifffile.imwrite(path, disk, **options)
    for program, rest in [(REGION, ["--grid", "100"]), (SWEEP, ["--levels", "100:100"])]:
        check(f"{os.path.basename(program)} {name} --pixel-size file",
              run(program, "--pixel-size", "file", path, *rest), run(program, path, *words, *rest))
dpi72 = os.path.join(work, "dpi72.tif")
tifffile.imwrite(dpi72, disk, resolution=(72, 72), resolutionunit=2)
for path in (dpi72, singles[0]):
    check(f"no pixel size in {path}", run(REGION, "--pixel-size", "file", path, "--grid", "100"),
          (1, "", f"{path} : no pixel size recorded (OME-XML, ImageJ's description or a resolution other than "
                  "72 dpi): give Ux Uy.\n"))

# --- The options' errors ---------------------------------------------------------------
errors = [
    ([REGION, pages_path, "--page", "3", "--grid", "1"], (1, "", f"{pages_path} : no page 3: the file has 3.\n")),
    ([SWEEP, pages_path, "--pages", "1:3"], (1, "", f"{pages_path} : no page 3: the file has 3.\n")),
    ([REGION, pages_path, "--page", "-1", "1"], (1, "", "bad page number -1: a whole number, 0 for the first page.\n")),
    ([SWEEP, pages_path, "--pages", "2:1"],
     (1, "", "bad pages 2:1: all, or FROM:TO with whole numbers 0 <= FROM <= TO.\n")),
    ([REGION, pages_path, "--page", "0", "--pages", "all", "1"], (1, "", "--page and --pages exclude each other.\n")),
    ([SWEEP, pages_path, "--channel", "x"],
     (1, "", "bad channel number x: a whole number, 0 for the first sample of a pixel.\n")),
    ([REGION, os.path.join(work, "chunky.tif"), "--channel", "3", "1"],
     (1, "", f"{os.path.join(work, 'chunky.tif')} : no channel 3: a pixel has 3 samples.\n")),
    ([REGION, pages_path, "--pixel-size", "um", "1"],
     (1, "", "bad pixel size um: --pixel-size takes the word file.\n")),
    ([SWEEP, pages_path, "--pixel-size", "file", "1", "1"],
     (1, "", "--pixel-size file and Ux Uy exclude each other.\n")),
    ([SWEEP, pages_path, "--channel"], (1, "", "missing value for --channel.\n")),
]
for words, want in errors:
    check(" ".join(os.path.basename(w) for w in words), run(*words), want)

# Signed, 32-bit and floating-point samples: measured at levels in their own
# units, tiled and compressed as the plain file of the same array; sweepmeter
# needs --levels on 32 bits and floating point.
for dtype, kind, bits, levels in [(np.int16, "signed", 16, None), (np.float32, "floating-point", 32, "-3:4000:250.5"),
                                  (np.uint32, "unsigned", 32, "0:5000:250")]:
    array = disk.astype(dtype) - (3 if kind == "signed" else 0)
    if kind == "floating-point":
        array = array / 3
        array[2, 2] = np.nan
    path = os.path.join(work, f"{kind}{bits}.tif")
    tifffile.imwrite(path, array, tile=(16, 16), compression="zlib")
    alone = plain(array, f"{kind}{bits}-plain.tif")
    level = {"signed": "+-2", "floating-point": "30.5", "unsigned": "100"}[kind]
    for program, rest in [(REGION, ["--grid", level]), (REGION, ["1", "1", "2", level]),
                          (SWEEP, (["--levels", levels] if levels else []) + ["--below"])]:
        got = run(program, path, *rest)
        check(f"{os.path.basename(program)} {kind} {bits} {rest}", got, run(program, alone, *rest))
        if got[0] != 0 or got[2] != "" or len(got[1].splitlines()) < 2:
            failures.append(f"{kind} {bits} {rest}: {got!r}")
    if levels:
        check(f"sweepmeter {kind} {bits} without levels", run(SWEEP, path),
              (1, "", f"{path} : {kind} samples of {bits} bits: give the levels with --levels FROM:TO[:STEP], in "
                      f"the samples' own units (meterinfo {path} suggests some).\n"))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("front ends on tifffile's files: all equal")
