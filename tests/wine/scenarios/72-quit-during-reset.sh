# Closing the main window while a reset runs with 100 clients connected, round after
# round: the process ends within 2 s each time, every client sees end of stream, and only
# the client that asked for the reset may get anything, and then its whole state reply.
# Every band starts at +5 or -5, so the reset takes fifty clicks; the fake answers each one
# a little late so that the close lands while the reset is under way.
ROUNDS=${ORV_CLOSE_ROUNDS:-20}
BUDGET_S=110   # rounds stop starting after this; the scenario's own limit is 180 s
HOLDERS=100
GAINS=20,-20,20,-20,20,-20,20,-20,20,-20
begun=$SECONDS
done_rounds=0
for round in $(seq "$ROUNDS"); do
  if [ $((SECONDS - begun)) -ge "$BUDGET_S" ]; then
    note "time budget of ${BUDGET_S} s used: stopped after $done_rounds of $ROUNDS rounds"
    break
  fi
  failures_before=$FAILURES
  start_fake --model d2x --gains "$GAINS" --click-delay-ms 10 || break
  fake_pid=${STARTED_PIDS[-1]}
  start_server  # a fresh port each round: the last one's closed connections may hold it
  server_listening || { fail "round $round: the program did not come up"; break; }
  from=$(( $(fake_log_lines) + 1 ))
  out="$SCEN_DIR/round$round.out"
  "${CLIENT[@]}" close-during "$PORT" "$HOLDERS" 15 2 >"$out" 2>&1 &
  clients=$!
  wait_for_text "$out" sent 30 || fail "round $round: the clients did not get their greetings"
  wait_for_gains "$from" 1 10 || fail "round $round: the reset made no click"
  before=$(gains_since "$from")
  ms=$(probe --timeout-ms 2000 quit-wait)
  rc=$?
  after=$(gains_since "$from")
  if [ "$rc" != 0 ]; then
    fail "round $round: the process did not end within 2 s of WM_CLOSE"
    kill -9 "$SERVER_PID" 2>/dev/null
  fi
  wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=""
  wait "$clients"
  crc=$?
  summary=$(grep -E '^(eof|reply) ' "$out" | tr '\n' ' ')
  note "round $round: ended ${ms:-?} ms after WM_CLOSE; clicks $before before it, $after in all; $summary"
  if [ "$crc" != 0 ]; then
    fail "round $round: clients saw what they should not"
    sed 's/^/    /' "$out"
  fi
  # A reply can only come from a reset that ran to its end.
  if grep -q '^reply state ' "$out"; then
    expect_eq "$(sed -n 's/^reply state //p' "$out")" "0 0 0 0 0 0 0 0 0 0" "round $round: the reply shows a flat card"
  fi
  stop_fake
  wait "$fake_pid" 2>/dev/null
  done_rounds=$round
  [ "$FAILURES" == "$failures_before" ] || break
done
note "$done_rounds round(s) in $((SECONDS - begun)) s"
[ "$done_rounds" -ge 1 ] || fail "no round ran"
