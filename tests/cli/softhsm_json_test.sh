#!/usr/bin/env bash
# Runs the program in JSON mode against SoftHSM2 with the user PIN of a token
# set up for the test: SoftHSM2 decrypts OAEP with SHA-1 only and refuses the
# other two hashes with CKR_ARGUMENTS_BAD. Every line is read by Python's
# json, and by jq; GnuTLS's p11tool names the tokens by the events' URIs.
# Usage: softhsm_json_test.sh PROGRAM
set -u

program=$1

script_dir=$(cd "$(dirname "$0")" && pwd)
source "$script_dir/harness.sh"
source "$script_dir/softhsm_token.sh"
require_softhsm
require_installed /usr/bin/jq
require_installed /usr/bin/p11tool
module=$softhsm_module
make_softhsm_token || exit 1
blocks=$(softhsm_slots) || exit 1
IFS="|" read -r demo_slot _ demo_serial demo_firmware <<< "$(grep "|Demo Token|" <<< "$blocks")"
# softhsm2-util shows "2.6" where the tool shows "2.06".
demo_firmware=$(printf '%u.%02u' "${demo_firmware%%.*}" "${demo_firmware#*.}")
free_slot=$(grep -v "|Demo Token|" <<< "$blocks" | cut -d "|" -f 1)

# USBKEY_TEST_WRAPPER, when set, runs the program under a checker (valgrind).
(unset USBKEY_PIN; ${USBKEY_TEST_WRAPPER:-} "$program" --json --once -p 1234 "$module") > "$work/out.txt" 2> "$work/err.txt"
rc=$?
name="the run"
if [ "$rc" != 0 ]; then
  fail "exit code $rc"
elif [ -s "$work/err.txt" ]; then
  fail "standard error: $(head -c 300 "$work/err.txt")"
else
  pass
fi

cat > "$work/checks.py" <<END
assert names == ["start", "token", "token", "end"], names
assert events[0]["pin_given"] is True and events[0]["once"] is True, events[0]
free, demo = sorted(events[1:3], key=lambda event: event["slot"] != $free_slot)
assert free["slot"] == $free_slot and free["label"] == "" and free["serial"] == "", free
assert free["oaep"] == {"verdict": "token not initialised: not probed", "source": "token-flags"}, free["oaep"]
assert demo == dict(demo, slot=$demo_slot, label="Demo Token", manufacturer="SoftHSM project", model="SoftHSM v2",
                    serial="$demo_serial", firmware="$demo_firmware"), demo
assert free["uri"] == "pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=;token=", free
oaep = demo["oaep"]
assert oaep["verdict"] == "Supported" and oaep["source"] == "probe" and oaep["demo_ciphertext_length"] == 256, oaep
assert oaep["variants"] == [
    {"hash": "SHA-1", "status": "supported", "rv": 0, "rv_name": "CKR_OK", "road": "single-part",
     "decrypts_standard": True, "encrypts_standard": True},
    {"hash": "SHA-256", "status": "encrypt-failed", "rv": 7, "rv_name": None, "decrypts_standard": None, "decrypts_standard_not_run": "no-round-trip",
     "encrypts_standard": None, "encrypts_standard_not_run": "no-round-trip"},
    {"hash": "SHA-512", "status": "encrypt-failed", "rv": 7, "rv_name": None, "decrypts_standard": None, "decrypts_standard_not_run": "no-round-trip",
     "encrypts_standard": None, "encrypts_standard_not_run": "no-round-trip"}], oaep["variants"]
assert events[3]["reason"] == "once", events[3]
END
name="the events, as Python's json reads them"
if python3 "$script_dir/json_events.py" "$work/out.txt" native "$work/checks.py"; then
  pass
else
  fail "see above"
fi

# The free token is not probed: no variants of its own.
name="the refused variants, as jq reads them"
refused=$(jq -r 'select(.event == "token") | .oaep.variants[]? | select(.status != "supported") | "\(.hash) \(.rv)"' \
  "$work/out.txt" | sort -u | tr '\n' ' ')
if [ "$refused" == "SHA-256 7 SHA-512 7 " ]; then
  pass
else
  fail "jq reads otherwise: $refused"
fi

# p11tool lists only initialised tokens, so not the free slot's.
name="p11tool names the initialised tokens by the token events' URIs"
ours=$(jq -r 'select(.event == "token" and .label != "") | .uri' "$work/out.txt" | sort)
theirs=$(p11tool --provider "$module" --list-token-urls 2> "$work/p11tool.err" | sort)
if [ -n "$ours" ] && [ "$ours" == "$theirs" ]; then
  pass
else
  fail "ours: $ours; p11tool's: $theirs $(head -c 300 "$work/p11tool.err")"
fi

finish
