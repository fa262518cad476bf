# Helpers for the Wine scenarios, sourced by run.sh for each scenario (in its own bash).
# Expects: BUILD (the Windows build dir), HARNESS (this folder), SCEN_DIR (a fresh folder
# for this scenario), WINEPREFIX, DISPLAY.

WINE_BIN=(wine)
# The system's interpreter when there is one: version-manager shims cost a second a call.
if [ -x /usr/bin/python3 ]; then PYTHON=/usr/bin/python3; else PYTHON=python3; fi
CLIENT=("$PYTHON" "$HARNESS/client.py")
FAILURES=0
STARTED_PIDS=()
SERVER_PID=""
FAKE_EVENT="OrvFakeQuit-$$"

# A Linux path as Wine sees it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

note() { printf '  %s\n' "$*"; }

fail() {
  printf '  FAIL: %s\n' "$*"
  FAILURES=$((FAILURES + 1))
}

expect_eq() {  # ACTUAL EXPECTED WHAT
  if [ "$1" == "$2" ]; then
    note "ok: $3"
  else
    fail "$3: got [$1], want [$2]"
  fi
}

# Like expect_eq on the output of a command, polled until it matches or SECONDS pass: the
# program handles posted messages in its own time.
eventually_eq() {  # SECONDS EXPECTED WHAT COMMAND...
  local secs=$1 want=$2 what=$3 got deadline
  shift 3
  deadline=$((SECONDS + secs))
  while :; do
    got=$("$@")
    [ "$got" == "$want" ] && break
    [ $SECONDS -ge $deadline ] && break
    sleep 0.2
  done
  expect_eq "$got" "$want" "$what"
}

expect_contains() {  # HAYSTACK NEEDLE WHAT
  if [[ "$1" == *"$2"* ]]; then
    note "ok: $3"
  else
    fail "$3: [$2] not in [$1]"
  fi
}

probe() { "${WINE_BIN[@]}" "$BUILD/tests/wine/Probe.exe" "$@" 2>>"$SCEN_DIR/probe.err" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
client() { "${CLIENT[@]}" "$@"; }

# The fake Audio Center; options as FakeAudioCenter.exe takes them. Waits until its
# registry values are in place (and its windows, unless it starts late or has none).
FAKE_LOG=""
start_fake() {
  FAKE_LOG="$SCEN_DIR/fake.log"
  local ready="$SCEN_DIR/fake.ready"
  rm -f "$ready"
  "${WINE_BIN[@]}" "$BUILD/tests/wine/FakeAudioCenter.exe" --log "$(winpath "$FAKE_LOG")" \
    --ready "$(winpath "$ready")" --quit-event "$FAKE_EVENT" --timeout-s 240 "$@" \
    >>"$SCEN_DIR/fake.out" 2>&1 &
  STARTED_PIDS+=($!)
  local late=0 a
  for a in "$@"; do [ "$a" == "--delay-ms" ] && late=1; done
  [ "$late" == 1 ] && { wait_for_text "$FAKE_LOG" "registry laid out" 20; return; }
  # Up to 40 s: a fresh Wine process can take long to start on a machine that is busy.
  for _ in $(seq 400); do [ -s "$ready" ] && return 0; sleep 0.1; done
  fail "the fake Audio Center did not come up"
  return 1
}

stop_fake() { probe set-event "$FAKE_EVENT" >/dev/null || true; }

wait_for_text() {  # FILE TEXT SECONDS
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Clicks the fake logged from line FROM on (1-based): "down LPARAM" / "up LPARAM" with
# wParam checked to be 1, one per line, for band BAND.
clicks_since() {  # FROM BAND
  tail -n +"$1" "$FAKE_LOG" | awk -v band="$2" '
    $1 == "msg" && $2 == "band=" band {
      split($3, m, "="); split($4, w, "="); split($5, l, "=")
      kind = (m[2] == "0x0201") ? "down" : (m[2] == "0x0202") ? "up" : m[2]
      printf "%s%s w%s l%s", sep, kind, w[2], l[2]; sep = ","
    }
    END { print "" }'
}

# Every message the program sent to any slider window from line FROM on.
messages_since() { tail -n +"$1" "$FAKE_LOG" | grep -c '^msg ' || true; }

fake_log_lines() { wc -l <"$FAKE_LOG"; }

# Writes the settings file under a private APPDATA and starts OrvatoneServer.exe. The file
# holds INI_TEXT when that is set (printf format, the port its one argument).
PORT=""
INI_FILE=""
start_server() {  # [PORT]
  PORT=${1:-$(client free-port)}
  local appdata="$SCEN_DIR/appdata"
  mkdir -p "$appdata/OrvatoneServer"
  INI_FILE="$appdata/OrvatoneServer/OrvatoneServer.ini"
  # A free web port too: the default one may be taken on the machine running the tests.
  [ -n "${INI_TEXT:-}" ] || WEB_PORT=$(client free-port)
  # shellcheck disable=SC2059
  printf "${INI_TEXT:-[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=$WEB_PORT\r\n}" "$PORT" >"$INI_FILE"
  "${WINE_BIN[@]}" reg add 'HKCU\Volatile Environment' /v APPDATA /d "$(winpath "$appdata")" /f \
    >/dev/null 2>&1
  "${WINE_BIN[@]}" "$BUILD/OrvatoneServer.exe" >>"$SCEN_DIR/server.out" 2>&1 &
  SERVER_PID=$!
  STARTED_PIDS+=("$SERVER_PID")
}

server_alive() { kill -0 "$SERVER_PID" 2>/dev/null; }

# Waits until the program listens on PORT (or on the port given); when it does not, says
# what the program was doing: running or ended, its open dialogs, its last output.
server_listening() {  # [SECONDS] [PORT]
  local secs=${1:-30} port=${2:-$PORT}
  client wait-listening "$port" "$secs" && return 0
  fail "no listener on $port after $secs s"
  if server_alive; then note "the program is running"; else note "the program has ended"; fi
  probe dialogs | sed 's/^/  dialog: /'
  [ -s "$SCEN_DIR/server.out" ] && tail -n 20 "$SCEN_DIR/server.out" | sed 's/^/  output: /'
  return 1
}

# Ends the program the way the user does; kills it only if that does not work.
stop_server() {
  [ -n "$SERVER_PID" ] || return 0
  if server_alive; then
    probe --timeout-ms 5000 quit-wait >/dev/null || kill -9 "$SERVER_PID" 2>/dev/null
  fi
  wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=""
}

# The ten levels of a state reply, space-separated, from `client lines` output.
levels_of() { awk 'f && $0 != "." {printf "%s%s", s, $0; s=" "} $0 == "1" && !f {f=1} $0 == "." {exit}'; }

cleanup_scenario() {
  local pid
  stop_fake
  for pid in "${STARTED_PIDS[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    sleep 0.3
    kill -9 "$pid" 2>/dev/null
  done
  for pid in "${STARTED_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
}

# Clicks the fake has answered from line FROM on (1-based), for band BAND or for every band.
gains_since() {  # FROM [BAND]
  tail -n +"$1" "$FAKE_LOG" | grep -c "^gain band=${2:-}" || true
}

# Waits until the fake has answered COUNT clicks from line FROM on; polled finely, since a
# scenario acts on it in the middle of a drive.
wait_for_gains() {  # FROM COUNT SECONDS [BAND]
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(gains_since "$1" "${4:-}")" -ge "$2" ] && return 0
    sleep 0.02
  done
  return 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
