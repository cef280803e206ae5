#!/usr/bin/env bash
# The details the program shows of SoftHSM2's tokens (--details, and the
# JSON token events) against what OpenSC's pkcs11-tool shows of the same
# tokens: each slot's description, each token's flags, hardware and
# firmware versions and PIN lengths (-L), the free slot's uninitialised
# state, and the RSA mechanisms' key sizes and flags (-M).
# Usage: softhsm_details_test.sh PROGRAM
set -u

program=$1

script_dir=$(cd "$(dirname "$0")" && pwd)
source "$script_dir/harness.sh"
source "$script_dir/softhsm_token.sh"
require_softhsm
require_installed /usr/bin/pkcs11-tool
module=$softhsm_module
make_softhsm_token || exit 1
softhsm_slots > /dev/null || exit 1
unset USBKEY_PIN

pkcs11-tool --module "$module" -L > "$work/list.txt" 2> /dev/null
pkcs11-tool --module "$module" -M > "$work/mechanisms.txt" 2> /dev/null
# USBKEY_TEST_WRAPPER, when set, runs the program under a checker (valgrind).
${USBKEY_TEST_WRAPPER:-} "$program" -n -d "$module" > "$work/text.txt" 2> "$work/err.txt"
text_rc=$?
${USBKEY_TEST_WRAPPER:-} "$program" -n -j -p 1234 "$module" > "$work/json.txt" 2>> "$work/err.txt"
json_rc=$?

name="both runs end well"
if [ "$text_rc" != 0 ] || [ "$json_rc" != 0 ] || [ -s "$work/err.txt" ]; then
  fail "exit codes $text_rc and $json_rc, standard error: $(head -c 300 "$work/err.txt")"
else
  pass
fi

# Each check is a name, then Python over `listed` (pkcs11-tool -L, by slot
# ID), `mechanisms` (-M), `blocks` (the text's details lines, by slot ID) and
# `tokens` (the JSON token events, by slot ID); an exception fails it.
cat > "$work/compare.py" <<'END'
import json, re, sys

work = sys.argv[1]
listed = {}
for line in open(work + "/list.txt"):
    head = re.match(r"Slot \d+ \(0x([0-9a-f]+)\): (.*)$", line)
    if head:
        slot = listed.setdefault(int(head.group(1), 16), {"description": head.group(2).strip()})
        continue
    field = re.match(r"  ([a-z /]+?)\s*: *(.*)$", line)
    if field:
        slot[field.group(1)] = field.group(2).strip()
mechanisms = {}
for line in open(work + "/mechanisms.txt"):
    found = re.match(r"  (RSA-PKCS-KEY-PAIR-GEN|RSA-PKCS-OAEP), keySize=\{(\d+),(\d+)\}(.*)$", line)
    if found:
        words = [word.strip() for word in found.group(4).split(",") if word.strip()]
        mechanisms[found.group(1)] = (int(found.group(2)), int(found.group(3)), words)
blocks, slot = {}, None
for line in open(work + "/text.txt"):
    head = re.match(r"\[\+\] Token Info \(Slot ID (\d+)\)$", line)
    if head:
        slot = blocks.setdefault(int(head.group(1)), {})
    elif slot is not None and line.startswith("  ") and len(line) > 19:
        slot[line[2:18].strip()] = line[19:].rstrip("\n")
tokens = {event["slot"]: event for event in map(json.loads, open(work + "/json.txt")) if event["event"] == "token"}

# pkcs11-tool's names of the token flags it names; the others it shows as
# "other flags=0x..".
named_bits = {"rng": 0x1, "write protected": 0x2, "login required": 0x4, "PIN initialized": 0x8,
              "PIN pad present": 0x100, "token initialized": 0x400, "user PIN count low": 0x10000,
              "final user PIN retry": 0x20000, "user PIN locked": 0x40000, "user PIN to be changed": 0x80000,
              "SO PIN count low": 0x100000, "final SO PIN retry": 0x200000, "SO PIN locked": 0x400000,
              "SO PIN to be changed": 0x800000}
our_bits = {"rng": 0x1, "write-protected": 0x2, "login-required": 0x4, "user-pin-initialized": 0x8,
            "restore-key-not-needed": 0x20, "clock-on-token": 0x40, "protected-authentication-path": 0x100,
            "dual-crypto-operations": 0x200, "token-initialized": 0x400, "secondary-authentication": 0x800,
            "user-pin-count-low": 0x10000, "user-pin-final-try": 0x20000, "user-pin-locked": 0x40000,
            "user-pin-to-be-changed": 0x80000, "so-pin-count-low": 0x100000, "so-pin-final-try": 0x200000,
            "so-pin-locked": 0x400000, "so-pin-to-be-changed": 0x800000, "error-state": 0x1000000}

def their_flags(text):
    bits = 0
    for word in text.split(", "):
        other = re.match(r"other flags=0x([0-9a-fA-F]+)$", word)
        bits |= int(other.group(1), 16) if other else named_bits[word]
    return bits

def version(text):  # "2.6" and "2.06" are one version
    major, minor = text.split(".")
    return int(major), int(minor)

checks = []
def check(name):
    def run(body):
        checks.append((name, body))
    return run

@check("the same slots")
def _():
    assert sorted(listed) == sorted(blocks) == sorted(tokens), (sorted(listed), sorted(blocks), sorted(tokens))

@check("each slot's description is the reader's")
def _():
    for slot, theirs in listed.items():
        assert blocks[slot]["Reader"] == theirs["description"] + " (SoftHSM project)", (slot, blocks[slot])
        assert tokens[slot]["reader"]["description"] == theirs["description"], tokens[slot]["reader"]

@check("each initialised token's flags, versions and PIN lengths")
def _():
    initialised = [slot for slot, theirs in listed.items() if "token flags" in theirs]
    assert len(initialised) == 1, listed
    for slot in initialised:
        theirs, ours = listed[slot], tokens[slot]
        bits = sum(our_bits[word] for word in ours["flags"])
        assert bits == their_flags(theirs["token flags"]), (hex(bits), theirs["token flags"])
        assert version(ours["hardware_version"]) == version(theirs["hardware version"]), ours
        assert version(ours["firmware"]) == version(theirs["firmware version"]), ours
        assert "%d/%d" % (ours["pin"]["min_length"], ours["pin"]["max_length"]) == theirs["pin min/max"], ours["pin"]
        assert blocks[slot]["PIN length"] == theirs["pin min/max"].replace("/", " to "), blocks[slot]
        assert blocks[slot]["PIN state"] == "user PIN OK", blocks[slot]

@check("the free slot: not initialised, and so not probed")
def _():
    free = [slot for slot, theirs in listed.items() if theirs.get("token state") == "uninitialized"]
    assert len(free) == 1, listed
    ours = tokens[free[0]]
    assert "token-initialized" not in ours["flags"] and ours["pin"]["user"]["initialized"] is False, ours
    assert ours["oaep"] == {"verdict": "token not initialised: not probed", "source": "token-flags"}, ours["oaep"]
    assert blocks[free[0]]["PIN state"] == "user PIN not set", blocks[free[0]]

@check("the RSA mechanisms' key sizes and flags")
def _():
    shown = {"hw": "hardware", "encrypt": "encrypt", "decrypt": "decrypt", "generate_key_pair": "generate-key-pair"}
    for name, key, label in (("RSA-PKCS-KEY-PAIR-GEN", "key_pair_gen", "RSA key pair gen"),
                             ("RSA-PKCS-OAEP", "oaep", "RSA-OAEP")):
        least, most, words = mechanisms[name]
        for slot in listed:
            ours = tokens[slot]["rsa"][key]
            assert ours["offered"] is True and (ours["min_bits"], ours["max_bits"]) == (least, most), (slot, ours)
            assert ours["flags"] == [shown[word] for word in words if word in shown], (ours, words)
            assert blocks[slot][label].startswith("%d to %d bits; " % (least, most)), blocks[slot]

failed = 0
for name, body in checks:
    try:
        body()
        print("PASS: " + name)
    except Exception as error:
        print("FAIL: %s: %r" % (name, error))
        failed += 1
sys.exit(1 if failed else 0)
END
python3 "$work/compare.py" "$work" > "$work/results.txt"
while read -r line; do
  name=${line#*: }
  case $line in
    PASS:*) pass ;;
    FAIL:*) name=${name%%: *}; fail "${line#FAIL: *: }" ;;
  esac
done < "$work/results.txt"
finish
