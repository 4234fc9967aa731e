#!/usr/bin/env bash
# Runs the whole test suite under valgrind's memcheck, the programs that the
# tests start included. Time and memory limits are stretched or skipped
# (METERS_VALGRIND). A memcheck error fails the test that met it: it changes
# the child's output and its exit status (97).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { apt-get update && apt-get install -y valgrind; }

cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-valgrind -j "$(nproc)"
export METERS_VALGRIND=1
status=0
for test in build-valgrind/tests/*_test; do
  echo "== $test"
  valgrind --quiet --error-exitcode=97 --trace-children=yes --leak-check=no "$test" --gtest_brief=1 || status=1
done
exit $status
