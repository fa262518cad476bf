# Sourced by run.sh and screenshots.sh: node modules, and the Linux host on free ports with a
# settings folder of its own. Expects $here (this folder).

# playwright-core and axe-core as pinned in package-lock.json; it drives the system's Chromium, never a download.
ensure_node_modules() {
  local tool
  for tool in node npm; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh test)" >&2; return 1; }
  done
  [ -x "${ORV_CHROMIUM:-/usr/bin/chromium}" ] ||
    { echo "${ORV_CHROMIUM:-/usr/bin/chromium} is missing (scripts/install-deps.sh test)" >&2; return 1; }
  local module wanted have
  for module in playwright-core axe-core; do
    wanted=$(node -p 'require(process.argv[1]).dependencies[process.argv[2]]' "$here/package.json" "$module")
    have=$(node -p 'try { require(process.argv[1]).version } catch (e) { "" }' \
      "$here/node_modules/$module/package.json")
    if [ "$have" != "$wanted" ]; then
      echo "installing $module $wanted and the rest of package-lock.json (npm ci)"
      (cd "$here" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
      return
    fi
  done
}

# Two distinct free loopback ports, asked of the kernel together.
free_ports() {
  node -e '
    const net = require("net");
    const a = net.createServer().listen(0, "127.0.0.1", () => {
      const b = net.createServer().listen(0, "127.0.0.1", () => {
        console.log(a.address().port, b.address().port);
        a.close(); b.close();
      });
    });'
}

wait_port() {
  local port=$1 pid=$2 i
  for i in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "the host exited before listening on $port" >&2; return 1; }
    sleep 0.1
  done
  echo "nothing listens on port $port after 20 s" >&2
  return 1
}

# start_host EXE [ARG...]: exports ORV_LINE_PORT, ORV_WEB_PORT, ORV_HOST_PID_FILE, ORV_HOST_LOG,
# ORV_HOST_EXE.
start_host() {
  host_dir=$(mktemp -d "${TMPDIR:-/tmp}/orvatone-browser-XXXXXX")
  mkdir -p "$host_dir/appdata/OrvatoneServer"
  local ports
  ports=$(free_ports)
  export ORV_LINE_PORT=${ports% *} ORV_WEB_PORT=${ports#* }
  printf '[Setup]\r\nPort=%s\r\nWebPort=%s\r\nAutostart=0\r\n' "$ORV_LINE_PORT" "$ORV_WEB_PORT" \
    >"$host_dir/appdata/OrvatoneServer/OrvatoneServer.ini"
  # More [Setup] lines for a run by hand, e.g. ORV_BROWSER_SETTINGS=WebAccess=anyone.
  [ -z "${ORV_BROWSER_SETTINGS:-}" ] ||
    printf '%s\r\n' "$ORV_BROWSER_SETTINGS" >>"$host_dir/appdata/OrvatoneServer/OrvatoneServer.ini"
  export APPDATA="$host_dir/appdata"
  export ORV_HOST_EXE=$1 ORV_HOST_PID_FILE="$host_dir/host.pid" ORV_HOST_LOG="$host_dir/host.log"
  "$ORV_HOST_EXE" "${@:2}" >>"$ORV_HOST_LOG" 2>&1 &
  echo $! >"$ORV_HOST_PID_FILE"
  wait_port "$ORV_LINE_PORT" $! && wait_port "$ORV_WEB_PORT" $! || { tail -n 20 "$ORV_HOST_LOG" >&2; return 1; }
}

# Stops whichever host the pid file names (a test may have restarted it) and removes the folder.
stop_host() {
  [ -n "${host_dir:-}" ] || return 0
  local pid i
  pid=$(cat "$ORV_HOST_PID_FILE" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$host_dir"
  host_dir=
}

# start_pipewire: a private PipeWire for the host's PipeWire equalizer, as the real-sound tests
# run one: a session bus, PipeWire with two null sinks as the only outputs ("Headphones", the
# default, and "Speakers"), WirePlumber; its runtime, home and settings folders in a temporary
# folder, exported for the host started after it. The user's own PipeWire is never touched.
start_pipewire() {
  local tool i
  for tool in pipewire wireplumber pw-cli pw-metadata dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh test)" >&2; return 1; }
  done
  pw_dir=$(mktemp -d "${TMPDIR:-/tmp}/orvatone-browser-pw-XXXXXX")
  mkdir -m 700 "$pw_dir/run"
  mkdir "$pw_dir/home"
  export XDG_RUNTIME_DIR="$pw_dir/run" PIPEWIRE_RUNTIME_DIR="$pw_dir/run" HOME="$pw_dir/home" \
    XDG_STATE_HOME="$pw_dir/home/state" XDG_CONFIG_HOME="$pw_dir/home/config" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$pw_dir/run/bus"
  unset PIPEWIRE_REMOTE PULSE_SERVER
  pw_pids=()
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$pw_dir/dbus.log" 2>&1 &
  pw_pids+=($!)
  {
    cat /usr/share/pipewire/pipewire.conf
    echo 'context.objects = ['
    local sink
    for sink in "headphones Headphones 2000" "speakers Speakers 1000"; do
      set -- $sink
      echo "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"$1\""
      echo "    node.description = \"$2\" media.class = Audio/Sink priority.session = $3"
      echo '    object.linger = true audio.position = [ FL FR ] } }'
    done
    echo ']'
  } >"$pw_dir/pipewire.conf"
  pipewire -c "$pw_dir/pipewire.conf" >"$pw_dir/pipewire.log" 2>&1 &
  pw_pids+=($!)
  for i in $(seq 1 200); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.1; done
  pw-cli info 0 >/dev/null 2>&1 || { echo "the private PipeWire did not start" >&2; tail -n 20 "$pw_dir/pipewire.log" >&2; return 1; }
  wireplumber >"$pw_dir/wireplumber.log" 2>&1 &
  pw_pids+=($!)
  # WirePlumber has taken over once it has chosen a default output.
  for i in $(seq 1 200); do
    pw-metadata 0 default.audio.sink 2>/dev/null | grep -q default.audio.sink && return 0
    sleep 0.1
  done
  echo "WirePlumber chose no default output in 20 s" >&2
  tail -n 20 "$pw_dir/wireplumber.log" >&2
  return 1
}

# Stops what start_pipewire started, last first, and removes its folder.
stop_pipewire() {
  [ -n "${pw_dir:-}" ] || return 0
  local i pid
  for ((i = ${#pw_pids[@]} - 1; i >= 0; i--)); do
    pid=${pw_pids[$i]}
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$pw_dir"
  pw_dir=
}
