#!/usr/bin/env bash
# Builds the Windows release from the checked-out commit and writes into dist/:
#   Orvatone-VERSION-windows-x64.zip   OrvatoneServer.exe, orvatone.exe, README.txt,
#                                      LICENSE.txt, THIRD-PARTY.txt
#   Orvatone-VERSION-setup.exe         the per-user installer (NSIS)
#   SHA256SUMS                         for both (other files' lines, the Debian package's, are kept)
# Two runs on the same commit give the same bytes: every timestamp is the commit's, paths are
# mapped out of the objects, the link writes no time stamp and the zip's entries are sorted.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/install-deps.sh release

. scripts/source-date.sh
export LC_ALL=C
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "note: the working tree has uncommitted changes; the release holds them" >&2
fi

BUILD=$ROOT/build/dist-windows
DIST=$ROOT/dist
rm -rf "$BUILD"
mkdir -p "$DIST"

# A fresh optimised build: sources' paths mapped to '.', no link time stamp, symbols stripped.
# No ccache: it rewrites include paths relative to its base folder, which changes the header
# paths the objects hold (Asio's error locations), so cached and uncached builds would differ.
unset CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1
flags="-ffile-prefix-map=$ROOT=."
cmake -S . -B "$BUILD" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-static -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp" \
  >/dev/null
nice cmake --build "$BUILD" --target OrvatoneServer orvatone
programs/windows/package.sh "$BUILD" "$DIST"
echo "== dist/ (version $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt"), timestamps $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC)"
cat "$DIST/SHA256SUMS"
