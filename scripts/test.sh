#!/usr/bin/env bash
# Installs what the tests need and runs them all: the fuzzers for a bounded
# time, then the tests of every preset (Windows builds under Wine).
# Usage: scripts/test.sh [--no-install]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-install" ]; then
  bash scripts/install-test-deps.sh
fi

fuzz_seconds=${USBKEY_FUZZ_SECONDS:-60}
if [ -e scripts/run-fuzzers.sh ]; then
  bash scripts/run-fuzzers.sh "$fuzz_seconds"
fi

# Wine's services inherit the standard output of whatever starts them, and
# would hold ctest's pipe open for ever: start them detached first.
run_windows_tests() {
  local preset=$1
  export WINEPREFIX="$PWD/build/$preset/wineprefix" WINEDEBUG=-all
  # The first start creates the prefix and may answer non-zero.
  (wineserver -p; wine cmd /c exit) < /dev/null > /dev/null 2>&1 || true
  local status=0
  ctest --preset "$preset" || status=$?
  wineserver -k || true
  return "$status"
}

for preset in win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
done
run_windows_tests win32

for preset in linux asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
