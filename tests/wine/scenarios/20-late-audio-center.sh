# The Audio Center opens its windows about 2.5 s after the program starts: discovery's
# retries (one per second) find it, the listener starts and the caption names the model.
start_fake --model d2 --delay-ms 2500 --gains 0,0,0,0,0,0,0,0,0,4 || return
start_server
t0=$SECONDS
server_listening && note "listening after about $((SECONDS - t0)) s"
grep -q "windows up" "$FAKE_LOG" || fail "the fake never opened its windows"
expect_eq "$(probe caption)" "Asus Xonar D2" "caption after the late start"
expect_eq "$(probe dialogs >/dev/null; echo $?)" "1" "no error dialog"
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 0 0 0 0 0 0 0 0 1" "levels read after the late start"
stop_server
