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
  // The bits left over from whole bytes go into a short top byte. For 1031 bits, 1031 % 8 is 7, so
  // the top byte is 0x7F and 128 bytes of 0xFF follow, 129 in all. With a multiple of 8 no such
  // byte is added, so the only leading zeros are those asked for.
  if (bits % 8 != 0) {
    n.push_back(static_cast<std::uint8_t>((1u << (bits % 8)) - 1));
  }
  n.insert(n.end(), bits / 8, 0xFF);
  return n;
}

// 2^bit as `size` big-endian bytes.
Bytes power_of_two(std::uint32_t bit, std::uint32_t size) {
  Bytes value(size, 0x00);
  // Bit 0 is in the last byte, so the index counts back from the end: bit 400 in 128 bytes sets
  // byte 128 - 1 - 50 = 77 to 0x01. `bit` must be below size * 8, or the unsigned index wraps
  // round.
  value[size - 1 - bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
  return value;
}

const Bytes e65537 = {0x01, 0x00, 0x01};

// Each row goes through a load into a key filled with a known pattern. The result must match, and
// a refused load must leave that pattern whole, so a caller never sees a half-written key.
TEST(RsaPublicKeyLoad, RefusalsOnBothSidesOfEachBound) {
  Bytes even_2048 = all_ones(2048);
  // Clearing the lowest bit keeps the length at 2048 bits, so evenness is the only reason left to
  // refuse this modulus.
  even_2048.back() = 0xFE;
  // 600 bytes is more than the 512 of the longest modulus accepted, yet the answer expected is too
  // short: zero bytes in front are dropped before the length is judged.
  const Bytes zeros_600(600, 0x00);
  struct Case {
    const char* name;
    Bytes modulus;
    Bytes exponent;
    RsaResult result;
    std::uint32_t modulus_size;
  };
  // Bounds are in significant bits, not bytes: 1023 and 1024 bits both fill 128 bytes, but only
  // the second loads. The expected modulus_size leaves out leading zeros, so 1024 bits after three
  // zero bytes still gives 128. For the exponent, size comes before parity: 0 is even but counts
  // as too small, while 2 gets past that check and is refused as even.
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
    // Any byte a refused load writes will differ from this fill, unless it happens to be 0xA5
    // itself. Filling and comparing raw bytes needs RsaPublicKey to stay trivially copyable.
    std::memset(&key, 0xA5, sizeof key);
    // Each in a block of its own size, so that a read past it shows under
    // the address sanitizer; an empty one as null.
    const Bytes modulus = c.modulus;
    const Bytes exponent = c.exponent;
    const RsaResult result =
        rsa_public_key_load(modulus.empty() ? nullptr : modulus.data(), static_cast<std::uint32_t>(modulus.size()),
                            exponent.empty() ? nullptr : exponent.data(), static_cast<std::uint32_t>(exponent.size()),
                            key);
    // Comparing names makes a failure print readable text. The std::string on one side makes it a
    // comparison of characters, not of two pointers.
    EXPECT_EQ(rsa_result_name(result), std::string(rsa_result_name(c.result))) << c.name;
    if (c.result == RsaResult::ok) {
      EXPECT_EQ(key.modulus_size, c.modulus_size) << c.name;
    } else {
      RsaPublicKey untouched;
      // The same fill over the whole object, padding included, lets memcmp compare sizeof key
      // bytes.
      std::memset(&untouched, 0xA5, sizeof untouched);
      EXPECT_EQ(std::memcmp(&key, &untouched, sizeof key), 0) << c.name << ": the key was written";
    }
  }
}

// The length must be exactly k, even when the extra byte is a leading zero, and the value must be
// below n. The numeric results are checked in the tests that follow; here only the result code and
// the extent of the writes count.
TEST(RsaPublicOperation, InputRefusalsOnBothSidesOfEachBound) {
  const Bytes n = all_ones(2048, 1);
  RsaPublicKey key;
  ASSERT_EQ(rsa_public_key_load(n.data(), static_cast<std::uint32_t>(n.size()), e65537.data(), 3, key), RsaResult::ok);
  // Drops the leading zero, which leaves n in exactly k = 256 bytes. Passed as input it has the
  // right length, so only the range check can refuse it.
  const Bytes modulus(n.begin() + 1, n.end());
  Bytes below = modulus;
  // n ends in 0xFF, so 0xFE there gives n - 1, the largest input allowed.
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
    // Two bytes more than k, so that a write just past the 256-byte result is seen.
    Bytes output(258, 0xEE);
    EXPECT_EQ(rsa_result_name(rsa_public_operation(key, c.input.data(), static_cast<std::uint32_t>(c.input.size()),
                                                   output.data())),
              std::string(rsa_result_name(c.result)))
        << c.name;
    // A refusal may write nothing, so the check starts at byte 0. After a success the first 256
    // bytes hold the result and only the last two must keep the fill.
    const std::size_t untouched_from = c.result == RsaResult::ok ? 256 : 0;
    for (std::size_t i = untouched_from; i < output.size(); ++i) {
      ASSERT_EQ(output[i], 0xEE) << c.name << ": byte " << i << " written";
    }
  }
  // A value outside the enumerators still gets a printable name, which the failure messages above
  // rely on.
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
  // result_bit is base_bit * e mod bits. With e = 2^64 - 1 and 2048 bits, 5 * 2047 = 10235, and
  // taking off 4 * 2048 leaves 2043, the same as -5 mod 2048. For 1031 bits, 1030 * 3 = 3090 less
  // 2 * 1031 leaves 1028.
  const Case cases[] = {
      {1024, 1, e65537, 1},                                // 65537 mod 1024 = 1
      {1024, 400, {0x03}, 176},                            // 1200 - 1024
      {2048, 2047, e65537, 2047},                          // 2047 * 65537 = 2047 * 1 mod 2048
      {2048, 5, Bytes(8, 0xFF), 5 * 2047 % 2048},          // 2^64 - 1 = -1 mod 2048
      {1031, 1030, {0x03}, 1030 * 3 % 1031},               // a top word of its own
      {4096, 4095, {0x01, 0x00, 0x00, 0x00, 0x01}, 4095},  // 2^32 + 1 = 1 mod 4096
  };
  for (const auto& c : cases) {
    // No leading zeros are asked for, so n.size() is also the k that the operation demands of its
    // input: 129 for 1031 bits.
    const Bytes n = all_ones(c.bits);
    const auto k = static_cast<std::uint32_t>(n.size());
    RsaPublicKey key;
    ASSERT_EQ(rsa_public_key_load(n.data(), k, c.exponent.data(), static_cast<std::uint32_t>(c.exponent.size()), key),
              RsaResult::ok);
    // base_bit is below bits in every row, so the power is less than 2^bits - 1 and passes the
    // range check.
    Bytes block = power_of_two(c.base_bit, k);
    // Input and output are the same buffer, so the operation must be done reading the input before
    // it overwrites it.
    ASSERT_EQ(rsa_public_operation(key, block.data(), k, block.data()), RsaResult::ok);
    EXPECT_EQ(to_hex(block), to_hex(power_of_two(c.result_bit, k))) << c.bits << " bits, 2^" << c.base_bit;
  }
}

// Moduli without a pattern, where every word of the reduction carries:
// n, m and m^e mod n computed with Python's pow, apart from this code.
TEST(RsaPublicOperation, KnownAnswersForPatternlessModuli) {
  struct Case {
    Bytes exponent;
    const char* modulus;
    const char* input;
    const char* output;
  };
  // One row per exponent, 65537 and 3, each with a modulus of a different length. All three
  // numbers in a row are big-endian hex of equal length, since the input must have exactly the
  // modulus's size.
  const Case cases[] = {
      {{0x01, 0x00, 0x01},
       "ebe485ee5beebcb62b8ebf0887bd47d91cbf3c3c8f7af963345ee709942223e5543a53ba5ab362b758370a0c73226436e34085e92d539754"
       "00bd8a91d3f8074577e46b3204b434e69910d57da20ff3fb4ecb570c0fc4bef9bc926daf380b35c07b7fccc15044ba0cd81e3798e0e9797d"
       "e4de847e706c99ed446a4309bec0d85e470a95d13fceb9e8db6fab5bf0c421acaaf8e17fbfa566127ad3126ffc7f6335f4431c206b416635"
       "dfe4a00448cec227870d6ca7b855601bbbdd27b40881abc42bfc04813a538e0b0998036c90bac4b2218353e956fc00734e40242d7b440521"
       "4d2273a361f1d4d0584cc3dfbf04a60409fc1cfd32b9cbbf110b6f87e827b9fd",
       "6f19fbffdefac518bf4b17f4b4975dd9c62869446b6744044947c69d4e645409aa71b88dec118a112fe5cce6446b5c9f92394b819ac6e33e"
       "022bc167f34419b3c5a291de8e6c766330937fc85c98ca79b842f5ba02453af5def518421f18ccf07cc99a85bb93fec88a72f4e4bb1d8514"
       "c95fc1aa200bc082078249ab93704e1975490f0c85dbcf24921d4a732a3fce7a05faf12cdece6f241591f88d6854833d6148fd5f7bc76310"
       "56c29fa2c133192b2ee65f9a7f78373026b0fb7ab1dce2ce5fb08db099ad5215b47ddacbce14d578ebaf3d51335b79d6de0541586921aa64"
       "21c1de44c41d2be3fdcee3f9ccd220a160115e01a5a511e745872d7d3f8055b9",
       "b370fa679da7d225e8058df44fb2f3b3d790526a1f25a0e26068fc4ae2bb1040e8bac6af9705cd9ebf3d4daf05e4d5a84242016c47814469"
       "e784124d28342b876f5fdc653d9f441f9dc15547b1b3ac28b6199cc51441f272aab9ad19c5ce546d182d96a27b6e84b1877369e2fe6e87ef"
       "e7887b76317a4c41ba4a108bf9ab664ec0b3e0d26f1770e46d3901ca7eef3a282df34b191cc1f2047554c6dad7b56b55bb8d7a791a53aa25"
       "86ba127e27b65ecc548ea96eb08546bbaac11d18d23ff1577203923fb639bab46982e133572e318c49a4f9d2e7286b6bd7daf83f318e4020"
       "ee69ccc429c6b7793daf3cc8bf52a8a818c4ff9a7ebcf71b43b04b4b7b052c66"},
      {{0x03},
       "f0101f049f0230b0f985d43ce7d32dd331b60ca839aa033017a9b791a650b9e67e3b1112cacad911c659455da57c34159a8d459a2fabd7d7"
       "5d1b978c6cca23782ef5c6e2ef8bd5747d3e3e9865bc4771e2c1646e2bb11cf27a3b9b01f31c64a8e57038837e4be17bee5d6dace8380149"
       "9dc3c99ffb2fbcbec49472dd1b7a59734f7881363d971998d839e98e341b4eff302aff235f43be91ead371c3311d2e20f328d304b8ca6918"
       "a385f0dcf822ee25b1cb662073317a70faad4660dccaa7159f",
       "c7dedbf5cf3b019fe3cc4586f603d733566f23ced790bf9f01bfef795515be9c0ac1d1e3b0417f7e000f03efde29ec3ba8f5848c8c114ed3"
       "e0a4212e8bc4b740048ae04c974138c66047b46f4c2ef1fbfd4b10cab98f1ae1c4f5fb38c1f3d502a77ae54f265d210e93b84cc7a8ebd3fe"
       "854ce36d8fb50814330bb336f3f17eab0185d62410303706b6690f8141b24a2f4269022085f3c915286db54f65f228d767b2f2c179c0ae47"
       "82f289dabb8156147f5340dd3a23a1ebf1a39f221c859f2018",
       "40d174b47fd658ef9dcc6ee8d5a81251afd896b3a5893105134da3bf04a00e3e9caf7641378be484b0be5de7084b0c2284bb80f4218a2dfe"
       "f83c18dd67cd7af519f56f2f7ba9620a65a411e6f55468ad336af19c19aa0767df643078a13596f3223bc14fd392b067df004a32f66f5729"
       "835c87d240369d6a76dec7978d7db7811bb47514bace51bd716784469c7fc17c3fa4945b69da22b89876abd4b1c0c3d8d647c469cc2c2bcd"
       "e31279720443b1255aaa3715f01ccce2ed446fb05f84aa185e"},
  };
  for (const auto& c : cases) {
    const Bytes n = from_hex(c.modulus);
    RsaPublicKey key;
    ASSERT_EQ(rsa_public_key_load(n.data(), static_cast<std::uint32_t>(n.size()), c.exponent.data(),
                                  static_cast<std::uint32_t>(c.exponent.size()), key),
              RsaResult::ok);
    const Bytes input = from_hex(c.input);
    // Sized from n, which is right only because neither modulus starts with a zero byte; otherwise
    // k would be smaller than n.size().
    Bytes output(n.size());
    ASSERT_EQ(rsa_public_operation(key, input.data(), static_cast<std::uint32_t>(input.size()), output.data()),
              RsaResult::ok);
    // The text is compared as it stands, so the expected digits must be in the same lower case
    // that to_hex writes.
    EXPECT_EQ(to_hex(output), c.output) << n.size() * 8 << " bits";
  }
}

}  // namespace
