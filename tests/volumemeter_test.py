#!/usr/bin/python3
"""volumemeter end to end, on stacks that tifffile writes as pages.

    volumemeter_test.py VOLUMEMETER VOLUME_PROBE

Every run is checked whole: standard output, standard error and exit
status. The figures come from VOLUME_PROBE (tests/volume_probe.cpp), which
feeds the same array to the library's VolumeMeter and VolumeRegions; its
faces are checked against numpy here, and its Euler numbers against
scikit-image by tests/volume_scipy_test.py. The stacks are written plain,
Deflate-compressed with and without the predictor, tiled, as BigTIFF and
big-endian, of 8 and 16 bits, and with several samples per pixel.
"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import tifffile
from scipy import ndimage

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/volumemeter"
PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tests/volume_probe"

HEADER = "volume,surface,euler6,euler26\n"
SWEEP_HEADER = "level,volume,surface,euler6,euler26\n"
REGIONS_HEADER = "x,y,z,voxels,volume,surface,euler,x0,y0,z0,x1,y1,z1,border\n"
WRITERS = {
    "plain": {},
    "deflate": {"compression": "zlib"},
    "predictor": {"compression": "zlib", "predictor": True},
    "tiles": {"tile": (16, 16)},
    "bigtiff": {"bigtiff": True},
    "big-endian": {"byteorder": ">"},
}


def run(*words):
    done = subprocess.run([PROGRAM, *words], capture_output=True)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def probe(volume, word, connectivity=26):
    depth, height, width = volume.shape
    data = f"{width} {height} {depth} {word} {connectivity}\n".encode() + volume.astype("<u2").tobytes()
    lines = subprocess.run([PROBE], input=data, capture_output=True, check=True).stdout.decode().splitlines()
    return [int(n) for n in lines[0].split()], [[int(n) for n in line.split()] for line in lines[1:]]


def number(value):
    """A double as the program prints it (std::to_chars, shortest), for the moderate values here."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def measures(voxels, fx, fy, fz, size):
    """Volume and surface as the library forms them from the counts."""
    ux, uy, uz = size
    return voxels * ((ux * uy) * uz), (fx * (uy * uz) + fy * (ux * uz)) + fz * (ux * uy)


def total_line(volume, word, size=(1.0, 1.0, 1.0)):
    (voxels, fx, fy, fz, euler6, euler26), _ = probe(volume, word)
    v, s = measures(voxels, fx, fy, fz, size)
    return f"{number(v)},{number(s)},{euler6},{euler26}\n"


def faces(mask, frame):
    framed = np.pad(mask, 1, constant_values=frame)
    return [int(np.count_nonzero(np.diff(framed, axis=axis))) for axis in (2, 1, 0)]


def stacks():
    rng = np.random.default_rng(7)
    noise = rng.integers(0, 5, (6, 9, 11)).astype(np.uint8)
    smooth = (ndimage.gaussian_filter(rng.random((9, 20, 17)), 1.5) * 60000).astype(np.uint16)
    yield "noise", noise, ["2", "-1", "0", "5"]
    yield "smooth", smooth, [str(int(np.median(smooth))), "-" + str(int(np.percentile(smooth, 30)))]


class Stack(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, volume, **options):
        path = os.path.join(self.folder.name, name + ".tif")
        tifffile.imwrite(path, volume, photometric="minisblack", **options)
        return path

    def test_one_level_against_the_library_and_numpy(self):
        for kind, volume, words in stacks():
            for writer, options in WRITERS.items():
                path = self.write(kind + writer, volume, **options)
                for word in words:
                    with self.subTest(kind=kind, writer=writer, word=word):
                        self.assertEqual(run(path, word), (0, HEADER + total_line(volume, word), ""))
                        # The probe's faces are numpy's.
                        level = int(word.lstrip("-"))
                        mask = volume <= level if word.startswith("-") else volume >= level
                        frame = 0 <= level if word.startswith("-") else 0 >= level
                        self.assertEqual(probe(volume, word)[0][1:4], faces(mask, frame))

    def test_voxel_sizes(self):
        _, volume, _ = next(stacks())
        path = self.write("sizes", volume)
        for size in [(0.5, 0.25, 2.0), (0.3, 1.7, 0.1), (1e-3, 4.0, 3.0)]:
            words = [str(u) for u in size]
            with self.subTest(size=size):
                self.assertEqual(run(path, *words, "2"), (0, HEADER + total_line(volume, "2", size), ""))
        # Options stand anywhere before "--"; a word after it is an operand.
        self.assertEqual(run("--", path, "1", "1", "1", "-2"), (0, HEADER + total_line(volume, "-2"), ""))

    def test_every_level_is_each_level(self):
        for kind, volume, _ in stacks():
            path = self.write(kind, volume, compression="zlib")
            top = int(volume.max()) + 1
            step = max(1, top // 12)
            for below in (False, True):
                with self.subTest(kind=kind, below=below):
                    sign = "-" if below else ""
                    words = ["--levels", f"0:{top}:{step}"] + (["--below"] if below else [])
                    want = SWEEP_HEADER + "".join(
                        sign + str(level) + "," + total_line(volume, sign + str(level))
                        for level in range(0, top + 1, step))
                    self.assertEqual(run(*words, path), (0, want, ""))
        # --sweep: every level of the samples' depth.
        _, volume, _ = next(stacks())
        path = self.write("all", volume)
        status, out, err = run("--sweep", path)
        lines = out.splitlines()
        self.assertEqual((status, err, len(lines)), (0, "", 1 + 256))
        self.assertEqual(lines[3] + "\n", "2," + total_line(volume, "2"))

    def test_regions_as_they_close(self):
        for kind, volume, words in stacks():
            path = self.write(kind, volume, tile=(16, 16))
            for word in words:
                for connectivity in (6, 26):
                    with self.subTest(kind=kind, word=word, connectivity=connectivity):
                        _, regions = probe(volume, word, connectivity)
                        want = REGIONS_HEADER
                        for x, y, z, voxels, fx, fy, fz, euler, *box, border in regions:
                            v, s = measures(voxels, fx, fy, fz, (1.0, 1.0, 1.0))
                            want += ",".join([str(x), str(y), str(z), str(voxels), number(v), number(s), str(euler)]
                                             + [str(n) for n in box] + [str(border)]) + "\n"
                        got = run("--regions", "--connectivity", str(connectivity), path, word)
                        self.assertEqual(got, (0, want, ""))
                        # The filters leave out exactly the lines they name.
                        kept = [line for line in want.splitlines()[1:]
                                if int(line.split(",")[3]) >= 3 and line.endswith(",0")]
                        got = run(path, word, f"--connectivity={connectivity}", "--regions", "--min-voxels", "3",
                                  "--no-border")
                        self.assertEqual(got, (0, REGIONS_HEADER + "".join(line + "\n" for line in kept), ""))

    def test_a_channel_of_several(self):
        _, volume, _ = next(stacks())
        rgb = np.stack([volume, 4 - volume, volume // 2], axis=-1)
        path = self.write("rgb", rgb, planarconfig="contig")
        self.assertEqual(run("--channel", "1", path, "2"), (0, HEADER + total_line(4 - volume, "2"), ""))
        self.assertEqual(run(path, "2"), (1, "", path + " : 3 samples per pixel: choose one with --channel.\n"))
        self.assertEqual(run("--channel=3", path, "2"), (1, "", path + " : no channel 3: a pixel has 3 samples.\n"))

    def test_refusals(self):
        _, volume, _ = next(stacks())
        floats = self.write("floats", volume.astype(np.float32))
        signed = self.write("signed", volume.astype(np.int16))
        mixed = self.write("mixed", volume[0])
        tifffile.imwrite(mixed, volume[1, :, :5], photometric="minisblack", append=True)
        deeper = self.write("deeper", volume[0])
        tifffile.imwrite(deeper, volume[1].astype(np.uint16), photometric="minisblack", append=True)
        good = self.write("good", volume)
        usage = "usage : volumemeter [options] TIFF {Ux Uy Uz} threshold\n"
        sweep_usage = "usage : volumemeter --sweep|--levels FROM:TO[:STEP] [--below] TIFF {Ux Uy Uz}\n"
        cases = [
            ([floats, "1"], floats + " : page 0 holds floating-point samples of 32 bits; volumemeter takes "
             "unsigned samples of at most 16 bits.\n"),
            ([signed, "1"], signed + " : page 0 holds signed samples of 16 bits; volumemeter takes "
             "unsigned samples of at most 16 bits.\n"),
            ([mixed, "1"], mixed + " : page 1 is 5 x 9 of 8 bits, page 0 11 x 9 of 8 bits: the pages of a volume "
             "must all be one size and depth.\n"),
            ([deeper, "1"], deeper + " : page 1 is 11 x 9 of 16 bits, page 0 11 x 9 of 8 bits: the pages of a "
             "volume must all be one size and depth.\n"),
            ([os.path.join(self.folder.name, "none.tif"), "1"],
             os.path.join(self.folder.name, "none.tif") + " : file not found.\n"),
            ([good], usage),
            ([good, "1", "1", "1"], usage),
            (["--sweep", good, "1"], sweep_usage),
            ([good, "2.5"], "not a whole number: 2.5.\n"),
            ([good, "1", "x", "1", "2"], "not a number: x.\n"),
            (["--levels", "3:1", good], "bad levels 3:1: FROM:TO or FROM:TO:STEP, whole numbers with 0 <= FROM "
             "<= TO <= 65535 and STEP >= 1.\n"),
            (["--levels"], "missing value for --levels.\n"),
            (["--regions", "--connectivity", "8", good, "1"], "bad connectivity 8: 6 or 26.\n"),
            (["--regions", "--min-voxels", "-1", good, "1"], "bad minimum voxels -1: a whole number.\n"),
            (["--connectivity", "6", good, "1"], "--connectivity needs --regions.\n"),
            (["--no-border", good, "1"], "--no-border needs --regions.\n"),
            (["--below", good, "1"], "--below needs --sweep or --levels (at one level, the threshold -N selects "
             "below N).\n"),
            (["--regions", "--sweep", good, "1"], "--regions measures one level: leave out --sweep and --levels.\n"),
            (["--channel", "x", good, "1"], "bad channel x: a whole number, 0 for the first sample of each pixel.\n"),
            (["--grid", good, "1"], "unknown option --grid: volumemeter --help lists the options.\n"),
        ]
        for words, err in cases:
            with self.subTest(words=words):
                self.assertEqual(run(*words), (1, "", err))

    def test_the_voxel_size_from_the_file(self):
        _, volume, words = next(stacks())
        word = words[0]
        ome = {"axes": "ZYX", "PhysicalSizeX": 0.5, "PhysicalSizeY": 0.25, "PhysicalSizeXUnit": "um"}
        # The file's sizes in the one unit that rif::RecordedPixelSize chooses for x and y, z taken into it
        # (tifffile writes OME-XML to files named .ome.tif).
        cases = [
            ("imagej", {"imagej": True, "resolution": (2, 4), "metadata": {"axes": "ZYX", "unit": "um",
                                                                             "spacing": 2.5}}, (0.5, 0.25, 2.5)),
            ("z-in-nm.ome", {"metadata": dict(ome, PhysicalSizeZ=2, PhysicalSizeZUnit="nm")}, (0.5, 0.25, 0.002)),
            ("z-in-um.ome", {"metadata": dict(ome, PhysicalSizeZ=3)}, (0.5, 0.25, 3.0)),
            ("in-nm.ome", {"metadata": {"axes": "ZYX", "PhysicalSizeX": 250, "PhysicalSizeXUnit": "nm",
                                        "PhysicalSizeZ": 1.5, "PhysicalSizeZUnit": "um"}}, (250.0, 250.0, 1500.0)),
        ]
        for name, options, size in cases:
            path = self.write(name, volume, **options)
            given = [str(u) for u in size]
            with self.subTest(name=name):
                want = (0, HEADER + total_line(volume, word, size), "")
                self.assertEqual(run("--pixel-size", "file", path, word), want)
                self.assertEqual(run("--pixel-size=file", "--regions", path, word),
                                 run("--regions", path, *given, word))
                self.assertEqual(run("--levels", "0:4", path, "--pixel-size", "file"),
                                 run("--levels", "0:4", path, *given))
        plain = self.write("plain", volume)
        flat = self.write("flat", volume, imagej=True, resolution=(2, 4), metadata={"axes": "ZYX", "unit": "um"})
        ome_flat = self.write("flat.ome", volume, metadata=ome)
        none = os.path.join(self.folder.name, "none.tif")
        no_size = "no pixel size recorded (OME-XML, ImageJ's description or a resolution other than 72 dpi): give " \
                  "Ux Uy Uz.\n"
        no_spacing = "no distance between pages recorded (OME-XML's PhysicalSizeZ or ImageJ's spacing=): give " \
                     "Ux Uy Uz.\n"
        for words, err in [
            ([plain, word], plain + " : " + no_size),
            ([flat, word], flat + " : " + no_spacing),
            (["--sweep", ome_flat], ome_flat + " : " + no_spacing),
            ([none, word], none + " : file not found.\n"),
            ([plain, "1", "1", "1", word], "--pixel-size file and Ux Uy Uz exclude each other.\n"),
        ]:
            with self.subTest(words=words):
                self.assertEqual(run("--pixel-size", "file", *words), (1, "", err))
        self.assertEqual(run("--pixel-size", "um", plain, word), (1, "", "bad pixel size um: --pixel-size takes the "
                                                                         "word file.\n"))

    def test_a_broken_page_after_closed_regions(self):
        # The first two slices hold a blob (on the volume's edge), then the Deflate data of page 4 is garbage:
        # the region closed before it is printed, then the reader's message.
        volume = np.zeros((6, 8, 8), np.uint8)
        volume[0:2, 1:3, 1:3] = 9
        path = self.write("broken", volume, compression="zlib")
        with tifffile.TiffFile(path) as tiff:
            offset, count = tiff.pages[4].dataoffsets[0], tiff.pages[4].databytecounts[0]
        with open(path, "r+b") as f:
            f.seek(offset)
            f.write(bytes([0xFF]) * count)
        status, out, err = run("--regions", path, "5")
        self.assertEqual(status, 1)
        self.assertEqual(out, REGIONS_HEADER + "1,1,0,8,8,24,1,1,1,0,2,2,1,1\n")
        self.assertTrue(err.startswith(path + " : ") and err.endswith(".\n") and err.count("\n") == 1, err)
        # At one level nothing is printed before the message, the same one.
        self.assertEqual(run(path, "5"), (1, "", err))

    def test_the_readme_example(self):
        # A shell of radius 8 to 15 pierced by a rod: README, "Volumes".
        z, y, x = np.mgrid[0:40, 0:40, 0:40]
        r = np.sqrt((x - 19.5) ** 2 + (y - 19.5) ** 2 + (z - 19.5) ** 2)
        shell = ((r < 15) & (r > 8)).astype(np.uint8) * 200
        shell[5:35, 18:22, 18:22] = 200
        path = self.write("shell", shell, compression="zlib")
        self.assertEqual(run(path, "100"), (0, HEADER + "12408,5736,1,1\n", ""))
        self.assertEqual(run(path, "0.5", "0.5", "2", "100"), (0, HEADER + "6204,4374,1,1\n", ""))
        self.assertEqual(run("--regions", "--connectivity", "6", path, "-100"),
                         (0, REGIONS_HEADER + "19,17,12,1920,1920,1440,0,12,12,12,27,27,27,0\n"
                          "-1,-1,-1,49672,49672,4296,2,-1,-1,-1,40,40,40,1\n", ""))

    def test_help_version_and_lost_output(self):
        status, out, err = run("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage : volumemeter [options] TIFF [Ux Uy Uz] threshold\n"))
        status, out, err = run("x.tif", "--version", "1")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^volumemeter \d+\.\d+\.\d+\n$")
        _, volume, _ = next(stacks())
        path = self.write("lost", volume)
        with open("/dev/full", "w") as full:
            done = subprocess.run([PROGRAM, "--regions", path, "1"], stdout=full, capture_output=False,
                                  stderr=subprocess.PIPE)
        self.assertEqual((done.returncode, done.stderr.decode()), (1, "standard output : No space left on device.\n"))


if __name__ == "__main__":
    unittest.main()
