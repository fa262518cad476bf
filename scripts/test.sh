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

echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

if [ -x tests/wine/run.sh ]; then
  echo "== windows: tests under Wine"
  tests/wine/run.sh
fi
