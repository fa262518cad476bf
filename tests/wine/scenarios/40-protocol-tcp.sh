# The protocol over TCP from a Linux client, through Wine's sockets: exact bytes of the
# greeting and the state reply, ignored codes, the error reply with the close, steps at
# the ends of the range, and two clients at once.
start_fake --model stx --gains 0,-20,8,0,0,0,0,0,0,20 || return
start_server
server_listening || return

expect_eq "$(client raw "$PORT" | head -n1)" "b'200 Welcome\\r\\n'" "greeting, CR LF ended"
raw=$(client raw "$PORT" 1 | tr '\n' ' ')
expect_eq "$raw" "b'200 Welcome\\r\\n' b'1\\r\\n' b'0\\r\\n' b'-5\\r\\n' b'2\\r\\n' b'0\\r\\n' b'0\\r\\n' b'0\\r\\n' b'0\\r\\n' b'0\\r\\n' b'0\\r\\n' b'5\\r\\n' b'.\\r\\n' " \
  "state reply, twelve CR LF lines"

out=$(client lines "$PORT" 0 6 99 -1 1)
expect_eq "$(sed -n 2p <<<"$out")" "1" "ignored codes give nothing; the next 1 is answered"
expect_eq "$(wc -l <<<"$out")" "13" "only one reply for five lines"

for bad in "x" "" " 1" "3 1000" "3 1000 x" "3  1000 2"; do
  out=$(client lines "$PORT" "$bad" 1)
  expect_eq "$(sed -n '2,4p' <<<"$out" | tr '\n' '|')" "500-Unknown internal Festrik Error|.|<EOF>|" \
    "[$bad]: error reply, then the server closes"
done
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 -5 2 0 0 0 0 0 0 5" "bad lines changed no band"

expect_eq "$(client lines "$PORT" "4 60" | levels_of)" "0 -5 2 0 0 0 0 0 0 5" "4 60 at -5 stays"
expect_eq "$(client lines "$PORT" "5 16000" | levels_of)" "0 -5 2 0 0 0 0 0 0 5" "5 16000 at 5 stays"
expect_eq "$(client lines "$PORT" "4 120" "5 120" | awk '/^\.$/ {n++} END {print n}')" "2" "two replies"
expect_eq "$(client lines "$PORT" "4 120" | levels_of)" "0 -5 1 0 0 0 0 0 0 5" "4 120 from 2 gives 1"
expect_eq "$(client lines "$PORT" "3 1234 2" | levels_of)" "0 -5 1 0 0 0 0 0 0 5" "unknown band: no change"
expect_eq "$(client lines "$PORT" "3 500 9" | levels_of)" "0 -5 1 0 5 0 0 0 0 5" "level 9 is limited to 5"

if client has-ipv6; then
  expect_eq "$(ORV_CLIENT_HOST=::1 client lines "$PORT" 1 | levels_of)" "0 -5 1 0 5 0 0 0 0 5" \
    "the same port answers on ::1"
else
  note "no IPv6 on this host: ::1 not tried"
fi

# Two connections at once, each answered on its own.
"${CLIENT[@]}" hold "$PORT" 1 20 >"$SCEN_DIR/hold.out" 2>&1 &
holder=$!
wait_for_text "$SCEN_DIR/hold.out" ready 15 || fail "the second client got no greeting"
expect_eq "$(client lines "$PORT" "0x1" | levels_of)" "0 -5 1 0 5 0 0 0 0 5" "served while another client waits (0x1 is command 1)"
stop_server
wait "$holder"
expect_eq "$(cat "$SCEN_DIR/hold.out" | tr '\n' ' ')" "ready eof 1 " "the idle client saw the end at quit"
