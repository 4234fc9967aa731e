#!/usr/bin/python3
"""Blocks: sweepmeter on 1 and 2 threads, the module on a dask LocalCluster
of 1 and 2 single-thread workers, and the cost of merging partial results.

  sweepmeter --threads 1 and 2 on a 16384 x 16384 8-bit file (uncompressed
  strips), wall clock, the least of ROUNDS runs each (target: 2 threads at
  least 1.8 times as fast);
  meters.grid, meters.sweep and meters.regions of a 16384 x 16384 zarr
  array in 2048 x 2048 chunks (64 chunks) on a LocalCluster of 1 and one
  of 2 worker processes of one thread each, both up, the calls alternating
  between them, wall clock, the least of 3 x ROUNDS runs (ROUNDS for the
  sweep) (target: 2 workers at least 1.5 times as fast), and each worker's
  peak resident size in each;
  meters.regions(grid=True) against a dask-image-like peer
  (bench/dask_label_peer.py: labels and areas alone) alternating on 2
  workers, after checking the peer's count and areas
  against ours (target: at most 0.25 of the peer's wall time); each
  worker's peak above its idle resident size (target for grid and sweep:
  a chunk plus 16 MB);
  the merge: parts of 4 to 1024 blocks of an 8-bit image merged in a tree,
  time per merge and the size of a part.

The outputs are checked against each other (the same bytes for every
thread count, the same grid result and sweep counts on the cluster as in
one pass) before they are timed.

    bench/blocks.py BUILD IMAGES [ROUNDS]
"""
import os
import pickle
import resource
import subprocess
import sys
import time
import uuid

import numpy as np

BUILD, IMAGES = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # dask_label_peer
SIZE, CHUNK = 16384, 2048
TARGET_THREADS = 1.8
TARGET_WORKERS = 1.5
TARGET_PEER = 0.25  # meters.regions' wall time against the peer's
TARGET_MEMORY_MB = 16  # a worker's peak above idle, beyond one chunk


def smooth_rows(y0, y1):
    """Rows y0 .. y1 - 1 of a smooth 8-bit field with a little noise."""
    y, x = np.mgrid[y0:y1, 0:SIZE].astype(np.float64)
    rng = np.random.default_rng(y0)
    v = 128 + 90 * np.sin(x / 700.0) * np.cos(y / 900.0) + 30 * np.sin((x + 2 * y) / 150.0)
    return np.clip(v + rng.integers(-2, 3, v.shape), 0, 255).astype(np.uint8)


def image():
    """The 8-bit image: a TIFF of strips and a zarr store of 2048^2 chunks."""
    import tifffile
    import zarr

    path = os.path.join(IMAGES, "blocks-g8-%d.tif" % SIZE)
    store = os.path.join(IMAGES, "blocks-g8-%d.zarr" % SIZE)
    if not os.path.exists(path) or not os.path.exists(store):
        data = np.empty((SIZE, SIZE), np.uint8)
        for y in range(0, SIZE, 1024):
            data[y:y + 1024] = smooth_rows(y, y + 1024)
        tifffile.imwrite(path, data, rowsperstrip=64)
        z = zarr.open(store, mode="w", shape=data.shape, chunks=(CHUNK, CHUNK), dtype=np.uint8)
        z[:] = data
    return path, store


def wall(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, capture_output=True, check=True)
    return time.perf_counter() - start, done.stdout


def threads(path):
    sweepmeter = os.path.join(BUILD, "sweepmeter")
    times, outputs = {}, {}
    for _ in range(ROUNDS):
        for n in (1, 2):
            t, out = wall([sweepmeter, "--threads", str(n), path])
            times[n] = min(times.get(n, t), t)
            outputs.setdefault(n, out)
    assert outputs[1] == outputs[2], "sweepmeter: another output on 2 threads"
    print("sweepmeter %d x %d 8-bit, every level, wall clock (least of %d):" % (SIZE, SIZE, ROUNDS))
    print("  1 thread   %7.2f s" % times[1])
    print("  2 threads  %7.2f s   %.2f times as fast (target %.1f)" % (times[2], times[1] / times[2], TARGET_THREADS))
    passed(times[1] / times[2] >= TARGET_THREADS, "sweepmeter: 2 threads %.2f times as fast as 1 (target at least %.1f)"
           % (times[1] / times[2], TARGET_THREADS))


def worker_peak():
    """This process's peak resident size since worker_reset_peak, in KB.
    (Not ru_maxrss: a worker starts as a fork of the process that starts the
    cluster, whose resident size ru_maxrss keeps.)"""
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def worker_reset_peak():
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")


def worker_resident():
    """This process's resident size now, in KB."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def passed(ok, text):
    print("  %s %s" % ("PASS" if ok else "FAIL", text))


def cluster(store, path):
    import dask.array as da
    from distributed import Client, LocalCluster

    import dask_label_peer
    import meters

    def array():
        # A name of its own for every call: a result that the scheduler still
        # holds from the call before (their keys are the same) would come
        # back at once.
        return da.from_zarr(store, name="blocks-%s" % uuid.uuid4().hex)

    expected_grid = meters.grid(path, 128)
    expected_sweep = meters.sweep(path, levels=(0, 255, 5))
    expected_regions = meters.regions(path, 128, grid=True)
    calls = (("grid", lambda: meters.grid(array(), 128)),
             ("sweep", lambda: meters.sweep(array(), levels=(0, 255, 5))),
             ("regions", lambda: meters.regions(array(), 128, grid=True)))
    peer = ("peer", lambda: dask_label_peer.regions_and_areas(array(), 128))
    times, peaks = {}, {}
    # A call of well under a second varies by a third from run to run on
    # this shared machine: grid's and regions' take three times the rounds.
    rounds = {"grid": 3 * ROUNDS, "sweep": ROUNDS, "regions": 3 * ROUNDS}
    # Both clusters up at once, the calls alternating between them (the
    # machine is shared: the least of alternating runs); as_current says
    # which runs dask's computations.
    options = dict(threads_per_worker=1, processes=True, dashboard_address=None, memory_limit=0)
    with LocalCluster(n_workers=1, **options) as one, LocalCluster(n_workers=2, **options) as two, \
            Client(one) as client1, Client(two) as client2:
        clients = {1: client1, 2: client2}
        for client in clients.values():
            # Idle: Python with what the tasks import (numpy, dask.array,
            # zarr, the module, the peer).
            client.run(lambda: [__import__(m) for m in ("meters", "dask_label_peer", "dask.array", "zarr")])
        idle = max(client2.run(worker_resident).values())
        for name, call in calls:
            client2.run(worker_reset_peak)
            for _ in range(rounds[name]):
                for workers, client in clients.items():
                    with client.as_current():
                        start = time.perf_counter()
                        got = call()
                        t = time.perf_counter() - start
                    times[name, workers] = min(times.get((name, workers), t), t)
                    if name == "grid":
                        assert got == expected_grid, (got, expected_grid)
                    elif name == "sweep":
                        for column in ("euler4", "euler8", "curve_euler", "grid_length", "grid_area"):
                            assert np.array_equal(got[column], expected_sweep[column]), column
                    else:
                        assert all(np.array_equal(got[k], expected_regions[k]) for k in expected_regions)
            peaks[name] = max(client2.run(worker_peak).values())
        # The peer against meters.regions, alternating, on 2 workers; its
        # count and areas checked against ours first.
        with client2.as_current():
            count, areas = peer[1]()
            assert count == len(expected_regions["area"]), (count, len(expected_regions["area"]))
            assert np.array_equal(areas, np.sort(expected_regions["pixels"])), "the peer's areas"
            client2.run(worker_reset_peak)
            for _ in range(rounds["regions"]):
                for name, call in (peer, ("regions", calls[2][1])):
                    start = time.perf_counter()
                    call()
                    t = time.perf_counter() - start
                    times[name, "alternating"] = min(times.get((name, "alternating"), t), t)
        peaks["peer"] = max(client2.run(worker_peak).values())
    print("The module on a dask LocalCluster, a %d x %d zarr array in %d x %d chunks, wall clock (least of %d,"
          " %d for sweep):" % (SIZE, SIZE, CHUNK, CHUNK, rounds["grid"], ROUNDS))
    for name in ("grid", "sweep", "regions"):
        print("  %-7s 1 worker %7.2f s, 2 workers %7.2f s: %.2f times as fast"
              % (name, times[name, 1], times[name, 2], times[name, 1] / times[name, 2]))
    print("  regions (grid, 8-connected, %d regions) against the dask-image-like peer (bench/dask_label_peer.py:"
          % count)
    print("  labels and areas alone), alternating on 2 workers: meters %.2f s, peer %.2f s, %.2f of the peer's time"
          % (times["regions", "alternating"], times["peer", "alternating"],
             times["regions", "alternating"] / times["peer", "alternating"]))
    chunk_mb = CHUNK * CHUNK / 2**20
    above = {name: (peaks[name] - idle) / 1024 for name in ("grid", "sweep", "regions", "peer")}
    print("  resident size per worker on 2 workers: %.0f MB idle (Python, numpy, dask, zarr, the module); peak"
          " above idle %.0f MB in grid, %.0f MB in sweep, %.0f MB in regions (a chunk is %.0f MB); in the peer's"
          " runs (with ours between) %.0f MB" % (idle / 1024, above["grid"], above["sweep"], above["regions"],
                                                 chunk_mb, above["peer"]))
    load = os.getloadavg()
    print("  load average while measured: %.2f %.2f %.2f (%d cores)" % (load + (os.cpu_count(),)))
    for name in ("grid", "sweep", "regions"):
        speedup = times[name, 1] / times[name, 2]
        passed(speedup >= TARGET_WORKERS, "%s: 2 workers %.2f times as fast as 1 (target at least %.1f)"
               % (name, speedup, TARGET_WORKERS))
    ratio = times["regions", "alternating"] / times["peer", "alternating"]
    passed(ratio <= TARGET_PEER, "regions: %.2f of the peer's wall time (target at most %.2f)" % (ratio, TARGET_PEER))
    for name in ("grid", "sweep"):
        passed(above[name] <= chunk_mb + TARGET_MEMORY_MB, "%s: peak per worker %.0f MB above idle (target a chunk,"
               " %.0f MB, plus %d MB)" % (name, above[name], chunk_mb, TARGET_MEMORY_MB))


def merges():
    import meters

    print("Merging parts (an 8-bit 4096 x 4096 image, every level, sweep and grid):")
    data = np.concatenate([smooth_rows(y, y + 512)[:, :4096] for y in range(0, 4096, 512)])
    h, w = data.shape
    for blocks_per_side in (2, 4, 8, 16, 32):
        step = w // blocks_per_side
        parts = {"grid": [], "sweep": []}
        for y0 in range(0, h, step):
            for x0 in range(0, w, step):
                block = (w, h, x0, y0, x0 + step, y0 + step)
                piece = data[y0:min(y0 + step + 1, h), x0:min(x0 + step + 1, w)]
                parts["grid"].append(meters._grid_block(piece, block, threshold=128))
                parts["sweep"].append(meters._sweep_block(piece, block, levels=(0, 255, 1)))
        line = "  %5d blocks:" % len(parts["grid"])
        for name, items in parts.items():
            size = np.mean([len(pickle.dumps(p)) for p in items])
            start = time.perf_counter()
            merged, count = items, 0
            while len(merged) > 1:
                merged = [meters._merge(merged[k], merged[k + 1]) for k in range(0, len(merged) - 1, 2)] + \
                         (merged[-1:] if len(merged) % 2 else [])
            count = len(items) - 1
            t = (time.perf_counter() - start) / count
            line += "  %s %6.0f us per merge, %7.0f bytes a part" % (name, t * 1e6, size)
        print(line)


def main():
    path, store = image()
    threads(path)
    print()
    cluster(store, path)
    print()
    merges()


if __name__ == "__main__":
    main()
