#!/usr/bin/env bash
# Runs the program against real modules that export C_GetFunctionList alone:
# p11-kit's proxy, which shows every token of every module registered with
# p11-kit (here SoftHSM2 alone), p11-kit's trust module, and NSS's softoken.
# Usage: list_only_modules_test.sh PROGRAM
set -u

program=$1
proxy=$(pkg-config --variable=proxy_module p11-kit-1 2> /dev/null)
[ -n "$proxy" ] || proxy=/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so
trust=/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so
softoken=/usr/lib/x86_64-linux-gnu/libsoftokn3.so

source "$(dirname "$0")/harness.sh"
# SoftHSM2 finds the token of this test through SOFTHSM2_CONF.
source "$(dirname "$0")/softhsm_token.sh"
require_softhsm
require_installed "$proxy" "$trust" "$softoken"
softhsm=$softhsm_module
make_softhsm_token || exit 1
softhsm_slots > /dev/null || exit 1
unset USBKEY_PIN

# The proxy loads every module registered with p11-kit, and a machine may
# have many (a TPM's, a keyring's, a smart card's), each with its own tokens
# and its own complaints on standard error. The proxy of these runs reads a
# configuration of the test's own instead: a home folder whose p11-kit
# configuration takes the user's modules only, and registers SoftHSM2 alone.
# (A system configuration with "user-config: none" would forbid that; the
# comparisons below look at SoftHSM2's tokens alone, on standard output.)
export HOME=$work
mkdir -p "$HOME/.config/pkcs11/modules"
echo "user-config: only" > "$HOME/.config/pkcs11/pkcs11.conf"
echo "module: $softhsm" > "$HOME/.config/pkcs11/modules/softhsm2.module"

# Runs the program in once mode on module $1 with the PIN $2 (empty: none)
# and leaves its standard output in $work/out.txt, its standard error in
# $work/err.txt and its exit code in $rc.
# USBKEY_TEST_WRAPPER, when set, runs the program under a checker (valgrind).
run_once() {
  if [ -n "$2" ]; then
    USBKEY_PIN=$2 ${USBKEY_TEST_WRAPPER:-} "$program" -n "$1" > "$work/out.txt" 2> "$work/err.txt"
  else
    ${USBKEY_TEST_WRAPPER:-} "$program" -n "$1" > "$work/out.txt" 2> "$work/err.txt"
  fi
  rc=$?
}

# The token blocks of $work/out.txt made comparable across modules: one line
# per block, its heading's slot ID and the random ciphertext left out, the
# lines of the block joined by "|", sorted.
token_blocks() {
  awk '/^\[\+\] Token Info \(Slot ID [0-9]+\)$/ { if (block != "") print block; block = "[+] Token Info"; next }
    /^Exited\.$/ { if (block != "") print block; block = ""; next }
    block != "" {
      sub(/^    ciphertext  [0-9A-F]+\.\.\./, "    ciphertext  <hex digits>...")
      block = block "|" $0
    }' "$work/out.txt" | sort
}

# The output begins with the module line and the waiting line, and ends with
# "Exited." and exit code 0.
expect_watch_run() {
  local module_path=$1
  local head
  head=$(watch_head "$module_path" 2000)
  [ "$(head -n 4 "$work/out.txt")" == "$head" ] && [ "$(tail -n 1 "$work/out.txt")" == "Exited." ] &&
    [ "$rc" = 0 ] && return 0
  fail "exit code $rc, output:"
  cat "$work/out.txt"
  echo "--- standard error:"
  cat "$work/err.txt"
  return 1
}

# same_blocks WANT GOT WHAT: passes when the token blocks are the same, else
# fails with WHAT and their difference.
same_blocks() {
  if [ "$2" == "$1" ]; then
    pass
  else
    fail "$3"
    diff -u <(tr '|' '\n' <<< "$1") <(tr '|' '\n' <<< "$2")
  fi
}

# ---- p11-kit's proxy: the SoftHSM2 tokens, as SoftHSM2 itself shows them

# The proxy numbers the slots of its modules anew: its SoftHSM2 blocks are
# compared with a direct run's, slot IDs aside.
for pin in "" 1234; do
  name="the proxy shows the SoftHSM2 tokens with the same verdicts as SoftHSM2 itself (PIN '$pin')"
  run_once "$softhsm" "$pin"
  expect_watch_run "$softhsm" || continue
  direct=$(token_blocks)
  run_once "$proxy" "$pin"
  expect_watch_run "$proxy" || continue
  through_proxy=$(token_blocks | grep -F "|  Token vendor     SoftHSM project|")
  if [ "$(wc -l <<< "$direct")" != 2 ] || [ "$through_proxy" != "$direct" ]; then
    fail "SoftHSM2's tokens differ"
    diff -u <(tr '|' '\n' <<< "$direct") <(tr '|' '\n' <<< "$through_proxy")
    continue
  fi
  pass
done

# ---- No module named: the proxy, by name, is the default on Linux

name="a run without a module lists SoftHSM2's tokens through the proxy"
run_once "$softhsm" ""
if expect_watch_run "$softhsm"; then
  direct=$(token_blocks)
  ${USBKEY_TEST_WRAPPER:-} "$program" -n > "$work/out.txt" 2> "$work/err.txt"
  rc=$?
  if expect_watch_run p11-kit-proxy.so; then
    same_blocks "$direct" "$(token_blocks | grep -F "|  Token vendor     SoftHSM project|")" "SoftHSM2's tokens differ"
  fi
fi

# ---- p11-kit's trust module: one token, the certificates the system trusts

# Its slot ID, serial number and version are p11-kit's to choose. It lists
# no mechanism at all, so the verdict without a PIN is the mechanism list's
# "unknown".
name="the trust module shows its System Trust token with the mechanism-list verdict"
run_once "$trust" ""
if expect_watch_run "$trust"; then
  expected="[+] Token Info|  Token label      System Trust|  Token vendor     PKCS#11 Kit|  Token model      p11-kit-trust"
  expected+="|<serial>|<versions>||  OAEP Algorithm   unknown (mechanism list unavailable)|"
  got=$(token_blocks | sed -E 's/\|  Serial number    [^|]*/|<serial>/; s/\|  Versions         FW [0-9]+\.[0-9]+/|<versions>/')
  same_blocks "$expected" "$got" "unexpected token blocks"
fi

# ---- NSS's softoken: loads, but refuses C_Initialize without its arguments

# The softoken takes its database's location in the arguments of
# C_Initialize; given none, it answers CKR_ARGUMENTS_BAD (0x7).
# The softoken keeps a lock it took in the refused C_Initialize, which the
# tool, as it must, never finalises: under AddressSanitizer this one run
# skips the leak check, which would blame the module's block on the tool.
name="NSS's softoken: C_Initialize without arguments fails"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" run_once "$softoken" ""
expected="PKCS#11 library: $softoken
[!] C_Initialize failed: 0x00000007
    (Make sure the USB Key driver/middleware is installed and the device is not held by another application)"
if [ "$(cat "$work/out.txt")" == "$expected" ] && [ "$rc" = 1 ]; then
  pass
else
  fail "exit code $rc"
  diff -u <(echo "$expected") "$work/out.txt"
fi

finish
