# The driver is there but the Audio Center is not: after the retries the error dialog shows
# "Error", "Asus Xonar initialization failed!" and, in its details, the message of -5. Then
# no listener runs, the caption says so, the sliders are disabled, and the program lives on.
start_fake --registry-only || return
PORT=$(client free-port)
start_server "$PORT"
t0=$SECONDS
if probe --timeout-ms 30000 wait-dialog "Asus Xonar initialization failed!" >"$SCEN_DIR/dialog.txt"; then
  note "error dialog after about $((SECONDS - t0)) s"
else
  fail "no error dialog"
fi
dialog=$(cat "$SCEN_DIR/dialog.txt")
expect_contains "$dialog" "Error" "heading"
expect_contains "$dialog" "Asus Xonar initialization failed!" "text"
# The details start hidden behind their control, which then reads "Hide details".
[[ "$dialog" == *"text(hidden)"*"Could not find Asus Audio Center!"* ]] && note "ok: details hidden at first" ||
  fail "details not hidden at first"
probe press "Show details" >/dev/null || fail "no Show details control"
sleep 0.5
dialog=$(probe --timeout-ms 5000 wait-dialog "Hide details") || fail "the control does not read Hide details"
[[ "$dialog" == *"text(hidden)"*"Could not find Asus"* ]] && fail "details still hidden"
expect_contains "$dialog" "Could not find Asus Audio Center! Please check if it's running!" "details"
if client listening "$PORT"; then fail "a listener runs although discovery failed"; else note "ok: no listener while the dialog is up"; fi

probe press OK >/dev/null || fail "no OK button"
eventually_eq 10 "No Asus Xonar found!" "caption after the failure" probe caption
expect_eq "$(probe enabled)" "0 0 0 0 0 0 0 0 0 0" "sliders disabled"
if client listening "$PORT"; then fail "a listener runs after the failure"; else note "ok: no listener"; fi
server_alive && note "ok: the program runs on" || fail "the program ended"
stop_server
