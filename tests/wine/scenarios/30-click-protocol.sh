# What the Audio Center sees of a drive: each click is WM_LBUTTONDOWN then WM_LBUTTONUP with
# wParam MK_LBUTTON and the same point, (0, 0) to raise and (5, 50) to lower, one step of 4
# per click, and nothing more once the band reads the target.
start_fake --model d2x --gains 0,0,0,0,0,0,0,0,0,0 || return
start_server
server_listening || return

from=$(( $(fake_log_lines) + 1 ))
reply=$(client lines "$PORT" "3 1000 2")
expect_eq "$(clicks_since "$from" 1000)" "down w1 l0,up w1 l0,down w1 l0,up w1 l0" \
  "3 1000 2: two raise clicks on the 1 kHz window"
expect_eq "$(messages_since "$from")" "4" "no message to any other band"
expect_eq "$(sed -n 8p <<<"$reply")" "2" "line 7 of the reply is the 1 kHz level"

from=$(( $(fake_log_lines) + 1 ))
client lines "$PORT" "3 1000 -1" >/dev/null
expect_eq "$(clicks_since "$from" 1000)" \
  "down w1 l3276805,up w1 l3276805,down w1 l3276805,up w1 l3276805,down w1 l3276805,up w1 l3276805" \
  "3 1000 -1 from level 2: three lower clicks at (5, 50)"

# Bands pumped (120 Hz … 8 kHz) and paused (30, 60 Hz, 16 kHz) click alike.
from=$(( $(fake_log_lines) + 1 ))
client lines "$PORT" "5 30" "4 16000" "3 4000 1" >/dev/null
expect_eq "$(clicks_since "$from" 30)" "down w1 l0,up w1 l0" "5 30: one raise click"
expect_eq "$(clicks_since "$from" 16000)" "down w1 l3276805,up w1 l3276805" "4 16000: one lower click"
expect_eq "$(clicks_since "$from" 4000)" "down w1 l0,up w1 l0" "3 4000 1: one raise click"

# A level the band already has costs no click.
from=$(( $(fake_log_lines) + 1 ))
client lines "$PORT" "3 1000 -1" "1" >/dev/null
expect_eq "$(messages_since "$from")" "0" "setting the present level sends nothing"

# The reset drives every band back to 0, in band order.
from=$(( $(fake_log_lines) + 1 ))
reply=$(client lines "$PORT" 2)
expect_eq "$(levels_of <<<"$reply")" "0 0 0 0 0 0 0 0 0 0" "reset: all bands 0"
expect_eq "$(tail -n +"$from" "$FAKE_LOG" | awk '$1 == "gain" {print $2}' | uniq | tr '\n' ' ')" \
  "band=30 band=1000 band=4000 band=16000 " "reset drives the moved bands in band order"
stop_server
