#!/usr/bin/env bash
# Runs the Windows build under Wine: the portable unit tests, the Win32 layer's own tests
# (under the private X server: they make real windows), the settings-file comparison
# against the system's profile functions, and the scenarios that drive the real
# OrvatoneServer.exe against the fake Audio Center. Needs nothing but the Windows build:
# a private Wine prefix and a private X server are made here and removed at the end.
#
#   tests/wine/run.sh [SCENARIO-NAME-SUBSTRING...]
#   ORV_WIN_BUILD=<dir>   the Windows build folder (default: build/windows)
#   ORV_WINE_KEEP=1       keep the temporary folder (prefix, logs) afterwards
set -uo pipefail

HARNESS=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HARNESS/../.." && pwd)
BUILD=$(cd "${ORV_WIN_BUILD:-$ROOT/build/windows}" 2>/dev/null && pwd) || {
  echo "no Windows build at ${ORV_WIN_BUILD:-$ROOT/build/windows}"
  echo "0 passed, 1 failed"
  exit 1
}
WORK=$(mktemp -d /tmp/orv-wine.XXXXXX)
export HARNESS BUILD
export WINEPREFIX="$WORK/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install dialogs.
export WINEDLLOVERRIDES="mscoree,mshtml="

XVFB_PID=""
cleanup() {
  wineserver -k >/dev/null 2>&1
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  if [ "${ORV_WINE_KEEP:-0}" == 1 ]; then
    echo "kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for tool in wine wineboot wineserver Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh test)"; echo "0 passed, 1 failed"; exit 1; }
done

# A private X server on a display number it picks itself.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
if [ ! -s "$WORK/display" ]; then
  echo "Xvfb did not start"; cat "$WORK/xvfb.log"; echo "0 passed, 1 failed"; exit 1
fi
DISPLAY=":$(head -n1 "$WORK/display")"
export DISPLAY

echo "== wine prefix"
start=$SECONDS
wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1
wineserver -w
# A virtual desktop gives the tray icon a real notification area; without one, Wine takes
# about 2 s to remove a tray icon, which would hide how fast the program itself ends.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
wineserver -k
wineserver -w
# One wine server for the whole run, so each program start does not pay for a new one.
wineserver -p
# The first window of a run starts Wine's desktop process. On a machine that has not run Wine
# since boot that start has failed once, and with it every window of the program that asked, so
# a window is made here first, with Wine's errors about windows and desktops on record.
desktop_ready=0
for attempt in 1 2 3; do
  if WINEDEBUG=-all,err+win,err+winstation,err+x11drv,err+explorer \
     timeout 60 wine "$BUILD/tests/wine/Probe.exe" desktop </dev/null >"$WORK/desktop.log" 2>&1; then
    desktop_ready=1
    break
  fi
  echo "   desktop not ready (attempt $attempt):"
  sed 's/^/    | /' "$WORK/desktop.log" | tail -n 20
  sleep 2
done
[ "$desktop_ready" == 1 ] || echo "   no desktop after 3 attempts; the tests that make windows will fail"
echo "   ready in $((SECONDS - start)) s"

PASSED=0
FAILED=0
FAILED_NAMES=()

selected() {
  [ $# -ge 2 ] || return 0
  local name=$1 want
  shift
  for want in "$@"; do [[ "$name" == *"$want"* ]] && return 0; done
  return 1
}

record() {  # NAME RC SECONDS LOG
  if [ "$2" == 0 ]; then
    PASSED=$((PASSED + 1))
    printf 'PASS %-28s (%ss)\n' "$1" "$3"
  else
    FAILED=$((FAILED + 1))
    FAILED_NAMES+=("$1")
    printf 'FAIL %-28s (%ss, exit %s)\n' "$1" "$3" "$2"
    sed 's/^/    | /' "$4" | tail -n 60
  fi
}

# A Windows console program as one scenario: passes when it exits 0.
run_program() {  # NAME EXE [ARGS...]
  local name=$1 exe=$2 rc log
  shift 2
  selected "$name" "${FILTER[@]}" || return 0
  log="$WORK/$name.log"
  if [ ! -f "$exe" ]; then
    echo "not built: $exe" >"$log"
    record "$name" 1 0 "$log"
    return
  fi
  local t0=$SECONDS
  (cd "$WORK" && timeout 300 wine "$exe" "$@" </dev/null >"$log" 2>&1)
  rc=$?
  record "$name" "$rc" $((SECONDS - t0)) "$log"
}

# A scenario script, in its own bash with lib.sh, its own folder and a time limit.
run_scenario() {  # FILE
  local file=$1 name rc t0
  name=$(basename "$file" .sh)
  selected "$name" "${FILTER[@]}" || return 0
  export SCEN_DIR="$WORK/$name"
  mkdir -p "$SCEN_DIR"
  t0=$SECONDS
  if [ ! -f "$BUILD/OrvatoneServer.exe" ]; then
    echo "not built: $BUILD/OrvatoneServer.exe" >"$SCEN_DIR/out.log"
    rc=1
  else
    timeout -k 5 180 bash -c '
      source "$HARNESS/lib.sh"
      trap cleanup_scenario EXIT
      trap "exit 124" TERM
      source "$1"
      [ "$FAILURES" == 0 ]' _ "$file" </dev/null >"$SCEN_DIR/out.log" 2>&1
    rc=$?
  fi
  record "$name" "$rc" $((SECONDS - t0)) "$SCEN_DIR/out.log"
}

FILTER=("$@")
echo "== unit tests, Win32 layer and settings file"
run_program unit-tests "$BUILD/tests/orvatone_tests.exe" --gtest_brief=1
run_program win32-layer "$BUILD/tests/orvatone_win32_tests.exe" --gtest_brief=1
run_program ini-compare "$BUILD/tests/wine/IniCompare.exe" "$(printf 'Z:%s' "${WORK//\//\\}")"

echo "== scenarios against OrvatoneServer.exe"
for file in "$HARNESS"/scenarios/*.sh; do
  [ -f "$file" ] && run_scenario "$file"
done

echo
[ ${#FAILED_NAMES[@]} -gt 0 ] && echo "failed: ${FAILED_NAMES[*]}"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" == 0 ]
