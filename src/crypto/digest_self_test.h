// Known-answer test of the tool's own SHA-1, SHA-256 and SHA-512, run once per
// run before the first software check of a raw RSA decryption.
#pragma once

#include <cstdint>

inline constexpr std::int32_t digest_self_test_not_run = -1;
inline constexpr std::int32_t digest_self_test_failed = 0;
inline constexpr std::int32_t digest_self_test_passed = 1;

// The test's outcome for one run (RunContext): -1 until
// run_digest_self_test first runs, then 0 (failed) or 1 (passed) for the
// rest of the run. Written and read on the main thread only.
struct DigestSelfTest {
  std::int32_t state = digest_self_test_not_run;
};

// A one-shot digest with the argument order of sha1_digest, sha256_digest
// and sha512_digest.
using OneShotDigest = void (*)(const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                               std::uint32_t second_len, std::uint8_t* digest);

// If `test`'s state is -1, hashes "abc" with sha1_digest,
// sha256_digest and sha512_digest in that order, comparing each result with
// the published value: the first that differs sets the state to 0 and the
// digests after it are not computed; when all three match, the state
// becomes 1. Does nothing when the state is already 0 or 1.
void run_digest_self_test(DigestSelfTest& test);

// The same test with the digests taken from the arguments and the outcome
// kept in `state` (in: -1, 0 or 1; out: as above), so that the test can be
// run against digests that are known to be wrong. run_digest_self_test is
// this call with `test`'s state, sha1_digest, sha256_digest and
// sha512_digest.
void run_digest_self_test_using(std::int32_t& state, OneShotDigest sha1, OneShotDigest sha256, OneShotDigest sha512);
