"""meters.regions and meters.sweep: column for column what regionmeter and
sweepmeter print for a TIFF with the same samples (their numbers read back
as the same doubles, so the comparison is exact), on arrays of every dtype
and layout and on the files themselves; and the errors for what they
refuse.
"""
import csv
import io
import os
import subprocess

import numpy as np
import pytest

import meters
from conftest import BIN, images, write_tiff


def table(out):
    """A program's CSV as a dict of lists, numbers parsed."""
    rows = list(csv.reader(io.StringIO(out)))
    header, body = rows[0], rows[1:]
    return {name: [float(r[k]) for r in body] for k, name in enumerate(header)}


def same(got, printed, skip=()):
    assert list(got) == [name for name in printed if name not in skip]
    for name, values in got.items():
        assert values.tolist() == printed[name], name


def run(name, options, path, *words):
    """What `name OPTIONS... PATH WORDS...` prints: (status, out, err)."""
    done = subprocess.run([os.path.join(BIN, name)] + options + [path] + [str(w) for w in words],
                          capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


# (regionmeter's options, its words after the file, meters.regions's
# threshold and keywords) for a level t.
REGION_CASES = [
    lambda t: (["--grid"], [t], t, {"grid": True}),
    lambda t: (["--grid", "--connectivity", "4"], ["-%d" % t], t, {"grid": True, "connectivity": 4, "below": True}),
    lambda t: ([], [0.5, 1.5, t + 0.5], t + 0.5, {"spacing": (0.5, 1.5)}),
    lambda t: ([], [2, "-%d" % t], t, {"segment": 2, "below": True}),
]


@pytest.mark.parametrize("label,samples", images(count=12, seed=11), ids=lambda x: x if isinstance(x, str) else "")
def test_regions_are_regionmeters(label, samples, tmp_path):
    path = str(tmp_path / "image.tif")
    write_tiff(path, samples)
    level = int(np.median(samples))
    for case in REGION_CASES:
        options, words, threshold, kw = case(level)
        status, out, err = run("regionmeter", options, path, *words)
        assert (status, err) == (0, ""), (label, options, words, err)
        printed = table(out)
        same(meters.regions(samples, threshold, **kw), printed)
        same(meters.regions(path, threshold, **kw), printed)
        # Other dtypes and layouts of the same samples.
        if samples.max() <= 255:
            same(meters.regions(samples.astype(np.uint8), threshold, **kw), printed)
        same(meters.regions(np.ascontiguousarray(samples[::-1])[::-1], threshold, **kw), printed)
        same(meters.regions(np.asfortranarray(samples), threshold, **kw), printed)


@pytest.mark.parametrize("label,samples", images(count=8, seed=5), ids=lambda x: x if isinstance(x, str) else "")
def test_sweep_is_sweepmeters(label, samples, tmp_path):
    path = str(tmp_path / "image.tif")
    write_tiff(path, samples)
    top = int(samples.max())
    low, high = max(0, top // 2 - 3), top // 2 + 3
    for options, kw in (
            (["--levels", "%d:%d" % (low, high)], {"levels": (low, high)}),
            (["--levels", "%d:%d:2" % (low, high), "--below"], {"levels": (low, high, 2), "below": True}),
            (["--levels", "0:%d:%d" % (top, max(1, top // 7)), "--grid-only"],
             {"levels": (0, top, max(1, top // 7)), "grid_only": True})):
        status, out, err = run("sweepmeter", options, path, 2)
        assert (status, err) == (0, ""), (label, options, err)
        printed = table(out)
        if kw.get("below"):
            printed["level"] = [-v for v in printed["level"]]  # the words -N; the column holds N
        got = meters.sweep(samples, segment=2, **kw)
        same(got, printed)
        same(meters.sweep(path, segment=2, **kw), printed)


def test_sweep_takes_every_value_of_the_depth_by_default():
    mask = np.zeros((5, 6), bool)
    mask[1:4, 2:4] = True
    swept = meters.sweep(mask)
    assert swept["level"].tolist() == [0, 1]
    assert swept["grid_area"].tolist() == [30.0, 6.0]
    assert swept["euler8"].tolist() == [1, 1]
    assert meters.sweep(mask.astype(np.uint8), grid_only=True)["level"].tolist() == list(range(256))


def test_tables_are_dataframes_of_the_right_types():
    samples = np.zeros((4, 4), np.uint8)
    empty = meters.regions(samples, 100, grid=True)
    assert all(len(v) == 0 for v in empty.values())
    assert empty["pixels"].dtype == np.int64 and empty["area"].dtype == np.float64


@pytest.mark.parametrize("call,error", [
    (lambda: meters.regions(np.zeros((3, 3), np.float32), 1.0), TypeError),
    (lambda: meters.regions(np.zeros((3, 3, 3), np.uint8), 1), ValueError),
    (lambda: meters.regions(np.zeros((3, 3), np.uint8), 1, grid=True, connectivity=6), ValueError),
    (lambda: meters.regions(np.zeros((3, 3), np.uint8), 1.5, grid=True), TypeError),
    (lambda: meters.regions(np.zeros((3, 3), np.uint8), 1, segment=0), ValueError),
    (lambda: meters.sweep(np.zeros((3, 3), np.float64)), TypeError),
    (lambda: meters.sweep(np.zeros((3, 3), np.uint8), levels=(5, 2)), ValueError),
    (lambda: meters.sweep(np.zeros((3, 3), np.uint8), levels=(0, 70000)), ValueError),
    (lambda: meters.sweep(np.zeros((3, 3), np.uint8), levels="0:3"), TypeError),
    (lambda: meters.sweep(np.zeros((3, 3), np.uint8), spacing=(1.0, float("nan"))), ValueError),
])
def test_refused_arguments(call, error):
    with pytest.raises(error):
        call()


def test_a_refused_file_raises_the_readers_line(tmp_path):
    path = tmp_path / "bad.tif"
    path.write_bytes(b"not a tiff at all")
    for call in (lambda: meters.regions(str(path), 1), lambda: meters.sweep(str(path))):
        with pytest.raises(meters.TiffError) as caught:
            call()
        assert str(caught.value) == "%s : bad magic number." % path
