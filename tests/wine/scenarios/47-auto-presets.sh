# Presets that follow the program in front: two probe windows of two programs (copies of
# Probe.exe under two names) take the foreground in turn, and within a second the card (the
# fake control panel's clicks, the driver's value read back over the line protocol, the
# sliders) shows each one's preset; a manual change holds until the next switch; the tray's
# "Automatic presets" off stops it, and is kept in the rules file.
start_fake --model stx --gains 0,0,0,0,0,0,0,0,0,0 || return
WEB_PORT=$(client free-port)
INI_TEXT="[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=$WEB_PORT\r\n"
start_server
server_listening || return
server_listening 30 "$WEB_PORT" || return

http() {  # METHOD PATH [JSON BODY]: prints the status, then the body on one line
  "$PYTHON" - "$WEB_PORT" "$@" <<'PY'
import sys, urllib.request, urllib.error
port, method, path = sys.argv[1], sys.argv[2], sys.argv[3]
body = sys.argv[4].encode() if len(sys.argv) > 4 else None
req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, method=method)
if body is not None:
    req.add_header("Content-Type", "application/json")
try:
    with urllib.request.urlopen(req, timeout=20) as r:
        status, data = r.status, r.read()
except urllib.error.HTTPError as e:
    status, data = e.code, e.read()
print(status)
print(data.decode("utf-8", "replace").replace("\n", " "))
PY
}
json_field() { "$PYTHON" -c 'import json, sys; print(json.dumps(json.loads(sys.stdin.read())[sys.argv[1]]))' "$1"; }

GAMES="2 2 0 0 0 0 0 0 0 0"
MUSIC="0 0 0 0 0 0 0 0 -1 -1"
expect_eq "$(http PUT /api/presets/Games '{"levels":[2,2,0,0,0,0,0,0,0,0]}' | head -n1)" 200 "preset Games saved"
expect_eq "$(http PUT /api/presets/Music '{"levels":[0,0,0,0,0,0,0,0,-1,-1]}' | head -n1)" 200 "preset Music saved"
out=$(http PUT /api/rules '{"enabled":true,"rules":[{"program":"GameA.exe","preset":"Games"},{"program":"playerb.exe","preset":"Music"}],"otherwise":null}')
expect_eq "$(head -n1 <<<"$out")" 200 "the rules are saved"
expect_eq "$(sed -n 2p <<<"$out" | json_field canApply)" "true" "the Windows program says the rules can apply"

cp "$BUILD/tests/wine/Probe.exe" "$SCEN_DIR/gamea.exe"
cp "$BUILD/tests/wine/Probe.exe" "$SCEN_DIR/PlayerB.exe"
"${WINE_BIN[@]}" "$SCEN_DIR/gamea.exe" window "Game A" 150 >>"$SCEN_DIR/windows.out" 2>&1 &
STARTED_PIDS+=($!)
"${WINE_BIN[@]}" "$SCEN_DIR/PlayerB.exe" window "Player B" 150 >>"$SCEN_DIR/windows.out" 2>&1 &
STARTED_PIDS+=($!)

# TITLE LEVELS WHAT: brings TITLE to the front, then waits up to a second for LEVELS.
front_then() {
  probe front "$1" || { fail "$1 did not come to the front"; return 1; }
  local got
  # shellcheck disable=SC2086
  if got=$(client wait-levels "$PORT" 1 $2); then
    note "ok: $3 (${got} ms after the switch was seen done)"
  else
    fail "$3: got [$got], want [$2] within a second"
  fi
}

# Both windows up before the first switch: a window takes the front as it opens, so a late
# Player B would otherwise undo the switch to Game A.
probe front "Player B" || fail "Player B did not come to the front"
front_then "Game A" "$GAMES" "Game A in front: the card shows Games"
expect_eq "$(probe positions)" "-2 -2 0 0 0 0 0 0 0 0" "the sliders show Games"
front_then "Player B" "$MUSIC" "Player B in front: the card shows Music"
from=$(fake_log_lines)
front_then "Game A" "$GAMES" "Game A again: Games again"
[ "$(gains_since "$from")" -ge 1 ] || fail "the switch back clicked nothing in the control panel"

# A manual change holds while the same program stays in front.
probe slider 0 0 >/dev/null
sleep 1.2
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 2 0 0 0 0 0 0 0 0" "a manual change holds while Game A stays in front"
front_then "Player B" "$MUSIC" "the next switch applies Music again"

# "Automatic presets" off, from the tray: no switch applies anything, and it is kept.
probe command 1014 >/dev/null
sleep 0.5
expect_eq "$(http GET /api/rules | sed -n 2p | json_field enabled)" "false" "the tray turned the rules off"
probe front "Game A" || fail "Game A did not come to the front"
sleep 1.5
expect_eq "$(client lines "$PORT" 1 | levels_of)" "$MUSIC" "rules off: Game A in front changes nothing"
expect_contains "$(cat "$SCEN_DIR/appdata/OrvatoneServer/rules.json")" '"enabled": false' "the state is in the rules file"
probe close-title "Game A" || true
probe close-title "Player B" || true
stop_server
