# Commands from several clients at once, while the user drags the 30 Hz and 1 kHz sliders: every reply
# shows the level its own command set (no command runs inside another's drive, which the
# UI thread's re-entry on SendMessageW would allow), and afterwards the program's view and
# the card agree.
start_fake --model d2x || return
start_server
server_listening || return
probe tray 0x8002 0x203 >/dev/null
eventually_eq 10 1 "window shown" probe visible

"${CLIENT[@]}" storm "$PORT" 4 15 7 >"$SCEN_DIR/storm.out" 2>&1 &
storm=$!
# 30 Hz pauses between clicks; 1 kHz pumps messages, where a hand-off could sneak in.
for pos in -2 3 -5 0 4 -1; do
  probe slider 0 "$pos" >/dev/null
  probe slider 5 "$((-pos))" >/dev/null
done
wait "$storm"
expect_eq "$(tail -n1 "$SCEN_DIR/storm.out")" "storm ok" "each reply shows its own command's level"
grep -v "storm" "$SCEN_DIR/storm.out" | head -5

# The card as the fake holds it, band by band (last gain it wrote, else 0), as levels.
card=$(awk '$1 == "gain" { split($2, b, "="); split($3, v, "="); g[b[2]] = v[2] }
  END { n = split("30 60 120 250 500 1000 2000 4000 8000 16000", f, " ")
        for (i = 1; i <= n; i++) printf "%s%d", (i > 1 ? " " : ""), (g[f[i]] + 0) / 4 }' "$FAKE_LOG")
expect_eq "$(client lines "$PORT" 1 | levels_of)" "$card" "the reply matches the card"
probe command 1003 >/dev/null
negated=$(tr ' ' '\n' <<<"$card" | awk '{printf "%s%d", (NR > 1 ? " " : ""), -$1}')
eventually_eq 10 "$negated" "the sliders match the card" probe positions
server_alive && note "ok: the program runs on" || fail "the program ended"
stop_server
