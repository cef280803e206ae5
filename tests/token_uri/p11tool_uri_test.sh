#!/usr/bin/env bash
# GnuTLS's p11tool and our URI builder name SoftHSM2's tokens alike: the
# tokens that token_uri_list (our builder, through p11-kit's proxy) and
# p11tool --list-tokens (p11-kit's registered modules) show must carry the
# same decoded attribute values. Only SoftHSM2's tokens are compared, so
# that other modules registered on the machine (a smart card reader's) take
# no part; the user's own registrations are left out by a HOME of the test's.
# Usage: p11tool_uri_test.sh TOKEN_URI_LIST
set -u

token_uri_list=$1
proxy=$(pkg-config --variable=proxy_module p11-kit-1 2> /dev/null)
[ -n "$proxy" ] || proxy=/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so
command -v p11tool > /dev/null || { echo "missing: p11tool (gnutls-bin)"; exit 1; }
[ -e "$proxy" ] || { echo "missing: $proxy"; exit 1; }

tests_dir=$(dirname "$0")/../cli
source "$tests_dir/harness.sh"
source "$tests_dir/softhsm_token.sh"
make_softhsm_token || exit 1
# A second token whose label holds what a URI must encode, and a dot and a
# tilde that it must not.
hostile_label='Aktiv Co. ;%/?#~'$'\xe6\x97\xa5'
softhsm2-util --init-token --free --label "$hostile_label" --so-pin 5678 --pin 1234 > /dev/null || exit 1
export HOME=$work

# The URIs on standard input, one a line, each as its decoded attributes:
# "model=HEX manufacturer=HEX serial=HEX token=HEX" (an attribute left out
# counts as empty), SoftHSM2's alone, sorted.
softhsm_tokens() {
  python3 -c '
import sys, urllib.parse
names = ("model", "manufacturer", "serial", "token")
rows = []
for line in sys.stdin:
    line = line.strip()
    if not line.startswith("pkcs11:"):
        continue
    values = dict.fromkeys(names, b"")
    for attribute in line[len("pkcs11:"):].split(";"):
        name, _, value = attribute.partition("=")
        values[name] = urllib.parse.unquote_to_bytes(value)
    if values["manufacturer"] == b"SoftHSM project":
        rows.append(" ".join(n + "=" + values[n].hex() for n in names))
print("\n".join(sorted(rows)))'
}

ours_raw=$("$token_uri_list" "$proxy")
rc=$?
ours=$(softhsm_tokens <<< "$ours_raw")
theirs=$(p11tool --list-tokens 2> "$work/p11tool.err" | sed -n 's/^[[:space:]]*URL: //p' | softhsm_tokens)

name="our URIs list SoftHSM2's three tokens through the proxy"
if [ "$rc" = 0 ] && [ "$(wc -l <<< "$ours")" = 3 ]; then
  passed=$((passed + 1))
else
  fail "exit code $rc, URIs:"
  echo "$ours_raw"
fi

name="the hostile label is encoded as RFC 7512 asks: dot and tilde as themselves, UTF-8 as its bytes"
if grep -qxF 'pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial='"$(softhsm2-util --show-slots |
  awk '/Serial number:/ { serial = $3 } /Label:/ && /Aktiv/ { print serial }')"';token=Aktiv%20Co.%20%3B%25%2F%3F%23~%E6%97%A5' <<< "$ours_raw"; then
  passed=$((passed + 1))
else
  fail "no such URI among:"
  echo "$ours_raw"
fi

# p11tool lists only initialised tokens: SoftHSM2's free slot, with its
# empty label and serial number, is ours alone.
name="p11tool names the initialised tokens with our attribute values"
hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
free_token="model=$(hex_of 'SoftHSM v2') manufacturer=$(hex_of 'SoftHSM project') serial= token="
ours_initialised=$(grep -vxF "$free_token" <<< "$ours")
if [ "$(wc -l <<< "$theirs")" = 2 ] && [ "$theirs" == "$ours_initialised" ] && grep -qxF "$free_token" <<< "$ours"; then
  passed=$((passed + 1))
else
  fail "the decoded attributes differ (ours, then p11tool's):"
  diff -u <(echo "$ours") <(echo "$theirs")
  cat "$work/p11tool.err"
fi

finish
