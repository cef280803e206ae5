// EME-OAEP decoding (RFC 8017 section 7.1.2, step 3) of a block that a
// token has decrypted with raw RSA, with an empty label; MGF1's hash is the
// label's unless chosen apart.
#pragma once

#include <cstdint>

#include "crypto/mgf1.h"
#include "platform/heap.h"

// What oaep_decode found.
enum class OaepDecodeResult {
  ok,
  bad_format,
  label_mismatch,
  no_separator,
  message_too_long,
  block_too_long,
  bad_hash,
  no_memory,
};

// Decodes the block EM (`encoded`, k = `encoded_len` bytes, read only and
// never copied or changed) and returns what it found.
// `hash`: HashSelector::sha1 (hLen 20), ::sha256 (hLen 32) or ::sha512
// (hLen 64), for the label and for MGF1.
// `message_len`: on entry the capacity of `message` in bytes.
// On OaepDecodeResult::ok, `message` holds M and *message_len its length (possibly 0).
// On every other result neither `message` nor *message_len is written:
//   OaepDecodeResult::bad_hash `hash` is no enumerator (checked first);
//   OaepDecodeResult::bad_format k < 2 * hLen + 2, or EM[0] is not zero;
//   OaepDecodeResult::block_too_long k > hLen + 500 (oaep_max_block_over_hash, in
//                        mgf1.h: 520 bytes for SHA-1, 532 for SHA-256,
//                        564 for SHA-512), more than the working storage holds;
//                        tested after the short-block test, before EM[0];
//   OaepDecodeResult::label_mismatch DB does not start with the hash of the empty label;
//   OaepDecodeResult::no_separator the zero run after it reaches the end of DB or
//                        ends in a byte other than 0x01;
//   OaepDecodeResult::message_too_long  M is longer than the capacity;
//   OaepDecodeResult::no_memory `heap` refused the dbLen bytes for DB.
// Nothing is hashed or allocated before the length and EM[0] tests pass.
// The outcomes are told apart and not timed alike: this checks a block the
// tool's own probe produced, not an attacker's oracle.
OaepDecodeResult oaep_decode(Heap& heap, HashSelector hash, const std::uint8_t* encoded, std::uint32_t encoded_len,
                             std::uint8_t* message, std::uint32_t* message_len);

// oaep_decode with MGF1 over `mask_hash` and the label hashed with
// `label_hash`, as CK_RSA_PKCS_OAEP_PARAMS chooses them apart; hLen is the
// label hash's. bad_hash when either is no enumerator; otherwise the same
// contract.
OaepDecodeResult oaep_decode_with_mask(Heap& heap, HashSelector label_hash, HashSelector mask_hash,
                                       const std::uint8_t* encoded, std::uint32_t encoded_len, std::uint8_t* message,
                                       std::uint32_t* message_len);
