#!/usr/bin/env bash
# Soak: the Linux host (optimised, no sanitizer: the build that runs for months) under mixed load for a while (default 10
# minutes): clients that query, set, step and reset, random bytes, resets instead of
# closes, and one well-behaved client measuring its replies. Checks memory flat within 5 %
# after a minute of warm-up, no descriptor or thread growth, and a clean exit. Not part of test.sh.
# Usage: scripts/soak.sh [minutes]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
build=build/soak
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=OFF -DORV_TESTS=OFF >/dev/null
cmake --build "$build" --target OrvatoneServer
exec python3 tests/reliability/hostile_host.py soak "$build/OrvatoneServer" --minutes "$minutes"
