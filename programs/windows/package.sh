#!/usr/bin/env bash
# Packs a Windows build into the release files: the zip, the installer and SHA256SUMS.
#   programs/windows/package.sh BUILD_DIR OUT_DIR
# The release command runs it on its own fresh build; the Wine tests on build/windows.
# Every time written is SOURCE_DATE_EPOCH's (default: the commit's), so equal inputs give
# equal bytes.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
mkdir -p "$2"
OUT=$(cd "$2" && pwd)
cd "$(dirname "$0")/../.."
ROOT=$PWD
: "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$VERSION" ] || { echo "no project version in $BUILD/CMakeCache.txt" >&2; exit 1; }
STAGE=$OUT/stage
rm -rf "$STAGE"
mkdir -p "$STAGE/files"

# Windows text files: CRLF, so that every Notepad shows their lines.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
cp "$BUILD/OrvatoneServer.exe" "$BUILD/orvatone.exe" "$STAGE/files/"
scripts/third-party.py "$STAGE/THIRD-PARTY.txt" --windows
crlf "$STAGE/THIRD-PARTY.txt" "$STAGE/files/THIRD-PARTY.txt"
crlf LICENSE "$STAGE/files/LICENSE.txt"
sed "s/@VERSION@/$VERSION/g" programs/windows/README.txt >"$STAGE/README.txt"
crlf "$STAGE/README.txt" "$STAGE/files/README.txt"
chmod 0644 "$STAGE"/files/*
touch -h -d "@$SOURCE_DATE_EPOCH" "$STAGE"/files/*

ZIP=Orvatone-$VERSION-windows-x64.zip
SETUP=Orvatone-$VERSION-setup.exe
rm -f "$OUT/$ZIP" "$OUT/$SETUP"
# -X: no uid/gid or extra time fields; -D: no folder entries; entries sorted by name.
(cd "$STAGE/files" && find . -type f -printf '%P\n' | sort | zip -X -D -q -9 "$OUT/$ZIP" -@)

# The installer holds the same files, each with its (fixed) modification time.
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$VERSION" "-DSTAGE=$STAGE/files" \
  "-DOUTFILE=$OUT/$SETUP" "-DICON=$ROOT/ui/win32/res/OrvatoneServer.ico" \
  programs/windows/installer.nsi
touch -d "@$SOURCE_DATE_EPOCH" "$OUT/$ZIP" "$OUT/$SETUP"
rm -rf "$STAGE"

# Their lines in SHA256SUMS; the other files' lines stay (the Debian package's).
touch "$OUT/SHA256SUMS"
{ grep -v -e "  $ZIP\$" -e "  $SETUP\$" "$OUT/SHA256SUMS" || true; (cd "$OUT" && sha256sum "$ZIP" "$SETUP"); } >"$OUT/SHA256SUMS.new"
mv "$OUT/SHA256SUMS.new" "$OUT/SHA256SUMS"
