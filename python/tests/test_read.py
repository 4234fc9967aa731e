"""meters.read, and files given to grid and curve: the reader's samples,
messages and warnings, as the programs have them.

Oracles: the fixtures' raw samples (written beside the files that libtiff's
tools made of them), tifffile's decoding, the kept fuzzing inputs with the
programs' recorded ends (NAME.expect), and the programs themselves.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import meters
from conftest import SOURCE, kept_files, line, program, raw_tiff, write_tiff

FIXTURES = os.path.join(SOURCE, "tests", "fixtures")
BITS = {"b1": 1, "g4": 4, "g8": 8, "g16": 16, "n8": 8}


def test_fixtures_give_their_samples_in_the_documented_dtype():
    for name in sorted(os.listdir(FIXTURES)):
        if not name.endswith(".tif"):
            continue
        family = name.split("-")[0]
        raw = np.fromfile(os.path.join(FIXTURES, family + ".u16"), "<u2")
        samples, bits = meters.read(os.path.join(FIXTURES, name))
        assert bits == BITS[family], name
        assert samples.dtype == (np.uint16 if bits > 8 else np.uint8), name
        assert samples.flags.c_contiguous and samples.flags.writeable
        assert np.array_equal(samples.ravel(), raw), name


def test_files_that_tifffile_writes(tmp_path):
    rng = np.random.default_rng(1)
    for dtype, top in ((np.uint8, 255), (np.uint16, 65535)):
        samples = rng.integers(0, top + 1, (19, 23)).astype(dtype)
        path = str(tmp_path / "x.tif")
        write_tiff(path, samples)
        got, bits = meters.read(path)
        assert bits == 8 * samples.itemsize and got.dtype == dtype and np.array_equal(got, samples)
        got, _ = meters.read(tmp_path / "x.tif")  # os.PathLike
        assert np.array_equal(got, samples)


def expectations():
    """(name, words, status, out, err lines) of every kept fuzzing input."""
    result = []
    for folder in (os.path.join(SOURCE, "fuzz", "regressions"), os.path.join(SOURCE, "tests", "regressions")):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(".expect"):
                with open(os.path.join(folder, name)) as f:
                    lines = f.read().splitlines()
                command = lines[0].split()
                result.append((os.path.join(folder, name[:-len(".expect")] + ".tif"), command[0], command[2:],
                               int(lines[1]), [l[5:] for l in lines[2:] if l.startswith("out: ")],
                               [l[5:] for l in lines[2:] if l.startswith("err: ")]))
    return result


def measure(path, name, words):
    """The module asked as the program was: (result, warnings, error)."""
    if name == "gridmeter":
        call = lambda: meters.grid(path, int(words[-1].lstrip("-")), below=words[-1].startswith("-"),
                                   spacing=(float(words[0]), float(words[1])) if len(words) == 3 else (1.0, 1.0))
    else:
        word = words[-1]
        segment = int(words[-2]) if len(words) in (2, 4) else 1
        call = lambda: meters.curve(path, float(word.lstrip("-")), below=word.startswith("-"), segment=segment,
                                    spacing=(float(words[0]), float(words[1])) if len(words) >= 3 else (1.0, 1.0))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            return call(), [str(w.message) for w in caught], None
        except meters.TiffError as error:
            return None, [str(w.message) for w in caught], error


@pytest.mark.parametrize("path,name,words,status,out,err", expectations(), ids=lambda x: os.path.basename(str(x)))
def test_kept_fuzzing_inputs_end_as_the_programs_do(path, name, words, status, out, err):
    result, said, error = measure(path, name, words)
    text = [s.replace(path, "FILE") for s in said] + ([str(error).replace(path, "FILE")] if error else [])
    assert text == err
    assert ([line(result).rstrip("\n")] if result else []) == out
    assert (error is None) == (status == 0)
    if error is not None:
        assert error.path == path and str(error) == path + " : " + error.message
        assert isinstance(error, ValueError)


def test_every_kept_input_leaves_the_interpreter_alive():
    # In a child interpreter of its own, so that a crash shows as its end:
    # every kept file read and measured every way, warnings and errors
    # caught, then one line.
    script = """
import sys, warnings, meters
warnings.simplefilter("ignore")
for path in sys.argv[1:]:
    for call in (lambda: meters.read(path), lambda: meters.grid(path, 128), lambda: meters.grid(path, 128, below=True),
                 lambda: meters.curve(path, 127.5), lambda: meters.curve(path, 2.5, segment=3, below=True)):
        try:
            call()
        except (meters.TiffError, MemoryError):
            pass
print("alive", len(sys.argv) - 1)
"""
    files = kept_files()
    done = subprocess.run([sys.executable, "-c", script] + files, capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "alive %d\n" % len(files), "")


def test_reader_errors_raise_tiff_error_with_the_programs_line(tmp_path):
    missing = str(tmp_path / "missing.tif")
    for call in (lambda: meters.read(missing), lambda: meters.grid(missing, 1), lambda: meters.curve(missing, 1)):
        with pytest.raises(meters.TiffError) as raised:
            call()
        assert str(raised.value) == missing + " : file not found."
        assert raised.value.message == "file not found."
    assert program("gridmeter", missing, 1)[2] == missing + " : file not found.\n"
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, b"II*\0\x08\0\0\0")  # a header whose directory lies behind a seek
        os.close(write_end)
        write_end = None
        with pytest.raises(meters.TiffError, match="file not seekable."):
            meters.read("/proc/self/fd/%d" % read_end)
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def test_a_small_file_claiming_a_huge_image_ends_with_the_readers_message(tmp_path):
    # 2^30 x 2^30 claimed, 64 bytes held: the reader's message, not an
    # allocation of the claimed size; the module reads as regionmeter does.
    path = str(tmp_path / "huge.tif")
    with open(path, "wb") as f:
        f.write(raw_tiff(1 << 30, 1 << 30, 8, bytes(64)))
    expect = program("regionmeter", path, 1)
    assert expect[0] == 1
    for call in (lambda: meters.read(path), lambda: meters.grid(path, 1)):
        with pytest.raises(meters.TiffError) as raised:
            call()
        assert str(raised.value) + "\n" == expect[2]


def test_warnings_as_errors_stop_the_call():
    path = os.path.join(SOURCE, "fuzz", "regressions", "lzw-missing-end.tif")
    with warnings.catch_warnings():
        warnings.simplefilter("error", meters.TiffWarning)
        with pytest.raises(meters.TiffWarning, match="LZW missing end of code"):
            meters.read(path)
    assert issubclass(meters.TiffWarning, UserWarning) and issubclass(meters.TiffError, ValueError)


def test_read_then_measure_equals_measuring_the_file():
    for path in kept_files():
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                samples, bits = meters.read(path)
        except meters.TiffError:
            continue
        for threshold in (1, 1 << (bits - 1)):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                assert meters.grid(samples, threshold) == meters.grid(path, threshold), path
                assert meters.curve(samples, threshold - 0.5, segment=2) == \
                    meters.curve(path, threshold - 0.5, segment=2), path
