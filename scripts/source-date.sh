# Sourced by the release scripts (release.sh, package-deb.sh) from the repository's root:
# every timestamp in what they write is the commit's; without git (an unpacked tarball) the
# newest source file's. A SOURCE_DATE_EPOCH already set is kept.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(find . -path ./build -prune -o -path ./dist -prune -o -type f -printf '%T@\n' |
                        sort -n | tail -n1 | cut -d. -f1)
fi
export SOURCE_DATE_EPOCH TZ=UTC
