"""meters.volume: what volumemeter prints for a stack that tifffile writes as
pages, for the same samples as a 3-D array of every dtype it takes and in
any layout, and for the file itself; every mode (one level, every level,
regions); and the errors for what it refuses.
"""
import csv
import io
import os
import subprocess

import numpy as np
import pytest
import tifffile

import meters
from conftest import BIN

PROGRAM = os.path.join(BIN, "volumemeter")
pytestmark = pytest.mark.skipif(not os.path.exists(PROGRAM), reason="volumemeter not built (no libdeflate/libzstd)")


def printed(*words):
    done = subprocess.run([PROGRAM] + [str(w) for w in words], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    rows = list(csv.reader(io.StringIO(done.stdout)))
    return {name: [float(r[k]) for r in rows[1:]] for k, name in enumerate(rows[0])}


def stacks():
    rng = np.random.default_rng(3)
    yield rng.integers(0, 4, (5, 7, 9)).astype(np.uint8), 2
    smooth = np.cumsum(rng.integers(0, 900, (6, 10, 8)), axis=2).astype(np.uint16)
    yield smooth, int(np.median(smooth))


def layouts(volume):
    """The same samples as arrays of other dtypes and layouts."""
    yield volume
    yield np.asfortranarray(volume)
    wide = np.zeros((volume.shape[0] * 2, volume.shape[1], volume.shape[2] * 3), volume.dtype)
    wide[::2, :, ::3] = volume
    yield wide[::2, :, ::3]
    if volume.dtype == np.uint8:
        yield volume.astype(np.uint16)


def same(got, want):
    assert list(got) == list(want)
    for name, values in got.items():
        assert np.asarray(values, dtype=float).tolist() == want[name], name


@pytest.mark.parametrize("below", [False, True])
def test_each_mode_is_the_program(tmp_path, below):
    for k, (volume, t) in enumerate(stacks()):
        path = str(tmp_path / f"s{k}.tif")
        tifffile.imwrite(path, volume, photometric="minisblack", compression="zlib")
        word = ("-" if below else "") + str(t)
        one = printed(path, 0.5, 2, 0.25, word)
        regions6 = printed("--regions", "--connectivity", 6, path, word)
        regions26 = printed("--regions", path, word)
        top = int(volume.max())
        levels = printed("--levels", f"0:{top}:{max(1, top // 9)}", *(["--below"] if below else []), path)
        # The program prints the words, -level with --below; the module the levels, as meters.sweep.
        levels["level"] = [abs(level) for level in levels["level"]]
        for image in [path] + list(layouts(volume)):
            got = meters.volume(image, t, below=below, spacing=(0.5, 2, 0.25))
            same({name: [value] for name, value in got.items()}, one)
            same(meters.volume(image, t, below=below, regions=True, connectivity=6), regions6)
            same(meters.volume(image, t, below=below, regions=True), regions26)
            same(meters.volume(image, levels=range(0, top + 1, max(1, top // 9)), below=below), levels)


def test_every_level_of_the_depth_and_masks(tmp_path):
    volume, _ = next(stacks())
    path = str(tmp_path / "all.tif")
    tifffile.imwrite(path, volume, photometric="minisblack")
    same(meters.volume(path, levels=True), printed("--sweep", path))
    same(meters.volume(volume, levels=True), printed("--sweep", path))
    mask = volume >= 2
    one = meters.volume(mask)
    assert one == meters.volume(volume, 2)
    assert len(meters.volume(mask, levels=True)["level"]) == 2


def test_a_channel(tmp_path):
    volume, _ = next(stacks())
    path = str(tmp_path / "rgb.tif")
    tifffile.imwrite(path, np.stack([volume, 3 - volume, volume], axis=-1), photometric="rgb")
    assert meters.volume(path, 2, channel=1) == meters.volume(3 - volume, 2)
    with pytest.raises(meters.TiffError, match="3 samples per pixel: choose one with --channel"):
        meters.volume(path, 2)


def test_refusals(tmp_path):
    volume, _ = next(stacks())
    floats = str(tmp_path / "floats.tif")
    tifffile.imwrite(floats, volume.astype(np.float32), photometric="minisblack")
    with pytest.raises(meters.TiffError) as error:
        meters.volume(floats, 1)
    done = subprocess.run([PROGRAM, floats, "1"], capture_output=True, text=True)
    assert str(error.value) + "\n" == done.stderr and done.returncode == 1
    mixed = str(tmp_path / "mixed.tif")
    tifffile.imwrite(mixed, volume[0], photometric="minisblack")
    tifffile.imwrite(mixed, volume[1, :3], photometric="minisblack", append=True)
    with pytest.raises(meters.TiffError) as error:
        meters.volume(mixed, 1, regions=True)
    done = subprocess.run([PROGRAM, "--regions", mixed, "1"], capture_output=True, text=True)
    assert str(error.value) + "\n" == done.stderr
    with pytest.raises(meters.TiffError, match="file not found"):
        meters.volume(str(tmp_path / "none.tif"), 1)
    for image, kwargs, kind in [
        (volume[0], {}, TypeError),
        (volume.astype(np.int16), {}, TypeError),
        (volume.astype(np.float64), {}, TypeError),
        (volume[:0], {}, ValueError),
        (volume, {"threshold": None}, TypeError),
        (volume, {"threshold": 1.5}, ValueError),
        (volume, {"threshold": -1}, ValueError),
        (volume, {"threshold": 1, "connectivity": 8}, ValueError),
        (volume, {"threshold": 1, "spacing": (1, 1)}, TypeError),
        (volume, {"threshold": 1, "levels": True}, ValueError),
        (volume, {"levels": range(5, 2)}, ValueError),
        (volume, {"threshold": 1, "regions": True, "levels": range(3)}, ValueError),
    ]:
        with pytest.raises(kind):
            meters.volume(image, **kwargs)


def test_surface_model_is_volumemeter_surface(tmp_path):
    """model="surface": volumemeter --surface's line, from the file and from
    arrays of every layout; a mask's surface at 0.5."""
    for volume, level in stacks():
        path = str(tmp_path / "surface.tif")
        tifffile.imwrite(path, volume)
        for word, segment in ((level, 1), (level + 0.5, 2), (-level, 3)):
            want = printed("--surface", "--segment", segment, path, 0.5, 1, 2, word)
            want = {k: v[0] for k, v in want.items()}
            args = dict(below=word < 0, spacing=(0.5, 1, 2), model="surface", segment=segment)
            assert meters.volume(path, abs(word), **args) == want
            for array in layouts(volume):
                assert meters.volume(array, abs(word), **args) == want
    # Every level of a range, as volumemeter --surface --levels.
    volume, _ = next(stacks())
    tifffile.imwrite(path, volume)
    for below in (False, True):
        words = ["--surface", "--levels", "0:3", "--segment", 2] + (["--below"] if below else [])
        want = printed(*words, path)
        want["level"] = [abs(x) for x in want["level"]]  # the program writes "-N" below
        got = meters.volume(volume, model="surface", segment=2, levels=range(0, 4), below=below)
        assert {k: [float(x) for x in v] for k, v in got.items()} == want
    mask = np.zeros((3, 3, 3), bool)
    mask[1, 1, 1] = True
    got = meters.volume(mask, model="surface")
    assert (got["euler"], got["surface_euler"]) == (1, 2)
    # More than the octahedron through the midpoints, less than the trilinear
    # inside itself (tests/volume_surface_test.cpp).
    assert 1 / 6 < got["volume"] < 0.2666


def test_surface_regions_are_volumemeter_surface_regions(tmp_path):
    """model="surface", regions=True: volumemeter --surface --regions's
    lines, column by column, from the file and from arrays; the regions add
    up to the model's totals."""
    for volume, level in stacks():
        path = str(tmp_path / "surface-regions.tif")
        tifffile.imwrite(path, volume)
        for word, segment in ((level, 1), (level + 0.5, 2), (-level, 1)):
            want = printed("--surface", "--regions", "--segment", segment, path, 0.5, 1, 2, word)
            args = dict(below=word < 0, spacing=(0.5, 1, 2), model="surface", segment=segment)
            got = meters.volume(path, abs(word), regions=True, **args)
            same(got, want)
            assert got["samples"].dtype == np.uint64 and got["border"].dtype == bool
            for array in layouts(volume):
                same(meters.volume(array, abs(word), regions=True, **args), want)
            totals = meters.volume(path, abs(word), **args)
            assert got["euler"].sum() == totals["euler"]
            assert got["surface_euler"].sum() == totals["surface_euler"]
            assert got["volume"].sum() == pytest.approx(totals["volume"], rel=1e-12)
            assert got["surface"].sum() == pytest.approx(totals["surface"], rel=1e-12)


@pytest.mark.parametrize("args, error, text", [
    (dict(model="mesh"), ValueError, 'model must be "voxel" or "surface"'),
    (dict(model="surface", segment=0), ValueError, "segment must be a whole number from 1 to 1024"),
    (dict(model="surface", regions=True, levels=range(3)), ValueError, "measures regions at one level"),
    (dict(model="surface", threshold="1"), TypeError, "level must be a real number"),
])
def test_surface_model_refuses(args, error, text):
    with pytest.raises(error, match=text):
        meters.volume(np.zeros((2, 2, 2), np.uint8), **args)


def test_the_voxel_size_from_the_file(tmp_path):
    volume, t = next(stacks())
    imagej = str(tmp_path / "imagej.tif")
    tifffile.imwrite(imagej, volume, imagej=True, resolution=(2, 4), metadata={"axes": "ZYX", "unit": "um",
                                                                               "spacing": 2.5})
    ome = str(tmp_path / "z.ome.tif")  # tifffile writes OME-XML to .ome.tif
    tifffile.imwrite(ome, volume, metadata={"axes": "ZYX", "PhysicalSizeX": 0.5, "PhysicalSizeY": 0.25,
                                            "PhysicalSizeZ": 2, "PhysicalSizeZUnit": "nm"})
    for path, size in [(imagej, (0.5, 0.25, 2.5)), (ome, (0.5, 0.25, 0.002))]:
        assert meters.volume(path, t, spacing="file") == meters.volume(volume, t, spacing=size)
        same(meters.volume(path, t, spacing="file", regions=True),
             printed("--pixel-size", "file", "--regions", path, t))
        same(meters.volume(path, levels=True, spacing="file"), printed("--pixel-size", "file", "--sweep", path))
    # Refused in volumemeter's words: no x and y size, or no distance between pages.
    plain = str(tmp_path / "plain.tif")
    tifffile.imwrite(plain, volume, photometric="minisblack")
    flat = str(tmp_path / "flat.tif")
    tifffile.imwrite(flat, volume, imagej=True, resolution=(2, 4), metadata={"axes": "ZYX", "unit": "um"})
    for path in (plain, flat):
        with pytest.raises(meters.TiffError) as error:
            meters.volume(path, t, spacing="file")
        done = subprocess.run([PROGRAM, "--pixel-size", "file", path, str(t)], capture_output=True, text=True)
        assert (done.returncode, str(error.value) + "\n") == (1, done.stderr)
    with pytest.raises(TypeError, match="give its path"):
        meters.volume(volume, t, spacing="file")
    with pytest.raises(TypeError):
        meters.volume(plain, t, spacing="size")
