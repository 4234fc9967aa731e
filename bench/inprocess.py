"""Times a Python peer inside its own process.

A peer started afresh pays for the interpreter and its imports (hundreds of
milliseconds for scikit-image or OpenCV), which a user who measures many
images pays once. So a peer run with `--time ROUNDS` imports everything
first, measures once to warm up (the modules' lazy set-up, the allocator),
then measures ROUNDS times, and prints its result line and, on a second line,
`cpu SECONDS`: the least CPU time (time.process_time(), user + system, all
threads) of the timed runs. Every run reads and decodes the file again, as
our programs do.
"""
import sys
import time


def main(measure):
    """Runs `measure(path, threshold_word)`, which returns the result line
    without its newline, as the peer's command line asks."""
    args = sys.argv[1:]
    rounds = None
    if args and args[0] == "--time":
        rounds = int(args[1])
        args = args[2:]
    if len(args) != 2:
        sys.exit("usage : %s [--time ROUNDS] TIFF threshold" % sys.argv[0])
    line = measure(*args)
    if rounds is None:
        print(line)
        return
    best = float("inf")
    for _ in range(rounds):
        start = time.process_time()
        line = measure(*args)
        best = min(best, time.process_time() - start)
    print(line)
    print("cpu %.6f" % best)
