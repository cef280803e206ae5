// The RSA public operation c = m^e mod n (RFC 8017 section 5.1.1, RSAEP)
// on big-endian byte strings, for moduli of 1024 to 4096 bits and public
// exponents of at most 64 bits. n and e come from a token and are outside
// input: every length and value is checked before it is used. The data is
// public, so nothing here is written to run in constant time.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t rsa_min_modulus_bits = 1024;
inline constexpr std::uint32_t rsa_max_modulus_bits = 4096;
// Significant bytes of the largest modulus and of the largest exponent.
inline constexpr std::uint32_t rsa_max_modulus_size = rsa_max_modulus_bits / 8;
inline constexpr std::uint32_t rsa_max_exponent_size = 8;
inline constexpr std::uint32_t rsa_max_limbs = rsa_max_modulus_bits / 32;

enum class RsaResult {
  ok,
  modulus_too_short,  // fewer than 1024 significant bits (an all-zero n too)
  modulus_too_long,   // more than 4096 significant bits
  modulus_even,
  exponent_too_long,  // more than 8 significant bytes
  exponent_too_small, // e is 0 or 1
  exponent_even,
  input_wrong_length,       // the input is not k bytes
  input_not_below_modulus,  // m >= n
};

// A checked public key in the form the exponentiation uses: n as `limbs`
// 32-bit words, least significant first, with what Montgomery
// multiplication needs. Filled only by rsa_public_key_load.
struct RsaPublicKey {
  std::uint32_t modulus_size;  // k: the bytes of n without leading zero bytes, 128 to 512
  std::uint32_t limbs;         // ceil(k / 4)
  std::uint32_t n[rsa_max_limbs];
  std::uint32_t r_squared[rsa_max_limbs];  // 2^(64 * limbs) mod n
  std::uint32_t n0_inverse;                // -1 / n mod 2^32
  std::uint64_t exponent;
};

// Checks n (`modulus`, `modulus_len` bytes, big-endian) and e (`exponent`,
// `exponent_len` bytes, big-endian) and on success fills `key`. Leading zero
// bytes of either are skipped, however many (a module may send n with a
// zero byte in front, as DER does); a length of 0 is allowed and reads
// nothing. Both arrays are read only.
// Returns the first refusal in this order, with `key` untouched:
//   modulus_too_short   n has fewer than 1024 significant bits (or is zero);
//   modulus_too_long    n has more than 4096 significant bits;
//   modulus_even        n is even;
//   exponent_too_long   e has more than 8 significant bytes;
//   exponent_too_small  e is 0 or 1;
//   exponent_even       e is even;
// or ok, with `key` filled. Nothing is allocated.
RsaResult rsa_public_key_load(const std::uint8_t* modulus, std::uint32_t modulus_len, const std::uint8_t* exponent,
                              std::uint32_t exponent_len, RsaPublicKey& key);

// Raises m (`input`, exactly key.modulus_size bytes, big-endian, leading
// zero bytes included) to e modulo n and writes the result to `output` as
// key.modulus_size bytes, big-endian, left-padded with zero bytes. `output`
// may be the same buffer as `input`; `key` comes from a successful
// rsa_public_key_load and is read only.
// Refusals, with `output` untouched:
//   input_wrong_length       input_len is not key.modulus_size;
//   input_not_below_modulus  m >= n.
// m = 0 and m = 1 are allowed and give 0 and 1. Nothing is allocated.
RsaResult rsa_public_operation(const RsaPublicKey& key, const std::uint8_t* input, std::uint32_t input_len,
                               std::uint8_t* output);

// The result's name as a fixed text ("ok", "modulus_too_short", ...), never
// null: "unknown" for a value outside the enumeration.
const char* rsa_result_name(RsaResult result);
