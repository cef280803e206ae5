// The tokens that refused the user PIN in this run. A token counts every
// wrong PIN and blocks the PIN after a few, so the probe offers the PIN to a
// token at most once: a token that refused it is not logged into again for
// the rest of the run, whichever slot it comes back in.
#pragma once

#include "cryptoki/cryptoki.h"

// More tokens than an operator plugs in during one run. The list is a
// fixed part of the run's context: remembering a token never needs the
// heap.
inline constexpr int pin_refusal_capacity = 64;

// What tells one token from another wherever it is plugged in: the text
// fields of its CK_TOKEN_INFO, byte for byte. Slot IDs change when a token
// comes back.
struct TokenIdentity {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturer_id[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serial_number[16];
};

struct PinRefusal {
  TokenIdentity token;
  CK_RV rv;  // what C_Login answered
};

// The run's list (RunContext): empty at start, never emptied. Main thread
// only.
struct PinRefusals {
  PinRefusal entries[pin_refusal_capacity];
  int count;  // entries in use, from the first
};

// Whether C_Login's answer refuses the PIN itself: CKR_PIN_INCORRECT,
// CKR_PIN_INVALID, CKR_PIN_LEN_RANGE or CKR_PIN_LOCKED.
bool is_pin_refusal(CK_RV rv);

TokenIdentity token_identity(const CK_TOKEN_INFO& info);

// Whether two identities are the same token: every field byte for byte.
bool same_token(const TokenIdentity& first, const TokenIdentity& second);

// True, with the answer the token gave, when `token` is in the list;
// otherwise false and `rv` untouched.
bool find_pin_refusal(const PinRefusals& refusals, const TokenIdentity& token, CK_RV& rv);

// Adds `token` with its answer. A token already listed keeps its first
// answer. False, with nothing added, when the list is full.
bool remember_pin_refusal(PinRefusals& refusals, const TokenIdentity& token, CK_RV rv);

bool pin_refusals_full(const PinRefusals& refusals);
