#!/usr/bin/env bash
# The watch woken by a real PC/SC stack: pcscd with vsmartcard's virtual
# reader, a virtual card put in and taken out (one that OpenSC reads as a
# token, virtual_token.py), OpenSC's module. pcscd runs in
# a mount namespace of its own, with a private /run, so that the machine's
# socket is never touched, and a network namespace of its own, so that the
# virtual card reaches this reader and no other (vpcd listens on a fixed
# port); it and the card are stopped by their PIDs.
# Usage: pcsc_stack_test.sh PROGRAM
set -u

program=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
source "$(dirname "$0")/harness.sh"

module=/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so
vpcd_driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
vicc_package=/usr/lib/python3/site-packages/virtualsmartcard
command -v pcscd > /dev/null || skip "pcscd is not installed"
[ -e "$vpcd_driver" ] || skip "vsmartcard's virtual reader (vsmartcard-vpcd) is not installed"
[ -d "$vicc_package" ] || skip "vsmartcard's virtual card (python3-virtualsmartcard) is not installed"
[ -e "$module" ] || skip "OpenSC's module (opensc-pkcs11) is not installed"
/usr/bin/python3 -c 'import Cryptodome' 2> /dev/null || skip "the virtual card needs python3-pycryptodome"

# In the namespace, run this script again with the stage's name.
if [ "${PCSC_STACK_STAGE:-}" != inside ]; then
  namespace=(unshare -mn)
  [ "$(id -u)" = 0 ] || namespace=(unshare -rmn)
  "${namespace[@]}" true 2> /dev/null || skip "no mount and network namespace can be made here"
  PCSC_STACK_STAGE=inside exec "${namespace[@]}" bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
mount -t tmpfs tmpfs /run || skip "no private /run"
ip link set lo up || skip "no loopback in the private network"
mkdir -p /run/pcscd

# The virtual card: vsmartcard's Python card with a PKCS#15 application
# (virtual_token.py). Debian's pycryptodome is named Cryptodome; the card
# imports it as Crypto.
mkdir shim && ln -s /usr/lib/python3/dist-packages/Cryptodome shim/Crypto
insert_card() {
  PYTHONPATH="$vicc_package:$work/shim" /usr/bin/python3 "$here/virtual_token.py" > vicc.log 2>&1 &
  card=$!
  pids+=("$card")
}

# OpenSC with its default card driver alone, which reads that application
# at once; with all its drivers it would try each on the card first.
cat > opensc.conf << 'EOF'
app default {
  enable_default_driver = yes;
  card_drivers = default;
}
EOF
export OPENSC_CONF=$work/opensc.conf

# Waits (up to 15 s, a quarter of the interval) for a line in out.txt.
wait_for_line() {
  for _ in $(seq 1500); do
    grep -q "$1" out.txt 2> /dev/null && return 0
    sleep 0.01
  done
  return 1
}

pcscd -f > pcscd.log 2>&1 &
pids+=("$!")
for _ in $(seq 500); do
  [ -S /run/pcscd/pcscd.comm ] && break
  sleep 0.01
done

"$program" -i 60000 "$module" > out.txt 2> err.txt &
watch=$!
pids+=("$watch")
wait_for_line "Waiting for Token insertion" || fail "the watch did not start"

name="a virtual card put in shows long before the interval ends"
echo "insert $(date +%T.%N)"; insert_card
if wait_for_line "Token Info (Slot ID"; then echo "arrival $(date +%T.%N)"; pass; else fail "no arrival within 15 s"; cat out.txt; fi

name="the card taken out shows long before the interval ends"
kill "$card"
wait "$card" 2> /dev/null
if wait_for_line "Token removed (Slot ID"; then echo "removal $(date +%T.%N)"; pass; else fail "no removal within 15 s"; cat out.txt; fi

name="SIGINT ends the idle watch at once with the shut-down"
kill -INT "$watch"
for _ in $(seq 1000); do
  kill -0 "$watch" 2> /dev/null || break
  sleep 0.01
done
if kill -0 "$watch" 2> /dev/null; then fail "still running 10 s after SIGINT";
else
  wait "$watch"
  rc=$?
  if [ "$rc" != 0 ]; then fail "exit code $rc";
  elif [ "$(tail -n 1 out.txt)" != "Exited." ]; then fail "no Exited. line"; cat out.txt;
  else pass; fi
fi

# OpenSC's token on the virtual card, as virtual_token.py writes it; the
# card declares no algorithm, so OpenSC offers no RSA-OAEP mechanism.
name="the token's lines, then its removal, as on a timer"
expected="PKCS#11 library: $module

Waiting for Token insertion... (Ctrl+C to exit, poll interval 60000 ms)

[+] Token Info (Slot ID 0)
  Token label      Virtual Token
  Token vendor     vsmartcard
  Token model      PKCS#15
  Serial number    0102030405060708
  Versions         FW 0.00

  OAEP Algorithm   Not Support

[-] Token removed (Slot ID 0)

Exited."
# Now and then OpenSC lists the slot with a card and then answers
# C_GetTokenInfo with CKR_TOKEN_NOT_PRESENT (0xE0): the watch reports that
# failure, and the token at a later pass. Then the token's block must still
# be there whole, and the run end as it does.
block=$(sed -n '/^\[+\] Token Info/,/OAEP Algorithm/p' <<< "$expected")
ending=$(tail -n 3 <<< "$expected")
if grep -q "C_GetTokenInfo failed: 0x000000E0" out.txt; then
  echo "OpenSC answered CKR_TOKEN_NOT_PRESENT for a slot it listed with a card: the block and the ending are checked"
  if [[ "$(cat out.txt)" != *"$block"* ]] || [ "$(tail -n 3 out.txt)" != "$ending" ]; then
    fail "the token's block or the ending is missing:"; cat out.txt
  elif [ -s err.txt ]; then fail "standard error is not empty:"; cat err.txt;
  else pass; fi
elif [ "$(cat out.txt)" != "$expected" ]; then fail "the output differs:"; diff <(echo "$expected") out.txt;
elif [ -s err.txt ]; then fail "standard error is not empty:"; cat err.txt;
else pass; fi

finish
