"""Calls on a thread pool give what the same calls give one by one: arrays
of every kind and files, both meters, with every call releasing the GIL
while it measures (the calls overlap; the bench shows the scaling)."""
from concurrent.futures import ThreadPoolExecutor
import warnings

import numpy as np

import meters
from conftest import images, kept_files


def calls():
    result = []
    for label, samples in images(16, seed=21):
        for array in (samples, samples.astype(np.float64), samples[::-1, ::2], (samples > 1).astype(bool)):
            result.append(lambda a=array: meters.curve(a, 2047.5, segment=2))
            if array.dtype != np.float64:
                result.append(lambda a=array: meters.grid(a, 128, below=True, spacing=(0.3, 0.7)))
    for path in kept_files():
        result.append(lambda p=path: meters.grid(p, 128))
        result.append(lambda p=path: meters.curve(p, 127.5, segment=3))
        result.append(lambda p=path: meters.read(p)[0].tobytes())
    return result


def outcome(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return call()
        except meters.TiffError as error:
            return str(error)


def test_a_thread_pool_gives_what_one_by_one_gives():
    todo = calls() * 3
    serial = [outcome(c) for c in todo]
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(outcome, todo)) == serial


def test_a_large_call_lets_other_threads_run():
    # While one thread measures a large array, another finishes many small
    # calls: the large one holds no GIL.
    large = np.random.default_rng(0).integers(0, 256, (1500, 1500)).astype(np.uint8)
    small = np.zeros((4, 4), np.uint8)
    with ThreadPoolExecutor(2) as pool:
        big = pool.submit(meters.curve, large, 127.5)
        count = 0
        while not big.done():
            meters.grid(small, 1)
            count += 1
        assert big.result() == meters.curve(large, 127.5)
    assert count > 10
