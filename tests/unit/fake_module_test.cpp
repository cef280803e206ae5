// The fake module itself: that it answers as a careful caller expects, so
// that the probe's tests can trust what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/oaep_decode.h"
#include "fake_module.h"

namespace {

const CK_BYTE message[32] = "OAEP encrypt/decrypt test data!";

// The OAEP parameters of one variant, as the probe builds them.
CK_RSA_PKCS_OAEP_PARAMS oaep_parameters(int variant) {
  const CK_MECHANISM_TYPE hashes[] = {CKM_SHA_1, CKM_SHA256, CKM_SHA512};
  const CK_RSA_PKCS_MGF_TYPE mgfs[] = {CKG_MGF1_SHA1, CKG_MGF1_SHA256, CKG_MGF1_SHA512};
  return CK_RSA_PKCS_OAEP_PARAMS{hashes[variant], mgfs[variant], CKZ_DATA_SPECIFIED, nullptr, 0};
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
    CK_RSA_PKCS_OAEP_PARAMS oaep = oaep_parameters(variant);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep};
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
    CK_RSA_PKCS_OAEP_PARAMS oaep = oaep_parameters(variant < 0 ? 0 : variant);
    CK_MECHANISM mechanism = variant < 0 ? CK_MECHANISM{CKM_RSA_X_509, nullptr, 0}
                                         : CK_MECHANISM{CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep};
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
      Heap heap;
      ASSERT_EQ(oaep_decode(heap, static_cast<HashSelector>(variant), plain.data(), 256, decoded, &decoded_length),
                OaepDecodeResult::ok);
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


TEST_F(FakeModuleTest, WithoutHistoryALongRunForgetsWhatItNoLongerNeeds) {
  fake_module().keep_history = false;
  const FakeKeyPair stored = fake_add_rsa_key_pair(2048, FakeBytes{0x42});
  for (int run = 0; run < 3; ++run) {
    const CK_SESSION_HANDLE session = open_session();
    EXPECT_EQ(session, static_cast<CK_SESSION_HANDLE>(run + 1)) << "handles are never used twice";
    FakeKeyPair pair;
    ASSERT_EQ(generate(session, false, pair), CKR_OK);
    std::vector<CK_BYTE> ciphertext;
    ASSERT_EQ(encrypt(session, 0, pair.public_key, ciphertext), CKR_OK);
    EXPECT_EQ(f.C_DestroyObject(session, pair.private_key), CKR_OK);
    if (run < 2) {
      EXPECT_EQ(f.C_DestroyObject(session, pair.public_key), CKR_OK);
    }
    EXPECT_EQ(f.C_CloseSession(session), CKR_OK);
    EXPECT_TRUE(fake_module().sessions.empty());
    EXPECT_TRUE(fake_module().calls.empty());
    EXPECT_TRUE(fake_module().ciphertexts.empty());
    EXPECT_EQ(fake_module().objects.size(), 2u) << "only the stored pair is left";
  }
  EXPECT_TRUE(fake_object(stored.public_key)->exists);
  // The key the last run left behind is forgotten, but not its fault.
  std::string why;
  EXPECT_FALSE(fake_probe_invariants_hold(why));
  EXPECT_NE(why.find("was not destroyed"), std::string::npos) << why;
}

// Guard bytes behind the room a caller gave must stay as they were.
bool guard_intact(const std::vector<CK_BYTE>& out, CK_ULONG room) {
  return std::all_of(out.begin() + room, out.end(), [](CK_BYTE byte) { return byte == 0xEE; });
}

TEST_F(FakeModuleTest, OutputCallsHonourTheRoomAndOnlyReportALie) {
  const FakeKeyPair pair = fake_add_rsa_key_pair(2048, std::nullopt);
  const CK_SESSION_HANDLE session = open_session();
  std::vector<CK_BYTE> ciphertext, out;
  CK_ULONG length = 0;
  ASSERT_EQ(encrypt(session, 0, pair.public_key, ciphertext), CKR_OK);

  // Too little room: the length needed, and the operation goes on.
  ASSERT_EQ(decrypt(session, 0, pair.private_key, ciphertext, 31, out, length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  EXPECT_TRUE(guard_intact(out, 0));
  length = 32;
  EXPECT_EQ(f.C_Decrypt(session, ciphertext.data(), 256, out.data(), &length), CKR_OK);

  // Scripted lies: reported beyond the room, written no further.
  const struct {
    const char* name;
    int variant;  // -1 raw
    CK_ULONG room;
    std::function<void(FakeOaepVariant&)> script;
    CK_ULONG reported;
  } cases[] = {
      {"OAEP length above the room", 0, 512, [](FakeOaepVariant& v) { v.decrypt_length = 600; }, 600},
      {"OAEP length below the data", 0, 512, [](FakeOaepVariant& v) { v.decrypt_length = 31; }, 31},
      {"raw 1024 bytes reported as 2000", -1, 1024,
       [](FakeOaepVariant& v) {
         v.raw_bytes = FakeBytes(1024, 0x11);
         v.raw_length = 2000;
       },
       2000},
      {"raw block without its zero", -1, 1024, [](FakeOaepVariant& v) { v.raw_drop_leading_zero = true; }, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_module().oaep[0] = FakeOaepVariant{};
    c.script(fake_module().oaep[0]);
    ASSERT_EQ(decrypt(session, c.variant, pair.private_key, ciphertext, c.room, out, length), CKR_OK);
    EXPECT_EQ(length, c.reported);
    EXPECT_TRUE(guard_intact(out, c.room));
  }
  EXPECT_TRUE(std::equal(ciphertext.begin() + 1, ciphertext.end(), out.begin()));
  EXPECT_EQ(f.C_CloseSession(session), CKR_OK);
  std::string why;
  EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
}

TEST_F(FakeModuleTest, OaepDecryptionNeedsTheExactCiphertextOfTheSamePairAndVariant) {
  const FakeKeyPair pair = fake_add_rsa_key_pair(2048, std::nullopt);
  const FakeKeyPair other = fake_add_rsa_key_pair(2048, std::nullopt);
  const CK_SESSION_HANDLE session = open_session();
  std::vector<CK_BYTE> ciphertext, out;
  CK_ULONG length = 0;
  // C_Encrypt may report more than the block (512 for k 256); the block
  // alone decrypts.
  fake_module().oaep[1].encrypt_length = 512;
  ASSERT_EQ(encrypt(session, 1, pair.public_key, ciphertext), CKR_OK);
  ASSERT_EQ(ciphertext.size(), 512u);
  const std::vector<CK_BYTE> block(ciphertext.begin(), ciphertext.begin() + 256);

  EXPECT_EQ(decrypt(session, 1, pair.private_key, ciphertext, 512, out, length), CKR_ENCRYPTED_DATA_LEN_RANGE);
  // Another variant, then another pair.
  EXPECT_EQ(decrypt(session, 0, pair.private_key, block, 512, out, length), CKR_ENCRYPTED_DATA_INVALID);
  EXPECT_EQ(decrypt(session, 1, other.private_key, block, 512, out, length), CKR_ENCRYPTED_DATA_INVALID);
  ASSERT_EQ(decrypt(session, -1, other.private_key, block, 1024, out, length), CKR_OK);
  EXPECT_NE(out[0], 0);  // raw RSA with the wrong key: no OAEP block
  fake_module().oaep[1].decrypt_wrong = true;
  ASSERT_EQ(decrypt(session, 1, pair.private_key, block, 512, out, length), CKR_OK);
  ASSERT_EQ(length, 32u);
  EXPECT_TRUE(std::equal(message, message + 31, out.begin()));
  EXPECT_NE(out[31], message[31]);
}

TEST_F(FakeModuleTest, MultiPartSplitsThePlaintextAndALyingUpdateLeavesTheOperationOpen) {
  const FakeKeyPair pair = fake_add_rsa_key_pair(2048, std::nullopt);
  const CK_SESSION_HANDLE session = open_session();
  std::vector<CK_BYTE> ciphertext;
  ASSERT_EQ(encrypt(session, 0, pair.public_key, ciphertext), CKR_OK);
  CK_RSA_PKCS_OAEP_PARAMS oaep = oaep_parameters(0);
  CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep};
  CK_MECHANISM raw{CKM_RSA_X_509, nullptr, 0};

  fake_module().oaep[0].update_share = 10;
  std::vector<CK_BYTE> out(512 + 16, 0xEE);
  CK_ULONG first = 512, second = 0;
  ASSERT_EQ(f.C_DecryptInit(session, &mechanism, pair.private_key), CKR_OK);
  ASSERT_EQ(f.C_DecryptUpdate(session, ciphertext.data(), 256, out.data(), &first), CKR_OK);
  EXPECT_EQ(first, 10u);
  second = 512 - first;
  ASSERT_EQ(f.C_DecryptFinal(session, out.data() + first, &second), CKR_OK);
  EXPECT_EQ(second, 22u);
  EXPECT_TRUE(std::equal(message, message + 32, out.begin()));

  fake_module().oaep[0].update_length = 600;
  first = 512;
  ASSERT_EQ(f.C_DecryptInit(session, &mechanism, pair.private_key), CKR_OK);
  ASSERT_EQ(f.C_DecryptUpdate(session, ciphertext.data(), 256, out.data(), &first), CKR_OK);
  EXPECT_EQ(first, 600u);
  EXPECT_TRUE(guard_intact(out, 512));
  // A strict module keeps the decryption open until C_DecryptFinal; a
  // lenient one lets a new init replace it.
  EXPECT_EQ(f.C_DecryptInit(session, &raw, pair.private_key), CKR_OPERATION_ACTIVE);
  fake_module().strict_operations = false;
  EXPECT_EQ(f.C_DecryptInit(session, &raw, pair.private_key), CKR_OK);
}

TEST_F(FakeModuleTest, SearchesMatchTheTemplateAndNeverWriteBeyondTheMaximum) {
  const FakeKeyPair pair = fake_add_rsa_key_pair(2048, FakeBytes{1, 2, 3});
  for (int index = 0; index < 40; ++index) {
    fake_add_object(fake_rsa_key(CKO_PUBLIC_KEY, 1024, std::nullopt));
  }
  fake_module().searches = {FakeSearchAnswer{}, FakeSearchAnswer{}, FakeSearchAnswer{CKR_OK, CKR_OK, CKR_OK, 7},
                            FakeSearchAnswer{0x30}};
  const CK_SESSION_HANDLE session = open_session();
  CK_ULONG public_class = CKO_PUBLIC_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_BYTE id[] = {1, 2, 3};
  CK_ATTRIBUTE by_id[] = {{CKA_CLASS, &public_class, sizeof public_class}, {CKA_ENCRYPT, &yes, 1}, {CKA_ID, id, 3}};
  std::vector<CK_OBJECT_HANDLE> handles(32 + 4, 0);
  CK_ULONG count = 0;

  // 1: by identifier, exactly the pair's public key.
  ASSERT_EQ(f.C_FindObjectsInit(session, by_id, 3), CKR_OK);
  ASSERT_EQ(f.C_FindObjects(session, handles.data(), 8, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(handles[0], pair.public_key);
  EXPECT_EQ(f.C_FindObjectsFinal(session), CKR_OK);
  // 2 and 3: all 41 public keys, in the order stored, at most 32 at a time;
  // then the same with a count 7 above what was written.
  for (CK_ULONG extra : {0ul, 7ul}) {
    std::fill(handles.begin(), handles.end(), 0);
    ASSERT_EQ(f.C_FindObjectsInit(session, by_id, 2), CKR_OK);
    ASSERT_EQ(f.C_FindObjects(session, handles.data(), 32, &count), CKR_OK);
    EXPECT_EQ(count, 32u + extra);
    EXPECT_EQ(handles[0], pair.public_key);
    EXPECT_EQ(handles[32], 0u);
    EXPECT_EQ(f.C_FindObjectsFinal(session), CKR_OK);
  }
  // 4: a failing init begins no search.
  EXPECT_EQ(f.C_FindObjectsInit(session, by_id, 2), CKR_DEVICE_ERROR);
  EXPECT_EQ(f.C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(fake_module().search_records[1].max_counts, std::vector<CK_ULONG>{32});
  EXPECT_EQ(fake_module().search_records[0].match.size(), 3u);

  f.C_CloseSession(session);
  std::string why;
  EXPECT_FALSE(fake_probe_invariants_hold(why));
  EXPECT_EQ(why, "C_FindObjectsFinal without a search");
}

TEST_F(FakeModuleTest, AttributesAnswerSizeQueriesReadsAndScriptedQuirks) {
  FakeObject key = fake_rsa_key(CKO_PUBLIC_KEY, 2048, FakeBytes(3, 7));
  key.quirks[CKA_MODULUS_BITS].size_query_length = 8;
  key.quirks[CKA_ID].read_rv = CKR_DEVICE_ERROR;
  const CK_OBJECT_HANDLE handle = fake_add_object(key);
  const CK_SESSION_HANDLE session = open_session();

  CK_BYTE buffer[300];
  const struct {
    CK_ATTRIBUTE_TYPE type;
    bool size_query;
    CK_ULONG room;
    CK_RV rv;
    CK_ULONG length;
  } cases[] = {
      {CKA_MODULUS, true, 0, CKR_OK, 256},
      {CKA_MODULUS, false, 255, CKR_BUFFER_TOO_SMALL, CK_UNAVAILABLE_INFORMATION},
      {CKA_MODULUS, false, 300, CKR_OK, 256},
      {CKA_MODULUS_BITS, true, 0, CKR_OK, 8},
      {CKA_MODULUS_BITS, false, sizeof(CK_ULONG), CKR_OK, sizeof(CK_ULONG)},
      {CKA_ID, true, 0, CKR_OK, 3},
      {CKA_ID, false, 3, 0x30, CK_UNAVAILABLE_INFORMATION},
      {CKA_DECRYPT, true, 0, 0x12, CK_UNAVAILABLE_INFORMATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << (c.size_query ? " size" : " read"));
    std::memset(buffer, 0xEE, sizeof buffer);
    CK_ATTRIBUTE attribute{c.type, c.size_query ? nullptr : buffer, c.room};
    EXPECT_EQ(f.C_GetAttributeValue(session, handle, &attribute, 1), c.rv);
    EXPECT_EQ(attribute.ulValueLen, c.length);
    EXPECT_TRUE(std::all_of(buffer + (c.rv == CKR_OK ? c.length : 0) * !c.size_query, buffer + sizeof buffer,
                            [](CK_BYTE byte) { return byte == 0xEE; }));
  }
  // Every attribute of a template is answered, whatever the first gave.
  CK_ULONG bits = 0;
  CK_ATTRIBUTE two[] = {{CKA_DECRYPT, buffer, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
  EXPECT_EQ(f.C_GetAttributeValue(session, handle, two, 2), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(bits, 2048u);
}

TEST_F(FakeModuleTest, GenerationFollowsItsScriptAndRefusesWhatAStrictModuleRefuses) {
  fake_module().generate_rvs = {0x12, CKR_OK};
  fake_module().generate_zero_public = true;
  fake_module().generate_id = FakeBytes{9};
  const CK_SESSION_HANDLE session = open_session();
  FakeKeyPair pair{77, 77};
  EXPECT_EQ(generate(session, true, pair), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(pair.public_key, 77u);  // a failed call leaves the handles
  ASSERT_EQ(generate(session, true, pair), CKR_OK);
  EXPECT_EQ(pair.public_key, 0u);
  const FakeObject* private_key = fake_object(pair.private_key);
  EXPECT_EQ(private_key->attributes.at(CKA_ID), FakeBytes{9});
  EXPECT_TRUE(private_key->generated);

  // A key pair from a session-object attempt goes with its session; the
  // token-object pair stays. Neither was destroyed by the caller.
  fake_module().generate_zero_public = false;
  FakeKeyPair session_pair;
  ASSERT_EQ(generate(session, false, session_pair), CKR_OK);
  const std::size_t with_both = fake_object_count();
  f.C_CloseSession(session);
  EXPECT_EQ(fake_object_count(), with_both - 2);
  EXPECT_TRUE(fake_object(pair.private_key)->exists);
  std::string why;
  EXPECT_FALSE(fake_probe_invariants_hold(why));
  EXPECT_EQ(why, "generated key " + std::to_string(pair.private_key) + " was not destroyed; generated key " +
                     std::to_string(session_pair.public_key) + " was not destroyed; generated key " +
                     std::to_string(session_pair.private_key) + " was not destroyed");
  EXPECT_TRUE(fake_probe_invariants_hold(why, false)) << why;

  // A CK_ULONG of the wrong length, a parameter, a missing modulus size.
  const CK_SESSION_HANDLE second = open_session();
  CK_ULONG public_class = CKO_PUBLIC_KEY;
  CK_ULONG bits = 2048;
  CK_ATTRIBUTE short_class[] = {{CKA_CLASS, &public_class, 2}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
  CK_ATTRIBUTE no_bits[] = {{CKA_CLASS, &public_class, sizeof public_class}};
  CK_MECHANISM plain{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_MECHANISM with_parameter{CKM_RSA_PKCS_KEY_PAIR_GEN, &bits, sizeof bits};
  EXPECT_EQ(f.C_GenerateKeyPair(second, &plain, short_class, 2, nullptr, 0, &pair.public_key, &pair.private_key),
            CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(f.C_GenerateKeyPair(second, &with_parameter, short_class + 1, 1, nullptr, 0, &pair.public_key,
                                &pair.private_key),
            CKR_MECHANISM_PARAM_INVALID);
  EXPECT_EQ(f.C_GenerateKeyPair(second, &plain, no_bits, 1, nullptr, 0, &pair.public_key, &pair.private_key),
            CKR_TEMPLATE_INCOMPLETE);
  ASSERT_EQ(fake_module().generate_calls.size(), 6u);
  EXPECT_EQ(fake_module().generate_calls[3].public_template[0].length, 2u);
}

TEST_F(FakeModuleTest, AGeneratedKeyIsUsedOnlyAsItsTemplateAsks) {
  // The usages swapped: decryption asked of the public key, encryption of
  // the private key.
  CK_ULONG public_class = CKO_PUBLIC_KEY, private_class = CKO_PRIVATE_KEY, bits = 2048;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE public_template[] = {
      {CKA_CLASS, &public_class, sizeof public_class}, {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_DECRYPT, &yes, 1}};
  CK_ATTRIBUTE private_template[] = {{CKA_CLASS, &private_class, sizeof private_class}, {CKA_ENCRYPT, &yes, 1}};
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  const CK_SESSION_HANDLE session = open_session();
  FakeKeyPair pair;
  ASSERT_EQ(f.C_GenerateKeyPair(session, &mechanism, public_template, 3, private_template, 2, &pair.public_key,
                                &pair.private_key),
            CKR_OK);
  std::vector<CK_BYTE> out;
  CK_ULONG length = 0;
  EXPECT_EQ(encrypt(session, 0, pair.public_key, out), CKR_KEY_FUNCTION_NOT_PERMITTED);
  EXPECT_EQ(decrypt(session, 0, pair.private_key, std::vector<CK_BYTE>(256), 512, out, length),
            CKR_KEY_FUNCTION_NOT_PERMITTED);
}

TEST_F(FakeModuleTest, InvariantsCatchSessionAndStoredKeyFaults) {
  const FakeKeyPair stored = fake_add_rsa_key_pair(2048, std::nullopt);
  const CK_SESSION_HANDLE first = open_session();
  const CK_SESSION_HANDLE second = open_session();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(f.C_DestroyObject(first, stored.public_key), CKR_OK);
  EXPECT_EQ(f.C_CloseSession(first), CKR_OK);
  EXPECT_EQ(f.C_CloseSession(first), CKR_SESSION_HANDLE_INVALID);
  CK_UTF8CHAR pin[] = "1";
  EXPECT_EQ(f.C_Login(first, CKU_USER, pin, 1), CKR_SESSION_HANDLE_INVALID);
  std::string why;
  EXPECT_FALSE(fake_probe_invariants_hold(why));
  const std::string s1 = std::to_string(first), s2 = std::to_string(second), key = std::to_string(stored.public_key);
  EXPECT_EQ(why, "stored object " + key + " destroyed; C_CloseSession of session " + s1 +
                     ", which is not open; C_Login on session " + s1 + ", which is not open; session " + s2 +
                     " was never closed; stored object " + key + " is gone");
  // The loadable builds log the same at C_Finalize.
  fake_module().log_invariants = true;
  f.C_Finalize(nullptr);
  EXPECT_EQ(fake_module().calls.back(), "invariants broken: " + why);
}

TEST_F(FakeModuleTest, EncryptInitChecksTheOaepParametersAndRecordsThem) {
  const FakeKeyPair pair = fake_add_rsa_key_pair(2048, std::nullopt);
  fake_module().oaep[1].encrypt_init_rv = CKR_ARGUMENTS_BAD;  // as SoftHSM2 refuses SHA-256
  const CK_SESSION_HANDLE session = open_session();
  CK_RSA_PKCS_OAEP_PARAMS good = oaep_parameters(1);
  CK_RSA_PKCS_OAEP_PARAMS wrong_mgf = oaep_parameters(0);
  wrong_mgf.mgf = CKG_MGF1_SHA256;
  CK_RSA_PKCS_OAEP_PARAMS label = oaep_parameters(0);
  CK_BYTE label_bytes[] = {1};
  label.pSourceData = label_bytes;
  label.ulSourceDataLen = 1;
  const struct {
    CK_MECHANISM mechanism;
    CK_OBJECT_HANDLE key;
    CK_RV rv;
  } cases[] = {
      {{CKM_RSA_PKCS_OAEP, &good, sizeof good}, pair.public_key, CKR_ARGUMENTS_BAD},
      {{CKM_RSA_PKCS_OAEP, &good, 20 + (sizeof good == 20)}, pair.public_key,
       CKR_MECHANISM_PARAM_INVALID},
      {{CKM_RSA_PKCS_OAEP, &wrong_mgf, sizeof good}, pair.public_key, CKR_MECHANISM_PARAM_INVALID},
      {{CKM_RSA_PKCS_OAEP, &label, sizeof good}, pair.public_key, CKR_MECHANISM_PARAM_INVALID},
      {{CKM_RSA_X_509, nullptr, 0}, pair.public_key, CKR_MECHANISM_INVALID},
      {{CKM_RSA_PKCS_OAEP, &good, sizeof good}, pair.private_key, CKR_KEY_TYPE_INCONSISTENT},
      {{CKM_RSA_PKCS_OAEP, &good, sizeof good}, 4242, CKR_KEY_HANDLE_INVALID},
  };
  for (const auto& c : cases) {
    CK_MECHANISM mechanism = c.mechanism;
    EXPECT_EQ(f.C_EncryptInit(session, &mechanism, c.key), c.rv);
  }
  const auto& uses = fake_module().mechanism_uses;
  ASSERT_EQ(uses.size(), std::size(cases));
  EXPECT_TRUE(uses[0].oaep_parameters_read);
  EXPECT_EQ(uses[0].oaep.hashAlg, CKM_SHA256);
  EXPECT_FALSE(uses[1].oaep_parameters_read);
  EXPECT_NE(uses[1].parameter_length, sizeof(CK_RSA_PKCS_OAEP_PARAMS));
  // Nothing is active after a failed init.
  CK_ULONG length = 512;
  CK_BYTE out[512];
  EXPECT_EQ(f.C_Encrypt(session, const_cast<CK_BYTE*>(message), 32, out, &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(FakeModuleTest, MechanismListAnswersAsScripted) {
  const CK_MECHANISM_TYPE many[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    const char* name;
    std::function<void(FakeModule&)> script;
    CK_RV count_rv;
    CK_ULONG count;
    CK_ULONG capacity;
    CK_RV list_rv;
    CK_ULONG listed;
  } cases[] = {
      {"the default list holds OAEP", [](FakeModule&) {}, CKR_OK, 6, 6, CKR_OK, 6},
      {"too small for the list", [](FakeModule&) {}, CKR_OK, 6, 4, CKR_BUFFER_TOO_SMALL, 6},
      {"first call fails", [](FakeModule& m) { m.mechanism_count_rv = CKR_DEVICE_ERROR; }, CKR_DEVICE_ERROR, 99, 6,
       CKR_OK, 6},
      {"count of 0 first, then the list", [](FakeModule& m) { m.mechanism_count = 0; }, CKR_OK, 0, 6, CKR_OK, 6},
      {"second call counts 0", [](FakeModule& m) { m.mechanism_listed = 0; }, CKR_OK, 6, 6, CKR_OK, 0},
      {"second call counts above the room",
       [&many](FakeModule& m) {
         m.mechanisms.assign(many, many + 9);
         m.mechanism_listed = 1000;
       },
       CKR_OK, 9, 4, CKR_OK, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    c.script(fake_module());
    CK_ULONG count = 99;
    EXPECT_EQ(f.C_GetMechanismList(1, nullptr, &count), c.count_rv);
    EXPECT_EQ(count, c.count);
    std::vector<CK_MECHANISM_TYPE> list(c.capacity + 2, 0xEE);
    count = c.capacity;
    EXPECT_EQ(f.C_GetMechanismList(1, list.data(), &count), c.list_rv);
    EXPECT_EQ(count, c.listed);
    EXPECT_EQ(list[c.capacity], 0xEEu);
  }
  EXPECT_NE(std::find(fake_module().mechanisms.begin(), fake_module().mechanisms.end(), 9u),
            fake_module().mechanisms.end());
}

// The encoder for larger keys: 4096 bits still decodes with SHA-1; beyond
// what MGF1 takes, a block that only starts with zero.
TEST_F(FakeModuleTest, EncodesTheBlockLengthOfTheKey) {
  const FakeKeyPair pair = fake_add_rsa_key_pair(4096, std::nullopt);
  FakeObject big = fake_rsa_key(CKO_PUBLIC_KEY, 8192, std::nullopt);
  const CK_OBJECT_HANDLE big_key = fake_add_object(big);
  const CK_SESSION_HANDLE session = open_session();
  std::vector<CK_BYTE> ciphertext;
  ASSERT_EQ(encrypt(session, 0, pair.public_key, ciphertext), CKR_OK);
  ASSERT_EQ(ciphertext.size(), 512u);
  CK_BYTE decoded[128];
  std::uint32_t decoded_length = sizeof decoded;
  Heap heap;
  EXPECT_EQ(oaep_decode(heap, HashSelector::sha1, ciphertext.data(), 512, decoded, &decoded_length),
            OaepDecodeResult::ok);
  // 1024 bytes do not fit the 512-byte buffer.
  ASSERT_EQ(encrypt(session, 0, big_key, ciphertext), CKR_BUFFER_TOO_SMALL);
}

TEST_F(FakeModuleTest, ScenarioKeywordsSetTheModule) {
  const std::string path = testing::TempDir() + "fake_module_scenario.txt";
  std::ofstream(path) << "login 0x100\n"
                         "variant sha256 encrypt_init_rv 0x71 ciphertext hex:00ff\n"
                         "mechanisms 0x0 0x3\n"
                         "no_history\n"
                         "log_invariants\n";
  std::string error;
  ASSERT_TRUE(fake_load_scenario(path.c_str(), error)) << error;
  const FakeModule& m = fake_module();
  EXPECT_EQ(m.login_rv, CKR_USER_ALREADY_LOGGED_IN);
  const FakeOaepVariant& v = m.oaep[1];
  EXPECT_EQ(v.encrypt_init_rv, CKR_MECHANISM_PARAM_INVALID);
  EXPECT_EQ(v.ciphertext, (FakeBytes{0, 0xFF}));
  EXPECT_EQ(m.oaep[0].encrypt_init_rv, CKR_OK);
  EXPECT_EQ(m.mechanisms, (std::vector<CK_MECHANISM_TYPE>{0, 3}));
  EXPECT_FALSE(m.keep_history);
  EXPECT_TRUE(m.log_invariants);

  for (const char* bad : {"variant sha384\n", "variant sha1 encrypt_init_rv\n", "variant sha1 raw_length 1\n",
                          "mechanisms\n", "mechanisms 0x12 soon\n", "log_invariants always\n", "logins 0\n"}) {
    fake_reset();
    std::ofstream(path) << bad;
    EXPECT_FALSE(fake_load_scenario(path.c_str(), error)) << bad;
  }
  std::remove(path.c_str());
}

}  // namespace
