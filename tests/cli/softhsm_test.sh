#!/usr/bin/env bash
# Runs the program against SoftHSM2, a real Cryptoki module, with a token
# set up in a folder of the test's own. Usage: softhsm_test.sh PROGRAM
set -u

program=$1
module=/usr/lib/softhsm/libsofthsm2.so
if [ ! -e "$module" ]; then
  echo "SoftHSM2 is not installed ($module)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > "$work/softhsm2.conf"
export SOFTHSM2_CONF="$work/softhsm2.conf"
softhsm2-util --init-token --free --label "Demo Token" --so-pin 5678 --pin 1234 > /dev/null || exit 1

passed=0
failed=0

expect_output() {
  local name=$1 want_rc=$2 rc=$3 expected=$4 got=$5
  if [ "$got" == "$expected" ] && [ "$rc" = "$want_rc" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name (exit code $rc, expected $want_rc)"
    diff -u <(echo "$expected") <(echo "$got")
    failed=$((failed + 1))
  fi
}

# The slots and tokens as SoftHSM2's own tool shows them: slot IDs and
# serial numbers are chosen anew for every token.
token_block() {
  local slot=$1 label=$2 serial=$3 firmware=$4
  printf '[+] Token Info (Slot ID %s)\n' "$slot"
  printf '  %-16s %s\n' "Token label" "${label:-(empty)}" "Token vendor" "SoftHSM project" \
    "Token model" "SoftHSM v2" "Serial number" "${serial:-(empty)}"
  printf '  %-16s FW %u.%02u\n\n' "Versions" "${firmware%%.*}" "${firmware#*.}"
  # Without a PIN the verdict comes from the mechanism list, which lists OAEP.
  printf '  %-16s %s\n\n' "OAEP Algorithm" "Supported"
}
blocks=$(softhsm2-util --show-slots | awk '
  /^Slot [0-9]+$/ { slot = $2; in_token = 0 }
  /Token info:/ { in_token = 1 }
  in_token && /Firmware version:/ { firmware[slot] = $3 }
  in_token && /Serial number:/ { serial[slot] = $3 }
  in_token && /Label:/ { sub(/^ *Label: */, ""); sub(/ *$/, ""); label[slot] = $0 }
  END { for (s in firmware) printf "%s|%s|%s|%s\n", s, label[s], serial[s], firmware[s] }' | sort -n)
[ "$(echo "$blocks" | wc -l)" = 2 ] || { echo "FAIL: expected two SoftHSM2 slots, got: $blocks"; exit 1; }
expected_blocks=$(while IFS="|" read -r slot label serial firmware; do
  token_block "$slot" "$label" "$serial" "$firmware"
done <<< "$blocks")

out=$(unset USBKEY_PIN; "$program" -n "$module" 2>&1)
expect_output "once mode shows both tokens" 0 $? "PKCS#11 library: $module

Waiting for Token insertion... (Ctrl+C to exit, poll interval 2000 ms)

$expected_blocks

Exited." "$out"
echo "$blocks" | grep -q "Demo Token" || { echo "FAIL: the initialised token is not among the slots"; failed=$((failed + 1)); }

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
