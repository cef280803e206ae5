#!/usr/bin/env bash
# Runs the Windows program under Wine against SoftHSM2 built for Windows: a
# real module, written by others, that shares none of our headers. The token
# is made by the Linux softhsm2-util in a folder of the test's own; the
# Windows DLL reads the same token files, and the Linux tools check that the
# runs left the token's objects as they were.
# Usage: windows_softhsm_test.sh PROGRAM.exe softhsm2.dll [WINE_COMMAND...]
# WINE_COMMAND defaults to "wine"; WINEPREFIX and WINEDEBUG come from the
# caller.
set -u

absolute() {
  echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}
program=$(absolute "$1")
dll=$(absolute "$2")
shift 2
wine=("${@:-wine}")

source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/softhsm_token.sh"
# The program and the DLL are the caller's builds: missing, they are its
# fault. The Linux SoftHSM2 and OpenSC's tools make and check the token.
for file in "$program" "$dll"; do
  [ -e "$file" ] || { echo "FAIL: missing: $file"; exit 1; }
done
require_softhsm
require_installed /usr/bin/pkcs11-tool
linux_module=$softhsm_module
make_softhsm_token || exit 1
unset USBKEY_PIN

# Wine maps the Unix root to drive Z:.
windows_path() {
  local path=${1//\//\\}
  echo "Z:$path"
}
# SoftHSM2 for Windows reads the same token folder through its Windows path.
{
  grep -v '^directories.tokendir' "$SOFTHSM2_CONF"
  printf 'directories.tokendir = %s\n' "$(windows_path "$work/tokens")"
} > "$work/softhsm2-windows.conf"
windows_conf=$(windows_path "$work/softhsm2-windows.conf")
module=$(windows_path "$dll")

# A key pair stored on the token before the runs: the probe generates its
# own keys, and must leave these alone.
pkcs11-tool --module "$linux_module" --token-label "Demo Token" --login --pin 1234 \
  --keypairgen --key-type rsa:2048 --id 01 --label stored > /dev/null 2>&1 ||
  { echo "FAIL: pkcs11-tool could not store a key pair"; exit 1; }
list_objects() {
  pkcs11-tool --module "$linux_module" --token-label "Demo Token" --login --pin 1234 --list-objects 2> /dev/null
}
objects_before=$(list_objects)
if [ "$(grep -c "Key Object; RSA" <<< "$objects_before")" != 2 ]; then
  echo "FAIL: the stored key pair is not listed: $objects_before"
  exit 1
fi

# The slots as the Linux softhsm2-util sees them: the initialised token and
# the free one, in slot order.
slots=$(softhsm_slots) || exit 1

wrong_pin=$(verdict_line "probe error (0x000000A0)")

# run NAME DIRECTORY MODULE_PATH FREE_VERDICT DEMO_VERDICT [ENV=VALUE...] -- [ARGS...]
# Runs the program in once mode from DIRECTORY with the extra environment
# and arguments, and compares its whole output (CR LF line ends, ciphertext
# masked) and exit code 0 with softhsm_once_output.
run() {
  name=$1
  selected || return 0
  local directory=$2 module_path=$3 free_verdict=$4 demo_verdict=$5
  shift 5
  local environment=()
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  shift
  (cd "$directory" && env SOFTHSM2_CONF="$windows_conf" "${environment[@]}" \
    "${wine[@]}" "$program" -n "$@" "$module_path" > "$work/out.txt" 2> "$work/err.txt" < /dev/null)
  local rc=$?
  softhsm_once_output "$module_path" "$free_verdict" "$demo_verdict" | sed 's/$/\r/' > "$work/expected.txt"
  mask_ciphertext "$work/out.txt" > "$work/got.txt"
  if ! cmp -s "$work/expected.txt" "$work/got.txt"; then
    fail "output differs"
    diff -u "$work/expected.txt" "$work/got.txt" | cat -A | head -60
  elif [ "$rc" != 0 ]; then
    fail "exit code $rc, expected 0; standard error: $(head -c 500 "$work/err.txt")"
  else
    pass
  fi
}

run "no PIN: identities, and the verdict from the mechanism list" \
  "$work" "$module" "$mechanism_list_verdict" "$mechanism_list_verdict" --
run "PIN on the command line: SHA-1 passes on the real token" \
  "$work" "$module" "$not_run_verdict" "$demo_verdict" -- -p 1234
run "PIN from USBKEY_PIN" \
  "$work" "$module" "$not_run_verdict" "$demo_verdict" USBKEY_PIN=1234 --
run "wrong PIN: the login fails (CKR_PIN_INCORRECT), no key is made" \
  "$work" "$module" "$not_run_verdict" "$wrong_pin" USBKEY_PIN=9999 --
# A bare file name goes to the system's DLL search, which looks in the
# current folder too.
run "the bare DLL name, from the module's folder" \
  "$(dirname "$dll")" softhsm2.dll "$mechanism_list_verdict" "$mechanism_list_verdict" --

name="the token's objects are unchanged, as the Linux tools read them"
objects_after=$(list_objects)
if [ "$objects_after" == "$objects_before" ]; then
  pass
else
  fail "they changed"
  diff -u <(echo "$objects_before") <(echo "$objects_after")
fi

finish
