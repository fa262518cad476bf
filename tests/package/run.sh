#!/usr/bin/env bash
# The Debian package end to end: built by scripts/package-deb.sh from build/host, lintian
# clean, installed with apt, every file where it belongs, man pages, completion, the menu
# entry, both units verified, the installed host started as its user unit starts it (in a
# private PipeWire) answering the installed client, an upgrade restarting it, removal and
# purge leaving nothing of the package and the user's files, and a second build the same.
# Usage: tests/package/run.sh [REPO_ROOT]   (as root: it installs and removes the package)
set -euo pipefail
ROOT=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
cd "$ROOT"
started=$SECONDS

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
[ "$(id -u)" = 0 ] || fail "run as root: it installs and removes the package"
if dpkg-query -W -f='${Status}' orvatone 2>/dev/null | grep -q 'install ok installed'; then
  fail "orvatone is installed on this machine already; the test installs and removes its own"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvatone-package-XXXXXX")
cleanup() {
  dpkg -P orvatone >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# 1. The package, from the host build.
echo "== scripts/package-deb.sh"
bash scripts/package-deb.sh >"$work/package.log" 2>&1 || { tail -n 40 "$work/package.log"; fail "scripts/package-deb.sh"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/host/CMakeCache.txt)
deb=orvatone_${version}_$(dpkg --print-architecture).deb
[ -f "dist/$deb" ] || fail "no dist/$deb"
sum=$(cd dist && sha256sum "$deb")
grep -qxF "$sum" dist/SHA256SUMS || fail "dist/SHA256SUMS lacks: $sum"
pass "dist/$deb, $(stat -c %s "dist/$deb") bytes, its line in dist/SHA256SUMS"

# 2. lintian: no error, no warning.
lintian --display-info "dist/$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
! grep -q '^[EW]: ' "$work/lintian.txt" || fail "lintian has errors or warnings"
pass "lintian: no error or warning"

# 3. Installed by apt, which resolves the dependencies.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "./dist/$deb" \
  >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "apt-get install ./dist/$deb"; }
dpkg -L orvatone | sort >"$work/listed"
while read -r path; do [ -d "$path" ] || echo "$path"; done <"$work/listed" >"$work/installed"
diff -u tests/package/expected-files.txt "$work/installed" || fail "the installed files differ from tests/package/expected-files.txt"
pass "installed: $(wc -l <"$work/installed") files, as tests/package/expected-files.txt lists"
[ "$(readlink -f /usr/bin/orvatone-server)" = /usr/lib/orvatone/OrvatoneServer ] || fail "orvatone-server links elsewhere"
orvatone-server --version | grep -q "^OrvatoneServer $version " || fail "orvatone-server --version: $(orvatone-server --version)"
[ "$(orvatone --version)" = "$version" ] || fail "orvatone --version: $(orvatone --version)"
pass "orvatone-server --version and orvatone --version: $version"
zcat /usr/share/doc/orvatone/copyright >/dev/null 2>&1 ||
  head -n1 /usr/share/doc/orvatone/copyright | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
for part in Boost nlohmann CLI11 qrcode-generator 'The Orvatone authors'; do
  grep -q "$part" /usr/share/doc/orvatone/copyright || fail "copyright does not name $part"
done
pass "copyright: machine-readable, Orvatone and the parts built in"

# 4. Man pages, made from --help.
for page in orvatone orvatone-server; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $(man -w "$page" 2>&1)"
done
zcat /usr/share/man/man1/orvatone-server.1.gz | grep -q 'equalizer sim|pipewire' || fail "orvatone-server.1 lacks --equalizer"
zcat /usr/share/man/man1/orvatone.1.gz | grep -q 'preset' || fail "orvatone.1 lacks preset"
for page in orvatone orvatone-server; do
  for section in EXAMPLES FILES ENVIRONMENT 'EXIT STATUS'; do
    zcat "/usr/share/man/man1/$page.1.gz" | grep -q "^\.SH \"\?$section\"\?\$" || fail "$page.1 lacks $section"
  done
done
! zcat /usr/share/man/man1/orvatone-server.1.gz | grep -q "$ROOT\|/root\|/home/" || fail "orvatone-server.1 holds a build machine's path"
pass "man -w orvatone, man -w orvatone-server; made from --help, with EXAMPLES, FILES, ENVIRONMENT, EXIT STATUS"

# 5. Completion, menu entry, units.
zsh -fc 'autoload -U compinit; compinit -u -d /dev/null; [[ $_comps[orvatone] == _orvatone ]]' ||
  fail "zsh does not find _orvatone for orvatone"
pass "zsh: _orvatone completes orvatone"
desktop-file-validate /usr/share/applications/orvatone.desktop || fail "desktop-file-validate"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/orvatone.desktop)
[ -x "$exec_line" ] || fail "the menu entry runs $exec_line, which is not there"
pass "desktop-file-validate; the entry runs $exec_line"
if command -v systemd-analyze >/dev/null; then
  # verify exits 0 even for a misspelt key: its output must be empty.
  out=$(systemd-analyze verify /usr/share/doc/orvatone/examples/orvatone.service 2>&1) &&
    [ -z "$out" ] || fail "systemd-analyze verify, the system unit: $out"
  mkdir -m 700 "$work/xdg-runtime"
  out=$(XDG_RUNTIME_DIR=$work/xdg-runtime systemd-analyze --user verify /usr/lib/systemd/user/orvatone.service 2>&1) &&
    [ -z "$out" ] || fail "systemd-analyze --user verify, the user unit: $out"
  pass "systemd-analyze verify: the user unit and the example system unit"
else
  echo "skip: systemd-analyze is missing (package systemd): the units are not verified"
fi
exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/orvatone.service)
[ "$exec_start" = "/usr/bin/orvatone-server --equalizer pipewire" ] || fail "the user unit runs: $exec_start"

# 6. The host as the user unit starts it, answering the client.
echo "== $exec_start, as the user service"
read -r -a exec_args <<<"$exec_start"
python3 tests/package/user_service.py "$work" "${exec_args[@]}" || fail "the installed host as a user service"
user_files=("$work/session/home/config/OrvatoneServer/OrvatoneServer.ini" "$work/session/home/config/OrvatoneServer/presets.json")

# 7. An upgrade restarts the service where a user runs it; removal stops it there. dpkg runs
# in a mount namespace of its own where systemd seems to run (/run/systemd/system) with one
# user session (uid 4242) whose manager runs the service: a stand-in systemctl answers and
# notes the calls, and the machine's policy-rc.d (a container's "start nothing") is masked.
mkdir -p "$work/bin"
cat >"$work/bin/systemctl" <<STUB
#!/bin/sh
echo "\$*" >>"$work/systemctl.log"
case "\$*" in
  "--version"*) echo "systemd 252 (252)" ;;
  *"list-units user@*"*) echo "user@4242.service loaded active running User Manager for UID 4242" ;;
  *" is-enabled "*) echo enabled ;;
esac
exit 0
STUB
chmod +x "$work/bin/systemctl"
in_session() {
  unshare --mount bash -c '
    mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system || exit 1
    [ ! -e /usr/sbin/policy-rc.d ] || mount --bind /dev/null /usr/sbin/policy-rc.d || exit 1
    PATH=$0:$PATH exec "$@"' "$work/bin" "$@"
}
sessions=0
if unshare --mount true 2>/dev/null; then
  sessions=1
  : >"$work/systemctl.log"
  in_session dpkg -i "dist/$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i over the installed package"; }
  grep -qx -- '--quiet --user --machine 4242@ restart orvatone.service' "$work/systemctl.log" ||
    fail "the upgrade did not restart the user's service: $(cat "$work/systemctl.log")"
  ! grep -q ' stop ' "$work/systemctl.log" || fail "the upgrade stopped something: $(cat "$work/systemctl.log")"
  pass "an upgrade restarts orvatone.service in the user session running it, stops nothing"
  : >"$work/systemctl.log"
  in_session dpkg -r orvatone >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
  grep -qx -- '--quiet --user --machine 4242@ stop orvatone.service' "$work/systemctl.log" ||
    fail "removal did not stop the user's service: $(cat "$work/systemctl.log")"
  ! grep -E ' (start|stop|restart|disable|kill|mask) ' "$work/systemctl.log" | grep -v ' orvatone.service$' ||
    fail "removal touched other units: $(cat "$work/systemctl.log")"
  pass "dpkg -r stops orvatone.service where a user runs it, nothing else"
else
  echo "skip: no mount namespace here (unshare needs root): the maintainer scripts' restart and stop are not looked at"
  dpkg -r orvatone >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
fi
check_gone() {
  local path
  while read -r path; do [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$1 left $path"; done <"$work/installed"
  for path in /usr/lib/orvatone /usr/share/doc/orvatone; do [ ! -e "$path" ] || fail "$1 left $path"; done
  for path in "${user_files[@]}"; do [ -f "$path" ] || fail "$1 took the user's $path"; done
}
check_gone "dpkg -r"
pass "dpkg -r: no file of the package left; the user's settings and presets kept"
dpkg -P orvatone >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
check_gone "dpkg -P"
! dpkg-query -W orvatone >/dev/null 2>&1 || fail "dpkg still knows orvatone after the purge"
pass "dpkg -P: nothing left; the user's settings and presets kept"

# 8. The same bytes from a second build of the same build/host.
bash scripts/package-deb.sh >"$work/package2.log" 2>&1 || { tail -n 40 "$work/package2.log"; fail "the second scripts/package-deb.sh"; }
second=$(cd dist && sha256sum "$deb")
[ "$second" = "$sum" ] || fail "a second build differs: $second, first $sum"
pass "a second build is the same: ${sum%% *}"
echo "all package checks passed in $((SECONDS - started)) s"
