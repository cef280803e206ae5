// The fake module itself: that it answers as a careful caller expects, so
// that the probe's tests can trust what it says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/oaep_decode.h"
#include "fake_module.h"

namespace {

const CK_BYTE message[32] = "OAEP encrypt/decrypt test data!";

struct OaepMechanism {
  CK_RSA_PKCS_OAEP_PARAMS params;
  CK_MECHANISM mechanism;
};

// The mechanism of one variant, as the probe builds it.
OaepMechanism oaep_mechanism(int variant) {
  const CK_MECHANISM_TYPE hashes[] = {CKM_SHA_1, CKM_SHA256, CKM_SHA512};
  const CK_RSA_PKCS_MGF_TYPE mgfs[] = {CKG_MGF1_SHA1, CKG_MGF1_SHA256, CKG_MGF1_SHA512};
  OaepMechanism oaep{};
  oaep.params = CK_RSA_PKCS_OAEP_PARAMS{hashes[variant], mgfs[variant], CKZ_DATA_SPECIFIED, nullptr, 0};
  return oaep;
}

class FakeModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    fake_fill_functions(f);
  }

  CK_SESSION_HANDLE open_session() {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(f.C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    return session;
  }

  CK_RV generate(CK_SESSION_HANDLE session, bool on_token, FakeKeyPair& pair) {
    CK_ULONG public_class = CKO_PUBLIC_KEY, private_class = CKO_PRIVATE_KEY, key_type = CKK_RSA, bits = 2048;
    CK_BBOOL token = on_token ? CK_TRUE : CK_FALSE, yes = CK_TRUE;
    CK_BYTE exponent[] = {1, 0, 1};
    CK_ATTRIBUTE public_template[] = {
        {CKA_CLASS, &public_class, sizeof public_class}, {CKA_KEY_TYPE, &key_type, sizeof key_type},
        {CKA_TOKEN, &token, 1},                          {CKA_ENCRYPT, &yes, 1},
        {CKA_MODULUS_BITS, &bits, sizeof bits},          {CKA_PUBLIC_EXPONENT, exponent, 3},
    };
    CK_ATTRIBUTE private_template[] = {
        {CKA_CLASS, &private_class, sizeof private_class},
        {CKA_KEY_TYPE, &key_type, sizeof key_type},
        {CKA_TOKEN, &token, 1},
        {CKA_DECRYPT, &yes, 1},
    };
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    return f.C_GenerateKeyPair(session, &mechanism, public_template, 6, private_template, 4, &pair.public_key,
                               &pair.private_key);
  }

  // C_EncryptInit and C_Encrypt of the message into a 512-byte buffer.
  CK_RV encrypt(CK_SESSION_HANDLE session, int variant, CK_OBJECT_HANDLE key, std::vector<CK_BYTE>& out) {
    OaepMechanism oaep = oaep_mechanism(variant);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &oaep.params, sizeof oaep.params};
    CK_RV rv = f.C_EncryptInit(session, &mechanism, key);
    if (rv != CKR_OK) {
      return rv;
    }
    out.assign(512, 0);
    CK_ULONG length = out.size();
    rv = f.C_Encrypt(session, const_cast<CK_BYTE*>(message), sizeof message, out.data(), &length);
    out.resize(rv == CKR_OK && length < out.size() ? length : out.size());
    return rv;
  }

  // C_DecryptInit with OAEP of the variant (or raw RSA, variant -1) and
  // C_Decrypt into `room` bytes.
  CK_RV decrypt(CK_SESSION_HANDLE session, int variant, CK_OBJECT_HANDLE key, std::vector<CK_BYTE> in,
                CK_ULONG room, std::vector<CK_BYTE>& out, CK_ULONG& length) {
    OaepMechanism oaep = oaep_mechanism(variant < 0 ? 0 : variant);
    CK_MECHANISM mechanism = variant < 0 ? CK_MECHANISM{CKM_RSA_X_509, nullptr, 0}
                                         : CK_MECHANISM{CKM_RSA_PKCS_OAEP, &oaep.params, sizeof oaep.params};
    CK_RV rv = f.C_DecryptInit(session, &mechanism, key);
    if (rv != CKR_OK) {
      return rv;
    }
    out.assign(room + 16, 0xEE);  // 16 guard bytes behind the room
    length = room;
    return f.C_Decrypt(session, in.data(), in.size(), out.data(), &length);
  }

  CryptokiFunctions f{};
};

std::vector<CK_BYTE> message_bytes() {
  return std::vector<CK_BYTE>(message, message + sizeof message);
}

TEST_F(FakeModuleTest, AGoodTokenRoundTripsEveryVariantAndKeepsItsInvariants) {
  const FakeKeyPair stored = fake_add_rsa_key_pair(2048, FakeBytes{0x42});
  const std::size_t objects_before = fake_object_count();
  const CK_SESSION_HANDLE session = open_session();
  EXPECT_NE(session, 0u);
  CK_UTF8CHAR pin[] = {'1', '2', '\0', '4'};
  EXPECT_EQ(f.C_Login(session, CKU_USER, pin, 4), CKR_OK);
  ASSERT_EQ(fake_module().login_pins.size(), 1u);
  EXPECT_EQ(fake_module().login_pins[0], std::string("12\0" "4", 4));

  FakeKeyPair pair;
  ASSERT_EQ(generate(session, false, pair), CKR_OK);
  EXPECT_EQ(fake_object_count(), objects_before + 2);
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    std::vector<CK_BYTE> ciphertext, plain;
    CK_ULONG length = 0;
    ASSERT_EQ(encrypt(session, variant, pair.public_key, ciphertext), CKR_OK);
    ASSERT_EQ(ciphertext.size(), 256u);
    EXPECT_EQ(ciphertext[0], 0);
    ASSERT_EQ(decrypt(session, variant, pair.private_key, ciphertext, 512, plain, length), CKR_OK);
    EXPECT_EQ(std::vector<CK_BYTE>(plain.begin(), plain.begin() + length), message_bytes());

    // Raw RSA gives the block back; for SHA-1 and SHA-256 the tool's own
    // decoder finds the message in it.
    ASSERT_EQ(decrypt(session, -1, pair.private_key, ciphertext, 1024, plain, length), CKR_OK);
    ASSERT_EQ(length, 256u);
    EXPECT_TRUE(std::equal(ciphertext.begin(), ciphertext.end(), plain.begin()));
    if (variant < 2) {
      CK_BYTE decoded[128];
      std::uint32_t decoded_length = sizeof decoded;
      ASSERT_EQ(oaep_decode(variant, plain.data(), 256, decoded, &decoded_length), OAEP_OK);
      EXPECT_EQ(std::vector<CK_BYTE>(decoded, decoded + decoded_length), message_bytes());
    }
  }
  EXPECT_EQ(f.C_DestroyObject(session, pair.private_key), CKR_OK);
  EXPECT_EQ(f.C_DestroyObject(session, pair.public_key), CKR_OK);
  EXPECT_EQ(f.C_CloseSession(session), CKR_OK);

  std::string why;
  EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
  EXPECT_EQ(fake_object_count(), objects_before);
  EXPECT_TRUE(fake_object(stored.private_key)->exists);
}

}  // namespace
