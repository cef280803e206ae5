// What one run of the OAEP probe leaves behind for its report.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"

// The outcome of one OAEP variant.
using VariantStatus = std::int32_t;

// The rv beside a status is the module's answer that stopped the variant;
// 0 where no module call failed.
inline constexpr VariantStatus VARIANT_NOT_RUN = -7;         // rv: C_GetTokenInfo's or C_OpenSession's; else 0
inline constexpr VariantStatus VARIANT_LOGIN_FAILED = -6;    // rv: C_Login's, or why the PIN was withheld
inline constexpr VariantStatus VARIANT_NO_PUBLIC_KEY = -4;   // rv 0
inline constexpr VariantStatus VARIANT_NO_KEY_PAIR = -3;     // rv: the third generation attempt's
inline constexpr VariantStatus VARIANT_DECRYPT_FAILED = -2;  // rv: the first failed decryption call of the variant
inline constexpr VariantStatus VARIANT_ENCRYPT_FAILED = -1;  // rv: C_EncryptInit's or C_Encrypt's
inline constexpr VariantStatus VARIANT_UNSUPPORTED = 0;      // rv: CKR_MECHANISM_INVALID or _PARAM_INVALID
inline constexpr VariantStatus VARIANT_SUPPORTED = 1;        // rv 0
inline constexpr VariantStatus VARIANT_RAW_MISMATCH = 7;     // rv 0
inline constexpr VariantStatus VARIANT_RAW_UNCHECKED = 8;    // rv 0

// How a variant that passed got its message back.
using VariantRoad = std::int32_t;

inline constexpr VariantRoad ROAD_NONE = 0;         // the variant did not pass
inline constexpr VariantRoad ROAD_SINGLE_PART = 1;  // C_Decrypt with OAEP
inline constexpr VariantRoad ROAD_MULTI_PART = 2;   // C_DecryptUpdate and C_DecryptFinal with OAEP
inline constexpr VariantRoad ROAD_RAW_CHECK = 3;    // raw RSA on the token, the OAEP block checked here

inline constexpr int oaep_variant_count = 3;
inline constexpr int demo_capture_size = 32;

struct ProbeResult {
  VariantStatus status[oaep_variant_count];
  CK_RV rv[oaep_variant_count];
  VariantRoad road[oaep_variant_count];  // ROAD_NONE unless the status is VARIANT_SUPPORTED
  std::int32_t demo_variant;  // the first variant that passed; -1 while none has
  CK_ULONG demo_length;       // its ciphertext length
  CK_BYTE demo_ciphertext[demo_capture_size];  // its first min(32, demo_length) bytes
};

// Every status VARIANT_NOT_RUN, every rv 0, every road ROAD_NONE, no demo.
void init_probe_result(ProbeResult& result);
