// The RSA public operation and the EME-OAEP encoder against OpenSSL: random
// moduli, exponents and inputs; OpenSSL's OAEP decryption of ciphertexts
// made here; and Project Wycheproof's keys and blocks.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <cstring>

#include "crypto/oaep_encode.h"
#include "crypto/rsa_public.h"
#include "openssl_support.h"
#include "platform/platform.h"

namespace {

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bytes bytes_of(const BIGNUM* bn, std::size_t size) {
  Bytes bytes(size);
  EXPECT_EQ(BN_bn2binpad(bn, bytes.data(), static_cast<int>(size)), static_cast<int>(size));
  return bytes;
}

RsaResult load(const Bytes& n, const Bytes& e, RsaPublicKey& key) {
  return rsa_public_key_load(n.data(), static_cast<std::uint32_t>(n.size()), e.data(),
                             static_cast<std::uint32_t>(e.size()), key);
}

// Random odd moduli with their top bit set (not RSA moduli: the operation
// needs n odd only), at the bounds and between, some with zero bytes in
// front; exponents from 3 to 64 bits; m random below n, and n - 1.
TEST(RsaPublicAgainstOpenSsl, RandomModuliExponentsAndInputs) {
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_NE(ctx, nullptr);
  int compared = 0;
  for (int bits : {1024, 1025, 1031, 1056, 1536, 2047, 2048, 3072, 4064, 4095, 4096}) {
    for (int round = 0; round < 6; ++round) {
      Bn n(BN_new());
      Bn e(BN_new());
      Bn m(BN_new());
      Bn c(BN_new());
      ASSERT_TRUE(BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
      switch (round) {
        case 0: BN_set_word(e.get(), 65537); break;
        case 1: BN_set_word(e.get(), 3); break;
        case 2: ASSERT_TRUE(BN_rand(e.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD)); break;
        default: ASSERT_TRUE(BN_rand(e.get(), 17 + 9 * round, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD)); break;
      }
      if (round == 5) {
        BN_copy(m.get(), n.get());
        BN_sub_word(m.get(), 1);
      } else {
        ASSERT_TRUE(BN_rand_range(m.get(), n.get()));
      }
      ASSERT_TRUE(BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx));

      const std::size_t k = static_cast<std::size_t>(BN_num_bytes(n.get()));
      const std::size_t zeros = static_cast<std::size_t>(round % 3);
      RsaPublicKey key;
      ASSERT_EQ(load(bytes_of(n.get(), k + zeros), bytes_of(e.get(), static_cast<std::size_t>(BN_num_bytes(e.get()))),
                     key),
                RsaResult::ok)
          << bits << " bits";
      ASSERT_EQ(key.modulus_size, k);
      const Bytes input = bytes_of(m.get(), k);
      Bytes output(k);
      ASSERT_EQ(rsa_public_operation(key, input.data(), static_cast<std::uint32_t>(k), output.data()), RsaResult::ok);
      ASSERT_EQ(to_hex(output), to_hex(bytes_of(c.get(), k))) << bits << " bits, round " << round;
      ++compared;
    }
  }
  BN_CTX_free(ctx);
  EXPECT_EQ(compared, 66);
}

const EVP_MD* openssl_md(HashSelector hash) {
  switch (hash) {
    case HashSelector::sha1: return EVP_sha1();
    case HashSelector::sha256: return EVP_sha256();
    case HashSelector::sha512: return EVP_sha512();
  }
  return nullptr;
}

const char* name_of(HashSelector hash) {
  switch (hash) {
    case HashSelector::sha1: return "SHA-1";
    case HashSelector::sha256: return "SHA-256";
    case HashSelector::sha512: return "SHA-512";
  }
  return "?";
}

constexpr HashSelector all_hashes[] = {HashSelector::sha1, HashSelector::sha256, HashSelector::sha512};

Bytes key_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
  Bytes bytes = bytes_of(bn, static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_free(bn);
  return bytes;
}

// What a standard peer does: EME-OAEP with a fresh seed from the system,
// then m^e mod n, both ours; OpenSSL's OAEP decryption must give the
// message back, for every pair of label hash and mask hash and at the
// longest message. A 1024-bit key has no room for SHA-512's block.
TEST(OaepEncodeAgainstOpenSsl, OpenSslDecryptsOurCiphertexts) {
  int decrypted = 0;
  for (int bits : {1024, 2048}) {
    EvpKey private_key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    ASSERT_TRUE(private_key);
    RsaPublicKey key;
    ASSERT_EQ(load(key_param(private_key.get(), OSSL_PKEY_PARAM_RSA_N), key_param(private_key.get(), OSSL_PKEY_PARAM_RSA_E),
                   key),
              RsaResult::ok);
    const std::uint32_t k = key.modulus_size;
    ASSERT_EQ(k, static_cast<std::uint32_t>(bits / 8));
    for (HashSelector label_hash : all_hashes) {
      for (HashSelector mask_hash : all_hashes) {
        const std::uint32_t h_len = hash_selector_size(label_hash);
        const std::string name = std::string(name_of(label_hash)) + " with MGF1-" + name_of(mask_hash) + ", " +
                                 std::to_string(bits) + " bits";
        Bytes seed(h_len);
        ASSERT_TRUE(platform_random_bytes(seed.data(), seed.size()));
        Bytes block(k);
        if (k < 2 * h_len + 2) {
          EXPECT_EQ(oaep_encode(label_hash, mask_hash, nullptr, 0, seed.data(), block.data(), k),
                    OaepEncodeResult::message_too_long)
              << name;
          continue;
        }
        for (std::uint32_t message_len : {0u, 32u, k - 2 * h_len - 2}) {
          const Bytes message = pattern_message(message_len);
          ASSERT_EQ(oaep_encode(label_hash, mask_hash, message.data(), message_len, seed.data(), block.data(), k),
                    OaepEncodeResult::ok)
              << name;
          Bytes ciphertext(k);
          ASSERT_EQ(rsa_public_operation(key, block.data(), k, ciphertext.data()), RsaResult::ok) << name;

          EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(private_key.get(), nullptr);
          Bytes out(k);
          std::size_t out_len = out.size();
          const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                          EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                          EVP_PKEY_CTX_set_rsa_oaep_md(ctx, openssl_md(label_hash)) == 1 &&
                          EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, openssl_md(mask_hash)) == 1 &&
                          EVP_PKEY_decrypt(ctx, out.data(), &out_len, ciphertext.data(), ciphertext.size()) == 1;
          EVP_PKEY_CTX_free(ctx);
          ASSERT_TRUE(ok) << name << ", " << message_len << " bytes";
          out.resize(out_len);
          EXPECT_EQ(to_hex(out), to_hex(message)) << name << ", " << message_len << " bytes";
          ++decrypted;
        }
      }
    }
  }
  // 1024 bits: six pairs without SHA-512 as the label hash; 2048 bits: nine.
  EXPECT_EQ(decrypted, 3 * (6 + 9));
}

// MGF1 through OpenSSL's digests, apart from the code under test.
Bytes openssl_mgf1(HashSelector hash, const std::uint8_t* seed, std::size_t seed_len, std::size_t len) {
  Bytes mask;
  for (std::uint32_t counter = 0; mask.size() < len; ++counter) {
    Bytes input(seed, seed + seed_len);
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(static_cast<std::uint8_t>(counter >> shift));
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int digest_len = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &digest_len, openssl_md(hash), nullptr), 1);
    mask.insert(mask.end(), digest.begin(), digest.begin() + digest_len);
  }
  mask.resize(len);
  return mask;
}

struct WycheproofFile {
  const char* file;
  HashSelector label_hash;
  HashSelector mask_hash;
};

class WycheproofRsaOaep : public testing::TestWithParam<WycheproofFile> {};

// Each group's public key (n written with a zero byte in front) loads with
// k = 256; every ciphertext OpenSSL can raw-decrypt comes back from that
// block through our public operation; and each valid case's block, given
// its own seed (unmasked here with OpenSSL's digests), is the block our
// encoder makes from the message.
TEST_P(WycheproofRsaOaep, PublicOperationAndEncoderGiveTheFilesBlocks) {
  constexpr std::uint32_t k = 256;
  nlohmann::json root;
  ASSERT_TRUE(read_json_vectors(GetParam().file, root)) << vector_path(GetParam().file);
  ASSERT_TRUE(root.contains("testGroups"));
  const nlohmann::json& groups = root["testGroups"];
  const std::uint32_t h_len = hash_selector_size(GetParam().label_hash);
  int raised = 0;
  int encoded = 0;
  for (const nlohmann::json& group : groups) {
    EvpKey private_key = read_private_key(json_string(group, "privateKeyPem"));
    ASSERT_TRUE(private_key);
    ASSERT_TRUE(group.contains("privateKey"));
    const nlohmann::json& public_part = group["privateKey"];
    const Bytes n = from_hex(json_string(public_part, "modulus"));
    ASSERT_EQ(n.size(), k + 1);
    RsaPublicKey key;
    ASSERT_EQ(load(n, from_hex(json_string(public_part, "publicExponent")), key), RsaResult::ok);
    ASSERT_EQ(key.modulus_size, k);

    ASSERT_TRUE(group.contains("tests"));
    for (const nlohmann::json& test : group["tests"]) {
      const std::string id = "tcId " + test["tcId"].dump();
      const Bytes ciphertext = from_hex(json_string(test, "ct"));
      Bytes block;
      if (!raw_rsa_decrypt(private_key.get(), k, ciphertext, block)) continue;
      Bytes again(k);
      ASSERT_EQ(rsa_public_operation(key, block.data(), k, again.data()), RsaResult::ok) << id;
      EXPECT_EQ(to_hex(again), to_hex(ciphertext)) << id;
      ++raised;

      if (json_string(test, "result") != "valid" || !json_string(test, "label").empty()) continue;
      const Bytes seed_mask = openssl_mgf1(GetParam().mask_hash, block.data() + 1 + h_len, k - 1 - h_len, h_len);
      Bytes seed(h_len);
      for (std::uint32_t i = 0; i < h_len; ++i) seed[i] = block[1 + i] ^ seed_mask[i];
      const Bytes message = from_hex(json_string(test, "msg"));
      Bytes ours(k);
      ASSERT_EQ(oaep_encode(GetParam().label_hash, GetParam().mask_hash, message.data(),
                            static_cast<std::uint32_t>(message.size()), seed.data(), ours.data(), k),
                OaepEncodeResult::ok)
          << id;
      EXPECT_EQ(to_hex(ours), to_hex(block)) << id;
      ++encoded;
    }
  }
  // A broken raw step would skip everything quietly.
  EXPECT_GE(raised, 26);
  EXPECT_EQ(encoded, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Rsa2048, WycheproofRsaOaep,
    testing::Values(
        WycheproofFile{"rsa_oaep_2048_sha1_mgf1sha1_test.json", HashSelector::sha1, HashSelector::sha1},
        WycheproofFile{"rsa_oaep_2048_sha256_mgf1sha256_test.json", HashSelector::sha256, HashSelector::sha256},
        WycheproofFile{"rsa_oaep_2048_sha512_mgf1sha512_test.json", HashSelector::sha512, HashSelector::sha512},
        WycheproofFile{"rsa_oaep_2048_sha256_mgf1sha1_test.json", HashSelector::sha256, HashSelector::sha1},
        WycheproofFile{"rsa_oaep_2048_sha512_mgf1sha1_test.json", HashSelector::sha512, HashSelector::sha1}));

}  // namespace
