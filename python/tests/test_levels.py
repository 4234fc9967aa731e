"""Levels in the samples' own units: regionmeter, sweepmeter and the module
on signed, 32-bit and floating-point samples, written by tifffile.

Every kind (int8, int16, int32, uint32, float16, float32, float64) is
measured by the programs and by the module on the same array (the file and
the array), and each against an independent model: the grid model of a real
level is the grid model of the boolean mask of what it selects (the module's
meters of a bool array, SciPy's labelling for the Euler numbers); the curve
model is CurveMeter's (meters.curve) at the same level, bit for bit for the
sweep, and for the regions summed. Levels lie just below, at and above
samples; the frame (a sample 0) is selected and not; NaN samples are never
selected.
"""
import os

import numpy as np
import pytest
import tifffile
from scipy import ndimage

import meters
from conftest import BIN, program, smooth

RNG = np.random.default_rng(23)
BASE = smooth(RNG, 19, 23, 60) - 30  # -30 .. 30, regions, holes and a gradient


def kinds():
    """(label, array): values outside 0 .. 65535 or not whole in every one."""
    f = BASE / 4
    f32 = f.astype(np.float32)
    f32[3, 5] = np.nan
    f32[10, 0] = np.nan  # on the edge: next to the frame
    return [
        ("int8", BASE.astype(np.int8)),
        ("int16", (BASE * 100).astype(np.int16)),
        ("int32", (BASE * 70000).astype(np.int32)),
        ("uint32", ((BASE + 30) * 70000).astype(np.uint32)),
        ("float16", f.astype(np.float16)),
        ("float32", f32),
        ("float64", f * np.pi),
    ]


def levels_of(array):
    """Levels just below, at and above samples, and 0 and around it."""
    finite = np.unique(array[np.isfinite(array)].astype(float))
    picks = list(finite[[0, len(finite) // 3, len(finite) // 2, -1]])
    whole = array.dtype.kind in "iu"
    result = []
    for v in picks:
        result += [v, v + 1 if whole else np.nextafter(v, np.inf), v - 1 if whole else np.nextafter(v, -np.inf)]
    result += [0.0, -1.0 if whole else -0.25, 1.0 if whole else 0.5]
    return sorted(set(float(x) for x in result))


def word(level, below):
    """The threshold word: -N below; +N above (so +-21 above -21)."""
    text = repr(int(level)) if level == int(level) and abs(level) < 2**53 else repr(level)
    return ("-" if below else "+") + text


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    folder = tmp_path_factory.mktemp("levels")
    result = []
    for label, array in kinds():
        path = str(folder / (label + ".tif"))
        tifffile.imwrite(path, array, compression="zlib" if label == "int16" else None)
        result.append((label, path, array))
    return result


def number(x):
    """A double as the programs print it: the shortest text that reads back."""
    x = float(x)
    return str(int(x)) if x == int(x) and abs(x) < 1e16 else repr(x)


def selected(array, level, below):
    """The mask of the level, compared in doubles (numpy would compare a
    float16 array in float16)."""
    values = array.astype(np.float64)
    with np.errstate(invalid="ignore"):
        return (values <= level) if below else (values >= level)


def frame_selected(level, below):
    return (0 <= level) if below else (0 >= level)


def test_regions_grid_is_the_mask_and_the_module(written):
    for label, path, array in written:
        for level in levels_of(array):
            for below in (False, True):
                for connectivity in (4, 8):
                    status, out, err = program("regionmeter", path, "--grid", "--connectivity", connectivity, "--",
                                               word(level, below))
                    assert (status, err) == (0, ""), (label, level, below, err)
                    module = meters.regions(array, level, below=below, grid=True, connectivity=connectivity)
                    assert out == _programs_csv(module), (label, level)
                    # The mask: its True pixels, or with the frame selected
                    # the other pixels' complement (the word -0 on ~mask).
                    mask = selected(array, level, below)
                    if frame_selected(level, below):
                        plain = meters.regions((~mask).astype(np.uint8), 0, below=True, grid=True,
                                               connectivity=connectivity)
                    else:
                        plain = meters.regions(mask, grid=True, connectivity=connectivity)
                    assert out == _programs_csv(plain), (label, level, below)


def _programs_csv(table):
    names = ["x", "y", "pixels", "area", "perimeter", "holes", "x0", "y0", "x1", "y1", "border"]
    lines = [",".join(names) + "\n"]
    for k in range(len(table["x"])):
        lines.append(",".join(number(table[n][k]) if n in ("area", "perimeter") else str(int(table[n][k]))
                              for n in names) + "\n")
    return "".join(lines)


def test_regions_curve_is_curvemeters_and_the_modules(written):
    for label, path, array in written:
        for level in levels_of(array)[::2]:
            for below, segment in ((False, 1), (True, 3)):
                status, out, err = program("regionmeter", path, 1, 1, segment, "--", word(level, below))
                assert (status, err) == (0, ""), (label, level, err)
                module = meters.regions(array, level, below=below, segment=segment)
                assert out == _programs_csv(module), (label, level, below)
                file_table = meters.regions(path, level, below=below, segment=segment)
                for column in module:
                    assert np.array_equal(module[column], file_table[column]), (label, column)
                # The regions' sums are CurveMeter's, in another order of additions.
                length, area = meters.curve(array, level, below=below, segment=segment)
                assert module["perimeter"].sum() == pytest.approx(length, rel=1e-9, abs=1e-9), (label, level)
                assert module["area"].sum() == pytest.approx(area, rel=1e-9, abs=1e-9), (label, level)
                assert module["pixels"].sum() == selected(array, level, below).sum(), (label, level)


def euler(mask, connectivity):
    """Components less holes of the True pixels: holes are the bounded
    components of the rest with the other connectivity."""
    full = np.ones((3, 3), bool)
    cross = ndimage.generate_binary_structure(2, 1)
    _, components = ndimage.label(mask, full if connectivity == 8 else cross)
    padded = np.pad(~mask, 1, constant_values=True)
    labels, count = ndimage.label(padded, cross if connectivity == 8 else full)
    return components - (count - 1)


def sweep_levels(array):
    finite = array[np.isfinite(array)].astype(float)
    lo, hi = float(finite.min()), float(finite.max())
    if array.dtype.kind in "iu":
        step = max(1, int((hi - lo) // 9))
        return int(lo) - 1, int(hi) + 1, step
    return lo - 0.125, hi + 0.125, (hi - lo) / 9


def test_sweep_is_every_level_of_the_module_and_of_the_masks(written):
    for label, path, array in written:
        lo, hi, step = sweep_levels(array)
        for below in (False, True):
            words = ["--levels", "%s:%s:%s" % (number(lo), number(hi), number(step))] + (["--below"] if below else [])
            status, out, err = program("sweepmeter", path, *words, 1, 1, 2)
            assert (status, err) == (0, ""), (label, err)
            module = meters.sweep(array, levels=(lo, hi, step), below=below, segment=2)
            file_table = meters.sweep(path, levels=(lo, hi, step), below=below, segment=2)
            for column in module:
                assert np.array_equal(module[column], file_table[column]), (label, column)
            lines = out.splitlines()
            assert lines[0] == "level,grid_length,grid_area,euler4,euler8,curve_length,curve_area,curve_euler"
            assert len(lines) - 1 == len(module["level"])
            for k, text in enumerate(lines[1:]):
                level = float(module["level"][k])
                cells = text.split(",")
                assert cells[0] == ("-" if below else "") + number(level), (label, text)
                columns = ["grid_length", "grid_area", "euler4", "euler8", "curve_length", "curve_area", "curve_euler"]
                assert cells[1:] == [number(module[c][k]) for c in columns], (label, text)
                mask = selected(array, level, below)
                plain = meters.grid((~mask).astype(np.uint8), 0, below=True) if frame_selected(level, below) \
                    else meters.grid(mask)
                assert (module["grid_length"][k], module["grid_area"][k]) == plain, (label, level)
                assert module["grid_area"][k] == mask.sum()
                assert module["euler4"][k] == euler(mask, 4) and module["euler8"][k] == euler(mask, 8), (label, level)
                if array.dtype.kind == "f" or array.itemsize == 4:  # RealSweep: CurveMeter's bits
                    assert (module["curve_length"][k], module["curve_area"][k]) == \
                        meters.curve(array, level, below=below, segment=2), (label, level)
                else:  # int8, int16: SweepMeter of the shifted samples
                    assert module["curve_length"][k] == pytest.approx(
                        meters.curve(array, level, below=below, segment=2)[0], rel=1e-12, abs=1e-12)


def test_every_level_of_16_bit_signed_samples_given_as_the_default(written):
    # The default of int16 is its 65 536 levels; given as words, they are the same.
    path = dict((label, p) for label, p, _ in written)["int16"]
    default = program("sweepmeter", path, "--grid-only")
    assert default[0] == 0 and len(default[1].splitlines()) == 65537
    assert program("sweepmeter", path, "--grid-only", "--levels", "-32768:32767") == default
    assert program("sweepmeter", path, "--grid-only", "--levels", "-32768:32768")[0] == 1


def test_a_page_of_signed_samples_none_negative_takes_sweepmeters_levels(tmp_path):
    # Read whole, such a page holds samples only; it is still swept as
    # sweepmeter sweeps it: every value of its signed depth by default, and
    # levels given in its own units, the same rows.
    for dtype, half in ((np.int8, 128), (np.int16, 32768)):
        path = str(tmp_path / ("%s.tif" % np.dtype(dtype).name))
        tifffile.imwrite(path, np.array([[0, 5, 7, 0], [100, 3, 0, 9], [4, 4, 0, 0]], dtype))
        for words, levels in (([], None), (["--levels", "-3:101:4"], (-3, 101, 4))):
            status, out, err = program("sweepmeter", path, "--grid-only", *words)
            assert status == 0 and err == "", (dtype, words)
            rows = [r.split(",") for r in out.splitlines()[1:]]
            table = meters.sweep(path, levels=levels, grid_only=True)
            if levels is None:
                assert [int(r[0]) for r in rows] == list(range(-half, half)), dtype
            assert [int(v) for v in table["level"]] == [int(r[0]) for r in rows], (dtype, words)
            for k, column in enumerate(("grid_length", "grid_area", "euler4", "euler8"), 1):
                assert [float(v) for v in table[column]] == [float(r[k]) for r in rows], (dtype, words, column)


def test_curve_euler_is_the_regions_at_segment_1(written):
    """At segment 1 the sweep's curve region joins a saddle as the regions'
    curve model does: its Euler number is the regions' count less holes."""
    for label, path, array in written:
        if array.dtype.kind != "f" and array.itemsize != 4:
            continue
        lo, hi, step = sweep_levels(array)
        table = meters.sweep(array, levels=(lo, hi, step))
        for k, level in enumerate(table["level"]):
            regions = meters.regions(array, float(level))
            assert table["curve_euler"][k] == len(regions["x"]) - regions["holes"].sum(), (label, level)


def test_the_frame_and_nan(tmp_path):
    """A signed image at -21: the frame selected above it, not below; NaN
    never selected on either side."""
    path = str(tmp_path / "signed.tif")
    tifffile.imwrite(path, np.array([[-30, 5], [100, -21]], np.int16))
    assert program("regionmeter", path, "--grid", "+-21") == \
        (0, "x,y,pixels,area,perimeter,holes,x0,y0,x1,y1,border\n-1,-1,3,3,4,1,-1,-1,2,2,1\n", "")
    assert program("regionmeter", path, "--grid", "--", "--21") == \
        (0, "x,y,pixels,area,perimeter,holes,x0,y0,x1,y1,border\n0,0,2,2,8,0,0,0,1,1,1\n", "")
    nan = str(tmp_path / "nan.tif")
    tifffile.imwrite(nan, np.array([[np.nan, 1.0], [2.0, np.nan]], np.float32))
    for below, level in ((False, -1e300), (True, 1e300)):
        table = meters.regions(nan, level, below=below, grid=True, connectivity=8)
        assert list(table["pixels"]) == [2] and list(table["holes"]) == [2]  # the frame and two pixels; NaNs are holes
        sweep = meters.sweep(nan, levels=(level, level), below=below)
        assert list(sweep["grid_area"]) == [2.0]


def test_sweepmeter_needs_levels_on_32_bits_and_floats(written):
    for label, path, array in written:
        status, out, err = program("sweepmeter", path)
        if label in ("int8", "int16"):  # every value of the depth
            assert status == 0 and len(out.splitlines()) == 1 + 2 ** (8 * array.itemsize), label
            continue
        kind = {"i": "signed", "u": "unsigned", "f": "floating-point"}[array.dtype.kind]
        bits = 8 * array.itemsize
        assert (status, out, err) == (1, "", "%s : %s samples of %d bits: give the levels with --levels "
                                      "FROM:TO[:STEP], in the samples' own units (meterinfo %s suggests some).\n"
                                      % (path, kind, bits, path)), label
        with pytest.raises(ValueError, match="^sweep of 32-bit, 64-bit or floating-point samples needs levels"):
            meters.sweep(array)


def test_level_words_errors_and_uint16_unchanged(written, tmp_path):
    by = {label: path for label, path, _ in written}
    # Whole numbers on integers, as gridmeter's words; reals on floats.
    assert program("regionmeter", by["int32"], "--grid", "0.5") == (1, "", "not a whole number: 0.5.\n")
    assert program("regionmeter", by["float32"], "--grid", "0.5")[0] == 0
    assert program("sweepmeter", by["int32"], "--levels", "0:1:0.5") == \
        (1, "", "bad levels 0:1:0.5: FROM:TO or FROM:TO:STEP, whole numbers with FROM <= TO, STEP >= 1 and at "
                "most 65535 levels, -32768 to 32767 on signed samples of 8 and 16 bits.\n")
    assert program("sweepmeter", by["float32"], "--levels", "1:0") == \
        (1, "", "bad levels 1:0: FROM:TO or FROM:TO:STEP, numbers with FROM <= TO, STEP > 0 and at most "
                "65535 levels.\n")
    # A word that is no numbers at all is refused before the file is read,
    # in words that hold whatever the file.
    for path in (by["float32"], str(tmp_path / "none.tif")):
        assert program("sweepmeter", path, "--levels", "x") == \
            (1, "", "bad levels x: FROM:TO or FROM:TO:STEP, two or three numbers.\n"), path
    assert program("sweepmeter", by["float32"], "--levels", "0:1:1e-9") == \
        (1, "", "bad levels 0:1:1e-9: FROM:TO or FROM:TO:STEP, numbers with FROM <= TO, STEP > 0 and at most "
                "65535 levels.\n")
    # On 16-bit samples the words the real kinds take are refused as before.
    u16 = str(tmp_path / "u16.tif")
    tifffile.imwrite(u16, (BASE + 30).astype(np.uint16))
    assert program("regionmeter", u16, "--grid", "0.5") == (1, "", "not a whole number: 0.5.\n")
    assert program("sweepmeter", u16, "--levels", "-5:5") == \
        (1, "", "bad levels -5:5: FROM:TO or FROM:TO:STEP, whole numbers with 0 <= FROM <= TO <= 65535 and "
                "STEP >= 1.\n")
    # Integer-valued floats give the 16-bit file's regions, bit for bit.
    f = str(tmp_path / "f.tif")
    tifffile.imwrite(f, (BASE + 30).astype(np.float32))
    for words in (["--grid", "31"], ["31"], ["30.5"], ["1", "1", "3", "-29.5"], ["--grid", "--connectivity", "4", "-0"]):
        assert program("regionmeter", f, *words) == program("regionmeter", u16, *words), words
