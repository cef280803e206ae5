/*
 * Builds an OAEP block in place in the caller's buffer. oaep_encode settles every refusal before
 * its first write, lays out the plain seed and DB, then has mgf1_xor mask each with the other.
 */
#include "crypto/oaep_encode.h"

#include <cstring>

namespace {

// XORs MGF1(seed, len) over `hash` into the `len` bytes at `target`.
// seed_len <= mgf1_max_seed, len < hLen + oaep_max_block_over_hash; seed
// and target do not overlap.
void mgf1_xor(HashSelector hash, const std::uint8_t* seed, std::uint32_t seed_len, std::uint8_t* target,
              std::uint32_t len) {
  // Larger than either use needs: the DB is at most 499 bytes and the seed at most 64.
  std::uint8_t mask[hash_selector_max_size + oaep_max_block_over_hash];
  mgf1_mask(hash, seed, seed_len, mask, len);
  for (std::uint32_t i = 0; i < len; ++i) {
    target[i] ^= mask[i];
  }
}

}  // namespace

OaepEncodeResult oaep_encode(HashSelector label_hash, HashSelector mask_hash, const std::uint8_t* message,
                             std::uint32_t message_len, const std::uint8_t* seed, std::uint8_t* encoded,
                             std::uint32_t encoded_len) {
  const std::uint32_t h_len = hash_selector_size(label_hash);
  if (h_len == 0 || hash_selector_size(mask_hash) == 0) {
    return OaepEncodeResult::unknown_hash;
  }
  if (encoded_len > h_len + oaep_max_block_over_hash) {
    return OaepEncodeResult::block_too_long;
  }
  // Two comparisons so that k - 2 * hLen - 2 is never taken below zero.
  if (encoded_len < 2 * h_len + 2 || message_len > encoded_len - 2 * h_len - 2) {
    return OaepEncodeResult::message_too_long;
  }

  const std::uint32_t db_len = encoded_len - h_len - 1;
  std::uint8_t* masked_seed = encoded + 1;
  std::uint8_t* db = encoded + 1 + h_len;
  encoded[0] = 0x00;
  std::memcpy(masked_seed, seed, h_len);
  hash_selector_digest(label_hash, nullptr, 0, nullptr, 0, db);
  // The length check above keeps this count from wrapping; it is 0 for the longest message. With
  // SHA-1, a 128-byte block and a 10-byte message, 76 zeros follow the hash and 0x01 lands at DB
  // offset 96.
  std::memset(db + h_len, 0, db_len - h_len - message_len - 1);
  db[db_len - message_len - 1] = 0x01;
  if (message_len > 0) {
    std::memcpy(db + db_len - message_len, message, message_len);
  }
  // The order matters: the DB is masked with the still plain seed, then the seed with the masked
  // DB. The decoder reverses these two steps.
  mgf1_xor(mask_hash, masked_seed, h_len, db, db_len);
  mgf1_xor(mask_hash, db, db_len, masked_seed, h_len);
  return OaepEncodeResult::ok;
}
