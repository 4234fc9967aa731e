#!/usr/bin/python3
"""volumemeter against scikit-image on 512 x 512 x 512 8-bit stacks, and its
memory on a 1024 x 1024 x 4096 stack.

    volume.py BUILD FOLDER [ROUNDS]

Makes the stacks once in FOLDER (TIFF files of one page per slice, written
page by page: smooth, a few plane waves, and noise; the deep stack by
bench/deep_stack.py, Deflate-compressed BigTIFF whose 4096 pages repeat 64
smooth slices, written in seconds) and prints, per stack, the least CPU
time of ROUNDS runs of:
  volumemeter at one level, with --sweep (every level) and with --regions;
  skimage.measure.euler_number at one level (connectivity 3: 26) on the
  array in memory, reading not counted;
  ndimage.label (26) and regionprops (area, bbox, euler_number) on it.
Runs alternate between the programs, so that a busy machine slows all alike.
Then the deep stack, one run each: at one level, per region and 16 levels,
CPU time and peak resident memory.
Targets (exit status 1 when one is missed): the sweep at most 0.2 times
euler_number at one level, and the deep stack measured in under 64 MB of
peak resident memory in each mode.
"""
import os
import resource
import subprocess
import sys
import time

import numpy as np
import tifffile
from scipy import ndimage
from skimage import measure

import deep_stack

SIDE = 512
DEEP = (4096, 1024, 1024)
SWEEP_RATIO = 0.2
DEEP_MB = 64
LEVEL = 128


def slices(kind, shape, seed=5):
    depth, height, width = shape
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    waves = [(rng.uniform(8, 40), rng.uniform(0, np.pi), rng.uniform(0, np.pi), rng.uniform(8, 40)) for _ in range(3)]
    for z in range(depth):
        if kind == "noise":
            yield rng.integers(0, 256, (height, width), dtype=np.uint8)
            continue
        total = np.zeros((height, width), np.float32)
        for length, angle, phase, zlength in waves:
            total += np.sin((x * np.cos(angle) + y * np.sin(angle)) * (2 * np.pi / length) + phase
                            + z * (2 * np.pi / zlength))
        yield np.clip((total + 3) * (255 / 6), 0, 255).astype(np.uint8)


def make(path, kind, shape, **options):
    if os.path.exists(path):
        return
    with tifffile.TiffWriter(path + ".part", bigtiff=options.pop("bigtiff", False)) as tiff:
        for page in slices(kind, shape):
            tiff.write(page, photometric="minisblack", contiguous=False, **options)
    os.rename(path + ".part", path)


def run(words):
    """CPU seconds and peak resident MB of one run of a program. The peak is
    GNU time's: the children's ru_maxrss would count this process's own
    pages (the stacks in memory), which the forked child holds until exec."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + words, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(" ".join(words) + ": " + done.stderr.decode())
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return cpu, int(done.stderr.decode().split()[-1]) / 1024


def best(rounds, body):
    times = []
    for _ in range(rounds):
        start = time.process_time()
        body()
        times.append(time.process_time() - start)
    return min(times)


def main():
    build, folder = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    program = os.path.join(build, "volumemeter")
    os.makedirs(folder, exist_ok=True)
    missed = []
    print(f"{SIDE}^3 8-bit stacks, CPU seconds (least of {rounds}):")
    print("stack    one level  sweep (256)  regions  | euler_number  label+regionprops  sweep/euler")
    for kind in ("smooth", "noise"):
        path = os.path.join(folder, f"volume-{kind}.tif")
        make(path, kind, (SIDE, SIDE, SIDE))
        with tifffile.TiffFile(path) as tiff:  # a series per page: stack them
            volume = np.stack([page.asarray() for page in tiff.pages])
        mask = volume >= LEVEL
        ones, sweeps, regionses, eulers = [], [], [], []
        for _ in range(rounds):
            ones.append(run([program, path, str(LEVEL)])[0])
            sweeps.append(run([program, "--sweep", path])[0])
            regionses.append(run([program, "--regions", path, str(LEVEL)])[0])
            eulers.append(best(1, lambda: measure.euler_number(mask, connectivity=3)))
        one, sweep, regions, euler = min(ones), min(sweeps), min(regionses), min(eulers)

        def labelled():
            labels, _ = ndimage.label(mask, ndimage.generate_binary_structure(3, 3))
            for r in measure.regionprops(labels):
                r.area, r.bbox, r.euler_number

        props = best(1, labelled)
        ratio = sweep / euler
        print(f"{kind:8} {one:9.2f}  {sweep:11.2f}  {regions:7.2f}  | {euler:12.2f}  {props:17.2f}  {ratio:11.3f}")
        if ratio > SWEEP_RATIO:
            missed.append(f"{kind}: the sweep took {ratio:.3f} times euler_number at one level (target {SWEEP_RATIO})")
    deep = os.path.join(folder, "volume-deep-repeated.tif")
    if not os.path.exists(deep):
        deep_stack.write(deep, DEEP[2], DEEP[1], DEEP[0])
    print(f"\n{DEEP[2]} x {DEEP[1]} x {DEEP[0]} stack (Deflate, BigTIFF, 64 slices repeated), one run each:")
    for words in ([deep, str(LEVEL)], ["--regions", deep, str(LEVEL)], ["--levels", "0:255:16", deep]):
        cpu, peak = run([program] + words)
        words = [w for w in words if w != deep]
        print(f"  volumemeter {' '.join(words):18} {cpu:7.2f} s CPU, peak {peak:6.1f} MB")
        if peak >= DEEP_MB:
            missed.append(f"deep stack, {' '.join(words)}: peak {peak:.1f} MB (target under {DEEP_MB})")
    for line in missed:
        print("missed:", line)
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
