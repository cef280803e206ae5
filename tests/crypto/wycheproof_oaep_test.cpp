// The decoder against Project Wycheproof's RSAES-OAEP vectors. The files
// hold RSA ciphertexts: OpenSSL does the raw RSA step (no padding) here, as
// the token does in the probe, and the decoder gets the 256-byte block.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>

#include "crypto/oaep_decode.h"
#include "mini_json.h"
#include "test_support.h"

namespace {

constexpr std::size_t modulus_size = 256;

struct EvpKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

EvpKey read_private_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EvpKey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// c^d mod n left-padded to the modulus size; false when OpenSSL refuses the
// ciphertext as RSA input (wrong length, or not below the modulus).
bool raw_rsa_decrypt(EVP_PKEY* key, const Bytes& ciphertext, Bytes& block) {
  if (ciphertext.size() != modulus_size) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::size_t length = modulus_size;
  Bytes out(modulus_size);
  const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &length, ciphertext.data(), ciphertext.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok || length > modulus_size) return false;
  block.assign(modulus_size - length, 0x00);
  block.insert(block.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

struct VectorFile {
  const char* file;
  std::int32_t selector;
  int valid_cases;  // with an empty label; all must reach the decoder
};

class WycheproofOaep : public testing::TestWithParam<VectorFile> {};

TEST_P(WycheproofOaep, ValidCasesDecodeAndInvalidOnesFail) {
  std::ifstream file(vector_path(GetParam().file));
  ASSERT_TRUE(file) << vector_path(GetParam().file);
  std::stringstream text;
  text << file.rdbuf();
  JsonValue root;
  ASSERT_TRUE(parse_json(text.str(), root));
  const JsonValue* groups = json_find(root, "testGroups");
  ASSERT_NE(groups, nullptr);

  int valid_decoded = 0;
  int invalid_decoded = 0;
  int invalid_refused = 0;
  int labelled_refused = 0;
  for (const JsonValue& group : groups->items) {
    EvpKey key = read_private_key(json_string(group, "privateKeyPem"));
    ASSERT_TRUE(key);
    const JsonValue* tests = json_find(group, "tests");
    ASSERT_NE(tests, nullptr);
    for (const JsonValue& test : tests->items) {
      const std::string id = "tcId " + json_find(test, "tcId")->text + " (" + json_string(test, "comment") + ")";
      const std::string result = json_string(test, "result");
      const bool labelled = !json_string(test, "label").empty();

      Bytes block;
      if (!raw_rsa_decrypt(key.get(), from_hex(json_string(test, "ct")), block)) {
        // Invalid at the RSA level; says nothing about the decoder.
        EXPECT_NE(result, "valid") << id;
        continue;
      }
      const Bytes expected = from_hex(json_string(test, "msg"));
      Bytes message(modulus_size, 0xEE);
      auto message_len = static_cast<std::uint32_t>(message.size());
      const OaepDecodeResult code = oaep_decode(static_cast<HashSelector>(GetParam().selector), block.data(), static_cast<std::uint32_t>(block.size()),
                                            message.data(), &message_len);
      if (labelled) {
        EXPECT_NE(code, OaepDecodeResult::ok) << id << ": only the empty label is known";
        ++labelled_refused;
      } else if (result == "valid") {
        ASSERT_EQ(code, OaepDecodeResult::ok) << id;
        EXPECT_EQ(to_hex(Bytes(message.begin(), message.begin() + message_len)), to_hex(expected)) << id;
        ++valid_decoded;
      } else {
        EXPECT_NE(code, OaepDecodeResult::ok) << id;
        EXPECT_EQ(message_len, modulus_size) << id;
        code == OaepDecodeResult::ok ? ++invalid_decoded : ++invalid_refused;
      }
    }
  }
  // A broken RSA step would skip everything quietly.
  EXPECT_EQ(valid_decoded, GetParam().valid_cases);
  EXPECT_EQ(invalid_decoded, 0);
  EXPECT_GT(invalid_refused, 0);
  EXPECT_GT(labelled_refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Rsa2048, WycheproofOaep,
                         testing::Values(VectorFile{"rsa_oaep_2048_sha1_mgf1sha1_test.json", 0, 10},
                                         VectorFile{"rsa_oaep_2048_sha256_mgf1sha256_test.json", 1, 10}));

}  // namespace
