# meters on dask arrays: grid, curve, sweep and regions (and any measure
# that registers itself in MEASURES) of a 2-D dask array, chunk by chunk, on
# the current scheduler (a dask.distributed Client when there is one).
#
# The build embeds this file into the extension and runs it in the module's
# namespace at import, so the module stays one file; dask is imported only
# when a dask array is measured.
#
# One task per chunk, and nothing it waits for. A chunk's own block is the
# chunk less its last row and column: the meters read one row and column
# past the pixels they own, so this block needs the chunk alone, and the
# task that loads the chunk (the array's own loading, taken into the task)
# measures it at once, keeps the chunk's four edges (copies: a few KB) and
# lets the chunk go. A worker then holds one chunk at a time, and the graph
# has one task per chunk and one per three levels of merges. (A block of
# the chunk and the next chunks' first row, column and pixel would wait for
# three more chunks to load, which then stay in memory until their own
# blocks run: about a row of chunks per worker.)
#
# What the chunks' blocks leave out, their last rows and columns, lies on
# the cuts between chunks, and the merges measure it: the parts merge
# pairwise as a tree that halves the larger side of a rectangle of chunks,
# so each merge joins two rectangles along one cut, and measures the pixels
# on that cut from the edges the two bring (the last column of one and the
# first of the other, or rows), then hands on the edges of their union. A
# pixel at a crossing of cuts is measured by the merge that first holds the
# four chunks around it: the one whose cut passes through it (the cut runs
# the union's whole side, and neither half held all four). So every pixel is
# measured once, by blocks that together cover the image, and the last
# merge gives the in-memory call's result: the same bits for grid's counted
# sides and for every count, within 1e-12 relative for the sums (their
# order of additions is the tree's). Any chunking works: uneven chunks,
# empty chunks, chunks of one pixel.
#
# A measure is registered under its name in MEASURES as
#   (block, merge, result, cells[, (travelling, settle)])
#   block(array, block, **options) -> partial result, where `block` is
#     (width, height, x0, y0, x1, y1) and `array` its rows y0 .. y1 and
#     columns x0 .. x1, clipped to the image (meters.Block);
#   merge(a, b) -> partial result (associative: any grouping);
#   result(partial, settled) -> what the in-memory call returns;
#   cells: the pixels on a cut are measured as the cells of the grid that
#     the cuts make (False: as one block per cut, which any sum allows);
# and, optionally, a pair that splits a group's part into what the merges
# need and what is final already (`settled`: an item per group that enters
# a merge task, handed to result beside the tree's root). regions plugs in
# as "regions":
# its parts join pieces at seam points, whose count of blocks comes from the
# grid of cuts, so its blocks are the cells of that grid; its settled items
# are the regions that touch none of the chunk's seams.


def _edges(chunk, block):
    """The chunk's first and last row and column, those that a cut needs
    (None on the image's frame): copies, so that the chunk can go. A masked
    chunk's edges keep their masks: a chunk of one row or column has no
    block of its own, and only the cuts' blocks see its samples."""
    width, height, x0, y0, x1, y1 = block
    return (chunk[0, :].copy() if y0 > 0 else None, chunk[-1, :].copy() if y1 < height else None,
            chunk[:, 0].copy() if x0 > 0 else None, chunk[:, -1].copy() if x1 < width else None)


def _inner(block):
    """The chunk's own block: the chunk less the last row and column that a
    cut takes (None when that leaves nothing)."""
    width, height, x0, y0, x1, y1 = block
    xi, yi = x1 - (x1 < width), y1 - (y1 < height)
    return (width, height, x0, y0, xi, yi) if x0 < xi and y0 < yi else None


# A group: the part of a rectangle of chunks (None while it covers no
# pixel) and the rectangle's edges: (part, top, bottom, left, right).
def _chunk_task(chunk, name, block, options):
    block_function = MEASURES[name][0]
    inner = _inner(block)
    # The whole chunk is the inner block's rows and columns with its overlap.
    part = block_function(chunk, inner, **options) if inner is not None else None
    return (part,) + _edges(chunk, block)


def _merge_parts(parts, merge):
    """The parts (None for none) merged pairwise."""
    parts = [p for p in parts if p is not None]
    while len(parts) > 1:
        parts = [merge(parts[k], parts[k + 1]) for k in range(0, len(parts) - 1, 2)] + parts[len(parts) & ~1:]
    return parts[0] if parts else None


def _join(a, b, across, cuts, name, options):
    """Two groups side by side (`across`: a left of b; else a above b) as
    one: their parts, and the blocks on the cut between them, each
    (block, start, stop) with its rows (across) or columns in the cut's
    two lines of pixels."""
    import numpy

    block_function, merge = MEASURES[name][:2]
    part_a, top_a, bottom_a, left_a, right_a = a
    part_b, top_b, bottom_b, left_b, right_b = b
    # numpy.ma's stack and concatenate where a mask is (numpy's drop it).
    kit = lambda p, q: numpy.ma if numpy.ma.isMaskedArray(p) or numpy.ma.isMaskedArray(q) else numpy  # noqa: E731
    join = lambda p, q: None if p is None else kit(p, q).concatenate([p, q])  # noqa: E731
    if across:
        lines = kit(right_a, left_b).stack([right_a, left_b], axis=1)
        pieces = [block_function(lines[start:stop], block, **options) for block, start, stop in cuts]
        edges = (join(top_a, top_b), join(bottom_a, bottom_b), left_a, right_b)
    else:
        lines = kit(bottom_a, top_b).stack([bottom_a, top_b])
        pieces = [block_function(lines[:, start:stop], block, **options) for block, start, stop in cuts]
        edges = (top_a, bottom_b, join(left_a, left_b), join(right_a, right_b))
    return (_merge_parts([part_a, part_b] + pieces, merge),) + edges


def _joined(plan, name, options, groups):
    """The joins of a plan: an index into groups, or (across, cuts, plan
    of a, plan of b)."""
    if not isinstance(plan, tuple):
        return groups[plan]
    across, cuts, a, b = plan
    return _join(_joined(a, name, options, groups), _joined(b, name, options, groups), across, cuts, name, options)


def _merge_task(plan, name, options, *groups):
    """The group of a plan's joins. A measure with a split takes what is
    final out of each group first and returns (group, [settled, ...])."""
    measure = MEASURES[name]
    if len(measure) < 5:
        return _joined(plan, name, options, groups)
    travelling, settle = measure[4]
    return _joined(plan, name, options, [travelling(g) for g in groups]), [settle(g) for g in groups]


def _first(pair):
    return pair[0]


def _second(pair):
    return pair[1]


# The measures' functions, as Python functions of the module that a worker
# unpickles by name (a bound C++ function does not pickle).
def _grid_block_task(array, block, **options):
    return _grid_block(array, block, **options)


def _curve_block_task(array, block, **options):
    return _curve_block(array, block, **options)


def _sweep_block_task(array, block, **options):
    return _sweep_block(array, block, **options)


def _regions_block_task(array, block, **options):
    return _regions_block(array, block, **options)


def _merge_parts_task(a, b):
    return _merge(a, b)


def _regions_merge_task(a, b):
    return _regions_merge(a, b)


# A regions part ends with its closed regions (bytes of whole records): the
# regions of its block that touch no seam, and those its merges completed.
# Those are final, and on an image of many regions they are most of the
# part; carried up the merge tree they would cross between workers at every
# level and load the last, serial merges with the table of every region. So
# the first merge task takes them out of its groups, and they go to the
# result once each: only the pieces and seam points that the seams cut
# travel the tree.
def _regions_travelling(group):
    part = group[0]
    return (None if part is None else part[:-1] + (b"",),) + group[1:]


def _regions_settled(group):
    part = group[0]
    return b"" if part is None else part[-1]


def _regions_result_of(part, settled):
    # The result sorts the records into the one pass's order, which does
    # not depend on the blocks.
    return _regions_result(part, settled)


def _whole(part, settled):
    return _result(part)


MEASURES = {
    "grid": (_grid_block_task, _merge_parts_task, _whole, False),
    "curve": (_curve_block_task, _merge_parts_task, _whole, False),
    "sweep": (_sweep_block_task, _merge_parts_task, _whole, False),
    "regions": (_regions_block_task, _regions_merge_task, _regions_result_of, True,
                (_regions_travelling, _regions_settled)),
}


def _spans(sizes, total):
    """The chunks that hold pixels along one side: (start, stop, inner stop)
    of each, the inner stop one short of the stop where a cut follows."""
    spans, start = [], 0
    for size in sizes:
        if size:
            spans.append((start, start + size, start + size - (start + size < total)))
        start += size
    return spans


def _cut(rows, columns, across, width, height, cells):
    """The blocks on a cut: `across` the column after columns[-1] is cut
    over the rows' span, else the row after rows[-1] over the columns' span.
    Each is (block, start, stop): the block, and its lines' pixels from the
    span's start (the block's own and the overlap after them). A crossing
    with the next cut lies on the merge that holds its four chunks: every
    crossing inside the span lies on this one, the last (still open) does
    not."""
    if not across:  # the same with rows and columns exchanged
        return [((w, h, y0, x0, y1, x1), start, stop) for (h, w, x0, y0, x1, y1), start, stop
                in _cut(columns, rows, True, height, width, cells)]
    x = columns[-1][1] - 1
    origin = rows[0][0]
    fed = lambda stop: stop + (stop < height) - origin  # noqa: E731
    if not cells:  # the whole cut but its last crossing, as one block
        y0, yi = rows[0][0], rows[-1][2]
        return [((width, height, x, y0, x + 1, yi), 0, fed(yi))] if y0 < yi else []
    blocks = []
    for n, (y0, y1, yi) in enumerate(rows):
        if y0 < yi:
            blocks.append(((width, height, x, y0, x + 1, yi), y0 - origin, fed(yi)))
        if n + 1 < len(rows):  # the crossing
            blocks.append(((width, height, x, yi, x + 1, y1), yi - origin, fed(y1)))
    return blocks


def _chunk_graph(image, name, options):
    """A delayed task per chunk that holds pixels, which loads the chunk and
    measures it (_chunk_task), by position: {(row, column): delayed}; and
    the spans of those rows and columns. The array's own task for a chunk
    (its load from a store, or what computes it) is taken into ours, so
    that the chunk is loaded on the worker that measures it and is gone
    when the task ends."""
    import dask
    from dask.core import flatten
    from dask.delayed import Delayed
    from dask.highlevelgraph import HighLevelGraph

    height, width = (int(n) for n in image.shape)
    keys = image.__dask_keys__()
    graph = dict(image.__dask_optimize__(image.__dask_graph__(), list(flatten(keys))))
    token = dask.base.tokenize(image.name, name, options)
    layer = "meters-%s-%s" % (name, token)
    offsets = [[0], [0]]
    for axis in (0, 1):
        for size in image.chunks[axis]:
            offsets[axis].append(offsets[axis][-1] + size)
    ys, xs = offsets
    tasks, places = {}, {}
    for i in range(len(ys) - 1):
        for j in range(len(xs) - 1):
            if ys[i] == ys[i + 1] or xs[j] == xs[j + 1]:
                continue  # an empty chunk owns nothing
            block = (width, height, xs[j], ys[i], xs[j + 1], ys[i + 1])
            key = (layer, i, j)
            # A chunk's task is a task, a key or the data itself; inside
            # ours each is computed as it would be on its own.
            tasks[key] = (_chunk_task, graph[keys[i][j]], name, block, options)
            places[i, j] = key
    # The array's tasks that the chunks' tasks name (a store, a source
    # array) stay as they are; the chunks' own are culled as unused.
    graph.update(tasks)
    hlg = HighLevelGraph.from_collections(layer, graph, dependencies=())
    rows = sorted({i for i, _ in places})
    columns = sorted({j for _, j in places})
    return ({(rows.index(i), columns.index(j)): Delayed(key, hlg, layer=layer) for (i, j), key in places.items()},
            _spans(image.chunks[0], height), _spans(image.chunks[1], width))


def _measure(name, image, **options):
    """The measure `name` of a 2-D dask array, computed on the current scheduler."""
    import dask

    if image.ndim != 2:
        raise ValueError("image must have 2 dimensions, not %d dimensions" % image.ndim)
    if 0 in image.shape:
        raise ValueError("image is empty")
    block_function, merge, result, cells, *split = MEASURES[name]
    height, width = (int(n) for n in image.shape)
    groups, rows, columns = _chunk_graph(image, name, options)
    merge_task = dask.delayed(_merge_task, pure=True)
    first, second = dask.delayed(_first, pure=True), dask.delayed(_second, pure=True)
    settled = []

    def tree(r0, r1, c0, c1):
        # Halves the longer side (in chunks), so that both halves are
        # rectangles and the tree's depth is log2 of the chunks: a chunk's
        # group, or (across, cut, a, b).
        if r1 - r0 == 1 and c1 - c0 == 1:
            return groups[r0, c0]
        if c1 - c0 >= r1 - r0:
            middle = (c0 + c1) // 2
            return (True, _cut(rows[r0:r1], columns[c0:middle], True, width, height, cells),
                    tree(r0, r1, c0, middle), tree(r0, r1, middle, c1))
        middle = (r0 + r1) // 2
        return (False, _cut(rows[r0:middle], columns[c0:c1], False, width, height, cells),
                tree(r0, middle, c0, c1), tree(middle, r1, c0, c1))

    # A task takes three levels of the tree, up to eight groups and seven
    # joins: on a dask.distributed cluster a task costs a few milliseconds
    # of the scheduler's and the worker's time, more than a join of groups
    # (tens of microseconds for grid, a few milliseconds for regions'
    # largest), and 8 groups bound what a task holds. With a split,
    # a task hands on its group and keeps what its groups held final for
    # the result: a chunk's task hands on its whole part, which crosses to
    # another worker at most once, so that only the first merges split it
    # (two small tasks each, not two per chunk).
    def task(node):
        if not isinstance(node, tuple):
            return node
        inputs = []

        def plan(node, depth):
            if not isinstance(node, tuple) or depth == 0:
                inputs.append(task(node))
                return len(inputs) - 1
            across, cut, a, b = node
            return (across, cut, plan(a, depth - 1), plan(b, depth - 1))

        merged = merge_task(plan(node, 3), name, options, *inputs)
        if not split:
            return merged
        settled.append(second(merged))
        return first(merged)

    # A lone chunk's part holds its final regions itself.
    root, settled = _computed(task(tree(0, len(rows), 0, len(columns))), settled)
    return result(root[0], [item for items in settled for item in items])


def _computed(root, settled):
    """dask.compute(root, settled), on the current scheduler. On a
    dask.distributed client the settled items come to the client as each
    is done, while the merges run: the regions' final records are most of
    the bytes a call moves (about 100 bytes a region), and gathered at the
    end they would cross after the last merge, when nothing else runs."""
    import sys

    import dask

    distributed = sys.modules.get("distributed")
    client = getattr(dask.base.get_scheduler(), "__self__", None)
    if not settled or distributed is None or not isinstance(client, distributed.Client):
        return dask.compute(root, settled)
    futures = client.compute([root] + settled)
    done = dict((future.key, value) for future, value in distributed.as_completed(futures, with_results=True))
    return done[futures[0].key], [done[future.key] for future in futures[1:]]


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
