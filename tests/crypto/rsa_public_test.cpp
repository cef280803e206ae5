// The RSA public operation: what it refuses, on both sides of each bound,
// and answers that follow from n = 2^bits - 1, where 2^bits = 1. The
// comparisons with OpenSSL are in rsa_oaep_openssl_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/rsa_public.h"
#include "test_support.h"

namespace {

// 2^bits - 1: odd, with exactly `bits` significant bits, after `zeros`
// leading zero bytes.
Bytes all_ones(std::uint32_t bits, std::uint32_t zeros = 0) {
  Bytes n(zeros, 0x00);
  if (bits % 8 != 0) {
    n.push_back(static_cast<std::uint8_t>((1u << (bits % 8)) - 1));
  }
  n.insert(n.end(), bits / 8, 0xFF);
  return n;
}

// 2^bit as `size` big-endian bytes.
Bytes power_of_two(std::uint32_t bit, std::uint32_t size) {
  Bytes value(size, 0x00);
  value[size - 1 - bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
  return value;
}

const Bytes e65537 = {0x01, 0x00, 0x01};

TEST(RsaPublicKeyLoad, RefusalsOnBothSidesOfEachBound) {
  Bytes even_2048 = all_ones(2048);
  even_2048.back() = 0xFE;
  const Bytes zeros_600(600, 0x00);
  struct Case {
    const char* name;
    Bytes modulus;
    Bytes exponent;
    RsaResult result;
    std::uint32_t modulus_size;
  };
  const Case cases[] = {
      {"no modulus", {}, e65537, RsaResult::modulus_too_short, 0},
      {"a modulus of zero bytes only", zeros_600, e65537, RsaResult::modulus_too_short, 0},
      {"1023 bits", all_ones(1023), e65537, RsaResult::modulus_too_short, 0},
      {"1024 bits", all_ones(1024), e65537, RsaResult::ok, 128},
      {"1024 bits after three zero bytes", all_ones(1024, 3), e65537, RsaResult::ok, 128},
      {"1031 bits: a short top byte", all_ones(1031), e65537, RsaResult::ok, 129},
      {"4096 bits", all_ones(4096), e65537, RsaResult::ok, 512},
      {"4096 bits after a zero byte, as DER writes it", all_ones(4096, 1), e65537, RsaResult::ok, 512},
      {"4097 bits", all_ones(4097), e65537, RsaResult::modulus_too_long, 0},
      {"an even modulus", even_2048, e65537, RsaResult::modulus_even, 0},
      {"too short and a bad exponent: the modulus first", all_ones(1023), {0x02}, RsaResult::modulus_too_short, 0},
      {"even and a bad exponent: the modulus first", even_2048, {0x02}, RsaResult::modulus_even, 0},
      {"no exponent", all_ones(2048), {}, RsaResult::exponent_too_small, 0},
      {"e = 0", all_ones(2048), {0x00}, RsaResult::exponent_too_small, 0},
      {"e = 1", all_ones(2048), {0x00, 0x00, 0x01}, RsaResult::exponent_too_small, 0},
      {"e = 2", all_ones(2048), {0x02}, RsaResult::exponent_even, 0},
      {"e = 3", all_ones(2048), {0x03}, RsaResult::ok, 256},
      {"e = 65536", all_ones(2048), {0x01, 0x00, 0x00}, RsaResult::exponent_even, 0},
      {"e of 8 bytes, 2^64 - 1", all_ones(2048), Bytes(8, 0xFF), RsaResult::ok, 256},
      {"e of 9 bytes, 2^64 + 1",
       all_ones(2048),
       {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01},
       RsaResult::exponent_too_long,
       0},
      {"e of 8 significant bytes after a zero byte",
       all_ones(2048),
       {0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0x01},
       RsaResult::ok,
       256},
  };
  for (const auto& c : cases) {
    RsaPublicKey key;
    std::memset(&key, 0xA5, sizeof key);
    // Each in a block of its own size, so that a read past it shows under
    // the address sanitizer; an empty one as null.
    const Bytes modulus = c.modulus;
    const Bytes exponent = c.exponent;
    const RsaResult result =
        rsa_public_key_load(modulus.empty() ? nullptr : modulus.data(), static_cast<std::uint32_t>(modulus.size()),
                            exponent.empty() ? nullptr : exponent.data(), static_cast<std::uint32_t>(exponent.size()),
                            key);
    EXPECT_EQ(rsa_result_name(result), std::string(rsa_result_name(c.result))) << c.name;
    if (c.result == RsaResult::ok) {
      EXPECT_EQ(key.modulus_size, c.modulus_size) << c.name;
    } else {
      RsaPublicKey untouched;
      std::memset(&untouched, 0xA5, sizeof untouched);
      EXPECT_EQ(std::memcmp(&key, &untouched, sizeof key), 0) << c.name << ": the key was written";
    }
  }
}

TEST(RsaPublicOperation, InputRefusalsOnBothSidesOfEachBound) {
  const Bytes n = all_ones(2048, 1);
  RsaPublicKey key;
  ASSERT_EQ(rsa_public_key_load(n.data(), static_cast<std::uint32_t>(n.size()), e65537.data(), 3, key), RsaResult::ok);
  const Bytes modulus(n.begin() + 1, n.end());
  Bytes below = modulus;
  below.back() = 0xFE;
  struct Case {
    const char* name;
    Bytes input;
    RsaResult result;
  };
  const Case cases[] = {
      {"k - 1 bytes", Bytes(255, 0x01), RsaResult::input_wrong_length},
      {"k + 1 bytes", Bytes(257, 0x00), RsaResult::input_wrong_length},
      {"n + 1 bytes with n's leading zero", n, RsaResult::input_wrong_length},
      {"m = n", modulus, RsaResult::input_not_below_modulus},
      {"m = n - 1", below, RsaResult::ok},
      {"m = 0", Bytes(256, 0x00), RsaResult::ok},
  };
  for (const auto& c : cases) {
    Bytes output(258, 0xEE);
    EXPECT_EQ(rsa_result_name(rsa_public_operation(key, c.input.data(), static_cast<std::uint32_t>(c.input.size()),
                                                   output.data())),
              std::string(rsa_result_name(c.result)))
        << c.name;
    const std::size_t untouched_from = c.result == RsaResult::ok ? 256 : 0;
    for (std::size_t i = untouched_from; i < output.size(); ++i) {
      ASSERT_EQ(output[i], 0xEE) << c.name << ": byte " << i << " written";
    }
  }
  EXPECT_STREQ(rsa_result_name(static_cast<RsaResult>(99)), "unknown");
}

// With n = 2^bits - 1, 2^a raised to e is 2^(a * e mod bits): the exponent
// folds, and the reduction shows in every word. Results written in place.
TEST(RsaPublicOperation, PowersOfTwoModuloAllOnes) {
  struct Case {
    std::uint32_t bits;
    std::uint32_t base_bit;
    Bytes exponent;
    std::uint32_t result_bit;
  };
  const Case cases[] = {
      {1024, 1, e65537, 1},                                // 65537 mod 1024 = 1
      {1024, 400, {0x03}, 176},                            // 1200 - 1024
      {2048, 2047, e65537, 2047},                          // 2047 * 65537 = 2047 * 1 mod 2048
      {2048, 5, Bytes(8, 0xFF), 5 * 2047 % 2048},          // 2^64 - 1 = -1 mod 2048
      {1031, 1030, {0x03}, 1030 * 3 % 1031},               // a top word of its own
      {4096, 4095, {0x01, 0x00, 0x00, 0x00, 0x01}, 4095},  // 2^32 + 1 = 1 mod 4096
  };
  for (const auto& c : cases) {
    const Bytes n = all_ones(c.bits);
    const auto k = static_cast<std::uint32_t>(n.size());
    RsaPublicKey key;
    ASSERT_EQ(rsa_public_key_load(n.data(), k, c.exponent.data(), static_cast<std::uint32_t>(c.exponent.size()), key),
              RsaResult::ok);
    Bytes block = power_of_two(c.base_bit, k);
    ASSERT_EQ(rsa_public_operation(key, block.data(), k, block.data()), RsaResult::ok);
    EXPECT_EQ(to_hex(block), to_hex(power_of_two(c.result_bit, k))) << c.bits << " bits, 2^" << c.base_bit;
  }
}

}  // namespace
