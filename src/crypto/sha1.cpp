/*
 * Computes SHA-1 in two layers. sha1_digest passes the block function and the starting state to
 * one_shot_digest along with the two input pieces, and sha1_compress folds one 64-byte block into
 * five state words. The state is the link from one block to the next, so blocks must be taken in
 * message order.
 */
#include "crypto/sha1.h"

#include "crypto/byte_order.h"
#include "crypto/one_shot_digest.h"

namespace {

// FIPS 180-4 section 5.3.1.
constexpr std::uint32_t sha1_initial_state[sha1_state_words] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                               0xC3D2E1F0};

// FIPS 180-4 section 4.2.1, one per round group of twenty.
constexpr std::uint32_t sha1_k[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// n must lie in 1 to 31, since at 0 the right shift would be by 32, which is undefined.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void sha1_compress(std::uint32_t state[sha1_state_words], const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = load_be32(block + 4 * t);
  }
  for (int t = 16; t < 80; ++t) {
    // Reaches back 16 words at most: w[16] comes from w[13], w[8], w[2] and w[0].
    w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  }

  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  std::uint32_t e = state[4];
  for (int t = 0; t < 80; ++t) {
    // The functions of FIPS 180-4 section 4.1.1: Ch, Parity, Maj, Parity.
    std::uint32_t f = 0;
    if (t < 20) {
      f = (b & c) ^ (~b & d);
    } else if (t < 40 || t >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) ^ (b & d) ^ (c & d);
    }
    // Unsigned sums wrap modulo 2^32, as SHA-1 requires.
    const std::uint32_t temp = rotl(a, 5) + f + e + sha1_k[t / 20] + w[t];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha1_digest(const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                 std::uint32_t second_len, std::uint8_t* digest) {
  one_shot_digest(sha1_compress, sha1_initial_state, sha1_state_words, first, first_len, second, second_len, digest);
}
