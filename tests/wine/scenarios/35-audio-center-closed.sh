# The Audio Center is closed while the program runs: a drive then clicks windows that are
# gone, the registry never changes, and the drive gives up after its bound instead of
# hanging; the client still gets its state reply and the connection stays usable.
start_fake --model d2x || return
start_server
server_listening || return
expect_eq "$(client lines "$PORT" "3 1000 1" | levels_of)" "0 0 0 0 0 1 0 0 0 0" "drives while the panel runs"
probe close-title "Xonar D2X Audio Center" >/dev/null || fail "could not close the fake"
wait_for_text "$FAKE_LOG" close 10 || fail "the fake did not close"
sleep 0.5
t0=$SECONDS
out=$(client lines "$PORT" "3 1000 3" "1")
note "drive into the void answered after about $((SECONDS - t0)) s"
expect_eq "$(levels_of <<<"$out")" "0 0 0 0 0 1 0 0 0 0" "the band keeps its level"
expect_eq "$(grep -c '^\.$' <<<"$out")" "2" "both lines answered on the same connection"
[ $((SECONDS - t0)) -le 20 ] || fail "the drive took too long to give up"
server_alive && note "ok: the program runs on" || fail "the program ended"
stop_server
