#!/usr/bin/env bash
# The PipeWire equalizer on a machine without a desktop session (a server, a container, a
# login over SSH): starts a private PipeWire in a folder of its own (a session bus, PipeWire
# with a null sink "null-sink" as its only output, WirePlumber), then the host with
# --equalizer pipewire on it, as the real-sound tests do (tests/pipewire/real_sound.py).
# Nothing of the user's own sound setup is touched; Ctrl+C stops all of it and removes the folder.
# Usage: scripts/pipewire-private.sh [HOST_EXE]   (default: build/host/OrvatoneServer)
# Needs pipewire, pipewire-bin, wireplumber and dbus (scripts/install-deps.sh test has them).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:-build/host/OrvatoneServer}
[ -x "$exe" ] || { echo "$exe is not built: bash scripts/run.sh builds it (Ctrl+C it once it serves)" >&2; exit 2; }
for tool in dbus-daemon pipewire wireplumber pw-cli pw-metadata; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: sudo apt install pipewire pipewire-bin wireplumber dbus" >&2; exit 2; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/orvatone-pipewire-XXXXXX")
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap stop EXIT
trap 'exit 0' INT TERM

mkdir -m 700 "$root/run"
export XDG_RUNTIME_DIR=$root/run PIPEWIRE_RUNTIME_DIR=$root/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$root/run/bus
unset PIPEWIRE_REMOTE PULSE_SERVER

# The stock configuration and one output that plays to nowhere: the equalizer needs a sink
# to go on to; pw-cat --record on its monitor hears what the equalizer made of the sound.
{
  cat /usr/share/pipewire/pipewire.conf
  cat <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "null-sink"
             node.description = "Null Output" media.class = Audio/Sink
             object.linger = true audio.position = [ FL FR ] } }
]
CONF
} >"$root/pipewire.conf"

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$root/dbus.log" 2>&1 &
pids+=($!)
pipewire -c "$root/pipewire.conf" >"$root/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.1; done
wireplumber >"$root/wireplumber.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pw-metadata 0 default.audio.sink 2>/dev/null | grep -q default.audio.sink && break; sleep 0.1; done

cat >&2 <<EOF
A private PipeWire runs in $root/run. In another terminal, to use it:
  export XDG_RUNTIME_DIR=$root/run PIPEWIRE_RUNTIME_DIR=$root/run
  pw-cli enum-params orvatone.eq Props       # the gains the host set, in dB
  pw-cat --playback --target orvatone.eq some.wav
EOF
"$exe" --equalizer pipewire &
pids+=($!)
wait "${pids[-1]}"
