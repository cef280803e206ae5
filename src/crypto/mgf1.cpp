#include "crypto/mgf1.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

std::uint32_t hash_selector_size(HashSelector hash) {
  switch (hash) {
    case HashSelector::sha1:
      return sha1_digest_size;
    case HashSelector::sha256:
      return sha256_digest_size;
  }
  return 0;
}

void mgf1_mask(HashSelector hash, const std::uint8_t* seed, std::uint32_t seed_len, std::uint8_t* mask,
               std::uint32_t mask_len) {
  const bool use_sha1 = hash == HashSelector::sha1;
  const std::uint32_t h_len = use_sha1 ? sha1_digest_size : sha256_digest_size;

  std::uint8_t digest[sha256_digest_size];
  std::uint8_t counter_bytes[4];
  std::uint32_t counter = 0;
  std::uint32_t done = 0;
  while (done < mask_len) {
    store_be32(counter_bytes, counter);
    if (use_sha1) {
      sha1_digest(seed, seed_len, counter_bytes, sizeof counter_bytes, digest);
    } else {
      sha256_digest(seed, seed_len, counter_bytes, sizeof counter_bytes, digest);
    }
    const std::uint32_t take = mask_len - done < h_len ? mask_len - done : h_len;
    std::memcpy(mask + done, digest, take);
    done += take;
    ++counter;
  }
}
