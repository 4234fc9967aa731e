#!/usr/bin/env bash
# Benchmarks the programs against the tools a user would pick instead: a
# libtiff program that streams the rows, numpy (with tifffile or Pillow),
# OpenCV and scikit-image; sweepmeter against netpbm's pgmminkowski, one and
# 256 curvemeter runs, and scikit-image in a loop over the levels
# (bench/sweep.py; SWEEP_SKIMAGE=0 leaves out that loop, a minute); volumemeter
# on 512^3 stacks against scikit-image and on a deep stack (bench/volume.py), its
# --surface against marching_cubes (bench/surface.py); regionmeter on 1 and 2
# threads, wall clock (bench/threads.py); then the Python module in process
# (bench/python_bench.py); blocks: sweepmeter on 1 and 2 threads, the module
# on a dask LocalCluster of 1 and 2 workers, and the merge of partial results
# and meters.regions against a dask-image-like peer (bench/dask_label_peer.py)
# (bench/blocks.py). Installs what is missing
# from Debian's packages, builds, makes the images once (build-bench/images,
# about 1.8 GB) and prints the tables on standard output (apt's messages go
# to standard error), then the strip decoders' own speed; last the wider
# reader against libtiff (bench/files_bench.py, about 0.7 GB of files in
# build-bench/files-images): reading alone, then through sweepmeter
# --grid-only and regionmeter --grid, then the peak memory of a 65536 x 65536
# tiled BigTIFF (a few minutes). A missed target is printed where it is
# measured and makes the run end with status 1, after every table.
#
#   bash bench/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/install.sh
install_missing cmake g++ time libtiff-dev libtiff-tools python3-numpy python3-tifffile python3-pil python3-skimage \
  python3-opencv netpbm pybind11-dev python3-dev pkg-config libdeflate-dev libzstd-dev python3-dask \
  python3-distributed python3-zarr

# The programs and the strip-decoding benchmark (bench/CMakeLists.txt).
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMETERS_TESTS=OFF -DMETERS_BENCH=ON -DMETERS_PYTHON=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
cc -O2 -Wall -o build-bench/libtiff_stream_peer bench/libtiff_stream_peer.c -ltiff
cc -O2 -Wall -o build-bench/libtiff_read_peer bench/libtiff_read_peer.c -ltiff
/usr/bin/python3 bench/make_images.py build-bench/images
# A script that misses a target (or fails) exits with 1 after what it could
# print: the run goes on to the next and ends with 1.
missed=0
bench() { "$@" || missed=1; }
bench /usr/bin/python3 bench/run.py build-bench build-bench/images "${1:-5}"
echo
bench /usr/bin/python3 bench/sweep.py build-bench build-bench/images "${1:-5}"
echo
bench /usr/bin/python3 bench/threads.py build-bench build-bench/images "${1:-5}"
echo
bench /usr/bin/python3 bench/volume.py build-bench build-bench/images "${1:-5}"
echo
bench /usr/bin/python3 bench/surface.py build-bench build-bench/images "${1:-5}"
echo
echo "The Python module, in process:"
bench env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_bench.py \
  build-bench/images "${1:-5}"
echo
echo "Blocks: threads, a dask cluster, merges:"
bench env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE PYTHONPATH=build-bench/python /usr/bin/python3 bench/blocks.py \
  build-bench build-bench/images "${1:-5}"
for image in g8-lzw2 g16-lzw2 g8-pb g8-none n8-lzw n8-lzw-fill2 n8-lzw2 n16-lzw2 g12-lzw b1-none b1-lzw; do
  echo
  echo "Strip decoding alone, $image.tif:"
  bench build-bench/decode_bench "build-bench/images/$image.tif" "${1:-5}" 2>/dev/null
done
echo
echo "The wider reader (rif::TiffFile) against libtiff, alone and through the front ends:"
bench /usr/bin/python3 bench/files_bench.py build-bench build-bench/files-images "${1:-5}"
exit "$missed"
