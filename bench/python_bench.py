#!/usr/bin/python3
"""Times the Python module in process, against what a numpy user would
write instead, and prints a table and the speed targets (for information).

- meters.grid on the 8192x8192 8-bit image, as an array in memory, against
  numpy's own vectorised count of the same pixel sides (bench/numpy_peer.py's
  pass without the file);
- one call on a 64x64 array, grid and curve, in microseconds;
- meters.curve at segment 1 against OpenCV's contours of the same array
  (bench/opencv_peer.py's pass without the file);
- the same arrays measured on a thread pool of 1 and of every core: the
  wall-clock speed-up (the only figure here not in CPU time).

Each timed command alternates with its peer over the rounds and keeps its
least CPU time (time.process_time(), all threads).

    PYTHONPATH=BUILD/python bench/python_bench.py IMAGES [ROUNDS]
"""
import math
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np

import meters

IMAGES = sys.argv[1]
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
TARGET_GRID = 0.3  # meters.grid / numpy, at most
TARGET_SMALL_US = 20.0  # a call on 64x64, at most
TARGET_CURVE = 0.3  # meters.curve / OpenCV, at most


def numpy_grid(samples, threshold):
    region = samples >= threshold
    framed = np.pad(region, 1, constant_values=False)
    vertical = np.count_nonzero(framed[1:-1, 1:] != framed[1:-1, :-1])
    horizontal = np.count_nonzero(framed[1:, 1:-1] != framed[:-1, 1:-1])
    return float(horizontal + vertical), float(np.count_nonzero(region))


def opencv_curve(samples, threshold):
    _, region = cv2.threshold(samples, math.ceil(threshold) - 1, 255, cv2.THRESH_BINARY)
    region = cv2.copyMakeBorder(region, 1, 1, 1, 1, cv2.BORDER_CONSTANT, value=0)
    contours, hierarchy = cv2.findContours(region, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_SIMPLE)
    length = area = 0.0
    for contour, links in zip(contours, hierarchy[0] if contours else []):
        length += cv2.arcLength(contour, True)
        area += cv2.contourArea(contour) if links[3] < 0 else -cv2.contourArea(contour)
    return length, area


def least(commands, rounds=ROUNDS):
    """The least CPU seconds of each command over alternating rounds."""
    best = [math.inf] * len(commands)
    order = list(range(len(commands)))
    for r in range(rounds):
        for k in (order if r % 2 == 0 else order[::-1]):
            start = time.process_time()
            commands[k]()
            best[k] = min(best[k], time.process_time() - start)
    return best


def per_call_us(call, count=20000):
    best = math.inf
    for _ in range(ROUNDS):
        start = time.process_time()
        for _ in range(count):
            call()
        best = min(best, (time.process_time() - start) / count * 1e6)
    return best


def main():
    big, _ = meters.read(os.path.join(IMAGES, "g8-none.tif"))
    targets = []
    print("| measure | meters (s) | peer (s) | meters / peer |")
    print("|---|---|---|---|")

    assert meters.grid(big, 128) == numpy_grid(big, 128)
    ours, theirs = least([lambda: meters.grid(big, 128), lambda: numpy_grid(big, 128)])
    print("| grid, 8192x8192 uint8 in memory | %.4f | numpy %.4f | %.2f |" % (ours, theirs, ours / theirs))
    targets.append((ours / theirs <= TARGET_GRID, "grid / numpy %.2f, at most %.1f" % (ours / theirs, TARGET_GRID)))

    mine, cv = meters.curve(big, 127.5), opencv_curve(big, 127.5)
    ours, theirs = least([lambda: meters.curve(big, 127.5), lambda: opencv_curve(big, 127.5)])
    print("| curve segment 1, 8192x8192 uint8 in memory | %.4f | OpenCV %.4f | %.2f |" % (ours, theirs, ours / theirs))
    targets.append((ours / theirs <= TARGET_CURVE, "curve / OpenCV %.2f, at most %.1f" % (ours / theirs, TARGET_CURVE)))
    print()
    print("OpenCV against meters.curve: length %+.2f %%, area %+.2f %%" % (
        100 * (cv[0] - mine[0]) / mine[0], 100 * (cv[1] - mine[1]) / mine[1]))

    small = np.ascontiguousarray(big[:64, :64])
    small16 = small.astype(np.uint16)
    print()
    print("| a call on 64x64 | microseconds |")
    print("|---|---|")
    for label, call in (("grid, uint8", lambda: meters.grid(small, 128)),
                        ("grid, uint16", lambda: meters.grid(small16, 128)),
                        ("curve, uint8, segment 1", lambda: meters.curve(small, 127.5)),
                        ("curve, uint16, segment 1", lambda: meters.curve(small16, 127.5))):
        us = per_call_us(call)
        print("| %s | %.1f |" % (label, us))
        targets.append((us <= TARGET_SMALL_US, "%s on 64x64: %.1f us, at most %.0f" % (label, us, TARGET_SMALL_US)))

    # Threads: 16 tiles of the image, curve at segment 2, on 1 and on every
    # core; wall-clock time, least of the rounds.
    tiles = [np.ascontiguousarray(big[r:r + 2048, c:c + 2048]) for r in range(0, 8192, 2048) for c in range(0, 8192, 2048)]
    work = lambda tile: meters.curve(tile, 127.5, segment=2)
    serial = [work(t) for t in tiles]
    cores = os.cpu_count() or 1
    walls, busy = {}, {}
    for workers in sorted({1, cores}):
        best = math.inf
        with ThreadPoolExecutor(workers) as pool:
            for _ in range(ROUNDS):
                start, cpu = time.perf_counter(), time.process_time()
                assert list(pool.map(work, tiles)) == serial
                wall = time.perf_counter() - start
                if wall < best:
                    best, busy[workers] = wall, (time.process_time() - cpu) / wall
        walls[workers] = best
    # Cores busy (CPU time over wall time) shows what the machine gave: on a
    # machine shared with other work the second core may not be free.
    print()
    print("Threads: 16 tiles of 2048x2048, curve at segment 2: " + ", ".join(
        "%d thread%s %.3f s (%.2f cores busy)" % (w, "s" if w > 1 else "", s, busy[w]) for w, s in walls.items()) +
        ("; speed-up %.2f on %d cores" % (walls[1] / walls[cores], cores) if cores > 1 else ""))

    print()
    print("Targets (for information):")
    for passed, text in targets:
        print("  %s %s" % ("PASS" if passed else "FAIL", text))


if __name__ == "__main__":
    main()
