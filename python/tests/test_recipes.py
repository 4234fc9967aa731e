"""The README's Python section, run as it stands: the example on a
Deflate-compressed file (it must print what its comments say), the dask
recipe on a LocalCluster of two workers and the xargs recipe with the
programs, both on a folder of a few small TIFFs."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import meters
from conftest import BIN, SOURCE, line, smooth, write_tiff


def blocks():
    """The fenced blocks of the README's Python section: (language, code)."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```(\w+)\n(.*?)```", section, re.S)


def run(argv, folder, **kw):
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"])
    return subprocess.run(argv, cwd=folder, capture_output=True, text=True, env=env, timeout=120, **kw)


@pytest.fixture(scope="module")
def images_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("recipes")
    os.mkdir(folder / "images")
    rng = np.random.default_rng(3)
    for k in range(4):
        write_tiff(str(folder / "images" / ("f%d.tif" % k)), smooth(rng, 30 + k, 40, 255).astype(np.uint8))
    with open(folder / "images" / "broken.tif", "wb") as f:
        f.write(b"not a TIFF")
    return folder


def test_the_first_example_prints_what_it_says(tmp_path):
    (language, code), = [b for b in blocks() if "img > t" in b[1]]
    assert language == "python"
    assert blocks()[0][1] == code  # the first of the section
    expect = "".join(c.split("# ", 1)[1].strip() + "\n" for c in code.splitlines() if c.startswith("print("))
    assert expect == "(160.0, 1248.0)\n(160.0, 1262.0)\n(125.33885438070206, 1247.9046716671162)\n"
    done = run([sys.executable, "-c", code], tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (0, expect, "")


def test_the_deflate_example_prints_what_it_says(tmp_path):
    (language, code), = [b for b in blocks() if "import numpy as np, tifffile" in b[1]]
    assert language == "python"
    # Each print's comment is its line: the README's disk, bit for bit as
    # the programs print it.
    expect = "".join(c.split("# ", 1)[1].strip() + "\n" for c in code.splitlines() if c.startswith("print("))
    assert expect == "160.000000\t1256.000000\n125.645875\t1256.116430\n"
    done = run([sys.executable, "-c", code], tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (0, expect, "")


def test_the_dask_recipe_keeps_what_succeeds(images_folder):
    (language, code), = [b for b in blocks() if "def measure(path)" in b[1]]
    assert language == "python"
    with open(images_folder / "images" / "broken.tif", "wb") as f:
        f.write(b"not a TIFF")
    done = run([sys.executable, "-c", code], images_folder)
    # The broken file's line on standard error (among whatever the cluster
    # says there), status 1, and every other file's line.
    assert done.returncode == 1, done.stderr
    assert "images/broken.tif : bad magic number.\n" in done.stderr
    expect = ""
    for name in sorted(os.listdir(images_folder / "images")):
        if name == "broken.tif":
            continue
        path = "images/" + name
        expect += "%s\t%f\t%f\t%f\t%f\n" % ((path,) + meters.grid(str(images_folder / path), 128) +
                                               meters.curve(str(images_folder / path), 127.5))
    assert done.stdout == expect


def test_the_zarr_example_on_a_local_cluster(tmp_path):
    # A zarr store in uneven chunks: what the example prints is the
    # in-memory calls' results.
    zarr = pytest.importorskip("zarr")
    (language, code), = [b for b in blocks() if "scan.zarr" in b[1] and "LocalCluster" in b[1]]
    assert language == "python"
    image = smooth(np.random.default_rng(5), 300, 260, 255).astype(np.uint8)
    store = zarr.open(str(tmp_path / "scan.zarr"), mode="w", shape=image.shape, chunks=(64, 100), dtype=np.uint8)
    store[:] = image
    done = run([sys.executable, "-c", code], tmp_path)
    assert done.returncode == 0, done.stderr
    count = len(meters.regions(image, 128, grid=True)["pixels"])
    assert done.stdout == "%r\n%d regions\n" % (meters.grid(image, 128), count)


def test_the_xargs_recipe(images_folder):
    (language, code), = [b for b in blocks() if "xargs" in b[1]]
    assert language == "sh"
    with open(images_folder / "images" / "broken.tif", "wb") as f:
        f.write(b"not a TIFF")
    done = run(["sh", "-c", code], images_folder)
    # xargs ends with 123 when a command failed: the broken file.
    assert done.returncode == 123
    assert done.stderr == "images/broken.tif : bad magic number.\n"
    with open(images_folder / "results.tsv") as f:
        got = sorted(f.read().splitlines(True))
    names = sorted(n for n in os.listdir(images_folder / "images") if n != "broken.tif")
    assert got == ["images/%s\t%s" % (n, line(meters.grid(str(images_folder / "images" / n), 128))) for n in names]
