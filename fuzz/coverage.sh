#!/usr/bin/env bash
# Line coverage of the library (lib/) from the fuzz corpora: replays
# build-fuzz/corpus-{reader,gridmeter,curvemeter,regionmeter,sweepmeter} through the same targets
# built with clang's source coverage and no sanitizer, merges the profiles
# and prints llvm-cov's report, file by file, and the reader's (lib/reader/)
# total. The lines that no input reaches are listed in
# build-fuzz/coverage/uncovered.txt, with their text.
#
#   bash fuzz/coverage.sh        (after bash fuzz/run.sh, which runs it too)
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc)
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)
cmake --build build-fuzz -j "$cores" --target cover_reader cover_gridmeter cover_curvemeter cover_regionmeter cover_sweepmeter >/dev/null

out=build-fuzz/coverage
rm -rf "$out"
mkdir -p "$out"
objects=()
for target in reader gridmeter curvemeter regionmeter sweepmeter; do
  corpus=build-fuzz/corpus-$target
  [ -d "$corpus" ] || continue
  # Inputs as streams over memory, as the campaign serves them, and as
  # files, through fopen, as the programs read them: each way has its Open.
  for mode in memory file; do
    METERS_FUZZ_INPUT=$mode LLVM_PROFILE_FILE="$out/$target-$mode-%p.profraw" "build-fuzz/fuzz/cover_$target" \
      -runs=0 "$corpus" >"$out/$target-$mode.log" 2>&1 || true
  done
  objects+=(-object "build-fuzz/fuzz/cover_$target")
done
"$profdata" merge -sparse "$out"/*.profraw -o "$out/corpus.profdata"
sources=(lib/*.cpp lib/*.h lib/reader/*.cpp lib/reader/*.h)
reader=(lib/reader/*.cpp lib/reader/*.h)
# The TOTAL row of a report: lines, missed lines, their cover.
total() { tail -1 | awk '{print "lines", $8, "missed", $9, "(" $10 "); regions", $2, "missed", $3}'; }
echo "== line coverage of lib/ from the corpora"
"$cov" report -instr-profile "$out/corpus.profdata" "${objects[@]:1}" "${sources[@]}"
echo "lib/reader/: $("$cov" report -instr-profile "$out/corpus.profdata" "${objects[@]:1}" "${reader[@]}" | total)"
# Lines with a count of 0: "   NN|      0|text".
"$cov" show -instr-profile "$out/corpus.profdata" "${objects[@]:1}" "${sources[@]}" -show-line-counts \
  -use-color=false | awk '
    /^\/.*:$/ { file = $0; sub(/:$/, "", file); sub(/.*\/lib\//, "lib/", file); next }
    match($0, /^ *[0-9]+\| *0\|/) { line = $0; sub(/\|.*/, "", line); gsub(/ /, "", line); text = $0; sub(/^[^|]*\|[^|]*\|/, "", text); print file ":" line ":" text }
  ' >"$out/uncovered.txt"
echo "lines of lib/ that no input reaches: $(wc -l <"$out/uncovered.txt") (listed in $out/uncovered.txt)"

# The same corpora with the programs' 256 KB block only: the lines that only
# the fuzz build's small blocks reach.
rm -f "$out"/*.profraw
for target in reader gridmeter curvemeter regionmeter sweepmeter; do
  [ -d "build-fuzz/corpus-$target" ] || continue
  for mode in memory file; do
    METERS_FUZZ_WHOLE_BLOCKS=1 METERS_FUZZ_INPUT=$mode LLVM_PROFILE_FILE="$out/$target-$mode-%p.profraw" \
      "build-fuzz/fuzz/cover_$target" -runs=0 "build-fuzz/corpus-$target" >/dev/null 2>&1 || true
  done
done
"$profdata" merge -sparse "$out"/*.profraw -o "$out/whole-blocks.profdata"
echo "lib/reader/ with whole blocks only: $("$cov" report -instr-profile "$out/whole-blocks.profdata" "${objects[@]:1}" "${reader[@]}" | total)"
