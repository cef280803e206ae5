#!/usr/bin/env bash
# Runs the real program against the fake modules and compares its whole
# standard output, byte for byte, and its exit code with what is written out
# below. Usage: cli_test.sh BUILD_DIR native|windows
#
# Under "windows" the .exe runs under Wine: lines end in CR LF there, the
# program name is the Windows path Wine hands over, and a failed load gives
# the system's error code instead of the dlerror() text.
set -u

build_dir=$(cd "$1" && pwd)
kind=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

if [ "$kind" = windows ]; then
  run=(wine "$build_dir/usbkey-watch.exe")
  program=$(winepath -w "$build_dir/usbkey-watch.exe" 2>/dev/null)
  mod=dll
else
  run=("$build_dir/usbkey-watch")
  program="$build_dir/usbkey-watch"
  mod=so
fi
cp "$build_dir"/fake_p11*."$mod" "$work/"

# Every run has a PIN in its environment; it must never be printed.
export USBKEY_PIN=env-pin-5150
secret_pin=cli-pin-4711
export FAKE_P11_SCENARIO=scenario.txt FAKE_P11_LOG=calls.log

passed=0
failed=0

# The load-failure line for a path the system cannot open.
load_failure() {
  if [ "$kind" = windows ]; then
    echo "[!] Failed to load PKCS#11 library: $1 (LoadLibrary error code 126)"
  else
    echo "[!] Failed to load PKCS#11 library: $1 ($1: cannot open shared object file: No such file or directory)"
  fi
}

usage() {
  cat <<END
Usage: $program [options] [PKCS#11 library path]
  -n, --once          detect once and exit
  -i, --interval <ms> polling interval in milliseconds (default 2000)
  -p, --pin <PIN>     user PIN for OAEP functional probe (or env USBKEY_PIN)
  -h, --help          show this help
  Default library: velmorant_pkcs11_k7.dll (same dir as this program, or in PATH)
END
}

fail() {
  echo "FAIL: $name: $*"
  failed=$((failed + 1))
  case_ok=0
}

# check NAME EXIT_CODE [ARGS...] < expected output
# The scenario for the fake module is whatever scenario.txt holds.
check() {
  name=$1
  local want_rc=$2
  shift 2
  case_ok=1
  if [ "$kind" = windows ]; then
    sed 's/$/\r/' > expected.txt
  else
    cat > expected.txt
  fi
  rm -f calls.log
  "${run[@]}" "$@" > out.txt 2> err.txt < /dev/null
  local rc=$?
  if ! cmp -s expected.txt out.txt; then
    fail "output differs"
    diff -u expected.txt out.txt | cat -A | head -40
  fi
  [ "$rc" = "$want_rc" ] || fail "exit code $rc, expected $want_rc"
  [ -s err.txt ] && fail "standard error is not empty: $(head -c 300 err.txt)"
  if grep -q -e "$USBKEY_PIN" -e "$secret_pin" out.txt err.txt; then
    fail "the PIN was printed"
  fi
  [ "$case_ok" = 1 ] && passed=$((passed + 1))
}

# calls_are LINE... : the fake module's record of the last run, in full.
calls_are() {
  local want
  want=$(printf '%s\n' "$@")
  local got
  got=$(cat calls.log 2>/dev/null)
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name: module calls differ"
    diff -u <(echo "$want") <(echo "$got")
    failed=$((failed + 1))
    [ "$case_ok" = 1 ] && passed=$((passed - 1))
  fi
}

: > scenario.txt

# --- Command line ---------------------------------------------------------

check "help" 0 -h <<END
$(usage)
END

check "help shows the default interval, not the parsed one" 0 -i 500 --help <<END
$(usage)
END

check "help ends parsing: a later option without value is no error" 0 -h -i <<END
$(usage)
END

check "interval without value" 2 -n -i <<END
[!] Missing value for --interval
$(usage)
END

check "pin without value" 2 --pin <<END
[!] Missing value for --pin
$(usage)
END

check "short pin form names the long form" 2 -i 100 -p <<END
[!] Missing value for --pin
$(usage)
END

check "interval takes -h as its value and the run goes on" 0 -i -h -n "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
Exited.
END

check "pin takes a dash word as its value" 0 -p "$secret_pin" --pin -h "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
Exited.
END

check "no arguments: the default module" 1 <<END
PKCS#11 library: velmorant_pkcs11_k7.dll
$(load_failure velmorant_pkcs11_k7.dll)
  Default library: velmorant_pkcs11_k7.dll (same dir as this program, or in PATH)
END

check "an unknown dash word is the module path" 1 -x <<END
PKCS#11 library: -x
$(load_failure -x)
  Default library: velmorant_pkcs11_k7.dll (same dir as this program, or in PATH)
END

check "a long option joined to its value is the module path" 1 -n --interval=5 <<END
PKCS#11 library: --interval=5
$(load_failure --interval=5)
  Default library: velmorant_pkcs11_k7.dll (same dir as this program, or in PATH)
END

check "the second plain word is the module" 0 "./absent.$mod" "./fake_p11.$mod" -n <<END
PKCS#11 library: ./fake_p11.$mod
Exited.
END

check "the second plain word is the module, even when it is absent" 1 "./fake_p11.$mod" "./absent.$mod" <<END
PKCS#11 library: ./absent.$mod
$(load_failure ./absent.$mod)
  Default library: velmorant_pkcs11_k7.dll (same dir as this program, or in PATH)
END

# --- Module loading and initialisation ------------------------------------

check "a library without the required entry points" 1 -n "./fake_p11_none.$mod" <<END
PKCS#11 library: ./fake_p11_none.$mod
[!] Library is missing required PKCS#11 export functions
END

check "a module with only the five required entry points" 0 -n "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
Exited.
END
calls_are "C_Initialize NULL" "C_Finalize NULL"

check "a module with all entry points" 0 -n -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
Exited.
END
calls_are "C_Initialize NULL" "C_Finalize NULL"

echo "initialize 0x30" > scenario.txt
check "C_Initialize fails with a named value" 1 -n "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
[!] C_Initialize failed: 0x00000030 (=CKR_DEVICE_ERROR)
    (Make sure the USB Key driver/middleware is installed and the device is not held by another application)
END
calls_are "C_Initialize NULL"

echo "initialize 0x80000001" > scenario.txt
check "C_Initialize fails with a vendor value" 1 "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
[!] C_Initialize failed: 0x80000001 (=CKR_VENDOR_DEFINED)
    (Make sure the USB Key driver/middleware is installed and the device is not held by another application)
END
calls_are "C_Initialize NULL"

echo "initialize 0xA0" > scenario.txt
check "C_Initialize fails with an unnamed value" 1 -n "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
[!] C_Initialize failed: 0x000000A0
    (Make sure the USB Key driver/middleware is installed and the device is not held by another application)
END

printf 'initialize 0x191\nfinalize 0x6\n' > scenario.txt
check "already initialised counts as success; a failing C_Finalize is ignored" 0 -n "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
Exited.
END
calls_are "C_Initialize NULL" "C_Finalize NULL"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
