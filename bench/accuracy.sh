#!/usr/bin/env bash
# Accuracy study: measures shapes of known perimeter and area with both
# programs and with scikit-image and OpenCV, and writes docs/accuracy.md (the
# tables) and docs/accuracy.png (the plot in the README). Installs what is
# missing from Debian, builds the programs alone in build-accuracy, and takes
# under a minute on 2 cores.
#
#   bash bench/accuracy.sh [ROUNDS]    (timing runs per tool, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in cmake g++ python3-numpy python3-tifffile python3-skimage python3-opencv python3-matplotlib; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y "${missing[@]}"
fi

cmake -S . -B build-accuracy -DCMAKE_BUILD_TYPE=Release -DMETERS_TESTS=OFF >/dev/null
cmake --build build-accuracy -j "$(nproc)" >/dev/null
/usr/bin/python3 bench/accuracy.py build-accuracy docs "${1:-5}"
