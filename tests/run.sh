#!/usr/bin/env bash
# Builds and runs every test, in four builds:
#   build           optimised, the whole suite, the Python module's included;
#   build-sanitize  clang with AddressSanitizer (with LeakSanitizer) and
#                   UndefinedBehaviorSanitizer's whole set (float-cast-
#                   overflow included), the whole suite;
#   build-scalar    optimised with the vector paths switched off
#                   (-DMETERS_VECTOR=OFF), the whole suite, the module's too;
#   build-tsan      clang with ThreadSanitizer, the tests labelled "threads".
# A quick loop while developing: ctest --test-dir build -LE slow.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# What the builds need, from Debian's packages, installed only when missing
# (as root; otherwise the configuration says what is missing).
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v clang++ >/dev/null || missing+=(clang)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || missing+=(libclang-rt-14-dev)  # ThreadSanitizer's runtime
# The wider reader's codecs (lib/files), found through pkg-config.
for package in pkg-config libdeflate-dev libzstd-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
# The Python module and its tests (pytest; tifffile as an independent
# encoder; dask, dask.distributed and zarr for the arrays measured chunk by
# chunk and the README's cluster recipes).
for package in pybind11-dev python3-dev python3-numpy python3-pytest python3-tifffile python3-dask python3-distributed python3-zarr; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
  apt-get update
  apt-get install -y "${missing[@]}"
fi
# The real files' test (tests/conversions_test.py): the tools it converts
# with and the photos and references of scikit-image; libvips for the wider
# reader's (tests/files_writers_test.py); SciPy and scikit-image for the
# voxel model's (tests/volume_scipy_test.py). GDAL is left out (its
# library pulls in a hundred packages): its case is skipped when it is absent.
tools=()
for package in imagemagick graphicsmagick libtiff-tools libvips-tools python3-numpy python3-pil python3-tifffile python3-skimage python3-scipy; do
  dpkg -s "$package" >/dev/null 2>&1 || tools+=("$package")
done
if [ ${#tools[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
  [ ${#missing[@]} -gt 0 ] || apt-get update
  apt-get install -y --no-install-recommends "${tools[@]}"
fi

suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

suite build -DCMAKE_BUILD_TYPE=Release
CXX=clang++ suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERS_SANITIZE=ON
suite build-scalar -DCMAKE_BUILD_TYPE=Release -DMETERS_VECTOR=OFF

CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERS_THREAD_SANITIZE=ON
cmake --build build-tsan -j "$jobs" --target gridmeter curvemeter threads_test
ctest --test-dir build-tsan --output-on-failure -L threads
