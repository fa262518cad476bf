# The command-line client, orvatone.exe, against the Linux host: Wine's sockets are the
# host's, so the Windows client reaches a Linux server on 127.0.0.1. The host is started
# here with its own APPDATA (ORV_NATIVE_BUILD names its build folder, default build/native).
native=${ORV_NATIVE_BUILD:-$HARNESS/../../build/native}
host_exe="$native/OrvatoneServer"
cli_exe="$BUILD/orvatone.exe"
[ -x "$host_exe" ] || { fail "no Linux host at $host_exe (cmake --build --preset native --target OrvatoneServer)"; return; }
[ -f "$cli_exe" ] || { fail "not built: $cli_exe"; return; }

PORT=$(client free-port)
WEB_PORT=$(client free-port)
appdata="$SCEN_DIR/linux-appdata"
mkdir -p "$appdata/OrvatoneServer"
printf '[Setup]\nPort=%s\nWebPort=%s\n' "$PORT" "$WEB_PORT" >"$appdata/OrvatoneServer/OrvatoneServer.ini"
APPDATA="$appdata" ASAN_OPTIONS=detect_leaks=0 "$host_exe" 2>"$SCEN_DIR/host.err" &
STARTED_PIDS+=($!)
client wait-listening "$PORT" 30 || { fail "the Linux host did not listen on $PORT"; cat "$SCEN_DIR/host.err"; return; }
client wait-listening "$WEB_PORT" 30 || { fail "the Linux host's web remote did not listen on $WEB_PORT"; return; }

# orvatone.exe with its stdout (CR LF as a Windows console program writes it) made Unix.
cli() {
  "${WINE_BIN[@]}" "$cli_exe" "$@" 2>"$SCEN_DIR/cli.err" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

out=$(cli --host 127.0.0.1 --port "$PORT" show); rc=$?
expect_eq "$rc" 0 "show exits 0"
expect_eq "$(wc -l <<<"$out")" 10 "show prints ten rows"
expect_eq "$(sed -n 6p <<<"$out")" "  1k   0  .....|....." "show: the 1k row"

# Given both ports of one server: through its web remote, the model above the rows.
out=$(cli --host 127.0.0.1 --port "$PORT" --web-port "$WEB_PORT" show); rc=$?
expect_eq "$rc" 0 "show through the web remote exits 0"
expect_eq "$(sed -n 1p <<<"$out")" "Asus Xonar D2X" "show names the model"
# A web port of another server than the line port's: refused, naming both.
cli --host 127.0.0.1 --port "$(client free-port)" --web-port "$WEB_PORT" set 1k=2 60=-1 >/dev/null; rc=$?
expect_eq "$rc" 2 "ports of two servers are refused"
expect_contains "$(cat "$SCEN_DIR/cli.err")" "line port is $PORT" "and the message names the web port's line port"

# Several bands are one request to the web remote.
out=$(cli --host 127.0.0.1 --port "$PORT" --web-port "$WEB_PORT" set 1k=2 60=-1); rc=$?
expect_eq "$rc" 0 "set exits 0"
# The web remote names the model above the rows.
expect_eq "$(sed -n 3p <<<"$out")" "  60  -1  ....#|....." "set shows 60 Hz at -1"
expect_eq "$(sed -n 7p <<<"$out")" "  1k  +2  .....|##..." "set shows 1k at +2"
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 -1 0 0 0 2 0 0 0 0" "the Linux host holds what was set"

expect_eq "$(cli --host 127.0.0.1 --port "$PORT" --json get 1k)" '{"hz":1000,"level":2}' "get --json"

cli --host 127.0.0.1 --port "$PORT" set 1k=9 >/dev/null; rc=$?
expect_eq "$rc" 2 "a level out of range is a usage error"
expect_contains "$(cat "$SCEN_DIR/cli.err")" "out of range" "and says so"
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 -1 0 0 0 2 0 0 0 0" "nothing was sent"

closed=$(client free-port)
cli --host 127.0.0.1 --port "$closed" show >/dev/null; rc=$?
expect_eq "$rc" 3 "a refused connection exits 3"
expect_contains "$(cat "$SCEN_DIR/cli.err")" "cannot connect to 127.0.0.1:$closed" "and says where"
