#!/usr/bin/env bash
# A private PipeWire stack for one test: a session bus, PipeWire with a null sink, and
# WirePlumber, all under a runtime folder of the test's own. Sourced by the tests.
#   pw_stack_start DIR   starts it (exports XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR,
#                        DBUS_SESSION_BUS_ADDRESS); pw_stack_stop stops what it started.
#   pw_start_pipewire / pw_stop_pipewire   PipeWire alone (the restart test)

pw_wait() {  # pw_wait SECONDS COMMAND...: polls COMMAND until it succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

pw_start_pipewire() {
  pipewire -c "$PW_DIR/pipewire.conf" >>"$PW_DIR/pipewire.log" 2>&1 &
  PW_PID=$!
  pw_wait 20 pw-cli info 0 || { echo "pipewire did not start" >&2; cat "$PW_DIR/pipewire.log" >&2; return 1; }
}

pw_stop_pipewire() {
  [ -n "${PW_PID:-}" ] || return 0
  kill "$PW_PID" 2>/dev/null; wait "$PW_PID" 2>/dev/null
  PW_PID=
}

pw_stack_start() {
  PW_DIR=$1
  mkdir -p "$PW_DIR/run"
  chmod 700 "$PW_DIR/run"
  export XDG_RUNTIME_DIR=$PW_DIR/run PIPEWIRE_RUNTIME_DIR=$PW_DIR/run
  # WirePlumber keeps its state (the chosen default sink) in the home folder: a private one.
  export HOME=$PW_DIR/home XDG_STATE_HOME=$PW_DIR/home/state XDG_CONFIG_HOME=$PW_DIR/home/config
  mkdir -p "$HOME"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$PW_DIR/run/bus
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$PW_DIR/dbus.log" 2>&1 &
  DBUS_PID=$!
  # The stock configuration plus a null sink, the machine's only output here.
  { cat /usr/share/pipewire/pipewire.conf
    cat <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "null-sink"
             node.description = "Null Output" media.class = Audio/Sink
             object.linger = true audio.position = [ FL FR ] } }
]
CONF
  } >"$PW_DIR/pipewire.conf"
  pw_start_pipewire || return 1
  wireplumber >"$PW_DIR/wireplumber.log" 2>&1 &
  WP_PID=$!
  # WirePlumber has taken over once it has chosen the null sink as the default.
  pw_wait 20 bash -c 'pw-metadata 0 default.audio.sink | grep -q null-sink' ||
    { echo "wireplumber did not pick a default sink" >&2; cat "$PW_DIR/wireplumber.log" >&2; return 1; }
}

pw_stack_stop() {
  [ -n "${WP_PID:-}" ] && { kill "$WP_PID" 2>/dev/null; wait "$WP_PID" 2>/dev/null; }
  pw_stop_pipewire
  [ -n "${DBUS_PID:-}" ] && { kill "$DBUS_PID" 2>/dev/null; wait "$DBUS_PID" 2>/dev/null; }
  WP_PID= DBUS_PID=
}
