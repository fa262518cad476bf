#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test: native (ASan + UBSan;
# the memory and descriptor checks against the host built without sanitizers) first, then
# the Windows program and tests under Wine. Nothing is skipped: a missing part fails the run.
#
# Each configuration is built once. The stages run cheapest first, so a fault shows early:
# the unit tests right after their own build, before the servers' end-to-end tests are even
# built. Every stage prints its time, and a table of them closes the run, also when a stage
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
stage_names=()
stage_times=()
stage_failed=""
run_start=$SECONDS

stage_table() {
  local status=$? i
  echo
  echo "== stage times"
  for i in "${!stage_names[@]}"; do
    printf '  %-44s %5d s\n' "${stage_names[$i]}" "${stage_times[$i]}"
  done
  [ -n "$stage_failed" ] && printf '  %-44s %5s\n' "$stage_failed" "FAILED"
  printf '  %-44s %5d s\n' "total" $((SECONDS - run_start))
  return "$status"
}
trap stage_table EXIT

# stage NAME COMMAND...: runs the command, prints and records its time.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo
  echo "== $name"
  stage_failed=$name
  "$@"
  stage_failed=""
  stage_names+=("$name")
  stage_times+=($((SECONDS - start)))
  echo "-- $name: $((SECONDS - start)) s"
}

# build PRESET [TARGET...]: configure once, then build the targets (all without any). The
# build must print no warning: one that is let stand hides the next.
build() {
  local preset=$1 log
  shift
  log=$(mktemp)
  cmake --preset "$preset" >/dev/null
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" == 0 ] || { rm -f "$log"; return 1; }
  if grep -q 'warning:' "$log"; then
    echo "the $preset build printed warnings:" >&2
    grep -A2 'warning:' "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

tsan_run() {
  local tests=build/tsan/tests/reliability/orvatone_reliability
  local filter='Concurrency.*:Shutdown.*:CardFaultTest.*' pattern listed
  # GoogleTest 1.12 passes a filter that selects nothing: every pattern must select a test.
  IFS=: read -ra patterns <<< "$filter"
  for pattern in "${patterns[@]}"; do
    listed=$("$tests" --gtest_filter="$pattern" --gtest_list_tests)
    if ! grep -q '^  ' <<< "$listed"; then
      echo "ThreadSanitizer run: no test matches $pattern" >&2
      return 1
    fi
  done
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tests" --gtest_filter="$filter"
}

stage "install what is missing" scripts/install-deps.sh test
# The optimised host and client: the memory and descriptor tests run this host.
stage "host: build (optimised)" build host
stage "native: build unit tests" build native orvatone_tests orvatone_client_tests
stage "native: unit tests" ctest --preset native -j "$jobs" --timeout 300 -L unit
stage "linux package: build, lintian, install, remove" tests/package/run.sh
stage "native: build the rest" build native
stage "native: end-to-end and reliability tests" ctest --preset native -j "$jobs" --timeout 300 -LE unit
stage "web remote: the page in Chromium" tests/browser/run.sh build/native/OrvatoneServer
stage "fuzz: build (clang)" build fuzz fuzz_line_reader fuzz_line_framer fuzz_command fuzz_ini \
  fuzz_eqgain fuzz_web_request
stage "fuzz: kept corpus, then a short run each" tests/fuzz/run.sh build/fuzz/tests/fuzz 8
# The MQTT connections' threads beside the io thread and the main thread, against a real
# broker: the Linux host's (libmosquitto) and the Windows program's own client, natively.
tsan_mqtt() {
  /usr/bin/python3 tests/mqtt/home_assistant.py build/tsan/OrvatoneServer &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/e2e/orvatone_e2e --gtest_filter='AsioMqtt.*'
}

stage "tsan: build" build tsan orvatone_reliability OrvatoneServer orvatone_e2e
stage "tsan: many clients, shutdown, card faults" tsan_run
stage "tsan: Home Assistant over MQTT" tsan_mqtt
stage "windows: build" build windows
stage "windows: tests under Wine" tests/wine/run.sh
