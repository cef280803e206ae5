// The mask generation function MGF1 (RFC 8017 appendix B.2.1) over the
// tool's own SHA-1 or SHA-256.
#pragma once

#include <cstdint>

// The longest seed: seed and 4-byte counter together stay within the
// digests' 503-byte input.
inline constexpr std::uint32_t mgf1_max_seed = 499;

// The hash of MGF1 and of the OAEP decoder. The values are fixed: the
// fuzzers and tests pass them as numbers.
enum class HashSelector : std::int32_t {
  sha1 = 0,    // hLen 20
  sha256 = 1,  // hLen 32
};

// The digest size of `hash`; 0 for a value no enumerator has.
std::uint32_t hash_selector_size(HashSelector hash);

// Writes `mask_len` bytes of MGF1(seed, mask_len) to `mask`, replacing what
// it held; mask_len 0 writes nothing. `hash` is one of the enumerators
// (a value no enumerator has hashes with SHA-256). Block i of the mask is the digest
// of `seed` followed by the counter i as 4 big-endian bytes; the last block
// is cut to what is left.
// `seed` (`seed_len` bytes, null allowed when 0) is read only; seed_len must
// be at most mgf1_max_seed. With a longer seed every digest call gets the
// digests' over-length answer and the mask is all zeros. Nothing is allocated.
void mgf1_mask(HashSelector hash, const std::uint8_t* seed, std::uint32_t seed_len, std::uint8_t* mask,
               std::uint32_t mask_len);
