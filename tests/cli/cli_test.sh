#!/usr/bin/env bash
# Runs the real program against the fake modules and compares its whole
# standard output, byte for byte, and its exit code with what is written out
# below. Usage: cli_test.sh BUILD_DIR native|windows VERSION BUILD
#
# VERSION and BUILD are what --version must name (the configure's version
# and build name); the commit it must name is read here from the sources'
# own git checkout, "unknown" outside one.
#
# Under "windows" the .exe runs under Wine: lines end in CR LF there, the
# program name is the Windows path Wine hands over, and a failed load gives
# the system's error code instead of the dlerror() text.
set -u

build_dir=$(cd "$1" && pwd)
script_dir=$(cd "$(dirname "$0")" && pwd)
kind=$2
want_version=$3
want_build=$4
source_dir=$(cd "$script_dir/../.." && pwd)
want_commit=unknown
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2> /dev/null)" -ef "$source_dir" ]; then
  want_commit=$(git -C "$source_dir" rev-parse --verify HEAD | cut -c1-7)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/harness.sh"
cd "$work" || exit 1

# The module a run without one loads, and the line that names it: on
# Windows the vendor's DLL, elsewhere p11-kit's proxy.
if [ "$kind" = windows ]; then
  default_module=velmorant_pkcs11_k7.dll
  default_line="  Default library: $default_module (same dir as this program, or in PATH)"
else
  default_module=p11-kit-proxy.so
  default_line="  Default library: $default_module (p11-kit's proxy: every module registered with p11-kit)"
fi

if [ "$kind" = windows ]; then
  run=(wine "$build_dir/usbkey-watch.exe")
  # Wine maps the Unix root to drive Z:, and hands the program its path so.
  program="Z:${build_dir//\//\\}\\usbkey-watch.exe"
  mod=dll
else
  # USBKEY_TEST_WRAPPER, when set, runs the program under a checker (valgrind).
  run=(${USBKEY_TEST_WRAPPER:-} "$build_dir/usbkey-watch")
  program="$build_dir/usbkey-watch"
  mod=so
fi
cp "$build_dir"/fake_p11*."$mod" "$work/"

# Every run has a PIN in its environment; it must never be printed.
export USBKEY_PIN=env-pin-5150
secret_pin=cli-pin-4711
export FAKE_P11_SCENARIO=scenario.txt FAKE_P11_LOG=calls.log

# The load-failure line for a path the system cannot open.
load_failure() {
  if [ "$kind" = windows ]; then
    echo "[!] Failed to load PKCS#11 library: $1 (LoadLibrary error code 126)"
  else
    echo "[!] Failed to load PKCS#11 library: $1 ($1: cannot open shared object file: No such file or directory)"
  fi
}

# Where the system looks for a module named without a folder, as the
# diagnosis lists it. Linux: LD_LIBRARY_PATH, then the usual library folders
# of this processor. Windows: the program's folder, the system folders, the
# current folder, then Wine's PATH, each folder once.
if [ "$kind" = windows ]; then
  wine_path=$("${run[0]}" cmd /c 'echo %PATH%' < /dev/null 2> /dev/null | tr -d '\r')
  searched=$(printf '%s\n' "${program%\\*}" 'C:\windows\system32' 'C:\windows\System' 'C:\windows' \
    "Z:${work//\//\\}" ${wine_path//;/ } | awk '!seen[tolower($0)]++' | paste -sd ';' | sed 's/;/; /g')
else
  export LD_LIBRARY_PATH="$work/lib"
  # As the program sees it: a checker may add to it (valgrind adds
  # /usr/lib/debug).
  library_path=$(${USBKEY_TEST_WRAPPER:-} printenv LD_LIBRARY_PATH 2> /dev/null)
  case $(uname -m) in
    x86_64) multiarch=x86_64-linux-gnu ;;
    aarch64) multiarch=aarch64-linux-gnu ;;
    i?86) multiarch=i386-linux-gnu ;;
    *) multiarch="" ;;
  esac
  searched="${library_path//:/; }; ${multiarch:+/lib/$multiarch; /usr/lib/$multiarch; }/lib; /usr/lib"
fi

# The diagnosis of a path to nothing: for a bare name, where the system
# looked.
nothing_there() {
  case $1 in
    */* | *\\* | "")
      echo "  There is no file at that path."
      echo "  Check the path, or install the module."
      ;;
    *)
      echo "  No file named $1 in any of the folders searched: $searched."
      echo "  Give the module's full path, or install it."
      ;;
  esac
}

# The reason of a failed load: Windows shows its error code, and in JSON its
# own words for it, as Wine words them, with the module's path ($2) in
# place of the %1 that some hold; Linux the dlerror() text in both.
system_message() {
  case $1 in
    126) echo "Module not found." ;;
    193) echo "Bad EXE format for $2." ;;
    *) echo "unknown code $1" ;;
  esac
}
reason() {
  if [ "$kind" = windows ]; then
    echo "LoadLibrary error code $1"
  else
    echo "$2"
  fi
}
json_reason() {
  if [ "$kind" = windows ]; then
    echo "r\"\"\"$(system_message "$1" "${3:-}")\"\"\""
  else
    echo "r\"\"\"$2\"\"\""
  fi
}

usage() {
  cat <<END
Usage: $program [options] [PKCS#11 library path]
  -n, --once          detect once and exit
  -i, --interval <ms> polling interval in milliseconds (default 2000)
  -p, --pin <PIN>     user PIN for OAEP functional probe (or env USBKEY_PIN)
  -j, --json          print JSON Lines events instead of text
  -d, --details       add each token's PIN state, reader, flags and limits
  -V, --version       show the version, build and commit
  -h, --help          show this help
  --                  ends the options (a library named -x: -- -x, or ./-x)
  Joined values work too: -i500, --interval=500, -p<PIN>, --pin=<PIN>
$default_line
END
}

# The line the watch loop starts with and the blank line before it; the
# blank line after it is written out in each case.
waiting() {
  printf '\nWaiting for Token insertion... (Ctrl+C to exit, poll interval %s ms)\n' "$1"
}

# end_case RC WANT_RC: what every case checks besides the output. Standard
# error must be empty, unless stderr_allowed=1 (a JSON case's checks then
# judge it).
end_case() {
  [ "$1" = "$2" ] || fail "exit code $1, expected $2"
  [ -s err.txt ] && [ "${stderr_allowed:-0}" != 1 ] && fail "standard error is not empty: $(head -c 300 err.txt)"
  if grep -q -e "${USBKEY_PIN:-$secret_pin}" -e "$secret_pin" out.txt err.txt; then
    fail "the PIN was printed"
  fi
  [ "$case_ok" = 1 ] && pass
}

# Starts the case named $1: false when USBKEY_CASES leaves it out. What a
# test checks after a case's run it checks only where `ran`.
start_case() {
  name=$1
  case_ok=1
  case_ran=0
  selected || return 1
  case_ran=1
}
ran() {
  [ "$case_ran" = 1 ]
}

# check NAME EXIT_CODE [ARGS...] < expected output
# The scenario for the fake module is whatever scenario.txt holds.
check() {
  start_case "$1" || return 0
  local want_rc=$2
  shift 2
  read_expected
  rm -f calls.log
  "${run[@]}" "$@" > out.txt 2> err.txt < /dev/null
  local rc=$?
  if ! cmp -s expected.txt out.txt; then
    fail "output differs"
    diff -u expected.txt out.txt | cat -A | head -40
  fi
  end_case "$rc" "$want_rc"
}

# check_json NAME EXIT_CODE [ARGS...] < Python checks over `events`,
# `names` and `stderr` (see json_events.py). Every line must be one JSON
# event in UTF-8, without "truncated" unless cut_allowed=1.
check_json() {
  start_case "$1" || return 0
  local want_rc=$2
  shift 2
  cat > checks.py
  rm -f calls.log
  "${run[@]}" "$@" > out.txt 2> err.txt < /dev/null
  local rc=$?
  local reason
  reason=$(python3 "$script_dir/json_events.py" out.txt "$kind" checks.py err.txt "${cut_allowed:-0}" 2>&1) ||
    fail "$reason"
  end_case "$rc" "$want_rc"
}

# calls_are LINE... : the fake module's record of the last run, in full.
calls_are() {
  ran || return 0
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

check "version" 0 -V <<END
usbkey-watch $want_version ($want_build, commit $want_commit)
END

check "version ends parsing, in its long form too" 0 -n --version -i <<END
usbkey-watch $want_version ($want_build, commit $want_commit)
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
$(waiting 2000)

No Token detected.
Exited.
END

check "pin takes a dash word as its value" 0 -p "$secret_pin" --pin -h -n "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

No Token detected.
Exited.
END

if [ "$kind" = windows ]; then
  check "no arguments: the default module" 1 <<END
PKCS#11 library: $default_module
$(load_failure $default_module)
$default_line
$(nothing_there $default_module)
END
else
  # The proxy is found by name as dlopen searches, LD_LIBRARY_PATH first:
  # there a fake stands in for it, so that no module of the machine's is
  # loaded. (The real proxy's run is the list-only modules test's.)
  mkdir -p "$work/lib"
  cp "$build_dir/fake_p11.so" "$work/lib/$default_module"
  check "no arguments: the default module, found by name" 0 -n <<END
PKCS#11 library: $default_module
$(waiting 2000)

No Token detected.
Exited.
END
  rm -f "$work/lib/$default_module"
fi

# The option forms: one row a case, the words (split at blanks), "=>", and
# what they give:
#   run MODULE INTERVAL PIN_GIVEN  a once run of MODULE without a token, in
#                                  text, and in JSON (-j added in front)
#   unknown SHOWN                  "[!] Unknown option: SHOWN", the usage, exit 2
#   missing OPTION                 "[!] Missing value for OPTION", the usage, exit 2
#   load MODULE                    a failed load of MODULE, exit 1
# A refusal prints the same text with -j in front. {pin} stands for the
# secret PIN, which no case may print; the environment gives none here.
cp "./fake_p11.$mod" "./-x.$mod"
[ "$kind" = windows ] || cp "./fake_p11.$mod" "$work/lib/-x.$mod"
fake=./fake_p11.$mod
environment_pin=$USBKEY_PIN
unset USBKEY_PIN
while read -r row; do
  [ -n "$row" ] || continue
  read -r -a row_words <<< "${row%% =>*}"
  row_words=("${row_words[@]//\{pin\}/$secret_pin}")
  read -r row_kind row_args <<< "${row#*=> }"
  case $row_kind in
    run)
      read -r row_module row_interval row_pin_given <<< "$row_args"
      check "options: ${row%% =>*}" 0 "${row_words[@]}" <<END
PKCS#11 library: $row_module
$(waiting "$row_interval")

No Token detected.
Exited.
END
      check_json "options, in JSON: ${row%% =>*}" 0 -j "${row_words[@]}" <<END
assert names == ["start", "end"], names
start = events[0]
assert (start["module"], start["interval_ms"], start["pin_given"]) == ("$row_module", $row_interval, $row_pin_given), start
END
      ;;
    unknown | missing)
      if [ "$row_kind" = unknown ]; then row_line="[!] Unknown option: $row_args"; else row_line="[!] Missing value for $row_args"; fi
      for row_json in "" -j; do
        check "options${row_json:+, -j first}: ${row%% =>*}" 2 $row_json "${row_words[@]}" <<END
$row_line
$(usage)
END
      done
      ;;
    load)
      check "options: ${row%% =>*}" 1 "${row_words[@]}" <<END
PKCS#11 library: $row_args
$(load_failure "$row_args")
$default_line
$(nothing_there "$row_args")
END
      ;;
  esac
done <<END
-n -i500 $fake => run $fake 500 False
-n --interval=500 $fake => run $fake 500 False
-n -i 500 $fake => run $fake 500 False
-n --interval= $fake => run $fake 2000 False
-n -p{pin} $fake => run $fake 2000 True
-n --pin={pin} $fake => run $fake 2000 True
-n --pin {pin} $fake => run $fake 2000 True
-n --pin= $fake => run $fake 2000 False
-n -p {pin} -n --pin={pin} $fake => run $fake 2000 True
-n -p --pin={pin} $fake => run $fake 2000 True
-n --pin={pin} -- ./-x.$mod => run ./-x.$mod 2000 True
-n ./-x.$mod => run ./-x.$mod 2000 False
-n -- -x.$mod => run -x.$mod 2000 False
-n -- -h => load -h
- => load -
-x => unknown -x
--bogus -n $fake => unknown --bogus
-n -p {pin} --interval5 => unknown --interval5
-nj $fake => unknown -nj
-x.$mod => unknown -x.$mod
--once=yes => unknown --once=***
-pin {pin} $fake => unknown -pin
-pin{pin} => unknown -pin***
-p={pin} => unknown -p=***
-P{pin} => unknown -P***
--PIN={pin} => unknown --PIN=***
--pin{pin} => unknown --pin***
-n -p{pin} -i => missing --interval
--pin={pin} -p => missing --pin
END
export USBKEY_PIN=$environment_pin

check "the second plain word is the module" 0 "./absent.$mod" "./fake_p11.$mod" -n <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

No Token detected.
Exited.
END

check "the second plain word is the module, even when it is absent" 1 "./fake_p11.$mod" "./absent.$mod" <<END
PKCS#11 library: ./absent.$mod
$(load_failure ./absent.$mod)
$default_line
$(nothing_there ./absent.$mod)
END

# --- Module loading and initialisation ------------------------------------

# A module that imports a DLL installed beside it, in a folder that is
# neither the program's nor the current one: the system finds that DLL when
# the path names the module's folder, with either separator, relative or
# full.
if [ "$kind" = windows ]; then
  mkdir vendor
  cp "$build_dir"/vendor/fake_vendor*.dll vendor/
  for path in 'vendor\fake_vendor.dll' ./vendor/fake_vendor.dll "Z:${work//\//\\}\\vendor\\fake_vendor.dll"; do
    check "a module that needs a DLL beside it: $path" 0 -n "$path" <<END
PKCS#11 library: $path
$(waiting 2000)

No Token detected.
Exited.
END
  done
fi

# An empty path is a failed load (dlopen("") would hand back the program
# itself).
empty_path=""
check "an empty module path is a failed load" 1 -n "$empty_path" <<END
PKCS#11 library: $empty_path
$(load_failure "$empty_path")
$default_line
$(nothing_there "$empty_path")
END

check "a library without the required entry points" 1 -n "./fake_p11_none.$mod" <<END
PKCS#11 library: ./fake_p11_none.$mod
[!] Library is missing required PKCS#11 export functions
END

# Every entry point but C_GetTokenInfo, with a token present: refused
# before any call, not called once a token shows.
printf 'pass\nslot 1\n' > scenario.txt
check "a module without C_GetTokenInfo" 1 -n "./fake_p11_no_token_info.$mod" <<END
PKCS#11 library: ./fake_p11_no_token_info.$mod
[!] Library is missing required PKCS#11 export functions
END
calls_are
: > scenario.txt

check "a module with only the five required entry points" 0 -n "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 2000)

No Token detected.
Exited.
END
calls_are "C_Initialize NULL" "C_GetSlotList 0 NULL" "C_Finalize NULL"

check "a module with all entry points" 0 -n -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

No Token detected.
Exited.
END
calls_are "C_Initialize NULL" "C_GetSlotList 0 NULL" "C_Finalize NULL"

# Modules that export C_GetFunctionList alone: the table comes from the list,
# and everything after loading is the same.
for list_module in fake_p11_list fake_p11_list_v3; do
  check "$list_module: a module with only a function list" 0 -n "./$list_module.$mod" <<END
PKCS#11 library: ./$list_module.$mod
$(waiting 2000)

No Token detected.
Exited.
END
  calls_are "C_Initialize NULL" "C_GetSlotList 0 NULL" "C_Finalize NULL"
done

for list_module in fake_p11_list_v1 fake_p11_list_v4 fake_p11_list_null fake_p11_list_fails fake_p11_list_no_token_info; do
  check "$list_module: a function list that cannot serve" 1 -n "./$list_module.$mod" <<END
PKCS#11 library: ./$list_module.$mod
[!] Library is missing required PKCS#11 export functions
END
  calls_are
done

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
$(waiting 2000)

No Token detected.
Exited.
END
calls_are "C_Initialize NULL" "C_GetSlotList 0 NULL" "C_Finalize NULL"

# --- Slot watch and token report -------------------------------------------

# The watch runs against the module with only the five required entry
# points, and without a PIN: every token's OAEP line then says that the
# mechanism list is unavailable, whatever else the fake can do.
unset USBKEY_PIN

# The block of a token with the fake's default identity.
block() {
  cat <<BLOCK
[+] Token Info (Slot ID $1)
  Token label      Fake Token
  Token vendor     Fake Vendor
  Token model      Fake Model
  Serial number    SN$1
  Versions         FW 1.00

  OAEP Algorithm   unknown (mechanism list unavailable)

BLOCK
}

removed() {
  printf '[-] Token removed (Slot ID %s)\n\n' "$1"
}

: > scenario.txt
for interval in "0 2000" "abc 2000" "0x10 2000" "250abc 250" "86400001 86400000" "-1 86400000"; do
  set -- $interval
  check "interval $1 shows as $2" 0 -n -i "$1" "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting "$2")

No Token detected.
Exited.
END
done

check "a later interval of 0 replaces an earlier 500" 0 -i 500 -n --interval 0 "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 2000)

No Token detected.
Exited.
END

cat > scenario.txt <<END
pass
slot 3
slot 2 notoken
slot 1
END
check "once mode: arrivals in ascending slot order" 0 --once "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 2000)

$(block 1)

$(block 3)

Exited.
END
calls_are "C_Initialize NULL" "C_GetSlotList 0 NULL" "C_GetSlotList 0 3" \
  "C_GetSlotInfo 3" "C_GetSlotInfo 2" "C_GetSlotInfo 1" "C_GetTokenInfo 1" "C_GetTokenInfo 3" "C_Finalize NULL"

cat > scenario.txt <<END
pass
slot 2147483648
slot 5
pass
slot 5
slot 2147483648
pass interrupt
slot 2147483648
END
check "a slot ID with the high bit set sorts last; removal after the interrupt's pass" 0 -i 1 "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 1)

$(block 5)

$(block 2147483648)

$(removed 5)

Exited.
END

cat > scenario.txt <<END
pass
slot 1
pass
slot 2
slot 1 notoken
pass
slot 2
pass count_rv 0x30
slot 2
pass
slot 2
slot 4
pass list_rv 0x6
slot 2
pass
slot 2
pass slot_added
slot 2
slot 5 notoken
pass
slot 2
pass extra 1
slot 2
pass
slot 2
slot 4 info_rv 0x30
pass
slot 2
slot 4
pass interrupt
slot 2
END
# A failed listing changes nothing: what was there before the outage and
# after it is not reported again, what left or came meanwhile is.
check "moves, failed listings and a failed slot query between good passes" 0 -i 1 "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 1)

$(block 1)

$(block 2)

$(removed 1)

[!] C_GetSlotList failed: 0x00000030 (=CKR_DEVICE_ERROR)
C_GetSlotList works again after 1 failed pass.
$(block 4)

[!] C_GetSlotList failed: 0x00000006
C_GetSlotList works again after 1 failed pass.
$(removed 4)

[!] C_GetSlotList failed: 2 slots claimed, more than 1
C_GetSlotList works again after 1 failed pass.
$(block 4)

$(removed 4)

Exited.
END

cat > scenario.txt <<END
pass count_rv 0x30
END
check "once mode with a failed listing: the error line, exit 1" 1 -n "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 2000)

[!] C_GetSlotList failed: 0x00000030 (=CKR_DEVICE_ERROR)
END
calls_are "C_Initialize NULL" "C_GetSlotList 0 NULL" "C_Finalize NULL"

cat > scenario.txt <<END
pass
slot 7
token 7 info_rv 0xE1
pass interrupt
slot 7
END
check "C_GetTokenInfo fails: heading, failure line, blank line, once" 0 -i 1 "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 1)

[+] Token Info (Slot ID 7)
  [!] C_GetTokenInfo failed: 0x000000E1 (=CKR_TOKEN_NOT_RECOGNIZED)

Exited.
END

cat > scenario.txt <<END
pass
slot 1
slot 2
slot 3
token 1 label "  My   Token" vendor hex:0941090d0a422001200c437f44 model "" serial hex:3132003334 firmware 1.5
token 2 label hex:$(printf '20%.0s' $(seq 32)) vendor hex:$(printf '00%.0s' $(seq 32)) model hex:c3a46bc3b67274e282ac serial 0123456789ABCDEF firmware 3.100
token 3 label ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 vendor hex:ff80fe firmware 0.0
END
check "token fields are cleaned, kept whole, or shown as (empty)" 0 -n "./fake_p11_required.$mod" <<END
PKCS#11 library: ./fake_p11_required.$mod
$(waiting 2000)

[+] Token Info (Slot ID 1)
  Token label      My Token
  Token vendor     A B CD
  Token model      (empty)
  Serial number    12
  Versions         FW 1.05

  OAEP Algorithm   unknown (mechanism list unavailable)

[+] Token Info (Slot ID 2)
  Token label      (empty)
  Token vendor     (empty)
  Token model      $(printf '\xc3\xa4k\xc3\xb6rt\xe2\x82\xac')
  Serial number    0123456789ABCDEF
  Versions         FW 3.100

  OAEP Algorithm   unknown (mechanism list unavailable)

[+] Token Info (Slot ID 3)
  Token label      ABCDEFGHIJKLMNOPQRSTUVWXYZ012345
  Token vendor     $(printf '\xff\x80\xfe')
  Token model      Fake Model
  Serial number    SN3
  Versions         FW 0.00

  OAEP Algorithm   unknown (mechanism list unavailable)

Exited.
END

# --- The OAEP verdict -------------------------------------------------------

# The identity lines of the block of a token in slot 1, without the closing
# blank line: the OAEP lines follow.
identity() {
  printf '[+] Token Info (Slot ID 1)\n'
  printf '  %-16s %s\n' "Token label" "Fake Token" "Token vendor" "Fake Vendor" "Token model" "Fake Model" \
    "Serial number" "SN1"
  printf '  %-16s FW 1.00\n' "Versions"
}

ciphertext=00$(printf '%02x' $(seq 1 255))
cat > scenario.txt <<END
pass
slot 1
variant sha1 ciphertext hex:$ciphertext
variant sha256 encrypt_init_rv 0x71
variant sha512 encrypt_init_rv 0x7
log_invariants
END
# The same through a module that offers only its function list: every
# entry point of the probe comes from the list.
for module in fake_p11 fake_p11_list; do
  check "a probe that passes with SHA-1 shows the demo of its ciphertext ($module)" 0 -n -p "$secret_pin" \
    "./$module.$mod" <<END
PKCS#11 library: ./$module.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   Supported
  OAEP encrypt/decrypt demo (RSA-2048):
    input        "OAEP encrypt/decrypt test data!" (32 bytes)
    ciphertext  000102030405060708090A0B0C0D0E0F1011121314151617...  (256 bytes)
    result       MATCH - decrypt equals input, OAEP encrypt/decrypt OK

Exited.
END
  ran || continue
  grep -qx "invariants hold" calls.log ||
    fail "the probe left the token otherwise than it found it: $(grep invariants calls.log)"
  grep -q "^C_Login .*$secret_pin" calls.log && fail "the PIN reached the module's log"
done

printf 'pass\nslot 1\nlogin 0xA0\nlog_invariants\n' > scenario.txt
check "a wrong PIN" 0 -n -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   probe error (0x000000A0)

Exited.
END
ran && ! grep -qx "invariants hold" calls.log && fail "the probe left the token otherwise than it found it"

# A PIN from the environment outside ASCII reaches the module as its UTF-8
# bytes (8 here), on Windows too, where the C runtime's environment is in
# the ANSI code page.
printf 'pass\nslot 1\nlogin 0xA0\n' > scenario.txt
export USBKEY_PIN=$'p\xc3\xafn-\xe6\x97\xa5'
LC_ALL=C.UTF-8 check "a PIN from the environment outside ASCII" 0 -n "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   probe error (0x000000A0)

Exited.
END
unset USBKEY_PIN
ran && ! grep -qx "C_Login [0-9]* 1 8" calls.log && fail "the PIN's length at C_Login: $(grep '^C_Login' calls.log)"

# The PIN withheld: the tool's own decision, so the line says why in words
# and the JSON gives no variant a value no module returned. The token's
# flags say its user PIN is locked (0x40000) or on its final try (0x20000):
# no session opens.
for withheld in "0x4040D:user PIN locked:user-pin-locked" "0x2040D:user PIN on its final try:user-pin-final-try"; do
  IFS=: read -r flags words reason <<< "$withheld"
  printf 'pass\nslot 1\ntoken 1 flags %s\n' "$flags" > scenario.txt
  check "the PIN withheld: $words" 0 -n -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   $words: not probed

Exited.
END
  ran && grep -q -e "^C_OpenSession" -e "^C_Login" calls.log && fail "a session was opened"
  check_json "json: the PIN withheld: $words" 0 --json -n -p "$secret_pin" "./fake_p11.$mod" <<END
oaep = events[1]["oaep"]
assert oaep["verdict"] == "$words: not probed" and oaep["source"] == "probe", oaep
assert oaep["pin_withheld"] == {"reason": "$reason"}, oaep
assert [v["status"] for v in oaep["variants"]] == ["pin-withheld"] * 3, oaep
assert not any("rv" in v or "rv_name" in v for v in oaep["variants"]), oaep
assert "$reason" in events[1]["flags"], events[1]["flags"]
END
done

# A token that refused the PIN is not offered it again when it comes back:
# the line names its answer of the first time.
cat > scenario.txt <<END
login 0xA0
pass
slot 1
pass
pass interrupt
slot 1
END
check "the PIN withheld: refused earlier in the run" 0 -i 1 -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 1)

$(identity)

  OAEP Algorithm   probe error (0x000000A0)

$(removed 1)

$(identity)

  OAEP Algorithm   PIN refused earlier in this run (0x000000A0): not probed

Exited.
END
ran && [ "$(grep -c "^C_Login" calls.log)" != 1 ] && fail "C_Login called $(grep -c "^C_Login" calls.log) times"
check_json "json: the PIN withheld: refused earlier in the run" 0 --json -i 1 -p "$secret_pin" "./fake_p11.$mod" <<END
assert names == ["start", "token", "removed", "token", "end"], names
first, again = events[1]["oaep"], events[3]["oaep"]
assert first["verdict"] == "probe error (0x000000A0)" and "pin_withheld" not in first, first
assert [(v["status"], v["rv"]) for v in first["variants"]] == [("login-failed", 0xA0)] * 3, first
assert again["verdict"] == "PIN refused earlier in this run (0x000000A0): not probed", again
assert again["pin_withheld"] == {"reason": "refused-before", "rv": 0xA0, "rv_name": None}, again
assert [v["status"] for v in again["variants"]] == ["pin-withheld"] * 3, again
assert not any("rv" in v for v in again["variants"]), again
END

# Once 64 tokens have refused the PIN, no other token is offered it.
refusing_blocks() {
  local slot
  for slot in $(seq 1 65); do
    token_identity "$slot" "Fake Token" "Fake Vendor" "Fake Model" "SN$slot" 1.00
    if [ "$slot" -le 64 ]; then
      verdict_line "probe error (0x000000A0)"
    else
      verdict_line "PIN refused by 64 tokens already: not probed"
    fi
    echo
  done
}
{
  printf 'login 0xA0\npass\n'
  printf 'slot %s\n' $(seq 1 65)
} > scenario.txt
check "the PIN withheld: 64 tokens refused it" 0 -n -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(refusing_blocks)

Exited.
END
ran && [ "$(grep -c "^C_Login" calls.log)" != 64 ] && fail "C_Login called $(grep -c "^C_Login" calls.log) times"
check_json "json: the PIN withheld: 64 tokens refused it" 0 --json -n -p "$secret_pin" "./fake_p11.$mod" <<END
tokens = [event["oaep"] for event in events if event["event"] == "token"]
assert len(tokens) == 65, names
assert all(oaep["verdict"] == "probe error (0x000000A0)" and "pin_withheld" not in oaep for oaep in tokens[:64])
last = tokens[64]
assert last["verdict"] == "PIN refused by 64 tokens already: not probed", last
assert last["pin_withheld"] == {"reason": "refusals-full", "limit": 64}, last
assert not any("rv" in v for v in last["variants"]), last
END

printf 'pass\nslot 1\nvariant sha1 encrypt_init_rv 0x70\nvariant sha256 encrypt_init_rv 0x70\nvariant sha512 encrypt_init_rv 0x71\n' > scenario.txt
check "all three variants refused" 0 -n -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   Not Support

Exited.
END

# SoftHSM2's free slot, or a card fresh from its maker: with a PIN it is
# not probed and its verdict says why; without one, the mechanism list
# decides as for any token.
printf 'pass\nslot 1\ntoken 1 flags 0x25\n' > scenario.txt
check "a token not initialised is not probed" 0 -n -p "$secret_pin" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   token not initialised: not probed

Exited.
END
ran && grep -q -e "^C_OpenSession" -e "^C_Login" calls.log && fail "a session was opened on a token not initialised"
check "a token not initialised, without a PIN: the mechanism list decides" 0 -n "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   Supported

Exited.
END
# The details lines, between the identity and the OAEP lines: the PIN's
# state first, then the reader, then the rest.
printf 'pass\nslot 1\ntoken 1 flags 0x5040D\n' > scenario.txt
check "--details: a token whose user PIN is locked" 0 -n --details "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)
  PIN state        user PIN locked
  SO PIN state     SO PIN OK
  Reader           Fake Slot (Fake Vendor)
  Reader flags     token present, removable, hardware slot
  Reader versions  HW 1.00, FW 2.00
  Token flags      RNG, login required, user PIN initialised, token initialised, user PIN count low, user PIN locked
  PIN length       4 to 64
  Sessions         0 open of unlimited; read-write 0 open of unlimited
  Public memory    unknown
  Private memory   unknown
  Token hardware   HW 1.00
  RSA key pair gen 1024 to 4096 bits; hardware, generate key pair
  RSA-OAEP         1024 to 4096 bits; hardware, encrypt, decrypt

  OAEP Algorithm   Supported

Exited.
END
calls_are "C_Initialize NULL" "C_GetSlotList 0 NULL" "C_GetSlotList 0 1" "C_GetSlotInfo 1" "C_GetTokenInfo 1" \
  "C_GetMechanismInfo 1 0x0" "C_GetMechanismInfo 1 0x9" "C_GetMechanismList 1 NULL" "C_GetMechanismList 1 6" \
  "C_Finalize NULL"
printf 'pass\nslot 1\nmechanisms 0x0 0x3 0x220\n' > scenario.txt
check "an empty PIN: the mechanism list decides, no session" 0 -n -p "" "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   Not Support

Exited.
END
ran && grep -q "^C_OpenSession" calls.log && fail "a session was opened without a PIN"

# --- JSON Lines ------------------------------------------------------------

printf 'pass\nslot 1\nvariant sha1 ciphertext hex:%s\nvariant sha256 encrypt_init_rv 0x71\nvariant sha512 encrypt_init_rv 0x7\n' \
  "$ciphertext" > scenario.txt
check_json "json: a probe, per hash" 0 --json -n -p "$secret_pin" "./fake_p11.$mod" <<END
assert names == ["start", "token", "end"], names
start, token, end = events
assert start["module"] == "./fake_p11.$mod" and start["interval_ms"] == 2000, start
assert start["version"] == "$want_version" and start["build"] == "$want_build", start
assert start["once"] is True and start["pin_given"] is True, start
assert {key: token[key] for key in ("slot", "label", "manufacturer", "model", "serial", "firmware")} == {
    "slot": 1, "label": "Fake Token", "manufacturer": "Fake Vendor", "model": "Fake Model", "serial": "SN1",
    "firmware": "1.00"}, token
oaep = token["oaep"]
assert oaep["verdict"] == "Supported" and oaep["source"] == "probe", oaep
assert oaep["variants"] == [
    {"hash": "SHA-1", "status": "supported", "rv": 0, "rv_name": "CKR_OK", "road": "single-part",
     "decrypts_standard": True, "encrypts_standard": True},
    {"hash": "SHA-256", "status": "unsupported", "rv": 0x71, "rv_name": None, "decrypts_standard": None, "decrypts_standard_not_run": "no-round-trip",
     "encrypts_standard": None, "encrypts_standard_not_run": "no-round-trip"},
    {"hash": "SHA-512", "status": "encrypt-failed", "rv": 7, "rv_name": None, "decrypts_standard": None, "decrypts_standard_not_run": "no-round-trip",
     "encrypts_standard": None, "encrypts_standard_not_run": "no-round-trip"}], oaep["variants"]
assert oaep["demo_ciphertext_length"] == 256, oaep
assert end["reason"] == "once", end
END

# The fake's three ways of getting the OAEP parameters wrong, each with SHA-1
# refused so that no variant passes: the verdict names the parameters.
for quirk in oaep_sha1_always decrypt_mask_sha1 encrypt_sha1_lenient; do
  printf 'pass\nslot 1\n%s\nvariant sha1 encrypt_init_rv 0x70\n' "$quirk" > scenario.txt
  check "$quirk, SHA-1 refused: the round trips work, but not as the standard says" 0 -n -p "$secret_pin" \
    "./fake_p11.$mod" <<END
PKCS#11 library: ./fake_p11.$mod
$(waiting 2000)

$(identity)

  OAEP Algorithm   nonstandard (round trip works, but not as the standard says)

Exited.
END
done
printf 'pass\nslot 1\noaep_sha1_always\nvariant sha1 encrypt_init_rv 0x70\n' > scenario.txt
check_json "json: off the standard and SHA-1 refused: the verdict in words, no value a module did not return" 0 \
  --json -n -p "$secret_pin" "./fake_p11.$mod" <<END
oaep = events[1]["oaep"]
assert oaep["verdict"] == "nonstandard (round trip works, but not as the standard says)", oaep
assert [(v["status"], v["rv"]) for v in oaep["variants"]] == [("unsupported", 0x70), ("nonstandard", 0),
                                                              ("nonstandard", 0)], oaep
END
printf 'pass\nslot 1\noaep_sha1_always\n' > scenario.txt
check_json "json: SHA-1 whatever is asked: SHA-256 and SHA-512 off the standard both ways" 0 --json -n \
  -p "$secret_pin" "./fake_p11.$mod" <<END
oaep = events[1]["oaep"]
assert oaep["verdict"] == "Supported", oaep
assert [(v["status"], v["decrypts_standard"], v["encrypts_standard"]) for v in oaep["variants"]] == [
    ("supported", True, True), ("nonstandard", False, False), ("nonstandard", False, False)], oaep
END
printf 'pass\nslot 1\ndecrypt_mask_sha1\n' > scenario.txt
check_json "json: decryption with MGF1-SHA1 whatever is asked: our SHA-256 and SHA-512 ciphertexts fail" 0 --json -n \
  -p "$secret_pin" "./fake_p11.$mod" <<END
oaep = events[1]["oaep"]
assert oaep["verdict"] == "Supported", oaep
assert [(v["status"], v["decrypts_standard"], v["encrypts_standard"]) for v in oaep["variants"]] == [
    ("supported", True, True), ("nonstandard", False, True), ("nonstandard", False, True)], oaep
END
printf 'pass\nslot 1\nencrypt_sha1_lenient\n' > scenario.txt
check_json "json: SHA-1 encryption whatever is asked, lenient decryption: only the token's own ciphertexts fail" 0 \
  --json -n -p "$secret_pin" "./fake_p11.$mod" <<END
oaep = events[1]["oaep"]
assert oaep["verdict"] == "Supported", oaep
assert [(v["status"], v["decrypts_standard"], v["encrypts_standard"]) for v in oaep["variants"]] == [
    ("supported", True, True), ("nonstandard", True, False), ("nonstandard", True, False)], oaep
END

printf 'pass\nslot 1\nlogin 0xE1\n' > scenario.txt
check_json "json: the verdict text as the text mode shows it" 0 -j -n --pin "$secret_pin" "./fake_p11.$mod" <<END
oaep = events[1]["oaep"]
assert oaep["verdict"] == "probe error (0x000000E1 (=CKR_TOKEN_NOT_RECOGNIZED))", oaep
assert [variant["status"] for variant in oaep["variants"]] == ["login-failed"] * 3, oaep
assert events[0]["pin_given"] is True and "demo_ciphertext_length" not in oaep
END

printf 'pass\nslot 1\nmechanisms 0x0 0x9\n' > scenario.txt
check_json "json: no PIN, the mechanism list decides" 0 -j -n -p "" "./fake_p11.$mod" <<END
assert events[0]["pin_given"] is False
assert events[1]["oaep"] == {"verdict": "Supported", "source": "mechanism-list"}, events[1]
END

printf 'pass\nslot 1\ntoken 1 flags 0x25\n' > scenario.txt
check_json "json: a token not initialised, with a PIN" 0 -j -n -p "$secret_pin" "./fake_p11.$mod" <<END
token = events[1]
assert token["oaep"] == {"verdict": "token not initialised: not probed", "source": "token-flags"}, token["oaep"]
assert token["flags"] == ["rng", "login-required", "restore-key-not-needed"], token["flags"]
assert token["pin"]["user"]["initialized"] is False, token["pin"]
END

printf 'pass\nslot 1\ntoken 1 flags 0x5040D\n' > scenario.txt
check_json "json: the PIN's state is one test away" 0 -j -n "./fake_p11.$mod" <<END
token = events[1]
assert token["pin"]["user"]["locked"] is True and token["pin"]["user"]["count_low"] is True, token["pin"]
assert token["reader"]["description"] == "Fake Slot" and token["sessions"]["max"] == "unlimited", token
assert token["memory"]["public"] == {"total": None, "free": None, "free_above_total": False}, token["memory"]
END

: > scenario.txt
check_json "json: no token, no text" 0 -j -n "./fake_p11.$mod" <<END
assert names == ["start", "end"] and events[1]["reason"] == "once", events
END

cat > scenario.txt <<END
pass
slot 1
slot 2
pass
slot 2
pass
slot 2
slot 3
token 3 label hex:41225c01ff09c3a40a42c0af7f5c model "" serial hex:22$(printf '07%.0s' $(seq 31))
pass interrupt
END
check_json "json: a watch shows arrivals and removals with identities; hostile fields" 0 -j -i 1 \
  "./fake_p11_required.$mod" <<END
assert names == ["start", "token", "token", "removed", "token", "removed", "removed", "end"], names
assert [(event["event"], event["slot"], event["serial"]) for event in events[1:7]] == [
    ("token", 1, "SN1"), ("token", 2, "SN2"), ("removed", 1, "SN1"), ("token", 3, '"'),
    ("removed", 2, "SN2"), ("removed", 3, '"')], events
hostile = events[4]
assert hostile["label"] == 'A"\\\\\ufffd \u00e4 B\ufffd\ufffd\\\\', ascii(hostile["label"])
assert hostile["model"] == "" and hostile["manufacturer"] == "Fake Vendor", hostile
# The URI names the raw bytes, cut only of their padding (the serial's
# field holds its first 16 bytes).
assert hostile["uri"] == ("pkcs11:model=;manufacturer=Fake%20Vendor;serial=%22" + "%07" * 15 +
                          ";token=A%22%5C%01%FF%09%C3%A4%0AB%C0%AF%7F%5C"), hostile["uri"]
removed = events[6]
assert {key: removed[key] for key in hostile if key in ("label", "model", "firmware", "uri")} == {
    "label": hostile["label"], "model": "", "firmware": "1.00", "uri": hostile["uri"]}, removed
assert events[0]["once"] is False and events[0]["interval_ms"] == 1
assert events[-1]["reason"] == "interrupt", events[-1]
END

cat > scenario.txt <<END
pass
slot 7
token 7 info_rv 0xE1
pass interrupt
END
check_json "json: C_GetTokenInfo fails: an error, then a removal without identity" 0 -j -i 1 \
  "./fake_p11_required.$mod" <<END
assert names == ["start", "error", "removed", "end"], names
error = events[1]
assert error == dict(error, kind="token-info-failed", slot=7, rv=0xE1, rv_name="CKR_TOKEN_NOT_RECOGNIZED",
                     message="C_GetTokenInfo failed: 0x000000E1 (=CKR_TOKEN_NOT_RECOGNIZED)"), error
assert events[2] == dict(events[2], slot=7, label=None, serial=None, firmware=None), events[2]
END

check_json "json: a failed load" 1 -j -n "./absent.$mod" <<END
assert names == ["start", "error"], names
error = events[1]
assert error["kind"] == "load-failed" and error["module"] == "./absent.$mod", error
if "$kind" == "windows":
    # The system's own words for its code; the message keeps the code.
    assert error["code"] == 126 and error["reason"] == "$(system_message 126)", error
    assert error["message"] == "Failed to load PKCS#11 library: ./absent.$mod (LoadLibrary error code 126)", error
else:
    assert "code" not in error and "No such file" in error["reason"], error
    assert error["message"] == "Failed to load PKCS#11 library: ./absent.$mod (" + error["reason"] + ")", error
assert error["diagnosis"] == {"kind": "not-there", "what": "no-file"}, error
assert list(error)[2:] == ["kind", "reason"] + ["code"] * ("code" in error) + ["module", "diagnosis", "message"], list(error)
END

# A long path: the system's text stays whole, the path whole, and the
# message is cut on a character boundary, flagged. Windows gets the path in
# its ANSI code page, so it is ASCII there, and twice as long, since its
# system text does not repeat it.
if [ "$kind" = windows ]; then letter=xyz parts=14; else letter=日 parts=7; fi
long_path=./absent
for _ in $(seq $parts); do long_path+=/$(printf "$letter%.0s" $(seq 66)); done
long_path+=.$mod
cut_allowed=1 check_json "json: a failed load of a long path: the message cut, nothing else" 1 -j -n "$long_path" <<END
path = "$long_path"
start, error = events
assert start["module"] == path and "truncated" not in start, start
assert error["module"] == path and error["truncated"] is True, error
if "$kind" != "windows":
    assert error["reason"] == path + ": cannot open shared object file: No such file or directory", error
system_text = "LoadLibrary error code %d" % error["code"] if "$kind" == "windows" else error["reason"]
whole = "Failed to load PKCS#11 library: " + path + " (" + system_text + ")"
assert len(error["message"].encode()) > 1000 and whole.startswith(error["message"]) and error["message"] != whole, error
END

# A failed load of a 5,033-character path fills its line: 4,096 bytes with
# its LF, not one more (a CR before it would be the one more).
long_path=./$(printf 'x%.0s' $(seq 5031))
cut_allowed=1 check_json "json: a line filled to the bound, its LF included" 1 -j -n "$long_path" <<END
assert names == ["start", "error"] and sizes[1] == 4096, sizes
END

# A path longer than a line: left out of the start event, flagged, and the
# texts that hold it cut, not the facts: the system's text takes at most
# half the room, and the diagnosis and the message stay.
long_path=./$(printf "$letter%.0s" $(seq 4988))
cut_allowed=1 check_json "json: a path longer than a line is left out, never cut" 1 -j -n "$long_path" <<END
start, error = events
assert "module" not in start and start["truncated"] is True and start["interval_ms"] == 2000, start
assert error["truncated"] is True and "module" not in error and error["kind"] == "load-failed", error
assert error["diagnosis"] == {"kind": "path-too-long"}, error
assert len(error["message"].encode()) > 1000 and error["message"].startswith("Failed to load PKCS#11 library: ./"), error
if "$kind" != "windows":
    assert 1000 < len(error["reason"].encode()) <= 2048 and "$long_path".startswith(error["reason"]), error
END

check_json "json: a library without the required entry points" 1 -j -n "./fake_p11_none.$mod" <<END
assert names == ["start", "error"] and events[1]["kind"] == "missing-exports", events
assert events[1]["message"] == "Library is missing required PKCS#11 export functions"
END

printf 'prints_to_stdout\npass\nslot 1\nslot 2\n' > scenario.txt
stderr_allowed=1 check_json "json: what the module prints goes to standard error, not into the stream" 0 -j -n \
  "./fake_p11.$mod" <<END
assert names == ["start", "token", "token", "end"], names
for call in ("C_Initialize", "C_GetTokenInfo 1", "C_GetTokenInfo 2"):
    for way in ("fake module: ", "fake module (system): "):
        assert way + call in stderr, (way + call, stderr)
END

# Two tokens of one listing were seen at once; the first one's line is
# written after its C_GetTokenInfo has waited, the second's later still.
printf 'pass\nslot 1\nslot 2\ntoken 1 info_delay 300\n' > scenario.txt
check_json "json: seen is when the listing saw the token, time when its line was written" 0 -j -n \
  "./fake_p11.$mod" <<END
import datetime
def at(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
first, second = events[1:3]
assert first["seen"] == second["seen"], (first, second)
assert (at(first["time"]) - at(first["seen"])).total_seconds() >= 0.29, first
assert at(second["time"]) >= at(first["time"]) and at(events[0]["time"]) <= at(first["seen"]), events
for token in (first, second):
    assert type(token["probe_ms"]) is int and 0 <= token["probe_ms"] < 250, token
assert list(first)[:10] == ["event", "time", "slot", "label", "manufacturer", "model", "serial", "firmware", "uri",
                            "seen"] and list(first)[10:] == ["probe_ms", "oaep", "reader", "pin", "flags", "sessions",
                                                             "memory", "hardware_version", "clock", "rsa"], list(first)
END

for value in 0x30:CKR_DEVICE_ERROR 0xA0:; do
  echo "initialize ${value%%:*}" > scenario.txt
  check_json "json: C_Initialize fails with ${value%%:*}" 1 -j -n "./fake_p11.$mod" <<END
assert names == ["start", "error"], names
error = events[1]
assert error["kind"] == "initialize-failed" and error["rv"] == ${value%%:*}, error
assert error["rv_name"] == ("${value#*:}" or None), error
assert error["message"].startswith("C_Initialize failed: 0x000000"), error
END
done

# --- Why a module did not load ----------------------------------------------

# check_load_failure NAME PATH REASON JSON_REASON DIAGNOSIS < the lines after
# the loader's two. The run in text, whole; then in JSON, where the event's
# reason is JSON_REASON and its diagnosis DIAGNOSIS (both Python).
check_load_failure() {
  local path=$2
  {
    echo "PKCS#11 library: $path"
    echo "[!] Failed to load PKCS#11 library: $path ($3)"
    echo "$default_line"
    cat
  } > lines.txt
  check "$1" 1 -n "$path" < lines.txt
  check_json "$1, in JSON" 1 -j -n "$path" <<END
assert names == ["start", "error"], names
error = events[1]
assert error["kind"] == "load-failed" and error["module"] == r"""$path""", error
assert error["reason"] == $4, error
assert error["diagnosis"] == $5, error["diagnosis"]
END
}

printf 'This file is the README of a module, not the module itself: see the vendor.\n' > notes.$mod
check_load_failure "a text file named as a module" ./notes.$mod "$(reason 193 "./notes.so: invalid ELF header")" \
  "$(json_reason 193 "./notes.so: invalid ELF header" ./notes.$mod)" '{"kind": "not-a-library", "what": "unknown-format"}' <<END
  The file is not a library at all: it may be a text file, a web page or a broken download.
  Get the module file again from its vendor.
END

# Cut inside what the loader maps: glibc's dlopen would die of SIGBUS on it,
# so on Linux the file is not handed to it.
mapped=$(python3 - "$build_dir/fake_p11.$mod" <<'END'
import struct, sys
data = open(sys.argv[1], "rb").read()
ends = []
if data[:4] == b"\x7fELF":
    wide = data[4] == 2
    table, = struct.unpack_from("<Q" if wide else "<I", data, 32 if wide else 28)
    size, count = struct.unpack_from("<HH", data, 54 if wide else 42)
    for at in range(table, table + size * count, size):
        kind, = struct.unpack_from("<I", data, at)
        offset, = struct.unpack_from("<Q" if wide else "<I", data, at + (8 if wide else 4))
        length, = struct.unpack_from("<Q" if wide else "<I", data, at + (32 if wide else 16))
        ends += [offset + length] if kind == 1 else []
else:
    pe, = struct.unpack_from("<I", data, 0x3C)
    count, = struct.unpack_from("<H", data, pe + 6)
    optional, = struct.unpack_from("<H", data, pe + 20)
    for at in range(pe + 24 + optional, pe + 24 + optional + 40 * count, 40):
        length, offset = struct.unpack_from("<II", data, at + 16)
        ends += [offset + length] if length else []
print(max(ends))
END
)
head -c 20000 "$build_dir/fake_p11.$mod" > cut.$mod
format=elf
[ "$kind" = windows ] && format=pe
check_load_failure "a module cut short" ./cut.$mod "$(reason 193 "./cut.so: file cut short, not loaded")" \
  "$(json_reason 193 "./cut.so: file cut short, not loaded" ./cut.$mod)" \
  "{\"kind\": \"not-a-library\", \"what\": \"cut-short\", \"format\": \"$format\", \"size\": 20000, \"expected_size\": $mapped}" <<END
  The file is cut short: it holds 20000 bytes, its headers call for $mapped.
  Download or copy the module again.
END

mkdir modules
# Windows answers 126, as for a file that is not there.
check_load_failure "a folder" ./modules "$(reason 126 "./modules: cannot read file data: Is a directory")" \
  "$(json_reason 126 "./modules: cannot read file data: Is a directory")" '{"kind": "not-there", "what": "folder"}' <<END
  ./modules is a folder, not a module file.
  Give the path of the module file inside it.
END

# The vendor module without the library it needs: Windows answers 126, as
# for a file that is not there; the tool looks where the loader looks, the
# module's own folder first.
mkdir alone
cp "$build_dir/vendor/fake_vendor.$mod" alone/
if [ "$kind" = windows ]; then
  looked="Z:${work//\//\\}\\alone; ${searched#*; }"
  check_load_failure "a module without the library it needs" 'alone\fake_vendor.dll' "$(reason 126)" \
    "$(json_reason 126)" "{\"kind\": \"missing-dependency\", \"dependency\": \"fake_vendor_helper.dll\", \"searched\": r\"\"\"$looked\"\"\"}" <<END
  The module needs fake_vendor_helper.dll, which is in none of the folders searched: $looked.
  Reinstall the module's software, or add the folder that holds fake_vendor_helper.dll to PATH.
END
else
  check_load_failure "a module without the library it needs" ./alone/fake_vendor.so \
    "fake_vendor_helper.so: cannot open shared object file: No such file or directory" \
    '"fake_vendor_helper.so: cannot open shared object file: No such file or directory"' \
    '{"kind": "missing-dependency", "dependency": "fake_vendor_helper.so"}' <<END
  The module needs fake_vendor_helper.so, which the system cannot load.
  Reinstall the module's software, or add the folder that holds fake_vendor_helper.so to LD_LIBRARY_PATH.
END
fi

# The module's own DLL is there, beside it, but not the DLL that one needs,
# or only the other Windows build's: the DLL a level down is named, with the
# one that needs it.
if [ "$kind" = windows ]; then
  mkdir chain
  cp "$build_dir/chain/fake_chain.dll" "$build_dir/chain/fake_chain_middle.dll" chain/
  looked="Z:${work//\//\\}\\chain; ${searched#*; }"
  check_load_failure "a DLL of the module's without the DLL it needs" 'chain\fake_chain.dll' "$(reason 126)" \
    "$(json_reason 126)" "{\"kind\": \"missing-dependency\", \"dependency\": \"fake_chain_core.dll\", \"needed_by\": \"fake_chain_middle.dll\", \"searched\": r\"\"\"$looked\"\"\"}" <<END
  The module needs fake_chain_middle.dll, which needs fake_chain_core.dll, which is in none of the folders searched: $looked.
  Reinstall the module's software, or add the folder that holds fake_chain_core.dll to PATH.
END
  case $(basename "$build_dir") in
    win32) other_build=win64 bits=32 other=64 architecture=x86 other_architecture=x64 ;;
    *) other_build=win32 bits=64 other=32 architecture=x64 other_architecture=x86 ;;
  esac
  if [ -e "$build_dir/../$other_build/chain/fake_chain_core.dll" ]; then
    cp "$build_dir/../$other_build/chain/fake_chain_core.dll" chain/
    found="Z:${work//\//\\}\\chain\\fake_chain_core.dll"
    check_load_failure "a DLL of the module's with the other width's DLL it needs" 'chain\fake_chain.dll' \
      "$(reason 126)" "$(json_reason 126)" \
      "{\"kind\": \"missing-dependency\", \"dependency\": \"fake_chain_core.dll\", \"needed_by\": \"fake_chain_middle.dll\", \"found\": r\"\"\"$found\"\"\", \"found_architecture\": \"$other_architecture\", \"found_bits\": $other}" <<END
  The module needs fake_chain_middle.dll, which needs fake_chain_core.dll; the one found, $found, is $other-bit ($other_architecture), and this program is $bits-bit ($architecture).
  Reinstall the module's $bits-bit software, so that the $bits-bit fake_chain_core.dll is found first.
END
  fi
fi

# A module of the other width: the other Windows build's test module when it
# is built beside this one (the system's error 193), or on 64-bit Linux a
# 32-bit x86 shared object, its ELF header and one loadable segment.
other_width() {
  local bits=$1 other=$2 program_architecture=$3 module_architecture=$4 usual=$5 path=$6
  check_load_failure "a module of the other bitness ($bits-bit program)" "$path" \
    "$(reason 193 "$path: wrong ELF class: ELFCLASS32")" "$(json_reason 193 "$path: wrong ELF class: ELFCLASS32" "$path")" \
    "{\"kind\": \"wrong-architecture\", \"module_architecture\": \"$module_architecture\", \"module_bits\": $other, \"program_architecture\": \"$program_architecture\", \"program_bits\": $bits, \"usual_folders\": r\"\"\"$usual\"\"\"}" <<END
  The module is $other-bit ($module_architecture); this program is $bits-bit ($program_architecture).
  Use the $other-bit build of this tool, or the module's $bits-bit version.
  That version usually sits in $usual.
END
}
# --- Output that cannot be written ------------------------------------------

# lost_output NAME ERROR REDIRECTION ARGS...: the program run with its
# standard output sent as REDIRECTION says ("full", "closed", or "gone": a
# pipe whose reader, head -1, leaves after the first line). The run must
# end with exit code 4, one line on standard error naming ERROR (the
# system's words for errno), the module finalised, and no line of the
# program's in the module's log file (which, with standard output closed,
# could otherwise take its number).
lost_output() {
  start_case "$1" || return 0
  local error=$2 redirection=$3
  shift 3
  rm -f calls.log out.txt
  local rc
  case $redirection in
    full) "${run[@]}" "$@" > /dev/full 2> err.txt < /dev/null; rc=$? ;;
    closed) "${run[@]}" "$@" >&- 2> err.txt < /dev/null; rc=$? ;;
    gone) timeout 60 "${run[@]}" "$@" 2> err.txt < /dev/null | head -n 1 > out.txt; rc=${PIPESTATUS[0]} ;;
  esac
  [ "$rc" = 4 ] || fail "exit code $rc, expected 4"
  # A reader gone is seen by whichever comes first: the next write, or (where
  # the platform tells it) the idle watch's look at standard output.
  local said
  said=$(tr -d '\r' < err.txt)
  case $said in
    "[!] Standard output could not be written ($error); the run was ended.") ;;
    "[!] Standard output could not be written (its reader is gone); the run was ended.")
      [ "$redirection" = gone ] || fail "standard error: $(head -c 300 err.txt)" ;;
    *) fail "standard error: $(head -c 300 err.txt)" ;;
  esac
  [ "$(tail -n 1 calls.log 2> /dev/null)" = "C_Finalize NULL" ] || fail "not finalised: $(tail -n 3 calls.log)"
  grep -qv '^C_' calls.log && fail "the module's log holds other lines: $(grep -v '^C_' calls.log | head -3)"
  if [ "$redirection" = gone ]; then
    case $(tr -d '\r' < out.txt) in
      "PKCS#11 library: "* | '{"event":"start",'*) ;;
      *) fail "the reader did not get the first line: $(head -c 100 out.txt)" ;;
    esac
  fi
  grep -q -e "${USBKEY_PIN:-$secret_pin}" -e "$secret_pin" err.txt && fail "the PIN was printed"
  [ "$case_ok" = 1 ] && pass
}

# A token in every other pass: lines keep coming until one cannot be written.
for _ in $(seq 40); do printf 'pass\nslot 1\npass\n'; done > scenario.txt
# The C runtime of Windows (as Wine has it) says EINVAL for a write to a
# pipe without a reader.
reader_gone="Broken pipe"
[ "$kind" = windows ] && reader_gone="Invalid argument"
for form in "" -j; do
  lost_output "a full disk${form:+, in JSON}" "No space left on device" full $form -n -p "$secret_pin" "./fake_p11.$mod"
  lost_output "a closed standard output${form:+, in JSON}" "Bad file descriptor" closed $form -i 1 "./fake_p11.$mod"
  lost_output "a reader gone${form:+, in JSON}" "$reader_gone" gone $form -i 50 "./fake_p11.$mod"
done
: > scenario.txt

case $kind:$(basename "$build_dir") in
  windows:win32)
    if [ -e "$build_dir/../win64/fake_p11.dll" ]; then
      cp "$build_dir/../win64/fake_p11.dll" ./fake_p11_64.dll
      other_width 32 64 x86 x64 'C:\windows\SysWOW64 or under C:\Program Files (x86)' ./fake_p11_64.dll
    fi
    ;;
  windows:win64)
    if [ -e "$build_dir/../win32/fake_p11.dll" ]; then
      cp "$build_dir/../win32/fake_p11.dll" ./fake_p11_32.dll
      other_width 64 32 x64 x86 'C:\windows\System32 or under C:\Program Files' ./fake_p11_32.dll
    fi
    ;;
  native:*)
    if [ "$multiarch" = x86_64-linux-gnu ]; then
      printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\3\0\3\0\1\0\0\0\0\0\0\0\64\0\0\0\0\0\0\0\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0' > elf32.so
      printf '\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\124\0\0\0\124\0\0\0\5\0\0\0\0\20\0\0' >> elf32.so
      other_width 64 32 x64 x86 /usr/lib/x86_64-linux-gnu ./elf32.so
    fi
    ;;
esac

finish
