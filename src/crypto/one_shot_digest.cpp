#include "crypto/one_shot_digest.h"

#include <cstring>

#include "crypto/byte_order.h"

namespace {

// SHA-1 and SHA-256 end their input with an 8-byte length field.
constexpr std::uint32_t short_length_field_size = 8;
static_assert(digest_max_input + 1 + short_length_field_size == digest_buffer_size);
constexpr std::uint32_t max_state_words = 8;

}  // namespace

std::uint32_t pad_message(std::uint8_t* buffer, std::uint32_t block_size, std::uint32_t length_field_size,
                          const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                          std::uint32_t second_len) {
  // Two comparisons so that a sum beyond 32 bits cannot wrap into range.
  if (first_len > digest_max_input || second_len > digest_max_input - first_len) {
    return 0;
  }
  const std::uint32_t n = first_len + second_len;
  if (first_len > 0) {
    std::memcpy(buffer, first, first_len);
  }
  if (second_len > 0) {
    std::memcpy(buffer + first_len, second, second_len);
  }
  buffer[n] = 0x80;

  // p: the first offset above n that leaves the length field before a block
  // boundary.
  std::uint32_t p = n + 1;
  while (p % block_size != block_size - length_field_size) {
    buffer[p] = 0;
    ++p;
  }
  // 8 * n stays below 2^32 for every allowed n: all but the last four bytes
  // of the field are zero.
  std::memset(buffer + p, 0, length_field_size - 4);
  store_be32(buffer + p + length_field_size - 4, n * 8);
  return (p + length_field_size) / block_size;
}

std::uint32_t pad_digest_input(std::uint8_t (&buffer)[digest_buffer_size], const std::uint8_t* first,
                               std::uint32_t first_len, const std::uint8_t* second, std::uint32_t second_len) {
  return pad_message(buffer, digest_block_size, short_length_field_size, first, first_len, second, second_len);
}

void one_shot_digest(DigestCompress compress, const std::uint32_t* initial_state, std::uint32_t state_words,
                     const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                     std::uint32_t second_len, std::uint8_t* digest) {
  std::uint8_t buffer[digest_buffer_size];
  const std::uint32_t blocks = pad_digest_input(buffer, first, first_len, second, second_len);
  if (blocks == 0) {
    std::memset(digest, 0, 4 * state_words);
    return;
  }

  std::uint32_t state[max_state_words];
  std::memcpy(state, initial_state, state_words * sizeof state[0]);
  for (std::uint32_t block = 0; block < blocks; ++block) {
    compress(state, buffer + block * digest_block_size);
  }
  for (std::uint32_t word = 0; word < state_words; ++word) {
    store_be32(digest + 4 * word, state[word]);
  }
}
