#!/usr/bin/env bash
# Fuzzes both programs with AFL++ under AddressSanitizer and
# UndefinedBehaviorSanitizer, one fuzzer per program, side by side.
#
#   bash fuzz/run.sh [SECONDS] [PROGRAM...]   (default 1800 each, both programs)
#
# Seeds: the test fixtures, the example and the regression files. Each input
# runs with a timeout of 1 s; allocations above 1 GB fail as they would under
# a 1 GB memory limit, and a resident size above 1 GB counts as a crash. The
# findings land in build-fuzz/findings-PROGRAM/default/{crashes,hangs}; a
# finding, once fixed, goes to fuzz/regressions with its expected outcome.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(gridmeter curvemeter)

command -v afl-fuzz >/dev/null || { apt-get update && apt-get install -y afl++; }

AFL_USE_ASAN=1 AFL_USE_UBSAN=1 CC=afl-clang-fast CXX=afl-clang-fast++ \
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERS_TESTS=OFF -DMETERS_FUZZ=ON
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake --build build-fuzz -j "$(nproc)"

seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
cp tests/fixtures/*.tif examples/disk.tif "$seeds"/
find fuzz/regressions -name '*.tif' -exec cp {} "$seeds"/ \;
# Go on from earlier campaigns: their corpora seed this one.
for program in gridmeter curvemeter; do
  queue="build-fuzz/findings-$program/default/queue"
  [ -d "$queue" ] || continue
  for f in "$queue"/id:*; do cp "$f" "$seeds/$program-$(basename "$f" | cut -c1-9 | tr -c 'a-z0-9\n' _)"; done
done
for program in "${programs[@]}"; do rm -rf "build-fuzz/findings-$program"; done

export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024:hard_rss_limit_mb=1024:detect_leaks=0:abort_on_error=1:symbolize=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
for program in "${programs[@]}"; do
  afl-fuzz -i "$seeds" -o "build-fuzz/findings-$program" -x fuzz/tiff.dict -t 1000 -m none -V "$seconds" \
    -- "build-fuzz/fuzz/fuzz_$program" @@ > "build-fuzz/fuzz-$program.log" 2>&1 &
done
wait

for program in "${programs[@]}"; do
  stats="build-fuzz/findings-$program/default/fuzzer_stats"
  echo "== $program"
  grep -E '^(execs_done|execs_per_sec|corpus_count|bitmap_cvg|saved_crashes|saved_hangs|run_time) ' "$stats"
done
