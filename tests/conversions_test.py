#!/usr/bin/python3
"""Real files from the tools people use, against meterinfo and both programs.

    conversions_test.py BUILD_DIR

Each file is written by the tool that the README's conversion table names
(ImageMagick's convert, GraphicsMagick, libtiff's tiffcp, Pillow, tifffile,
GDAL); a tool that is not installed skips its cases. For every file the
programs refuse: meterinfo must quote the programs' own line, and both the
table's command and the one meterinfo prints must write a file that the
programs read, with the same result as the original samples where the
conversion keeps them. For files they read: Otsu's threshold as
scikit-image computes it, the pixel size, the phase of 1-bit scans. And the
README's figures on scikit-image's coins: curvemeter against find_contours
at the saddles, and the frame's area on both sides.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import tifffile
from PIL import Image
from skimage import data, filters, measure

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
GRIDMETER = os.path.join(BUILD, "gridmeter")
CURVEMETER = os.path.join(BUILD, "curvemeter")
METERINFO = os.path.join(BUILD, "meterinfo")
# ImageMagick's own convert, wherever PATH would lead; Debian's package puts
# it in /usr/bin.
CONVERT = "/usr/bin/convert"


def have(tool):
    return os.path.exists(tool) if tool.startswith("/") else shutil.which(tool) is not None


def run(command, cwd):
    """A shell command as the README prints it; its standard output."""
    done = subprocess.run(command, shell=True, cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, PATH="/usr/bin:/bin"))
    if done.returncode != 0:
        raise AssertionError(f"{command!r} failed: {done.stderr}")
    return done.stdout


def meter(program, path, *words):
    done = subprocess.run([program, path, *words], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def info(path):
    done = subprocess.run([METERINFO, "--json", path], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="meters-conversions-")
        cls.coins = data.coins()
        Image.fromarray(cls.coins).save(cls.path("coins.png"))
        tifffile.imwrite(cls.path("coins.tif"), cls.coins)  # uncompressed: the reference
        cls.reference = meter(GRIDMETER, cls.path("coins.tif"), "108")
        assert cls.reference[0] == 0
        rgb = np.stack([cls.coins, cls.coins // 2, 255 - cls.coins], axis=-1)
        Image.fromarray(rgb).save(cls.path("rgb.png"))
        alpha = np.stack([cls.coins, np.full_like(cls.coins, 255)], axis=-1)
        Image.fromarray(alpha, "LA").save(cls.path("alpha.png"))
        # A 1-bit scan: ink (black) where the coins are dark.
        Image.fromarray(cls.coins >= 108).convert("1").save(cls.path("page.png"))
        cls.ink = int((cls.coins < 108).sum())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def sh(self, command):
        return run(command, self.dir)

    def refused(self, name, message):
        """meterinfo quotes the programs' line for a refused file; its fix."""
        code, _, err = meter(GRIDMETER, self.path(name), "108")
        self.assertEqual(code, 1)
        self.assertEqual(err, f"{self.path(name)} : {message}\n")
        report = info(self.path(name))
        self.assertFalse(report["accepted"])
        self.assertEqual(report["message"], message)
        return report["fix"]

    def same_as_coins(self, name):
        self.assertEqual(meter(GRIDMETER, self.path(name), "108"), self.reference, name)

    def fixed(self, fix, name, out):
        """Runs meterinfo's fix, given for the absolute path, in the folder."""
        self.sh(fix.replace(self.path(""), ""))
        report = info(self.path(out))
        self.assertTrue(report["accepted"], report)

    # --- The newer front ends: meterinfo's commands that measure a file -----------------

    def test_meterinfo_commands_measure_what_only_the_newer_programs_read(self):
        made = {"rgb-channels.tif": None, "pages.tif": None}
        tifffile.imwrite(self.path("rgb-channels.tif"), np.stack([self.coins, self.coins // 2, 255 - self.coins], -1),
                         photometric="rgb")
        with tifffile.TiffWriter(self.path("pages.tif")) as t:
            for _ in range(3):
                t.write(self.coins, compression="zlib")
        if have(CONVERT):
            self.sh(f"{CONVERT} coins.png -compress zip deflate.tif")
            made["deflate.tif"] = None
        if have("tiffcp"):
            for name, options in (("zstd.tif", "-c zstd"), ("tiles.tif", "-t"), ("big.tif", "-8 -c lzw -t")):
                self.sh(f"tiffcp {options} coins.tif {name}")
                made[name] = None
        regionmeter, sweepmeter = os.path.join(BUILD, "regionmeter"), os.path.join(BUILD, "sweepmeter")
        for name in made:
            report = info(self.path(name))
            self.assertFalse(report["accepted"], name)
            self.assertEqual(report["readers"], ["regionmeter", "sweepmeter", "module"], name)
            grid, region, sweep = report["measure"]
            word = region.split()[-1]
            options = region.split()[1:-2]
            self.assertEqual(grid.split(), ["regionmeter", "--grid"] + options + [self.path(name), "108"], name)
            self.assertEqual(word, "107.5", name)
            self.assertEqual(sweep.split()[1:], options + [self.path(name)], name)
            self.assertEqual(options, (["--pages", "all"] if name == "pages.tif" else []) +
                             (["--channel", "0"] if name == "rgb-channels.tif" else []), name)
            plain_regions = meter(regionmeter, self.path("coins.tif"), word)
            plain_levels = meter(sweepmeter, self.path("coins.tif"))
            got_grid = self.sh(grid.replace("regionmeter", regionmeter, 1))
            got_regions = self.sh(region.replace("regionmeter", regionmeter, 1))
            got_levels = self.sh(sweep.replace("sweepmeter", sweepmeter, 1))
            if name == "pages.tif":
                head, *rows = plain_regions[1].splitlines(True)
                self.assertEqual(got_regions, "page," + head + "".join(f"{k},{r}" for k in range(3) for r in rows))
            else:
                self.assertEqual(got_grid, meter(regionmeter, "--grid", self.path("coins.tif"), "108")[1], name)
                self.assertEqual(got_regions, plain_regions[1], name)
                self.assertEqual(got_levels, plain_levels[1], name)

    # --- The conversion table, row by row ---------------------------------------------

    def check_deflate(self, name):
        fix = self.refused(name, "unknown image compression method.")
        self.assertEqual(fix, f"tiffcp -c lzw {self.path(name)} {self.path(name[:-4] + '-meters.tif')}")
        self.fixed(fix, name, name[:-4] + "-meters.tif")
        self.same_as_coins(name[:-4] + "-meters.tif")
        self.sh(f"tiffcp -c lzw {name} y-{name}")
        self.same_as_coins(f"y-{name}")
        if have(CONVERT):
            self.sh(f"{CONVERT} {name} -compress lzw z-{name}")
            self.same_as_coins(f"z-{name}")

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_imagemagick_keeps_the_zip_compression_of_a_png(self):
        self.sh(f"{CONVERT} coins.png im.tif")
        self.check_deflate("im.tif")

    @unittest.skipUnless(have("gm"), "GraphicsMagick absent")
    def test_graphicsmagick_keeps_the_zip_compression_of_a_png(self):
        self.sh("gm convert coins.png -compress zip gm.tif")
        self.check_deflate("gm.tif")

    def test_pillow_deflate(self):
        Image.fromarray(self.coins).save(self.path("pil.tif"), compression="tiff_deflate")
        self.check_deflate("pil.tif")

    def test_tifffile_zlib(self):
        tifffile.imwrite(self.path("tf.tif"), self.coins, compression="zlib")
        self.check_deflate("tf.tif")

    def test_tiffcp_zip(self):
        self.sh("tiffcp -c zip coins.tif zip.tif")
        self.check_deflate("zip.tif")

    @unittest.skipUnless(have("gdal_translate"), "GDAL absent")
    def test_gdal_deflate(self):
        self.sh("gdal_translate -q -co COMPRESS=DEFLATE coins.tif gdal.tif")
        self.check_deflate("gdal.tif")

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_jpeg(self):
        self.sh(f"{CONVERT} coins.png -compress jpeg jpeg.tif")
        fix = self.refused("jpeg.tif", "unknown image compression method.")
        self.assertTrue(fix.startswith("tiffcp -c lzw "))
        self.fixed(fix, "jpeg.tif", "jpeg-meters.tif")

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_rgb(self):
        self.sh(f"{CONVERT} rgb.png -compress none rgb.tif")
        fix = self.refused("rgb.tif", "bad photometric interpretation.")
        self.assertEqual(fix, f"convert {self.path('rgb.tif')} -alpha off -colorspace Gray -compress lzw "
                              f"{self.path('rgb-meters.tif')}")
        self.fixed(fix.replace("convert ", CONVERT + " ", 1), "rgb.tif", "rgb-meters.tif")
        # With ImageMagick's own PNG, its ZIP compression and its alpha: one command.
        fix = self.refused("rgb.png", "bad magic number.")
        self.fixed(fix.replace("convert ", CONVERT + " ", 1), "rgb.png", "rgb.tif")

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_grey_with_alpha(self):
        self.sh(f"{CONVERT} alpha.png -compress lzw alpha.tif")
        fix = self.refused("alpha.tif", "bad samples per pixel.")
        self.fixed(fix.replace("convert ", CONVERT + " ", 1), "alpha.tif", "alpha-meters.tif")
        self.same_as_coins("alpha-meters.tif")

    def test_tiles(self):
        tifffile.imwrite(self.path("tiled.tif"), self.coins, tile=(64, 64))
        self.sh("tiffcp -t -w 128 -l 128 coins.tif tiled2.tif")
        for name in ("tiled.tif", "tiled2.tif"):
            fix = self.refused(name, "missing strip offset.")
            self.assertTrue(fix.startswith("tiffcp -c lzw -s "))
            self.fixed(fix, name, name[:-4] + "-meters.tif")
            self.same_as_coins(name[:-4] + "-meters.tif")

    def test_bigtiff(self):
        tifffile.imwrite(self.path("big.tif"), self.coins, bigtiff=True, compression="zlib")
        self.sh("tiffcp -8 coins.tif big2.tif")
        for name in ("big.tif", "big2.tif"):
            fix = self.refused(name, "bad magic number.")
            self.fixed(fix, name, name[:-4] + "-meters.tif")
            self.same_as_coins(name[:-4] + "-meters.tif")

    def test_floating_point(self):
        # float32 and float64 as tifffile writes them, and float32 in LZW with
        # the floating-point predictor (tiffcp), which tifffile cannot decode
        # alone: the command decodes it with tiffcp first.
        values = self.coins.astype(np.float32) / 255 * 3 - 1
        tifffile.imwrite(self.path("float.tif"), values)
        tifffile.imwrite(self.path("double.tif"), values.astype(np.float64))
        self.sh("tiffcp -c lzw:3 float.tif float-lzw.tif")
        for name in ("float.tif", "double.tif", "float-lzw.tif"):
            fix = self.refused(name, "bad bits per sample.")
            printed = self.sh(fix.replace(self.path(""), ""))
            self.assertTrue(printed.startswith("sample = (value - "), printed)
            out = self.path(name[:-4] + "-meters.tif")
            self.assertTrue(info(out)["accepted"], name)
            # The printed mapping: a threshold of 0.5 in the old values.
            lo, scale = (float(x) for x in printed.split("(value - ")[1].replace(") *", "").split())
            word = int(np.ceil((0.5 - lo) * scale))
            code, text, _ = meter(GRIDMETER, out, str(word))
            self.assertEqual(code, 0)
            self.assertEqual(float(text.split()[1]), float((values >= 0.5).sum()), name)

    def test_signed(self):
        # Both signs in use: Otsu on the values as scikit-image computes it,
        # the words for the file that the note's command writes, selecting
        # exactly the samples above it; with one sign, in the file itself.
        signed = (self.coins.astype(np.int16) - 128) * 100
        for name, image in (("signed.tif", signed), ("negative.tif", -1 - np.abs(signed)),
                            ("positive.tif", np.abs(signed))):
            tifffile.imwrite(self.path(name), image)
            report = info(self.path(name))
            self.assertTrue(report["accepted"])
            t = int(filters.threshold_otsu(image))
            self.assertEqual(report["otsu"], t, name)
            self.assertEqual((report["min"], report["max"]), (int(image.min()), int(image.max())))
            if name == "signed.tif":
                note = [n for n in report["notes"] if n.startswith("signed samples read as unsigned")][0]
                self.sh(note[note.index("/usr/bin/python3"):].replace(self.path(""), ""))
                self.assertEqual(report["words_file"], self.path("signed-shifted.tif"))
                shifted = tifffile.imread(self.path("signed-shifted.tif"))
                np.testing.assert_array_equal(shifted, signed.astype(np.int32) + 32768)
            else:
                self.assertEqual(report["words_file"], self.path(name))
            code, out, _ = meter(GRIDMETER, report["words_file"], report["gridmeter_word"])
            self.assertEqual(code, 0)
            self.assertEqual(float(out.split()[1]), float((image > t).sum()), name)
        # The issue's figure: the bit patterns' word selected 81 883 pixels.
        self.assertEqual(int((signed > filters.threshold_otsu(signed)).sum()), 45117)

    def test_awkward_names(self):
        # A comma (tiffcp reads name,k as a page) and a leading - (an option
        # to every tool): meterinfo's commands, run as printed, still work.
        tifffile.imwrite(self.path("pages.tif"), np.stack([self.coins, 255 - self.coins]), photometric="minisblack",
                         compression="zlib")
        for name in ("a,b.tif", "-x.tif", "it's.tif"):
            shutil.copy(self.path("pages.tif"), self.path(name))
            done = subprocess.run([METERINFO, "--json", "--", name], cwd=self.dir, capture_output=True, text=True)
            report = json.loads(done.stdout)
            self.assertFalse(report["accepted"])
            self.sh(report["fix"])
            fixed = "./" + name[:-4] + "-meters.tif"
            self.assertEqual(meter(GRIDMETER, self.path(fixed), "108"), self.reference[:1] + meter(GRIDMETER, self.path("coins.tif"), "108")[1:])
            note = [n for n in report["notes"] if n.startswith("only the first of 2 pages")][0]
            self.sh(note[note.index("tiffcp "):].replace(",k", ",1").replace("-page-k", "-page-1"))
            page = os.path.join(self.dir, name[:-4] + "-page-1.tif")
            np.testing.assert_array_equal(tifffile.imread(page), 255 - self.coins)

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_a_stack_of_planes_is_separated_not_blended(self):
        planes = np.stack([self.coins, 255 - self.coins, self.coins // 2])
        tifffile.imwrite(self.path("stack.tif"), planes)  # stored as planar RGB
        fix = self.refused("stack.tif", "bad photometric interpretation.")
        self.assertIn("-separate", fix)
        self.sh(fix.replace("convert ", CONVERT + " ", 1).replace(self.path(""), ""))
        for k in range(3):
            # The plane as stored, not a blend.
            # (Pillow: tifffile reads no LZW without imagecodecs, which Debian lacks.)
            np.testing.assert_array_equal(np.asarray(Image.open(self.path(f"stack-{k}.tif"))), planes[k])

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_palette(self):
        Image.fromarray(self.coins).convert("P").save(self.path("palette.tif"))
        report = info(self.path("palette.tif"))
        self.assertTrue(report["accepted"])
        note = [n for n in report["notes"] if n.startswith("palette: the samples are colour indices")][0]
        self.sh(note[note.index("convert "):].replace("convert ", CONVERT + " ", 1).replace(self.path(""), ""))
        self.same_as_coins("palette-meters.tif")

    def test_pages(self):
        pages = np.stack([self.coins, 255 - self.coins, self.coins // 2])
        tifffile.imwrite(self.path("pages.tif"), pages, photometric="minisblack")
        report = info(self.path("pages.tif"))
        self.assertEqual(report["pages"], 3)
        self.assertTrue(any(n.startswith("only the first of 3 pages is measured") for n in report["notes"]))
        self.sh("tiffcp pages.tif,1 page1.tif")
        np.testing.assert_array_equal(tifffile.imread(self.path("page1.tif")), pages[1])

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_a_png_named_tif(self):
        shutil.copy(self.path("coins.png"), self.path("png.tif"))
        fix = self.refused("png.tif", "bad magic number.")
        self.assertEqual(info(self.path("png.tif"))["format"], "PNG")
        self.fixed(fix.replace("convert ", CONVERT + " ", 1), "png.tif", "png-gray.tif")
        self.same_as_coins("png-gray.tif")

    def check_phase(self, name):
        """The word that meterinfo says selects the black pixels does."""
        report = info(self.path(name))
        word = "1" if report["photometric"] == "WhiteIsZero" else "-0"
        self.assertTrue(any(f"the word 1 selects the {'black' if word == '1' else 'white'}" in n
                            for n in report["notes"]), report)
        code, out, _ = meter(GRIDMETER, self.path(name), word)
        self.assertEqual(code, 0)
        self.assertEqual(float(out.split()[1]), self.ink, name)

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_group4_scans_keep_their_phase(self):
        self.sh(f"{CONVERT} page.png -compress group4 g4.tif")
        self.sh("tiffcp -c g4 g4.tif g4b.tif")
        for name in ("g4.tif", "g4b.tif"):
            fix = self.refused(name, "unknown image compression method.")
            report = info(self.path(name))
            self.assertIn("CCITT Group 4 (fax) compression", report["reasons"][0])
            self.fixed(fix, name, name[:-4] + "-meters.tif")
            self.check_phase(name[:-4] + "-meters.tif")
        # ImageMagick's LZW instead: whatever phase it writes, meterinfo names it.
        self.sh(f"{CONVERT} g4.tif -compress lzw g4-im.tif")
        self.check_phase("g4-im.tif")

    # --- What the programs read ---------------------------------------------------------

    def test_otsu_is_scikit_images(self):
        cases = {"coins8.tif": self.coins, "coins16.tif": self.coins.astype(np.uint16) * 257,
                 "camera.tif": data.camera(), "text.tif": data.text()}
        for name, image in cases.items():
            tifffile.imwrite(self.path(name), image)
            report = info(self.path(name))
            t = int(filters.threshold_otsu(image))
            self.assertEqual(report["otsu"], t, name)
            self.assertEqual(report["gridmeter_word"], str(t + 1))
            self.assertEqual((report["min"], report["max"]), (int(image.min()), int(image.max())))
            # gridmeter's word t + 1 selects exactly image > t.
            code, out, _ = meter(GRIDMETER, self.path(name), report["gridmeter_word"])
            self.assertEqual(float(out.split()[1]), float((image > t).sum()))
        self.assertTrue(info(self.path("coins16.tif"))["levels_times_257"])

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_pixel_size(self):
        self.sh(f"{CONVERT} coins.png -units PixelsPerCentimeter -density 400x200 -compress lzw cm.tif")
        report = info(self.path("cm.tif"))
        self.assertEqual((report["ux"], report["uy"], report["unit"]), (25.0, 50.0, "um"))
        tifffile.imwrite(self.path("ij.tif"), self.coins, imagej=True, resolution=(1 / 0.65, 1 / 0.65),
                         metadata={"unit": "um", "spacing": 2.5})
        report = info(self.path("ij.tif"))
        self.assertAlmostEqual(report["ux"], 0.65, places=6)
        self.assertEqual(report["unit"], "um")
        out = subprocess.run([METERINFO, self.path("ij.tif")], capture_output=True, text=True).stdout
        self.assertIn(f"gridmeter {self.path('ij.tif')} 0.65 0.65 108\n", out)
        self.assertIn("pages 2.5 um apart", out)
        # 72 per inch written per centimetre, 28.35: no size in the words.
        self.sh(f"{CONVERT} coins.png -units PixelsPerCentimeter -density 28.35 -compress lzw dpi.tif")
        report = info(self.path("dpi.tif"))
        self.assertFalse(report["size_in_words"])
        self.assertEqual(report["gridmeter_word"], "108")
        out = subprocess.run([METERINFO, self.path("dpi.tif")], capture_output=True, text=True).stdout
        self.assertIn(f"gridmeter {self.path('dpi.tif')} 108\n", out)

    def test_ome_xml_and_units(self):
        # OME-XML's PhysicalSizeX; ImageJ's metres given in micrometres, so
        # that six decimals keep six significant digits: the area of
        # gridmeter's word is the pixel count times 0.65^2, not 0.000000.
        tifffile.imwrite(self.path("ome.ome.tif"), self.coins, metadata={"PhysicalSizeX": 0.65, "PhysicalSizeY": 0.65})
        tifffile.imwrite(self.path("metres.tif"), self.coins, imagej=True, resolution=(2e6, 2e6), metadata={"unit": "m"})
        for name, size in (("ome.ome.tif", "0.65"), ("metres.tif", "0.5")):
            report = info(self.path(name))
            self.assertAlmostEqual(report["ux"], float(size), places=9, msg=name)
            self.assertEqual(report["unit"], "um")
            out = subprocess.run([METERINFO, self.path(name)], capture_output=True, text=True).stdout
            self.assertIn(f"gridmeter {self.path(name)} {size} {size} 108\n", out)
            code, text, _ = meter(GRIDMETER, self.path(name), size, size, "108")
            self.assertEqual(float(text.split()[1]), round(45117 * float(size) ** 2, 6))
        # In metres, as the file says, the same area prints as nothing.
        self.assertEqual(meter(GRIDMETER, self.path("metres.tif"), "5e-7", "5e-7", "108")[1].split()[1], "0.000000")

    def test_json_parses_on_errors_and_other_encodings(self):
        os.makedirs(self.path("folder.tif"), exist_ok=True)
        with open(self.path("cut.tif"), "wb") as f:
            f.write(b"II*\0\xf0\xff\xff\xff")
        latin = os.path.join(self.dir.encode(), b"caf\xe9-\xb5.tif")
        tifffile.imwrite(latin.decode("utf-8", "surrogateescape"), self.coins, imagej=True,
                         resolution=(1 / 0.65, 1 / 0.65), metadata={"unit": "um"})
        # ImageJ's unit in Latin-1, as old ImageJ versions write it.
        data = open(latin, "rb").read().replace(b"unit=um", b"unit=\xb5m")
        open(latin, "wb").write(data)
        cases = [[], ["a.tif", "b.tif"], ["--jsn", "a.tif"], [self.path("absent.tif")], [self.path("folder.tif")],
                 [self.path("cut.tif")], [latin], [self.path("coins.tif"), "--json"]]
        for words in cases:
            done = subprocess.run([METERINFO, "--json", *words], capture_output=True)
            self.assertEqual(done.stderr, b"", words)
            report = json.loads(done.stdout)
            if done.returncode != 0:
                self.assertEqual((done.returncode, report["status"]), (1, 1), words)
        report = json.loads(subprocess.run([METERINFO, "--json", latin], capture_output=True).stdout)
        self.assertEqual(report["path"], latin.decode("latin-1"))
        self.assertEqual((round(report["ux"], 6), report["unit"]), (0.65, "um"))

    # --- The README's figures -----------------------------------------------------------

    def find_contours(self, image, level, connected):
        field = np.pad(image.astype(float) - level, 1, constant_values=-level)
        length = area = 0.0
        for c in measure.find_contours(field, 0.0, fully_connected=connected):
            steps = np.diff(c, axis=0)
            length += np.hypot(steps[:, 0], steps[:, 1]).sum()
            area += 0.5 * (np.dot(c[:-1, 1], c[1:, 0]) - np.dot(c[1:, 1], c[:-1, 0]))
        return round(length, 2), round(abs(area), 2)

    def test_saddles_on_coins(self):
        _, out, _ = meter(CURVEMETER, self.path("coins.tif"), "107.5")
        length, area = (round(float(x), 2) for x in out.split())
        self.assertEqual((length, area), (7272.08, 45475.73))
        self.assertEqual(self.find_contours(self.coins, 107.5, "low"), (7432.58, 45411.55))
        self.assertEqual(self.find_contours(self.coins, 107.5, "high"), (7350.66, 45512.83))

    @unittest.skipUnless(have(CONVERT), "ImageMagick absent")
    def test_the_readme_walk(self):
        walk = os.path.join(self.dir, "walk")
        os.mkdir(walk)
        shutil.copy(self.path("coins.png"), walk)
        run(f"{CONVERT} coins.png coins.tif", walk)
        self.assertEqual(meter(GRIDMETER, os.path.join(walk, "coins.tif"), "108")[2],
                         os.path.join(walk, "coins.tif") + " : unknown image compression method.\n")
        report = subprocess.run([METERINFO, "coins.tif"], cwd=walk, capture_output=True, text=True).stdout
        self.assertIn("fix            tiffcp -c lzw coins.tif coins-meters.tif\n", report)
        run("tiffcp -c lzw coins.tif coins-meters.tif", walk)
        report = subprocess.run([METERINFO, "coins-meters.tif"], cwd=walk, capture_output=True, text=True).stdout
        for line in ("in use         1 to 252 (of 0 to 255)\n", "               gridmeter coins-meters.tif 108\n",
                     "               curvemeter coins-meters.tif 107.5\n"):
            self.assertIn(line, report)
        coins = os.path.join(walk, "coins-meters.tif")
        self.assertEqual(meter(GRIDMETER, coins, "108")[1], "10022.000000\t45117.000000\n")
        self.assertEqual(meter(CURVEMETER, coins, "107.5")[1], "7272.076327\t45475.728151\n")
        self.assertEqual(meter(CURVEMETER, coins, "8", "107.5")[1], "7344.551259\t45512.565053\n")
        run(f"{CONVERT} coins.png -units PixelsPerCentimeter -density 15384.6154 -compress lzw coins-um.tif", walk)
        report = subprocess.run([METERINFO, "coins-um.tif"], cwd=walk, capture_output=True, text=True).stdout
        self.assertIn("pixel size     Ux 0.65, Uy 0.65 um", report)
        self.assertIn("gridmeter coins-um.tif 0.65 0.65 108\n", report)

    def test_the_frame_on_both_sides(self):
        flat = np.full((50, 50), 200, np.uint8)
        tifffile.imwrite(self.path("flat.tif"), flat)
        report = info(self.path("flat.tif"))
        bright = float(meter(CURVEMETER, self.path("flat.tif"), "1")[1].split()[1])
        dark = float(meter(CURVEMETER, self.path("flat.tif"), "-199")[1].split()[1])
        self.assertEqual(round(bright, 5), 2598.00005)  # 104 % of the 2500 pixels
        self.assertLessEqual(bright - 2500, report["frame_bright_fraction"] * 2500)
        self.assertGreater(bright - 2500, 0.98 * report["frame_bright_fraction"] * 2500)
        self.assertLessEqual(dark, report["frame_dark_fraction"] * 2500)
        self.assertGreater(dark, 0.98 * report["frame_dark_fraction"] * 2500)
        self.assertEqual(meter(GRIDMETER, self.path("flat.tif"), "1")[1], "200.000000\t2500.000000\n")
        self.assertEqual(meter(GRIDMETER, self.path("flat.tif"), "-199")[1], "200.000000\t0.000000\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
