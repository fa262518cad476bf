#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test: native (ASan + UBSan;
# the memory and descriptor checks against the host built without sanitizers) first, then
# the Windows program and tests under Wine. Nothing is skipped: a missing part fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

jobs=$(nproc)

echo "== host without sanitizers: the memory and descriptor tests run it"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"

echo "== native: build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"

echo "== native: tests"
ctest --preset native -j "$jobs" --timeout 300

echo "== web remote: the page in Chromium against the Linux host"
tests/browser/run.sh build/native/OrvatoneServer

echo "== reliability: many clients, shutdown and card faults under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target orvatone_reliability
tsan_tests=build/tsan/tests/reliability/orvatone_reliability
tsan_filter='Concurrency.*:Shutdown.*:CardFaultTest.*'
# GoogleTest 1.12 passes a filter that selects nothing: every pattern must select a test.
IFS=: read -ra tsan_patterns <<< "$tsan_filter"
for pattern in "${tsan_patterns[@]}"; do
  listed=$("$tsan_tests" --gtest_filter="$pattern" --gtest_list_tests)
  if ! grep -q '^  ' <<< "$listed"; then
    echo "ThreadSanitizer run: no test matches $pattern" >&2
    exit 1
  fi
done
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan_tests" --gtest_filter="$tsan_filter"

echo "== fuzz: kept corpus, then a short run per target (libFuzzer, clang)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_line_reader fuzz_line_framer fuzz_command fuzz_ini fuzz_eqgain fuzz_web_request
tests/fuzz/run.sh build/fuzz/tests/fuzz 8

echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== windows: tests under Wine"
tests/wine/run.sh
