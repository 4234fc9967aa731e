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


U8 = np.zeros((3, 3), np.uint8)


@pytest.mark.parametrize("call,error,words", [
    (lambda: meters.regions(np.full((3, 3), 2 ** 63, np.uint64), 1.0), ValueError, "uint64 image holds"),
    (lambda: meters.regions(np.zeros((3, 3, 3), np.uint8), 1), ValueError, "2-D array"),
    (lambda: meters.regions(U8, 1, grid=True, connectivity=6), ValueError, "connectivity must be 4 or 8"),
    (lambda: meters.regions(U8, 1, grid=True, connectivity=4.0), TypeError, "integer 4 or 8, not float"),
    # As regionmeter: --connectivity needs --grid, which takes no segment.
    (lambda: meters.regions(U8, 100, connectivity=4), ValueError, "it needs grid=True"),
    (lambda: meters.regions(U8, 100, connectivity=8), ValueError, "it needs grid=True"),
    (lambda: meters.regions(U8, 100, grid=True, segment=2), ValueError, "grid=True measures the pixel grid"),
    (lambda: meters.regions(U8, 100, grid=True, segment=0), ValueError, "grid=True measures the pixel grid"),
    (lambda: meters.regions(U8, 1.5, grid=True), TypeError, "threshold must be an integer"),
    (lambda: meters.regions(U8, 1, segment=0), ValueError, "segment must be an integer from 1"),
    (lambda: meters.regions(U8, 1, grid=None), TypeError, "grid must be True or False, not NoneType"),
    (lambda: meters.regions(U8), TypeError, "regions needs a threshold for a uint8 image"),
    (lambda: meters.regions(U8 > 0, below=True), ValueError, "for the others measure ~mask"),
    (lambda: meters.sweep(np.full((3, 3), -1.0)), ValueError, "needs levels=(from, to[, step])"),
    (lambda: meters.sweep(np.full((3, 3), -1.0), levels=(1, 0)), ValueError, "levels in the samples' own units must rise"),
    (lambda: meters.sweep(np.full((3, 3), -1, np.int32), levels=(0, 1, 0.5)), ValueError,
     "whole numbers on integers"),
    (lambda: meters.sweep(np.full((3, 3), -1, np.int16), levels=(-40000, 0)), ValueError, "-32768 to 32767"),
    (lambda: meters.sweep(np.full((3, 3), -1.0), levels="0:1"), TypeError, "in the samples' own units"),
    # As sweepmeter, which checks the segment with --grid-only too.
    (lambda: meters.sweep(U8, grid_only=True, segment=-1), ValueError, "segment must be an integer from 1"),
    (lambda: meters.sweep(U8, grid_only="yes"), TypeError, "grid_only must be True or False, not str"),
    (lambda: meters.sweep(U8, below=None), TypeError, "below must be True or False, not NoneType"),
    (lambda: meters.sweep(U8, levels=(5, 2)), ValueError, "0 <= from <= to <= 65535"),
    (lambda: meters.sweep(U8, levels=(0, 70000)), ValueError, "0 <= from <= to <= 65535"),
    (lambda: meters.sweep(U8, levels=(0, 2 ** 70)), ValueError, "0 <= from <= to <= 65535"),
    (lambda: meters.sweep(U8, levels=(-2 ** 70, 3)), ValueError, "0 <= from <= to <= 65535"),
    (lambda: meters.sweep(U8, levels=(0, 3, 0)), ValueError, "step >= 1"),
    (lambda: meters.sweep(U8, levels=(0, 3.0)), TypeError, "levels must hold whole numbers, not float"),
    (lambda: meters.sweep(U8, levels=(0, 3, 1, 1)), ValueError, "not tuple of 4"),
    (lambda: meters.sweep(U8, levels=[0, 128]), TypeError, "range(0, 256, 64) is 0, 64, 128, 192"),
    (lambda: meters.sweep(U8, levels=np.arange(3)), TypeError, "to included as in sweepmeter's --levels"),
    (lambda: meters.sweep(U8, levels="0:3"), TypeError, "not str"),
    (lambda: meters.sweep(U8, levels=range(0)), ValueError, "holds at least one"),
    (lambda: meters.sweep(U8, levels=range(9, 0, -1)), ValueError, "rising"),
    (lambda: meters.sweep(U8, levels=range(0, 2 ** 70)), ValueError, "0 <= from <= to <= 65535"),
    (lambda: meters.sweep(U8, levels=range(-1, 3)), ValueError, "0 <= from <= to <= 65535"),
    (lambda: meters.sweep(U8, spacing=(1.0, float("nan"))), ValueError, "spacing must be finite"),
])
def test_refused_arguments(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_levels_as_a_range_or_a_tuple():
    # A range lists its levels as Python does, stop left out; a tuple is
    # sweepmeter's FROM:TO:STEP, TO included; numpy's integers are whole
    # numbers.
    samples = images(count=2, seed=3)[1][1]
    for levels, expect in ((range(0, 256, 64), [0, 64, 128, 192]), ((0, 192, 64), [0, 64, 128, 192]),
                           (range(7, 8), [7]), ((0, 128), list(range(129))), (range(5, 65536, 70000), [5]),
                           ((np.uint8(3), np.int64(9), np.int32(3)), [3, 6, 9]), ((3, 3, 2 ** 70), [3])):
        got = meters.sweep(samples, levels=levels, segment=2)
        assert got["level"].tolist() == expect, levels
        same(got, {k: v.tolist() for k, v in meters.sweep(samples, levels=(expect[0], expect[-1],
                                                                             (expect[1] - expect[0]) if len(expect) > 1 else 1),
                                                           segment=2).items()})


def test_a_refused_file_raises_the_readers_line(tmp_path):
    path = tmp_path / "bad.tif"
    path.write_bytes(b"not a tiff at all")
    for call in (lambda: meters.regions(str(path), 1), lambda: meters.sweep(str(path))):
        with pytest.raises(meters.TiffError) as caught:
            call()
        assert str(caught.value) == "%s : bad magic number." % path
