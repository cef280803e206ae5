#!/usr/bin/env python3
"""Writes seed inputs for hostile_module_fuzzer into the folder given.

Each seed is only the run's header (see hostile_module_fuzzer.cpp): the
decisions are taken one byte at a time from the end of the input, and once
the header is read the input is exhausted, so every module call gives a
good token's answer as the profile shapes it.
"""
import os
import re
import sys


def profile_bits():
    """The profile bits as the fuzzer beside this script defines them."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile_module_fuzzer.cpp")
    with open(path, encoding="utf-8") as f:
        source = f.read()
    pattern = r"^constexpr std::uint8_t (\w+) = (0x[0-9A-Fa-f]+);"
    return {name.upper(): int(value, 16) for name, value in re.findall(pattern, source, re.M)}


PROFILE = profile_bits()
OAEP_DECRYPT_FAILS = PROFILE["OAEP_DECRYPT_FAILS"]
GENERATION_REFUSED = PROFILE["GENERATION_REFUSED"]
WRONG_PIN = PROFILE["WRONG_PIN"]
RAW_LEAVES_OUT_ZERO = PROFILE["RAW_LEAVES_OUT_ZERO"]
PUBLIC_HANDLE_ZERO = PROFILE["PUBLIC_HANDLE_ZERO"]
TOKEN_OBJECTS_ONLY = PROFILE["TOKEN_OBJECTS_ONLY"]
OAEP_NOT_LISTED = PROFILE["OAEP_NOT_LISTED"]
TOKEN_LEAVES = PROFILE["TOKEN_LEAVES"]

# Optional entry points, in the order of the mask bits.
ENTRIES = ["C_OpenSession", "C_CloseSession", "C_GetMechanismList", "C_Login", "C_GenerateKeyPair",
           "C_EncryptInit", "C_Encrypt", "C_DecryptInit", "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal",
           "C_DestroyObject", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "C_GetAttributeValue"]

PIN, NO_PIN, EMPTY_PIN = 0, 1, 2
SELF_TEST_NOT_RUN, SELF_TEST_PASSED, SELF_TEST_FAILED = 0, 1, 2


# Troubles of a truthful pass (the byte is read only from 0xC0 on).
LISTING_FAILS, SESSIONS_DROPPED, SESSION_INFO_FAILS = 0xC1, 0xC2, 0xC4


def seed(passes=1, pin=PIN, once=False, self_test=SELF_TEST_NOT_RUN, refuse=None, missing=(), profile=0,
         json=False, truth=None, no_session_info=False):
    """truth: one (tokens of slots 1 to 3, trouble) per pass, for truthful slots."""
    mode = (1 if once else 0) | (2 if json else 0) | (4 if truth else 0) | (8 if no_session_info else 0)
    decisions = [passes - 1, pin, mode, self_test]
    if refuse is None:
        decisions.append(0)
    else:
        skip, count = refuse
        decisions += [skip + 1, count - 1]
    if missing:
        mask = sum(1 << ENTRIES.index(name) for name in missing)
        decisions += [0xC0, mask >> 8, mask & 0xFF]
    else:
        decisions.append(0)
    decisions.append(profile)
    for tokens, trouble in truth or []:
        decisions += list(tokens) + [trouble]
    return bytes(reversed(decisions))


SEEDS = {
    "good-token": seed(),
    "good-token-once": seed(once=True),
    "token-leaves": seed(passes=3, profile=TOKEN_LEAVES),
    "wrong-pin": seed(profile=WRONG_PIN),
    "stored-keys": seed(profile=GENERATION_REFUSED),
    "stored-keys-raw-road": seed(profile=GENERATION_REFUSED | OAEP_DECRYPT_FAILS),
    "token-objects-only": seed(profile=TOKEN_OBJECTS_ONLY),
    "public-handle-zero": seed(profile=PUBLIC_HANDLE_ZERO),
    "raw-road": seed(profile=OAEP_DECRYPT_FAILS),
    "raw-road-short-block": seed(profile=OAEP_DECRYPT_FAILS | RAW_LEAVES_OUT_ZERO),
    "raw-road-self-test-passed": seed(self_test=SELF_TEST_PASSED, profile=OAEP_DECRYPT_FAILS),
    "raw-road-self-test-failed": seed(self_test=SELF_TEST_FAILED, profile=OAEP_DECRYPT_FAILS),
    "no-pin": seed(pin=NO_PIN),
    "no-pin-oaep-not-listed": seed(pin=NO_PIN, profile=OAEP_NOT_LISTED),
    "empty-pin": seed(pin=EMPTY_PIN),
    "no-pin-no-mechanism-list": seed(pin=NO_PIN, missing=["C_GetMechanismList"]),
    "no-destroy": seed(missing=["C_DestroyObject"]),
    "no-multi-part": seed(profile=OAEP_DECRYPT_FAILS, missing=["C_DecryptUpdate", "C_DecryptFinal"]),
    "no-attributes": seed(missing=["C_GetAttributeValue"]),
    "no-attributes-stored-keys": seed(profile=GENERATION_REFUSED, missing=["C_GetAttributeValue"]),
    "no-search": seed(profile=GENERATION_REFUSED, missing=["C_FindObjects"]),
    "no-login": seed(missing=["C_Login"]),
    "no-generation": seed(missing=["C_GenerateKeyPair"]),
    "no-close": seed(missing=["C_CloseSession"]),
}
for skip in range(6):
    SEEDS[f"heap-refuses-after-{skip}"] = seed(refuse=(skip, 1), profile=OAEP_DECRYPT_FAILS)
# JSON mode keeps each present token's identity for its removal event.
SEEDS["json-token-leaves"] = seed(passes=3, profile=TOKEN_LEAVES, json=True)
for skip in range(4):
    SEEDS[f"json-heap-refuses-after-{skip}"] = seed(passes=3, refuse=(skip, 1), profile=TOKEN_LEAVES, json=True)

# Truthful slots: tokens come, go and are swapped in their slots.
SWAPS = [([1, 0, 0], 0), ([2, 0, 0], 0), ([2, 3, 0], 0), ([0, 3, 1], 0)]
SEEDS["truth-swaps"] = seed(passes=4, pin=NO_PIN, truth=SWAPS)
SEEDS["truth-swaps-json-pin"] = seed(passes=4, json=True, truth=SWAPS)
SEEDS["truth-swaps-no-session-info"] = seed(passes=4, pin=NO_PIN, truth=SWAPS, no_session_info=True)
SEEDS["truth-troubles"] = seed(passes=4, pin=NO_PIN, truth=[([1, 2, 0], 0), ([3, 2, 0], LISTING_FAILS),
                                                          ([3, 1, 0], SESSION_INFO_FAILS), ([3, 1, 2], SESSIONS_DROPPED)])

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
