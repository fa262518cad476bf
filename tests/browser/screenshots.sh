#!/usr/bin/env bash
# Pictures of the web remote on a phone, upright (390 x 844) and on its side (844 x 390), light
# and dark, into docs/screenshots/; and the response and the headphone correction's card on the
# PipeWire equalizer, in a private PipeWire (a phone, upright and on its side, and a PC).
# Usage: tests/browser/screenshots.sh [HOST_EXE]   (default: build/native/OrvatoneServer)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=${1:-$here/../../build/native/OrvatoneServer}
[ -x "$exe" ] || { echo "$exe is not an executable (cmake --build --preset native --target OrvatoneServer)" >&2; exit 2; }
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
. "$here/host.sh"

ensure_node_modules
trap 'stop_host; stop_pipewire' EXIT
start_host "$exe"
cd "$here/../.."
node "$here/screenshots.mjs"
stop_host
# The headphone correction's pictures on the PipeWire equalizer, in a private PipeWire.
start_pipewire
start_host "$exe" --equalizer pipewire
node "$here/screenshots.mjs" pipewire
