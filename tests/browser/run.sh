#!/usr/bin/env bash
# The web remote's page in Debian's Chromium (driven by playwright-core) against the Linux host:
# starts the host on free ports with its own settings folder, runs the tests, stops the host.
# Usage: tests/browser/run.sh build/native/OrvatoneServer [TEST_FILE.mjs ...]   (default: all)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 HOST_EXE [TEST_FILE.mjs ...]" >&2; exit 2; }
[ -x "$1" ] || { echo "$1 is not an executable" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(remote.test.mjs devices.test.mjs phone.test.mjs rules.test.mjs rules-playback.test.mjs curve.test.mjs plot.test.mjs correction.test.mjs import.test.mjs
  details.test.mjs pairing.test.mjs drag-pace.test.mjs preset-files.test.mjs pipewire.test.mjs)
# pipewire.test.mjs runs against a host on the PipeWire equalizer, in a private PipeWire of its
# own; every other file against the simulated card.
sim_files=()
pw_files=()
for f in "${files[@]}"; do
  if [ "$(basename "$f")" = pipewire.test.mjs ]; then pw_files+=("$f"); else sim_files+=("$f"); fi
done
. "$here/host.sh"

ensure_node_modules
trap 'stop_host; stop_pipewire' EXIT
cd "$here"
status=0
run_files() {
  echo "host: line protocol on $ORV_LINE_PORT, web on $ORV_WEB_PORT"
  # One file after the other: they share the one host and its card (the connection test restarts it).
  node --test --test-concurrency=1 --test-reporter=tap "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== host log (last 40 lines)"
    tail -n 40 "$ORV_HOST_LOG" || true
  fi
}
if [ ${#sim_files[@]} -gt 0 ]; then
  start_host "$exe"
  run_files "${sim_files[@]}"
  stop_host
fi
if [ ${#pw_files[@]} -gt 0 ]; then
  start_pipewire
  start_host "$exe" --equalizer pipewire
  run_files "${pw_files[@]}"
  stop_host
  stop_pipewire
fi
exit "$status"
