// EME-OAEP decoding (RFC 8017 section 7.1.2, step 3) of a block that a
// token has decrypted with raw RSA, with an empty label and MGF1 over the
// label's hash.
#pragma once

#include <cstdint>

inline constexpr std::int32_t OAEP_OK = 0;
inline constexpr std::int32_t OAEP_BAD_FORMAT = -1;
inline constexpr std::int32_t OAEP_LABEL_MISMATCH = -2;
inline constexpr std::int32_t OAEP_NO_SEPARATOR = -3;
inline constexpr std::int32_t OAEP_MESSAGE_TOO_LONG = -4;
inline constexpr std::int32_t OAEP_BLOCK_TOO_LONG = -5;
inline constexpr std::int32_t OAEP_BAD_HASH = -100;
inline constexpr std::int32_t OAEP_NO_MEMORY = -200;

inline constexpr std::int32_t oaep_hash_sha1 = 0;
inline constexpr std::int32_t oaep_hash_sha256 = 1;

// The longest block that can be decoded is hLen + this: MGF1 over maskedDB
// hashes dbLen + 4 bytes, at most the digests' 503.
inline constexpr std::uint32_t oaep_max_block_over_hash = 500;

// Decodes the block EM (`encoded`, k = `encoded_len` bytes, read only and
// never copied or changed) and returns one of the codes above.
// `hash_selector`: 0 SHA-1 (hLen 20), 1 SHA-256 (hLen 32).
// `message_len`: on entry the capacity of `message` in bytes.
// On OAEP_OK, `message` holds M and *message_len its length (possibly 0).
// On every other result neither `message` nor *message_len is written:
//   OAEP_BAD_HASH        hash_selector is neither 0 nor 1 (checked first);
//   OAEP_BAD_FORMAT      k < 2 * hLen + 2, or EM[0] is not zero;
//   OAEP_BLOCK_TOO_LONG  k > hLen + 500 (520 bytes for SHA-1, 532 for
//                        SHA-256), more than the working storage holds;
//                        tested after the short-block test, before EM[0];
//   OAEP_LABEL_MISMATCH  DB does not start with the hash of the empty label;
//   OAEP_NO_SEPARATOR    the zero run after it reaches the end of DB or
//                        ends in a byte other than 0x01;
//   OAEP_MESSAGE_TOO_LONG  M is longer than the capacity;
//   OAEP_NO_MEMORY       the heap refused the dbLen bytes for DB.
// Nothing is hashed or allocated before the length and EM[0] tests pass.
// The outcomes are told apart and not timed alike: this checks a block the
// tool's own probe produced, not an attacker's oracle.
std::int32_t oaep_decode(std::int32_t hash_selector, const std::uint8_t* encoded, std::uint32_t encoded_len,
                         std::uint8_t* message, std::uint32_t* message_len);
