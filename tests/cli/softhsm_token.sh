# Sourced by the SoftHSM2 tests, after harness.sh: the module, a token of
# the test's own in a temporary folder, the slots as SoftHSM2's own tool
# shows them, and the output a once-mode run gives for them.

softhsm_module=/usr/lib/softhsm/libsofthsm2.so

# Skips the test where SoftHSM2 is not installed.
require_softhsm() {
  require_installed "$softhsm_module" /usr/bin/softhsm2-util
}

# Sets up $work with an initialised token ("Demo Token", user PIN 1234) and
# exports SOFTHSM2_CONF; removes the folder when the script exits.
make_softhsm_token() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/tokens"
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" \
    > "$work/softhsm2.conf"
  export SOFTHSM2_CONF="$work/softhsm2.conf"
  softhsm2-util --init-token --free --label "Demo Token" --so-pin 5678 --pin 1234 > /dev/null
}

# One line per slot, in slot order: "ID|label|serial|firmware". Slot IDs and
# serial numbers are chosen anew for every token. SoftHSM2 lists the
# initialised token and, beside it, a free uninitialised one; anything else
# ends the test.
softhsm_slots() {
  local slots
  slots=$(softhsm2-util --show-slots | awk '
    /^Slot [0-9]+$/ { slot = $2; in_token = 0 }
    /Token info:/ { in_token = 1 }
    in_token && /Firmware version:/ { firmware[slot] = $3 }
    in_token && /Serial number:/ { serial[slot] = $3 }
    in_token && /Label:/ { sub(/^ *Label: */, ""); sub(/ *$/, ""); label[slot] = $0 }
    END { for (s in firmware) printf "%s|%s|%s|%s\n", s, label[s], serial[s], firmware[s] }' | sort -n)
  if [ "$(echo "$slots" | wc -l)" != 2 ] || ! echo "$slots" | grep -q "|Demo Token|"; then
    echo "FAIL: expected the demo token and a free slot, got: $slots" >&2
    exit 1
  fi
  echo "$slots"
}

# The verdicts of SoftHSM2's two tokens. Without a PIN, the mechanism list
# decides, and it lists OAEP. With the PIN, the demo token passes SHA-1 and
# shows the demo; SoftHSM2's free token is not initialised, so it is not
# probed (SoftHSM2 would refuse a session on it).
# The demo's ciphertext is random: its 48 hexadecimal digits show as
# $ciphertext_mark (see mask_ciphertext).
ciphertext_mark='<48 hex digits>'
mechanism_list_verdict=$(verdict_line "Supported")
demo_verdict=$(verdict_line "Supported"
  printf '  OAEP encrypt/decrypt demo (RSA-2048):\n'
  printf '    %-12s "%s" (32 bytes)\n' "input" "OAEP encrypt/decrypt test data!"
  printf '    %-12s%s...  (256 bytes)\n' "ciphertext" "$ciphertext_mark"
  printf '    %-12s MATCH - decrypt equals input, OAEP encrypt/decrypt OK\n' "result")
not_run_verdict=$(verdict_line "token not initialised: not probed")

# The output file $1 with the demo's ciphertext digits replaced by
# $ciphertext_mark; its lines may end in CR LF.
mask_ciphertext() {
  sed -E "s/^(    ciphertext  )[0-9A-F]{48}(\.\.\.  \(256 bytes\)\r?)$/\1$ciphertext_mark\2/" "$1"
}

# The whole output of a once-mode run on module path $1 over the slots
# listed in $slots (softhsm_slots): the free token's block with verdict
# lines $2, the demo token's with $3, in slot order.
softhsm_once_output() {
  local module_path=$1 free_verdict=$2 demo_verdict=$3 slot label serial firmware
  watch_head "$module_path" 2000
  while IFS="|" read -r slot label serial firmware; do
    token_identity "$slot" "$label" "SoftHSM project" "SoftHSM v2" "$serial" "$firmware"
    if [ "$label" = "Demo Token" ]; then echo "$demo_verdict"; else echo "$free_verdict"; fi
    echo
  done <<< "$slots"
  printf 'Exited.\n'
}
