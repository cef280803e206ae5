// What one run of the OAEP probe leaves behind for its report.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"

// The outcome of one OAEP variant. The rv beside a status is the module's
// answer that stopped the variant; 0 where no module call failed.
enum class VariantStatus {
  not_run,         // rv: C_GetTokenInfo's or C_OpenSession's; else 0
  login_failed,    // rv: C_Login's
  pin_withheld,    // rv 0: no login was tried; ProbeResult::pin_withheld says why
  no_public_key,   // rv 0
  no_key_pair,     // rv: the third generation attempt's
  decrypt_failed,  // rv: the first failed decryption call of the variant
  encrypt_failed,  // rv: C_EncryptInit's or C_Encrypt's
  unsupported,     // rv: CKR_MECHANISM_INVALID or _PARAM_INVALID
  supported,       // rv 0
  raw_mismatch,    // rv 0
  raw_unchecked,   // rv 0
  nonstandard,     // rv 0: the round trip works, but a check found the token off the standard
  key_too_large,   // no rv: the key's ciphertext is longer than 4096 bits, more than the probe holds
};

// What one of a variant's two checks against the standard found, or why it
// did not run.
enum class StandardCheck {
  passed,
  failed,
  no_round_trip,       // the variant's own round trip did not pass
  no_key_values,       // no usable CKA_MODULUS and CKA_PUBLIC_EXPONENT of the ciphertext's length
  raw_refused,         // raw RSA decryption refused or failed
  no_oaep_decryption,  // the token's OAEP decryption did not give its own message back: the raw road passed
  no_digest,           // the digest self test failed
  no_resources,        // no random seed from the system, or no memory
};

// How a variant that passed got its message back: the decryption road.
enum class VariantRoad {
  none,         // the variant did not pass
  single_part,  // C_Decrypt with OAEP
  multi_part,   // C_DecryptUpdate and C_DecryptFinal with OAEP
  raw_check,    // raw RSA on the token, the OAEP block checked here
};

// Why the probe did not offer the PIN to a token: the tool's own decision,
// taken before any session is opened.
enum class PinWithheld {
  no,              // the PIN was offered, or the probe ended before it came to that
  locked,          // the token's flags say CKF_USER_PIN_LOCKED
  final_try,       // the token's flags say CKF_USER_PIN_FINAL_TRY: one wrong PIN more locks it
  refused_before,  // the token refused the PIN earlier in this run
  refusals_full,   // the list of tokens that refused it is full: no other token is tried
};

inline constexpr int oaep_variant_count = 3;
inline constexpr int demo_capture_size = 32;

struct ProbeResult {
  VariantStatus status[oaep_variant_count];
  CK_RV rv[oaep_variant_count];
  VariantRoad road[oaep_variant_count];  // VariantRoad::none unless the round trip passed
  // Whether the token decrypts a ciphertext we made to the standard, and
  // whether its own ciphertext, raw-decrypted, is the standard's block.
  StandardCheck decrypts_standard[oaep_variant_count];
  StandardCheck encrypts_standard[oaep_variant_count];
  PinWithheld pin_withheld;   // other than PinWithheld::no: every status is VariantStatus::pin_withheld
  CK_RV earlier_refusal;      // for PinWithheld::refused_before, C_Login's answer then; else 0
  std::int32_t demo_variant;  // the first variant that passed; -1 while none has
  CK_ULONG demo_length;       // its ciphertext length
  CK_BYTE demo_ciphertext[demo_capture_size];  // its first min(32, demo_length) bytes
};

// Every status VariantStatus::not_run, every rv 0, every road
// VariantRoad::none, every check StandardCheck::no_round_trip, the PIN not
// withheld, no demo.
void init_probe_result(ProbeResult& result);
