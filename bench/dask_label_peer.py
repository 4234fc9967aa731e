"""A dask-image-like peer of meters.regions(image, grid=True) on a dask
array: the connected regions of the pixels at or above a threshold and
their areas, the way a user without meters labels a chunked image
(dask-image's label, which Debian does not package, does it this way).

  1. scipy.ndimage.label on each chunk (one task per chunk);
  2. labels made unique across chunks: each chunk's labels shifted by the
     count of the chunks before it (a running sum of the counts);
  3. the seams: at each row and column where two chunks meet, the pairs of
     labels that face each other across it (with 8-connectivity also the
     diagonal neighbours), taken over the whole width or height of the
     image so that the corners of four chunks are joined too;
  4. the connected components of the graph of those pairs
     (scipy.sparse.csgraph), a table from each chunk's label to its region;
  5. the areas: each chunk's relabelled pixels counted by np.bincount, the
     counts summed over the chunks.

It gives the regions' count and areas alone: no perimeter, no holes, no
Euler number, no interpolated curve. Used by bench/blocks.py, which checks
its count and areas against meters.regions before timing both on the same
cluster.

    regions_and_areas(dask_array, threshold, connectivity=8) -> (count, areas)

`areas` is the sorted array of the regions' pixel counts.
"""
import numpy as np


def _label(block, threshold, structure):
    from scipy import ndimage

    labels, count = ndimage.label(block >= threshold, structure=structure)
    return labels, count


def _shifted(labelled, offset):
    labels, count = labelled
    # int32 as ndimage.label gives, while the labels fit.
    dtype = np.int32 if int(offset) + int(count) < 2**31 else np.int64
    return np.where(labels > 0, labels.astype(dtype) + dtype(offset), 0).astype(dtype, copy=False)


def _count_of(labelled):
    return labelled[1]


def _add(a, b):
    return a + b


def _seam_pairs(faces, axis, diagonal):
    """The pairs of labels facing each other across a seam: `faces` is the
    two rows (axis 0) or columns (axis 1) on either side of it."""
    if axis == 1:
        faces = faces.T
    a, b = faces[0], faces[1]
    pairs = [np.stack([a, b])]
    if diagonal:
        pairs.append(np.stack([a[:-1], b[1:]]))
        pairs.append(np.stack([a[1:], b[:-1]]))
    pairs = np.concatenate(pairs, axis=1)
    return pairs[:, (pairs[0] > 0) & (pairs[1] > 0)]


def _regions_of(total, *pairs):
    """The region of every label (0 stays 0), numbered from 1."""
    from scipy import sparse
    from scipy.sparse import csgraph

    joined = np.concatenate([np.zeros((2, 0), np.int64)] + [p.astype(np.int64) for p in pairs], axis=1)
    n = int(total) + 1
    graph = sparse.coo_matrix((np.ones(joined.shape[1], np.int8), (joined[0], joined[1])), shape=(n, n))
    _, component = csgraph.connected_components(graph, directed=False)
    # Component numbers in the order of their first label, label 0 first.
    _, first, inverse = np.unique(component, return_index=True, return_inverse=True)
    order = np.argsort(np.argsort(first))
    return order[inverse].astype(np.int64)


def _areas_of_block(labels, regions):
    return np.bincount(regions[labels].ravel(), minlength=int(regions.max()) + 1)


def _sum_counts(a, b):
    return a + b


def regions_and_areas(image, threshold, connectivity=8):
    import dask
    import dask.array as da

    delayed = dask.delayed
    structure = np.ones((3, 3), bool) if connectivity == 8 else None
    blocks = image.to_delayed()
    rows, columns = blocks.shape
    labelled = [[delayed(_label, pure=True)(blocks[i, j], threshold, structure) for j in range(columns)]
                for i in range(rows)]
    # Unique labels: each chunk's shifted by the labels of the chunks before it.
    total = 0
    shifted = []
    for i in range(rows):
        line = []
        for j in range(columns):
            line.append(delayed(_shifted, pure=True)(labelled[i][j], total))
            total = delayed(_add, pure=True)(total, delayed(_count_of, pure=True)(labelled[i][j]))
        shifted.append(line)
    labels = da.block([[da.from_delayed(shifted[i][j], (image.chunks[0][i], image.chunks[1][j]), np.int32)
                        for j in range(columns)] for i in range(rows)])
    # The seams, over the whole image's width and height.
    pairs = []
    diagonal = connectivity == 8
    for axis, sizes in ((0, image.chunks[0]), (1, image.chunks[1])):
        for at in sorted(set(np.cumsum(sizes[:-1]).tolist()) - {0, sum(sizes)}):
            faces = labels[at - 1:at + 1, :] if axis == 0 else labels[:, at - 1:at + 1]
            pairs.append(delayed(_seam_pairs, pure=True)(faces, axis, diagonal))
    regions = delayed(_regions_of, pure=True)(total, *pairs)
    counts = [delayed(_areas_of_block, pure=True)(shifted[i][j], regions) for i in range(rows) for j in range(columns)]
    while len(counts) > 1:
        counts = [delayed(_sum_counts, pure=True)(counts[k], counts[k + 1]) for k in range(0, len(counts) - 1, 2)] + \
                 (counts[-1:] if len(counts) % 2 else [])
    (areas,) = dask.compute(counts[0])
    areas = areas[1:]  # region 0 is the background
    return len(areas), np.sort(areas)
