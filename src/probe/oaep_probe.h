// The RSA-OAEP probe: a real encryption and decryption on the token.
#pragma once

#include <cstdint>

#include "cryptoki/module_loader.h"
#include "probe/probe_result.h"

// The software_check of a variant whose raw result the tool cannot decode.
inline constexpr std::int32_t no_software_check = -1;

struct OaepVariant {
  CK_MECHANISM_TYPE hash_mechanism;
  CK_RSA_PKCS_MGF_TYPE mgf;
  // How the tool checks a raw RSA result itself: oaep_decode's hash
  // selector, or no_software_check.
  std::int32_t software_check;
};

// SHA-1, SHA-256 and SHA-512, each with MGF1 over the same hash, in the
// order they are tried. The first two have a software check.
extern const OaepVariant oaep_variants[oaep_variant_count];

inline constexpr CK_ULONG probe_message_size = 32;
// "OAEP encrypt/decrypt test data!" and a zero byte.
extern const CK_BYTE probe_message[probe_message_size];

// Opens a read-write session on `slot`, logs in with `pin` (non-empty, zero
// terminated), obtains an RSA key pair (generated for the probe, or found on
// the token), tries the three OAEP variants, destroys the keys it generated,
// closes the session, and fills `result`. Every session it opens is closed
// exactly once; keys that were on the token before are never destroyed.
//
// The PIN is withheld, and no session opened, from a token listed in
// pin_refusals (its first refusal is the verdict again), from one whose
// CK_TOKEN_INFO flags say CKF_USER_PIN_LOCKED (CKR_PIN_LOCKED) or
// CKF_USER_PIN_FINAL_TRY (CKR_FUNCTION_CANCELED), and from every token not
// listed once the list is full (CKR_FUNCTION_CANCELED). A token that refuses
// the PIN is added to the list.
void run_oaep_probe(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin, ProbeResult& result);

// One C_GenerateKeyPair call for an RSA-2048 pair; the full templates carry
// CKA_KEY_TYPE and CKA_PUBLIC_EXPONENT, the reduced ones leave them out.
// Returns the module's CK_RV unchanged. Needs C_GenerateKeyPair present.
CK_RV generate_probe_key_pair(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, bool on_token,
                              bool reduced_template, CK_OBJECT_HANDLE& public_key, CK_OBJECT_HANDLE& private_key);

// A public key whose modulus has `bits` bits, preferring one whose CKA_ID
// equals the private key's; 0 when there is none.
CK_OBJECT_HANDLE find_matching_public_key(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                                          CK_OBJECT_HANDLE private_key, CK_ULONG bits);

// The key's modulus size in bits: CKA_MODULUS_BITS, else 8 × the length of
// CKA_MODULUS. `bits` is 0 unless the result is CKR_OK.
CK_RV get_key_bits(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ULONG& bits);

// Reads one CK_ULONG attribute; CKR_FUNCTION_FAILED when the module says its
// length is not that of a CK_ULONG.
CK_RV get_ulong_attribute(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, CK_ULONG& value);
