/*
 * Computes SHA-512 without the shared one_shot_digest: it pads the two pieces into one stack
 * buffer, runs the compression over each 128-byte block in order, then writes the state out
 * big-endian. The state starts as a copy of the constant table and is carried from block to block.
 * An input over the limit ends early with a zeroed digest, before any hashing.
 */
#include "crypto/sha512.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/one_shot_digest.h"

namespace {

// Five 128-byte blocks: the largest input, 503 bytes, needs 520 with the
// 0x80 byte and the 16-byte length field (FIPS 180-4 section 5.1.2).
constexpr std::uint32_t sha512_buffer_size = 5 * sha512_block_size;
// Twice the 8 bytes of SHA-1 and SHA-256, which is why the same 503-byte limit does not end on a
// block boundary here: 503 + 1 + 16 = 520, where theirs gives 503 + 1 + 8 = 512.
constexpr std::uint32_t length_field_size = 16;
// Stops the build if digest_max_input grows past what the buffer holds. With 640 bytes there is
// room for inputs up to 623.
static_assert(digest_max_input + 1 + length_field_size <= sha512_buffer_size);

// FIPS 180-4 section 5.3.5.
constexpr std::uint64_t sha512_initial_state[sha512_state_words] = {
    0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B, 0xA54FF53A5F1D36F1,
    0x510E527FADE682D1, 0x9B05688C2B3E6C1F, 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};

// FIPS 180-4 section 4.2.3.
constexpr std::uint64_t sha512_k[80] = {
    0x428A2F98D728AE22, 0x7137449123EF65CD, 0xB5C0FBCFEC4D3B2F, 0xE9B5DBA58189DBBC, 0x3956C25BF348B538,
    0x59F111F1B605D019, 0x923F82A4AF194F9B, 0xAB1C5ED5DA6D8118, 0xD807AA98A3030242, 0x12835B0145706FBE,
    0x243185BE4EE4B28C, 0x550C7DC3D5FFB4E2, 0x72BE5D74F27B896F, 0x80DEB1FE3B1696B1, 0x9BDC06A725C71235,
    0xC19BF174CF692694, 0xE49B69C19EF14AD2, 0xEFBE4786384F25E3, 0x0FC19DC68B8CD5B5, 0x240CA1CC77AC9C65,
    0x2DE92C6F592B0275, 0x4A7484AA6EA6E483, 0x5CB0A9DCBD41FBD4, 0x76F988DA831153B5, 0x983E5152EE66DFAB,
    0xA831C66D2DB43210, 0xB00327C898FB213F, 0xBF597FC7BEEF0EE4, 0xC6E00BF33DA88FC2, 0xD5A79147930AA725,
    0x06CA6351E003826F, 0x142929670A0E6E70, 0x27B70A8546D22FFC, 0x2E1B21385C26C926, 0x4D2C6DFC5AC42AED,
    0x53380D139D95B3DF, 0x650A73548BAF63DE, 0x766A0ABB3C77B2A8, 0x81C2C92E47EDAEE6, 0x92722C851482353B,
    0xA2BFE8A14CF10364, 0xA81A664BBC423001, 0xC24B8B70D0F89791, 0xC76C51A30654BE30, 0xD192E819D6EF5218,
    0xD69906245565A910, 0xF40E35855771202A, 0x106AA07032BBD1B8, 0x19A4C116B8D2D0C8, 0x1E376C085141AB53,
    0x2748774CDF8EEB99, 0x34B0BCB5E19B48A8, 0x391C0CB3C5C95A63, 0x4ED8AA4AE3418ACB, 0x5B9CCA4F7763E373,
    0x682E6FF3D6B2B8A3, 0x748F82EE5DEFB2FC, 0x78A5636F43172F60, 0x84C87814A1F0AB72, 0x8CC702081A6439EC,
    0x90BEFFFA23631E28, 0xA4506CEBDE82BDE9, 0xBEF9A3F7B2C67915, 0xC67178F2E372532B, 0xCA273ECEEA26619C,
    0xD186B8C721C0C207, 0xEADA7DD6CDE0EB1E, 0xF57D4F7FEE6ED178, 0x06F067AA72176FBA, 0x0A637DC5A2C898A6,
    0x113F9804BEF90DAE, 0x1B710B35131C471B, 0x28DB77F523047D84, 0x32CAAB7B40C72493, 0x3C9EBE0A15C9BEBC,
    0x431D67C49C100D4C, 0x4CC5D4BECB3E42B6, 0x597F299CFC657E2A, 0x5FCB6FAB3AD6FAEC, 0x6C44198C4A475817};

// n must lie in 1 to 63, because a shift by 64 is undefined.
constexpr std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// The functions of FIPS 180-4 section 4.1.3.
constexpr std::uint64_t ch(std::uint64_t x, std::uint64_t y, std::uint64_t z) { return (x & y) ^ (~x & z); }
constexpr std::uint64_t maj(std::uint64_t x, std::uint64_t y, std::uint64_t z) { return (x & y) ^ (x & z) ^ (y & z); }
constexpr std::uint64_t big_sigma0(std::uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
constexpr std::uint64_t big_sigma1(std::uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
// The rotation and shift counts differ from those of SHA-256, so the two sets cannot be shared by
// widening the type.
constexpr std::uint64_t small_sigma0(std::uint64_t x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
constexpr std::uint64_t small_sigma1(std::uint64_t x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }

}  // namespace

void sha512_compress(std::uint64_t state[sha512_state_words], const std::uint8_t* block) {
  std::uint64_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = load_be64(block + 8 * t);
  }
  for (int t = 16; t < 80; ++t) {
    // For t = 16 this reads w[14], w[9], w[1] and w[0]; the last is why the first 16 words must be
    // loaded beforehand.
    w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];
  }

  std::uint64_t v[sha512_state_words];
  // The rounds work on a copy because the old state is needed again for the final addition.
  std::memcpy(v, state, sizeof v);
  for (int t = 0; t < 80; ++t) {
    // v holds a to h.
    const std::uint64_t t1 = v[7] + big_sigma1(v[4]) + ch(v[4], v[5], v[6]) + sha512_k[t] + w[t];
    const std::uint64_t t2 = big_sigma0(v[0]) + maj(v[0], v[1], v[2]);
    // Shifts from the top index down, so that each word is read before it is replaced. v[4] takes
    // the old v[3] plus t1, and v[0] is set last.
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  for (std::uint32_t i = 0; i < sha512_state_words; ++i) {
    state[i] += v[i];
  }
}

void sha512_digest(const std::uint8_t* first, std::uint32_t first_len, const std::uint8_t* second,
                   std::uint32_t second_len, std::uint8_t* digest) {
  std::uint8_t buffer[sha512_buffer_size];
  // The count includes the padding: 111 bytes fit one block (111 + 1 + 16 = 128), while 112 bytes
  // need two. Even an empty input gives one block, which leaves 0 free to signal an input that is
  // too long.
  const std::uint32_t blocks = pad_message(buffer, sha512_block_size, length_field_size, first, first_len, second,
                                           second_len);
  if (blocks == 0) {
    std::memset(digest, 0, sha512_digest_size);
    return;
  }

  std::uint64_t state[sha512_state_words];
  std::memcpy(state, sha512_initial_state, sizeof state);
  // Each pass starts from the state the last one left, so the order matters.
  for (std::uint32_t block = 0; block < blocks; ++block) {
    sha512_compress(state, buffer + block * sha512_block_size);
  }
  for (std::uint32_t word = 0; word < sha512_state_words; ++word) {
    // Eight words of 8 bytes fill the 64-byte digest, most significant byte first.
    store_be64(digest + 8 * word, state[word]);
  }
}
