"""Shared by the module's tests: where the programs and the tree are, the
programs run on a file, images generated with numpy and written by tifffile
(an encoder of its own), and a plain TIFF writer for files that tifffile
would not write (broken ones).

The environment comes from CTest (python/CMakeLists.txt): PYTHONPATH holds
the module just built, METERS_BIN the programs, METERS_SOURCE the tree.
"""
import os
import struct
import subprocess

import numpy as np
import pytest

BIN = os.environ.get("METERS_BIN", "")
SOURCE = os.environ.get("METERS_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))


def program(name, path, *words):
    """What the program prints for `name PATH WORDS...`: (status, out, err)."""
    done = subprocess.run([os.path.join(BIN, name), path] + [str(w) for w in words], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def line(result):
    """The programs' result line for a (length, area) pair."""
    return "%f\t%f\n" % result


def kept_files():
    """The .tif files of the fixtures, the kept fuzzing inputs and the example."""
    folders = [os.path.join(SOURCE, "tests", "fixtures"), os.path.join(SOURCE, "examples")]
    folders += [os.path.join(SOURCE, f, "regressions") for f in ("fuzz", "tests")]
    return sorted(os.path.join(folder, name) for folder in folders if os.path.isdir(folder)
                  for name in os.listdir(folder) if name.endswith(".tif"))


def smooth(rng, height, width, top):
    """A smooth random field of 0 .. top: a few random plane waves."""
    y, x = np.mgrid[0:height, 0:width].astype(float)
    total = np.zeros((height, width))
    for _ in range(4):
        angle, length, phase = rng.uniform(0, np.pi), rng.uniform(3, 20), rng.uniform(0, 2 * np.pi)
        total += np.sin((x * np.cos(angle) + y * np.sin(angle)) * 2 * np.pi / length + phase)
    total -= total.min()
    return np.rint(total / max(total.max(), 1e-9) * top)


def images(count=24, seed=7):
    """(label, uint16 samples) of several kinds and sizes, flat areas and
    samples exactly at the thresholds included."""
    rng = np.random.default_rng(seed)
    result = []
    for k in range(count):
        height, width = int(rng.integers(1, 40)), int(rng.integers(1, 40))
        kind = k % 4
        top = (255, 65535, 1, 4095)[k % 4]
        if kind == 0:
            samples = rng.integers(0, top + 1, (height, width))
        elif kind == 1:
            samples = smooth(rng, height, width, top)
        elif kind == 2:
            samples = rng.integers(0, 2, (height, width))
        else:
            samples = np.where(rng.random((height, width)) < 0.5, 2048, rng.integers(0, top + 1, (height, width)))
        result.append(("%s %dx%d" % (("noise", "smooth", "mask", "levels")[kind], height, width),
                       samples.astype(np.uint16)))
    return result


def write_tiff(path, samples):
    """The samples as an uncompressed TIFF, by tifffile."""
    import tifffile
    tifffile.imwrite(path, samples, photometric="minisblack")


def raw_tiff(width, height, bits, strip):
    """A little-endian TIFF built by hand: one image in one strip of the
    given bytes, uncompressed. For files that no encoder would write (a
    claimed size that the bytes do not hold)."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, 1), (262, 3, 1), (273, 4, 8),
               (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    out = bytearray(b"II*\x00" + struct.pack("<I", 8 + len(strip)) + strip)
    out += struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        out += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    return bytes(out + b"\x00\x00\x00\x00")


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("images")
