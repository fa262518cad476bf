#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test:
# native (ASan + UBSan) first, then the Windows program and tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

jobs=$(nproc)

echo "== native: build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"

echo "== native: tests"
ctest --preset native -j "$jobs" --timeout 300

echo "== reliability: many clients, shutdown and card faults under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target orvatone_reliability
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build/tsan/tests/reliability/orvatone_reliability --gtest_filter='Concurrency.*:Shutdown.*:CardFaultTest.*'

echo "== fuzz: kept corpus, then a short run per target (libFuzzer, clang)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_line_reader fuzz_line_framer fuzz_command fuzz_ini fuzz_eqgain
tests/fuzz/run.sh build/fuzz/tests/fuzz 8

echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

if [ -x tests/wine/run.sh ]; then
  echo "== windows: tests under Wine"
  tests/wine/run.sh
fi
