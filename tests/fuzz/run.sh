#!/usr/bin/env bash
# Replays the kept corpus of every fuzz target, then fuzzes each for a short while.
# Usage: tests/fuzz/run.sh BUILD_DIR_OF_TARGETS [SECONDS_PER_TARGET]
# A finding stops the run; its input is left in BUILD_DIR/artifacts to be kept in
# tests/fuzz/corpus/<target>/ once fixed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin=$1
seconds=${2:-8}
mkdir -p "$bin/artifacts"
for target in line_reader line_framer command ini eqgain web_request; do
  exe="$bin/fuzz_$target"
  work=$(mktemp -d)
  cp "$here/corpus/$target/"* "$work/"
  "$exe" -runs=0 "$here/corpus/$target" 2>"$bin/artifacts/$target-replay.log" ||
    { tail -30 "$bin/artifacts/$target-replay.log"; echo "fuzz_$target: a kept input fails"; exit 1; }
  "$exe" -max_total_time="$seconds" -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix="$bin/artifacts/$target-" "$work" 2>"$bin/artifacts/$target-run.log" ||
    { tail -40 "$bin/artifacts/$target-run.log"; echo "fuzz_$target: finding, input in $bin/artifacts"; exit 1; }
  runs=$(grep -o 'Done [0-9]* runs' "$bin/artifacts/$target-run.log" | tail -1)
  echo "fuzz_$target: kept corpus ok; ${runs:-no runs} in ${seconds}s without a finding"
  rm -rf "$work"
done
