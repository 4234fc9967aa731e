"""Files read through the wider reader: meters.read gives tifffile's array
in its own dtype, page= and channel= pick what regionmeter's --page and
--channel pick, every function given a path measures what it reads exactly
as the same function on the array read, refusals carry the reader's line as
regionmeter prints it, and meters.info is meterinfo --json.

Oracle: tifffile, an independent writer (zlib, tiles, BigTIFF, pages,
planes, signed, unsigned 32-bit and floating-point samples).
"""
import json
import os
import subprocess

import numpy as np
import pytest
import tifffile

import meters
from conftest import BIN, program, smooth

RNG = np.random.default_rng(11)
BASE = smooth(RNG, 21, 26, 255)  # an image with regions, holes and a gradient


def kinds():
    """(label, array written, tifffile's keywords, page, channel, the 2-D array that page and channel hold)."""
    u8 = BASE.astype(np.uint8)
    u16 = (BASE.astype(np.uint16) * 257).astype(np.uint16)
    stack = np.stack([u8, 255 - u8, u8 // 2])
    return [
        ("uint8 zlib", u8, {"compression": "zlib"}, None, None, u8),
        ("uint16 tiles", u16, {"tile": (16, 16)}, None, None, u16),
        ("uint8 BigTIFF", u8, {"bigtiff": True}, None, None, u8),
        ("uint8 predictor", u8, {"compression": "zlib", "predictor": True}, None, None, u8),
        ("int16", (u8.astype(np.int16) - 100), {}, None, None, u8.astype(np.int16) - 100),
        ("int8", (u8 // 2).astype(np.int8), {}, None, None, (u8 // 2).astype(np.int8)),
        ("uint32", u8.astype(np.uint32) * 70000, {}, None, None, u8.astype(np.uint32) * 70000),
        ("float32", u8.astype(np.float32) / 7, {}, None, None, u8.astype(np.float32) / 7),
        ("float64", u8 / 3.0, {"compression": "zlib"}, None, None, u8 / 3.0),
        ("RGB channel 1", np.stack([u8, 255 - u8, u8 // 2], -1), {"photometric": "rgb"}, None, 1, 255 - u8),
        ("planes channel 2", stack, {"planarconfig": "separate", "photometric": "minisblack"}, None, 2, u8 // 2),
    ]


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")
    result = []
    for k, (label, array, keywords, page, channel, held) in enumerate(kinds()):
        path = str(folder / ("kind%d.tif" % k))
        tifffile.imwrite(path, array, **keywords)
        result.append((label, path, page, channel, held))
    pages = str(folder / "pages.tif")
    with tifffile.TiffWriter(pages) as t:
        for k in range(3):
            t.write(((BASE + 40 * k) % 256).astype(np.uint8), compression="zlib")
    for k in range(3):
        result.append(("page %d" % k, pages, k, None, ((BASE + 40 * k) % 256).astype(np.uint8)))
    return result


def picks(page, channel):
    return {key: value for key, value in (("page", page), ("channel", channel)) if value is not None}


def test_read_gives_the_samples_in_their_own_dtype(written):
    for label, path, page, channel, held in written:
        samples, bits = meters.read(path, **picks(page, channel))
        assert samples.dtype == held.dtype, label
        assert bits == 8 * held.itemsize, label
        assert np.array_equal(samples, held), label


def test_every_function_measures_a_file_as_the_array_it_reads(written):
    for label, path, page, channel, held in written:
        pick = picks(page, channel)
        samples, _ = meters.read(path, **pick)
        real = samples.dtype.kind in "if" or samples.dtype.itemsize > 2
        # Curve takes field values of every kind; the other meters samples.
        assert meters.curve(path, 100.5, **pick) == meters.curve(samples, 100.5), label
        assert meters.curve(path, 60.5, below=True, segment=3, **pick) == \
            meters.curve(samples, 60.5, below=True, segment=3), label
        if real:
            # A page of int8 or int16 samples is swept as sweepmeter sweeps
            # it, at the levels of its signed depth, though the array it
            # reads holds samples only (none negative here): the same rows
            # at the same levels.
            signed = samples.dtype in (np.int8, np.int16)
            if signed:
                half = 1 << (8 * samples.dtype.itemsize - 1)
                assert list(meters.sweep(path, grid_only=True, **pick)["level"]) == list(range(-half, half)), label
                got, expected = meters.sweep(path, levels=(0, 127), **pick), meters.sweep(samples, levels=(0, 127))
                assert got.keys() == expected.keys(), label
                for column in got:
                    assert np.array_equal(got[column], expected[column]), (label, column)
            # Samples outside 0 .. 65535 or not whole: refused alike.
            calls = [lambda image, **k: meters.grid(image, 100, **k)]
            if not signed:
                calls.append(lambda image, **k: meters.sweep(image, **k))
            for call in calls:
                try:
                    expected = call(samples)
                except (TypeError, ValueError) as error:
                    with pytest.raises(type(error)) as raised:
                        call(path, **pick)
                    assert str(raised.value) == str(error), label
                else:
                    got = call(path, **pick)
                    assert str(got) == str(expected), label
            continue
        assert meters.grid(path, 101, spacing=(0.5, 2.0), **pick) == meters.grid(samples, 101, spacing=(0.5, 2.0))
        regions_file = meters.regions(path, 100.5, **pick)
        regions_array = meters.regions(samples, 100.5)
        assert regions_file.keys() == regions_array.keys()
        for column in regions_file:
            assert np.array_equal(regions_file[column], regions_array[column]), (label, column)
        sweep_file = meters.sweep(path, levels=(0, 255, 17), **pick)
        sweep_array = meters.sweep(samples, levels=(0, 255, 17))
        for column in sweep_file:
            assert np.array_equal(sweep_file[column], sweep_array[column]), (label, column)


def test_refusals_carry_the_line_regionmeter_prints(written):
    by_label = {label: (path, page, channel) for label, path, page, channel, _ in written}
    rgb = by_label["RGB channel 1"][0]
    pages = by_label["page 0"][0]
    cases = [
        (rgb, {}, ["101"]),
        (rgb, {"channel": 3}, ["--channel", "3", "101"]),
        (pages, {"page": 3}, ["--page", "3", "101"]),
    ]
    for path, pick, words in cases:
        status, _, err = program("regionmeter", path, *words)
        assert status == 1
        for call in (lambda: meters.read(path, **pick), lambda: meters.grid(path, 101, **pick),
                     lambda: meters.curve(path, 100.5, **pick)):
            with pytest.raises(meters.TiffError) as raised:
                call()
            assert str(raised.value) + "\n" == err, pick
            assert raised.value.path == path


def test_page_and_channel_words():
    with pytest.raises(ValueError, match="^page must be a whole number from 0"):
        meters.read("x.tif", page=-1)
    with pytest.raises(TypeError, match="^channel must be an int, not float"):
        meters.read("x.tif", channel=1.0)
    with pytest.raises(ValueError, match="^page and channel choose a page and a sample of a file"):
        meters.grid(BASE.astype(np.uint8), 3, page=0)
    with pytest.raises(ValueError, match="^page and channel choose"):
        meters.curve(BASE.astype(np.uint8), 3, channel=0)


def test_info_is_what_meterinfo_prints(written, tmp_path):
    paths = sorted({path for _, path, _, _, _ in written})
    plain = str(tmp_path / "plain.tif")
    tifffile.imwrite(plain, BASE.astype(np.uint8))
    for path in paths + [plain]:
        done = subprocess.run([os.path.join(BIN, "meterinfo"), "--json", path], capture_output=True)
        assert done.returncode == 0
        assert meters.info(path) == json.loads(done.stdout), path
    missing = str(tmp_path / "missing.tif")
    with pytest.raises(meters.TiffError) as raised:
        meters.info(missing)
    assert str(raised.value) == missing + " : file not found."
    assert raised.value.message == "file not found."
