#!/usr/bin/python3
"""The wider reader's benchmark: every row of a file read through
rif::TiffFile (files_bench) against libtiff reading the same rows
(libtiff_read_peer: strips a scanline at a time, tiles a row of tiles at a
time), by the least CPU time (user + system) of alternating runs; then the
same files through the front ends, `sweepmeter --grid-only --levels L:L F`
and `regionmeter --grid F L`, against the peer counting the samples at or
above L (each count checked against the front end's); then the peak memory
of a 65536 x 65536 tiled BigTIFF read whole, by files_bench and through both
front ends.

    files_bench.py BUILD IMAGES [ROUNDS]

BUILD holds files_bench, libtiff_read_peer, sweepmeter and regionmeter; the
images are made in IMAGES once (tifffile writes them plain, tiffcp converts
them; the huge file is written here, every tile the same Deflate stream).
"""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
import tifffile

TARGET = 0.8  # ours / libtiff's CPU, at most (aim: 0.6)
CONVERSIONS = {
    "deflate-p2": ["-c", "zip:2"],
    "zstd": ["-c", "zstd"],
    "lzw-tiles512": ["-c", "lzw", "-t", "-w", "512", "-l", "512"],
    "deflate-tiles512": ["-c", "zip", "-t", "-w", "512", "-l", "512"],
}
HUGE, TILE = 65536, 512


def plain_images(folder):
    rng = np.random.default_rng(1)
    made = {}
    for bits, size in ((8, 8192), (16, 4096)):
        dtype = np.uint8 if bits == 8 else np.uint16
        top = 255 if bits == 8 else 65535
        y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
        smooth = ((np.sin(6 * x + 3 * y) * np.cos(5 * y - 2 * x) + 1) / 2 * top).astype(dtype)
        noise = rng.integers(0, top + 1, (size, size), dtype=dtype)
        for kind, data in (("smooth", smooth), ("noise", noise)):
            path = os.path.join(folder, f"{kind}{bits}-plain.tif")
            if not os.path.exists(path):
                tifffile.imwrite(path, data, photometric="minisblack", rowsperstrip=size)
            made[f"{kind}{bits}"] = (path, size)
    return made


def huge_tiled(folder):
    """65536 x 65536 8-bit BigTIFF of 512 x 512 Deflate tiles, all the same
    stream (a disc of 200 on 0: one region per tile), written here."""
    path = os.path.join(folder, "huge-tiled-deflate.tif")
    if os.path.exists(path):
        return path
    y, x = np.mgrid[0:TILE, 0:TILE]
    tile = np.where((x - TILE / 2) ** 2 + (y - TILE / 2) ** 2 < (TILE / 3) ** 2, 200, 0).astype(np.uint8)
    data = zlib.compress(tile.tobytes(), 6)
    tiles = (HUGE // TILE) ** 2
    entries = [(256, 16, 1, HUGE), (257, 16, 1, HUGE), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1),
               (322, 3, 1, TILE), (323, 3, 1, TILE)]
    data_at = 16
    ifd = data_at + len(data) + (len(data) & 1)
    tables = ifd + 8 + 9 * 20 + 8
    entries += [(324, 16, tiles, tables), (325, 16, tiles, tables + 8 * tiles)]
    out = bytearray(b"II" + struct.pack("<HHHQ", 43, 8, 0, ifd))
    out += data + b"\0" * (len(data) & 1)
    out += struct.pack("<Q", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3:
            out += struct.pack("<HHQH6x", tag, kind, count, value)
        else:
            out += struct.pack("<HHQQ", tag, kind, count, value)
    out += struct.pack("<Q", 0)
    out += struct.pack(f"<{tiles}Q", *([data_at] * tiles))
    out += struct.pack(f"<{tiles}Q", *([len(data)] * tiles))
    with open(path, "wb") as f:
        f.write(out)
    return path


def cpu(argv):
    """(stdout, user + system seconds) of one run."""
    with subprocess.Popen(argv, stdout=subprocess.PIPE) as process:
        out = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = status
    if status != 0:
        raise SystemExit(f"{argv} failed")
    return out, usage.ru_utime + usage.ru_stime


def best(argvs, rounds):
    """The least CPU of each command over alternating rounds."""
    times = [float("inf")] * len(argvs)
    for _ in range(rounds):
        for k, argv in enumerate(argvs):
            times[k] = min(times[k], cpu(argv)[1])
    return times


def peak(argv):
    """(peak resident MB, CPU seconds) of one run under /usr/bin/time -v,
    in the program's own process: a child's ru_maxrss would include what
    this interpreter held when it forked."""
    timed = subprocess.run(["/usr/bin/time", "-v", *argv], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, check=True)
    fields = dict(line.strip().rsplit(": ", 1) for line in timed.stderr.splitlines() if ": " in line)
    seconds = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
    return int(fields["Maximum resident set size (kbytes)"]) / 1024, seconds


def ratio_text(a, b):
    ratio = a / b if b > 0 else float("inf")
    return ratio, f"{ratio:6.2f}{'  MISSED' if ratio > TARGET else '        '}"


def main():
    build, folder = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(folder, exist_ok=True)
    ours, peer = os.path.join(build, "files_bench"), os.path.join(build, "libtiff_read_peer")
    sweep, region = os.path.join(build, "sweepmeter"), os.path.join(build, "regionmeter")
    files = []
    for name, (plain, size) in plain_images(folder).items():
        for conversion, words in CONVERSIONS.items():
            path = os.path.join(folder, f"{name}-{conversion}.tif")
            if not os.path.exists(path):
                subprocess.run(["tiffcp", *words, plain, path], check=True)
            files.append((f"{name} {size}x{size} {conversion}", path, 128 if "8" in name[-2:] else 32768, plain))
    missed = 0

    print("Reading alone: every row through rif::TiffFile against libtiff_read_peer (sums checked equal)")
    print(f"{'file':40} {'ours s':>8} {'libtiff s':>10} {'ratio':>6}  target {TARGET}")
    for label, path, _, _ in files:
        a, _ = cpu([ours, path])
        b, _ = cpu([peer, path])
        if a != b:
            raise SystemExit(f"{path}: sums differ, {a!r} against {b!r}")
        t_ours, t_peer = best([[ours, path], [peer, path]], rounds)
        ratio, text = ratio_text(t_ours, t_peer)
        missed += ratio > TARGET
        print(f"{label:40} {t_ours:8.3f} {t_peer:10.3f} {text}")

    # The front ends measure as they read: the measure's own cost, which
    # the peer's count does not have, is seen on the plain file (no
    # decoding, in the page cache). The last two columns compare what is
    # comparable: the CPU that decoding adds to each, the front end's
    # (sweepmeter's, regionmeter's) over its plain file's against libtiff's.
    print()
    print("Through the front ends at level L (128, 32768): sweepmeter --grid-only --levels L:L F and regionmeter")
    print("--grid F L against libtiff_read_peer F L (counts the samples >= L; checked equal to the front ends'),")
    print("and the CPU that decoding adds to each over the plain file (sweepmeter's, regionmeter's / libtiff's)")
    print(f"{'file':40} {'sweep s':>8} {'region s':>9} {'libtiff s':>10} {'sweep/lt':>8}{'':8} {'region/lt':>9}{'':8}"
          f" {'decoding +s: sweep, region, libtiff':>36}")
    plain_times = {}
    for label, path, level, plain in files:
        counted = int(cpu([peer, path, str(level)])[0])
        swept = cpu([sweep, "--grid-only", "--levels", f"{level}:{level}", path])[0].decode().splitlines()
        if int(swept[1].split(",")[2]) != counted:
            raise SystemExit(f"{path}: sweepmeter's area {swept[1]} against the count {counted}")
        regions = cpu([region, "--grid", path, str(level)])[0].decode().splitlines()[1:]
        if sum(int(line.split(",")[2]) for line in regions) != counted:
            raise SystemExit(f"{path}: regionmeter's pixels against the count {counted}")
        commands = [[sweep, "--grid-only", "--levels", f"{level}:{level}"], [region, "--grid"], [peer]]
        argv = [commands[0] + [path], commands[1] + [path, str(level)], commands[2] + [path, str(level)]]
        t_sweep, t_region, t_peer = best(argv, rounds)
        if plain not in plain_times:
            plain_times[plain] = best([commands[0] + [plain], commands[1] + [plain, str(level)],
                                       commands[2] + [plain, str(level)]], rounds)
        p_sweep, p_region, p_peer = plain_times[plain]
        r_sweep, s_text = ratio_text(t_sweep, t_peer)
        r_region, g_text = ratio_text(t_region, t_peer)
        missed += (r_sweep > TARGET) + (r_region > TARGET)
        print(f"{label:40} {t_sweep:8.3f} {t_region:9.3f} {t_peer:10.3f} {s_text:>14} {g_text:>15}"
              f" {t_sweep - p_sweep:11.3f} {t_region - p_region:7.3f} {t_peer - p_peer:7.3f}")
    print(f"{'(plain files: ' + ', '.join(f'{os.path.basename(k)} {v[0]:.3f} {v[1]:.3f} {v[2]:.3f}' for k, v in plain_times.items()) + ')'}")

    huge = huge_tiled(folder)
    row_of_tiles = HUGE * TILE / 2 ** 20
    bound = row_of_tiles + 16
    print()
    print(f"65536 x 65536 tiled BigTIFF (512 x 512 Deflate tiles, all one stream): a row of tiles is "
          f"{row_of_tiles:.0f} MB, the bound {bound:.0f} MB")
    for label, argv in (("read whole (files_bench)", [ours, huge]),
                        # One band at a time: N threads hold N bands.
                        ("sweepmeter --threads 1 --grid-only --levels 100:100",
                         [sweep, "--threads", "1", "--grid-only", "--levels", "100:100", huge]),
                        ("regionmeter --threads 1 --grid 100", [region, "--threads", "1", "--grid", huge, "100"])):
        mb, seconds = peak(argv)
        missed += mb > bound
        print(f"  {label:52} {seconds:7.2f} s CPU, peak {mb:6.1f} MB{'  MISSED' if mb > bound else ''}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
