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
[ ${#files[@]} -gt 0 ] || files=(remote.test.mjs devices.test.mjs phone.test.mjs rules.test.mjs rules-playback.test.mjs curve.test.mjs plot.test.mjs correction.test.mjs import.test.mjs)
. "$here/host.sh"

ensure_node_modules
trap stop_host EXIT
start_host "$exe"
echo "host: line protocol on $ORV_LINE_PORT, web on $ORV_WEB_PORT"
cd "$here"
status=0
# One file after the other: they share the one host and its card (the connection test restarts it).
node --test --test-concurrency=1 --test-reporter=tap "${files[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "== host log (last 40 lines)"
  tail -n 40 "$ORV_HOST_LOG" || true
fi
exit "$status"
