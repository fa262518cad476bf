#!/usr/bin/env bash
# Installs what is missing, builds the Linux host and the client (optimised, no sanitizers:
# build/host/OrvatoneServer and build/host/orvatone, apart from the test build) and starts the
# host on its simulated card. Arguments pass to the host
# (--help says how it is configured); so does any ORVATONE_SIM setting (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset host >/dev/null
cmake --build --preset host
exec build/host/OrvatoneServer "$@"
