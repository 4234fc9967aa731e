#!/usr/bin/python3
"""The wider reader's benchmark: every row of a file read through
rif::TiffFile (files_bench) against libtiff reading the same rows
(libtiff_read_peer: strips a scanline at a time, tiles a row of tiles at a
time), by the least CPU time (user + system) of alternating runs; then the
peak memory of a 65536 x 65536 tiled BigTIFF read whole.

    files_bench.py BUILD IMAGES [ROUNDS]

BUILD holds files_bench and libtiff_read_peer; the images are made in
IMAGES once (tifffile writes them plain, tiffcp converts them).
"""
import os
import struct
import subprocess
import sys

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
    """65536 x 65536 8-bit BigTIFF of 512 x 512 Zstd tiles, all the same."""
    path = os.path.join(folder, "huge-tiled.tif")
    if os.path.exists(path):
        return path
    tile = (np.add.outer(np.arange(TILE), np.arange(TILE)) % 251).astype(np.uint8)
    small, packed = os.path.join(folder, "tile.tif"), os.path.join(folder, "tile-zstd.tif")
    tifffile.imwrite(small, tile, photometric="minisblack")
    subprocess.run(["tiffcp", "-c", "zstd", "-t", "-w", str(TILE), "-l", str(TILE), small, packed], check=True)
    page = tifffile.TiffFile(packed).pages[0]
    with open(packed, "rb") as f:
        f.seek(page.dataoffsets[0])
        data = f.read(page.databytecounts[0])
    tiles = (HUGE // TILE) ** 2
    entries = [(256, 16, 1, HUGE), (257, 16, 1, HUGE), (258, 3, 1, 8), (259, 3, 1, 50000), (262, 3, 1, 1),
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


def main():
    build, folder = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(folder, exist_ok=True)
    ours, peer = os.path.join(build, "files_bench"), os.path.join(build, "libtiff_read_peer")
    rows = []
    for name, (plain, size) in plain_images(folder).items():
        for conversion, words in CONVERSIONS.items():
            path = os.path.join(folder, f"{name}-{conversion}.tif")
            if not os.path.exists(path):
                subprocess.run(["tiffcp", *words, plain, path], check=True)
            a, _ = cpu([ours, path])
            b, _ = cpu([peer, path])
            if a != b:
                raise SystemExit(f"{path}: sums differ, {a!r} against {b!r}")
            best_ours = best_peer = float("inf")
            for _ in range(rounds):
                best_ours = min(best_ours, cpu([ours, path])[1])
                best_peer = min(best_peer, cpu([peer, path])[1])
            rows.append((f"{name} {size}x{size} {conversion}", best_ours, best_peer))
    print(f"{'file':40} {'ours s':>8} {'libtiff s':>10} {'ratio':>6}  target {TARGET}")
    missed = 0
    for name, a, b in rows:
        ratio = a / b if b > 0 else float("inf")
        missed += ratio > TARGET
        print(f"{name:40} {a:8.3f} {b:10.3f} {ratio:6.2f}{'  MISSED' if ratio > TARGET else ''}")
    huge = huge_tiled(folder)
    # The peak from /usr/bin/time, measured in the program's own process: a
    # child's ru_maxrss would include what this interpreter held when it
    # forked.
    timed = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", ours, huge], capture_output=True, text=True,
                           check=True)
    peak, user, system = timed.stderr.split()[-3:]
    peak, seconds = int(peak), float(user) + float(system)
    row_of_tiles = HUGE * TILE // 1024
    print(f"65536 x 65536 tiled BigTIFF read whole: {seconds:.2f} s CPU, peak {peak / 1024:.1f} MB; "
          f"a row of tiles is {row_of_tiles / 1024:.0f} MB, the bound {(row_of_tiles + 16 * 1024) / 1024:.0f} MB"
          + ("  MISSED" if peak > row_of_tiles + 16 * 1024 else ""))
    return 1 if missed or peak > row_of_tiles + 16 * 1024 else 0


if __name__ == "__main__":
    sys.exit(main())
