#!/usr/bin/env bash
# Takes the Windows program's screenshots under Xvfb and Wine: the start-up error dialog
# (collapsed and expanded), the main window on a fake Audio Center, the setup dialog, the
# hotkeys dialog, the about box, and the main window on Equalizer APO. Needs the Windows build with its Wine harness (Probe.exe, FakeAudioCenter.exe).
#
#   docs/screenshots/make-screenshots.sh [BUILD_DIR]     (default: build/windows)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
"$ROOT/scripts/install-deps.sh" screenshots  # Xvfb, Wine with its Tahoma, ImageMagick
BUILD="$(cd "${1:-$ROOT/build/windows}" && pwd)"
OUT="$ROOT/docs/screenshots"
export WINEPREFIX="${WINEPREFIX:-$(mktemp -d /tmp/orv-shots.XXXXXX)}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY_NUM=$((100 + RANDOM % 400))
export DISPLAY=":$DISPLAY_NUM"

Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
sleep 1

wineboot -i >/dev/null 2>&1
wineserver -w
# Wine's own Tahoma, where this Wine looks for fonts for sure: without it Wine substitutes a
# wider face and labels sized for Tahoma get cut, which Windows never shows.
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
# A Wine-drawn desktop gives the windows their frames and a taskbar with the tray.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f >/dev/null 2>&1
# A Windows program under Wine takes APPDATA from here, not from the Linux environment.
wine reg add 'HKCU\Volatile Environment' /v APPDATA /t REG_SZ /d 'C:\users\Public\AppData' /f >/dev/null 2>&1
wine cmd /c mkdir 'C:\users\Public\AppData' >/dev/null 2>&1 || true
wineserver -w  # the desktop setting takes effect with the next session

probe() { wine "$BUILD/tests/wine/Probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
shot() { sleep "${2:-1}"; import -display "$DISPLAY" -window root "$OUT/$1.png"; echo "  $1.png"; }
start_server() { (cd "$BUILD" && wine OrvatoneServer.exe >/dev/null 2>&1 &); }

echo "== start-up failure: the card's registry keys, but no Audio Center running"
(wine "$BUILD/tests/wine/FakeAudioCenter.exe" --registry-only --quit-event OrvShotsReg \
  --timeout-s 120 >/dev/null 2>&1 &)
sleep 3
start_server
probe --timeout-ms 20000 wait-dialog "Show details" >/dev/null
shot startup-error-collapsed
probe press "Show details" >/dev/null
shot startup-error-expanded
probe press OK >/dev/null
probe quit-wait >/dev/null || true
probe set-event OrvShotsReg >/dev/null || true
wineserver -w

echo "== main window on a fake Xonar D2X, with presets and hotkeys"
# The settings folder the first start made (Wine may take APPDATA from the profile after all).
SETTINGS=$(find "$WINEPREFIX/drive_c/users" -type d -name OrvatoneServer -print -quit)
SETTINGS=${SETTINGS:-$WINEPREFIX/drive_c/users/Public/AppData/OrvatoneServer}
mkdir -p "$SETTINGS"
printf '[Hotkeys]\r\nNextPreset=Ctrl+Alt+F9\r\nPreviousPreset=Ctrl+Alt+F8\r\nFlat=Ctrl+Alt+F10\r\nNotify=1\r\n' \
  >"$SETTINGS/OrvatoneServer.ini"
cat >"$SETTINGS/presets.json" <<'JSON'
{"presets": [
  {"name":"Films","levels":[2,1,0,0,0,1,1,0,0,0],"hotkey":"Ctrl+Alt+1"},
  {"name":"Games","levels":[3,2,0,-1,-1,0,1,2,2,1]},
  {"name":"Music","levels":[1,1,0,0,0,0,0,0,1,1],"hotkey":"Ctrl+Alt+2"}
]}
JSON
(wine "$BUILD/tests/wine/FakeAudioCenter.exe" --model d2x --gains 8,-4,0,20,-20,4,0,0,12,-8 \
  --quit-event OrvShotsFake --timeout-s 120 >/dev/null 2>&1 &)
sleep 3
start_server
probe --timeout-ms 20000 find >/dev/null
sleep 2
probe command 1011 >/dev/null   # tray menu "Show"
shot main-window 2
probe command 1001 >/dev/null   # Options > Setup
probe wait-dialog "Belvista-Remote Setup" >/dev/null
shot setup-dialog
probe press Cancel >/dev/null
sleep 1
probe command 1005 >/dev/null   # Options > Hotkeys…
probe wait-dialog "Hotkeys" >/dev/null
shot hotkeys-dialog
probe press Cancel >/dev/null
sleep 1
probe command 1004 >/dev/null   # About
probe wait-dialog "About" >/dev/null
shot about-box
probe press Okay >/dev/null
sleep 1
probe quit-wait >/dev/null || true
probe set-event OrvShotsFake >/dev/null || true
wineserver -w

echo "== main window on Equalizer APO"
# Equalizer APO's folder as its installer leaves it, with a curve of Orvatone's in it.
APO="$WINEPREFIX/drive_c/Program Files/EqualizerAPO/config"
mkdir -p "$APO"
printf 'Preamp: -6 dB\r\nInclude: example.txt\r\n' >"$APO/config.txt"
printf 'Preamp: -4 dB\r\n' >"$APO/orvatone.txt"
for g in 30:4 60:4 120:2 250:0 500:-2 1000:0 2000:2 4000:4 8000:4 16000:2; do
  printf 'Filter: ON PK Fc %s Hz Gain %s.0 dB Q 1.41\r\n' "${g%%:*}" "${g##*:}" >>"$APO/orvatone.txt"
done
wine reg add 'HKLM\SOFTWARE\EqualizerAPO' /v ConfigPath /t REG_SZ /d 'C:\Program Files\EqualizerAPO\config' /f \
  >/dev/null 2>&1
printf '[Setup]\r\nEqualizer=apo\r\n' >"$SETTINGS/OrvatoneServer.ini"
start_server
probe --timeout-ms 20000 find >/dev/null
sleep 2
probe command 1011 >/dev/null   # tray menu "Show"
shot main-window-apo 2
probe quit-wait >/dev/null || true
wineserver -w
echo "done: $OUT"
