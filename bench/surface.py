#!/usr/bin/python3
"""volumemeter --surface (the interpolated model) against scikit-image's
marching_cubes + mesh_surface_area on the 512 x 512 x 512 8-bit stacks of
bench/volume.py (smooth plane waves, and noise).

    surface.py BUILD FOLDER [ROUNDS]

Prints, per stack, the least CPU time of ROUNDS runs of volumemeter
--surface at one level (reading the file included), and of one run of
marching_cubes (lewiner) + mesh_surface_area on the array in memory, reading
not counted, and their areas. On the noise marching_cubes makes some 470
million triangles, more than a machine of 24 GB holds: it measures the first
64 slices, and its time is scaled to the whole depth (its area is of those
slices). Target (exit status 1 when missed): one level at most 0.2 times the
CPU of marching_cubes + mesh_surface_area.

Then, on the smooth stack, volumemeter --surface --regions (least of ROUNDS)
against skimage.measure.label of the voxels at or above the level (26-
connected) and regionprops (area, bbox, euler_number) on the array in
memory, one run, reading not counted; and the regions each finds. No target:
the two do not measure the same thing (the peer counts voxels, the model
integrates the surface), the row shows what a region of the interpolated
model costs against the usual per-region measures.
"""
import os
import subprocess
import sys
import time

import numpy as np
import tifffile
from skimage import measure

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from volume import LEVEL, SIDE, make, run  # noqa: E402

RATIO = 0.2
PEER_SLICES = {"smooth": SIDE, "noise": 64}


def regions(program, path, rounds):
    words = [program, "--surface", "--regions", path, str(LEVEL)]
    ours = min(run(words)[0] for _ in range(rounds))
    count = len(subprocess.run(words, capture_output=True, text=True).stdout.splitlines()) - 1
    with tifffile.TiffFile(path) as tiff:
        volume = np.stack([page.asarray() for page in tiff.pages])
    start = time.process_time()
    labels = measure.label(volume >= LEVEL, connectivity=3)
    props = [(r.area, r.bbox, r.euler_number) for r in measure.regionprops(labels)]
    peer = time.process_time() - start
    print("per region (smooth)  --surface --regions | label + regionprops (area, bbox, euler_number)  ratio")
    print(f"{'':20} {ours:9.2f} ({count} regions) | {peer:9.2f} ({len(props)} regions)  {ours / peer:5.3f}")


def main():
    build, folder = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    program = os.path.join(build, "volumemeter")
    os.makedirs(folder, exist_ok=True)
    missed = []
    print(f"{SIDE}^3 8-bit stacks at level {LEVEL}, CPU seconds (volumemeter: least of {rounds}):")
    print("stack    --surface  | marching_cubes+area  ratio  | area (surface, marching_cubes)")
    for kind in ("smooth", "noise"):
        path = os.path.join(folder, f"volume-{kind}.tif")
        make(path, kind, (SIDE, SIDE, SIDE))
        one = min(run([program, "--surface", path, str(LEVEL)])[0] for _ in range(rounds))
        line = subprocess.run([program, "--surface", path, str(LEVEL)], capture_output=True, text=True).stdout
        area = float(line.splitlines()[1].split(",")[1])
        slices = PEER_SLICES[kind]
        with tifffile.TiffFile(path) as tiff:
            volume = np.stack([page.asarray() for page in tiff.pages[:slices]])
        # The frame of 0 around the volume, as the model has it.
        framed = np.pad(volume, 1).astype(np.float32)
        start = time.process_time()
        verts, faces, _, _ = measure.marching_cubes(framed, LEVEL)
        peer_area = measure.mesh_surface_area(verts, faces)
        peer = (time.process_time() - start) * SIDE / slices
        del verts, faces
        ratio = one / peer
        scaled = "" if slices == SIDE else f" (first {slices} slices)"
        print(f"{kind:8} {one:9.2f}  | {peer:19.2f}  {ratio:5.3f}  | {area:.6g}, {peer_area:.6g}{scaled}")
        if ratio > RATIO:
            missed.append(f"{kind}: --surface took {ratio:.3f} times marching_cubes + mesh_surface_area (target {RATIO})")
    regions(program, os.path.join(folder, "volume-smooth.tif"), rounds)
    for line in missed:
        print("missed:", line)
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
