// The decoder against Project Wycheproof's RSAES-OAEP vectors. The files
// hold RSA ciphertexts: OpenSSL does the raw RSA step (no padding) here, as
// the token does in the probe, and the decoder gets the 256-byte block.
#include <gtest/gtest.h>

#include "crypto/oaep_decode.h"
#include "openssl_support.h"

namespace {

constexpr std::size_t modulus_size = 256;

struct VectorFile {
  const char* file;
  std::int32_t selector;       // the label's hash
  std::int32_t mask_selector;  // MGF1's
  int valid_cases;  // with an empty label; all must reach the decoder
};

class WycheproofOaep : public testing::TestWithParam<VectorFile> {};

TEST_P(WycheproofOaep, ValidCasesDecodeAndInvalidOnesFail) {
  nlohmann::json root;
  ASSERT_TRUE(read_json_vectors(GetParam().file, root)) << vector_path(GetParam().file);
  ASSERT_TRUE(root.contains("testGroups"));
  const nlohmann::json& groups = root["testGroups"];

  int valid_decoded = 0;
  int invalid_decoded = 0;
  int invalid_refused = 0;
  int labelled_refused = 0;
  for (const nlohmann::json& group : groups) {
    EvpKey key = read_private_key(json_string(group, "privateKeyPem"));
    ASSERT_TRUE(key);
    ASSERT_TRUE(group.contains("tests"));
    for (const nlohmann::json& test : group["tests"]) {
      const std::string id = "tcId " + test["tcId"].dump() + " (" + json_string(test, "comment") + ")";
      const std::string result = json_string(test, "result");
      const bool labelled = !json_string(test, "label").empty();

      Bytes block;
      if (!raw_rsa_decrypt(key.get(), modulus_size, from_hex(json_string(test, "ct")), block)) {
        // Invalid at the RSA level; says nothing about the decoder.
        EXPECT_NE(result, "valid") << id;
        continue;
      }
      const Bytes expected = from_hex(json_string(test, "msg"));
      Bytes message(modulus_size, 0xEE);
      auto message_len = static_cast<std::uint32_t>(message.size());
      Heap heap;
      const OaepDecodeResult code = oaep_decode_with_mask(
          heap, static_cast<HashSelector>(GetParam().selector), static_cast<HashSelector>(GetParam().mask_selector),
          block.data(), static_cast<std::uint32_t>(block.size()), message.data(), &message_len);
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
                         testing::Values(VectorFile{"rsa_oaep_2048_sha1_mgf1sha1_test.json", 0, 0, 10},
                                         VectorFile{"rsa_oaep_2048_sha256_mgf1sha256_test.json", 1, 1, 10},
                                         VectorFile{"rsa_oaep_2048_sha512_mgf1sha512_test.json", 2, 2, 10},
                                         VectorFile{"rsa_oaep_2048_sha256_mgf1sha1_test.json", 1, 0, 10},
                                         VectorFile{"rsa_oaep_2048_sha512_mgf1sha1_test.json", 2, 0, 10}));

}  // namespace
