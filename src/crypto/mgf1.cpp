/*
 * Turns a hash choice into a digest call and stretches a seed into a mask of the requested length.
 * mgf1_mask gets its block length from hash_selector_size, then calls hash_selector_digest once
 * per block with a running counter as the second piece. Nothing is kept between calls.
 */
#include "crypto/mgf1.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

// Ties the stack buffer in mgf1_mask to the longest digest written into it.
static_assert(sha512_digest_size == hash_selector_max_size);

std::uint32_t hash_selector_size(HashSelector hash) {
  switch (hash) {
    case HashSelector::sha1:
      return sha1_digest_size;
    case HashSelector::sha256:
      return sha256_digest_size;
    case HashSelector::sha512:
      return sha512_digest_size;
  }
  return 0;
}

bool hash_selector_digest(HashSelector hash, const std::uint8_t* first, std::uint32_t first_len,
                          const std::uint8_t* second, std::uint32_t second_len, std::uint8_t* digest) {
  switch (hash) {
    case HashSelector::sha1:
      sha1_digest(first, first_len, second, second_len, digest);
      return true;
    case HashSelector::sha256:
      sha256_digest(first, first_len, second, second_len, digest);
      return true;
    case HashSelector::sha512:
      sha512_digest(first, first_len, second, second_len, digest);
      return true;
  }
  return false;
}

void mgf1_mask(HashSelector hash, const std::uint8_t* seed, std::uint32_t seed_len, std::uint8_t* mask,
               std::uint32_t mask_len) {
  const std::uint32_t h_len = hash_selector_size(hash);
  // With h_len 0, `take` would be 0 and the loop below would never end.
  if (h_len == 0) {
    return;
  }
  std::uint8_t digest[hash_selector_max_size];
  std::uint8_t counter_bytes[4];
  std::uint32_t counter = 0;
  std::uint32_t done = 0;
  while (done < mask_len) {
    store_be32(counter_bytes, counter);
    hash_selector_digest(hash, seed, seed_len, counter_bytes, sizeof counter_bytes, digest);
    // For example, 107 bytes over SHA-1 take five whole digests and then 7 bytes.
    const std::uint32_t take = mask_len - done < h_len ? mask_len - done : h_len;
    std::memcpy(mask + done, digest, take);
    done += take;
    ++counter;
  }
}
