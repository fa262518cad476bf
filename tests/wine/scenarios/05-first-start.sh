# The program's first start in the fresh prefix. Wine sets up fonts, the desktop window and
# the notification area for the first program with text and a tray icon, which on a busy
# machine can take longer than the 30 s every later scenario allows for a start; this one
# allows 120 s and says how long it took, and a second start shows what a start costs after.
start_fake --model d2x --gains 0,0,0,0,0,0,0,0,0,0 || return
for start in first second; do
  t0=$(now_ms)
  start_server
  server_listening 120 || break
  note "$start start: listening after $(( $(now_ms) - t0 )) ms"
  stop_server
done
