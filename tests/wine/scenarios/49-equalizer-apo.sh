# Equalizer APO as the equalizer ([Setup] Equalizer=apo), with ConfigPath in the prefix's
# registry pointing at a folder of the scenario's: the include goes into the user's config.txt
# once, byte for byte; the line protocol, the page and the main window's sliders write
# orvatone.txt's exact lines; a headphone correction's filters are written exactly, in a file
# orvatone.txt includes, and switched off again; an edit of orvatone.txt from outside reaches a WebSocket client
# and the sliders; two restarts add no second include; a file held by another program is
# told once and written when free; an include the user took out is told in a message and not
# put back.
APO="$SCEN_DIR/apo/config"
mkdir -p "$APO"
# The user's own configuration: CRLF, a comment, no line break at the end.
printf '# mine\r\nPreamp: -6 dB\r\nFilter: ON LS Fc 80 Hz Gain 3 dB' >"$APO/config.txt"
cp "$APO/config.txt" "$SCEN_DIR/config.orig"
"${WINE_BIN[@]}" reg add 'HKLM\SOFTWARE\EqualizerAPO' /v ConfigPath /d "$(winpath "$APO")" /f >/dev/null 2>&1 ||
  fail "could not set ConfigPath"
WEB_PORT=$(client free-port)
# CorrectionBoost=1: the correction's preamp is the file's as written, added to the taste's (the
# headroom preamp, the same code on both filters, is measured in the sound on PipeWire).
INI_TEXT="[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=$WEB_PORT\r\nEqualizer=apo\r\nCorrectionBoost=1\r\n"

# orvatone.txt's lines that Equalizer APO applies (the comments left out), one a line.
curve_lines() { grep -v '^#' "$APO/orvatone.txt" | tr -d '\r'; }
# The lines for ten gains in dB and a preamp.
want_lines() {  # PREAMP G0..G9
  local preamp=$1 hz=(30 60 120 250 500 1000 2000 4000 8000 16000) i=0
  shift
  printf 'Preamp: %s dB\n' "$preamp"
  for g in "$@"; do printf 'Filter: ON PK Fc %s Hz Gain %s dB Q 1.41\n' "${hz[$i]}" "$g"; i=$((i + 1)); done
}
http_put() {  # PATH JSON: prints the status
  "$PYTHON" - "$WEB_PORT" "$@" <<'PY'
import sys, urllib.request, urllib.error
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}{sys.argv[2]}", data=sys.argv[3].encode(), method="PUT")
req.add_header("Content-Type", "application/json")
try:
    with urllib.request.urlopen(req, timeout=20) as r:
        print(r.status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
}

# A start that keeps the settings file as the program left it (start_server writes it anew).
start_again() {
  "${WINE_BIN[@]}" "$BUILD/OrvatoneServer.exe" >>"$SCEN_DIR/server.out" 2>&1 &
  SERVER_PID=$!
  STARTED_PIDS+=("$SERVER_PID")
}

start_server
server_listening || return
server_listening 30 "$WEB_PORT" || return
eventually_eq 10 "Equalizer APO" "the caption names Equalizer APO" probe caption
expect_eq "$(probe enabled)" "1 1 1 1 1 1 1 1 1 1" "the sliders are enabled"
printf '\r\nInclude: orvatone.txt\r\n' | cat "$SCEN_DIR/config.orig" - >"$SCEN_DIR/config.want"
cmp -s "$APO/config.txt" "$SCEN_DIR/config.want" && note "ok: config.txt is the user's bytes and one include" ||
  fail "config.txt: $(od -c "$APO/config.txt" | head -n 8)"
expect_eq "$(curve_lines)" "$(want_lines 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0)" "a flat orvatone.txt at the first start"

# The line protocol, the page and a slider.
expect_eq "$(client lines "$PORT" '3 1000 2' | levels_of)" "0 0 0 0 0 2 0 0 0 0" "the line protocol sets 1 kHz"
expect_eq "$(curve_lines)" "$(want_lines 0.0 0.0 0.0 0.0 0.0 0.0 4.0 0.0 0.0 0.0 0.0)" "orvatone.txt has 4 dB at 1 kHz"
expect_eq "$(http_put /api/bands/60 '{"level":-1}')" "200" "the page sets 60 Hz"
expect_eq "$(curve_lines)" "$(want_lines 0.0 0.0 -2.0 0.0 0.0 0.0 4.0 0.0 0.0 0.0 0.0)" "orvatone.txt has -2 dB at 60 Hz"
probe slider 0 -3 >/dev/null
eventually_eq 10 "$(want_lines 0.0 6.0 -2.0 0.0 0.0 0.0 4.0 0.0 0.0 0.0 0.0)" "the 30 Hz slider writes 6 dB" curve_lines
expect_eq "$(client lines "$PORT" 1 | levels_of)" "3 -1 0 0 0 2 0 0 0 0" "the line protocol reads the slider's level"
cmp -s "$APO/config.txt" "$SCEN_DIR/config.want" && note "ok: config.txt untouched by the changes" ||
  fail "config.txt changed by a set"

# A headphone correction: every filter exactly as the file writes it, in Equalizer APO's
# grammar, in the file orvatone.txt includes; the bands and config.txt as they were.
http_send() {  # METHOD PATH [FILE-TEXT]: prints the status
  "$PYTHON" - "$WEB_PORT" "$@" <<'PY'
import json, sys, urllib.request, urllib.error
body = json.dumps({"text": sys.argv[4], "name": "Cans"}).encode() if len(sys.argv) > 4 else None
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}{sys.argv[3]}", data=body, method=sys.argv[2])
if body:
    req.add_header("Content-Type", "application/json")
try:
    with urllib.request.urlopen(req, timeout=20) as r:
        print(r.status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
}
correction='Preamp: -6.2 dB
Filter 1: ON LSC Fc 105 Hz Gain 6.2 dB Q 0.7
Filter 2: ON PK Fc 1830 Hz Gain -2.35 dB Q 1.9
Filter 3: ON HSC Fc 10000 Hz Gain -1.8 dB Q 2'
expect_eq "$(http_send PUT /api/correction "$correction")" "200" "the page applies a correction"
expect_eq "$(grep -v '^#' "$APO/orvatone-correction.txt" | tr -d '\r')" "$(printf '%s\n' "$correction" | tail -n 3)" \
  "orvatone-correction.txt holds the correction's filters exactly"
expect_eq "$(curve_lines | tail -n 1)" "Include: orvatone-correction.txt" "orvatone.txt includes the correction"
expect_eq "$(curve_lines | head -n 1)" "Preamp: -6.2 dB" "orvatone.txt's preamp is the correction's and the bands'"
expect_eq "$(client lines "$PORT" 1 | levels_of)" "3 -1 0 0 0 2 0 0 0 0" "the bands are as they were"
cmp -s "$APO/config.txt" "$SCEN_DIR/config.want" && note "ok: config.txt untouched by the correction" ||
  fail "config.txt changed by the correction"
expect_eq "$(http_send POST /api/correction/off)" "200" "the correction off"
expect_eq "$(curve_lines)" "$(want_lines 0.0 6.0 -2.0 0.0 0.0 0.0 4.0 0.0 0.0 0.0 0.0)" "off: orvatone.txt as before"
expect_eq "$(http_send DELETE /api/correction)" "200" "the correction cleared"
expect_eq "$(http_send POST /api/correction/on)" "200" "on again, with none kept"
expect_eq "$(curve_lines)" "$(want_lines 0.0 6.0 -2.0 0.0 0.0 0.0 4.0 0.0 0.0 0.0 0.0)" "none kept: orvatone.txt as before"

# Another program edits orvatone.txt (a hand edit, LF, a gain between levels).
"${CLIENT[@]}" ws-next "$WEB_PORT" 20 >"$SCEN_DIR/ws.out" 2>&1 &
ws=$!
if wait_for_text "$SCEN_DIR/ws.out" ready 20; then
  printf 'Preamp: -3 dB\nFilter: ON PK Fc 8000 Hz Gain 5.1 dB Q 1.41\nFilter: ON PK Fc 30 Hz Gain -2 dB Q 1.41\n' \
    >"$APO/orvatone.edit" && mv "$APO/orvatone.edit" "$APO/orvatone.txt"
fi
wait "$ws"
got=$(tail -n1 "$SCEN_DIR/ws.out")
expect_eq "${got% after *}" "-1 0 0 0 0 0 0 0 3 0" "the outside edit reaches the live client, to the nearest levels"
note "the live client heard it ${got##* after } after it began to wait"
eventually_eq 10 "1 0 0 0 0 0 0 0 -3 0" "the sliders show the outside edit" probe positions
# The next change writes the whole file again, the file's preamp kept.
expect_eq "$(client lines "$PORT" '5 16000' | levels_of)" "-1 0 0 0 0 0 0 0 3 1" "a step after the edit"
expect_eq "$(curve_lines)" "$(want_lines -3.0 -2.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 5.1 2.0)" "orvatone.txt rewritten whole"

# Two restarts: the curve comes back, config.txt keeps its one include.
for round in 1 2; do
  stop_server
  start_again
  server_listening || return
  eventually_eq 10 "1 0 0 0 0 0 0 0 -3 -1" "restart $round: the sliders show orvatone.txt" probe positions
done
cmp -s "$APO/config.txt" "$SCEN_DIR/config.want" && note "ok: two restarts added no second include" ||
  fail "config.txt after two restarts: $(tr -d '\r' <"$APO/config.txt")"
expect_contains "$(tr -d '\r' <"$INI_FILE")" "IncludeAddedTo=" "the settings remember the include"
if probe --timeout-ms 1500 wait-dialog "Include: orvatone.txt" >/dev/null; then
  fail "a message about the include on a normal start"
else
  note "ok: no message about the include on a normal start"
fi

# Another program holds orvatone.txt: a set is tried for a while and answered, one message
# says so, and the change is written once the file is free.
"${WINE_BIN[@]}" "$BUILD/tests/wine/Probe.exe" hold-file "$(winpath "$APO/orvatone.txt")" 4 >"$SCEN_DIR/hold.out" 2>&1 &
hold=$!
STARTED_PIDS+=("$hold")
if wait_for_text "$SCEN_DIR/hold.out" held 20; then
  expect_eq "$(client lines "$PORT" '3 500 2' | levels_of)" "-1 0 0 0 2 0 0 0 3 1" "a set while orvatone.txt is held is answered"
  dialog=$(probe --timeout-ms 10000 wait-dialog "is locked") || fail "no message about the held file"
  expect_contains "$dialog" "orvatone.txt is locked by another program" "the message names the file"
  wait "$hold"
  eventually_eq 10 "$(want_lines -3.0 -2.0 0.0 0.0 0.0 4.0 0.0 0.0 0.0 5.1 2.0)" "the change is written once the file is free" curve_lines
  probe press OK >/dev/null || fail "no OK on the message"
else
  fail "the probe could not hold orvatone.txt"
fi

# The user takes the include out: the next start says so and leaves config.txt alone.
stop_server
cp "$SCEN_DIR/config.orig" "$APO/config.txt"
start_again
server_listening || return
dialog=$(probe --timeout-ms 15000 wait-dialog "no longer has the line") || fail "no message about the include"
expect_contains "$dialog" "Include: orvatone.txt" "the message names the line"
cmp -s "$APO/config.txt" "$SCEN_DIR/config.orig" && note "ok: the include is not put back" ||
  fail "config.txt changed: $(tr -d '\r' <"$APO/config.txt")"
probe press OK >/dev/null || fail "no OK on the message"
stop_server
