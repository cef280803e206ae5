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
linux_module=/usr/lib/softhsm/libsofthsm2.so
for file in "$program" "$dll" "$linux_module"; do
  [ -e "$file" ] || { echo "missing: $file"; exit 1; }
done

source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/softhsm_token.sh"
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
  { echo "pkcs11-tool could not store a key pair"; exit 1; }
list_objects() {
  pkcs11-tool --module "$linux_module" --token-label "Demo Token" --login --pin 1234 --list-objects 2> /dev/null
}
objects_before=$(list_objects)
if [ "$(grep -c "Key Object; RSA" <<< "$objects_before")" != 2 ]; then
  echo "the stored key pair is not listed: $objects_before"
  exit 1
fi

# The slots as the Linux softhsm2-util sees them: the initialised token and
# the free one, in slot order.
slots=$(softhsm_slots) || exit 1

# The ciphertext is random: the output is compared with its hexadecimal
# digits replaced by this mark, which only 48 upper-case digits earn.
ciphertext_mark='<48 hex digits>'

# The verdicts each token's block ends with.
mechanism_list='
  OAEP Algorithm   Supported'
demo='
  OAEP Algorithm   Supported
  OAEP encrypt/decrypt demo (RSA-2048):
    input        "OAEP encrypt/decrypt test data!" (32 bytes)
    ciphertext  <48 hex digits>...  (256 bytes)
    result       MATCH - decrypt equals input, OAEP encrypt/decrypt OK'
wrong_pin='
  OAEP Algorithm   probe error (0x000000A0)'
# SoftHSM2 refuses a session on its free, uninitialised token: the probe
# stops before any variant has run, with the module's answer.
not_run='
  OAEP Algorithm   probe error (0x000000E1 (=CKR_TOKEN_NOT_RECOGNIZED))'

# The whole output of a once-mode run on module path $1: the free token's
# block with verdict $2, the demo token's with verdict $3, in slot order.
expected_output() {
  local slot label serial firmware verdict
  cat <<END
PKCS#11 library: $1

Waiting for Token insertion... (Ctrl+C to exit, poll interval 2000 ms)

END
  while IFS="|" read -r slot label serial firmware; do
    if [ "$label" = "Demo Token" ]; then verdict=$3; else verdict=$2; fi
    cat <<END
[+] Token Info (Slot ID $slot)
  Token label      ${label:-(empty)}
  Token vendor     SoftHSM project
  Token model      SoftHSM v2
  Serial number    ${serial:-(empty)}
  Versions         FW $(printf '%u.%02u' "${firmware%%.*}" "${firmware#*.}")
$verdict

END
  done <<< "$slots"
  echo "Exited."
}

# run NAME DIRECTORY MODULE_PATH FREE_VERDICT DEMO_VERDICT [ENV=VALUE...] -- [ARGS...]
# Runs the program in once mode from DIRECTORY with the extra environment
# and arguments, and compares its whole output (CR LF line ends, ciphertext
# masked) and exit code 0 with expected_output.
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
  expected_output "$module_path" "$free_verdict" "$demo_verdict" | sed 's/$/\r/' > "$work/expected.txt"
  sed -E "s/^(    ciphertext  )[0-9A-F]{48}(\.\.\.  \(256 bytes\)\r)$/\1$ciphertext_mark\2/" "$work/out.txt" \
    > "$work/got.txt"
  local ok=1
  if ! cmp -s "$work/expected.txt" "$work/got.txt"; then
    echo "FAIL: $name: output differs"
    diff -u "$work/expected.txt" "$work/got.txt" | cat -A | head -60
    ok=0
  fi
  if [ "$rc" != 0 ]; then
    echo "FAIL: $name: exit code $rc, expected 0; standard error: $(head -c 500 "$work/err.txt")"
    ok=0
  fi
  if [ "$ok" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

run "no PIN: identities, and the verdict from the mechanism list" \
  "$work" "$module" "$mechanism_list" "$mechanism_list" --
run "PIN on the command line: SHA-1 passes on the real token" \
  "$work" "$module" "$not_run" "$demo" -- -p 1234
run "PIN from USBKEY_PIN" \
  "$work" "$module" "$not_run" "$demo" USBKEY_PIN=1234 --
run "wrong PIN: the login fails (CKR_PIN_INCORRECT), no key is made" \
  "$work" "$module" "$not_run" "$wrong_pin" USBKEY_PIN=9999 --
# A bare file name goes to the system's DLL search, which looks in the
# current folder too.
run "the bare DLL name, from the module's folder" \
  "$(dirname "$dll")" softhsm2.dll "$mechanism_list" "$mechanism_list" --

name="the token's objects are unchanged, as the Linux tools read them"
objects_after=$(list_objects)
if [ "$objects_after" == "$objects_before" ]; then
  passed=$((passed + 1))
else
  echo "FAIL: $name"
  diff -u <(echo "$objects_before") <(echo "$objects_after")
  failed=$((failed + 1))
fi

finish
