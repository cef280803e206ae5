// The one-shot frame shared by SHA-1 and SHA-256: the two input pieces, the
// padding of FIPS 180-4 section 5.1.1 and the block loop, in one fixed
// buffer. Only the block function, the state size and the output length
// differ between the two digests. SHA-512, with its 64-bit words, has a
// block loop of its own and shares the padding (pad_message) and the input
// limit.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t digest_block_size = 64;
// Eight blocks. The largest input, 503 bytes, leaves exactly room for the
// 0x80 byte and the 8-byte length field.
inline constexpr std::uint32_t digest_buffer_size = 512;
inline constexpr std::uint32_t digest_max_input = digest_buffer_size - 1 - 8;

// Advances `state` by one 64-byte block.
using DigestCompress = void (*)(std::uint32_t* state, const std::uint8_t* block);

// The padding of FIPS 180-4 sections 5.1.1 and 5.1.2 for blocks of
// `block_size` bytes and a big-endian bit-length field of
// `length_field_size` bytes (64 and 8 for SHA-1 and SHA-256, 128 and 16 for
// SHA-512): lays out in `buffer` `first_len` bytes of `first`, `second_len`
// bytes of `second`, 0x80, zero bytes, then the bit length ending on a block
// boundary. A piece whose length is 0 may be null. `buffer` must hold
// digest_max_input + 1 + length_field_size bytes rounded up to a whole block.
// Returns the number of blocks filled. When first_len + second_len exceeds
// digest_max_input (the sum taken without wrapping), returns 0, reads
// neither piece and leaves `buffer` untouched.
std::uint32_t pad_message(std::uint8_t* buffer, std::uint32_t block_size, std::uint32_t length_field_size,
                          const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                          std::uint32_t second_len);

// pad_message for SHA-1 and SHA-256: lays out the padded message in `buffer`: `first_len` bytes of `first`,
// `second_len` bytes of `second`, 0x80, zero bytes, the bit length as a
// 64-bit big-endian number ending on a block boundary. A piece whose length
// is 0 may be null.
// Returns the number of blocks filled (1 to 8). When first_len + second_len
// exceeds digest_max_input (the sum taken without wrapping), returns 0,
// reads neither piece and leaves `buffer` untouched.
std::uint32_t pad_digest_input(std::uint8_t (&buffer)[digest_buffer_size], const std::uint8_t* first,
                               std::uint32_t first_len, const std::uint8_t* second, std::uint32_t second_len);

// Hashes `first` followed by `second` with the given block function,
// starting from the `state_words` words of `initial_state`, and writes the
// final state to `digest` (4 * state_words bytes), word 0 first, each most
// significant byte first. state_words is at most 8.
// An input longer than digest_max_input is a caller's error that no caller
// makes: `digest` then receives 4 * state_words zero bytes, the pieces are
// not read and nothing else is written.
void one_shot_digest(DigestCompress compress, const std::uint32_t* initial_state, std::uint32_t state_words,
                     const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                     std::uint32_t second_len, std::uint8_t* digest);
