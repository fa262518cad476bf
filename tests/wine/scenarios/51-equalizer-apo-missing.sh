# Equalizer APO chosen but not usable: not installed (no ConfigPath), then a configuration
# folder that cannot be written. Each time the start-up error names it and what to do, the
# sliders are disabled and nothing listens.
WEB_PORT=$(client free-port)
INI_TEXT="[Setup]\r\nPort=%s\r\nAutostart=0\r\nWebPort=$WEB_PORT\r\nEqualizer=apo\r\n"
"${WINE_BIN[@]}" reg delete 'HKLM\SOFTWARE\EqualizerAPO' /f >/dev/null 2>&1

start_failure() {  # WHAT NEEDLE...: starts the program and checks the error dialog
  local what=$1 dialog needle
  shift
  start_server "${PORT:-}"
  if dialog=$(probe --timeout-ms 30000 wait-dialog "The equalizer could not be started!"); then
    for needle in "$@"; do expect_contains "$dialog" "$needle" "$what: the error says \"$needle\""; done
  else
    fail "$what: no error dialog"
  fi
  if client listening "$PORT"; then fail "$what: a listener runs"; else note "ok: $what: no listener"; fi
  probe press OK >/dev/null || fail "$what: no OK button"
  eventually_eq 10 "0 0 0 0 0 0 0 0 0 0" "$what: sliders disabled" probe enabled
  stop_server
}

start_failure "not installed" "Equalizer APO is not installed" "Install Equalizer APO" "Configurator"

# A folder the program may not write: made read-only, or, where the tests run as root (whom
# no mode stops), the system's own /sys.
RO="$SCEN_DIR/apo-ro"
if [ "$(id -u)" == 0 ]; then RO=/sys; else mkdir -p "$RO" && chmod 555 "$RO"; fi
"${WINE_BIN[@]}" reg add 'HKLM\SOFTWARE\EqualizerAPO' /v ConfigPath /d "$(winpath "$RO")" /f >/dev/null 2>&1 ||
  fail "could not set ConfigPath"
start_failure "read-only folder" "cannot write to Equalizer APO's configuration folder $(winpath "$RO")"
[ "$RO" != /sys ] && chmod 755 "$RO"
"${WINE_BIN[@]}" reg delete 'HKLM\SOFTWARE\EqualizerAPO' /f >/dev/null 2>&1
true
