#!/usr/bin/env bash
# Fuzzes the reader, both programs and the sweep in process with libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer, one target at a time on
# every core, then minimises each corpus and measures the library's line
# coverage from the corpora (fuzz/coverage.sh).
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 600); targets reader, gridmeter, curvemeter,
# regionmeter, regionblocks, sweepmeter, blocks, inspect, files and
# volumemeter (default all ten, in that order).
# Needs clang and libclang_rt.fuzzer (Debian: clang, or clang-14).
#
# Corpora persist in build-fuzz/corpus-TARGET; each run merges into them the
# seeds (tests/fixtures, examples, fuzz/regressions, fuzz/findings) and the
# other targets' corpora, and minimises them at the end. Each input has 10 s;
# an allocation above 256 MB is refused (as on a smaller machine: the reader
# and the programs must say so with their own message), and a resident size
# above 512 MB is a finding. Findings land in build-fuzz/findings/TARGET-*;
# each worker starts again after one, until its time is up. Logs and the
# summary go to build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader gridmeter curvemeter regionmeter regionblocks sweepmeter blocks inspect files volumemeter)
cores=$(nproc)

cxx=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$cxx" ] || { echo "fuzz/run.sh needs clang++ (Debian: apt-get install clang-14)" >&2; exit 2; }
CXX=$cxx cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERS_TESTS=OFF -DMETERS_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$cores" --target fuzz_reader fuzz_gridmeter fuzz_curvemeter fuzz_regionmeter fuzz_regionblocks fuzz_sweepmeter fuzz_blocks fuzz_inspect fuzz_files fuzz_volumemeter

# Refused allocations come back as null, as they would from a system out of
# memory; leaks are checked for each input, since nothing may grow over
# millions of runs. Allocations are recorded without their stacks, and not
# filled: a finding is replayed with the defaults for the whole report.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1:quarantine_size_mb=32:malloc_context_size=0:max_malloc_fill_size=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
logs=build-fuzz/logs findings=build-fuzz/findings seeds=build-fuzz/seeds
mkdir -p "$logs" "$findings"
rm -rf "$seeds"
mkdir -p "$seeds"
cp tests/fixtures/*.tif tests/fixtures/files/*.tif examples/*.tif "$seeds"/
find fuzz/regressions -name '*.tif' -exec cp {} "$seeds"/ \;
[ -d fuzz/findings ] && find fuzz/findings -name '*.tif' -exec cp {} "$seeds"/ \;

flags=(-dict=fuzz/tiff.dict -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=257 -print_final_stats=1)
summary="$logs/summary.txt"
: >"$summary"
for target in "${targets[@]}"; do
  binary=build-fuzz/fuzz/fuzz_$target corpus=build-fuzz/corpus-$target
  mkdir -p "$corpus"
  others=()
  for other in reader gridmeter curvemeter regionmeter regionblocks sweepmeter blocks inspect files volumemeter; do
    [ "$other" != "$target" ] && [ -d "build-fuzz/corpus-$other" ] && others+=("build-fuzz/corpus-$other")
  done
  "$binary" -merge=1 "$corpus" "$seeds" "${others[@]}" >"$logs/$target-seed.log" 2>&1

  # One worker per core on the shared corpus (libFuzzer reloads it), each
  # starting again after a finding until the time is up.
  rm -f "$logs/$target"-worker-*.log
  deadline=$((SECONDS + seconds))
  for ((worker = 0; worker < cores; ++worker)); do
    (
      round=0
      while left=$((deadline - SECONDS)); [ "$left" -gt 5 ]; do
        "$binary" "${flags[@]}" -max_total_time="$left" -artifact_prefix="$findings/$target-" \
          "$corpus" >"$logs/$target-worker-$worker-$round.log" 2>&1 || true
        round=$((round + 1))
      done
    ) &
  done
  wait

  # Minimised corpus: the smallest set of inputs with every feature.
  rm -rf "$corpus.min"
  mkdir -p "$corpus.min"
  "$binary" -merge=1 "$corpus.min" "$corpus" >"$logs/$target-merge.log" 2>&1
  rm -rf "$corpus"
  mv "$corpus.min" "$corpus"

  runs=$(cat "$logs/$target"-worker-*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  rates=$(cat "$logs/$target"-worker-*.log | sed -n 's/^stat::average_exec_per_sec: *//p' | paste -sd' ')
  last=$(cat "$logs/$target"-worker-*.log | grep -E '^#[0-9]+.*(pulse|NEW|REDUCE|DONE)' | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | sort -n | tail -1)
  crashes=$(cat "$logs/$target"-worker-*.log | grep -c -E '^==[0-9]+== ?ERROR|^==== finding' || true)
  {
    echo "== $target: $seconds s on $cores cores"
    echo "executions: $runs ($(awk -v r="$runs" -v s="$seconds" -v c="$cores" 'BEGIN {printf "%.0f", r / s / c}') per second per core; per run: $rates)"
    echo "coverage: edges and features at the end: ${last:-?}"
    echo "corpus: $(ls "$corpus" | wc -l) inputs after minimising; $(grep -o 'MERGE-OUTER: [0-9]* new files with [0-9]* new features' "$logs/$target-merge.log" | tail -1)"
    echo "runs that ended in a finding: $crashes"
  } | tee -a "$summary"
done

ls "$findings" | sed 's/^/finding: /' | tee -a "$summary"
bash fuzz/coverage.sh | tee -a "$summary"
