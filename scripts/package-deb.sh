#!/usr/bin/env bash
# Builds the Debian package of the Linux host and the client from the checked-out commit:
#   dist/orvatone_VERSION_ARCH.deb   and its line in dist/SHA256SUMS (other lines are kept)
# The programs are the `host` preset's (build/host: cmake --preset host, built here only if
# they are missing or stale); the man pages are made from their --help, the copyright file
# from LICENSE and the Debian packages they are built with. debhelper packs it (see
# programs/linux/debian/rules and docs/linux.md). Two runs of a commit, from any folder, give
# the same bytes: every timestamp is the commit's, the host preset maps the source folder out
# of the binaries, and dh strips them and sorts, compresses and owns everything the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/install-deps.sh deb

. scripts/source-date.sh
export LC_ALL=C.UTF-8
umask 022
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "note: the working tree has uncommitted changes; the package holds them" >&2
fi

# The tested build, brought up to date (nothing to do when it is).
cmake --preset host >/dev/null
nice cmake --build --preset host -j2
HOST_BUILD=$ROOT/build/host

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$HOST_BUILD/CMakeCache.txt")
ARCH=$(dpkg --print-architecture)
DEB=orvatone_${VERSION}_${ARCH}.deb
STAGE=$ROOT/build/deb/orvatone-$VERSION
DIST=$ROOT/dist
rm -rf "$ROOT/build/deb"
mkdir -p "$STAGE/files" "$DIST"
cp -r programs/linux/debian "$STAGE/debian"

# debian/changelog: one entry for this version, dated with the commit.
maintainer=$(sed -n 's/^Maintainer: //p' programs/linux/debian/control)
commit=$(git log -1 --format='%h' 2>/dev/null || echo "an unpacked tree")
{
  echo "orvatone ($VERSION) unstable; urgency=medium"
  echo
  echo "  * Orvatone $VERSION, from commit $commit."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >"$STAGE/debian/changelog"
python3 scripts/third-party.py --debian-copyright "$STAGE/debian/copyright" --own LICENSE

# The tree the package installs, as dh_install takes it (debian/orvatone.install).
F=$STAGE/files
# The host keeps its build name: it names its settings folder after itself
# (~/.config/OrvatoneServer/), as a host built by hand does; orvatone-server links to it.
install -D -m 755 "$HOST_BUILD/OrvatoneServer" "$F/usr/lib/orvatone/OrvatoneServer"
# The equalizer's filters for PipeWire's filter-chain: the host loads them from beside itself.
install -D -m 644 "$HOST_BUILD/orvatone-filters.so" "$F/usr/lib/orvatone/orvatone-filters.so"
install -D -m 755 "$HOST_BUILD/orvatone" "$F/usr/bin/orvatone"
install -D -m 755 programs/linux/desktop/orvatone-open-page "$F/usr/lib/orvatone/orvatone-open-page"
install -D -m 644 programs/linux/desktop/orvatone.desktop "$F/usr/share/applications/orvatone.desktop"
for size in 192 512; do
  install -D -m 644 "web/page/icon-$size.png" "$F/usr/share/icons/hicolor/${size}x$size/apps/orvatone.png"
done
install -D -m 644 programs/linux/desktop/orvatone.bash "$F/usr/share/bash-completion/completions/orvatone"
install -D -m 644 programs/linux/desktop/_orvatone "$F/usr/share/zsh/vendor-completions/_orvatone"
# The system-wide unit for a headless machine on the simulated card, as an example.
mkdir -p "$F/examples"
sed 's|/usr/local/bin/OrvatoneServer|/usr/bin/orvatone-server|' docs/orvatone.service >"$F/examples/orvatone.service"

# Man pages from the programs' own --help, under the names they are installed as, with the
# sections --help has no room for (examples, files, environment, exit status) from
# programs/linux/man/. HOME='~' and no APPDATA or XDG_CONFIG_HOME: the host's help shows the
# settings file as a user's.
mkdir -p "$STAGE/names" "$F/man"
ln -s "$HOST_BUILD/OrvatoneServer" "$STAGE/names/orvatone-server"
ln -s "$HOST_BUILD/orvatone" "$STAGE/names/orvatone"
man_env=(env -i "PATH=$STAGE/names:/usr/bin:/bin" "HOME=~" LC_ALL=C.UTF-8 "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH")
"${man_env[@]}" help2man --no-info --version-string="$VERSION" --include="$ROOT"/programs/linux/man/orvatone-server.h2m \
  --name="the Orvatone host: a ten-band equalizer in PipeWire (or a simulated card) for the network" \
  --output="$F/man/orvatone-server.1" orvatone-server
"${man_env[@]}" help2man --no-info --version-string="$VERSION" --include="$ROOT"/programs/linux/man/orvatone.h2m \
  --name="read and set an Orvatone server's ten-band equalizer" \
  --output="$F/man/orvatone.1" orvatone

# dh packs it: strip, man pages and changelog compressed, dependencies from the libraries,
# the user unit and its maintainer scripts, then dpkg-deb with the commit's timestamps.
rm -f "$DIST/$DEB"
(cd "$STAGE" && ORV_DIST="$DIST" debian/rules binary)

touch "$DIST/SHA256SUMS"
{ grep -v "  $DEB\$" "$DIST/SHA256SUMS" || true; (cd "$DIST" && sha256sum "$DEB"); } >"$DIST/SHA256SUMS.new"
mv "$DIST/SHA256SUMS.new" "$DIST/SHA256SUMS"
echo "== dist/$DEB ($(stat -c %s "$DIST/$DEB") bytes, timestamps $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC)"
grep "  $DEB\$" "$DIST/SHA256SUMS"
