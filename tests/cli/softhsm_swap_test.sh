#!/usr/bin/env bash
# A token swapped in a reader between two passes, against SoftHSM2: the
# pass-through module shows SoftHSM2's first initialised token in one slot,
# ID 0, as a card reader does, and makes SoftHSM2 read its token folder
# again when asked (SoftHSM2 reads it only at C_Initialize). The token is
# deleted and made again with another label between two passes; the watch
# must report the old token's removal and the new token's arrival in slot 0.
# Usage: softhsm_swap_test.sh PROGRAM BUILD_DIR
set -u

program=$1
build_dir=$(cd "$2" && pwd)
passthrough=$build_dir/passthrough_p11.so

source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/softhsm_token.sh"
require_softhsm
[ -e "$passthrough" ] || { echo "FAIL: missing: $passthrough"; exit 1; }
make_softhsm_token || exit 1
unset USBKEY_PIN
export PASSTHROUGH_MODE=one_reader PASSTHROUGH_REREAD=$work/reread PASSTHROUGH_LOG=$work/passthrough.log

serial_of() {
  softhsm2-util --show-slots | awk -v label="$1" '
    /Serial number:/ { serial = $3 }
    /Label:/ { sub(/^ *Label: */, ""); sub(/ *$/, ""); if ($0 == label) print serial }'
}

# Waits (up to 20 s) until the output holds the line.
wait_for_line() {
  for _ in $(seq 2000); do
    grep -qF -- "$1" "$work/out.txt" && return 0
    sleep 0.01
  done
  return 1
}

token_block() {
  token_identity 0 "$1" "SoftHSM project" "SoftHSM v2" "$2" 2.6
  verdict_line "Supported"
  echo
}

name="a token deleted and made again with another label between two passes"
serial_a=$(serial_of "Demo Token")
${USBKEY_TEST_WRAPPER:-} "$program" -i 200 "$passthrough" > "$work/out.txt" 2>&1 &
pid=$!
wait_for_line "Token label      Demo Token" || fail "the first token was not reported"
sleep 0.5  # a few idle passes
softhsm2-util --delete-token --token "Demo Token" > /dev/null
softhsm2-util --init-token --free --label "Other Token" --so-pin 5678 --pin 1234 > /dev/null
serial_b=$(serial_of "Other Token")
touch "$work/reread"
wait_for_line "Token label      Other Token" || fail "the new token was not reported"
kill -INT "$pid"
wait "$pid"
rc=$?
expected="$(watch_head "$passthrough" 200)

$(token_block "Demo Token" "$serial_a")

[-] Token removed (Slot ID 0)

$(token_block "Other Token" "$serial_b")

Exited."
if [ "$rc" != 0 ]; then fail "exit code $rc"; cat "$work/out.txt";
elif [ "$(cat "$work/out.txt")" != "$expected" ]; then fail "output differs"; diff -u <(echo "$expected") "$work/out.txt";
elif ! grep -q '^reread' "$work/passthrough.log"; then fail "SoftHSM2 did not read its tokens again";
else pass; fi

finish
