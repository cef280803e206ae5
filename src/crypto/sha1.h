// SHA-1 (FIPS 180-4), one-shot over two pieces of at most 503 bytes in all.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t sha1_digest_size = 20;
inline constexpr std::uint32_t sha1_state_words = 5;

// Writes to `digest` (20 bytes) the SHA-1 of `first_len` bytes of `first`
// followed by `second_len` bytes of `second`. A piece whose length is 0 may
// be null. The pieces are read only; nothing is allocated.
// first_len + second_len must be at most 503 (digest_max_input). A longer
// input is a caller's error: `digest` then receives 20 zero bytes, the
// pieces are not read and nothing else is written.
void sha1_digest(const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                 std::uint32_t second_len, std::uint8_t* digest);

// The SHA-1 hash computation (FIPS 180-4 section 6.1.2) for one block:
// `state` (five words) is advanced in place by the 64 bytes at `block`.
// Called only by sha1_digest.
void sha1_compress(std::uint32_t state[sha1_state_words], const std::uint8_t* block);
