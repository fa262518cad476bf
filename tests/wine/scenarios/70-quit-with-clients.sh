# Closing the main window with clients connected: every client sees the end of the stream,
# the process is gone within 2 s, and nothing is sent to the Audio Center.
start_fake --model d2x --gains 4,4,4,4,4,4,4,4,4,4 || return
start_server
server_listening || return
"${CLIENT[@]}" hold "$PORT" 3 15 >"$SCEN_DIR/hold.out" 2>&1 &
holder=$!
wait_for_text "$SCEN_DIR/hold.out" ready 15 || fail "clients got no greeting"
from=$(( $(fake_log_lines) + 1 ))
ms=$(probe --timeout-ms 2000 quit-wait)
rc=$?
note "process ended ${ms} ms after WM_CLOSE"
expect_eq "$rc" "0" "process ends within 2 s"
wait "$holder"
expect_eq "$(tail -n1 "$SCEN_DIR/hold.out")" "eof 3" "all three clients saw end of stream"
expect_eq "$(messages_since "$from")" "0" "nothing sent to the Audio Center at exit"
wait "$SERVER_PID" 2>/dev/null
SERVER_PID=""
