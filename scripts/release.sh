#!/usr/bin/env bash
# Builds the published programs from the commit checked out and packs them:
# the release presets of win32, win64 and Linux (optimised, stripped,
# warnings as errors, the program alone), then in dist/
#   usbkey-watch-<version>-win32.zip, usbkey-watch-<version>-win64.zip,
#   usbkey-watch-<version>-linux-x86_64.tar.gz
# each holding one folder usbkey-watch-<version>-<build>/ with the program,
# README.md and LICENSE, and SHA256SUMS over the three archives.
# Usage: scripts/release.sh
#
# The same commit gives the same bytes in any clone, in any folder, at any
# time: the builds leave out their paths and the Windows time stamp (the
# USBKEY_PUBLISHED option), SOURCE_DATE_EPOCH is the commit's time, and the
# archives fix their members' order, times, modes and owners
# (scripts/release_archive.py). scripts/check-reproducible.sh checks it.
set -euo pipefail
cd "$(dirname "$0")/.."

# A release names its commit, so it is built from one.
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "[!] the tree has uncommitted changes: commit them first" >&2
  exit 1
fi
# From the commit, whatever the environment holds: Debian's MinGW linker and
# the archives both read it.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC

# A fresh configure each time, so that nothing left in a cache changes the
# flags; objects whose flags did not change are kept.
for preset in release release-win32 release-win64; do
  cmake --preset "$preset" --fresh > /dev/null
  cmake --build --preset "$preset"
done

# The oldest glibc the Linux program runs on, as the README promises it:
# the newest symbol version the program asks of the C library (glibc 2.34
# moved dlopen and the pthread calls into libc.so.6 under that version).
# A build that needs a newer one (a newer build machine, a new call) stops
# the release until the README says so.
promised_glibc=2.34
needed_glibc=$(objdump -T build/release/usbkey-watch | grep -o 'GLIBC_[0-9][0-9.]*' | cut -d_ -f2 | sort -uV | tail -n 1)
if [ "$(printf '%s\n' "$needed_glibc" "$promised_glibc" | sort -V | tail -n 1)" != "$promised_glibc" ]; then
  echo "[!] build/release/usbkey-watch needs glibc $needed_glibc, newer than the $promised_glibc the README names" >&2
  exit 1
fi

version=$(build/release/usbkey-watch --version | cut -d' ' -f2)
rm -rf dist
mkdir dist
archives=()
for build in win32:release-win32/usbkey-watch.exe:zip win64:release-win64/usbkey-watch.exe:zip \
  linux-x86_64:release/usbkey-watch:tar.gz; do
  IFS=: read -r name program extension <<< "$build"
  folder=usbkey-watch-$version-$name
  python3 scripts/release_archive.py "dist/$folder.$extension" "$folder" "build/$program" README.md LICENSE
  archives+=("$folder.$extension")
done
(cd dist && sha256sum "${archives[@]}" > SHA256SUMS)

echo
echo "dist/, from commit $(git rev-parse --short=7 HEAD) (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH):"
(cd dist && ls -l "${archives[@]}" SHA256SUMS && cat SHA256SUMS)
