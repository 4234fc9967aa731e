"""meters.grid and meters.curve: the programs' numbers, on arrays of every
kind and layout, and the errors for what they refuse.

Oracles: the programs themselves, run on a TIFF that tifffile writes with
the same samples (they print six decimals); the same file measured in
process through the library's reader (the programs' doubles, bit for bit);
a plain whole-image model of each measurement in numpy.
"""
import math
import subprocess
import sys

import numpy as np
import pytest

import meters
from conftest import SOURCE, images, kept_files, line, program, smooth, write_tiff

# (grid words, curve words) as on the command line, and the same as keywords.
CASES = [
    ("128", {"threshold": 128}, {"threshold": 128.0}),
    ("-128", {"threshold": 128, "below": True}, {"threshold": 128.0, "below": True}),
    ("2048", {"threshold": 2048}, {"threshold": 2048.0}),
    ("1", {"threshold": 1}, {"threshold": 0.5}),
    ("0", {"threshold": 0}, {"threshold": 0.0}),
    ("-0", {"threshold": 0, "below": True}, {"threshold": 0.0, "below": True}),
]
SPACINGS = [(1.0, 1.0), (0.65, 0.3), (-2.0, 0.5)]


def curve_word(kw):
    return ("-" if kw.get("below") else "") + repr(kw["threshold"])


@pytest.mark.parametrize("label,samples", images(), ids=lambda x: x if isinstance(x, str) else "")
def test_same_numbers_as_the_programs(label, samples, tmp_path):
    path = str(tmp_path / "image.tif")
    write_tiff(path, samples)
    for k, (word, grid_kw, curve_kw) in enumerate(CASES):
        spacing = SPACINGS[k % len(SPACINGS)]
        ux, uy = spacing
        got = meters.grid(samples, spacing=spacing, **grid_kw)
        assert got == meters.grid(path, spacing=spacing, **grid_kw)  # the library's doubles
        assert (0, line(got), "") == program("gridmeter", path, ux, uy, word), (label, word)
        segment = 1 + k % 3
        got = meters.curve(samples, segment=segment, spacing=spacing, **curve_kw)
        assert got == meters.curve(path, segment=segment, spacing=spacing, **curve_kw)
        assert (0, line(got), "") == program("curvemeter", path, ux, uy, segment, curve_word(curve_kw)), (label,)


def test_fixtures_and_the_example_as_the_programs_read_them():
    for path in kept_files():
        if "regressions" in path:
            continue
        samples, bits = meters.read(path)
        word = str(1 << (bits - 1))
        got = meters.grid(samples, int(word))
        assert got == meters.grid(path, int(word))
        assert (0, line(got), "") == program("gridmeter", path, word), path
        got = meters.curve(samples, float(word) - 0.5, segment=2)
        assert got == meters.curve(path, float(word) - 0.5, segment=2)
        assert (0, line(got), "") == program("curvemeter", path, 2, float(word) - 0.5), path


def plain_grid(samples, lower, upper, ux, uy):
    """The pixel sides between region and rest, the frame counting as
    samples of 0, and the region's pixels."""
    region = (samples >= lower) & (samples <= upper)
    framed = np.pad(region, 1, constant_values=lower <= 0 <= upper)
    vertical = np.count_nonzero(framed[1:-1, 1:] != framed[1:-1, :-1])
    horizontal = np.count_nonzero(framed[1:, 1:-1] != framed[:-1, 1:-1])
    return horizontal * ux + vertical * uy, ux * uy * np.count_nonzero(region)


def test_grid_against_a_plain_model():
    # Sizes whose sums cannot round: the model's products are the exact sums.
    for label, samples in images(12, seed=3):
        for threshold, below in ((128, False), (128, True), (1, False), (70000, False), (-5, True), (-5, False)):
            lower, upper = (0, threshold) if below else (threshold, 65535)
            for ux, uy in ((1.0, 1.0), (0.5, 2.0)):
                assert meters.grid(samples, threshold, below=below, spacing=(ux, uy)) == \
                    plain_grid(samples.astype(np.int64), lower, upper, ux, uy), (label, threshold, below)


def plain_curve(field_values, threshold, below, ux, uy):
    """Segment 1 in whole-image numpy: the framed field and every cell's
    corner pattern and pieces, summed in any order (so compared to a
    relative 1e-12)."""
    sign, offset = (-1.0, threshold) if below else (1.0, -threshold)
    f = np.pad(sign * field_values.astype(float) + offset, 1, constant_values=offset)
    c0, c1, c2, c3 = f[:-1, :-1], f[:-1, 1:], f[1:, :-1], f[1:, 1:]
    length = area = 0.0
    with np.errstate(all="ignore"):
        inside = [c >= 0 for c in (c0, c1, c2, c3)]
        pattern = inside[0] * 1 + inside[1] * 2 + inside[2] * 4 + inside[3] * 8
        area += ux * uy * np.count_nonzero(pattern == 15)

        def case1(w, h, v0, v1, v2):
            x, y = w * v0 / (v0 - v1), h * v0 / (v0 - v2)
            return np.sqrt(x * x + y * y), x * y * 0.5

        def case3(w, h, v0, v1, v2, v3):
            l, m = h * v0 / (v0 - v2), h * v1 / (v1 - v3)
            return np.sqrt(w * w + (l - m) ** 2), w * (l + m) * 0.5

        def case7(w, h, v1, v2, v3):
            x, y = w * v3 / (v3 - v2), h * v3 / (v3 - v1)
            return np.sqrt(x * x + y * y), w * h - x * y * 0.5

        def case9(w, h, v0, v1, v2, v3):
            s = ((v0 + v1) + v2) + v3
            join = s >= 0
            p = np.where(join, w * v1 / (v1 - v0), w * v0 / (v0 - v1))
            q = np.where(join, h * v1 / (v1 - v3), h * v0 / (v0 - v2))
            r = np.where(join, w * v2 / (v2 - v3), w * v3 / (v3 - v2))
            t = np.where(join, h * v2 / (v2 - v0), h * v3 / (v3 - v1))
            a = np.where(join, w * h - (p * q + r * t) * 0.5, (p * q + r * t) * 0.5)
            return np.sqrt(p * p + q * q) + np.sqrt(r * r + t * t), a

        table = {1: (case1, (ux, uy, c0, c1, c2)), 2: (case1, (ux, uy, c1, c0, c3)), 4: (case1, (ux, uy, c2, c3, c0)),
                 8: (case1, (ux, uy, c3, c2, c1)), 3: (case3, (ux, uy, c0, c1, c2, c3)),
                 5: (case3, (uy, ux, c0, c2, c1, c3)), 10: (case3, (uy, ux, c1, c3, c0, c2)),
                 12: (case3, (ux, uy, c3, c2, c1, c0)), 7: (case7, (ux, uy, c1, c2, c3)),
                 11: (case7, (ux, uy, c0, c3, c2)), 13: (case7, (ux, uy, c3, c0, c1)),
                 14: (case7, (ux, uy, c2, c1, c0)), 9: (case9, (ux, uy, c0, c1, c2, c3)),
                 6: (case9, (ux, uy, c1, c0, c3, c2))}
        for number, (case, args) in table.items():
            where = pattern == number
            if where.any():
                pieces, areas = case(*[a if np.isscalar(a) else a[where] for a in args])
                length += pieces.sum()
                area += areas.sum()
    return length, area


def close(a, b):
    return all(math.isclose(x, y, rel_tol=1e-12, abs_tol=1e-9) for x, y in zip(a, b))


def test_float_fields_against_a_plain_model():
    rng = np.random.default_rng(11)
    for scale in (1e-3, 1.0, 1e6):
        for k in range(6):
            field_values = smooth(rng, 17 + k, 23, 1.0) * 2 - 1 + rng.normal(0, 0.05, (17 + k, 23))
            field_values *= scale
            for below in (False, True):
                for dtype in (np.float64, np.float32):
                    values = field_values.astype(dtype)
                    expect = plain_curve(values.astype(float), 0.1 * scale, below, 1.0, 0.5)
                    assert close(meters.curve(values, 0.1 * scale, below=below, spacing=(1.0, 0.5)), expect)


def test_float_fields_holding_samples_print_the_samples_numbers():
    for label, samples in images(12, seed=5):
        for segment in (1, 3):
            expect = meters.curve(samples, 100.5, segment=segment)
            assert meters.curve(samples.astype(np.float64), 100.5, segment=segment) == expect, label
            assert meters.curve(samples.astype(np.float32), 100.5, segment=segment) == expect, label


def test_float_fields_scaled_by_powers_of_two_give_the_same_bits():
    # Every crossing E a / (a - b) is the same when the field is scaled by a
    # power of two, so a margin that settled a cell wrongly at some
    # magnitude shows here.
    rng = np.random.default_rng(2)
    field_values = smooth(rng, 31, 29, 1.0) - 0.5 + rng.normal(0, 1e-3, (31, 29))
    for segment in (1, 4):
        expect = meters.curve(field_values, 0.0, segment=segment)
        for power in (-1000, -60, 40, 900):
            assert meters.curve(np.ldexp(field_values, power), 0.0, segment=segment) == expect, power


def test_nan_is_outside():
    rng = np.random.default_rng(4)
    field_values = smooth(rng, 20, 20, 100.0)
    holes = field_values.copy()
    # A NaN among values outside changes nothing; everywhere the result
    # stays a number, and a field of NaN measures nothing.
    low = np.argwhere(field_values < 20)
    for j, i in low[::7]:
        if (i > 0 and j > 0 and i < 19 and j < 19 and (field_values[j - 1:j + 2, i - 1:i + 2] < 49).all()):
            holes[j, i] = np.nan
    assert np.isnan(holes).any()
    assert meters.curve(holes, 50.0) == meters.curve(field_values, 50.0)
    sprinkled = field_values.copy()
    sprinkled[rng.random(sprinkled.shape) < 0.2] = np.nan
    for segment in (1, 3):
        for below in (False, True):
            assert all(math.isfinite(x) for x in meters.curve(sprinkled, 50.0, below=below, segment=segment))
    assert meters.curve(np.full((5, 4), np.nan), 1.0) == (0.0, 0.0)
    # Infinities are as far inside or outside as a value gets, and so is the
    # largest finite one.
    ramp = np.array([[0.0, 1.0, np.inf, 1.0, -np.inf, np.finfo(float).max]])
    assert all(math.isfinite(x) for x in meters.curve(ramp, 0.5, segment=2))


def layouts(samples):
    """The same samples in other layouts and dtypes: (label, array)."""
    h, w = samples.shape
    unaligned = np.frombuffer(b"\0" + samples.astype("<u2").tobytes(), dtype=np.uint16, offset=1).reshape(h, w)
    wide = np.zeros((h, 2 * w), np.uint16)
    wide[:, ::2] = samples
    yield "fortran", np.asfortranarray(samples)
    yield "transposed twice", samples.T.copy().T
    yield "reversed", samples[::-1, ::-1].copy()[::-1, ::-1]
    yield "every other column", wide[:, ::2]
    yield "unaligned", unaligned
    yield "read-only", np.frombuffer(samples.tobytes(), np.uint16).reshape(h, w)
    if samples.max() < 256:
        yield "uint8", samples.astype(np.uint8)
        yield "uint8 reversed", samples.astype(np.uint8)[::-1, ::-1].copy()[::-1, ::-1]
    if samples.max() < 2:
        yield "bool", samples.astype(bool)
        yield "bool fortran", np.asfortranarray(samples.astype(bool))
        yield "bool from bytes of 2", (samples * 2).astype(np.uint8).view(bool)


def test_any_layout_and_dtype_gives_the_same_bits():
    for label, samples in images(16, seed=9):
        words = (1, 2048, 128) if samples.max() > 1 else (1,)
        for threshold in words:
            grid = meters.grid(samples, threshold)
            grid_below = meters.grid(samples, threshold, below=True, spacing=(0.3, 0.7))
            curve = meters.curve(samples, threshold - 0.5, segment=2)
            for how, array in layouts(samples):
                assert meters.grid(array, threshold) == grid, (label, how)
                assert meters.grid(array, threshold, below=True, spacing=(0.3, 0.7)) == grid_below, (label, how)
                assert meters.curve(array, threshold - 0.5, segment=2) == curve, (label, how)


def test_broadcast_rows_and_columns():
    # Strides of 0: one row repeated, one column repeated.
    row = np.arange(0, 256, 16, dtype=np.uint8)
    repeated = np.broadcast_to(row, (9, row.size))
    assert meters.grid(repeated, 100) == meters.grid(repeated.copy(), 100)
    assert meters.curve(repeated, 100.0) == meters.curve(repeated.copy(), 100.0)
    column = np.broadcast_to(row[:, None].astype(np.uint16), (row.size, 5))
    assert meters.curve(column, 100.0, segment=3) == meters.curve(column.copy(), 100.0, segment=3)


ARRAY = np.zeros((3, 4), np.uint8)
ERRORS = [
    # (call, exception, words of the message)
    (lambda: meters.grid(np.zeros((2, 2, 3), np.uint8), 1), ValueError, "2-D array, not one of 3 dimensions"),
    (lambda: meters.grid(np.zeros(5, np.uint8), 1), ValueError, "2-D array, not one of 1 dimensions"),
    (lambda: meters.grid(np.zeros((0, 4), np.uint8), 1), ValueError, "at least one row and one column"),
    (lambda: meters.curve(np.zeros((3, 4), np.complex64), 1), TypeError, "not complex64"),
    (lambda: meters.grid(np.zeros((3, 4), "U1"), 1), TypeError, "not <U1; for other data measure a mask"),
    (lambda: meters.grid(np.zeros((3, 4), ">u2"), 1), TypeError, "byte order"),
    (lambda: meters.grid(None, 1), TypeError, "or the path of a TIFF file, not NoneType"),
    (lambda: meters.curve([[1, None]], 1), TypeError, "or the path of a TIFF file, not list"),
    (lambda: meters.grid(ARRAY, 127.5), TypeError, "for a real t measure the mask meters.grid(image > t)"),
    (lambda: meters.grid(ARRAY), TypeError, "grid needs a threshold for a uint8 image: "),
    (lambda: meters.curve(ARRAY), TypeError, "curve needs a threshold for a uint8 image: "),
    (lambda: meters.curve("x.tif"), TypeError, "curve needs a threshold for a file: "),
    (lambda: meters.grid(ARRAY, 1, below=None), TypeError, "below must be True or False, not NoneType"),
    (lambda: meters.grid(ARRAY > 0, below=True), ValueError, "for the others measure ~mask"),
    (lambda: meters.curve(ARRAY > 0, below=True), ValueError, "for the others measure ~mask"),
    (lambda: meters.curve(ARRAY, 1, below=1), TypeError, "below must be True or False, not int"),
    (lambda: meters.grid(ARRAY, "128"), TypeError, "threshold must be an integer"),
    (lambda: meters.curve(ARRAY, "128"), TypeError, "threshold must be a real number, not str"),
    (lambda: meters.curve(ARRAY, math.nan), ValueError, "threshold must be finite"),
    (lambda: meters.curve(ARRAY, -math.inf), ValueError, "threshold must be finite"),
    (lambda: meters.curve(ARRAY, 1, segment=0), ValueError, "segment must be an integer from 1"),
    (lambda: meters.curve(ARRAY, 1, segment=-2), ValueError, "segment must be an integer from 1"),
    (lambda: meters.curve(ARRAY, 1, segment=2 ** 31), ValueError, "segment must be an integer from 1"),
    (lambda: meters.curve(ARRAY, 1, segment=2.0), TypeError, "segment must be an integer, not float"),
    (lambda: meters.grid(ARRAY, 1, spacing=(1.0,)), TypeError, "pair of numbers"),
    (lambda: meters.grid(ARRAY, 1, spacing=1.0), TypeError, "pair of numbers"),
    (lambda: meters.grid(ARRAY, 1, spacing="ab"), TypeError, "pair of numbers"),
    (lambda: meters.grid(ARRAY, 1, spacing=(1.0, "x")), TypeError, "Uy must be a real number"),
    (lambda: meters.grid(ARRAY, 1, spacing=(math.inf, 1.0)), ValueError, "spacing must be finite"),
    (lambda: meters.curve(ARRAY, 1, spacing=(1.0, math.nan)), ValueError, "spacing must be finite"),
    (lambda: meters.grid(ARRAY, 1, True), TypeError, "incompatible function arguments"),
]


@pytest.mark.parametrize("call,error,words", ERRORS, ids=[e[2] for e in ERRORS])
def test_refused_arguments(call, error, words):
    with pytest.raises(error, match=None) as raised:
        call()
    assert words in str(raised.value)


def test_sides_beyond_the_readers_limit():
    huge = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), shape=(1, 2 ** 31), strides=(0, 0))
    with pytest.raises(ValueError, match="below 2\\^31"):
        meters.grid(huge, 1)


def test_what_the_programs_take_beyond_the_usual():
    # Thresholds beyond 32 bits select as the nearest 32-bit one; negative
    # and zero sizes are used as they are; a segment beyond memory is
    # curvemeter's memory error.
    samples = np.array([[3, 7], [0, 0]], np.uint16)
    assert meters.grid(samples, 5, spacing=(-2.0, 1.0)) == (-2.0, -2.0)
    assert meters.grid(samples, 2 ** 70) == meters.grid(samples, 2 ** 31 - 1) == (0.0, 0.0)
    assert meters.grid(samples, -2 ** 70, below=True) == (0.0, 0.0)
    assert meters.grid(samples, np.uint16(5)) == meters.grid(samples, 5)
    with pytest.raises(MemoryError, match="memory allocation error."):
        meters.curve(samples, 5, segment=2 ** 31 - 1)


def test_each_call_leaves_nothing_behind():
    # The meters keep no state between calls: the same call twice, with
    # others between, gives the same bits.
    samples = images(1, seed=1)[0][1]
    first = meters.curve(samples, 100.5, segment=3), meters.grid(samples, 100)
    meters.curve(samples.astype(np.float64) * 1e300, 1e300, segment=5)
    meters.grid(samples.astype(bool), 1)
    assert (meters.curve(samples, 100.5, segment=3), meters.grid(samples, 100)) == first


def test_large_images_through_the_sample_rows(tmp_path):
    # A larger image, through the sample rows: the same bits in every
    # layout, and the file's.
    rng = np.random.default_rng(8)
    samples = smooth(rng, 150, 130, 255).astype(np.uint16)
    path = str(tmp_path / "large.tif")
    write_tiff(path, samples)
    expect = meters.curve(path, 127.5, segment=2)
    assert (0, line(expect), "") == program("curvemeter", path, 2, 127.5)
    for how, array in layouts(samples):
        assert meters.curve(array, 127.5, segment=2) == expect, how
    assert meters.grid(samples[::-1, ::-1].copy()[::-1, ::-1], 128) == meters.grid(path, 128)


# Each dtype beyond bool, uint8 and uint16: (dtype, what grid, regions and
# sweep do with samples 0 .. 65535 in it, what curve does with any value).
# Measured means the same bits as the uint16 array of the same samples (for
# curve, as the float64 array of the same values).
DTYPES = [np.int8, np.int16, np.int32, np.int64, np.uint32, np.uint64, np.float16, np.float32, np.float64]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_arrays_of_samples_in_any_dtype_are_measured_as_samples(dtype):
    rng = np.random.default_rng(8)
    top = min(np.iinfo(dtype).max if np.dtype(dtype).kind in "iu" else 2048, 2048)
    samples = smooth(rng, 23, 31, top).astype(np.uint16)
    array = samples.astype(dtype)
    assert meters.grid(array, top // 2) == meters.grid(samples, top // 2)
    assert meters.grid(array[::-1, ::2], 3, below=True) == meters.grid(samples[::-1, ::2], 3, below=True)
    assert meters.curve(array, top / 2 - 0.5, segment=3) == meters.curve(samples, top / 2 - 0.5, segment=3)
    for kw in ({"grid": True, "connectivity": 4}, {"segment": 2}):
        got, expect = meters.regions(array, top // 2, **kw), meters.regions(samples, top // 2, **kw)
        assert all(got[k].tolist() == expect[k].tolist() for k in expect)
    got, expect = meters.sweep(array, levels=(0, top, 7)), meters.sweep(samples, levels=(0, top, 7))
    assert all(got[k].tolist() == expect[k].tolist() for k in expect)
    # The default levels: as the smallest of uint8 and uint16 that holds them.
    assert len(meters.sweep(array, grid_only=True)["level"]) == (256 if top <= 255 else 65536)


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.uint32, np.float16, np.float32],
                         ids=lambda d: np.dtype(d).name)
def test_curve_takes_any_value_a_double_holds_as_a_field_value(dtype):
    rng = np.random.default_rng(6)
    info = np.iinfo(dtype) if np.dtype(dtype).kind in "iu" else np.finfo(dtype)
    values = np.clip(rng.normal(0, float(info.max) / 4, (19, 27)), info.min, info.max).astype(dtype)
    assert meters.curve(values, 0.0, segment=2) == meters.curve(values.astype(np.float64), 0.0, segment=2)
    assert meters.curve(values, 0.0, below=True) == meters.curve(values.astype(np.float64), 0.0, below=True)


def test_every_float16_converts_exactly():
    # All 65536 patterns, subnormals, infinities and NaN included: a wrong
    # exponent or fraction anywhere moves some crossing.
    every = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16).reshape(256, 256)
    wide = every.astype(np.float64)
    for level in (0.0, 1e-6, 3.5, -700.0):
        assert meters.curve(every, level) == meters.curve(wide, level), level
    limits = np.array([[0, 1, 2], [1022, 1023, 1024], [2 ** 53, -2 ** 53, 5]], np.int64)
    assert meters.curve(limits, 1.5) == meters.curve(limits.astype(np.float64), 1.5)
    assert meters.curve(limits.astype(np.uint64) * (limits >= 0), 1.5) == \
        meters.curve((limits * (limits >= 0)).astype(np.float64), 1.5)


# (call, exception, words of the message): values the models do not hold,
# each refused with the call or cast that measures them.
NOT_SAMPLES = [
    (lambda: meters.grid(np.array([[0, 3], [-1, 2]], np.int16), 1), ValueError,
     "grid measures samples, whole numbers from 0 to 65535; this int16 image holds -1 at [1, 0]: "
     "measure the mask of what you select, meters.grid(image >= t)"),
    (lambda: meters.grid(np.array([[70000]], np.uint32), 1), ValueError, "uint32 image holds 70000 at [0, 0]"),
    (lambda: meters.grid(np.array([[1.0, 0.5]]), 1), ValueError, "float64 image holds 0.5 at [0, 1]"),
    (lambda: meters.grid(np.array([[1.0, np.nan]], np.float32), 1), ValueError, "float32 image holds nan at [0, 1]"),
    (lambda: meters.grid(np.array([[1.0, 65536.0]]), 1), ValueError, "holds 65536.0"),
    (lambda: meters.regions(np.array([[0, 2 ** 53 + 1]]), 1), ValueError,
     "regions measures values that a float64 holds exactly; this int64 image holds 9007199254740993 at [0, 1]"),
    (lambda: meters.sweep(np.array([[0.25]])), ValueError,
     "sweep of 32-bit, 64-bit or floating-point samples needs levels=(from, to[, step]) in the samples' own units, "
     "as sweepmeter's --levels; this image is a float64 image"),
    (lambda: meters.curve(np.array([[0, 2 ** 53 + 1]]), 1), ValueError,
     "curve measures values that a float64 holds exactly; this int64 image holds 9007199254740993 at [0, 1]: "
     "convert it with image.astype(np.float64)"),
    (lambda: meters.curve(np.array([[2 ** 63]], np.uint64), 1), ValueError, "uint64 image holds"),
    (lambda: meters.grid(np.ma.masked_array(ARRAY, ARRAY == 0), 1), ValueError,
     "grid: image is a masked array with masked samples, which the meters do not have: pass image.filled(value)"),
    (lambda: meters.curve(np.ma.masked_array(ARRAY, ARRAY == 0), 1), ValueError,
     "filled with np.nan puts them outside"),
]


@pytest.mark.parametrize("call,error,words", NOT_SAMPLES, ids=[e[2][-40:] for e in NOT_SAMPLES])
def test_values_beyond_the_models_are_refused_with_the_fix(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_a_mask_is_measured_as_numpy_selects_it():
    # img > t selects what the word t + 1 selects; a mask needs no
    # threshold: the word 1 on the grid, the level 0.5 on the surface.
    rng = np.random.default_rng(12)
    img = smooth(rng, 37, 41, 255).astype(np.uint8)
    for t in (0, 99, 200):
        mask = img > t
        assert meters.grid(mask) == meters.grid(img, t + 1) == meters.grid(mask, 1)
        assert meters.grid(img >= t) == meters.grid(img, t) or t == 0  # t = 0: the frame is a sample 0, selected
        assert meters.grid(img <= t, spacing=(0.5, 2.0)) == meters.grid((img <= t).astype(np.uint8), 1,
                                                                         spacing=(0.5, 2.0))
        assert meters.curve(mask, segment=2) == meters.curve(mask, 0.5, segment=2)
        for kw in ({}, {"grid": True}):
            got, expect = meters.regions(mask, **kw), meters.regions(mask, 1 if kw else 0.5, **kw)
            assert all(got[k].tolist() == expect[k].tolist() for k in expect)


def test_what_numpy_makes_of_it_is_measured():
    # A nested list, a masked array with nothing masked, numpy's bool as a flag.
    samples = np.array([[0, 1, 1], [1, 0, 0]], np.uint8)
    assert meters.grid([[0, 1, 1], [1, 0, 0]], 1) == meters.grid(samples, 1)
    assert meters.grid([[False, True, True], [True, False, False]]) == meters.grid(samples, 1)
    assert meters.curve(np.ma.masked_array(samples, False), 0.5) == meters.curve(samples, 0.5)
    assert meters.grid(np.ma.masked_array(samples), 1, below=np.bool_(True)) == meters.grid(samples, 1, below=True)


def test_memory_that_cannot_be_had_says_for_what():
    # In a child whose address space is cut to 1 GB more than it holds: the
    # two row buffers of a row of 2^31 - 1 bytes are 8 GB.
    script = """
import resource, numpy as np, meters
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 30), resource.RLIM_INFINITY))
wide = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), shape=(2, 2 ** 31 - 1), strides=(0, 0))
try:
    meters.grid(wide, 1)
except MemoryError as error:
    print(error)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "no memory for this call's row buffers or results\n", "")
