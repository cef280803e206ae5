#!/usr/bin/env bash
# Runs the 32-bit Windows tests on a machine that runs no 32-bit program:
# Wine's 32-bit loader, and every 32-bit program it starts, run under
# qemu-i386-static through binfmt_misc (see scripts/binfmt-i386.sh).
#
# Each 32-bit process start costs about a minute there, so the stage starts
# few: the unit and crypto test programs once each, whole, and a table of
# command-line runs, cases of the Windows command-line tests picked by name,
# that takes each road of the program once. The rest of the command-line
# cases run on machines that run 32-bit programs.
#
# Usage: scripts/win32-emulated-tests.sh
# The win32 and win64 presets must be built (the 64-bit fake module is the
# 32-bit program's module of the other bitness). The first run builds
# SoftHSM2 for Windows (scripts/build-windows-softhsm.sh win32).
# Exits 77, with the reason on standard output, where this machine can
# emulate no 32-bit program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/binfmt-i386.sh

build=$root/build/win32
# A prefix made by Wine's 64-bit loader (WoW64), in which the 32-bit loader
# runs 32-bit programs; one made by the 32-bit loader under emulation takes
# many minutes and does not work.
export WINEPREFIX=$build/wineprefix-emulated WINEDEBUG=-all

# The command-line table, by the cases' names in tests/cli/cli_test.sh and
# tests/cli/windows_softhsm_test.sh.
cli_cases="once mode: arrivals in ascending slot order
a probe that passes with SHA-1 shows the demo of its ciphertext (fake_p11_list)
json: a probe, per hash
a module of the other bitness"
softhsm_cases="PIN on the command line: SHA-1 passes on the real token"

# ---- Inside the emulation: the runs.

if [ "${1:-}" = --emulated ]; then
  if ! "$wine32_loader" --version > /dev/null 2>&1; then
    echo "Wine's 32-bit loader does not start even under $qemu_i386"
    exit 77
  fi
  echo "32-bit programs run under qemu here; binfmt_misc's entry:"
  sed 's/^/  /' "$binfmt_dir/$binfmt_entry"

  # Wine's server and services (64-bit programs) start detached: they would
  # hold the callers' output open.
  (wineserver -p; WINELOADER=$wine64_loader "$wine64_loader" cmd /c exit) < /dev/null > /dev/null 2>&1 || true
  trap 'wineserver -k 2> /dev/null || true' EXIT

  failures=()
  # step NAME COMMAND...: runs and times one step; a failure is counted and
  # the next step runs.
  step() {
    local what=$1 started=$SECONDS status=0
    shift
    echo "== $what"
    "$@" || status=$?
    echo "== $what: $([ "$status" = 0 ] && echo passed || echo "FAILED ($status)") in $((SECONDS - started)) s"
    [ "$status" = 0 ] || failures+=("$what")
  }
  step "unit_tests.exe" sh -c 'cd "$0" && exec wine unit_tests.exe' "$build"
  step "crypto_tests.exe" wine "$build/crypto_tests.exe"
  step "command line, against the fake modules" \
    env USBKEY_CASES="$cli_cases" bash tests/cli/cli_test.sh "$build" windows
  step "command line, against SoftHSM2 for Windows" \
    env USBKEY_CASES="$softhsm_cases" bash tests/cli/windows_softhsm_test.sh \
    "$build/usbkey-watch.exe" "$root/build/softhsm2-win32/softhsm2.dll" wine
  if [ "${#failures[@]}" != 0 ]; then
    printf 'failed under emulation: %s\n' "${failures[@]}"
    exit 1
  fi
  exit 0
fi

# ---- Outside: what the runs need, then the emulation around them.

for file in "$build/unit_tests.exe" "$root/build/win64/fake_p11.dll"; do
  [ -e "$file" ] || { echo "win32-emulated-tests: $file is missing: build the win32 and win64 presets" >&2; exit 1; }
done
if [ ! -x "$qemu_i386" ]; then
  echo "$qemu_i386 is missing (package qemu-user-static)"
  exit 77
fi
bash scripts/build-windows-softhsm.sh win32

# The prefix is made before any 32-bit program is emulated: under
# emulation, Wine's 64-bit loader would run the 32-bit part of the set-up
# through qemu too, for minutes.
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  make_prefix=(env WINELOADER="$wine64_loader" "$wine64_loader" cmd /c exit)
  if own_binfmt_possible; then
    make_prefix=(in_own_binfmt "" "${make_prefix[@]}")
  fi
  "${make_prefix[@]}" < /dev/null > /dev/null 2>&1 || true
  wineserver -w
fi

if own_binfmt_possible; then
  in_own_binfmt "$binfmt_i386_line" bash "$0" --emulated
  exit
fi

# The machine's binfmt_misc: put back as it was, however this script ends.
trap machine_binfmt_restore EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
machine_binfmt_start || exit 77
status=0
bash "$0" --emulated || status=$?
exit "$status"
