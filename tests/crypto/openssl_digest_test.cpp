// SHA-1, SHA-256 and SHA-512 against OpenSSL at every input length the digests accept.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "test_support.h"

namespace {

// An ASSERT ends the whole test at its first mismatch, so the reported length is the shortest one
// that fails.
TEST(DigestsAgainstOpenSsl, EveryLengthUpTo503WholeAndSplit) {
  for (std::uint32_t length = 0; length <= 503; ++length) {
    const Bytes message = pattern_message(length);
    Bytes sha1(SHA_DIGEST_LENGTH);
    Bytes sha256(SHA256_DIGEST_LENGTH);
    Bytes sha512(SHA512_DIGEST_LENGTH);
    SHA1(message.data(), message.size(), sha1.data());
    SHA256(message.data(), message.size(), sha256.data());
    SHA512(message.data(), message.size(), sha512.data());
    // Splits 0 and length put the whole message on one side. At 503 the splits are 0, 167 and 503;
    // below length 3, length / 3 is 0 and repeats the first.
    for (std::uint32_t split : {0u, length / 3, length}) {
      ASSERT_EQ(to_hex(digest_of(sha1_kind, message, split)), to_hex(sha1)) << length << " split at " << split;
      ASSERT_EQ(to_hex(digest_of(sha256_kind, message, split)), to_hex(sha256)) << length << " split at " << split;
      ASSERT_EQ(to_hex(digest_of(sha512_kind, message, split)), to_hex(sha512)) << length << " split at " << split;
    }
  }
}

}  // namespace
