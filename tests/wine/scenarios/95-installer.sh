# The release installer, made from this build as the release command makes it: a silent
# install puts the files, the Start menu and Startup shortcuts and the uninstall entry in
# place; the installed program serves the line protocol, the page and its licences; a second
# silent install over the running program asks it to quit, replaces its files and keeps the
# presets; the silent uninstall asks the running program to quit, removes files, shortcuts
# and entry, and keeps the settings and presets.
ROOT_DIR=$(cd "$HARNESS/../.." && pwd)
t0=$SECONDS
if ! "$ROOT_DIR/programs/windows/package.sh" "$BUILD" "$SCEN_DIR/dist" >"$SCEN_DIR/package.log" 2>&1; then
  fail "packaging failed"; tail -n 20 "$SCEN_DIR/package.log"; return
fi
note "packed in $((SECONDS - t0)) s"
SETUP=$(ls "$SCEN_DIR"/dist/Orvatone-*-setup.exe)
VERSION=$(basename "$SETUP" -setup.exe); VERSION=${VERSION#Orvatone-}
ZIP="$SCEN_DIR/dist/Orvatone-$VERSION-windows-x64.zip"
expect_eq "$(cd "$SCEN_DIR/dist" && sha256sum -c SHA256SUMS 2>&1 | grep -c ': OK$')" "2" "SHA256SUMS covers the zip and the installer"
expect_eq "$(unzip -Z1 "$ZIP" | tr '\n' ' ')" "LICENSE.txt OrvatoneServer.exe README.txt THIRD-PARTY.txt orvatone.exe " "the zip's files, sorted"

# The per-user folders as Wine lays them out for this user.
PROFILE=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -n1)
PROFILE=${PROFILE%/AppData/Local}
INSTDIR="$PROFILE/AppData/Local/Programs/Orvatone"
PROGRAMS="$PROFILE/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
MENU="$PROGRAMS/Orvatone.lnk"
# Wine names the folder StartUp.
STARTUP="$(find "$PROGRAMS" -maxdepth 1 -iname startup -print -quit)/Orvatone.lnk"
KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvatone'

# Settings under a private APPDATA, as the program and the installer both read it.
APPDATA_DIR="$SCEN_DIR/appdata"
SETTINGS="$APPDATA_DIR/OrvatoneServer"
mkdir -p "$SETTINGS"
PORT=$(client free-port)
WEB_PORT=$(client free-port)
printf '[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=%s\r\n' "$PORT" "$WEB_PORT" >"$SETTINGS/OrvatoneServer.ini"
"${WINE_BIN[@]}" reg add 'HKCU\Volatile Environment' /v APPDATA /d "$(winpath "$APPDATA_DIR")" /f >/dev/null 2>&1

start_installed() {
  "${WINE_BIN[@]}" "$INSTDIR/OrvatoneServer.exe" >>"$SCEN_DIR/server.out" 2>&1 &
  SERVER_PID=$!
  STARTED_PIDS+=("$SERVER_PID")
}
# Waits until the program started by start_installed has ended; its exit status.
server_ended() {  # SECONDS
  local deadline=$((SECONDS + $1))
  while server_alive && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  server_alive && return 1
  wait "$SERVER_PID"
}
http_get() {  # PATH: the status, then the body
  "$PYTHON" - "$WEB_PORT" "$1" <<'PY'
import sys, urllib.request, urllib.error
try:
    with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}{sys.argv[2]}", timeout=20) as r:
        print(r.status); print(r.headers.get("Content-Type", "")); sys.stdout.write(r.read().decode())
except urllib.error.HTTPError as e:
    print(e.code)
PY
}
reg_value() { "${WINE_BIN[@]}" reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}'; }

start_fake --model d2x --gains 0,0,0,0,0,0,0,0,0,0 || return

# --- first install, silent, with autostart
t0=$SECONDS
"${WINE_BIN[@]}" "$SETUP" /S /AUTOSTART=1 >"$SCEN_DIR/setup1.out" 2>&1
expect_eq "$?" "0" "the silent install ends with 0"
note "installed in $((SECONDS - t0)) s"
for f in OrvatoneServer.exe orvatone.exe README.txt LICENSE.txt THIRD-PARTY.txt uninstall.exe; do
  [ -f "$INSTDIR/$f" ] || fail "not installed: $f"
done
cmp -s "$INSTDIR/OrvatoneServer.exe" "$BUILD/OrvatoneServer.exe" || fail "the installed OrvatoneServer.exe is not the build's"
[ -f "$MENU" ] && note "ok: Start menu shortcut" || fail "no Start menu shortcut at $MENU"
[ -f "$STARTUP" ] && note "ok: Startup shortcut" || fail "no Startup shortcut at $STARTUP"
expect_eq "$(reg_value DisplayName)" "Orvatone" "the uninstall entry's name"
expect_eq "$(reg_value DisplayVersion)" "$VERSION" "the uninstall entry's version"
expect_eq "$(reg_value Publisher)" "The Orvatone authors" "the uninstall entry's publisher"
expect_contains "$(reg_value DisplayIcon)" 'Programs\Orvatone\OrvatoneServer.exe,0' "the uninstall entry's icon"
expect_contains "$(reg_value UninstallString)" 'Programs\Orvatone\uninstall.exe"' "the uninstall entry's command"
size=$(reg_value EstimatedSize); size=$((size))
[ "$size" -gt 1000 ] && note "ok: the uninstall entry's size ($size KB)" || fail "the uninstall entry's size: [$size]"
ini=$(tr -d '\r' <"$SETTINGS/OrvatoneServer.ini")
expect_contains "$ini" "Autostart=1" "autostart chosen: the settings say Autostart=1"
expect_contains "$ini" "Port=$PORT" "the settings' other keys stay"
expect_contains "$ini" "Equalizer=card" "no equalizer asked for: the card"

# --- the installed program serves
start_installed
server_listening || return
server_listening 30 "$WEB_PORT" || return
expect_eq "$(client lines "$PORT" 1 | levels_of)" "0 0 0 0 0 0 0 0 0 0" "the installed program answers the line protocol"
page=$(http_get /)
expect_eq "$(head -n1 <<<"$page")" "200" "the installed program serves the page"
expect_contains "$page" 'href="/licenses"' "the page links to the licences"
lic=$(http_get /licenses)
expect_eq "$(sed -n 2p <<<"$lic")" "text/plain; charset=utf-8" "/licenses is text"
for part in "MIT License" "Boost" "nlohmann" "CLI11" "qrcode-generator" "mingw-w64" "GCC RUNTIME LIBRARY EXCEPTION"; do
  [[ "$lic" == *"$part"* ]] || fail "/licenses does not name $part"
done
"$PYTHON" - "$WEB_PORT" <<'PY' || fail "could not save a preset"
import sys, urllib.request
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/api/presets/Movies", method="PUT",
                             data=b'{"levels":[1,2,3,4,5,-1,-2,-3,-4,-5]}',
                             headers={"Content-Type": "application/json"})
urllib.request.urlopen(req, timeout=20).read()
PY
[ -s "$SETTINGS/presets.json" ] || fail "no presets.json after saving a preset"
presets_sum=$(sha256sum <"$SETTINGS/presets.json")

# --- install again over the running program: it is asked to quit, files are replaced
echo "stale" >"$INSTDIR/orvatone.exe"
t0=$SECONDS
"${WINE_BIN[@]}" "$SETUP" /S /EQUALIZER=apo >"$SCEN_DIR/setup2.out" 2>&1
expect_eq "$?" "0" "the silent install over the running program ends with 0"
note "installed again in $((SECONDS - t0)) s"
server_ended 10; expect_eq "$?" "0" "the running program quit when asked, with status 0"
cmp -s "$INSTDIR/orvatone.exe" "$BUILD/orvatone.exe" && note "ok: files replaced" || fail "orvatone.exe was not replaced"
expect_eq "$(sha256sum <"$SETTINGS/presets.json")" "$presets_sum" "presets.json kept as it was"
expect_contains "$(tr -d '\r' <"$SETTINGS/OrvatoneServer.ini")" "Autostart=1" "autostart kept when not asked to change"
[ -f "$STARTUP" ] || fail "the Startup shortcut went away"
expect_contains "$(tr -d '\r' <"$SETTINGS/OrvatoneServer.ini")" "Equalizer=apo" "/EQUALIZER=apo: the settings say Equalizer=apo"
# Back to the card, which the fake stands in for (Equalizer APO is 49-equalizer-apo's).
sed -i 's/^Equalizer=apo/Equalizer=card/' "$SETTINGS/OrvatoneServer.ini"

start_installed
server_listening || return
expect_contains "$(http_get /api/presets)" '"Movies"' "the new program has the preset"

# --- silent uninstall while the program runs (the uninstaller runs from a copy of itself)
t0=$SECONDS
"${WINE_BIN[@]}" "$INSTDIR/uninstall.exe" /S >"$SCEN_DIR/uninstall.out" 2>&1
# The copy works on after uninstall.exe has returned: wait for its last steps, not its first.
uninstall_done() {
  [ ! -e "$INSTDIR" ] && [ ! -e "$STARTUP" ] &&
    grep -q "Autostart=0" "$SETTINGS/OrvatoneServer.ini" 2>/dev/null
}
for _ in $(seq 150); do uninstall_done && break; sleep 0.2; done
note "uninstalled in $((SECONDS - t0)) s"
server_ended 10; expect_eq "$?" "0" "the uninstaller asked the running program to quit"
[ -e "$INSTDIR" ] && fail "the install folder is still there: $(ls "$INSTDIR" | tr '\n' ' ')"
[ -e "$MENU" ] && fail "the Start menu shortcut is still there"
[ -e "$STARTUP" ] && fail "the Startup shortcut is still there"
"${WINE_BIN[@]}" reg query "$KEY" >/dev/null 2>&1 && fail "the uninstall entry is still there"
expect_eq "$(sha256sum <"$SETTINGS/presets.json" 2>/dev/null)" "$presets_sum" "presets.json kept"
ini=$(tr -d '\r' <"$SETTINGS/OrvatoneServer.ini")
expect_contains "$ini" "Port=$PORT" "the settings file kept"
expect_contains "$ini" "Autostart=0" "the Startup shortcut gone: the settings say Autostart=0"
