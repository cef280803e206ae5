// The mask generation function MGF1 (RFC 8017 appendix B.2.1) over the
// tool's own SHA-1, SHA-256 or SHA-512, and the hash choice that the OAEP
// encoder and decoder share with it.
#pragma once

#include <cstdint>

#include "crypto/one_shot_digest.h"

// The longest seed: seed and 4-byte counter together stay within the
// digests' 503-byte input.
inline constexpr std::uint32_t mgf1_max_seed = digest_max_input - 4;

// The longest OAEP block is hLen + this: MGF1 over maskedDB hashes
// dbLen + 4 bytes, at most the digests' 503.
inline constexpr std::uint32_t oaep_max_block_over_hash = mgf1_max_seed + 1;

// A hash of MGF1 and of the OAEP encoder and decoder. The values are fixed:
// the fuzzers and tests pass them as numbers.
enum class HashSelector : std::int32_t {
  sha1 = 0,    // hLen 20
  sha256 = 1,  // hLen 32
  sha512 = 2,  // hLen 64
};

// The largest hLen.
inline constexpr std::uint32_t hash_selector_max_size = 64;

// The digest size of `hash`; 0 for a value no enumerator has.
std::uint32_t hash_selector_size(HashSelector hash);

// Writes the digest of `first` followed by `second` (the one-shot contract
// of sha1_digest and its siblings) with `hash` to `digest`
// (hash_selector_size bytes). False, writing nothing, for a value no
// enumerator has.
bool hash_selector_digest(HashSelector hash, const std::uint8_t* first, std::uint32_t first_len,
                          const std::uint8_t* second, std::uint32_t second_len, std::uint8_t* digest);

// Writes `mask_len` bytes of MGF1(seed, mask_len) to `mask`, replacing what
// it held; mask_len 0 writes nothing. `hash` is one of the enumerators
// (a value no enumerator has leaves `mask` untouched). Block i of the mask is the digest
// of `seed` followed by the counter i as 4 big-endian bytes; the last block
// is cut to what is left.
// `seed` (`seed_len` bytes, null allowed when 0) is read only; seed_len must
// be at most mgf1_max_seed. With a longer seed every digest call gets the
// digests' over-length answer and the mask is all zeros. Nothing is allocated.
void mgf1_mask(HashSelector hash, const std::uint8_t* seed, std::uint32_t seed_len, std::uint8_t* mask,
               std::uint32_t mask_len);
