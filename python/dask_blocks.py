# meters on dask arrays: grid, curve and sweep (and any measure that
# registers itself in MEASURES) of a 2-D dask array, chunk by chunk, on the
# current scheduler (a dask.distributed Client when there is one).
#
# The build embeds this file into the extension and runs it in the module's
# namespace at import, so the module stays one file; dask is imported only
# when a dask array is measured.
#
# Each task measures one chunk: it slices its chunk plus the one row below
# and the one column to the right (the overlap the meters need, where the
# chunk does not reach the image's edge) from the dask array, measures that
# block with the module's block function into a partial result (a small
# tuple, never pixels) and returns it. The partial results merge pairwise,
# as a tree whose depth is log2 of the chunks, and the last merge gives the
# in-memory call's result: the same bits for grid's counted sides and for
# every count, within 1e-12 relative for the sums (their order of additions
# is the tree's). Any chunking works: uneven chunks, chunks of one pixel.
#
# A measure is three functions, registered under its name in MEASURES:
#   block(array, block, **options) -> partial result
#   merge(a, b) -> partial result (associative: any grouping)
#   result(partial) -> what the in-memory call returns
# where `block` is (width, height, x0, y0, x1, y1) and `array` the block's
# rows y0 .. y1 and columns x0 .. x1, clipped to the image (meters.Block).
# regions plugs in as "regions": its partial result holds the regions that
# lie wholly inside the block and touch none of its seams (final), and the
# pieces of those that the seams cut, with the seam points that join them.

# The tasks call these Python functions of the module, which a worker
# unpickles by name (a bound C++ function does not pickle).
def _grid_task(image, block, **options):
    return _grid_block(image, block, **options)


def _curve_task(image, block, **options):
    return _curve_block(image, block, **options)


def _sweep_task(image, block, **options):
    return _sweep_block(image, block, **options)


def _merge_task(a, b):
    return _merge(a, b)


def _regions_task(image, block, **options):
    return _regions_block(image, block, **options)


def _regions_merge_task(a, b):
    return _regions_merge(a, b)


def _regions_result_of(part):
    return _regions_result(part)


MEASURES = {
    "grid": (_grid_task, _merge_task, _result),
    "curve": (_curve_task, _merge_task, _result),
    "sweep": (_sweep_task, _merge_task, _result),
    "regions": (_regions_task, _regions_merge_task, _regions_result_of),
}


def _offsets(sizes):
    edges = [0]
    for size in sizes:
        edges.append(edges[-1] + size)
    return edges


def _blocks_of(image):
    """The blocks of the array's chunks, each with its overlapping slice."""
    height, width = (int(n) for n in image.shape)
    ys, xs = _offsets(image.chunks[0]), _offsets(image.chunks[1])
    for i in range(len(ys) - 1):
        for j in range(len(xs) - 1):
            x0, y0, x1, y1 = xs[j], ys[i], xs[j + 1], ys[i + 1]
            if x0 == x1 or y0 == y1:
                continue  # an empty chunk owns nothing
            block = (width, height, x0, y0, x1, y1)
            yield block, image[y0:min(y1 + 1, height), x0:min(x1 + 1, width)]


def _tree(parts, merge):
    """Merges delayed parts pairwise, level by level."""
    import dask

    merge_task = dask.delayed(merge, pure=True)
    while len(parts) > 1:
        merged = [merge_task(parts[k], parts[k + 1]) for k in range(0, len(parts) - 1, 2)]
        if len(parts) % 2:
            merged.append(parts[-1])
        parts = merged
    return parts[0]


def _measure(name, image, **options):
    """The measure `name` of a 2-D dask array, computed on the current scheduler."""
    import dask

    if image.ndim != 2:
        raise ValueError("image must have 2 dimensions, not %d dimensions" % image.ndim)
    if 0 in image.shape:
        raise ValueError("image is empty")
    block_function, merge, result = MEASURES[name]
    block_task = dask.delayed(block_function, pure=True)
    parts = [block_task(piece, block, **options) for block, piece in _blocks_of(image)]
    (merged,) = dask.compute(_tree(parts, merge))
    return result(merged)


def _no_pick(page, channel):
    if page is not None or channel is not None:
        raise ValueError("page and channel choose a page and a sample of a file; an array is one image already")


def _dask_grid(image, threshold, below, spacing, page, channel):
    _no_pick(page, channel)
    return _measure("grid", image, threshold=threshold, below=below, spacing=spacing)


def _dask_curve(image, threshold, below, segment, spacing, page, channel):
    _no_pick(page, channel)
    return _measure("curve", image, threshold=threshold, below=below, segment=segment, spacing=spacing)


def _dask_sweep(image, levels, below, segment, spacing, grid_only, page, channel):
    _no_pick(page, channel)
    # Every level of the depth, as the in-memory call: bool 1 bit, uint8 8,
    # uint16 16, other arrays the smaller of those that holds their largest
    # element (one pass more, on the scheduler).
    kind, size = image.dtype.kind, image.dtype.itemsize
    if levels is None and kind == "b":
        bits = 1
    elif levels is None and kind == "u" and size <= 2:
        bits = 8 * size
    elif levels is None:
        import dask

        (largest,) = dask.compute(image.max())
        bits = 8 if largest <= 255 else 16
    else:
        bits = 16
    return _measure("sweep", image, levels=_levels(levels, bits), below=below, segment=segment,
                    spacing=spacing, grid_only=grid_only)


def _dask_regions(image, threshold, below, grid, connectivity, segment, spacing, page, channel):
    _no_pick(page, channel)
    return _measure("regions", image, threshold=threshold, below=below, grid=grid, connectivity=connectivity,
                    segment=segment, spacing=spacing)
