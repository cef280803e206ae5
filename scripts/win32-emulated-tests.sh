#!/usr/bin/env bash
# Runs the 32-bit Windows tests on a machine that runs no 32-bit program:
# Wine's 32-bit loader, and every 32-bit program it starts, run under
# qemu-i386-static through binfmt_misc (see scripts/binfmt-i386.sh).
#
# The stage runs what the native road runs: the win32 preset's tests
# (ctest) and the program against SoftHSM2 for Windows (win32 DLL).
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
source scripts/wine-server.sh

build=$root/build/win32
# A prefix made by Wine's 64-bit loader (WoW64), in which the 32-bit loader
# runs 32-bit programs. Its set-up has a 32-bit half, which fills
# drive_c/windows/syswow64: it is made under emulation, with qemu's entry
# registered, for on a machine that runs no 32-bit program that half fails
# quietly otherwise, and every 32-bit program then fails to load
# kernel32.dll. (One made by the 32-bit loader itself fails the same way.)
export WINEPREFIX=$build/wineprefix-emulated WINEDEBUG=-all
# qemu gives a 32-bit program 4 GiB of address space, and qemu 7.2 (Debian
# 12's) takes MAP_FIXED_NOREPLACE as a mere hint. Wine's loader, reserving
# everything above 2 GiB, then gets other addresses than it asked for and
# halves its request down to 64 KiB pieces: some 130,000 mmap calls, each a
# search of qemu's page table, about 85 s of CPU for every process started.
# A 32-bit Windows program uses only the low 2 GiB, and Wine checks only
# that the memory just above them can be mapped (it refuses to start with
# exactly 2 GiB). With the guest's space cut to 2 GiB and 16 MiB, a start
# takes a few seconds.
export QEMU_RESERVED_VA=0x81000000

# The tests that skip on every Windows run are left out: under qemu 7.2 a
# 32-bit process that skips a test (GTEST_SKIP) crashes right after the
# skip's message, in Wine's own code (Wine's server stops a second thread
# with SIGQUIT, and the signal handlers fault over and over until glibc
# reports a smashed stack). Natively under Wine the same programs pass.
# They are the diagnosis test that makes a file unreadable (an
# administrator, and Wine, read such a file), the one of the Linux loader's
# texts, and the one of a cut module found by its bare name (Windows' loader
# refuses a cut file itself).
emulated_gtest_filter=-LoadDiagnosis.TellsAFileThatCannotBeRead:LoadDiagnosis.NamesTheDependencyInEveryFormTheLinuxLoaderGives:LoadDiagnosis.SafeToLoadSearchesForABareNameOnTheRunsHeap

# Whether the prefix is whole: made, with its 32-bit half.
prefix_complete() {
  [ -e "$WINEPREFIX/system.reg" ] &&
    [ -n "$(ls -A "$WINEPREFIX/drive_c/windows/syswow64" 2> /dev/null)" ]
}

# ---- Inside the emulation: the runs.

if [ "${1:-}" = --emulated ]; then
  if ! "$wine32_loader" --version > /dev/null 2>&1; then
    echo "Wine's 32-bit loader does not start even under $qemu_i386"
    exit 77
  fi
  echo "32-bit programs run under qemu here; binfmt_misc's entry:"
  sed 's/^/  /' "$binfmt_dir/$binfmt_entry"

  if [ ! -e "$WINEPREFIX/system.reg" ]; then
    started=$SECONDS
    env WINELOADER="$wine64_loader" "$wine64_loader" cmd /c exit < /dev/null > /dev/null 2>&1 || true
    wineserver -w
    echo "== the Wine prefix, 32-bit half under qemu: made in $((SECONDS - started)) s"
  fi
  if ! prefix_complete; then
    echo "[!] The Wine prefix $WINEPREFIX has no 32-bit half (drive_c/windows/syswow64 is empty): its set-up could not run a 32-bit program"
    exit 1
  fi

  # Wine's server and services (64-bit programs) start detached: they would
  # hold the callers' output open.
  start_wine env WINELOADER="$wine64_loader" "$wine64_loader"
  trap 'wineserver -k 2> /dev/null || true' EXIT

  # One 32-bit program must start before the suite runs: a prefix or an
  # emulation that fails would fail every case alike.
  if ! check_output=$(wine "$build/usbkey-watch.exe" --version 2>&1); then
    echo "[!] A 32-bit program does not start in the emulated Wine prefix (usbkey-watch.exe --version):"
    printf '%s\n' "$check_output" | sed 's/^/  /'
    exit 1
  fi
  echo "32-bit programs start: ${check_output//$'\r'/}"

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
  step "the win32 tests (ctest)" env GTEST_FILTER="$emulated_gtest_filter" ctest --preset win32
  step "the win32 program against SoftHSM2 for Windows" \
    bash tests/cli/windows_softhsm_test.sh \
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

# A prefix left unfinished, or without its 32-bit half, is made again
# (under emulation, below).
if [ -e "$WINEPREFIX" ] && ! prefix_complete; then
  echo "The Wine prefix $WINEPREFIX is incomplete (no system.reg, or drive_c/windows/syswow64 empty): made again"
  rm -rf "$WINEPREFIX"
fi

if own_binfmt_possible; then
  in_own_binfmt "$binfmt_i386_line" bash "$0" --emulated
  exit
fi

# The machine's binfmt_misc: put back as it was, however this script ends.
# A signal puts it back at once, then stops the runs (a session of their
# own, so that ctest and Wine stop with them): bash would run the trap only
# after a child in the foreground ends.
emulated_pid=""
stop_runs() {
  machine_binfmt_restore
  if [ -n "$emulated_pid" ]; then
    kill -TERM -- "-$emulated_pid" 2> /dev/null || true
    wineserver -k 2> /dev/null || true
  fi
  exit "$1"
}
trap machine_binfmt_restore EXIT
trap 'stop_runs 129' HUP
trap 'stop_runs 130' INT
trap 'stop_runs 143' TERM
machine_binfmt_start || exit 77
setsid bash "$0" --emulated &
emulated_pid=$!
status=0
wait "$emulated_pid" || status=$?
exit "$status"
