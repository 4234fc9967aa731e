#!/usr/bin/env bash
# Keeps an input as a regression case: copies it to fuzz/regressions/NAME.tif
# and records, in NAME.expect, how the program ends on it now (run this once
# the behaviour is the right one). meterinfo's go to NAME = meterinfo/WORD,
# which tests/meterinfo_test.cpp replays (its report names the file: the
# path is FILE on standard output too).
#
#   bash fuzz/keep.sh INPUT NAME PROGRAM [ARGUMENT...]
#
# The arguments follow the file; the built program comes from build/. With
# no arguments, they are the ones that the fuzz target for PROGRAM takes
# from the input's last byte (needs build-fuzz/, from fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 3 ] || { echo "usage : bash fuzz/keep.sh INPUT NAME PROGRAM [ARGUMENT...]" >&2; exit 2; }
input=$1 name=$2 program=$3
shift 3
if [ $# -eq 0 ]; then
  # The target prints its command line before it runs the input.
  line=$(METERS_FUZZ_ARGS=1 ASAN_OPTIONS=detect_leaks=0 "build-fuzz/fuzz/fuzz_$program" -runs=1 "$input" 2>&1 |
    grep -m1 "^$program FILE" || true)
  [ -n "$line" ] || { echo "no words for $input from build-fuzz/fuzz/fuzz_$program" >&2; exit 2; }
  read -ra words <<<"${line#"$program FILE"}"
  set -- "${words[@]}"
fi
image="fuzz/regressions/$name.tif"
mkdir -p "$(dirname "$image")"
cp "$input" "$image"
out=$(mktemp) err=$(mktemp)
status=0
"build/$program" "$image" "$@" >"$out" 2>"$err" || status=$?
{
  echo "$program FILE $*"
  echo "$status"
  sed "s|$image|FILE|g; s|^|out: |" "$out"
  sed "s|$image|FILE|g; s|^|err: |" "$err"
} >"fuzz/regressions/$name.expect"
rm -f "$out" "$err"
cat "fuzz/regressions/$name.expect"
