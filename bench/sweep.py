#!/usr/bin/python3
"""Times sweepmeter on 8192 x 8192 8-bit images, one smooth and one of noise,
at all 256 levels, against what a user would run instead, and prints a table
and the speed targets (for information: the script does not fail on them).

- The pixel columns and Euler numbers (--grid-only) against netpbm's
  pgmminkowski on the same samples written as PGM: both give the region's
  pixels and an Euler number at every level, which must agree with ours
  (pgmminkowski's is the 8-connected one).
- The whole sweep at segment 1 against one curvemeter run at one level
  (smooth image) and against 256 of them (noise: one run timed, times 256).
- The curve pieces per second: the pieces that the sweep measures, one per
  cell and level that the level crosses, over the whole sweep's CPU time.
- Once, scikit-image's functions in a loop over 16 levels of a 4096 x 4096
  corner of the smooth image, scaled to 256 levels of 8192 x 8192 (x 64).

Commands alternate over the rounds, each keeping its least CPU time (user +
system, by the process's resource usage); our peak resident size is GNU
time's.

    bench/sweep.py BUILD IMAGES [ROUNDS]
"""
import os
import sys
import tempfile
import time

import numpy as np
import tifffile

BUILD, IMAGES = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
SIZE = 8192

TARGET_GRID = 0.5  # --grid-only / pgmminkowski, at most (aim: 0.3)
TARGET_SMOOTH = 10.0  # smooth: whole sweep / one curvemeter run, at most
TARGET_NOISE = 0.25  # noise: whole sweep / 256 curvemeter runs, at most
TARGET_PIECES = 100e6  # curve pieces per second, at least (aim)


def run(argv):
    """Runs a command; returns its status, output, error output, CPU seconds
    and peak KB (of the process alone: posix_spawn, then wait4)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        pid = os.posix_spawn(argv[0], argv, dict(os.environ), file_actions=[
            (os.POSIX_SPAWN_DUP2, out.fileno(), 1), (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
        out.seek(0)
        err.seek(0)
        return (os.waitstatus_to_exitcode(status), out.read().decode(), err.read().decode(),
                usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


def peak_kb(argv):
    """Our program's peak resident size, by GNU time: a process started from
    this interpreter, which holds the images, would count its pages too."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv)
        return int(report.read().split()[-1])


def images():
    """The smooth image of bench/make_images.py (g8-none.tif) and a noise
    image, each with its PGM twin."""
    paths = {"smooth": os.path.join(IMAGES, "g8-none.tif"), "noise": os.path.join(IMAGES, "n8-none.tif")}
    if not os.path.exists(paths["noise"]):
        rng = np.random.default_rng(8)
        tifffile.imwrite(paths["noise"], rng.integers(0, 256, (SIZE, SIZE), dtype=np.uint8), photometric="minisblack")
    samples = {}
    for name, path in paths.items():
        samples[name] = tifffile.imread(path)
        pgm = path[:-4] + ".pgm"
        if not os.path.exists(pgm):
            with open(pgm, "wb") as f:
                f.write(b"P5\n%d %d\n255\n" % (SIZE, SIZE))
                f.write(samples[name].tobytes())
    return paths, samples


def pieces(a):
    """The cells that each of the levels 0 to 255 crosses, summed: for a cell
    of the framed field (frame 0) with corners lo to hi, the levels lo < L <= hi."""
    f = np.pad(a.astype(np.int16), 1)
    total = 0
    for y in range(0, f.shape[0] - 1, 1024):  # cell rows y to y + 1023, a block at a time
        block = f[y:y + 1025]
        hi = np.maximum(np.maximum(block[:-1, :-1], block[:-1, 1:]), np.maximum(block[1:, :-1], block[1:, 1:]))
        lo = np.minimum(np.minimum(block[:-1, :-1], block[:-1, 1:]), np.minimum(block[1:, :-1], block[1:, 1:]))
        total += int((hi.astype(np.int64) - lo).sum())
    return total


def check_against_pgmminkowski(name, csv_text, mink_text):
    """Our region pixels and euler8 against pgmminkowski's tiles and Euler
    number, level by level."""
    ours = [line.split(",") for line in csv_text.splitlines()[1:]]
    theirs = [line.split() for line in mink_text.splitlines() if line and not line.startswith("#")]
    if len(ours) != 256 or len(theirs) != 256:
        sys.exit("%s: %d levels against pgmminkowski's %d" % (name, len(ours), len(theirs)))
    for o, t in zip(ours, theirs):
        if float(o[2]) != float(t[1]) or o[4] != t[-1]:
            sys.exit("%s, level %s: area %s and euler8 %s against pgmminkowski's %s and %s" % (
                name, o[0], o[2], o[4], t[1], t[-1]))


def least(commands):
    """Each command's least CPU seconds over the rounds, in alternating order."""
    best = [float("inf")] * len(commands)
    for round_ in range(ROUNDS):
        order = list(range(len(commands)))
        if round_ % 2:
            order.reverse()
        for k in order:
            status, _, err, seconds, _ = run(commands[k])
            if status != 0:
                sys.exit("%s failed: %s" % (commands[k], err))
            best[k] = min(best[k], seconds)
    return best


def skimage_loop(a):
    """scikit-image's per-level functions in a loop over 16 levels of a
    4096 x 4096 corner, CPU seconds, each scaled by 16 (levels) x 4 (area)."""
    from skimage import measure
    corner = a[:4096, :4096]
    levels = range(8, 256, 16)
    result = {}
    for label, function in (("perimeter", lambda m: measure.perimeter(m)),
                            ("perimeter_crofton", lambda m: measure.perimeter_crofton(m)),
                            ("euler_number", lambda m: measure.euler_number(m)),
                            ("find_contours lengths", None)):
        start = time.process_time()
        for level in levels:
            if function is None:
                for c in measure.find_contours(corner, level - 0.5):
                    np.hypot(*np.diff(c, axis=0).T).sum()
            else:
                function(corner >= level)
        result[label] = (time.process_time() - start) * 64
    return result


def main():
    paths, samples = images()
    sweep = os.path.join(BUILD, "sweepmeter")
    curvemeter = os.path.join(BUILD, "curvemeter")
    rows, targets, notes = [], [], []
    for name in ("smooth", "noise"):
        tif, pgm = paths[name], paths[name][:-4] + ".pgm"
        grid_cmd, full_cmd = [sweep, "--grid-only", tif], [sweep, tif]
        mink_cmd, curve_cmd = ["/usr/bin/pgmminkowski", pgm], [curvemeter, tif, "128"]
        status, grid_out, err, _, _ = run(grid_cmd)
        _, mink_out, _, _, _ = run(mink_cmd)
        if status != 0:
            sys.exit("%s: sweepmeter failed: %s" % (name, err))
        check_against_pgmminkowski(name, grid_out, mink_out)
        status, full_out, err, _, _ = run(full_cmd)
        peak = peak_kb(full_cmd)
        if status != 0 or len(full_out.splitlines()) != 257:
            sys.exit("%s: sweepmeter failed: %s" % (name, err))
        if [line.split(",")[:5] for line in full_out.splitlines()[1:]] != [
                line.split(",") for line in grid_out.splitlines()[1:]]:
            sys.exit("%s: the grid columns differ with and without the curve" % name)
        grid_s, mink_s, full_s, curve_s = least([grid_cmd, mink_cmd, full_cmd, curve_cmd])
        n = pieces(samples[name])
        rows.append((name, grid_s, mink_s, full_s, curve_s, n, peak))
        targets.append((grid_s / mink_s <= TARGET_GRID, "%s: pixel columns and Euler numbers / pgmminkowski %.2f, "
                        "at most %.1f (aim 0.3)" % (name, grid_s / mink_s, TARGET_GRID)))
        if name == "smooth":
            targets.append((full_s / curve_s <= TARGET_SMOOTH, "smooth: whole sweep / one curvemeter run %.1f, at most %g" % (
                full_s / curve_s, TARGET_SMOOTH)))
        else:
            targets.append((full_s / (256 * curve_s) <= TARGET_NOISE,
                            "noise: whole sweep / 256 curvemeter runs %.3f, at most %g" % (
                                full_s / (256 * curve_s), TARGET_NOISE)))
        targets.append((n / full_s >= TARGET_PIECES, "%s: %.0f million curve pieces per second, at least %.0f (aim)" % (
            name, n / full_s / 1e6, TARGET_PIECES / 1e6)))
        notes.append("%s: our region pixels and euler8 agree with pgmminkowski's at all 256 levels" % name)
        print("done: sweep %s" % name, file=sys.stderr)

    print("| 8192x8192 8-bit, 256 levels | sweepmeter --grid-only (s) | pgmminkowski (s) | ratio | "
          "sweepmeter (s) | curvemeter, one level (s) | sweep / one run | curve pieces | pieces per s | our peak MB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, grid_s, mink_s, full_s, curve_s, n, peak in rows:
        print("| %s | %.3f | %.3f | %.2f | %.2f | %.3f | %.1f | %.3g | %.0f million | %.1f |" % (
            name, grid_s, mink_s, grid_s / mink_s, full_s, curve_s, full_s / curve_s, n, n / full_s / 1e6, peak / 1024))
    print()
    for note in notes:
        print("  " + note)
    print("Targets (for information):")
    for passed, text in targets:
        print("  %s %s" % ("PASS" if passed else "FAIL", text))
    if os.environ.get("SWEEP_SKIMAGE", "1") != "0":
        print()
        print("scikit-image in a loop, 16 levels of 4096x4096 scaled to 256 levels of 8192x8192 (CPU s):")
        for label, seconds in skimage_loop(samples["smooth"]).items():
            print("  %s: %.0f" % (label, seconds))


if __name__ == "__main__":
    main()
