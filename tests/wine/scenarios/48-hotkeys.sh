# Global hotkeys: a second program (the probe) presses them with SendInput, whatever has the
# keyboard, and the card (the fake control panel's clicks, the driver's value read back over
# the line protocol) follows next, previous (both wrapping, previous from a flat card), flat and
# a preset's own key, with the main window hidden and shown. A combination another program
# holds already is named in one error box at start, and the other hotkeys work. The headphone
# correction's key turns a kept correction off and on, the taste as it was.
start_fake --model stx --gains 0,0,0,0,0,0,0,0,0,0 || return

# Another program holds Ctrl+Alt+F12 before the server starts: the key of the preset Games.
HOLDER_OUT="$SCEN_DIR/holder.out"
# Straight to the file, not through probe's pipe: "held" must be there as soon as it is printed.
"${WINE_BIN[@]}" "$BUILD/tests/wine/Probe.exe" hold-key Ctrl+Alt+F12 60 >"$HOLDER_OUT" 2>>"$SCEN_DIR/probe.err" &
STARTED_PIDS+=($!)
wait_for_text "$HOLDER_OUT" held 20 || { fail "the probe could not hold Ctrl+Alt+F12"; return; }

# Presets in their order by name: Bass, Games, Talk; Talk's own key is Ctrl+Alt+3.
BASS="3 2 1 0 0 0 0 0 0 0"
GAMES="0 0 0 0 0 0 0 2 3 4"
TALK="-2 -2 0 0 2 2 2 0 -1 -1"
FLAT="0 0 0 0 0 0 0 0 0 0"
mkdir -p "$SCEN_DIR/appdata/OrvatoneServer"
PRESETS_FILE="$SCEN_DIR/appdata/OrvatoneServer/presets.json"
cat >"$PRESETS_FILE" <<'JSON'
{"presets": [
  {"name": "Talk", "levels": [-2, -2, 0, 0, 2, 2, 2, 0, -1, -1], "hotkey": "Ctrl+Alt+3"},
  {"name": "Bass", "levels": [3, 2, 1, 0, 0, 0, 0, 0, 0, 0]},
  {"name": "Games", "levels": [0, 0, 0, 0, 0, 0, 0, 2, 3, 4], "hotkey": "Ctrl+Alt+F12"}
]}
JSON
PRESETS_TEXT=$(cat "$PRESETS_FILE")
WEB_PORT=$(client free-port)
INI_TEXT="[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=$WEB_PORT\r\n[Hotkeys]\r\nNextPreset=Ctrl+Alt+F9\r\nPreviousPreset=Ctrl+Alt+F8\r\nFlat=Ctrl+Alt+F10\r\nCorrection=Ctrl+Alt+F11\r\nNotify=0\r\n"
start_server
server_listening || return

LAST="$FLAT"
# COMBO LEVELS WHAT: presses COMBO, waits for LEVELS over the line protocol, and checks that
# the control panel was clicked on exactly the bands that changed.
press() {
  local from got want_bands
  from=$(( $(fake_log_lines) + 1 ))
  probe keys "$1" || { fail "$3: SendInput failed"; return 1; }
  # shellcheck disable=SC2086
  if got=$(client wait-levels "$PORT" 10 $2); then
    note "ok: $3 (${got} ms)"
  else
    fail "$3: the card shows [$got], want [$2]"
    return 1
  fi
  want_bands=$(paste -d' ' <(tr ' ' '\n' <<<"$LAST") <(tr ' ' '\n' <<<"$2") \
    <(printf '%s\n' 30 60 120 250 500 1000 2000 4000 8000 16000) | awk '$1 != $2 {print $3}' | sort -n | tr '\n' ' ')
  expect_eq "$(tail -n +"$from" "$FAKE_LOG" | awk '$1 == "gain" {sub("band=", "", $2); print $2}' | sort -nu | tr '\n' ' ')" \
    "$want_bands" "$3: the control panel's clicks were on the bands that changed"
  LAST=$2
}

# One box, with the caption of every standard error box, naming the combination and where the
# user set it.
if box=$(probe wait-dialog "A hotkey does not work:"); then
  expect_eq "$(grep -c '^window ' <<<"$(probe dialogs)")" 1 "one box at start"
  expect_contains "$(head -n1 <<<"$box")" "class=#32770 title=OrvatoneServer" "the standard error box"
  expect_contains "$box" 'A hotkey does not work:|- Ctrl+Alt+F12 for the preset "Games" (its entry in the presets file) is held by another program.' \
    "the box names the combination and where it was set"
  expect_contains "$box" "The other hotkeys work." "the box says the others work"
  # The box waits for the user; the hotkeys do not wait for the box.
  press Ctrl+Alt+3 "$TALK" "Talk's own key while the box is up: Talk"
  probe press OK >/dev/null || fail "the box's OK could not be pressed"
  eventually_eq 10 "" "the box is gone" probe --timeout-ms 0 dialogs
else
  fail "no box about the held combination"
  probe dialogs | sed 's/^/  dialog: /'
  press Ctrl+Alt+3 "$TALK" "Talk's own key: Talk"
fi
expect_eq "$(probe visible)" 0 "the main window is hidden"

press Ctrl+Alt+F9 "$BASS" "window hidden, next from Talk, the last, wraps to Bass"
press Ctrl+Alt+F9 "$GAMES" "next: Games"
press Ctrl+Alt+F8 "$BASS" "previous: Bass"
press Ctrl+Alt+F8 "$TALK" "previous from Bass, the first, wraps to Talk"
press Ctrl+Alt+F10 "$FLAT" "flat"
press Ctrl+Alt+F8 "$TALK" "previous from a flat card: the last preset, Talk"

# The held combination goes to the program that holds it, not to this one: had it applied
# Games, the flat after it would have clicked 4 kHz too.
pressed=$(grep -c pressed "$HOLDER_OUT")
probe keys Ctrl+Alt+F12 || fail "SendInput failed"
eventually_eq 10 $((pressed + 1)) "Ctrl+Alt+F12 reached the program that holds it" grep -c pressed "$HOLDER_OUT"
press Ctrl+Alt+F10 "$FLAT" "after it, flat works"

# Next twice, back to back: the second press arrives during the first one's drive (its pump
# dispatches it) and must wait its turn, then step on from Bass, not from a half-driven curve.
# From flat: Bass moves 30, 60 and 120 Hz, Games then the same and 4, 8 and 16 kHz.
from=$(( $(fake_log_lines) + 1 ))
probe keys Ctrl+Alt+F9 Ctrl+Alt+F9 || fail "SendInput failed"
# shellcheck disable=SC2086
if got=$(client wait-levels "$PORT" 10 $GAMES); then
  note "ok: next twice from flat: Bass, then Games (${got} ms)"
else
  fail "next twice from flat: the card shows [$got], want Games [$GAMES]"
fi
expect_eq "$(tail -n +"$from" "$FAKE_LOG" | awk '$1 == "gain" {sub("band=", "", $2); print $2}' | uniq | tr '\n' ' ')" \
  "30 60 120 30 60 120 4000 8000 16000 " "next twice: Bass driven whole, then Games"
LAST=$(client lines "$PORT" 1 | levels_of)

# The headphone correction's key: the page keeps one (the card plays its fit under the taste);
# the key bypasses it and brings it back, and the levels everyone reads stay the taste's.
correction() {  # METHOD PATH [FILE-TEXT]: prints "on" of the answer, or the error status
  "$PYTHON" - "$WEB_PORT" "$@" <<'PY'
import json, sys, urllib.request, urllib.error
body = json.dumps({"text": sys.argv[4], "name": "Cans"}).encode() if len(sys.argv) > 4 else None
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}{sys.argv[3]}", data=body, method=sys.argv[2])
if body:
    req.add_header("Content-Type", "application/json")
try:
    with urllib.request.urlopen(req, timeout=20) as r:
        print(json.load(r)["on"])
except urllib.error.HTTPError as e:
    print(e.code)
PY
}
expect_eq "$(correction PUT /api/correction 'Filter 1: ON PK Fc 1000 Hz Gain -6 dB Q 1.41')" True "the page keeps a correction"
probe keys Ctrl+Alt+F11 || fail "SendInput failed"
eventually_eq 10 False "the correction's key: off" correction GET /api/correction
probe keys Ctrl+Alt+F11 || fail "SendInput failed"
eventually_eq 10 True "the correction's key again: on" correction GET /api/correction
expect_eq "$(client lines "$PORT" 1 | levels_of)" "$LAST" "the taste as it was"
expect_eq "$(correction DELETE /api/correction)" True "the correction forgotten"

# Shown, the window has the keyboard; the hotkeys still act.
probe tray 0x8002 0x203 >/dev/null
eventually_eq 10 1 "the main window is shown" probe visible
press Ctrl+Alt+3 "$TALK" "Talk's own key with the window shown: Talk"
expect_eq "$(probe positions)" "2 2 0 0 -2 -2 -2 0 1 1" "the sliders show Talk"
stop_server
# Pressing keys writes nothing: both files are as the user left them.
# shellcheck disable=SC2059
expect_eq "$(cat "$INI_FILE")" "$(printf "$INI_TEXT" "$PORT")" "the settings file is as it was"
expect_eq "$(cat "$PRESETS_FILE")" "$PRESETS_TEXT" "the presets file is as it was"
