#include "crypto/oaep_decode.h"

#include <cstring>

#include "platform/heap.h"
#include "crypto/mgf1.h"

namespace {

constexpr std::uint32_t max_hash_size = hash_selector_max_size;
// Holds the longest dbLen, 499 bytes.
constexpr std::uint32_t db_mask_size = 512;

static_assert(oaep_max_block_over_hash - 1 <= db_mask_size);
static_assert(oaep_max_block_over_hash - 1 == mgf1_max_seed);

// Steps after unmasking: the label hash, the zero run, the separator and the
// copy of M. Leaves `message` and `message_len` alone unless M is accepted.
OaepDecodeResult check_db(const std::uint8_t* db, std::uint32_t db_len, const std::uint8_t* l_hash, std::uint32_t h_len,
                      std::uint8_t* message, std::uint32_t* message_len) {
  for (std::uint32_t i = 0; i < h_len; ++i) {
    if (db[i] != l_hash[i]) {
      return OaepDecodeResult::label_mismatch;
    }
  }
  std::uint32_t i = h_len;
  while (i < db_len && db[i] == 0x00) {
    ++i;
  }
  if (i == db_len || db[i] != 0x01) {
    return OaepDecodeResult::no_separator;
  }
  const std::uint32_t m_len = db_len - i - 1;
  if (m_len > *message_len) {
    return OaepDecodeResult::message_too_long;
  }
  *message_len = m_len;
  if (m_len > 0) {
    std::memcpy(message, db + i + 1, m_len);
  }
  return OaepDecodeResult::ok;
}

}  // namespace

OaepDecodeResult oaep_decode(Heap& heap, HashSelector hash, const std::uint8_t* encoded, std::uint32_t encoded_len,
                             std::uint8_t* message, std::uint32_t* message_len) {
  return oaep_decode_with_mask(heap, hash, hash, encoded, encoded_len, message, message_len);
}

OaepDecodeResult oaep_decode_with_mask(Heap& heap, HashSelector label_hash, HashSelector mask_hash,
                                       const std::uint8_t* encoded, std::uint32_t encoded_len, std::uint8_t* message,
                                       std::uint32_t* message_len) {
  const std::uint32_t h_len = hash_selector_size(label_hash);
  if (h_len == 0 || hash_selector_size(mask_hash) == 0) {
    return OaepDecodeResult::bad_hash;
  }
  if (encoded_len < 2 * h_len + 2) {
    return OaepDecodeResult::bad_format;
  }
  if (encoded_len > h_len + oaep_max_block_over_hash) {
    return OaepDecodeResult::block_too_long;
  }
  if (encoded[0] != 0x00) {
    return OaepDecodeResult::bad_format;
  }

  const std::uint8_t* masked_seed = encoded + 1;
  const std::uint8_t* masked_db = encoded + 1 + h_len;
  const std::uint32_t db_len = encoded_len - h_len - 1;

  std::uint8_t l_hash[max_hash_size];
  hash_selector_digest(label_hash, nullptr, 0, nullptr, 0, l_hash);

  std::uint8_t seed_mask[max_hash_size];
  mgf1_mask(mask_hash, masked_db, db_len, seed_mask, h_len);
  std::uint8_t seed[max_hash_size];
  for (std::uint32_t i = 0; i < h_len; ++i) {
    seed[i] = static_cast<std::uint8_t>(masked_seed[i] ^ seed_mask[i]);
  }
  std::uint8_t db_mask[db_mask_size];
  mgf1_mask(mask_hash, seed, h_len, db_mask, db_len);

  const HeapBlock db_block{heap, heap.alloc(db_len)};
  auto* db = static_cast<std::uint8_t*>(db_block.block);
  if (db == nullptr) {
    return OaepDecodeResult::no_memory;
  }
  for (std::uint32_t i = 0; i < db_len; ++i) {
    db[i] = static_cast<std::uint8_t>(masked_db[i] ^ db_mask[i]);
  }
  return check_db(db, db_len, l_hash, h_len, message, message_len);
}
