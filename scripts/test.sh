#!/usr/bin/env bash
# Installs what the tests need and runs them all, quickest feedback first:
#   1. the linux preset: build, then its unit and command-line tests;
#   2. the Windows builds (win32 and win64) and their tests under Wine: both
#      where this machine runs 32-bit programs; where it does not, win64's,
#      and win32's under emulation (scripts/win32-emulated-tests.sh);
#      then the same programs against SoftHSM2 built for Windows;
#   3. the rest of the linux preset (valgrind's memcheck runs);
#   4. the asan preset;
#   5. the fuzzers, for a bounded time each;
#   6. the release built twice, in two clones, compared byte for byte.
# Usage: scripts/test.sh [--no-install]
#
# USBKEY_NO_WIN32=1 takes the 64-bit-only road for the Windows tests even on
# a machine that runs 32-bit programs (the win32 build is still made).
# USBKEY_NO_WIN32_EMULATION=1 leaves out the emulated win32 stage, for a
# quick run; USBKEY_WIN32_EMULATE=1 takes that stage in place of the native
# win32 tests on a machine that runs 32-bit programs.
# USBKEY_SIMULATE_NO_32BIT=1 rehearses, on a machine that runs 32-bit
# programs, one that runs none: the whole run after the installation takes
# place where every 32-bit program is refused but those the emulated stage
# runs under qemu (scripts/binfmt-i386.sh).
# A machine that can run neither Windows build fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" != "--no-install" ]; then
  bash scripts/install-test-deps.sh
fi

source scripts/binfmt-i386.sh
if [ -n "${USBKEY_SIMULATE_NO_32BIT:-}" ] && [ -z "${USBKEY_SIMULATING_NO_32BIT:-}" ]; then
  if ! own_binfmt_possible; then
    echo "[!] USBKEY_SIMULATE_NO_32BIT takes a binfmt_misc of a user namespace's own (Linux 6.7 and later, USBKEY_BINFMT_MACHINE unset), and there is none here" >&2
    exit 1
  fi
  echo "[-] Rehearsing a machine that runs no 32-bit program: every 32-bit program is refused but those run under qemu"
  in_own_binfmt "" env USBKEY_SIMULATING_NO_32BIT=1 bash "$0" --no-install
  exit
fi

stage_times=()
stage_start=$SECONDS
stage_done() {
  stage_times+=("$(printf '%-44s %4d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
win32_road=""
report_times() {
  echo
  if [ -n "$win32_road" ]; then
    echo "The win32 tests: $win32_road"
  fi
  echo "Stage times:"
  printf '  %s\n' "${stage_times[@]}"
}
trap report_times EXIT

# --- 1. linux: build, unit and command-line tests -----------------------
memcheck_tests='_memcheck$'
cmake --preset linux
cmake --build --preset linux
ctest --preset linux -E "$memcheck_tests"
stage_done "linux: build, tests without memcheck"

# --- 2. Windows builds under Wine ---------------------------------------
# Debian's /usr/bin/wine always picks the 32-bit loader when it is
# installed, even on a kernel that refuses 32-bit programs. The 64-bit
# programs therefore run under the 64-bit loader, through a wrapper named
# `wine` put first on PATH, which the toolchains' emulator and the
# command-line tests call.
source scripts/wine-server.sh
wine64_bin=$root/build/wine64-bin
mkdir -p "$wine64_bin"
cat > "$wine64_bin/wine" <<EOF
#!/bin/sh
WINELOADER=$wine64_loader exec $wine64_loader "\$@"
EOF
chmod +x "$wine64_bin/wine"

if ! "$wine64_loader" --version > /dev/null 2>&1; then
  echo "[!] Wine's 64-bit loader ($wine64_loader) cannot run here: no Windows build can be tested" >&2
  exit 1
fi

# The win32 tests: native, emulated or none. Whether the machine
# runs 32-bit programs is asked with no binfmt_misc entry in the way.
win32_tests=native
win32_reason="this machine runs 32-bit programs (Wine's 32-bit loader $wine32_loader starts)"
if [ -n "${USBKEY_NO_WIN32:-}" ]; then
  win32_tests=none
  win32_reason="USBKEY_NO_WIN32 is set"
elif [ -n "${USBKEY_WIN32_EMULATE:-}" ]; then
  win32_tests=emulated
  win32_reason="USBKEY_WIN32_EMULATE is set"
elif ! runs_32bit_natively; then
  win32_tests=emulated
  win32_reason="this machine runs no 32-bit program (Wine's 32-bit loader $wine32_loader cannot start)"
  if [ -n "${USBKEY_NO_WIN32_EMULATION:-}" ]; then
    win32_tests=none
    win32_reason+=" and USBKEY_NO_WIN32_EMULATION is set"
  fi
fi
win32_road="$win32_tests, as $win32_reason"
echo "[-] The win32 tests: $win32_road"

# Wine's server and services start detached first (scripts/wine-server.sh).
# Each preset has a prefix of its own.
run_windows_tests() {
  local preset=$1
  (
    export WINEPREFIX="$root/build/$preset/wineprefix" WINEDEBUG=-all
    if [ "$preset" = win64 ]; then
      export PATH="$wine64_bin:$PATH"
    fi
    start_wine wine
    local status=0
    ctest --preset "$preset" || status=$?
    wineserver -k || true
    exit "$status"
  )
}

for preset in win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
done
stage_done "win32 and win64: builds"

if [ "$win32_tests" = native ]; then
  run_windows_tests win32
  stage_done "win32: tests under Wine"
elif [ "$win32_tests" = none ]; then
  echo "[-] win32 tests not run: $win32_reason; the win32 build was made, its tests are left out"
fi
run_windows_tests win64
stage_done "win64: tests under Wine (64-bit loader)"

# The Windows programs against SoftHSM2 built for Windows from Debian's
# sources: the first run builds the module (cached under build/).
if [ "$win32_tests" = native ]; then
  bash scripts/windows-softhsm-tests.sh win32 wine
  stage_done "win32: against SoftHSM2 for Windows"
fi
PATH="$wine64_bin:$PATH" bash scripts/windows-softhsm-tests.sh win64 wine
stage_done "win64: against SoftHSM2 for Windows"

if [ "$win32_tests" = emulated ]; then
  echo "[-] win32 tests under emulation: $win32_reason"
  status=0
  bash scripts/win32-emulated-tests.sh || status=$?
  if [ "$status" = 77 ]; then
    echo "[-] win32 tests not run: no 32-bit program can be emulated here (the reason above); the win32 build was made"
    win32_road="none, as $win32_reason and no 32-bit program can be emulated here"
  elif [ "$status" != 0 ]; then
    exit "$status"
  fi
  stage_done "win32: under emulation (qemu)"
fi

# --- 3. linux: the memcheck runs ----------------------------------------
ctest --preset linux -R "$memcheck_tests"
stage_done "linux: memcheck runs"

# --- 4. asan ------------------------------------------------------------
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
stage_done "asan: build and tests"

# --- 5. fuzzers ---------------------------------------------------------
bash scripts/run-fuzzers.sh "${USBKEY_FUZZ_SECONDS:-60}"
stage_done "fuzzers"

# --- 6. release: the same bytes from two clones -------------------------
# scripts/release.sh run on this commit in two clones in different folders;
# the archives must not differ by a byte.
bash scripts/check-reproducible.sh
stage_done "release: reproducible in two clones"
