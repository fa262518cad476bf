#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs, only those that are missing.
# Usage: scripts/install-deps.sh run|test|bench|screenshots|release|deb
set -euo pipefail

profile=${1:-test}
# python3 and the packages' copyright files: the build writes the licences the page serves.
# node-qrcode-generator: the QR code generator the page embeds; libavahi-client-dev: DNS-SD;
# libpipewire-0.3-dev, libspa-0.2-dev: the Linux host's PipeWire equalizer (it links libpipewire).
# libssl-dev: the paired devices' key hashes (libcrypto's SHA-256).
# libmosquitto-dev: the Linux host's MQTT client (Home Assistant).
# ladspa-sdk: ladspa.h, for the equalizer's own filters that PipeWire's filter-chain loads.
packages=(g++ cmake ninja-build libboost1.81-dev nlohmann-json3-dev libcli11-dev python3
          node-qrcode-generator libavahi-client-dev libpipewire-0.3-dev libspa-0.2-dev pkg-config
          libssl-dev libmosquitto-dev ladspa-sdk)
case "$profile" in
  run) ;;
  test)
    packages+=(libgtest-dev googletest g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
               clang libclang-rt-14-dev netcat-openbsd python3 chromium nsis zip
               zbar-tools avahi-daemon avahi-utils dbus-daemon iproute2
               pipewire pipewire-bin wireplumber sox dbus mosquitto mosquitto-clients python3-paho-mqtt openssl
               stress-ng)
    # mosquitto, python3-paho-mqtt, openssl: the Home Assistant test's broker, its Home
    # Assistant, and the certificates of its TLS case; mosquitto-clients: the Windows
    # program's scenario under Wine.
    # The real-sound tests run a private PipeWire stack (stress-ng: the dropout check loads
    # every core). Not pipewire-audio-client-libraries:
    # it would make PipeWire every ALSA program's default device on the machine.
    # The browser tests need node and npm; a node from elsewhere (e.g. NodeSource, which
    # carries its own npm) is used as it is.
    command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm) ;;
  bench)
    # PipeWire and sox: the Linux host's two equalizers compared with sound playing.
    # stress-ng: every core loaded beside a test run, to find what fails under load.
    packages+=(libbenchmark-dev redis-server valgrind pipewire pipewire-bin wireplumber sox dbus
               mosquitto python3-paho-mqtt stress-ng) ;;
  release)
    packages+=(g++-mingw-w64-x86-64-posix nsis zip git) ;;
  deb)
    # The Debian package (scripts/package-deb.sh) and its test (tests/package/run.sh): the
    # packaging tools, the man pages' maker, and what checks the installed files.
    packages+=(debhelper dpkg-dev lintian help2man git desktop-file-utils systemd bash-completion zsh man-db
               pipewire pipewire-bin wireplumber dbus-daemon) ;;
  screenshots)
    # fonts-wine: Wine's Tahoma, which the Windows program draws in.
    packages+=(wine wine64 xvfb xauth imagemagick fonts-wine) ;;
  *) echo "usage: $0 run|test|bench|screenshots|release|deb" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
