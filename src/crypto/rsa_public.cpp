#include "crypto/rsa_public.h"

#include <cstring>

namespace {

using Limbs = std::uint32_t[rsa_max_limbs];

// The first significant byte of a big-endian number: its offset, and the
// count of bytes from there to the end.
struct Significant {
  const std::uint8_t* bytes;
  std::uint32_t size;
};

Significant skip_leading_zeros(const std::uint8_t* bytes, std::uint32_t len) {
  std::uint32_t i = 0;
  while (i < len && bytes[i] == 0) {
    ++i;
  }
  return {bytes + i, len - i};
}

std::uint32_t bit_length(Significant number) {
  if (number.size == 0) {
    return 0;
  }
  std::uint32_t top_bits = 0;
  for (std::uint32_t top = number.bytes[0]; top != 0; top >>= 1) {
    ++top_bits;
  }
  return 8 * (number.size - 1) + top_bits;
}

// `size` big-endian bytes into `limbs` words, least significant first; the
// words above are cleared. size <= 4 * limbs.
void limbs_from_bytes(std::uint32_t* words, std::uint32_t limbs, const std::uint8_t* bytes, std::uint32_t size) {
  std::memset(words, 0, limbs * sizeof words[0]);
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t position = size - 1 - i;  // byte position from the least significant end
    words[position / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (position % 4));
  }
}

void bytes_from_limbs(std::uint8_t* bytes, std::uint32_t size, const std::uint32_t* words) {
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t position = size - 1 - i;
    bytes[i] = static_cast<std::uint8_t>(words[position / 4] >> (8 * (position % 4)));
  }
}

// -1 when a < b, 0 when equal, 1 when a > b.
int compare(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t limbs) {
  for (std::uint32_t i = limbs; i-- > 0;) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

// a -= b; returns the borrow out of the top word.
std::uint32_t subtract(std::uint32_t* a, const std::uint32_t* b, std::uint32_t limbs) {
  std::uint32_t borrow = 0;
  for (std::uint32_t i = 0; i < limbs; ++i) {
    const std::uint64_t difference = std::uint64_t{a[i]} - b[i] - borrow;
    a[i] = static_cast<std::uint32_t>(difference);
    borrow = static_cast<std::uint32_t>(difference >> 63);
  }
  return borrow;
}

// a = 2a mod n, for a < n.
void double_mod(std::uint32_t* a, const std::uint32_t* n, std::uint32_t limbs) {
  std::uint32_t carry = 0;
  for (std::uint32_t i = 0; i < limbs; ++i) {
    const std::uint32_t next = a[i] >> 31;
    a[i] = (a[i] << 1) | carry;
    carry = next;
  }
  // 2a < 2n: one subtraction brings it below n. With a carry out, the
  // subtraction's borrow cancels it.
  if (carry != 0 || compare(a, n, limbs) >= 0) {
    subtract(a, n, limbs);
  }
}

// out = a * b / 2^(32 * limbs) mod n (Montgomery multiplication, the CIOS
// form), for a, b < n; out < n and may be a or b.
void montgomery_multiply(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, const RsaPublicKey& key) {
  const std::uint32_t limbs = key.limbs;
  std::uint32_t t[rsa_max_limbs + 2] = {};
  for (std::uint32_t i = 0; i < limbs; ++i) {
    std::uint64_t carry = 0;
    for (std::uint32_t j = 0; j < limbs; ++j) {
      const std::uint64_t sum = std::uint64_t{t[j]} + std::uint64_t{a[j]} * b[i] + carry;
      t[j] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    std::uint64_t sum = std::uint64_t{t[limbs]} + carry;
    t[limbs] = static_cast<std::uint32_t>(sum);
    t[limbs + 1] = static_cast<std::uint32_t>(sum >> 32);

    // Adding m * n clears the lowest word, which the shift then drops.
    const std::uint32_t m = t[0] * key.n0_inverse;
    carry = (std::uint64_t{t[0]} + std::uint64_t{m} * key.n[0]) >> 32;
    for (std::uint32_t j = 1; j < limbs; ++j) {
      sum = std::uint64_t{t[j]} + std::uint64_t{m} * key.n[j] + carry;
      t[j - 1] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    sum = std::uint64_t{t[limbs]} + carry;
    t[limbs - 1] = static_cast<std::uint32_t>(sum);
    t[limbs] = t[limbs + 1] + static_cast<std::uint32_t>(sum >> 32);
  }
  // t < 2n: one subtraction at most.
  if (t[limbs] != 0 || compare(t, key.n, limbs) >= 0) {
    subtract(t, key.n, limbs);
  }
  std::memcpy(out, t, limbs * sizeof t[0]);
}

// out = base^exponent in the Montgomery domain (base and out as x * R mod
// n), left to right over the exponent's bits; exponent >= 1.
void montgomery_power(std::uint32_t* out, const std::uint32_t* base, std::uint64_t exponent, const RsaPublicKey& key) {
  int top = 63;
  while ((exponent >> top) == 0) {
    --top;
  }
  Limbs accumulator;
  std::memcpy(accumulator, base, key.limbs * sizeof accumulator[0]);
  for (int bit = top - 1; bit >= 0; --bit) {
    montgomery_multiply(accumulator, accumulator, accumulator, key);
    if (((exponent >> bit) & 1) != 0) {
      montgomery_multiply(accumulator, accumulator, base, key);
    }
  }
  std::memcpy(out, accumulator, key.limbs * sizeof accumulator[0]);
}

struct ResultName {
  RsaResult result;
  const char* text;
};

constexpr ResultName result_names[] = {
    {RsaResult::ok, "ok"},
    {RsaResult::modulus_too_short, "modulus_too_short"},
    {RsaResult::modulus_too_long, "modulus_too_long"},
    {RsaResult::modulus_even, "modulus_even"},
    {RsaResult::exponent_too_long, "exponent_too_long"},
    {RsaResult::exponent_too_small, "exponent_too_small"},
    {RsaResult::exponent_even, "exponent_even"},
    {RsaResult::input_wrong_length, "input_wrong_length"},
    {RsaResult::input_not_below_modulus, "input_not_below_modulus"},
};

}  // namespace

RsaResult rsa_public_key_load(const std::uint8_t* modulus, std::uint32_t modulus_len, const std::uint8_t* exponent,
                              std::uint32_t exponent_len, RsaPublicKey& key) {
  const Significant n = skip_leading_zeros(modulus, modulus_len);
  const std::uint32_t n_bits = bit_length(n);
  if (n_bits < rsa_min_modulus_bits) {
    return RsaResult::modulus_too_short;
  }
  if (n_bits > rsa_max_modulus_bits) {
    return RsaResult::modulus_too_long;
  }
  if ((n.bytes[n.size - 1] & 1) == 0) {
    return RsaResult::modulus_even;
  }
  const Significant e = skip_leading_zeros(exponent, exponent_len);
  if (e.size > rsa_max_exponent_size) {
    return RsaResult::exponent_too_long;
  }
  std::uint64_t e_value = 0;
  for (std::uint32_t i = 0; i < e.size; ++i) {
    e_value = (e_value << 8) | e.bytes[i];
  }
  if (e_value <= 1) {
    return RsaResult::exponent_too_small;
  }
  if ((e_value & 1) == 0) {
    return RsaResult::exponent_even;
  }

  RsaPublicKey loaded;
  loaded.modulus_size = n.size;
  loaded.limbs = (n.size + 3) / 4;
  loaded.exponent = e_value;
  limbs_from_bytes(loaded.n, loaded.limbs, n.bytes, n.size);
  // Newton's iteration doubles the correct low bits each step; n * n = 1
  // mod 8 for odd n gives three to start from.
  std::uint32_t inverse = loaded.n[0];
  for (int step = 0; step < 4; ++step) {
    inverse *= 2 - loaded.n[0] * inverse;
  }
  loaded.n0_inverse = 0 - inverse;

  // 2 * R mod n, R = 2^(32 * limbs), by doubling 2^(bits - 1) (below n);
  // that is 2 in the Montgomery domain, and its power 32 * limbs there is
  // 2^(32 * limbs) * R = R^2 mod n.
  const std::uint32_t r_bits = 32 * loaded.limbs;
  Limbs two;
  std::memset(two, 0, sizeof two);
  two[(n_bits - 1) / 32] = std::uint32_t{1} << ((n_bits - 1) % 32);
  for (std::uint32_t bit = n_bits - 1; bit < r_bits + 1; ++bit) {
    double_mod(two, loaded.n, loaded.limbs);
  }
  montgomery_power(loaded.r_squared, two, r_bits, loaded);
  key = loaded;
  return RsaResult::ok;
}

RsaResult rsa_public_operation(const RsaPublicKey& key, const std::uint8_t* input, std::uint32_t input_len,
                               std::uint8_t* output) {
  if (input_len != key.modulus_size) {
    return RsaResult::input_wrong_length;
  }
  Limbs m;
  limbs_from_bytes(m, key.limbs, input, input_len);
  if (compare(m, key.n, key.limbs) >= 0) {
    return RsaResult::input_not_below_modulus;
  }
  montgomery_multiply(m, m, key.r_squared, key);
  montgomery_power(m, m, key.exponent, key);
  Limbs one;
  std::memset(one, 0, sizeof one);
  one[0] = 1;
  montgomery_multiply(m, m, one, key);
  bytes_from_limbs(output, key.modulus_size, m);
  return RsaResult::ok;
}

const char* rsa_result_name(RsaResult result) {
  for (const auto& name : result_names) {
    if (name.result == result) {
      return name.text;
    }
  }
  return "unknown";
}
