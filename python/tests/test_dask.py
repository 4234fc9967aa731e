"""dask arrays: grid, curve and sweep of a dask array, whatever its chunks
(1-pixel chunks, uneven chunks, empty chunks, one chunk), give
the in-memory call's result: the grid's counted lengths, the areas and every
count to the bit, the other sums within 1e-12 relative. The block functions
and their partial results directly (any grouping of merges, refusals), a
zarr array, a tiled TIFF through tifffile's zarr store, and a LocalCluster."""
import itertools
import os
import pickle
import random

import numpy as np
import pytest

import meters

da = pytest.importorskip("dask.array")
dask = pytest.importorskip("dask")


def hard_images():
    """Chequers (saddles on every seam), few values at the level (ties),
    plateaus touching the frame, a smooth field; uint8, uint16, bool, float."""
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:13, 0:11]
    yield "chequer", (((x + y) % 2) * 255).astype(np.uint8)
    yield "few", rng.choice(np.array([0, 99, 100, 101, 127, 128, 255], np.uint16), (12, 9))
    yield "plateaus", np.where((x // 3 + y // 2) % 3 == 0, 0, 200).astype(np.uint8)
    yield "mask", (rng.random((10, 14)) > 0.5)
    yield "smooth", (128 + 100 * np.sin(0.7 * x) * np.cos(0.5 * y)).astype(np.uint8)
    yield "float", np.where(rng.random((9, 8)) > 0.8, np.nan, rng.normal(100, 30, (9, 8)))


def chunkings(shape, rng):
    h, w = shape
    yield (1, 1)
    yield shape

    def uneven(n):
        cuts = sorted(rng.sample(range(1, n), min(n - 1, 3))) if n > 1 else []
        return tuple(b - a for a, b in zip([0] + cuts, cuts + [n]))

    yield (uneven(h), uneven(w))
    yield (uneven(h), uneven(w))
    # Empty chunks first, between and last: a block's overlap comes from the
    # next chunk that holds pixels.
    rows, columns = uneven(h), uneven(w)
    yield ((0,) + rows[:1] + (0,) + rows[1:] + (0,), (0, 0) + columns[:1] + (0,) + columns[1:])


def near(expected, got):
    assert got == expected or abs(got - expected) <= 1e-12 * abs(expected), (expected, got)


def same_sweep(expected, got):
    assert list(expected) == list(got)
    for name in expected:
        if name in ("curve_length", "curve_area") or (name == "grid_length" and expected[name].dtype == float):
            for e, g in zip(expected[name], got[name]):
                near(e, g)
        else:
            np.testing.assert_array_equal(expected[name], got[name])


@pytest.fixture(autouse=True)
def synchronous():
    with dask.config.set(scheduler="sync"):
        yield


@pytest.mark.parametrize("label,image", list(hard_images()), ids=[l for l, _ in hard_images()])
def test_every_chunking_gives_the_in_memory_result(label, image):
    rng = random.Random(label)
    levels = [None] if image.dtype == bool else [100, 127.5, 0]
    curves = [c for c in itertools.product(levels, (1, 2, 4), (False, True)) if c[0] is not None or not c[2]]
    for n, chunks in enumerate(chunkings(image.shape, rng)):
        d = da.from_array(image, chunks=chunks)
        if image.dtype != float:
            grid_cases = [(None, {})] if image.dtype == bool else [
                (100, {}), (100, {"below": True}), (128, {"spacing": (0.1, 0.3)})]
            for t, kw in grid_cases:
                e, g = meters.grid(image, t, **kw), meters.grid(d, t, **kw)
                if "spacing" in kw:  # sides added, not counted
                    near(e[0], g[0])
                    assert e[1] == g[1]
                else:
                    assert e == g
            for kw in (dict(), dict(below=True, segment=3, levels=(0, 255, 17)), dict(grid_only=True)):
                same_sweep(meters.sweep(image, **kw), meters.sweep(d, **kw))
        # Each chunking a third of the curve's cases, every case on one at least.
        for level, segment, below in curves[n % 3::3]:
            e, g = meters.curve(image, level, segment=segment, below=below), \
                meters.curve(d, level, segment=segment, below=below)
            near(e[0], g[0])
            near(e[1], g[1])


def test_parts_merge_in_any_grouping_and_pickle():
    image = next(img for l, img in hard_images() if l == "few")
    h, w = image.shape
    xs, ys = [0, 2, 3, w], [0, 5, 6, h]
    parts = []
    for (y0, y1), (x0, x1) in itertools.product(zip(ys, ys[1:]), zip(xs, xs[1:])):
        piece = image[y0:min(y1 + 1, h), x0:min(x1 + 1, w)]
        block = (w, h, x0, y0, x1, y1)
        parts.append((meters._grid_block(piece, block, threshold=100),
                      meters._curve_block(piece, block, threshold=100.5, segment=2),
                      meters._sweep_block(piece, block, levels=(0, 300, 1))))
    for order in range(5):
        shuffled = random.Random(order).sample(parts, len(parts))
        merged = [pickle.loads(pickle.dumps(p)) for p in shuffled[0]]
        for part in shuffled[1:]:
            merged = [meters._merge(m, p) for m, p in zip(merged, part)]
        assert meters._result(merged[0]) == meters.grid(image, 100)
        e, g = meters.curve(image, 100.5, segment=2), meters._result(merged[1])
        near(e[0], g[0])
        near(e[1], g[1])
        same_sweep(meters.sweep(image, levels=(0, 300)), meters._result(merged[2]))


def test_block_refusals():
    image = np.zeros((3, 3), np.uint8)
    with pytest.raises(ValueError, match="block must be"):
        meters._grid_block(image, (3, 3, 2, 0, 1, 3), threshold=1)
    with pytest.raises(ValueError, match=r"expected shape \(3, 2\)"):
        meters._grid_block(image, (4, 3, 0, 0, 1, 3), threshold=1)
    a = meters._grid_block(image[:, :2], (4, 3, 0, 0, 1, 3), threshold=1)
    with pytest.raises(ValueError, match="do not cover the image"):
        meters._result(a)
    with pytest.raises(ValueError, match="another image or measure"):
        meters._merge(a, meters._grid_block(image[:, :2], (4, 3, 0, 0, 1, 3), threshold=2))
    with pytest.raises(ValueError, match="another image or measure"):
        meters._merge(a, ("grid", 1))
    # The in-memory call's own refusals come through a dask array too.
    with pytest.raises(ValueError, match="an array is one image already"):
        meters.grid(da.from_array(image), 1, page=0)
    with pytest.raises(ValueError, match="samples"):
        meters.grid(da.from_array(image.astype(np.int16) - 1), 1)
    # A masked sample is refused wherever it lies: inside a chunk, or in a
    # chunk of one row or column, which the merges measure from its edges;
    # a masked array with nothing masked is measured as its data.
    big = (np.arange(40 * 30).reshape(40, 30) % 256).astype(np.uint8)
    for y, x, chunks in ((20, 16, 16), (16, 7, ((16, 1, 23), 30)), (5, 16, (40, (16, 1, 13)))):
        mask = np.zeros(big.shape, bool)
        mask[y, x] = True
        masked = da.from_array(np.ma.masked_array(big, mask), chunks=chunks, asarray=False)
        with pytest.raises(ValueError, match="masked samples"):
            meters.grid(masked, 128)
        with pytest.raises(ValueError, match="masked samples"):
            meters.sweep(masked, levels=(0, 255, 50))
        with pytest.raises(ValueError, match="masked samples"):
            meters.regions(masked, 128)
    unmasked = da.from_array(np.ma.masked_array(big, np.zeros(big.shape, bool)), chunks=16, asarray=False)
    assert meters.grid(unmasked, 128) == meters.grid(big, 128)


def test_zarr_and_a_tiled_tiff_through_tifffile(tmp_path):
    zarr = pytest.importorskip("zarr")
    tifffile = pytest.importorskip("tifffile")
    rng = np.random.default_rng(8)
    image = (rng.random((70, 90)) * 4).astype(np.uint8) * 60
    store = zarr.open(str(tmp_path / "image.zarr"), mode="w", shape=image.shape, chunks=(16, 32), dtype=np.uint8)
    store[:] = image
    d = da.from_zarr(str(tmp_path / "image.zarr"))
    assert meters.grid(d, 100) == meters.grid(image, 100)
    same_sweep(meters.sweep(image), meters.sweep(d))
    path = str(tmp_path / "tiled.tif")
    tifffile.imwrite(path, image, tile=(32, 48))
    with tifffile.imread(path, aszarr=True) as tiled:
        d = da.from_zarr(tiled)
        assert d.chunks != ((70,), (90,))
        assert meters.grid(d, 100) == meters.grid(path, 100)


def test_a_local_cluster():
    distributed = pytest.importorskip("distributed")
    rng = np.random.default_rng(9)
    image = (rng.random((40, 50)) * 256).astype(np.uint8)
    d = da.from_array(image, chunks=(15, 20))
    with dask.config.set(scheduler=None), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                     dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        assert meters.grid(d, 100) == meters.grid(image, 100)
        e, g = meters.curve(image, 99.5, segment=2), meters.curve(d, 99.5, segment=2)
        near(e[0], g[0])
        near(e[1], g[1])
        same_sweep(meters.sweep(image, levels=(0, 255, 5)), meters.sweep(d, levels=(0, 255, 5)))
        # The regions' final records come to the client as their tasks end.
        want, got = meters.regions(image, 100, grid=True), meters.regions(d, 100, grid=True)
        assert list(got) == list(want) and all(np.array_equal(want[k], got[k]) for k in want)
