#include "crypto/oaep_encode.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace {

constexpr std::uint32_t max_hash_size = sha512_digest_size;

// The one-shot digest of `hash`; false, writing nothing, for a value outside
// the enumeration.
bool digest_with(OaepEncodeHash hash, const std::uint8_t* first, std::uint32_t first_len,
                 const std::uint8_t* second, std::uint32_t second_len, std::uint8_t* digest) {
  switch (hash) {
    case OaepEncodeHash::sha1:
      sha1_digest(first, first_len, second, second_len, digest);
      return true;
    case OaepEncodeHash::sha256:
      sha256_digest(first, first_len, second, second_len, digest);
      return true;
    case OaepEncodeHash::sha512:
      sha512_digest(first, first_len, second, second_len, digest);
      return true;
  }
  return false;
}

// XORs MGF1(seed, len) over `hash` (RFC 8017 appendix B.2.1) into the `len`
// bytes at `target`. seed_len <= 499; seed and target do not overlap.
void mgf1_xor(OaepEncodeHash hash, const std::uint8_t* seed, std::uint32_t seed_len, std::uint8_t* target,
              std::uint32_t len) {
  const std::uint32_t h_len = oaep_encode_hash_size(hash);
  std::uint8_t digest[max_hash_size];
  std::uint8_t counter_bytes[4];
  for (std::uint32_t counter = 0, done = 0; done < len; ++counter) {
    store_be32(counter_bytes, counter);
    digest_with(hash, seed, seed_len, counter_bytes, sizeof counter_bytes, digest);
    const std::uint32_t take = len - done < h_len ? len - done : h_len;
    for (std::uint32_t i = 0; i < take; ++i) {
      target[done + i] ^= digest[i];
    }
    done += take;
  }
}

}  // namespace

std::uint32_t oaep_encode_hash_size(OaepEncodeHash hash) {
  switch (hash) {
    case OaepEncodeHash::sha1:
      return sha1_digest_size;
    case OaepEncodeHash::sha256:
      return sha256_digest_size;
    case OaepEncodeHash::sha512:
      return sha512_digest_size;
  }
  return 0;
}

OaepEncodeResult oaep_encode(OaepEncodeHash label_hash, OaepEncodeHash mask_hash, const std::uint8_t* message,
                             std::uint32_t message_len, const std::uint8_t* seed, std::uint8_t* encoded,
                             std::uint32_t encoded_len) {
  const std::uint32_t h_len = oaep_encode_hash_size(label_hash);
  if (h_len == 0 || oaep_encode_hash_size(mask_hash) == 0) {
    return OaepEncodeResult::unknown_hash;
  }
  if (encoded_len > h_len + oaep_encode_max_block_over_hash) {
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
  digest_with(label_hash, nullptr, 0, nullptr, 0, db);
  std::memset(db + h_len, 0, db_len - h_len - message_len - 1);
  db[db_len - message_len - 1] = 0x01;
  if (message_len > 0) {
    std::memcpy(db + db_len - message_len, message, message_len);
  }
  mgf1_xor(mask_hash, masked_seed, h_len, db, db_len);
  mgf1_xor(mask_hash, db, db_len, masked_seed, h_len);
  return OaepEncodeResult::ok;
}
