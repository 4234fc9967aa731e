#!/usr/bin/python3
"""Times both programs against their peers, side by side, and prints a table.

Each workload runs every command once per round, in alternating order; the
table keeps each command's least CPU time (user + system) over the rounds,
the measure least disturbed by a shared machine, and our peak resident size.
Every peer's output is checked against ours before it is timed.

    bench/run.py BUILD IMAGES [ROUNDS]
"""
import os
import sys
import tempfile

BUILD, IMAGES = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


def ours(program, *args):
    return [os.path.join(BUILD, program)] + list(args)


def peer(script, *args):
    return [PYTHON, os.path.join(HERE, script)] + list(args)


def image(name):
    return os.path.join(IMAGES, name)


# name, our command, data bytes, [(peer name, command, tolerance)]
# A tolerance of 0 asks for the same line; otherwise the relative difference
# that each number may show (marching squares differs from us at exact ties).
def workloads():
    result = []
    for variant, label in (("none", "uncompressed"), ("lzw2", "LZW + differencing"), ("pb", "PackBits")):
        path = image("g8-%s.tif" % variant)
        result.append(("gridmeter 8192x8192 8-bit %s" % label, ours("gridmeter", path, "128"), 2 * 8192 * 8192,
                       [("libtiff", [os.path.join(BUILD, "libtiff_peer"), path, "128"], 0),
                        ("numpy", peer("numpy_peer.py", path, "128"), 0)]))
    path = image("g16-lzw2.tif")
    result.append(("gridmeter 4096x4096 16-bit LZW + differencing", ours("gridmeter", path, "32768"), 2 * 4096 * 4096,
                   [("libtiff", [os.path.join(BUILD, "libtiff_peer"), path, "32768"], 0),
                    ("numpy", peer("numpy_peer.py", path, "32768"), 0)]))
    path = image("c8-none.tif")
    field = 8 * 2050 * 2050
    result.append(("curvemeter 2048x2048 8-bit segment 1", ours("curvemeter", path, "1", "127.5"), field,
                   [("scikit-image", peer("skimage_peer.py", path, "127.5"), 1e-6)]))
    result.append(("curvemeter 2048x2048 8-bit segment 8", ours("curvemeter", path, "8", "127.5"), field, []))
    return result


def run(argv):
    """Runs a command; returns its status, output, CPU seconds and peak KB."""
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, out.fileno(), 1), (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
        out.seek(0)
        err.seek(0)
        return (os.waitstatus_to_exitcode(status), out.read().decode(), err.read().decode(),
                usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


def agree(mine, theirs, tolerance):
    a, b = [float(x) for x in mine.split()], [float(x) for x in theirs.split()]
    if tolerance == 0:
        return mine == theirs
    return all(abs(x - y) <= tolerance * max(abs(x), 1.0) for x, y in zip(a, b))


def main():
    rows = []
    for name, command, data, peers in workloads():
        status, line, err, _, _ = run(command)
        if status != 0:
            sys.exit("%s: ours failed: %s" % (name, err))
        if err:  # libtiff ends a strip whose table just filled with a clear code
            print("%s: %d warning lines, e.g. %s" % (name, err.count("\n"), err.splitlines()[0]), file=sys.stderr)
        for peer_name, peer_command, tolerance in peers:
            status, theirs, err, _, _ = run(peer_command)
            if status != 0 or not agree(line, theirs, tolerance):
                sys.exit("%s: %s disagrees: ours %r, theirs %r %s" % (name, peer_name, line, theirs, err))
        commands = [("ours", command)] + [(p, c) for p, c, _ in peers]
        best = {label: float("inf") for label, _ in commands}
        peak = 0
        for round_ in range(ROUNDS):
            order = commands if round_ % 2 == 0 else commands[::-1]
            for label, argv in order:
                _, _, _, seconds, kb = run(argv)
                best[label] = min(best[label], seconds)
                if label == "ours":
                    peak = max(peak, kb)
        rows.append((name, line.strip(), best, peak, data))
        print("done: %s" % name, file=sys.stderr)

    print("| workload | ours (s) | peers (s) | ours / fastest peer | our peak MB | data MB | peak / (1.05 data + 16 MB) |")
    print("|---|---|---|---|---|---|---|")
    for name, line, best, peak, data in rows:
        peers = {k: v for k, v in best.items() if k != "ours"}
        fastest = min(peers.values()) if peers else None
        peer_text = ", ".join("%s %.3f" % (k, v) for k, v in peers.items()) or "-"
        ratio = "%.2f" % (best["ours"] / fastest) if fastest else "-"
        limit = 1.05 * data + 16 * 2 ** 20
        print("| %s | %.3f | %s | %s | %.1f | %.1f | %.2f |" % (
            name, best["ours"], peer_text, ratio, peak / 1024, data / 2 ** 20, peak * 1024 / limit))
        if name.endswith("segment 8"):
            subcells = 2049 * 2049 * 64
            print("|  | throughput: %.0f million sub-cells per second | | | | | |" % (subcells / best["ours"] / 1e6))


if __name__ == "__main__":
    main()
