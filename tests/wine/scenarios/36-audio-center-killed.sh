# The Audio Center is killed (no close, no clean-up of its own) in the middle of a drive:
# the click under way and every one after it reach a window that is gone, the registry
# stops changing, and the drive gives up after its bound. The client still gets its state
# reply, a new connection is served, and the program runs on.
# The fake answers each click 150 ms late, so the kill lands while the program waits on it.
start_fake --model d2x --gains 0,0,0,0,0,-20,0,0,0,0 --click-delay-ms 150 || return
fake_pid=${STARTED_PIDS[-1]}
start_server
server_listening || return
from=$(( $(fake_log_lines) + 1 ))

"${CLIENT[@]}" lines "$PORT" "3 1000 5" >"$SCEN_DIR/drive.out" 2>&1 &
driver=$!
wait_for_gains "$from" 1 20 1000 || fail "the drive made no click"
disown "$fake_pid"  # no job report of the kill in the output
kill -9 "$fake_pid"
t_kill=$(now_ms)
for _ in $(seq 100); do kill -0 "$fake_pid" 2>/dev/null || break; sleep 0.02; done
kill -0 "$fake_pid" 2>/dev/null && fail "the fake outlived kill -9"
clicks=$(gains_since "$from" 1000)
note "killed the Audio Center after $clicks answered click(s) of 1 kHz"
if tail -n1 "$FAKE_LOG" | grep -q '^msg band=1000 msg=0x0202 '; then
  note "the kill landed while the program waited on a click's release"
fi

# The reply must come within the drive's give-up bound, not after the client's own wait.
while kill -0 "$driver" 2>/dev/null && [ $(( $(now_ms) - t_kill )) -lt 5000 ]; do sleep 0.02; done
waited=$(( $(now_ms) - t_kill ))
note "the drive's client was answered ${waited} ms after the kill"
if kill -0 "$driver" 2>/dev/null; then
  fail "no reply 5 s after the kill"
  kill "$driver" 2>/dev/null
elif [ "$waited" -gt 2000 ]; then
  fail "the reply took longer than 2 s after the kill"
fi
wait "$driver" 2>/dev/null
levels=$(levels_of <"$SCEN_DIR/drive.out")
expect_eq "$(grep -c '^\.$' "$SCEN_DIR/drive.out")" "1" "the drive got one state reply"
# Each answered click raised 1 kHz one level from -5; a kill between the fake's registry
# write and its log line would leave one more than the log shows.
read -r -a level <<<"$levels"
if [ "${#level[@]}" == 10 ] && { [ "${level[5]}" == $((clicks - 5)) ] || [ "${level[5]}" == $((clicks - 4)) ]; } &&
   [ "${level[5]}" -lt 5 ]; then
  note "ok: 1 kHz stopped at ${level[5]}, where the Audio Center left it"
else
  fail "the drive's reply [$levels] does not show 1 kHz at $((clicks - 5)) after $clicks click(s)"
fi
expect_eq "${level[*]:0:5} ${level[*]:6}" "0 0 0 0 0 0 0 0 0" "the other bands are untouched"

if server_alive; then note "ok: the program runs on after the kill"; else fail "the program ended"; fi
out=$(client lines "$PORT" "1")
expect_eq "$(levels_of <<<"$out")" "$levels" "a new connection gets the same state"
expect_eq "$(grep -c '^\.$' <<<"$out")" "1" "a new connection gets one state reply"
t0=$(now_ms)
out=$(client lines "$PORT" "3 60 2" "1")
note "a drive into the void on a new connection answered after $(( $(now_ms) - t0 )) ms"
expect_eq "$(grep -c '^\.$' <<<"$out")" "2" "both lines answered after the kill"
if server_alive; then note "ok: the program still serves"; else fail "the program ended"; fi
stop_server
