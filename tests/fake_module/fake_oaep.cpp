// The fake's EME-OAEP encoder: the tests' own, and a stand-in for SHA-512.
#include "crypto/mgf1.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "fake_internal.h"
#include "oaep_test_encoder.h"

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
  return oaep_test_mask(variant, seed.data(), oaep_test_db(variant, db_length, message.data(), message.size()));
}
