// SHA-256 (FIPS 180-4), one-shot over two pieces of at most 503 bytes in all.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t sha256_digest_size = 32;
inline constexpr std::uint32_t sha256_state_words = 8;

// Writes to `digest` (32 bytes) the SHA-256 of `first_len` bytes of `first`
// followed by `second_len` bytes of `second`. A piece whose length is 0 may
// be null. The pieces are read only; nothing is allocated.
// first_len + second_len must be at most 503 (digest_max_input). A longer
// input is a caller's error: `digest` then receives 32 zero bytes, the
// pieces are not read and nothing else is written.
void sha256_digest(const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                   std::uint32_t second_len, std::uint8_t* digest);

// The SHA-256 hash computation (FIPS 180-4 section 6.2.2) for one block:
// `state` (eight words) is advanced in place by the 64 bytes at `block`.
// Called only by sha256_digest.
void sha256_compress(std::uint32_t state[sha256_state_words], const std::uint8_t* block);
