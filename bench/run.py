#!/usr/bin/python3
"""Times both programs against their peers, side by side, and prints a table.

Each workload runs every command once per round, in alternating order, and
keeps each command's least CPU time over the rounds, the measure least
disturbed by a shared machine, and our peak resident size. Our programs and
the libtiff peer are timed by the user + system time of their process. The
Python peers are timed in-process (see inprocess.py): each round starts the
peer with `--time 1`, which imports everything, measures once to warm up and
then once timed, so that its timed runs alternate with ours and are as many.

Every peer's output is checked against ours before it is timed: the same
line for the peers that count pixel sides, or within a tolerance for the
peers that trace the iso-line another way; their differences are printed
under the table, with our memory use and the speed targets (for
information: the script does not fail on them).

    bench/run.py BUILD IMAGES [ROUNDS]
"""
import os
import sys
import tempfile

BUILD, IMAGES = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

TARGET_RATIO = 0.7  # ours / fastest peer, at most
TARGET_LZW8_RATIO = 0.6  # the same for the 8-bit LZW image
TARGET_NOISE_RATIO = 0.75  # the same for LZW data that does not compress, against libtiff
TARGET_SUBCELLS = 400e6  # curvemeter segment 8, smooth or noise, sub-cells per second, at least
TARGET_REGIONS_RATIO = 0.3  # regionmeter, ours / fastest peer, at most
TARGET_SHAPES_RATIO = 0.5  # the same on stripes, a comb and a maze


class Peer:
    """A peer's command; `tolerance` is None when it must print our line
    exactly, else the relative difference allowed for (length, area)."""

    def __init__(self, name, argv, in_process=False, tolerance=None):
        self.name, self.argv, self.in_process, self.tolerance = name, argv, in_process, tolerance


class Workload:
    """`summary`, when set, turns our output into the line that the peers
    print (regionmeter's CSV into the number of regions and their area);
    `target`, when set, is the most ours / fastest peer may be."""

    def __init__(self, name, argv, data, peers, subcells=None, target=None, summary=None):
        self.name, self.argv, self.data, self.peers, self.subcells = name, argv, data, peers, subcells
        self.target, self.summary = target, summary


def regions_summary(csv):
    """The number of regions, a tab, and their total area."""
    lines = csv.splitlines()[1:]
    return "%d\t%f\n" % (len(lines), sum(float(line.split(",")[3]) for line in lines))


def ours(program, *args):
    return [os.path.join(BUILD, program)] + list(args)


def python_peer(name, script, *args, tolerance=None):
    return Peer(name, [PYTHON, os.path.join(HERE, script)] + list(args), True, tolerance)


def image(name):
    return os.path.join(IMAGES, name)


# Pixel chains against the interpolated iso-line (see opencv_peer.py): their
# diagonal steps make them a few per cent longer, and running half a pixel
# inside the iso-line they miss about half the length in area, 1.2 % of the
# region on the 2048x2048 image, 0.3 % on the 8192x8192 one.
OPENCV_TOLERANCE = (0.10, 0.02)
# Marching squares on the same field differs from us only by rounding and at
# exact ties.
SKIMAGE_TOLERANCE = (1e-6, 1e-6)


def workloads():
    result = []

    def gridmeter(name, path, threshold, samples, target=TARGET_RATIO, numpy=True):
        # Data: 2 bytes per sample, as the reader holds them. Pillow, under
        # the numpy peer, reads neither 12 bits nor FillOrder 2: there the
        # libtiff program alone.
        peers = [Peer("libtiff", [os.path.join(BUILD, "libtiff_stream_peer"), path, threshold])]
        if numpy:
            peers.append(python_peer("numpy", "numpy_peer.py", path, threshold))
        result.append(Workload("gridmeter " + name, ours("gridmeter", path, threshold), 2 * samples, peers,
                               target=target))

    for variant, label in (("none", "uncompressed"), ("lzw2", "LZW + differencing"), ("pb", "PackBits")):
        gridmeter("8192x8192 8-bit %s" % label, image("g8-%s.tif" % variant), "128", 8192 * 8192,
                  TARGET_LZW8_RATIO if variant == "lzw2" else TARGET_RATIO)
    gridmeter("4096x4096 16-bit LZW + differencing", image("g16-lzw2.tif"), "32768", 4096 * 4096)
    # LZW codes of about a byte each: what costs is the code. On noise the
    # level is the top sample value, which few samples reach, so that the
    # libtiff program's counting, a branch per side, is not slowed by
    # mispredictions and the decoding shows.
    for name, path, threshold, samples in (
            ("8192x8192 8-bit noise, LZW, FillOrder 2", "n8-lzw-fill2.tif", "255", 8192 * 8192),
            ("8192x8192 8-bit noise, LZW", "n8-lzw.tif", "255", 8192 * 8192),
            ("4096x4096 16-bit noise, LZW + differencing", "n16-lzw2.tif", "65535", 4096 * 4096),
            ("8192x8192 12-bit, LZW", "g12-lzw.tif", "2048", 8192 * 8192),
            ("8192x8192 8-bit noise, LZW + differencing", "n8-lzw2.tif", "255", 8192 * 8192),
            ("64x1000000 8-bit noise, LZW + differencing, 1 row per strip", "narrow-lzw2-row.tif", "255",
             64 * 1000000)):
        gridmeter(name, image(path), threshold, samples, TARGET_NOISE_RATIO, numpy=False)
    # Rows of 1 bit: tifffile cannot map them, so the libtiff program alone.
    for variant, label in (("none", "uncompressed"), ("lzw", "LZW")):
        gridmeter("8192x8192 1-bit %s" % label, image("b1-%s.tif" % variant), "1", 8192 * 8192, numpy=False)

    def curvemeter(size, path, segment, peers, kind=""):
        # Data: 8 bytes per point of the framed field; the segment's
        # sub-cells are (size + 1)^2 cells of segment^2 each.
        result.append(Workload("curvemeter %dx%d 8-bit%s segment %s" % (size, size, kind, segment),
                               ours("curvemeter", path, segment, "127.5"), 8 * (size + 2) ** 2, peers,
                               (size + 1) ** 2 * int(segment) ** 2))

    path = image("c8-none.tif")
    curvemeter(2048, path, "1", [python_peer("OpenCV", "opencv_peer.py", path, "127.5", tolerance=OPENCV_TOLERANCE),
                                 python_peer("scikit-image", "skimage_peer.py", path, "127.5",
                                             tolerance=SKIMAGE_TOLERANCE)])
    path = image("g8-none.tif")
    curvemeter(8192, path, "1", [python_peer("OpenCV", "opencv_peer.py", path, "127.5", tolerance=OPENCV_TOLERANCE)])
    curvemeter(2048, image("c8-none.tif"), "8", [])
    # Noise: nearly every cell takes the sub-grid.
    curvemeter(4096, image("cn8-none.tif"), "1", [], " noise")
    curvemeter(4096, image("cn8-none.tif"), "8", [], " noise")

    # Every region apart, on about 100 000 blobs. The peers label the pixel
    # grid: the same regions and areas as --grid; the surface's regions are
    # as many within 1 %, and their area within 5 % (the iso-line runs about
    # half a pixel inside the pixel outline).
    path = image("blobs.tif")
    peers = lambda tolerance: [
        python_peer("OpenCV", "opencv_regions_peer.py", path, "128", tolerance=tolerance),
        python_peer("scikit-image", "skimage_regions_peer.py", path, "128", tolerance=tolerance)]
    result.append(Workload("regionmeter --grid 8192x8192 8-bit, 100k blobs", ours("regionmeter", "--grid", path, "128"),
                           8192 * 8192, peers(None), target=TARGET_REGIONS_RATIO,
                           summary=regions_summary))
    result.append(Workload("regionmeter 8192x8192 8-bit, 100k blobs, segment 1", ours("regionmeter", path, "127.5"),
                           8192 * 8192, peers((0.01, 0.05)), target=TARGET_REGIONS_RATIO,
                           summary=regions_summary))
    # Regions that stay open over many rows (make_images.py): thousands of
    # stripes, a comb of as many teeth, a maze of one-pixel corridors, on
    # 0/255 samples, where the surface's regions are the grid's and their
    # area within 0.1 %.
    for size in (8192, 16384):
        for kind, label in (("stripes", "%d stripes" % (size // 2)), ("comb", "a comb of %d teeth" % (size // 2)),
                            ("maze", "a maze")):
            path = image("%s-%d.tif" % (kind, size))
            peers = lambda tolerance: [
                python_peer("OpenCV", "opencv_regions_peer.py", path, "128", tolerance=tolerance),
                python_peer("scikit-image", "skimage_regions_peer.py", path, "128", tolerance=tolerance)]
            name = "%dx%d 8-bit, %s" % (size, size, label)
            result.append(Workload("regionmeter --grid " + name, ours("regionmeter", "--grid", path, "128"),
                                   size * size, peers(None), target=TARGET_SHAPES_RATIO, summary=regions_summary))
            result.append(Workload("regionmeter %s, segment 1" % name, ours("regionmeter", path, "127.5"),
                                   size * size, peers((0.0, 0.001)), target=TARGET_SHAPES_RATIO,
                                   summary=regions_summary))
    return result


def run(argv):
    """Runs a command; returns its status, output, error output, CPU seconds
    (user + system) and peak KB."""
    # Left in place, these pick a slower numpy kernel than a user would get.
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"  # the peers' shared module stays out of the tree
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, out.fileno(), 1), (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
        out.seek(0)
        err.seek(0)
        return (os.waitstatus_to_exitcode(status), out.read().decode(), err.read().decode(),
                usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


def peak_kb(argv):
    """Our program's peak resident size, by GNU time: a process started from
    this interpreter would count the interpreter's own pages as its peak."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv)
        return int(report.read().split()[-1])


def run_timed(name, peer):
    """Runs an in-process peer for one timed measure; returns its result line
    and its CPU seconds."""
    status, out, err, _, _ = run(peer.argv[:2] + ["--time", "1"] + peer.argv[2:])
    lines = out.splitlines()
    if status != 0 or len(lines) != 2 or not lines[1].startswith("cpu "):
        sys.exit("%s: %s failed: %r %s" % (name, peer.name, out, err))
    return lines[0] + "\n", float(lines[1].split()[1])


def differences(mine, theirs):
    """Their (length, area) relative to ours."""
    return [(float(y) - float(x)) / max(abs(float(x)), 1.0) for x, y in zip(mine.split(), theirs.split())]


def agree(mine, theirs, tolerance):
    if tolerance is None:
        return mine == theirs
    return len(theirs.split()) == 2 and all(abs(d) <= t for d, t in zip(differences(mine, theirs), tolerance))


def measure(workload):
    """Checks every peer's output against ours, then times them all; returns
    the least seconds by command, our peak KB and the agreement notes."""
    status, line, err, _, _ = run(workload.argv)
    if status != 0:
        sys.exit("%s: ours failed: %s" % (workload.name, err))
    if workload.summary:
        line = workload.summary(line)
    if err:  # libtiff ends a strip whose table just filled with a clear code
        print("%s: %d warning lines, e.g. %s" % (workload.name, err.count("\n"), err.splitlines()[0]), file=sys.stderr)
    notes = []
    for peer in workload.peers:
        status, theirs, err, _, _ = run(peer.argv)
        if status != 0 or not agree(line, theirs, peer.tolerance):
            sys.exit("%s: %s disagrees: ours %r, theirs %r %s" % (workload.name, peer.name, line, theirs, err))
        if peer.tolerance is not None:
            length, area = differences(line, theirs)
            notes.append("%s, %s: %s %+.3g %%, area %+.3g %% relative to ours (allowed %g %%, %g %%)" % (
                workload.name, peer.name, "regions" if workload.summary else "length", 100 * length, 100 * area,
                100 * peer.tolerance[0], 100 * peer.tolerance[1]))

    commands = [("ours", None)] + [(peer.name, peer) for peer in workload.peers]
    best = {label: float("inf") for label, _ in commands}
    for round_ in range(ROUNDS):
        for label, peer in (commands if round_ % 2 == 0 else commands[::-1]):
            if peer is None:
                _, _, _, seconds, _ = run(workload.argv)
            elif peer.in_process:
                theirs, seconds = run_timed(workload.name, peer)
                if not agree(line, theirs, peer.tolerance):
                    sys.exit("%s: %s changed its result: %r" % (workload.name, peer.name, theirs))
            else:
                _, _, _, seconds, _ = run(peer.argv)
            best[label] = min(best[label], seconds)
    peak = peak_kb(workload.argv)
    return best, peak, notes


def main():
    rows = []
    for workload in workloads():
        rows.append((workload,) + measure(workload))
        print("done: %s" % workload.name, file=sys.stderr)

    print("| workload | ours (s) | peers (s) | ours / fastest peer | our peak MB |")
    print("|---|---|---|---|---|")
    targets, memory, agreement = [], [], []
    for workload, best, peak, notes in rows:
        peers = {k: v for k, v in best.items() if k != "ours"}
        fastest = min(peers.values()) if peers else None
        ratio = best["ours"] / fastest if fastest else None
        if peers:
            peer_text = ", ".join("%s %.3f" % (k, v) for k, v in peers.items())
        elif workload.subcells:
            peer_text = "- (%.0f million sub-cells per second)" % (workload.subcells / best["ours"] / 1e6)
        else:
            peer_text = "-"
        print("| %s | %.3f | %s | %s | %.1f |" % (
            workload.name, best["ours"], peer_text, "%.2f" % ratio if ratio else "-", peak / 1024))

        agreement.extend(notes)
        limit = 1.05 * workload.data + 16 * 2 ** 20
        memory.append("%s: peak %.1f MB, data %.1f MB, peak / (1.05 data + 16 MB) %.2f" % (
            workload.name, peak / 1024, workload.data / 2 ** 20, peak * 1024 / limit))

        if workload.target is not None:
            targets.append((ratio <= workload.target, "%s: ours / fastest peer %.2f, at most %.2f" % (
                workload.name, ratio, workload.target)))
        elif workload.name.startswith("curvemeter") and workload.name.endswith("segment 1") and "OpenCV" in best:
            opencv = best["ours"] / best["OpenCV"]
            targets.append((opencv <= TARGET_RATIO, "%s: ours / OpenCV %.2f, at most %.1f" % (
                workload.name, opencv, TARGET_RATIO)))
        elif workload.name.endswith("segment 8"):
            rate = workload.subcells / best["ours"]
            targets.append((rate >= TARGET_SUBCELLS, "%s: %.0f million sub-cells per second, at least %.0f" % (
                workload.name, rate / 1e6, TARGET_SUBCELLS / 1e6)))

    print()
    print("Peers that trace the outline another way:")
    for note in agreement:
        print("  " + note)
    print("Memory:")
    for line in memory:
        print("  " + line)
    print("Targets (for information):")
    for passed, text in targets:
        print("  %s %s" % ("PASS" if passed else "FAIL", text))


if __name__ == "__main__":
    main()
