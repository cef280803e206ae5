// SHA-512 (FIPS 180-4), one-shot over two pieces of at most 503 bytes in
// all: the same input limit as SHA-1 and SHA-256, so that MGF1 has one seed
// limit whichever digest it runs on.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t sha512_digest_size = 64;
inline constexpr std::uint32_t sha512_state_words = 8;
inline constexpr std::uint32_t sha512_block_size = 128;

// Writes to `digest` (64 bytes) the SHA-512 of `first_len` bytes of `first`
// followed by `second_len` bytes of `second`. A piece whose length is 0 may
// be null. The pieces are read only; nothing is allocated.
// first_len + second_len must be at most 503 (digest_max_input). A longer
// input is a caller's error: `digest` then receives 64 zero bytes, the
// pieces are not read and nothing else is written.
void sha512_digest(const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                   std::uint32_t second_len, std::uint8_t* digest);

// The SHA-512 hash computation (FIPS 180-4 section 6.4.2) for one block:
// `state` (eight 64-bit words) is advanced in place by the 128 bytes at
// `block`. Called only by sha512_digest.
void sha512_compress(std::uint64_t state[sha512_state_words], const std::uint8_t* block);
