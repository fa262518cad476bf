#!/usr/bin/env bash
# DNS-SD with a private Avahi: the Linux host announces its web remote (_http._tcp) and line
# protocol (_orvatone._tcp), again after the daemon restarts, withdraws both on SIGTERM, and
# runs on without a daemon; `orvatone discover` finds it. It prints http://NAME.local:PORT/
# only when the daemon publishes that name. Everything runs in network and
# mount namespaces of its own (only lo, multicast on), with its own D-Bus, so nothing leaves
# the machine and no system daemon is touched.
# Usage: tests/dnssd/avahi.sh HOST_EXE CLIENT_EXE   (as root: unshare makes the namespaces)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 HOST_EXE CLIENT_EXE" >&2; exit 2; }

if [ "${ORV_DNSSD_INSIDE:-}" != 1 ]; then
  for tool in unshare ip dbus-daemon avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh test)" >&2; exit 2; }
  done
  if ! unshare --net --mount true 2>/dev/null; then
    echo "cannot make network and mount namespaces here (unshare needs root)" >&2; exit 1
  fi
  exec unshare --net --mount env ORV_DNSSD_INSIDE=1 bash "$0" "$@"
fi

host_exe=$1
client_exe=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvatone-dnssd-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }
pass() { echo "ok: $*"; }

ip link set lo up
ip link set lo multicast on
# A network address besides loopback, so that the host prints its list of addresses (with
# only lo it prints localhost alone); Avahi still keeps to lo.
ip link add orv0 type veth peer name orv1
ip addr add 10.213.0.1/24 dev orv0
ip link set orv1 up
ip link set orv0 up
# The daemon's pid file and socket, private to this mount namespace.
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon

cat >"$work/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$work/avahi.conf" <<CONF
[server]
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF

mkdir -p "$work/appdata/OrvatoneServer"
printf '[Setup]\r\nPort=52000\r\nWebPort=52080\r\nAutostart=0\r\n' >"$work/appdata/OrvatoneServer/OrvatoneServer.ini"
instance="Orvatone on $(hostname)"
# avahi-browse -p writes a space as \032.
instance_parsable=${instance// /\\032}

start_avahi() {
  avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" >>"$work/avahi.log" 2>&1 &
  avahi_pid=$!
  pids+=("$avahi_pid")
  local i
  for i in $(seq 1 100); do
    avahi-browse -at >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "avahi-daemon did not come up"
}
stop_avahi() { kill -TERM "$avahi_pid"; wait "$avahi_pid" 2>/dev/null || true; }

start_host() {
  APPDATA="$work/appdata" "$host_exe" >>"$work/host.log" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  local i
  for i in $(seq 1 200); do
    (exec 3<>/dev/tcp/127.0.0.1/52000) 2>/dev/null && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host exited"
    sleep 0.1
  done
  fail "the host does not listen"
}

# Lines of avahi-browse -rtp for TYPE that name our instance, waiting up to 10 s for them to
# appear (want=1) or to go (want=0).
await_service() {
  local type=$1 want=$2 i lines
  for i in $(seq 1 50); do
    lines=$(avahi-browse -rtp "$type" 2>/dev/null | grep '^=' | grep -F ";$instance_parsable;" || true)
    if [ "$want" = 1 ] && [ -n "$lines" ]; then printf '%s\n' "$lines"; return 0; fi
    if [ "$want" = 0 ] && [ -z "$lines" ]; then return 0; fi
    sleep 0.2
  done
  return 1
}

# 1. No D-Bus at all (a container): one line on stderr, the host serves; discover exits 3.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
start_host
sleep 0.5
[ "$(grep -c '^DNS-SD' "$work/host.log")" = 1 ] || fail "expected one DNS-SD line without a daemon"
printf '1\n' | timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/52000; cat >&3; head -c 12 <&3' | grep -q '^200 Welcome' ||
  fail "the host does not serve without a daemon"
status=0
"$client_exe" discover --timeout 1 >"$work/discover.out" 2>"$work/discover.err" || status=$?
[ "$status" = 3 ] || fail "discover without a daemon: status $status, not 3"
grep -q 'Avahi' "$work/discover.err" || fail "discover without a daemon says: $(cat "$work/discover.err")"
! grep -q '\.local:' "$work/host.log" || fail "a .local address printed without a daemon: $(grep '\.local:' "$work/host.log")"
kill -TERM "$host_pid"; wait "$host_pid" || fail "the host did not end with status 0"
pass "no daemon: one line on stderr, no .local address, the host serves, discover exits 3"

# 2. D-Bus but no Avahi yet: the host waits for it and registers once it comes.
dbus-daemon --config-file="$work/dbus.conf" --nofork >>"$work/dbus.log" 2>&1 &
pids+=("$!")
for i in $(seq 1 50); do [ -S "$work/bus" ] && break; sleep 0.1; done
: >"$work/host.log"
start_host
start_avahi
web=$(await_service _http._tcp 1) || fail "_http._tcp not announced once the daemon came"
grep -q ';52080;"path=/"' <<<"$web" || fail "_http._tcp record: $web"
line=$(await_service _orvatone._tcp 1) || fail "_orvatone._tcp not announced"
grep -q ';52000;"web=52080"' <<<"$line" || fail "_orvatone._tcp record: $line"
# At the start there was no daemon to answer for NAME.local.
! grep -q '\.local:' "$work/host.log" || fail "a .local address printed before the daemon ran"
pass "registered once the daemon came: $instance"

# 3. orvatone discover finds it, as a table and as JSON.
"$client_exe" discover --timeout 2 >"$work/discover.out" 2>"$work/discover.err" || fail "discover: $(cat "$work/discover.err")"
grep -F "$instance" "$work/discover.out" | grep -q '52000' || fail "discover table: $(cat "$work/discover.out")"
"$client_exe" discover --json --timeout 2 >"$work/discover.json" || fail "discover --json"
grep -q "\"name\":\"$instance\",\"host\":\"[^\"]*\",\"address\":\"127.0.0.1\",\"port\":52000,\"webPort\":52080" \
  "$work/discover.json" || fail "discover --json: $(cat "$work/discover.json")"
pass "orvatone discover finds it"

# 4. The daemon goes away and comes back: registered again.
stop_avahi
start_avahi
await_service _http._tcp 1 >/dev/null || fail "not registered again after the daemon restarted"
await_service _orvatone._tcp 1 >/dev/null || fail "_orvatone._tcp not registered again"
pass "registered again after the daemon restarted"

# 5. SIGTERM withdraws both.
kill -TERM "$host_pid"
wait "$host_pid" || fail "the host did not end with status 0"
await_service _http._tcp 0 || fail "_http._tcp still announced after SIGTERM"
await_service _orvatone._tcp 0 || fail "_orvatone._tcp still announced after SIGTERM"
pass "withdrawn on SIGTERM"

# 6. Started while the daemon runs: the addresses end with the name the daemon publishes.
: >"$work/host.log"
start_host
web=$(await_service _http._tcp 1) || fail "_http._tcp not announced at a start with the daemon running"
published=$(head -n1 <<<"$web" | cut -d';' -f7)
grep -qxiF "  http://$published:52080/" "$work/host.log" ||
  fail "no http://$published:52080/ among the addresses: $(cat "$work/host.log")"
pass "prints http://$published:52080/ while the daemon publishes the name"
kill -TERM "$host_pid"; wait "$host_pid" || fail "the host did not end with status 0"
echo "all DNS-SD checks passed"
