#!/usr/bin/env bash
# Runs the OAEP probe against SoftHSM2, a real Cryptoki module: directly, and
# through the pass-through module, whose modes make SoftHSM2 behave like a
# weaker token so that the probe's other roads run against real RSA.
# Usage: softhsm_probe_test.sh PROGRAM BUILD_DIR
set -u

program=$1
build_dir=$(cd "$2" && pwd)
passthrough=$build_dir/passthrough_p11.so
spy=/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so

source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/softhsm_token.sh"
require_softhsm
require_installed "$spy" /usr/bin/pkcs11-tool
# The pass-through is this build's own: missing, it is a fault of the build.
[ -e "$passthrough" ] || { echo "FAIL: missing: $passthrough"; exit 1; }
module=$softhsm_module
make_softhsm_token || exit 1
unset USBKEY_PIN PASSTHROUGH_MODE PASSTHROUGH_TARGET PASSTHROUGH_LOG PKCS11SPY PKCS11SPY_OUTPUT

# The initialised token is "Demo Token"; the other slot holds the
# uninitialised one that SoftHSM2 always lists.
slots=$(softhsm_slots) || exit 1

# Runs the program in once mode on module $1 (extra environment before it,
# as for env) and compares its output, with the ciphertext masked, and its
# exit code 0 with what softhsm_once_output gives for verdicts $2 and $3.
# Leaves the raw output in $work/out.txt.
run_once() {
  local module_path=${@: -3:1} free_verdict=${@: -2:1} demo_verdict=${@: -1:1}
  local environment=("${@:1:$#-3}") rc
  # USBKEY_TEST_WRAPPER, when set, runs the program under a checker (valgrind).
  env "${environment[@]}" ${USBKEY_TEST_WRAPPER:-} "$program" -n "$module_path" > "$work/out.txt" 2>&1
  rc=$?
  local got expected
  got=$(mask_ciphertext "$work/out.txt")
  expected=$(softhsm_once_output "$module_path" "$free_verdict" "$demo_verdict")
  if [ "$got" == "$expected" ] && [ "$rc" = 0 ]; then
    return 0
  fi
  fail "output or exit code $rc"
  diff -u <(echo "$expected") <(echo "$got")
  return 1
}

# What the initialised token holds, as pkcs11-tool lists it.
list_objects() {
  pkcs11-tool --module "$module" --token-label "Demo Token" --login --pin 1234 --list-objects 2> /dev/null
}

expect_objects_unchanged() {
  local after
  after=$(list_objects)
  [ "$after" == "$1" ] || { fail "the token's objects changed"; diff -u <(echo "$1") <(echo "$after"); return 1; }
}

# Every session opened is closed, and every key handle generated is
# destroyed. Reads "open|close|generated|destroyed HANDLE" lines.
expect_balanced() {
  local events=$1 opened closed generated destroyed
  opened=$(awk '$1 == "open" { print $2 }' <<< "$events" | sort)
  closed=$(awk '$1 == "close" { print $2 }' <<< "$events" | sort)
  generated=$(awk '$1 == "generated" { print $2 }' <<< "$events" | sort)
  destroyed=$(awk '$1 == "destroyed" { print $2 }' <<< "$events" | sort)
  [ -n "$opened" ] || { fail "no session was opened"; return 1; }
  [ "$opened" == "$closed" ] || { fail "sessions opened: $(echo $opened), closed: $(echo $closed)"; return 1; }
  [ "$generated" == "$destroyed" ] || {
    fail "keys generated: $(echo $generated), destroyed: $(echo $destroyed)"
    return 1
  }
}

# The events of the pass-through's own log, counting calls the real module
# answered with CKR_OK.
passthrough_events() {
  awk '/rv=0x0 by=module/ {
      for (i = 2; i <= NF; i++) { split($i, field, "="); value[field[1]] = field[2] }
      if ($1 == "C_OpenSession") print "open", value["session"]
      if ($1 == "C_CloseSession") print "close", value["session"]
      if ($1 == "C_GenerateKeyPair") { print "generated", value["public"]; print "generated", value["private"] }
      if ($1 == "C_DestroyObject") print "destroyed", value["object"]
    }' "$1"
}

# The same events from a pkcs11-spy log, which records each call as a block
# ending in "Returned:  <rv> <name>".
spy_events() {
  awk '/^[0-9]+: C_/ { call = $2; n = 0 }
    /\[out\] \*phSession = / || /\[in\] hSession = / { session = $NF }
    /\[out\] hPublicKey = / { key[n++] = $NF }
    /\[out\] hPrivateKey = / { key[n++] = $NF }
    /\[in\] hObject = / { object = $NF }
    /^Returned: +0 CKR_OK/ {
      if (call == "C_OpenSession") print "open", session
      if (call == "C_CloseSession") print "close", session
      if (call == "C_GenerateKeyPair") { print "generated", key[0]; print "generated", key[1] }
      if (call == "C_DestroyObject") print "destroyed", object
    }' "$1"
}

# pkcs11-spy never frees some of its own blocks; under AddressSanitizer the
# leak check would blame them on the run. The runs through it skip that
# check, every other run keeps it.
spy_asan_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# ---- Directly against SoftHSM2

name="PIN from the environment: SHA-1 passes, SHA-256 and SHA-512 are refused (CKR_ARGUMENTS_BAD)"
before=$(list_objects)
run_once USBKEY_PIN=1234 "$module" "$not_run_verdict" "$demo_verdict" && expect_objects_unchanged "$before" &&
  pass

name="wrong PIN"
run_once USBKEY_PIN=9999 "$module" "$not_run_verdict" "$(verdict_line "probe error (0x000000A0)")" &&
  pass

# The same run seen by pkcs11-spy, between the program and SoftHSM2.
name="PIN run under pkcs11-spy: every session closed, every generated key destroyed"
run_once USBKEY_PIN=1234 ASAN_OPTIONS="$spy_asan_options" PKCS11SPY="$module" PKCS11SPY_OUTPUT="$work/spy.log" "$spy" \
  "$not_run_verdict" "$demo_verdict" && expect_balanced "$(spy_events "$work/spy.log")" &&
  pass

# ---- Through the pass-through module

log=$work/passthrough.log

# Runs through the pass-through with the modes $1 and the PIN 1234, with the
# pass-through's log fresh in $log, expecting "Supported" and the demo.
run_modes() {
  rm -f "$log"
  run_once USBKEY_PIN=1234 PASSTHROUGH_MODE="$1" PASSTHROUGH_LOG="$log" "$passthrough" \
    "$not_run_verdict" "$demo_verdict" && expect_balanced "$(passthrough_events "$log")"
}

# Succeeds when the log holds a line matching each pattern, in this order.
log_has_in_order() {
  patterns=$(printf '%s\n' "$@") awk '
    BEGIN { n = split(ENVIRON["patterns"], want, "\n"); i = 1 }
    i <= n && $0 ~ want[i] { i++ }
    END { exit i <= n }' "$log"
}

name="empty PIN through the pass-through: the mechanism list decides, no session is opened"
rm -f "$log"
run_once USBKEY_PIN= PASSTHROUGH_LOG="$log" "$passthrough" "$mechanism_list_verdict" "$mechanism_list_verdict" &&
  { [ ! -s "$log" ] || { fail "the pass-through saw: $(cat "$log")"; false; }; } &&
  pass

name="refuse_oaep_decrypt: the raw road on real RSA"
run_modes refuse_oaep_decrypt &&
  { log_has_in_order "^C_DecryptInit .*mechanism=0x9 .*rv=0x70 by=passthrough" \
      "^C_DecryptInit .*mechanism=0x3 .*rv=0x0 by=module" "^C_Decrypt .*mechanism=0x3 .*length=256 rv=0x0 " ||
    { fail "no raw decryption after the refused OAEP one"; false; }; } &&
  pass

# Read from the run just above: its output and the pass-through's log.
name="the demo shows the start of the ciphertext the module returned"
demo_digits=$(sed -n -E 's/^    ciphertext  ([0-9A-F]{48})\.\.\..*/\1/p' "$work/out.txt")
first_encryption=$(sed -n -E '/^C_Encrypt .* rv=0x0 /{s/.* head=([0-9A-F]*) .*/\1/p;q}' "$log")
if [ -n "$demo_digits" ] && [ "$demo_digits" == "$first_encryption" ]; then
  pass
else
  fail "demo $demo_digits, first ciphertext $first_encryption"
fi

# SoftHSM2 keeps a decryption open after the C_DecryptUpdate it does not
# support (0x54), and refuses the next C_DecryptInit with 0x90: the probe ends
# that decryption and goes on to the raw road.
name="corrupt_oaep_decrypt: the decryption left open by a failed C_DecryptUpdate is ended"
run_modes corrupt_oaep_decrypt &&
  { log_has_in_order "^C_Decrypt .*mechanism=0x9 .*rv=0x[1-9A-F]" "^C_DecryptUpdate .*rv=0x54 by=module" \
      "^C_DecryptInit .*mechanism=0x3 .*rv=0x90 by=module" "^C_DecryptInit .*mechanism=0x3 .*rv=0x0 by=module" \
      "^C_Decrypt .*mechanism=0x3 .*length=256 rv=0x0 " ||
    { fail "no raw decryption after the decryption left open"; grep "^C_Decrypt" "$log"; false; }; } &&
  pass

name="refuse_oaep_decrypt,drop_leading_zero: the raw result comes back one byte short"
run_modes refuse_oaep_decrypt,drop_leading_zero &&
  { log_has_in_order "^C_Decrypt .*mechanism=0x3 .*length=255 rv=0x0 by=passthrough" ||
    { fail "no shortened raw result"; false; }; } &&
  pass

name="refuse_session_keygen: token objects are generated, and destroyed"
before=$(list_objects)
run_modes refuse_session_keygen &&
  { log_has_in_order "^C_GenerateKeyPair .*token=0 .*rv=0xD1 by=passthrough" \
      "^C_GenerateKeyPair .*token=1 .*rv=0x0 by=module" || { fail "no token objects generated"; false; }; } &&
  expect_objects_unchanged "$before" && pass

# The same mode seen by pkcs11-spy, between the pass-through and SoftHSM2.
name="refuse_session_keygen under pkcs11-spy: the token objects are destroyed"
rm -f "$work/spy.log"
run_once USBKEY_PIN=1234 ASAN_OPTIONS="$spy_asan_options" PASSTHROUGH_MODE=refuse_session_keygen \
  PASSTHROUGH_TARGET="$spy" PKCS11SPY="$module" PKCS11SPY_OUTPUT="$work/spy.log" "$passthrough" \
  "$not_run_verdict" "$demo_verdict" &&
  expect_balanced "$(spy_events "$work/spy.log")" && pass

name="refuse_keygen: the stored key pair is used and left in place"
pkcs11-tool --module "$module" --token-label "Demo Token" --login --pin 1234 \
  --keypairgen --key-type rsa:2048 --id 01 > /dev/null 2>&1 || fail "pkcs11-tool could not store a key pair"
before=$(list_objects)
[ "$(grep -c "Key Object; RSA" <<< "$before")" = 2 ] || fail "the stored key pair is not listed: $before"
run_modes refuse_keygen &&
  { ! grep -q "^C_DestroyObject" "$log" || { fail "a key was destroyed: $(grep "^C_DestroyObject" "$log")"; false; }; } &&
  expect_objects_unchanged "$before" && pass

name="sha256_encrypt,refuse_oaep_decrypt: the SHA-256 ciphertext goes the raw road"
run_modes sha256_encrypt,refuse_oaep_decrypt &&
  { log_has_in_order "^C_Encrypt .*rv=0x0 by=passthrough" "^C_DecryptInit .*mechanism=0x3 .*rv=0x0 by=module" \
      "^C_Decrypt .*mechanism=0x3 .*length=256 rv=0x0 " "^C_EncryptInit .*hash=0x270 " ||
    { fail "no raw decryption of the SHA-256 ciphertext"; false; }; } &&
  pass

# With SHA-1 refused, only the SHA-256 variant can pass: "Supported" is then
# the tool's own SHA-256 check accepting a block that real RSA decrypted, and
# the demo is that variant's.
name="refuse_sha1_encrypt,sha256_encrypt,refuse_oaep_decrypt: the software check passes SHA-256"
run_modes refuse_sha1_encrypt,sha256_encrypt,refuse_oaep_decrypt &&
  { demo_digits=$(sed -n -E 's/^    ciphertext  ([0-9A-F]{48})\.\.\..*/\1/p' "$work/out.txt")
    grep -q "^C_Encrypt .* head=$demo_digits rv=0x0 by=passthrough" "$log" ||
      { fail "the demo is not the SHA-256 ciphertext"; false; }; } &&
  pass

finish
