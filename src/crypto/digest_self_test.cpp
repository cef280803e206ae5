/*
 * Checks SHA-1 and SHA-256 against the known digests of "abc" and keeps the outcome in a state
 * variable. The checking function takes the state and both digest functions as parameters, so it
 * can run on others than the real ones.
 */
#include "crypto/digest_self_test.h"

#include <cstring>

#include "crypto/sha1.h"
#include "crypto/sha256.h"

std::int32_t digest_self_test_state = digest_self_test_not_run;

namespace {

// FIPS 180-4's example message and its published digests.
constexpr std::uint8_t self_test_message[] = {'a', 'b', 'c'};

constexpr std::uint8_t self_test_sha1[sha1_digest_size] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81,
                                                           0x6A, 0xBA, 0x3E, 0x25, 0x71, 0x78, 0x50,
                                                           0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};

constexpr std::uint8_t self_test_sha256[sha256_digest_size] = {
    0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40, 0xDE, 0x5D, 0xAE, 0x22, 0x23,
    0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17, 0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};

}  // namespace

void run_digest_self_test_using(std::int32_t& state, OneShotDigest sha1, OneShotDigest sha256) {
  // A state of 0 or more is a settled outcome, so later calls return without hashing.
  if (state >= 0) {
    return;
  }
  // Sized for the longer digest and used for both; the SHA-1 comparison reads only its first 20
  // bytes.
  std::uint8_t digest[sha256_digest_size];
  sha1(self_test_message, sizeof self_test_message, nullptr, 0, digest);
  if (std::memcmp(digest, self_test_sha1, sizeof self_test_sha1) != 0) {
    // A wrong SHA-1 settles the outcome, and SHA-256 is not tried.
    state = digest_self_test_failed;
    return;
  }
  sha256(self_test_message, sizeof self_test_message, nullptr, 0, digest);
  state = std::memcmp(digest, self_test_sha256, sizeof self_test_sha256) == 0 ? digest_self_test_passed
                                                                               : digest_self_test_failed;
}

void run_digest_self_test() { run_digest_self_test_using(digest_self_test_state, sha1_digest, sha256_digest); }
