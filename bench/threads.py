"""regionmeter --threads: wall-clock time of 1 and 2 threads on a 16384 x
16384 8-bit image (the maze of bench/make_images.py, whose corridors cross
every band seam), both models, best of ROUNDS alternating runs; checks that
both counts print the same bytes, and prints the speed-up against the
target (2 threads at least 1.8 times as fast as 1 on this 2-core machine).

    python3 bench/threads.py BUILD IMAGES [ROUNDS]
"""
import os
import subprocess
import sys
import time

TARGET_SPEEDUP = 1.8


def wall(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), done.stderr.decode()))
    return seconds, done.stdout


def main():
    build, images = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    program = os.path.join(build, "regionmeter")
    path = os.path.join(images, "maze-16384.tif")
    print("| workload | 1 thread (s) | 2 threads (s) | speed-up | target |")
    print("|---|---|---|---|---|")
    missed = []
    for label, words in (("regionmeter --grid", ["--grid", path, "128"]), ("regionmeter, segment 1", [path, "127.5"])):
        best = {1: float("inf"), 2: float("inf")}
        outputs = {}
        for round_ in range(rounds):
            for threads in ((1, 2) if round_ % 2 == 0 else (2, 1)):
                seconds, out = wall([program, "--threads", str(threads)] + words)
                best[threads] = min(best[threads], seconds)
                outputs.setdefault(threads, out)
        if outputs[1] != outputs[2]:
            sys.exit("%s: 1 and 2 threads print different bytes" % label)
        speedup = best[1] / best[2]
        if speedup < TARGET_SPEEDUP:
            missed.append(label)
        print("| %s 16384x16384 8-bit maze | %.3f | %.3f | %.2f | %.1f |" % (label, best[1], best[2], speedup,
                                                                              TARGET_SPEEDUP))
    if missed:
        print("below the target (wall clock depends on the machine's load): " + ", ".join(missed))


if __name__ == "__main__":
    main()
