#!/usr/bin/env bash
# Runs a Windows build of the program under Wine against SoftHSM2 built for
# Windows (built first, once, by scripts/build-windows-softhsm.sh).
# Usage: scripts/windows-softhsm-tests.sh win64|win32 [WINE_COMMAND...]
# The preset must be built (build/PRESET/usbkey-watch.exe). WINE_COMMAND
# defaults to "wine"; the runs use a Wine prefix of their own,
# build/PRESET/wineprefix-softhsm, whose server this script starts and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-server.sh

preset=${1:-}
case "$preset" in
  win64 | win32) ;;
  *) echo "usage: $0 win64|win32 [WINE_COMMAND...]" >&2; exit 2 ;;
esac
shift
wine=("${@:-wine}")

program=$PWD/build/$preset/usbkey-watch.exe
if [ ! -e "$program" ]; then
  echo "windows-softhsm-tests: $program is missing: build the $preset preset first" >&2
  exit 1
fi
bash scripts/build-windows-softhsm.sh "$preset"

export WINEPREFIX=$PWD/build/$preset/wineprefix-softhsm WINEDEBUG=-all
start_wine "${wine[@]}"
status=0
bash tests/cli/windows_softhsm_test.sh "$program" "build/softhsm2-$preset/softhsm2.dll" "${wine[@]}" || status=$?
wineserver -k || true
exit "$status"
