#!/usr/bin/python3
"""Compares this tree's programs and strip decoders with another checkout's.

    bench/compare.py BASE_BUILD NEW_BUILD IMAGES [ROUNDS] [ONLY]

BASE_BUILD and NEW_BUILD each hold gridmeter, curvemeter and decode_bench;
IMAGES holds the benchmark images (bench/make_images.py).

First the workloads of run.py, our programs alone: each round runs the base
and the new command once, the one that goes first alternating from round to
round, and each keeps its least CPU time (user + system of the child) over
the ROUNDS rounds (default 7): on a shared machine that is the measure the
other work disturbs least. Both must print the same bytes on standard output
and end with the same status, in every round; a difference ends the script
with status 1. Then the strip decoders alone: decode_bench on run.sh's four
images, base and new alternating in the same way, each run keeping its own
best of a few passes; the best megabytes per second of "reader's decoder"
count.

A row passes when new / base, in CPU time, is at most 1.05. The tables are
for information: a slower row does not change the exit status, as a noisy
machine can make one. ONLY, when given, keeps the workloads and images whose
name contains it, to measure one again.
"""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 1.05  # new / base, CPU time, at most
DECODE_IMAGES = ("g8-lzw2", "g16-lzw2", "g8-pb", "g8-none")  # as run.sh
DECODE_PASSES = 5  # decode_bench's own rounds within one run


def load_run(build, images):
    """run.py as a module, for its workloads and its way of running a child.
    It reads its arguments when it is loaded, so it is given ours."""
    argv = sys.argv
    sys.argv = [os.path.join(HERE, "run.py"), build, images]
    try:
        found = importlib.util.spec_from_file_location("bench_run", os.path.join(HERE, "run.py"))
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
    finally:
        sys.argv = argv
    return module


def rebase(argv, build):
    """The same command with the program taken from `build`."""
    return [os.path.join(build, os.path.basename(argv[0]))] + argv[1:]


def alternate(rounds, commands, step):
    """Runs step(label, command) for every (label, command), ROUNDS times,
    the order reversed every other round; returns each label's results."""
    results = {label: [] for label, _ in commands}
    for round_ in range(rounds):
        for label, command in (commands if round_ % 2 == 0 else commands[::-1]):
            results[label].append(step(label, command))
    return results


def verdict(ratio):
    return "PASS" if ratio <= LIMIT else "FAIL"


def compare_programs(run, base_build, rounds, only):
    rows = []
    for workload in run.workloads():
        if only and only not in workload.name:
            continue
        commands = [("base", rebase(workload.argv, base_build)), ("new", workload.argv)]
        expected, errors = [], {}

        def step(label, command):
            status, out, err, seconds, _ = run.run(command)
            if status != 0:
                sys.exit("%s: %s failed with status %d: %s" % (workload.name, label, status, err[-500:]))
            if not expected:
                expected.append(out)
            elif out != expected[0]:
                sys.exit("%s: base and new differ: the %s program printed %r, the base %r" % (
                    workload.name, label, out, expected[0]))
            errors.setdefault(label, err)
            return seconds

        # One untimed round first: it fills the page cache, and a difference
        # shows before any timing.
        alternate(1, commands, step)
        if errors["base"] != errors["new"]:
            print("%s: the error output differs: base %r, new %r" % (
                workload.name, errors["base"][:200], errors["new"][:200]), file=sys.stderr)
        times = alternate(rounds, commands, step)
        base, new = min(times["base"]), min(times["new"])
        rows.append((workload.name, base, new, new / base))
        print("done: %s" % workload.name, file=sys.stderr)
    return rows


def reader_rate(run, command):
    """decode_bench's megabytes per second for the reader's decoder."""
    status, out, err, _, _ = run.run(command)
    for line in out.splitlines():
        if line.startswith("reader's decoder"):
            return float(line[len("reader's decoder"):].split()[0])
    sys.exit("%s failed (status %d): %r %s" % (" ".join(command), status, out, err[-500:]))


def compare_decoders(run, base_build, new_build, images, rounds, only):
    rows = []
    for name in DECODE_IMAGES:
        if only and only not in name:
            continue
        path = os.path.join(images, name + ".tif")
        commands = [(label, [os.path.join(build, "decode_bench"), path, str(DECODE_PASSES)])
                    for label, build in (("base", base_build), ("new", new_build))]
        rates = alternate(rounds, commands, lambda label, command: reader_rate(run, command))
        base, new = max(rates["base"]), max(rates["new"])
        rows.append((name, base, new, base / new))
        print("done: decode_bench %s" % name, file=sys.stderr)
    return rows


def main():
    if len(sys.argv) < 4:
        sys.exit("usage : compare.py BASE_BUILD NEW_BUILD IMAGES [ROUNDS] [ONLY]")
    base_build, new_build, images = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    only = sys.argv[5] if len(sys.argv) > 5 else ""
    for build in (base_build, new_build):
        for program in ("gridmeter", "curvemeter", "decode_bench"):
            if not os.access(os.path.join(build, program), os.X_OK):
                sys.exit("compare.py: no %s in %s" % (program, build))

    run = load_run(new_build, images)
    programs = compare_programs(run, base_build, rounds, only)
    decoders = compare_decoders(run, base_build, new_build, images, rounds, only)

    print("Programs: least CPU seconds of %d alternating rounds; identical output checked" % rounds)
    print()
    print("| workload | base (s) | new (s) | new / base | |")
    print("|---|---|---|---|---|")
    for name, base, new, ratio in programs:
        print("| %s | %.3f | %.3f | %.3f | %s |" % (name, base, new, ratio, verdict(ratio)))
    print()
    print("Strip decoders (decode_bench, reader's decoder): best of %d alternating runs of %d passes" % (
        rounds, DECODE_PASSES))
    print()
    print("| image | base MB/s | new MB/s | new / base, time | |")
    print("|---|---|---|---|---|")
    for name, base, new, ratio in decoders:
        print("| %s | %.1f | %.1f | %.3f | %s |" % (name, base, new, ratio, verdict(ratio)))
    slower = [row[0] for row in programs + decoders if row[3] > LIMIT]
    print()
    if slower:
        print("More than %d %% slower: %s" % (round(100 * (LIMIT - 1)), ", ".join(slower)))
    else:
        print("Every row within %d %% of the base" % round(100 * (LIMIT - 1)))


if __name__ == "__main__":
    main()
