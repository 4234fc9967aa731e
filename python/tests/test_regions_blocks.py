"""regions by blocks, the dask path's measure: every chunk of an array
measured apart (meters._regions_block, its rows and columns plus the one
row and column of overlap below and to the right), the partial results
merged as a tree and in other groupings (meters._regions_merge), give what
regions() gives for the whole array (meters._regions_result): the same
regions in the same order, whole numbers exact, area and perimeter to 1e-12
(the counted grid to the bit); with a dask array's own chunks too when dask
is there, through regions() itself. Parts are plain tuples that pickle; foreign or incomplete ones
are refused."""
import pickle
import random

import numpy as np
import pytest

import meters
from conftest import images

INTEGER = ("x", "y", "pixels", "holes", "x0", "y0", "x1", "y1", "border")


def cuts(size, rng, count):
    inside = sorted(set(int(c) for c in rng.integers(1, size, count))) if size > 1 else []
    return [0] + inside + [size]


def parts_of(array, xs, ys, **words):
    height, width = array.shape
    parts = []
    for y0, y1 in zip(ys, ys[1:]):
        for x0, x1 in zip(xs, xs[1:]):
            block = (width, height, x0, y0, x1, y1)
            parts.append(meters._regions_block(array[y0:min(y1 + 1, height), x0:min(x1 + 1, width)], block,
                                               **words))
    return parts


def tree(parts):
    while len(parts) > 1:
        merged = [meters._regions_merge(parts[k], parts[k + 1]) for k in range(0, len(parts) - 1, 2)]
        if len(parts) % 2:
            merged.append(parts[-1])
        parts = merged
    return parts[0]


def shuffled(parts, seed):
    parts = list(parts)
    order = random.Random(seed)
    while len(parts) > 1:
        a, b = order.sample(range(len(parts)), 2)
        parts[a] = meters._regions_merge(parts[a], parts[b])
        del parts[b]
    return parts[0]


def same(got, want, exact):
    assert list(got) == list(want)
    for name in INTEGER:
        assert np.array_equal(got[name], want[name]), name
    for name in ("area", "perimeter"):
        if exact:
            assert np.array_equal(got[name], want[name]), name
        else:
            np.testing.assert_allclose(got[name], want[name], rtol=1e-12, atol=0, err_msg=name)


WORDS = [
    (dict(threshold=100, grid=True), True),
    (dict(threshold=100, grid=True, connectivity=4), True),
    (dict(threshold=0, grid=True), True),
    (dict(threshold=100, grid=True, spacing=(0.3, 1.7)), False),
    (dict(threshold=127.5), False),
    (dict(threshold=100, below=True, segment=3), False),
    (dict(threshold=0), False),
]


@pytest.mark.parametrize("words,exact", WORDS)
def test_chunks_merged_in_any_grouping_give_the_whole_array(words, exact):
    rng = np.random.default_rng(3)
    for label, samples in images(12):
        array = samples.astype(np.uint16)
        if words.get("threshold", 0) > 1 and samples.max() <= 1:
            continue
        want = meters.regions(array, **words)
        for count in (1, 3, 40):
            xs, ys = cuts(array.shape[1], rng, count), cuts(array.shape[0], rng, count)
            parts = parts_of(array, xs, ys, **words)
            same(meters._regions_result(tree(parts)), want, exact)
            same(meters._regions_result(shuffled(parts, count)), want, exact)


def test_a_mask_and_pickled_parts():
    rng = np.random.default_rng(5)
    mask = rng.random((23, 31)) < 0.45
    parts = [pickle.loads(pickle.dumps(p)) for p in parts_of(mask, [0, 7, 8, 20, 31], [0, 1, 12, 23], grid=True)]
    same(meters._regions_result(tree(parts)), meters.regions(mask, grid=True), True)


def test_foreign_and_incomplete_parts_are_refused():
    array = np.zeros((6, 8), np.uint8)
    array[1:5, 2:7] = 200
    top, bottom = parts_of(array, [0, 8], [0, 3, 6], threshold=100, grid=True)
    with pytest.raises(ValueError, match="do not cover the image"):
        meters._regions_result(top)
    other = parts_of(array, [0, 8], [0, 3, 6], threshold=101, grid=True)[1]
    with pytest.raises(ValueError, match="not a partial result of regions"):
        meters._regions_merge(top, other)
    with pytest.raises(ValueError, match="not a partial result of regions"):
        meters._regions_merge(top, ("grid", 1, 2))
    with pytest.raises(ValueError, match="not a partial result of regions"):
        meters._regions_merge(meters._regions_merge(top, bottom), top)  # more pixels than the image
    with pytest.raises(ValueError, match="block must be"):
        meters._regions_block(array, (8, 6, 0, 0, 8, 3), threshold=100, grid=True)  # not the block's rows
    same(meters._regions_result(meters._regions_merge(bottom, top)), meters.regions(array, 100, grid=True), True)


@pytest.mark.parametrize("words,exact", WORDS[:1] + WORDS[3:5])
def test_a_dask_array_gives_the_in_memory_call(words, exact):
    da = pytest.importorskip("dask.array")
    rng = np.random.default_rng(9)
    array = (rng.random((45, 38)) * 255).astype(np.uint8)
    array[10:30, 5:9] = 255  # a block of regions across chunks
    # Uneven chunks, empty ones among them; small ones (deep merge trees).
    for chunks in (((7, 1, 20, 17), (13, 2, 23)), ((0, 7, 0, 1, 20, 17, 0), (13, 0, 2, 23, 0)), (3, 2), (45, 38),
                   (16, 5)):
        same(meters.regions(da.from_array(array, chunks=chunks), **words), meters.regions(array, **words), exact)
