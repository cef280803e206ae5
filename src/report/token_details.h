// What a token and its slot tell of themselves beside the identity: the
// CK_TOKEN_INFO flags and counters, the slot's CK_SLOT_INFO, and the RSA
// mechanisms' limits. Facts as the module gave them, with the kinds a
// reporter needs to word them; no words.
#pragma once

#include <cstddef>

#include "cryptoki/cryptoki.h"

// The longest text a token or slot text field keeps, and its NUL (the same
// cleaning as the identity's texts; a slot description has 64 bytes).
inline constexpr std::size_t details_text_size = 66;

// What C_GetMechanismInfo said of one mechanism.
enum class MechanismAnswer {
  offered,      // CKR_OK: the sizes and flags below are the module's
  not_offered,  // CKR_MECHANISM_INVALID
  failed,       // another answer, in `rv`
  not_asked,    // the module has no C_GetMechanismInfo
};

struct MechanismFacts {
  CK_MECHANISM_TYPE mechanism;
  MechanismAnswer answer;
  CK_RV rv;               // MechanismAnswer::failed: the module's answer; else CKR_OK
  CK_ULONG min_key_size;  // MechanismAnswer::offered: as given (bits for RSA, by the standard)
  CK_ULONG max_key_size;
  CK_FLAGS flags;
};

// The slot the token is in, from the C_GetSlotInfo of the listing that
// found it.
struct ReaderFacts {
  bool known;  // false when no CK_SLOT_INFO came with the arrival: the rest is zero
  char description[details_text_size];   // slotDescription, cleaned
  char manufacturer[details_text_size];  // manufacturerID, cleaned
  CK_FLAGS flags;
  CK_VERSION hardware_version;
  CK_VERSION firmware_version;
};

struct TokenDetails {
  CK_FLAGS flags;  // CK_TOKEN_INFO's, every bit as given
  CK_ULONG max_sessions;
  CK_ULONG open_sessions;
  CK_ULONG max_rw_sessions;
  CK_ULONG open_rw_sessions;
  CK_ULONG min_pin_length;
  CK_ULONG max_pin_length;
  CK_ULONG total_public_memory;
  CK_ULONG free_public_memory;
  CK_ULONG total_private_memory;
  CK_ULONG free_private_memory;
  CK_VERSION hardware_version;
  // utcTime cleaned, when CKF_CLOCK_ON_TOKEN is set; else empty.
  char clock[details_text_size];
  ReaderFacts reader;
  MechanismFacts key_pair_generation;  // CKM_RSA_PKCS_KEY_PAIR_GEN
  MechanismFacts oaep;                 // CKM_RSA_PKCS_OAEP
};

// What a CK_ULONG counter of CK_TOKEN_INFO holds. Compared with this
// platform's CK_ULONG values: 0xFFFFFFFF on Windows, 2^64 - 1 on 64-bit
// Linux.
enum class CounterKind {
  number,
  unavailable,  // CK_UNAVAILABLE_INFORMATION
  unlimited,    // CK_EFFECTIVELY_INFINITE in a field that may hold it
};

// `may_be_unlimited`: the field is ulMaxSessionCount or ulMaxRwSessionCount,
// the only ones where the standard gives 0 that meaning; elsewhere 0 is 0.
constexpr CounterKind counter_kind(CK_ULONG value, bool may_be_unlimited) {
  if (value == CK_UNAVAILABLE_INFORMATION) {
    return CounterKind::unavailable;
  }
  if (may_be_unlimited && value == CK_EFFECTIVELY_INFINITE) {
    return CounterKind::unlimited;
  }
  return CounterKind::number;
}

// A pair that the module gave out of order: a least above a most, a free
// amount above the total. Only numbers are compared: neither may be
// CK_UNAVAILABLE_INFORMATION.
constexpr bool out_of_order(CK_ULONG least, CK_ULONG most) {
  return least != CK_UNAVAILABLE_INFORMATION && most != CK_UNAVAILABLE_INFORMATION && least > most;
}

// RSA sizes that can only be bytes: no RSA module limits its keys to fewer
// than 512 bits, but a few give the standard's bits as bytes (256 for
// 2048-bit keys).
inline constexpr CK_ULONG rsa_smallest_max_bits = 512;
constexpr bool rsa_sizes_look_like_bytes(const MechanismFacts& facts) {
  return facts.answer == MechanismAnswer::offered && facts.max_key_size != 0 &&
         facts.max_key_size < rsa_smallest_max_bits;
}
