#!/usr/bin/env bash
# Installs what is missing, builds the Linux host and the client (optimised, no sanitizers:
# build/host/OrvatoneServer and build/host/orvatone, apart from the test build) and starts the
# host on its simulated card. Arguments pass to the host
# (--help says how it is configured); so does any ORVATONE_SIM setting (see README).
# Once the host serves, it says where the client is and two things to try with it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset host >/dev/null
cmake --build --preset host

build/host/OrvatoneServer "$@" &
host=$!
# Ctrl+C and a stop reach the host, which ends as "Quit" does; its status is this script's.
trap 'kill -TERM "$host" 2>/dev/null || true' INT TERM
# The client finds the host's ports as the host does (its settings file), so the lines below
# work whatever ports the settings give.
for _ in $(seq 100); do
  kill -0 "$host" 2>/dev/null || break
  if build/host/orvatone --timeout 1 show >/dev/null 2>&1; then
    cat >&2 <<EOF

The client is build/host/orvatone ($(pwd)/build/host/orvatone). Try, in a second terminal:
  build/host/orvatone set 1k=2        # the 1 kHz band to level 2; then the ten bands
  build/host/orvatone preset save Evening && build/host/orvatone preset list
build/host/orvatone --help lists every command. Ctrl+C stops the host.
EOF
    break
  fi
  sleep 0.1
done
status=0
wait "$host" || status=$?
# A signal interrupted the first wait: the host is still ending.
if kill -0 "$host" 2>/dev/null; then wait "$host" || status=$?; fi
exit "$status"
