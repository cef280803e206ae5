// EME-OAEP encoding (RFC 8017 section 7.1.1, step 2) with an empty label:
// the block that a standard peer raises to e modulo n. The label hash and
// MGF1's hash are chosen apart, as PKCS#11's CK_RSA_PKCS_OAEP_PARAMS
// chooses them, and the seed is the caller's (drawn from the system).
#pragma once

#include <cstdint>

#include "crypto/mgf1.h"

enum class OaepEncodeResult {
  ok,
  unknown_hash,      // a hash outside the enumeration (checked first)
  block_too_long,    // k > hLen + 500 for the label hash
  message_too_long,  // mLen > k - 2 * hLen - 2 (every message when k < 2 * hLen + 2)
};

// Writes EM = 0x00 || maskedSeed || maskedDB, k = `encoded_len` bytes, to
// `encoded`, with DB = lHash || zero bytes || 0x01 || M, where lHash is the
// `label_hash` digest of the empty label, M is `message_len` bytes of
// `message` (null allowed when 0), the seed is the first hLen bytes of
// `seed` (hLen of the label hash), and both masks are MGF1 over
// `mask_hash`.
// `message` and `seed` are read only and must not overlap `encoded`.
// On every result but ok, `encoded` is untouched; the refusals are tested in
// the order of the enumeration. Nothing is allocated.
OaepEncodeResult oaep_encode(HashSelector label_hash, HashSelector mask_hash, const std::uint8_t* message,
                             std::uint32_t message_len, const std::uint8_t* seed, std::uint8_t* encoded,
                             std::uint32_t encoded_len);
