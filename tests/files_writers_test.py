#!/usr/bin/python3
"""The wider reader (rif::TiffFile) against independent writers.

Every file is written here, at test time, by tifffile (its own Deflate,
tiles, BigTIFF, pages, planes, every sample kind, both byte orders), then
converted by libtiff's tiffcp (LZW, PackBits, Deflate and Zstd, with and
without predictors 2 and 3, tiles, planes, BigTIFF, byte orders, fill
order 2), libvips and ImageMagick; every row that tests/files_rows.cpp gives must
be the writer's array, bit for bit (as doubles, or as ReadRowU16's
samples). Run by CTest: files_writers_test.py FILES_ROWS.
"""
import itertools
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

ROWS = sys.argv[1]
failures = []
checked = 0


def run_rows(path, *words):
    done = subprocess.run([ROWS, path, *words], capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode()


def pages_of(output):
    """(index, width, height, kind, bits, samples as float64) per page."""
    pages, at = [], 0
    while at < len(output):
        end = output.index(b"\n", at)
        _, index, width, height, kind, bits = output[at:end].decode().split()
        width, height = int(width), int(height)
        at = end + 1
        size = width * height * 8
        values = np.frombuffer(output[at:at + size], "<f8").reshape(height, width)
        at += size
        pages.append((int(index), width, height, kind, int(bits), values))
    return pages


def same(expected, got):
    with np.errstate(invalid="ignore"):  # NaNs keep their payloads
        expected = np.asarray(expected).astype(np.float64)
    if expected.shape != got.shape:
        return False
    # Bit for bit, but a NaN is any NaN: a widening to double quiets a
    # signalling one, in numpy as in the reader.
    nan = np.isnan(expected)
    if not np.array_equal(nan, np.isnan(got)):
        return False
    return expected[~nan].tobytes() == got[~nan].tobytes()


def check(name, path, arrays, *words, channel=None):
    """The file's pages, channel `channel` of each, against `arrays`."""
    global checked
    checked += 1
    args = list(words)
    if channel is not None:
        args += ["--channel", str(channel)]
    if len(arrays) > 1:
        args += ["--pages", "all"]
    status, out, err = run_rows(path, *args)
    if status != 0 or err:
        failures.append(f"{name}: status {status}, {err.strip()}")
        return
    got = pages_of(out)
    if len(got) != len(arrays):
        failures.append(f"{name}: {len(got)} pages, not {len(arrays)}")
        return
    for k, (page, expected) in enumerate(zip(got, arrays)):
        if not same(expected, page[5]):
            failures.append(f"{name}: page {k} differs")


def channel_of(array, channel, planar):
    if array.ndim == 2:
        return array
    return array[channel] if planar else array[..., channel]


def tiffcp(source, target, *words):
    subprocess.run(["tiffcp", *words, source, target], check=True, capture_output=True)


def main():
    rng = np.random.default_rng(7)
    tmp = tempfile.mkdtemp(prefix="files_writers_")
    try:
        height, width = 29, 37  # neither a multiple of the tiles' 16
        kinds = {
            "u8": rng.integers(0, 256, (height, width), dtype=np.uint8),
            "u16": rng.integers(0, 65536, (height, width), dtype=np.uint16),
            "u32": rng.integers(0, 2**32, (height, width), dtype=np.uint32),
            "i8": rng.integers(-128, 128, (height, width), dtype=np.int8),
            "i16": rng.integers(-32768, 32768, (height, width), dtype=np.int16),
            "i32": rng.integers(-2**31, 2**31, (height, width), dtype=np.int32),
            "f16": (rng.standard_normal((height, width)) * 100).astype(np.float16),
            "f32": (rng.standard_normal((height, width)) * 1e6).astype(np.float32),
            "f64": rng.standard_normal((height, width)) * 1e-200,
        }
        for a in (kinds["f32"], kinds["f64"], kinds["f16"]):
            a[0, :3] = [np.inf, -np.inf, -0.0]

        # tifffile alone: its layouts and its Deflate, each kind, both byte
        # orders, classic and BigTIFF.
        for (name, a), order, big, layout in itertools.product(
                kinds.items(), "<>", (False, True), ("strips", "tiles", "zlib", "zlib-pred", "tiles-zlib")):
            if layout == "zlib-pred" and a.dtype.kind == "f":
                continue  # tifffile's floating-point predictor needs imagecodecs
            path = os.path.join(tmp, f"tf-{name}-{'be' if order == '>' else 'le'}-{int(big)}-{layout}.tif")
            options = dict(byteorder=order, bigtiff=big, photometric="minisblack")
            if layout in ("strips",):
                options["rowsperstrip"] = 7
            if layout.startswith("tiles"):
                options["tile"] = (16, 16)
            if "zlib" in layout:
                options["compression"] = "zlib"
            if layout == "zlib-pred":
                options["predictor"] = True
            tifffile.imwrite(path, a, **options)
            check(os.path.basename(path), path, [a])

        # Several samples per pixel, chunky and planar, each channel.
        rgb = rng.integers(0, 65536, (height, width, 3), dtype=np.uint16)
        for planar, tiled, comp in itertools.product((False, True), (False, True), (None, "zlib")):
            data = np.moveaxis(rgb, -1, 0).copy() if planar else rgb
            path = os.path.join(tmp, f"tf-rgb-{int(planar)}-{int(tiled)}-{comp}.tif")
            tifffile.imwrite(path, data, photometric="rgb", planarconfig="separate" if planar else "contig",
                             tile=(16, 16) if tiled else None, compression=comp, rowsperstrip=5)
            for c in range(3):
                check(f"{os.path.basename(path)} channel {c}", path, [channel_of(data, c, planar)], channel=c)
        status, _, err = run_rows(path)
        if status != 1 or err.strip() != f"{path} : 3 samples per pixel: choose one with --channel.":
            failures.append(f"several samples without a channel: {status} {err!r}")

        # Pages of different sizes and kinds, one after the other.
        path = os.path.join(tmp, "tf-pages.tif")
        pages = [kinds["u8"], kinds["f32"][:11, :5], kinds["i16"].T.copy()]
        with tifffile.TiffWriter(path, bigtiff=True) as writer:
            for k, page in enumerate(pages):
                writer.write(page, photometric="minisblack", compression="zlib" if k == 1 else None,
                             tile=(16, 16) if k == 2 else None)
        check("tf-pages.tif", path, pages)
        for k in range(len(pages)):
            check(f"tf-pages.tif page {k}", path, [pages[k]], "--page", str(k))
        status, _, err = run_rows(path, "--page", "3")
        if status != 1 or err.strip() != f"{path} : no page 3: the file has 3.":
            failures.append(f"page past the last: {status} {err!r}")

        # 1-bit samples (tifffile packs bools).
        bits = rng.integers(0, 2, (height, width)).astype(bool)
        path = os.path.join(tmp, "tf-bool.tif")
        tifffile.imwrite(path, bits)
        check("tf-bool.tif", path, [bits])

        # tiffcp's codecs and layouts from tifffile's plain files.
        words = {
            "none": ["-c", "none"], "lzw": ["-c", "lzw"], "lzw2": ["-c", "lzw:2"], "packbits": ["-c", "packbits"],
            "zip": ["-c", "zip"], "zip2": ["-c", "zip:2"], "zstd": ["-c", "zstd"], "zstd2": ["-c", "zstd:2"],
            "zip3": ["-c", "zip:3"], "zstd3": ["-c", "zstd:3"], "lzw3": ["-c", "lzw:3"],
        }
        layouts = {"strips": ["-r", "5"], "tiles": ["-t", "-w", "16", "-l", "16"]}
        extras = {"": [], "big": ["-8"], "be": ["-B"], "le": ["-L"], "fill2": ["-f", "lsb2msb"]}
        for (name, a), (codec, codec_words), (layout, layout_words) in itertools.product(
                kinds.items(), words.items(), layouts.items()):
            floating = a.dtype.kind == "f"
            if codec.endswith("3") and not floating:
                continue  # predictor 3 is for floats
            if codec.endswith("2") and floating:
                continue
            source = os.path.join(tmp, f"tf-{name}-le-0-strips.tif")
            for extra in (["", "big", "be"] if codec in ("zip2", "zstd", "lzw", "zip3") else [""]):
                path = os.path.join(tmp, f"cp-{name}-{codec}-{layout}-{extra}.tif")
                tiffcp(source, path, *codec_words, *layout_words, *extras[extra])
                expected = a
                if codec.endswith("3") and extra == "be":
                    # tiffcp swaps the samples of a big-endian file before
                    # its floating-point predictor, and so stores swapped
                    # values: its own reading, "tiffcp -c none", is the
                    # reference here.
                    plain = path + ".none.tif"
                    tiffcp(path, plain, "-c", "none")
                    expected = tifffile.imread(plain)
                    if np.array_equal(expected, a):
                        failures.append(f"{path}: tiffcp no longer swaps before predictor 3; drop this case")
                check(os.path.basename(path), path, [expected])
        for codec in ("none", "lzw", "packbits", "zip", "zstd"):
            path = os.path.join(tmp, f"cp-u16-{codec}-fill2.tif")
            tiffcp(os.path.join(tmp, "tf-u16-le-0-strips.tif"), path, *words[codec], "-f", "lsb2msb")
            check(os.path.basename(path), path, [kinds["u16"]])
        # Planes and tiles of several samples through tiffcp (which changes
        # the planar configuration of 8-bit samples alone).
        rgb = rng.integers(0, 256, (height, width, 3), dtype=np.uint8)
        source = os.path.join(tmp, "tf-rgb8.tif")
        tifffile.imwrite(source, rgb, photometric="rgb")
        for codec, layout in itertools.product(("lzw2", "zip", "zstd"), layouts):
            path = os.path.join(tmp, f"cp-rgb-{codec}-{layout}-separate.tif")
            tiffcp(source, path, *words[codec], *layouts[layout], "-p", "separate")
            for c in range(3):
                check(f"{os.path.basename(path)} channel {c}", path, [rgb[..., c]], channel=c)

        # libvips: its own TIFF writer (through libtiff), its codecs,
        # predictors, tiles and BigTIFF.
        if shutil.which("vips"):
            options = {
                "deflate-tiles": "compression=deflate,tile,tile-width=16,tile-height=16",
                "zstd": "compression=zstd,predictor=none",
                "lzw-big": "compression=lzw,predictor=horizontal,bigtiff",
                "deflate-pred-tiles-big": "compression=deflate,predictor=horizontal,tile,tile-width=16,"
                                          "tile-height=16,bigtiff",
                "packbits": "compression=packbits",
                "zstd-float": "compression=zstd,predictor=float,tile,tile-width=16,tile-height=16",
            }
            for (name, a), (option, words) in itertools.product(kinds.items(), options.items()):
                if name in ("f16", "f64", "i8", "u32", "i32"):
                    continue  # kinds vips does not read or write as they are ("samples out of range")
                floating = a.dtype.kind == "f"
                if ("float" in option) != floating or ("horizontal" in words and floating):
                    continue
                source = os.path.join(tmp, f"tf-{name}-le-0-strips.tif")
                path = os.path.join(tmp, f"vips-{name}-{option}.tif")
                subprocess.run(["vips", "copy", source, f"{path}[{words}]"], check=True, capture_output=True)
                check(os.path.basename(path), path, [a])

        # ImageMagick: 8 and 16 bits, Deflate and Zstd, tiles, and 12 bits.
        if shutil.which("convert"):
            for depth, a, kind in ((8, kinds["u8"], "u8"), (16, kinds["u16"], "u16")):
                pgm = os.path.join(tmp, f"im-{kind}.pgm")
                with open(pgm, "wb") as f:
                    f.write(b"P5 %d %d %d\n" % (width, height, 2**depth - 1))
                    f.write(a.astype(">u2" if depth == 16 else "u1").tobytes())
                for comp, tile in itertools.product(("Zip", "LZW", "None"), ("", "tile")):
                    path = os.path.join(tmp, f"im-{kind}-{comp}-{tile}.tif")
                    tiled = ["-define", "tiff:tile-geometry=16x16"] if tile else []
                    subprocess.run(["convert", pgm, "-depth", str(depth), "-compress", comp, *tiled, path],
                                   check=True, capture_output=True)
                    check(os.path.basename(path), path, [a])
            twelve = rng.integers(0, 4096, (height, width), dtype=np.uint16)
            pgm = os.path.join(tmp, "im-12.pgm")
            with open(pgm, "wb") as f:
                f.write(b"P5 %d %d 4095\n" % (width, height))
                f.write(twelve.astype(">u2").tobytes())
            path = os.path.join(tmp, "im-12.tif")
            subprocess.run(["convert", pgm, "-depth", "12", "-compress", "None", path], check=True,
                           capture_output=True)
            # ImageMagick rounds 12-bit values on the way in and out (100 is
            # stored as 98, read back as 96): the samples are the file's
            # bits, unpacked by numpy from the strips that tifffile finds.
            page = tifffile.TiffFile(path).pages[0]
            with open(path, "rb") as f:
                data = f.read()
            strips = b"".join(data[o:o + n] for o, n in zip(page.dataoffsets, page.databytecounts))
            row_bits = (width * 12 + 7) // 8 * 8
            bits = np.unpackbits(np.frombuffer(strips, np.uint8))[:row_bits * height].reshape(height, row_bits)
            weights = 1 << np.arange(11, -1, -1)
            samples = bits[:, :width * 12].reshape(height, width, 12).astype(np.int64) @ weights
            check("im-12.tif", path, [samples])
    finally:
        shutil.rmtree(tmp)

    for failure in failures:
        print("FAIL", failure)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
