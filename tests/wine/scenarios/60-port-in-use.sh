# Another program holds the port: the model is shown, the standard error box says why, and
# the program runs on without a listener.
start_fake --model d2x || return
PORT=$(client free-port)
"${CLIENT[@]}" block "$PORT" 120 >"$SCEN_DIR/block.out" 2>&1 &
blocker=$!
STARTED_PIDS+=("$blocker")
wait_for_text "$SCEN_DIR/block.out" blocking 10 || fail "could not take the port"
start_server "$PORT"
box=$(probe --timeout-ms 30000 wait-dialog "Could not bind socket.") || fail "no error box"
expect_contains "$box" "Could not bind socket. Address and port are already in use." "the listener's message"
[[ "$box" == *"in use.."* ]] && fail "a second full stop was added"
probe press OK >/dev/null || fail "no OK button"
eventually_eq 10 "Asus Xonar D2X" "caption shows the model" probe caption
kill "$blocker" 2>/dev/null; wait "$blocker" 2>/dev/null
sleep 0.5
if client listening "$PORT"; then fail "the program listens after all"; else note "ok: no listener"; fi
server_alive && note "ok: the program runs on" || fail "the program ended"
stop_server
