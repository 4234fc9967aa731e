#!/usr/bin/env python3
"""How close do the two programs come to the true length and area, and how do
they compare with the tools a user would pick instead?

    python3 bench/accuracy.py BUILD_DIR OUT_DIR [ROUNDS]

Shapes of known perimeter and area (disks, ellipses, rotated squares, an
annulus) are drawn at several sub-pixel offsets in two ways:

- a smooth 16-bit field whose level 32768 is the shape's outline: the samples
  are 32768 + 1000 * d, clipped to 0 .. 65535, with d the signed distance to
  the outline (positive inside), as examples/make-disk.py does for its disk;
- a binary mask, 255 where a pixel centre lies inside the shape, else 0.

Each image is measured by gridmeter, curvemeter at segments 1, 2, 4 and 8,
scikit-image's find_contours (summed lengths, shoelace area), regionprops'
perimeter and perimeter_crofton, and OpenCV's findContours with arcLength and
contourArea. The tools that need a binary image get the field thresholded
at the same level. Writes OUT_DIR/accuracy.md (the tables) and
OUT_DIR/accuracy.png (perimeter error against radius), and prints the tables.
ROUNDS (default 5) is the number of runs per tool in the timing, of which the
least CPU time is kept.
"""
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import tifffile
from skimage import measure

LEVEL = 32768  # the field's level at the outline
SLOPE = 1000.0  # field units per unit of length
MASK_ON = 255
MASK_LEVEL = 127.5  # halfway between the mask's two values
MASK_WORD = "128"  # gridmeter's threshold for the mask (integers only)
MARGIN = 4  # pixels between the shape and the image edge
SEGMENTS = (1, 2, 4, 8)
RADII = (2, 3, 5, 10, 20, 50, 100)
GOLDEN2 = (0.7548776662466927, 0.5698402909980532)  # a low-discrepancy step in the unit square
OFFSETS = [(0.0, 0.0)] + [((k * GOLDEN2[0]) % 1.0, (k * GOLDEN2[1]) % 1.0) for k in range(1, 8)]


# --- Shapes ------------------------------------------------------------------
#
# A shape is a signed distance function of physical coordinates relative to
# its centre (positive inside), its circumradius, true perimeter and area.


class Shape:
    def __init__(self, family, label, radius, perimeter, area, distance):
        self.family, self.label, self.radius = family, label, radius
        self.perimeter, self.area, self.distance = perimeter, area, distance


def disk(r):
    return Shape("disk", f"disk r={r}", r, 2 * math.pi * r, math.pi * r * r, lambda x, y: r - np.hypot(x, y))


def rotate(x, y, degrees):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return c * x + s * y, -s * x + c * y


def ellipse_outside(x, y, a, b):
    """Distance from (x, y) to the ellipse x^2/a^2 + y^2/b^2 = 1 (a > b), any
    point. The closest point (x0, x1) solves (y0/x0 - 1) a^2 = (y1/x1 - 1) b^2
    = t; bisection finds u = 1 + t / b^2 in [z1, ...], as in D. Eberly,
    "Distance from a Point to an Ellipse" (2013), but in u so that points near
    the major axis, where u is tiny, keep their precision."""
    y0, y1 = np.abs(x), np.abs(y)
    z0, z1 = y0 / a, y1 / b
    r0 = (a / b) ** 2
    n0 = r0 * z0
    lo = z1
    hi = np.where(z0 * z0 + z1 * z1 < 1.0, 1.0, np.hypot(n0, z1))
    with np.errstate(divide="ignore", invalid="ignore"):
        for _ in range(200):
            u = 0.5 * (lo + hi)
            g = (n0 / (u - 1.0 + r0)) ** 2 + (z1 / u) ** 2 - 1.0
            lo = np.where(g > 0, u, lo)
            hi = np.where(g > 0, hi, u)
        u = 0.5 * (lo + hi)
        d = np.hypot(r0 * y0 / (u - 1.0 + r0) - y0, y1 / u - y1)
    # On the major axis itself the closest point has its own formula.
    x0 = np.minimum(a * a * y0 / (a * a - b * b), a)
    on_axis = np.where(y0 < (a * a - b * b) / a, np.hypot(x0 - y0, b * np.sqrt(np.maximum(0.0, 1.0 - (x0 / a) ** 2))),
                       np.abs(y0 - a))
    return np.where(y1 < 1e-9, on_axis, d)


def ellipse(a, b, degrees):
    t = np.linspace(0.0, 2 * math.pi, 4096, endpoint=False)  # exponentially accurate for a periodic integrand
    perimeter = 2 * math.pi * float(np.mean(np.hypot(a * np.sin(t), b * np.cos(t))))

    def distance(x, y):
        u, v = rotate(x, y, degrees)
        d = ellipse_outside(u, v, a, b)
        return np.where((u / a) ** 2 + (v / b) ** 2 <= 1.0, d, -d)

    return Shape(f"ellipse {a // b}:1", f"ellipse {a}x{b} at {degrees} deg", a, perimeter, math.pi * a * b, distance)


def square(side, degrees):
    h = side / 2.0

    def distance(x, y):
        u, v = rotate(x, y, degrees)
        qx, qy = np.abs(u) - h, np.abs(v) - h
        outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
        return -(outside + np.minimum(np.maximum(qx, qy), 0.0))

    return Shape("square", f"square {side} at {degrees} deg", h * math.sqrt(2), 4.0 * side, side * side, distance)


def annulus(outer, inner):
    def distance(x, y):
        d = np.hypot(x, y)
        return np.minimum(outer - d, d - inner)

    return Shape("annulus", f"annulus {outer}/{inner}", outer, 2 * math.pi * (outer + inner),
                 math.pi * (outer * outer - inner * inner), distance)


def render(shape, offset, ux=1.0, uy=1.0):
    """The shape's field and mask on a grid of pixel size ux by uy, its centre
    `offset` (in pixels) past a pixel centre."""
    nx = 2 * (MARGIN + math.ceil(shape.radius / ux)) + 2
    ny = 2 * (MARGIN + math.ceil(shape.radius / uy)) + 2
    cx = (MARGIN + math.ceil(shape.radius / ux) + offset[0]) * ux
    cy = (MARGIN + math.ceil(shape.radius / uy) + offset[1]) * uy
    j, i = np.mgrid[0:ny, 0:nx]
    d = shape.distance(i * ux - cx, j * uy - cy)
    field = np.clip(np.round(LEVEL + SLOPE * d), 0, 65535).astype(np.uint16)
    mask = np.where(d >= 0, MASK_ON, 0).astype(np.uint8)
    return field, mask


# --- Tools -----------------------------------------------------------------
#
# Each tool takes (path, image, binary, word, level, ux, uy) and returns
# (length, area), or None when it cannot take these pixel sizes.


def run(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


def shoelace(points):
    y, x = points[:, 0], points[:, 1]
    return 0.5 * float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def find_contours_tool(image, level, ux, uy):
    # Zero outside the image, as both programs take it.
    padded = np.pad(image.astype(np.float64), 1)
    length = area = 0.0
    for c in measure.find_contours(padded, level):
        c = c * (uy, ux)
        length += float(np.hypot(*np.diff(c, axis=0).T).sum())
        area += shoelace(c)
    return length, abs(area)


def regionprops_tool(binary, ux, uy, crofton):
    if ux != uy:
        return None  # no pixel size in this version's regionprops
    length = area = 0.0
    for region in measure.regionprops(measure.label(binary, connectivity=2)):
        length += region.perimeter_crofton if crofton else region.perimeter
        area += region.area
    return length * ux, area * ux * uy


def opencv_tool(binary, ux, uy):
    contours, hierarchy = cv2.findContours(binary.astype(np.uint8), cv2.RETR_CCOMP, cv2.CHAIN_APPROX_NONE)
    length = area = 0.0
    for k, c in enumerate(contours):
        c = (c.astype(np.float64) * (ux, uy)).astype(np.float32)
        length += cv2.arcLength(c, True)
        hole = hierarchy[0][k][3] != -1
        area += -cv2.contourArea(c) if hole else cv2.contourArea(c)
    return length, area


def make_tools(build):
    grid, curve = os.path.join(build, "gridmeter"), os.path.join(build, "curvemeter")

    def sizes(ux, uy):
        return [] if (ux, uy) == (1.0, 1.0) else [repr(ux), repr(uy)]

    tools = [("gridmeter", lambda p, img, b, word, level, ux, uy: run([grid, p] + sizes(ux, uy) + [word]))]
    for s in SEGMENTS:
        tools.append((f"curvemeter {s}", lambda p, img, b, word, level, ux, uy, s=s:
                      run([curve, p] + sizes(ux, uy) + [str(s), repr(level)])))
    tools += [
        ("find_contours", lambda p, img, b, word, level, ux, uy: find_contours_tool(img, level, ux, uy)),
        ("regionprops perimeter", lambda p, img, b, word, level, ux, uy: regionprops_tool(b, ux, uy, False)),
        ("perimeter_crofton", lambda p, img, b, word, level, ux, uy: regionprops_tool(b, ux, uy, True)),
        ("OpenCV", lambda p, img, b, word, level, ux, uy: opencv_tool(b, ux, uy)),
    ]
    return tools


# --- Study -------------------------------------------------------------------


def measure_all(tools, shape, offsets, tmp, ux=1.0, uy=1.0):
    """{(kind, tool): [(length error, area error) per offset]}, relative."""
    out = {}
    for offset in offsets:
        field, mask = render(shape, offset, ux, uy)
        for kind, image, word, level in (("field", field, str(LEVEL), float(LEVEL)),
                                         ("mask", mask, MASK_WORD, MASK_LEVEL)):
            path = os.path.join(tmp, kind + ".tif")
            tifffile.imwrite(path, image, photometric="minisblack")
            binary = (image >= LEVEL) if kind == "field" else (image == MASK_ON)
            check_grid(binary, path, word, ux, uy, tools[0][1])
            lengths = {}
            for name, tool in tools:
                got = tool(path, image, binary, word, level, ux, uy)
                if got is None:
                    continue
                lengths[name] = got[0]
                errors = ((got[0] - shape.perimeter) / shape.perimeter, (got[1] - shape.area) / shape.area)
                out.setdefault((kind, name), []).append(errors)
            # Do curvemeter 1 and find_contours print the same length, and
            # does any sample lie exactly at the level?
            same = abs(lengths["curvemeter 1"] - lengths["find_contours"]) < 1e-6
            out.setdefault((kind, "agreement"), []).append((same, bool((image == level).any())))
    return out


def check_grid(binary, path, word, ux, uy, gridmeter):
    """gridmeter must count what numpy counts: the pixel sides between the
    region and the rest (zero-framed), and the region's pixels."""
    b = np.pad(binary, 1).astype(np.int8)
    horizontal = int(np.abs(np.diff(b, axis=0)).sum())
    vertical = int(np.abs(np.diff(b, axis=1)).sum())
    length, area = gridmeter(path, None, None, word, None, ux, uy)
    expect = (horizontal * ux + vertical * uy, int(binary.sum()) * ux * uy)
    if abs(length - expect[0]) > 1e-6 * expect[0] or abs(area - expect[1]) > 1e-6 * max(expect[1], 1):
        sys.exit(f"gridmeter disagrees with the pixel count on {path}: {(length, area)} != {expect}")


def summary(errors):
    """Mean and worst (largest in size, with its sign) of a list of errors."""
    e = np.asarray(errors)
    return float(e.mean()), float(e[np.argmax(np.abs(e))])


def pct(x):
    return f"{100 * x:+.3g}" if abs(x) >= 0.0005e-2 else f"{100 * x:+.1e}"


def cpu_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def many_disks(size=2048, cell=128, seed=1):
    """A size x size field of (size / cell)^2 disks of random radii 8 to 50
    and sub-pixel centres; its true total perimeter and area."""
    rng = np.random.default_rng(seed)
    d = np.full((size, size), -np.inf)
    perimeter = area = 0.0
    reach = 40  # beyond this the clipped ramp is 0 anyway
    for cy in range(cell // 2, size, cell):
        for cx in range(cell // 2, size, cell):
            r = rng.uniform(8, 50)
            x0, y0 = cx + rng.uniform(-0.5, 0.5), cy + rng.uniform(-0.5, 0.5)
            ys = slice(max(0, cy - cell // 2 - reach), min(size, cy + cell // 2 + reach))
            xs = slice(max(0, cx - cell // 2 - reach), min(size, cx + cell // 2 + reach))
            j, i = np.mgrid[ys, xs]
            d[ys, xs] = np.maximum(d[ys, xs], r - np.hypot(i - x0, j - y0))
            perimeter += 2 * math.pi * r
            area += math.pi * r * r
    field = np.clip(np.round(LEVEL + SLOPE * np.maximum(d, -100.0)), 0, 65535).astype(np.uint16)
    return field, perimeter, area


def timing(build, tmp, rounds):
    field, perimeter, area = many_disks()
    path = os.path.join(tmp, "many.tif")
    tifffile.imwrite(path, field, photometric="minisblack")
    grid, curve = os.path.join(build, "gridmeter"), os.path.join(build, "curvemeter")

    def program(command):
        def go():
            before = cpu_children()
            result = run(command)
            return cpu_children() - before, result
        return go

    def python(f):
        def go():
            before = time.process_time()
            image = tifffile.imread(path)
            result = f(image)
            return time.process_time() - before, result
        return go

    entries = [("gridmeter", program([grid, path, str(LEVEL)]))]
    entries += [(f"curvemeter {s}", program([curve, path, str(s), str(LEVEL)])) for s in SEGMENTS]
    entries += [
        ("find_contours", python(lambda im: find_contours_tool(im, float(LEVEL), 1.0, 1.0))),
        ("regionprops perimeter", python(lambda im: regionprops_tool(im >= LEVEL, 1.0, 1.0, False))),
        ("perimeter_crofton", python(lambda im: regionprops_tool(im >= LEVEL, 1.0, 1.0, True))),
        ("OpenCV", python(lambda im: opencv_tool(im >= LEVEL, 1.0, 1.0))),
    ]
    best = {name: math.inf for name, _ in entries}
    results = {}
    for _ in range(rounds):  # alternate the tools, keep each one's least CPU time
        for name, go in entries:
            seconds, results[name] = go()
            best[name] = min(best[name], seconds)
    rows = []
    for name, _ in entries:
        length, got_area = results[name]
        rows.append((name, best[name], (length - perimeter) / perimeter, (got_area - area) / area))
    return rows, field.shape


def main():
    build, out_dir = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(out_dir, exist_ok=True)
    tools = make_tools(build)
    names = [name for name, _ in tools]

    shapes = [disk(r) for r in RADII]
    shapes += [ellipse(40, b, deg) for b in (20, 10) for deg in (0, 30, 45)]
    shapes += [square(40, deg) for deg in (0, 22.5, 45)]
    shapes += [annulus(40, 20)]

    results = {}  # shape label -> {(kind, tool): [errors]}
    anisotropic = {}  # (shape label, ux, uy) -> ...
    with tempfile.TemporaryDirectory() as tmp:
        for shape in shapes:
            results[shape.label] = measure_all(tools, shape, OFFSETS, tmp)
            print(f"measured {shape.label}", file=sys.stderr)
        for ux, uy in ((1.0, 2.0), (1.0, 4.0)):
            for shape in (disk(20), disk(50), ellipse(40, 20, 30)):
                anisotropic[(shape.label, ux, uy)] = measure_all(tools, shape, OFFSETS, tmp, ux, uy)
            print(f"measured pixels {ux} x {uy}", file=sys.stderr)
        times, size = timing(build, tmp, rounds)

    # Families: the shapes that share a column of the tables.
    columns = [(f"disk r={r}", [f"disk r={r}"]) for r in RADII]
    columns += [
        ("ellipse 2:1", [s.label for s in shapes if s.family == "ellipse 2:1"]),
        ("ellipse 4:1", [s.label for s in shapes if s.family == "ellipse 4:1"]),
        ("square", [s.label for s in shapes if s.family == "square"]),
        ("annulus", [s.label for s in shapes if s.family == "annulus"]),
    ]

    def cell(kind, name, labels, which):
        errors = [e[which] for label in labels for e in results[label].get((kind, name), [])]
        if not errors:
            return "-"
        mean, worst = summary(errors)
        return f"{pct(mean)} ({pct(worst)})"

    md = ["# Accuracy of gridmeter and curvemeter against other tools", "",
          "Made by `bash bench/accuracy.sh`. Relative error in percent: the mean over "
          f"{len(OFFSETS)} sub-pixel offsets of the centre (and over the rotations 0, 30 and 45 "
          "degrees of the ellipses, 0, 22.5 and 45 degrees of the square), and in brackets the "
          "worst single case. Smooth fields: 16-bit samples 32768 + 1000 d (d the signed distance "
          "to the outline), measured at 32768; tools that need a binary image get the field "
          f"thresholded there. Masks: 0 and 255 at the pixel centres, measured at {MASK_LEVEL} "
          f"(gridmeter: {MASK_WORD}). Ellipses 40 x 20 and 40 x 10, squares of side 40, annulus "
          "of radii 40 and 20 (both outlines count).", ""]

    # The summary that the README shows: disks, the typical size of one
    # measurement's error with its sign when every case has the same.
    def typical(kind, name, r, which=0):
        e = np.asarray([x[which] for x in results[f"disk r={r}"][(kind, name)]])
        sign = "+" if (e > 0).all() else "-" if (e < 0).all() else "\u00b1"
        return sign + f"{100 * float(np.mean(np.abs(e))):.2g}".lstrip("-")

    cpu = {name: seconds for name, seconds, _, _ in times}
    summary_radii = (3, 10, 100)
    md.append("## Summary")
    md.append("")
    md.append("Perimeter error of disks in percent: the mean of its size over the offsets, with its sign "
              "when all offsets agree (\u00b1 when they do not); CPU time on the 2048 x 2048 field of 256 disks.")
    md.append("")
    md.append("| tool | " + " | ".join(f"smooth r={r}" for r in summary_radii) + " | "
              + " | ".join(f"mask r={r}" for r in summary_radii) + " | CPU s |")
    md.append("|---|" + "---|" * (2 * len(summary_radii) + 1))
    for name in names:
        md.append(f"| {name} | " + " | ".join(typical("field", name, r) for r in summary_radii) + " | "
                  + " | ".join(typical("mask", name, r) for r in summary_radii) + f" | {cpu[name]:.3f} |")
    md.append("")
    for which, title in ((0, "Perimeter"), (1, "Area")):
        for kind, kind_title in (("field", "smooth fields"), ("mask", "binary masks")):
            md.append(f"## {title}, {kind_title}")
            md.append("")
            md.append("| tool | " + " | ".join(c for c, _ in columns) + " |")
            md.append("|---|" + "---|" * len(columns))
            for name in names:
                if which == 1 and name == "perimeter_crofton":
                    continue  # the same area as regionprops
                label = "regionprops" if which == 1 and name == "regionprops perimeter" else name
                md.append(f"| {label} | " + " | ".join(cell(kind, name, labels, which) for _, labels in columns) + " |")
            md.append("")

    md.append("## Non-square pixels")
    md.append("")
    md.append("The same shapes in physical units on pixels Ux wide and Uy high; perimeter / area error "
              "in percent, mean (worst) over the offsets. regionprops takes no pixel size in this "
              "version and is left out.")
    md.append("")
    heads = sorted({(label, ux, uy) for (label, ux, uy) in anisotropic}, key=lambda k: (k[1], k[2], k[0]))
    md.append("| tool | image | " + " | ".join(f"{label}, {ux:g} x {uy:g}" for label, ux, uy in heads) + " |")
    md.append("|---|---|" + "---|" * len(heads) + "")
    for name in names:
        for kind in ("field", "mask"):
            row = []
            for key in heads:
                errors = anisotropic[key].get((kind, name))
                if not errors:
                    row.append("-")
                    continue
                lm, lw = summary([e[0] for e in errors])
                am, aw = summary([e[1] for e in errors])
                row.append(f"{pct(lm)} ({pct(lw)}) / {pct(am)} ({pct(aw)})")
            if any(r != "-" for r in row):
                md.append(f"| {name} | {kind} | " + " | ".join(row) + " |")
    md.append("")

    md.append(f"## CPU time, {size[1]} x {size[0]} field of 256 disks")
    md.append("")
    md.append(f"Least CPU time (user + system) of {rounds} runs, reading the file included; Python's "
              "start and imports excluded. Errors of the total perimeter and area (radii 8 to 50).")
    md.append("")
    md.append("| tool | CPU s | perimeter error % | area error % |")
    md.append("|---|---|---|---|")
    for name, seconds, le, ae in times:
        md.append(f"| {name} | {seconds:.3f} | {pct(le)} | {pct(ae)} |")
    md.append("")

    # Fitted figures that the README quotes.
    def disk_mean(kind, name, which, r):
        return summary([e[which] for e in results[f"disk r={r}"][(kind, name)]])[0]

    md.append("## Figures")
    md.append("")
    fit = [-disk_mean("field", "curvemeter 1", 0, r) * r * r for r in RADII if r >= 5]
    md.append("- curvemeter 1 on smooth disks, r = 5 and up: -(relative perimeter error) x r^2 = "
              + ", ".join(f"{v:.3f}" for v in fit) + "; the length falls short by about "
              + f"{2 * math.pi * float(np.median(fit)):.2f} / r pixels.")
    for which, what in ((0, "perimeter"), (1, "area")):
        gains = [1 - disk_mean("field", "curvemeter 8", which, r) / disk_mean("field", "curvemeter 1", which, r)
                 for r in RADII]
        md.append(f"- Share of curvemeter 1's {what} error on smooth disks that segment 8 removes, r = "
                  + ", ".join(str(r) for r in RADII) + ": " + ", ".join(f"{100 * v:.0f} %" for v in gains) + ".")
    for kind in ("field", "mask"):
        pairs = [p for label in results for p in results[label][(kind, "agreement")]]
        differ = [tie for same, tie in pairs if not same]
        md.append(f"- {kind}s: curvemeter 1 and find_contours print the same length on {len(pairs) - len(differ)} "
                  f"of {len(pairs)} images; images that differ: {len(differ)}, with samples exactly at the "
                  f"level: {sum(differ)}.")
    grid_ratio = [1 + disk_mean("mask", "gridmeter", 0, r) for r in RADII]
    md.append("- gridmeter perimeter / 2 pi r on disk masks, r = " + ", ".join(str(r) for r in RADII) + ": "
              + ", ".join(f"{v:.4f}" for v in grid_ratio) + f" (4 / pi = {4 / math.pi:.4f}).")
    for name in ("curvemeter 1", "curvemeter 8", "find_contours", "perimeter_crofton"):
        means = [disk_mean("mask", name, 0, r) for r in RADII if r >= 10]
        md.append(f"- {name} on disk masks, r = 10 and up: perimeter error {pct(min(means))} to {pct(max(means))} %.")
    md.append("")

    # The volumes' section is docs/surface-accuracy.py's: kept as it stands.
    path = os.path.join(out_dir, "accuracy.md")
    volumes = ""
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
        at = text.find("\n## Volumes")
        volumes = text[at:] if at >= 0 else ""
    with open(path, "w") as f:
        f.write("\n".join(md) + volumes)
    print("\n".join(md))
    plot(results, os.path.join(out_dir, "accuracy.png"))


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from matplotlib.lines import Line2D

    styles = {  # tool: (colour, marker, marker size, line)
        "gridmeter": ("#7f7f7f", "s", 7, "-"),
        "curvemeter 1": ("#1f77b4", "o", 9, "-"),
        "curvemeter 8": ("#08306b", "D", 5, "-"),
        "find_contours": ("#ff7f0e", "x", 8, ":"),
        "regionprops perimeter": ("#2ca02c", "^", 8, "--"),
        "perimeter_crofton": ("#d62728", "v", 7, "-"),
        "OpenCV": ("#9467bd", "+", 9, "--"),
    }
    handles = [Line2D([], [], color=c, marker=m, markersize=z, linestyle=l, linewidth=1.2, label=name)
               for name, (c, m, z, l) in styles.items()]
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.8), sharey=True)
    for ax, kind, title in ((axes[0], "field", "smooth 16-bit fields"), (axes[1], "mask", "binary masks")):
        for name, (colour, marker, size, line) in styles.items():
            errors = [[e[0] for e in results[f"disk r={r}"][(kind, name)]] for r in RADII]
            y = [float(np.mean(np.abs(e))) for e in errors]
            ax.plot(RADII, y, line, color=colour, linewidth=1.2, zorder=2)
            for r, e, v in zip(RADII, errors, y):  # hollow: too short on average
                ax.plot([r], [v], marker, color=colour, markersize=size,
                        markerfacecolor=colour if np.mean(e) >= 0 else "white", zorder=3)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xticks(RADII)
        ax.set_xticklabels([str(r) for r in RADII])
        ax.set_title(f"Disks, {title}")
        ax.set_xlabel("radius (pixels)")
        ax.grid(True, which="major", alpha=0.35)
    axes[0].set_ylabel("mean |relative perimeter error| over offsets")
    axes[0].yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{100 * v:g} %"))
    for ax in axes:
        ax.legend(handles=handles, loc="lower left", fontsize=8, framealpha=0.9)
    fig.text(0.5, 0.005, "filled marker: too long on average; hollow: too short. On smooth fields curvemeter 1, "
             "curvemeter 8 and find_contours coincide at this scale.", ha="center", fontsize=8.5)
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    fig.savefig(path, dpi=110)


if __name__ == "__main__":
    main()
