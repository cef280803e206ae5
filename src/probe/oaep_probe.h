// The RSA-OAEP probe: a real encryption and decryption on the token. What
// the probe's callers outside src/probe/ use.
#pragma once

#include <cstdint>

#include "crypto/mgf1.h"
#include "cryptoki/module_loader.h"
#include "probe/probe_context.h"
#include "probe/probe_result.h"

struct OaepVariant {
  CK_MECHANISM_TYPE hash_mechanism;
  CK_RSA_PKCS_MGF_TYPE mgf;
  // The same hash for the tool's own encoder and decoder.
  HashSelector software_hash;
};

// SHA-1, SHA-256 and SHA-512, each with MGF1 over the same hash, in the
// order they are tried.
extern const OaepVariant oaep_variants[oaep_variant_count];

// The size of the key pair the probe generates.
inline constexpr CK_ULONG probe_modulus_bits = 2048;

inline constexpr CK_ULONG probe_message_size = 32;
// "OAEP encrypt/decrypt test data!" and a zero byte.
extern const CK_BYTE probe_message[probe_message_size];

// Opens a read-write session on `slot`, logs in with `pin` (non-empty, zero
// terminated), obtains an RSA key pair (generated for the probe, or found on
// the token), tries the three OAEP variants and checks each against the
// standard with the same key pair, destroys the keys it generated,
// closes the session, and fills `result`. Every session it opens is closed
// exactly once; keys that were on the token before are never destroyed.
//
// The PIN is withheld, and no session opened, from a token listed in
// `context.pin_refusals` (PinWithheld::refused_before, with its first refusal in
// `earlier_refusal`), from one whose CK_TOKEN_INFO flags say
// CKF_USER_PIN_LOCKED (PinWithheld::locked) or CKF_USER_PIN_FINAL_TRY
// (PinWithheld::final_try), and from every token not listed once the list
// is full (PinWithheld::refusals_full); every status is then
// VariantStatus::pin_withheld with rv 0. A token that refuses the PIN is
// added to the list.
// The probe first runs `context.digest_self_test` if it has not run yet.
void run_oaep_probe(const CryptokiFunctions& functions, const ProbeContext& context, CK_SLOT_ID slot, const char* pin,
                    ProbeResult& result);
