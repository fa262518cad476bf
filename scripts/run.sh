#!/usr/bin/env bash
# Installs what is missing, builds the Linux host and starts it on its simulated card.
# Any ORVATONE_SIM setting in the environment passes through (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset native -DORV_TESTS=OFF >/dev/null
cmake --build --preset native --target OrvatoneServer
exec build/native/OrvatoneServer
