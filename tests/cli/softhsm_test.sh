#!/usr/bin/env bash
# Runs the program against SoftHSM2, a real Cryptoki module, with a token
# set up in a folder of the test's own. Usage: softhsm_test.sh PROGRAM
set -u

program=$1

source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/softhsm_token.sh"
require_softhsm
module=$softhsm_module
make_softhsm_token || exit 1

expect_output() {
  local name=$1 want_rc=$2 rc=$3 expected=$4 got=$5
  if [ "$got" == "$expected" ] && [ "$rc" = "$want_rc" ]; then
    pass
  else
    fail "exit code $rc, expected $want_rc"
    diff -u <(echo "$expected") <(echo "$got")
  fi
}

token_block() {
  token_identity "$1" "$2" "SoftHSM project" "SoftHSM v2" "$3" "$4"
  # Without a PIN the verdict comes from the mechanism list, which lists OAEP.
  verdict_line "Supported"
  echo
}
blocks=$(softhsm_slots) || exit 1
expected_blocks=$(while IFS="|" read -r slot label serial firmware; do
  token_block "$slot" "$label" "$serial" "$firmware"
done <<< "$blocks")

# USBKEY_TEST_WRAPPER, when set, runs the program under a checker (valgrind).
out=$(unset USBKEY_PIN; ${USBKEY_TEST_WRAPPER:-} "$program" -n "$module" 2>&1)
expect_output "once mode shows both tokens" 0 $? "PKCS#11 library: $module

Waiting for Token insertion... (Ctrl+C to exit, poll interval 2000 ms)

$expected_blocks

Exited." "$out"

finish
