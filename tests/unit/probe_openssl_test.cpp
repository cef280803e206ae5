// The raw road against OAEP encodings made by OpenSSL: the token's own OAEP
// decryption is refused, its raw RSA decryption gives the block that
// OpenSSL's private-key operation without padding yields for an OpenSSL
// OAEP ciphertext.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

#include "fake_module.h"
#include "probe/oaep_probe.h"
#include "watch/run_context.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct OpenSslBlocks {
  Bytes ciphertext;
  Bytes encoded;  // the raw RSA result: EM, k bytes
};

OpenSslBlocks openssl_oaep(EVP_PKEY* key, const EVP_MD* md, const Bytes& message, const Bytes& label) {
  OpenSslBlocks blocks;
  EVP_PKEY_CTX* encrypt = EVP_PKEY_CTX_new(key, nullptr);
  EXPECT_EQ(EVP_PKEY_encrypt_init(encrypt), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(encrypt, RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(encrypt, md), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(encrypt, md), 1);
  if (!label.empty()) {
    auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(label.data(), label.size()));
    EXPECT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(encrypt, copy, static_cast<int>(label.size())), 1);
  }
  std::size_t length = 512;
  blocks.ciphertext.resize(length);
  EXPECT_EQ(EVP_PKEY_encrypt(encrypt, blocks.ciphertext.data(), &length, message.data(), message.size()), 1);
  blocks.ciphertext.resize(length);
  EVP_PKEY_CTX_free(encrypt);

  EVP_PKEY_CTX* raw = EVP_PKEY_CTX_new(key, nullptr);
  EXPECT_EQ(EVP_PKEY_decrypt_init(raw), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(raw, RSA_NO_PADDING), 1);
  length = 512;
  blocks.encoded.resize(length);
  EXPECT_EQ(EVP_PKEY_decrypt(raw, blocks.encoded.data(), &length, blocks.ciphertext.data(), blocks.ciphertext.size()),
            1);
  blocks.encoded.resize(length);
  EVP_PKEY_CTX_free(raw);
  return blocks;
}

class ProbeAgainstOpenSsl : public testing::Test {
 protected:
  static void SetUpTestSuite() { key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)); }
  static void TearDownTestSuite() { EVP_PKEY_free(key); }

  // Variants 0 and 1 get OpenSSL's blocks; the token's OAEP decryption and
  // the SHA-512 variant are refused.
  ProbeResult probe(const Bytes& message, const Bytes& label, bool drop_leading_zero) {
    fake_reset();
    CryptokiFunctions functions{};
    fake_fill_functions(functions);
    const EVP_MD* digests[] = {EVP_sha1(), EVP_sha256()};
    for (int variant = 0; variant < 2; ++variant) {
      const OpenSslBlocks blocks = openssl_oaep(key, digests[variant], message, label);
      EXPECT_EQ(blocks.encoded.size(), 256u);
      EXPECT_EQ(blocks.encoded[0], 0);
      FakeOaepVariant& answers = fake_module().oaep[variant];
      answers.ciphertext = FakeBytes(blocks.ciphertext.begin(), blocks.ciphertext.end());
      answers.decrypt_init_rvs = {CKR_MECHANISM_INVALID, CKR_MECHANISM_INVALID};
      answers.raw_bytes = FakeBytes(blocks.encoded.begin() + (drop_leading_zero ? 1 : 0), blocks.encoded.end());
    }
    fake_module().oaep[2].encrypt_init_rv = CKR_MECHANISM_INVALID;
    ProbeResult result;
    RunContext run;
    run_oaep_probe(functions, probe_context(run), 1, "1234", result);
    std::string why;
    EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
    return result;
  }

  static EVP_PKEY* key;
};

EVP_PKEY* ProbeAgainstOpenSsl::key = nullptr;

const Bytes message(probe_message, probe_message + probe_message_size);

TEST_F(ProbeAgainstOpenSsl, OpenSslEncodingsOfTheProbeMessagePassTheSoftwareCheck) {
  for (bool drop_leading_zero : {false, true}) {
    const ProbeResult result = probe(message, {}, drop_leading_zero);
    EXPECT_EQ(result.status[0], VariantStatus::supported);
    EXPECT_EQ(result.status[1], VariantStatus::supported);
    EXPECT_EQ(result.status[2], VariantStatus::unsupported);
    EXPECT_EQ(result.demo_variant, 0);
    EXPECT_EQ(result.demo_length, 256u);
    const FakeBytes& ciphertext = *fake_module().oaep[0].ciphertext;
    EXPECT_TRUE(std::equal(result.demo_ciphertext, result.demo_ciphertext + 32, ciphertext.begin()));
  }
}

TEST_F(ProbeAgainstOpenSsl, OtherEncodingsFailTheSoftwareCheck) {
  Bytes other = message;
  other[31] = '!';
  const Bytes longer(33, 'x');
  const struct {
    const char* name;
    Bytes message;
    Bytes label;
  } cases[] = {
      {"another message of the same length", other, {}},
      {"a longer message", longer, {}},
      {"the probe message under a label", message, {'L'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeResult result = probe(c.message, c.label, false);
    EXPECT_EQ(result.status[0], VariantStatus::raw_mismatch);
    EXPECT_EQ(result.status[1], VariantStatus::raw_mismatch);
    EXPECT_EQ(result.demo_variant, -1);
  }
}

}  // namespace
