# The user's side through window messages: the sliders stay at 0 until the window is shown
# from the tray, "Update controls" follows the card, a slider move drives its band,
# minimising hides the window, and the tray's "Quit" ends the program.
TRAY_CALLBACK=0x8002   # WM_APP + 2 (docs/windows.md)
IDM_UPDATE=1003
IDM_TRAY_QUIT=1012
start_fake --model d2x --gains 8,-4,0,20,-20,4,0,0,12,-8 || return
start_server
server_listening || return

expect_eq "$(probe positions)" "0 0 0 0 0 0 0 0 0 0" "sliders at 0 until the first refresh"
expect_eq "$(probe visible)" "0" "main window hidden at start"

probe tray "$TRAY_CALLBACK" 0x203 >/dev/null   # WM_LBUTTONDBLCLK
eventually_eq 10 1 "a double click on the tray icon shows the window" probe visible
expect_eq "$(probe positions)" "-2 1 0 -5 5 -1 0 0 -3 2" "showing brings the sliders in line with the card"

# The card moves behind the program's back (the Audio Center's own window).
probe fake-click 0 0 >/dev/null
probe command "$IDM_UPDATE" >/dev/null
eventually_eq 10 "-3 1 0 -5 5 -1 0 0 -3 2" "Update controls reads the card again" probe positions

# A user's move of the 1 kHz slider to level 3 (position -3) from level 1: two raise clicks.
from=$(( $(fake_log_lines) + 1 ))
probe slider 5 -3 >/dev/null
expect_eq "$(clicks_since "$from" 1000)" "down w1 l0,up w1 l0,down w1 l0,up w1 l0" "the slider drives its band"
expect_eq "$(client lines "$PORT" 1 | levels_of)" "3 -1 0 5 -5 3 0 0 3 -2" "the card holds the new level"

probe post 0x0112 0xF020 0 >/dev/null   # WM_SYSCOMMAND, SC_MINIMIZE
eventually_eq 10 0 "minimising hides the window" probe visible

probe command "$IDM_TRAY_QUIT" >/dev/null
if probe --timeout-ms 5000 wait-exit; then note "ok: the tray's Quit ends the program"; else fail "still running after Quit ($(tail -n 2 "$SCEN_DIR/probe.err" | tr '\n' ' '))"; fi
wait "$SERVER_PID" 2>/dev/null
SERVER_PID=""
