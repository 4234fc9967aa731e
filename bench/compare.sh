#!/usr/bin/env bash
# Compares this tree's programs and strip decoders with those of another
# checkout, BASE_TREE, built there by its own bench/run.sh: its gridmeter,
# curvemeter and decode_bench in BASE_TREE/build-bench. Builds this tree in
# build-bench as run.sh does, takes the images from BASE_TREE/build-bench/images
# when they are all there (else makes them in build-bench/images), and prints
# two tables on standard output: our programs on run.py's workloads and the
# reader's strip decoder on run.sh's images, base against new, with PASS where
# the new one takes at most 5 % more CPU time (see compare.py). ONLY keeps the
# workloads and images whose name contains it, to measure one again.
#
#   bash bench/compare.sh BASE_TREE [ROUNDS] [ONLY]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage : bash bench/compare.sh BASE_TREE [ROUNDS] [ONLY]" >&2
  exit 2
fi
base=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."

for program in gridmeter curvemeter decode_bench; do
  if [ ! -x "$base/build-bench/$program" ]; then
    echo "compare.sh: no $base/build-bench/$program: build it there with its bench/run.sh" >&2
    exit 2
  fi
done

images="$base/build-bench/images"
packages=(cmake g++ libtiff-dev)
for image in g8-none g8-lzw2 g8-pb g16-lzw2 c8-none; do
  if [ ! -f "$images/$image.tif" ]; then
    images=build-bench/images
    packages+=(libtiff-tools python3-numpy python3-tifffile)
    break
  fi
done
. bench/install.sh
install_missing "${packages[@]}"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMETERS_TESTS=OFF -DMETERS_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
if [ "$images" = build-bench/images ]; then
  /usr/bin/python3 bench/make_images.py build-bench/images
fi
/usr/bin/python3 bench/compare.py "$base/build-bench" build-bench "$images" "${2:-7}" "${3:-}"
