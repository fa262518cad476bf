# The web remote of the Windows program, through Wine's sockets, from a Linux client: the
# page, the state as JSON, a band set over HTTP that reaches the card and shows on the line
# protocol, and a change made in the control panel (the driver's value rewritten) that
# reaches a live WebSocket client.
start_fake --model stx --gains 0,0,0,0,0,0,0,0,0,0 || return
WEB_PORT=$(client free-port)
INI_TEXT="[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=$WEB_PORT\r\n"
start_server
server_listening || return
server_listening 30 "$WEB_PORT" || return

# METHOD PATH [JSON BODY]: prints the status, the content type and the body, one a line.
http() {
  "$PYTHON" - "$WEB_PORT" "$@" <<'PY'
import sys, urllib.request, urllib.error
port, method, path = sys.argv[1], sys.argv[2], sys.argv[3]
body = sys.argv[4].encode() if len(sys.argv) > 4 else None
req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, method=method)
if body is not None:
    req.add_header("Content-Type", "application/json")
try:
    with urllib.request.urlopen(req, timeout=20) as r:
        status, ctype, data = r.status, r.headers.get("Content-Type", ""), r.read()
except urllib.error.HTTPError as e:
    status, ctype, data = e.code, e.headers.get("Content-Type", ""), e.read()
print(status)
print(ctype)
print(data.decode("utf-8", "replace").replace("\n", " "))
PY
}
# The levels of a state answer's body, space-separated, with a check of the bands' order.
json_levels() {
  "$PYTHON" -c '
import json, sys
s = json.loads(sys.stdin.read())
hz = [b["hz"] for b in s["bands"]]
assert hz == [30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000], hz
print(" ".join(str(b["level"]) for b in s["bands"]))'
}

out=$(http GET /)
expect_eq "$(sed -n 1p <<<"$out")" "200" "GET / answers"
expect_eq "$(sed -n 2p <<<"$out")" "text/html; charset=utf-8" "GET / is the page"
expect_contains "$(sed -n 3p <<<"$out")" "<html" "GET / has a page"

# The DNS-SD functions: Wine 8's dnsapi.dll lacks them, so the program is serving here with
# them absent (a linked import would have stopped it at start).
dnsapi="$WINEPREFIX/drive_c/windows/system32/dnsapi.dll"
if [ -f "$dnsapi" ] && ! grep -qa DnsServiceRegister "$dnsapi"; then
  note "dnsapi.dll has no DnsServiceRegister: the program serves without DNS-SD"
else
  note "dnsapi.dll has DnsServiceRegister: the program announces itself"
fi

# /api/info lists the addresses Wine's GetAdaptersAddresses reports: the Linux machine's own,
# up, not loopback, not IPv6 link-local.
out=$(http GET /api/info)
expect_eq "$(sed -n 1p <<<"$out")" "200" "GET /api/info answers"
got=$(sed -n 3p <<<"$out" | "$PYTHON" -c '
import json, sys
info = json.loads(sys.stdin.read())
assert info["name"] == "Orvatone" and info["webPort"] == int(sys.argv[1]) and info["linePort"] == int(sys.argv[2]), info
assert len(info["urls"]) >= len(info["addresses"]), info
print(" ".join(sorted(info["addresses"])))' "$WEB_PORT" "$PORT")
want=$("$PYTHON" -c '
import json, subprocess
seen = set()
for link in json.loads(subprocess.check_output(["ip", "-j", "addr", "show", "up"])):
    if "LOOPBACK" in link.get("flags", []) or "LOWER_UP" not in link.get("flags", []):
        continue
    for a in link.get("addr_info", []):
        if a["family"] in ("inet", "inet6") and not (a["family"] == "inet6" and a["local"].lower().startswith("fe80")):
            seen.add(a["local"])
print(" ".join(sorted(seen)))')
expect_eq "$got" "$want" "/api/info lists the machine's addresses as Wine reports them"

out=$(http GET /api/state)
expect_eq "$(sed -n 1p <<<"$out")" "200" "GET /api/state answers"
expect_contains "$(sed -n 2p <<<"$out")" "application/json" "the state is JSON"
expect_eq "$(sed -n 3p <<<"$out" | json_levels)" "0 0 0 0 0 0 0 0 0 0" "ten bands, all at 0"

from=$(fake_log_lines)
out=$(http PUT /api/bands/1000 '{"level":2}')
expect_eq "$(sed -n 1p <<<"$out")" "200" "PUT /api/bands/1000 answers"
expect_eq "$(sed -n 3p <<<"$out" | json_levels)" "0 0 0 0 0 2 0 0 0 0" "the answer reads the new level back"
wait_for_gains "$((from + 1))" 1 10 1000 || fail "the fake Audio Center got no click for the 1000 Hz band"
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 0 0 0 0 2 0 0 0 0" "the line protocol shows level 2"

out=$(http PUT /api/bands/1000 '{"level":9}')
expect_eq "$(sed -n 1p <<<"$out")" "400" "a level out of range is refused"
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 0 0 0 0 2 0 0 0 0" "the refused request changed nothing"
# The control panel writes 30 Hz at gain 8 (level 2) and 1 kHz back to 0.
"${CLIENT[@]}" ws-next "$WEB_PORT" 20 >"$SCEN_DIR/ws.out" 2>&1 &
ws=$!
if wait_for_text "$SCEN_DIR/ws.out" ready 20; then
  t0=$(now_ms)
  "${WINE_BIN[@]}" reg add "HKLM\\SYSTEM\\ControlSet001\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000\\Settings" \
    /v eqGain /t REG_BINARY /d "00000800$(printf '0%.0s' {1..72})" /f >/dev/null 2>&1 ||
    fail "could not rewrite eqGain"
  note "eqGain rewritten in $(( $(now_ms) - t0 )) ms (a wine reg start)"
fi
wait "$ws"
got=$(tail -n1 "$SCEN_DIR/ws.out")
expect_eq "${got% after *}" "2 0 0 0 0 0 0 0 0 0" "the control panel's change reaches the live client"
note "the live client heard it ${got##* after } after it began to wait"
stop_server
