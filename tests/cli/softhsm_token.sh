# Sourced by the SoftHSM2 tests: a token of the test's own, in a temporary
# folder, and the slots as SoftHSM2's own tool shows them.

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
