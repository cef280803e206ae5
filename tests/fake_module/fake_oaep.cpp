// The fake's EME-OAEP encoder, over the tool's own SHA-1, SHA-256 and MGF1.
#include <algorithm>

#include "crypto/mgf1.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "fake_internal.h"

namespace {

constexpr CK_ULONG hash_lengths[fake_variant_count] = {sha1_digest_size, sha256_digest_size, 64};

// A block that only has to start with a zero byte, for the hashes the
// encoder lacks: the seed and the message spread over it.
FakeBytes stand_in_block(const FakeBytes& message, CK_ULONG k, const FakeBytes& seed) {
  FakeBytes block(k, 0);
  for (CK_ULONG index = 1; index < k; ++index) {
    const CK_BYTE from_message = message.empty() ? 0 : message[index % message.size()];
    block[index] = static_cast<CK_BYTE>(seed[index % seed.size()] ^ from_message ^ (index * 0x3B));
  }
  return block;
}

}  // namespace

FakeBytes fake_oaep_encode(int variant, const FakeBytes& message, CK_ULONG k, const FakeBytes& seed) {
  const CK_ULONG hash_length = hash_lengths[variant];
  if (k < 2 * hash_length + 2 || message.size() > k - 2 * hash_length - 2 || seed.size() < hash_length) {
    return FakeBytes{};
  }
  const CK_ULONG db_length = k - hash_length - 1;
  if (variant == 2 || db_length > mgf1_max_seed) {
    return stand_in_block(message, k, seed);
  }
  // EM = 0x00 || maskedSeed || maskedDB, DB = lHash || PS || 0x01 || M.
  FakeBytes block(k, 0);
  CK_BYTE* masked_seed = block.data() + 1;
  CK_BYTE* masked_db = masked_seed + hash_length;
  if (variant == 0) {
    sha1_digest(nullptr, 0, nullptr, 0, masked_db);
  } else {
    sha256_digest(nullptr, 0, nullptr, 0, masked_db);
  }
  masked_db[db_length - message.size() - 1] = 0x01;
  std::copy(message.begin(), message.end(), masked_db + (db_length - message.size()));

  FakeBytes mask(db_length);
  mgf1_mask(variant, seed.data(), static_cast<std::uint32_t>(hash_length), mask.data(),
            static_cast<std::uint32_t>(db_length));
  for (CK_ULONG index = 0; index < db_length; ++index) {
    masked_db[index] ^= mask[index];
  }
  mgf1_mask(variant, masked_db, static_cast<std::uint32_t>(db_length), mask.data(),
            static_cast<std::uint32_t>(hash_length));
  for (CK_ULONG index = 0; index < hash_length; ++index) {
    masked_seed[index] = static_cast<CK_BYTE>(seed[index] ^ mask[index]);
  }
  return block;
}
