# Discovery failures other than a missing Audio Center. A short "eqGain" is a status code:
# the error dialog shows its message. A "Driver" value of the wrong type is raised: the
# standard error box shows the reader's message (no "." added after its closing quote),
# no further attempt or error dialog follows, the caption stays empty and the sliders
# enabled, and no listener starts.
start_fake --model d2 --eqgain-size 39 || return
start_server
probe --timeout-ms 40000 wait-dialog "Asus Xonar initialization failed!" >/dev/null || fail "no error dialog"
probe press "Show details" >/dev/null
dialog=$(probe --timeout-ms 5000 wait-dialog "Hide details")
expect_contains "$dialog" "Binary EQ data has a length of < 40" "details for a 39-byte eqGain"
probe press OK >/dev/null
eventually_eq 10 "No Asus Xonar found!" "caption after the failed readout" probe caption
if client listening "$PORT"; then fail "listener after a failed readout"; else note "ok: no listener"; fi
stop_server
stop_fake
sleep 0.5

start_fake --model d2 --driver-dword || return
start_server
box=$(probe --timeout-ms 30000 wait-dialog "Invalid data type") || fail "no error box"
grep -qx "  text class=Static: Invalid data type for 'Driver'" <<<"$box" &&
  note "ok: the reader's message, exactly" || fail "error box text: $box"
[[ "$box" == *"initialization failed"* ]] && fail "the error dialog was shown for a raised error"
probe press OK >/dev/null
sleep 1
if probe --timeout-ms 1500 wait-dialog "initialization failed" >/dev/null; then
  fail "discovery went on after the raised error"
fi
expect_eq "$(probe caption)" "" "caption stays empty"
expect_eq "$(probe enabled)" "1 1 1 1 1 1 1 1 1 1" "sliders stay enabled"
if client listening "$PORT"; then fail "listener after a raised error"; else note "ok: no listener"; fi
server_alive && note "ok: the program runs on" || fail "the program ended"
stop_server
