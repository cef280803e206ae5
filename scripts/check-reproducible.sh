#!/usr/bin/env bash
# Checks that a release is reproducible: clones the commit checked out into
# two folders whose paths differ in length, runs scripts/release.sh in each,
# one after the other and the second under another umask, and compares the
# two dist/ folders byte for byte. When they differ it names the files and,
# for each program that differs, the first differing bytes.
# Usage: scripts/check-reproducible.sh [WORK_DIR]   (default build/reproducible)
#
# It builds the commit, not the working tree: uncommitted changes are left
# out, with a line saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$root/build/reproducible}
commit=$(git rev-parse --verify HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "[-] uncommitted changes are not checked: the check builds commit ${commit:0:7}"
fi

rm -rf "$work"
mkdir -p "$work"
one=$work/one
two=$work/clone-number-two

# release CLONE: clones the commit into CLONE and runs the release there.
release() {
  local clone=$1
  git clone --quiet --shared --no-checkout "$root" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  if ! (cd "$clone" && bash scripts/release.sh) > "$clone.log" 2>&1; then
    tail -30 "$clone.log"
    echo "[!] scripts/release.sh failed in $clone (log: $clone.log)" >&2
    exit 1
  fi
}
release "$one"
(umask 077 && release "$two")

status=0
if [ "$(ls "$one/dist")" != "$(ls "$two/dist")" ]; then
  echo "[!] the two dist/ folders hold different files" >&2
  status=1
fi
for file in "$one"/dist/*; do
  name=$(basename "$file")
  if cmp -s "$file" "$two/dist/$name"; then
    echo "[+] dist/$name: the same bytes"
  else
    echo "[!] dist/$name differs between the two clones" >&2
    status=1
  fi
done
if [ "$status" != 0 ]; then
  for program in release/usbkey-watch release-win32/usbkey-watch.exe release-win64/usbkey-watch.exe; do
    if ! cmp -s "$one/build/$program" "$two/build/$program"; then
      echo "[!] build/$program differs; first differing bytes (offset, octal values):" >&2
      cmp -l "$one/build/$program" "$two/build/$program" 2>&1 | head -5 >&2 || true
    fi
  done
  echo "[!] not reproducible: the builds are in $work" >&2
  exit 1
fi
rm -rf "$work"
