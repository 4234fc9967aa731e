#!/usr/bin/python3
"""How close does the interpolated model of a volume (volumemeter --surface,
meters.volume(model="surface")) come to the true area, volume and Euler
number of known shapes, next to the voxel model, scikit-image's
marching_cubes + mesh_surface_area, and the voxel faces times 2/3?

    /usr/bin/python3 docs/surface-accuracy.py [MODULE_DIR] [OUTPUT_DIR]

MODULE_DIR holds the built module (default build/python), OUTPUT_DIR
(default docs) receives surface-accuracy.png, and the section "Volumes: the
interpolated model" of accuracy.md there is written anew (the rest of the
file is left as it is). Needs Debian's python3-numpy, python3-scipy,
python3-skimage and python3-matplotlib.

Shapes at 6 random sub-voxel offsets of their centre: spheres of radius 5,
7, 10, 14 and 20, an ellipsoid 16 x 10 x 6 (semi-axes), a torus of radii 12
and 5, and a cube of side 16 turned by (20, 30) degrees, two ways:
  smooth:  16-bit samples 1000 + 100 d, d the signed distance to the surface
           (positive inside; the ellipsoid's to first order), level 1000;
  blurred: the shape's mask at the voxel centres, 0 or 1000, blurred by a
           Gaussian of sigma 1 voxel, level 500.
The voxel model selects the samples at or above the level; marching_cubes
gets the volume framed by one voxel of 0, as the models have it, and its
volume is that of its closed mesh. "trilinear" is the inside of the
trilinear field itself, estimated by the model at segment 8.
"""
import math
import os
import sys

import numpy as np
from scipy import ndimage
from skimage import measure

sys.path.insert(0, sys.argv[1] if len(sys.argv) > 1 else "build/python")
import meters  # noqa: E402

OUT = sys.argv[2] if len(sys.argv) > 2 else "docs"
OFFSETS = 6
SECTION = "## Volumes: the interpolated model"
RADII = (5, 7, 10, 14, 20)


def rotation(a, b):
    a, b = math.radians(a), math.radians(b)
    rz = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    return rx @ rz


def ellipsoid_area(a, b, c, n=2000):
    t = (np.arange(n) + 0.5) * math.pi / n
    p = (np.arange(2 * n) + 0.5) * math.pi / n
    T, P = np.meshgrid(t, p, indexing="ij")
    st, ct, sp, cp = np.sin(T), np.cos(T), np.sin(P), np.cos(P)
    # |r_t x r_p| for r = (a st cp, b st sp, c ct)
    nx, ny, nz = b * c * st * st * cp, a * c * st * st * sp, a * b * st * ct
    return float(np.sum(np.sqrt(nx * nx + ny * ny + nz * nz)) * (math.pi / n) ** 2)


def shapes():
    """(name, half extent, signed distance of points (3, ...), area, volume, euler)."""
    for r in RADII:
        yield (f"sphere r={r}", r, lambda p, r=r: r - np.sqrt((p * p).sum(0)), 4 * math.pi * r * r,
               4 / 3 * math.pi * r ** 3, 1)
    a, b, c = 16, 10, 6

    def ellipsoid(p):
        g = (p[0] / a) ** 2 + (p[1] / b) ** 2 + (p[2] / c) ** 2
        grad = 2 * np.sqrt((p[0] / a ** 2) ** 2 + (p[1] / b ** 2) ** 2 + (p[2] / c ** 2) ** 2)
        return (1 - g) / np.maximum(grad, 1e-9)

    yield "ellipsoid 16x10x6", 16, ellipsoid, ellipsoid_area(a, b, c), 4 / 3 * math.pi * a * b * c, 1
    R, r = 12, 5
    yield ("torus 12,5", R + r, lambda p: r - np.sqrt((np.sqrt(p[0] ** 2 + p[1] ** 2) - R) ** 2 + p[2] ** 2),
           4 * math.pi ** 2 * R * r, 2 * math.pi ** 2 * R * r * r, 0)
    s, turn = 16, rotation(20, 30)

    def cube(p):
        q = np.abs(np.tensordot(turn, p, 1)) - s / 2
        outside = np.sqrt((np.maximum(q, 0) ** 2).sum(0))
        inside = np.minimum(q.max(0), 0)
        return -(outside + inside)

    yield "cube 16", s * math.sqrt(3) / 2, cube, 6 * s * s, s ** 3, 1


def fields(distance, extent, rng):
    n = int(math.ceil(2 * extent + 6))
    centre = (n - 1) / 2 + rng.uniform(-0.5, 0.5, 3)
    p = np.mgrid[0:n, 0:n, 0:n].astype(np.float64) - centre.reshape(3, 1, 1, 1)
    d = distance(p)
    smooth = np.clip(np.rint(1000 + 100 * d), 0, 65535).astype(np.uint16)
    blurred = np.rint(ndimage.gaussian_filter((d >= 0) * 1000.0, 1.0)).astype(np.uint16)
    return {"smooth": (smooth, 1000), "blurred": (blurred, 500)}


def marching(volume, level):
    verts, faces, _, _ = measure.marching_cubes(np.pad(volume, 1).astype(np.float32), level)
    area = measure.mesh_surface_area(verts, faces)
    a, b, c = verts[faces[:, 0]], verts[faces[:, 1]], verts[faces[:, 2]]
    return area, abs(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6)


TOOLS = ("surface 1", "surface 2", "marching_cubes", "voxel", "voxel faces x 2/3")


def measure_all(volume, level):
    out = {}
    for segment in (1, 2, 8):
        m = meters.volume(volume, level, model="surface", segment=segment)
        out[f"surface {segment}"] = (m["surface"], m["volume"], m["euler"])
    out["trilinear"] = out.pop("surface 8")
    out["marching_cubes"] = marching(volume, level) + (None,)
    v = meters.volume(volume, level)
    out["voxel"] = (v["surface"], v["volume"], v["euler6"])
    out["voxel faces x 2/3"] = (v["surface"] * 2 / 3, v["volume"], v["euler26"])
    return out


def main():
    rng = np.random.default_rng(2026)
    rows = []  # (kind, shape, tool, area error %, volume error %, euler right, volume vs trilinear %)
    for name, extent, distance, area, volume, euler in shapes():
        for _ in range(OFFSETS):
            for kind, (field, level) in fields(distance, extent, rng).items():
                got = measure_all(field, level)
                tri = got["trilinear"][1]
                for tool in TOOLS + ("trilinear",):
                    a, v, e = got[tool]
                    rows.append((kind, name, tool, 100 * (a / area - 1), 100 * (v / volume - 1),
                                 None if e is None else e == euler, 100 * (v / tri - 1)))
    lines = [SECTION, "",
             "Made by `/usr/bin/python3 docs/surface-accuracy.py` (see its banner for the shapes, the fields and "
             f"the tools). Relative error in percent, the mean over {OFFSETS} random sub-voxel offsets of the "
             "centre and, after ±, their standard deviation. *surface N*: the interpolated model at segment N; "
             "*trilinear*: the inside of the trilinear field itself (the model at segment 8); *voxel*: the voxel "
             "model (its surface is the voxel faces); *voxel faces x 2/3*: the faces' area with the usual "
             "correction for surfaces of every orientation. Euler: the share of cases where the number is the "
             "shape's (the models' *euler*, the voxel model's euler6, euler26 for the corrected row).", ""]
    for kind in ("smooth", "blurred"):
        names = list(dict.fromkeys(r[1] for r in rows if r[0] == kind))
        for what, index in (("area", 3), ("volume", 4)):
            lines += [f"### {what.capitalize()}, {kind} fields", "",
                      "| tool | " + " | ".join(names) + " |", "|---" * (len(names) + 1) + "|"]
            for tool in TOOLS + ("trilinear",):
                if what == "area" and tool == "trilinear":
                    continue
                cells = []
                for n in names:
                    e = np.array([r[index] for r in rows if r[0] == kind and r[1] == n and r[2] == tool])
                    cells.append(f"{e.mean():+.3g} ± {e.std():.2g}")
                lines.append(f"| {tool} | " + " | ".join(cells) + " |")
            lines.append("")
        lines += [f"### The model against the trilinear region, and Euler numbers, {kind} fields", "",
                  "| shape | surface 1 volume vs trilinear % | surface 2 volume vs trilinear % | "
                  "Euler right: surface 1, surface 2, voxel (6), voxel (26) |", "|---|---|---|---|"]
        for n in names:
            pick = lambda tool: [r for r in rows if r[0] == kind and r[1] == n and r[2] == tool]  # noqa: E731
            vs = [np.array([r[6] for r in pick(t)]) for t in ("surface 1", "surface 2")]
            right = [f"{sum(r[5] for r in pick(t))}/{len(pick(t))}"
                     for t in ("surface 1", "surface 2", "voxel", "voxel faces x 2/3")]
            lines.append(f"| {n} | {vs[0].mean():+.3g} ± {vs[0].std():.2g} | {vs[1].mean():+.3g} ± {vs[1].std():.2g} | "
                         + ", ".join(right) + " |")
        lines.append("")
    spheres = [r for r in rows if r[0] == "smooth" and r[1].startswith("sphere")]
    lines += ["Smooth spheres: the trilinear region's volume falls short of the sphere's by about 1 / (2 r^2) "
              "(r in voxels: the sampled distance, trilinear between the samples, lies below the true one where "
              "the surface curves), " + ", ".join(
                  f"r = {r}: {np.mean([x[4] for x in spheres if x[1] == f'sphere r={r}' and x[2] == 'trilinear']):+.3f} % "
                  f"(-1/(2r^2) = {-100 / (2 * r * r):+.3f} %)" for r in RADII) + ".", ""]
    section = "\n".join(lines)
    path = os.path.join(OUT, "accuracy.md")
    text = open(path).read() if os.path.exists(path) else ""
    at = text.find(SECTION)
    text = (text[:at] if at >= 0 else text.rstrip("\n") + "\n\n") + section
    with open(path, "w") as f:
        f.write(text)
    print(section)
    plot(rows, os.path.join(OUT, "surface-accuracy.png"))


def plot(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 2, figsize=(10, 4))
    for ax, index, what in ((axes[0], 3, "area"), (axes[1], 4, "volume")):
        tools = ("surface 1", "surface 2", "marching_cubes", "trilinear" if what == "volume" else "voxel faces x 2/3")
        for tool in tools:
            means = [np.mean([r[index] for r in rows if r[0] == "smooth" and r[1] == f"sphere r={rad}" and r[2] == tool])
                     for rad in RADII]
            ax.plot(RADII, means, marker="o", label=tool)
        if what == "volume":
            ax.plot(RADII, [-100 / (2 * r * r) for r in RADII], "k:", label="-1/(2 r^2)")
        ax.axhline(0, color="grey", linewidth=0.5)
        ax.set_xlabel("sphere radius (voxels)")
        ax.set_ylabel(f"{what} error (%)")
        ax.set_title(f"smooth spheres: {what}")
        if what == "area":
            ax.set_ylim(-3, 3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


if __name__ == "__main__":
    main()
