"""Ctrl-C during a long call: the call raises KeyboardInterrupt promptly,
wherever its time goes (the rows, a single row of a fine sub-grid, a
file's rows), and leaves nothing behind; the checks that make it so change
no bit of any result; a handler that does not raise lets the call go on.

The signal comes from a timer thread, as the terminal's would: the
interpreter runs handlers on the main thread, which is measuring."""
from concurrent.futures import ThreadPoolExecutor
import os
import signal
import threading
import time

import numpy as np
import pytest

import meters
from conftest import smooth, write_tiff

PROMPT = 0.2  # seconds from the signal to the exception, at most
AFTER = 0.3   # seconds into the call when the signal comes


@pytest.fixture(scope="module")
def noise():
    return np.random.default_rng(0).integers(0, 256, (4096, 4096)).astype(np.uint8)


@pytest.fixture(scope="module")
def noise_file(noise, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("long") / "noise.tif")
    write_tiff(path, noise[:2048, :2048])
    return path


def interrupted(call):
    """Seconds from SIGINT to the KeyboardInterrupt that ends `call`."""
    sent = []

    def send():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(AFTER, send)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        return time.perf_counter() - sent[0]
    finally:
        timer.cancel()
    pytest.fail("the call ended before the signal")


# Each takes seconds to finish: the work in rows of cells, in the sweep's
# levels, in single rows of a sub-grid of 1500 x 1500 per cell, in a file.
LONG = [
    ("sweep of 256 levels", lambda a, f: meters.sweep(a)),
    ("sweep of 256 levels, segment 16", lambda a, f: meters.sweep(a[:512], segment=16)),
    ("curve segment 16", lambda a, f: meters.curve(a, 127.5, segment=16)),
    ("curve, rows of 1500 x 1500 sub-cells", lambda a, f: meters.curve(a[:3, :100], 127.5, segment=1500)),
    ("curve of float values segment 16", lambda a, f: meters.curve(a[:2048].astype(np.float32), 127.5, segment=16)),
    ("regions segment 16", lambda a, f: meters.regions(a, 127.5, segment=16)),
    ("regions of a file, segment 16", lambda a, f: meters.regions(f, 127.5, segment=16)),
    ("curve of a file, segment 16", lambda a, f: meters.curve(f, 127.5, segment=16)),
]


@pytest.mark.parametrize("call", [c for _, c in LONG], ids=[n for n, _ in LONG])
def test_a_long_call_answers_ctrl_c_promptly(call, noise, noise_file):
    small = noise[:40, :50]
    before = (meters.curve(small, 99.5, segment=3), meters.sweep(small, levels=(90, 110))["curve_length"].tolist())
    assert interrupted(lambda: call(noise, noise_file)) < PROMPT
    # Nothing half-done: the same calls give the same bits after it.
    assert before == (meters.curve(small, 99.5, segment=3),
                      meters.sweep(small, levels=(90, 110))["curve_length"].tolist())


def test_a_handler_that_does_not_raise_lets_the_call_go_on(noise):
    # The handler runs during the call, soon after the signal, and the
    # call ends with the result it gives without one.
    ran = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: ran.append(time.perf_counter()))
    try:
        part = noise[:512]  # about 0.8 s
        timer = threading.Timer(AFTER, os.kill, (os.getpid(), signal.SIGINT))
        sent = time.perf_counter() + AFTER
        timer.start()
        got = meters.curve(part, 127.5, segment=8)
        ended = time.perf_counter()
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert len(ran) == 1 and ran[0] - sent < PROMPT and ran[0] < ended
    with ThreadPoolExecutor(1) as pool:  # off the main thread: no checks
        assert got == pool.submit(meters.curve, part, 127.5, segment=8).result()


def test_the_checks_change_no_bit():
    # The same calls on the main thread, where the meters call the checks
    # thousands of times, and on another, where they are never called.
    rng = np.random.default_rng(5)
    field_values = smooth(rng, 300, 280, 1.0) + rng.normal(0, 0.02, (300, 280))
    samples = np.rint(field_values * 200).clip(0, 255).astype(np.uint8)
    noisy = rng.integers(0, 256, (200, 210)).astype(np.uint8)
    calls = [
        lambda: meters.curve(samples, 100.5, segment=8, spacing=(0.3, 0.7)),
        lambda: meters.curve(field_values, 0.5, below=True, segment=5),
        lambda: meters.sweep(noisy, segment=3, spacing=(0.3, 0.7)),
        lambda: meters.sweep(noisy, below=True),
        lambda: meters.regions(samples, 100.5, segment=6, spacing=(0.3, 0.7)),
        lambda: meters.regions(noisy, 100, grid=True, connectivity=4),
    ]

    def outcome(call):
        got = call()
        return got if isinstance(got, tuple) else {k: v.tolist() for k, v in got.items()}

    here = [outcome(c) for c in calls]
    with ThreadPoolExecutor(1) as pool:
        assert here == list(pool.map(outcome, calls))
