# The settings file as the real program reads and writes it: a hexadecimal port is read,
# Autostart=5 shows checked, the web port shows beside the port, "Okay" in the setup dialog
# writes the three keys back in decimal
# (keeping the file's other lines), "Cancel" writes nothing; the about box opens and closes.
TRAY_CALLBACK=0x8002
IDM_SETUP=1001
IDM_ABOUT=1004
start_fake --model d2 || return
PORT=$(client free-port)
WEB_PORT=$(client free-port)
# shellcheck disable=SC2034  # read by start_server
INI_TEXT="; kept\r\n[Other]\r\nx=1\r\n[setup]\r\nport=0x%X\r\nAutostart=5\r\nwebport=$WEB_PORT\r\n"
start_server "$PORT"
ini=$INI_FILE
client wait-listening "$PORT" 30 && note "ok: Port=0x$(printf %X "$PORT") read as $PORT" ||
  { fail "no listener on the hexadecimal port"; probe dialogs; return; }

probe tray "$TRAY_CALLBACK" 0x203 >/dev/null
eventually_eq 10 1 "shown from the tray" probe visible
probe command "$IDM_SETUP" >/dev/null
dialog=$(probe --timeout-ms 10000 wait-dialog "Start at Windows start") || fail "no setup dialog"
expect_contains "$dialog" "title=Belvista-Remote Setup" "setup dialog caption"
expect_contains "$dialog" "(disabled) class=Edit: $PORT" "the port shown, not editable"
expect_contains "$dialog" "class=Static: Web port:" "the web port's label"
expect_contains "$dialog" "(disabled) class=Edit: $WEB_PORT" "the web port shown, not editable"
expect_contains "$dialog" "(disabled)(checked) class=Button: Start at Windows start" "Autostart=5 shows checked"
probe press Cancel >/dev/null || fail "no Cancel button"
sleep 1
expect_eq "$(cat "$ini" | tr -d '\r' | tr '\n' '|')" "; kept|[Other]|x=1|[setup]|port=0x$(printf %X "$PORT")|Autostart=5|webport=$WEB_PORT|" \
  "Cancel writes nothing"

probe command "$IDM_SETUP" >/dev/null
probe --timeout-ms 10000 wait-dialog "Start at Windows start" >/dev/null || fail "no setup dialog"
probe press Okay >/dev/null || fail "no Okay button"
ini_bytes() { od -An -c "$ini" | tr -s ' \n' ' '; }
eventually_eq 10 \
  "$(printf '; kept\r\n[Other]\r\nx=1\r\n[setup]\r\nport=%s\r\nAutostart=1\r\nwebport=%s\r\n' "$PORT" "$WEB_PORT" | od -An -c | tr -s ' \n' ' ')" \
  "Okay writes the three keys, keeps the rest, byte for byte" ini_bytes

probe command "$IDM_ABOUT" >/dev/null
about=$(probe --timeout-ms 10000 wait-dialog "OrvatoneServer v1.04") || fail "no about box"
expect_contains "$about" "title=About" "about box caption"
probe press Okay >/dev/null || fail "no Okay in the about box"
about_open() { probe --timeout-ms 0 wait-dialog "OrvatoneServer v1.04" >/dev/null && echo open || echo closed; }
eventually_eq 10 closed "Okay closes the about box" about_open
stop_server
