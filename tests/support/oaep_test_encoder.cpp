/*
 * Builds an encoded block in two steps: oaep_test_db lays out the data block, then oaep_test_mask
 * masks it and the seed. Both need the same selector, since it fixes hLen in each. The caller
 * keeps the length bounds the header gives.
 */
#include "oaep_test_encoder.h"

#include <algorithm>

#include "crypto/mgf1.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

namespace {

std::uint32_t hash_length(std::int32_t selector) {
  return hash_selector_size(static_cast<HashSelector>(selector));
}

}  // namespace

std::vector<std::uint8_t> oaep_test_db(std::int32_t selector, std::size_t db_length, const std::uint8_t* message,
                                       std::size_t message_length, std::uint8_t separator) {
  // The zero fill supplies the padding between hash and separator: with selector 0, db_length 40
  // and a 5-byte message, the hash takes bytes 0 to 19, zeros 20 to 33, the separator 34 and the
  // message 35 to 39.
  std::vector<std::uint8_t> db(db_length, 0);
  hash_selector_digest(static_cast<HashSelector>(selector), nullptr, 0, nullptr, 0, db.data());
  db[db_length - message_length - 1] = separator;
  std::copy(message, message + message_length, db.begin() + static_cast<std::ptrdiff_t>(db_length - message_length));
  return db;
}

std::vector<std::uint8_t> oaep_test_mask(std::int32_t selector, const std::uint8_t* seed,
                                         const std::vector<std::uint8_t>& db) {
  const std::uint32_t h_length = hash_length(selector);
  const auto db_length = static_cast<std::uint32_t>(db.size());
  std::vector<std::uint8_t> block(1 + h_length + db_length, 0);
  std::uint8_t* masked_seed = block.data() + 1;
  std::uint8_t* masked_db = masked_seed + h_length;

  // Holds both masks in turn, hence the longer of the two lengths.
  std::vector<std::uint8_t> mask(db_length > h_length ? db_length : h_length);
  mgf1_mask(static_cast<HashSelector>(selector), seed, h_length, mask.data(), db_length);
  for (std::uint32_t index = 0; index < db_length; ++index) {
    masked_db[index] = static_cast<std::uint8_t>(db[index] ^ mask[index]);
  }
  // Must follow the loop above: the seed's mask is drawn from the masked data block, not the plain
  // one.
  mgf1_mask(static_cast<HashSelector>(selector), masked_db, db_length, mask.data(), h_length);
  for (std::uint32_t index = 0; index < h_length; ++index) {
    masked_seed[index] = static_cast<std::uint8_t>(seed[index] ^ mask[index]);
  }
  return block;
}
