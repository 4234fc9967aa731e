# meters on dask arrays: grid, curve and sweep (and any measure that
# registers itself in MEASURES) of a 2-D dask array, chunk by chunk, on the
# current scheduler (a dask.distributed Client when there is one).
#
# The build embeds this file into the extension and runs it in the module's
# namespace at import, so the module stays one file; dask is imported only
# when a dask array is measured.
#
# Each task measures one chunk: it takes its chunk and, where the chunk does
# not reach the image's edge, the first row of the chunk below, the first
# column of the chunk to the right and the corner pixel between them (the
# overlap the meters need), joins them into the block, measures it with the
# module's block function into a partial result (a small tuple, never
# pixels) and returns it. The task depends on the chunk itself, not on a
# slice of the array: slicing the array would join the block in a task of
# its own, whose 4 MB result (for a 2048 x 2048 chunk of bytes) the
# scheduler then moves to whichever worker runs the measure; so the task
# runs where its chunk was loaded and only the overlap's row, column and
# pixel cross between workers. The partial results merge pairwise,
# as a tree whose depth is log2 of the chunks, and the last merge gives the
# in-memory call's result: the same bits for grid's counted sides and for
# every count, within 1e-12 relative for the sums (their order of additions
# is the tree's). Any chunking works: uneven chunks, chunks of one pixel.
#
# A measure is three functions, registered under its name in MEASURES:
#   block(array, block, **options) -> partial result
#   merge(a, b) -> partial result (associative: any grouping)
#   result(partial, settled) -> what the in-memory call returns
# and, optionally, a pair (travelling, settle) that splits each block's
# partial result into what the merges need and what is final already
# (`settled`, one item per block, handed to result beside the tree's root).
# where `block` is (width, height, x0, y0, x1, y1) and `array` the block's
# rows y0 .. y1 and columns x0 .. x1, clipped to the image (meters.Block).
# regions plugs in as "regions": its partial result holds the regions that
# lie wholly inside the block and touch none of its seams (final), and the
# pieces of those that the seams cut, with the seam points that join them.

# The tasks call these Python functions of the module, which a worker
# unpickles by name (a bound C++ function does not pickle).
def _joined(chunk, below, right, corner):
    """The block: the chunk, the row below it, the column to its right and
    the corner pixel (each None past the image's edge)."""
    if below is None and right is None:
        return chunk
    import numpy

    pieces = [p for p in (chunk, below, right, corner) if p is not None]
    if not all(type(p) is numpy.ndarray for p in pieces):
        # Masked chunks stay masked, for the block function to refuse
        # their masked samples as the in-memory call does.
        concatenate = numpy.ma.concatenate if any(numpy.ma.isMaskedArray(p) for p in pieces) else numpy.concatenate
        top = chunk if right is None else concatenate([chunk, right], axis=1)
        if below is None:
            return top
        return concatenate([top, below if corner is None else concatenate([below, corner], axis=1)], axis=0)
    h, w = chunk.shape
    block = numpy.empty((h + (below is not None), w + (right is not None)), dtype=chunk.dtype)
    block[:h, :w] = chunk
    if right is not None:
        block[:h, w:] = right
    if below is not None:
        block[h:, :w] = below
        if right is not None:
            block[h:, w:] = corner
    return block


# The overlap's pieces are copies: a slice of a chunk would keep the whole
# chunk alive on its worker until the block that takes the slice has run.
def _first_row(chunk):
    return chunk[:1, :].copy()


def _first_column(chunk):
    return chunk[:, :1].copy()


def _first_pixel(chunk):
    return chunk[:1, :1].copy()


def _grid_task(block, *pieces, **options):
    return _grid_block(_joined(*pieces), block, **options)


def _curve_task(block, *pieces, **options):
    return _curve_block(_joined(*pieces), block, **options)


def _sweep_task(block, *pieces, **options):
    return _sweep_block(_joined(*pieces), block, **options)


def _merge_task(a, b):
    return _merge(a, b)


def _regions_task(block, *pieces, **options):
    return _regions_block(_joined(*pieces), block, **options)


def _regions_merge_task(a, b):
    return _regions_merge(a, b)


# A regions part ends with its closed regions (bytes of whole records): the
# regions of its block that touch no seam, and those its merges completed.
# Those are final, and on an image of many regions they are most of the
# part; carried up the merge tree they would cross between workers at every
# level and load the last, serial merges with the table of every region. So
# they leave the part at its block and go to the result once each: only the
# pieces and seam points that the seams cut travel the tree.
def _regions_travelling(part):
    return part[:-1] + (b"",)


def _regions_settled(part):
    return part[-1]


def _regions_result_of(part, settled):
    # Whole records concatenated are whole records; the result sorts them
    # into the one pass's order, which does not depend on the blocks.
    return _regions_result(part[:-1] + (b"".join([part[-1]] + list(settled)),))


def _whole(part, settled):
    return _result(part)


MEASURES = {
    "grid": (_grid_task, _merge_task, _whole),
    "curve": (_curve_task, _merge_task, _whole),
    "sweep": (_sweep_task, _merge_task, _whole),
    "regions": (_regions_task, _regions_merge_task, _regions_result_of, (_regions_travelling, _regions_settled)),
}


def _offsets(sizes):
    edges = [0]
    for size in sizes:
        edges.append(edges[-1] + size)
    return edges


def _blocks_of(image):
    """The blocks of the array's chunks, each with the delayed chunk and its
    overlap: the first row of the next chunk down, the first column of the
    next chunk across, their corner (None past the image's edge)."""
    height, width = (int(n) for n in image.shape)
    ys, xs = _offsets(image.chunks[0]), _offsets(image.chunks[1])
    # An empty chunk owns nothing: the overlap comes from the next chunk
    # that holds pixels.
    rows = [i for i in range(len(ys) - 1) if ys[i] < ys[i + 1]]
    columns = [j for j in range(len(xs) - 1) if xs[j] < xs[j + 1]]
    import dask

    chunks = image.to_delayed()
    first_row, first_column = dask.delayed(_first_row, pure=True), dask.delayed(_first_column, pure=True)
    first_pixel = dask.delayed(_first_pixel, pure=True)
    for n, i in enumerate(rows):
        down = rows[n + 1] if n + 1 < len(rows) else None
        for m, j in enumerate(columns):
            across = columns[m + 1] if m + 1 < len(columns) else None
            block = (width, height, xs[j], ys[i], xs[j + 1], ys[i + 1])
            below = first_row(chunks[down, j]) if down is not None else None
            right = first_column(chunks[i, across]) if across is not None else None
            corner = first_pixel(chunks[down, across]) if down is not None and across is not None else None
            yield block, (chunks[i, j], below, right, corner)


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
    block_function, merge, result, *split = MEASURES[name]
    block_task = dask.delayed(block_function, pure=True)
    parts = [block_task(block, *pieces, **options) for block, pieces in _blocks_of(image)]
    settled = []
    if split:
        travelling, settle = (dask.delayed(f, pure=True) for f in split[0])
        parts, settled = [travelling(p) for p in parts], [settle(p) for p in parts]
    merged, settled = dask.compute(_tree(parts, merge), settled)
    return result(merged, settled)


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
