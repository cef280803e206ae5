#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "crypto/digest_self_test.h"
#include "cryptoki/rv_names.h"
#include "event_recorder.h"
#include "fake_module.h"
#include "platform/heap.h"
#include "probe/key_attributes.h"
#include "probe/oaep_probe.h"
#include "probe/pin_refusals.h"
#include "watch/run_context.h"
#include "watch/token_report.h"

namespace {

constexpr CK_SLOT_ID slot = 4;
constexpr char pin[] = "4711";

// The OAEP facts a scenario ends with: the verdict in short
// (verdict_summary), and the variant whose ciphertext the demo holds, with
// that ciphertext's length (-1 and 0: no demo).
struct Outcome {
  std::string verdict;
  int demo_variant = -1;
  CK_ULONG demo_length = 0;
};

Outcome supported(int variant, CK_ULONG length = 256) {
  return {"supported", variant, length};
}

Outcome verdict(const std::string& summary) {
  return {summary};
}

// The probe stopped by the module's answer `rv`.
Outcome probe_error(CK_RV rv) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(rv));
  return {std::string("probe-error ") + hex};
}

const Outcome ok_error = probe_error(CKR_OK);

// The events of the token's report in short (event_lines), ending with
// `summary` as its verdict.
std::string reported(const std::string& summary) {
  return "arrived 4\nidentified 4 SN4\noaep 4 " + summary + "\n";
}

// The demo holds the first bytes of the first ciphertext the fake made with
// its variant, and that ciphertext's length.
void expect_demo(const ProbeResult& probe, const Outcome& expected) {
  EXPECT_EQ(probe.demo_variant, expected.demo_variant);
  EXPECT_EQ(probe.demo_length, expected.demo_length);
  if (expected.demo_variant < 0) {
    return;
  }
  const FakeBytes* bytes = nullptr;
  for (const FakeCiphertext& ciphertext : fake_module().ciphertexts) {
    if (ciphertext.variant == expected.demo_variant) {
      bytes = &ciphertext.bytes;
      break;
    }
  }
  ASSERT_NE(bytes, nullptr) << "the fake made no ciphertext with variant " << expected.demo_variant;
  const std::size_t kept = std::min({static_cast<std::size_t>(expected.demo_length),
                                     static_cast<std::size_t>(demo_capture_size), bytes->size()});
  EXPECT_EQ(FakeBytes(probe.demo_ciphertext, probe.demo_ciphertext + kept),
            FakeBytes(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(kept)));
}

struct Scenario {
  const char* name;
  std::function<void(CryptokiFunctions&)> set_up;
  Outcome outcome;
  std::function<void()> check = [] {};
  bool destroy_present = true;
};

class Probe : public testing::Test {
 protected:
  void SetUp() override { begin_case(); }

  // A fresh module, function table and run context (heap, refused PINs,
  // self test), for the test or for one case of a table.
  void begin_case() {
    fake_reset();
    fake_module().oaep_seed = FakeBytes(32, 0x5A);
    fake_fill_functions(functions);
    context.emplace();
  }

  ProbeContext probe() { return probe_context(*context); }

  // The token's report through the recording reporter: its events in short
  // (event_lines), and its OAEP facts in `oaep`.
  std::string report(const char* with_pin = pin) {
    EventRecorder recorder;
    report_token(functions, probe(), slot, platform_utc_now(), with_pin, recording_reporter(recorder));
    const std::vector<RecordedEvent> results = recorder.of<OaepResult>();
    oaep = results.empty() ? OaepAssessment{} : results[0].assessment;
    return event_lines(recorder);
  }

  void run(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    begin_case();
    scenario.set_up(functions);
    const std::size_t objects_before = fake_object_count();
    EXPECT_EQ(report(), reported(scenario.outcome.verdict));
    // With a PIN, the probe decides, unless the token is not initialised.
    EXPECT_EQ(oaep.source,
              scenario.outcome.verdict == "not-initialized" ? OaepSource::token_flags : OaepSource::probe);
    expect_demo(oaep.probe, scenario.outcome);
    std::string why;
    EXPECT_TRUE(fake_probe_invariants_hold(why, scenario.destroy_present)) << why;
    if (scenario.destroy_present) {
      // Without C_DestroyObject, generated token objects stay: the module's
      // doing, which the count would only hide.
      EXPECT_EQ(fake_object_count(), objects_before) << "the token does not hold the objects it held before";
    }
    for (const std::string& received : fake_module().login_pins) {
      EXPECT_EQ(received, pin);
    }
    scenario.check();
  }

  CryptokiFunctions functions{};
  std::optional<RunContext> context;
  OaepAssessment oaep{};
};

int generate_calls() {
  return static_cast<int>(fake_module().generate_calls.size());
}

// Whether a template names the attribute with the value CK_TRUE.
bool sets_true(const std::vector<FakeAttributeRecord>& attributes, CK_ATTRIBUTE_TYPE type) {
  for (const FakeAttributeRecord& attribute : attributes) {
    if (attribute.type == type) {
      return attribute.value == fake_bool_bytes(true);
    }
  }
  return false;
}

FakeBytes id_of(std::size_t length) {
  return FakeBytes(length, 0x42);
}

// Raw blocks: SHA-1, SHA-256 and SHA-512 all refused by the token's own OAEP
// decryption, so that only the raw road can pass.
void refuse_oaep_decryption() {
  for (FakeOaepVariant& variant : fake_module().oaep) {
    variant.decrypt_init_rvs = {CKR_MECHANISM_INVALID, CKR_MECHANISM_INVALID};
  }
}

TEST_F(Probe, SessionLoginAndKeyPair) {
  const Scenario scenarios[] = {
      {"a good token: session objects, all three variants, both keys destroyed", [](CryptokiFunctions&) {},
       supported(0),
       [] {
         ASSERT_EQ(generate_calls(), 1);
         const FakeGenerateCall& call = fake_module().generate_calls[0];
         EXPECT_EQ(call.public_template.size(), 6u);
         EXPECT_EQ(call.private_template.size(), 4u);
         EXPECT_TRUE(call.parameter_null);
         EXPECT_EQ(call.mechanism, CKM_RSA_PKCS_KEY_PAIR_GEN);
         for (const FakeAttributeRecord& attribute : call.public_template) {
           if (attribute.type == CKA_TOKEN) {
             EXPECT_EQ(attribute.value, fake_bool_bytes(false));
           }
           if (attribute.type == CKA_MODULUS_BITS) {
             EXPECT_EQ(attribute.value, fake_ulong_bytes(2048));
           }
           if (attribute.type == CKA_CLASS) {
             EXPECT_EQ(attribute.value, fake_ulong_bytes(CKO_PUBLIC_KEY));
           }
           if (attribute.type == CKA_PUBLIC_EXPONENT) {
             EXPECT_EQ(attribute.value, (FakeBytes{1, 0, 1}));
           }
         }
         EXPECT_EQ(fake_call_count("C_DestroyObject"), 2);
         EXPECT_EQ(fake_module().login_users, std::vector<CK_USER_TYPE>{CKU_USER});
         ASSERT_EQ(fake_module().sessions.size(), 1u);
         EXPECT_EQ(fake_module().sessions[0].flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
         for (const FakeMechanismUse& use : fake_module().mechanism_uses) {
           if (use.mechanism == CKM_RSA_PKCS_OAEP) {
             EXPECT_EQ(use.parameter_length, sizeof(CK_RSA_PKCS_OAEP_PARAMS));
             EXPECT_EQ(use.oaep.source, CKZ_DATA_SPECIFIED);
             EXPECT_EQ(use.oaep.pSourceData, nullptr);
             EXPECT_EQ(use.oaep.ulSourceDataLen, 0u);
           } else {
             EXPECT_EQ(use.mechanism, CKM_RSA_X_509);
             EXPECT_TRUE(use.parameter_null);
           }
         }
       }},
      {"already logged in counts as a login",
       [](CryptokiFunctions&) { fake_module().login_rv = CKR_USER_ALREADY_LOGGED_IN; },
       supported(0)},
      {"a wrong PIN: no key operation, the session closed",
       [](CryptokiFunctions&) { fake_module().login_rv = CKR_PIN_INCORRECT; },
       probe_error(CKR_PIN_INCORRECT),
       [] {
         EXPECT_EQ(generate_calls(), 0);
         EXPECT_EQ(fake_call_count("C_CloseSession"), 1);
       }},
      {"C_OpenSession refused: its value is the verdict's",
       [](CryptokiFunctions&) { fake_module().open_session_rv = CKR_TOKEN_NOT_RECOGNIZED; },
       probe_error(CKR_TOKEN_NOT_RECOGNIZED)},
      {"a module without C_Login cannot log in",
       [](CryptokiFunctions& table) { table.C_Login = nullptr; },
       probe_error(CKR_FUNCTION_NOT_SUPPORTED)},
      {"session objects refused: token objects, destroyed again",
       [](CryptokiFunctions&) { fake_module().generate_rvs = {0xD1}; }, supported(0),
       [] {
         ASSERT_EQ(generate_calls(), 2);
         for (const FakeAttributeRecord& attribute : fake_module().generate_calls[1].private_template) {
           if (attribute.type == CKA_TOKEN) {
             EXPECT_EQ(attribute.value, fake_bool_bytes(true));
           }
         }
         EXPECT_EQ(fake_call_count("C_DestroyObject"), 2);
       }},
      {"a module that rejects CKA_KEY_TYPE gets its pair from the reduced templates",
       [](CryptokiFunctions&) { fake_module().generate_rejects = {CKA_KEY_TYPE}; },
       supported(0),
       [] {
         ASSERT_EQ(generate_calls(), 3);
         EXPECT_EQ(fake_module().generate_calls[2].public_template.size(), 4u);
         EXPECT_EQ(fake_module().generate_calls[2].private_template.size(), 3u);
       }},
      {"every attempt asks for encryption with the public key and decryption with the private key",
       [](CryptokiFunctions&) { fake_module().generate_rvs = {0xD1, 0xD1}; }, supported(0),
       [] {
         ASSERT_EQ(generate_calls(), 3);
         for (const FakeGenerateCall& call : fake_module().generate_calls) {
           EXPECT_TRUE(sets_true(call.public_template, CKA_ENCRYPT));
           EXPECT_TRUE(sets_true(call.private_template, CKA_DECRYPT));
         }
       }},
      {"no pair generated and none stored", [](CryptokiFunctions&) { fake_module().generate_rvs = {0x54, 0x54, 0x30}; },
       probe_error(CKR_DEVICE_ERROR)},
      {"a module without C_GenerateKeyPair uses a stored pair",
       [](CryptokiFunctions& table) {
         table.C_GenerateKeyPair = nullptr;
         fake_add_rsa_key_pair(2048, id_of(4));
       },
       supported(0), [] { EXPECT_EQ(fake_call_count("C_DestroyObject"), 0); }},
      {"a stored pair is used, never destroyed; only the first private key counts",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         fake_add_rsa_key_pair(2048, FakeBytes{1});
         fake_add_rsa_key_pair(1024, FakeBytes{2});
       },
       supported(0),
       [] {
         EXPECT_EQ(fake_call_count("C_DestroyObject"), 0);
         ASSERT_FALSE(fake_module().search_records.empty());
         EXPECT_EQ(fake_module().search_records[0].max_counts, std::vector<CK_ULONG>{16});
       }},
      {"a stored private key without CKA_ID has no public key",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         fake_add_rsa_key_pair(2048, std::nullopt);
       },
       ok_error},
      {"a stored private key with an empty CKA_ID has no public key",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         fake_add_rsa_key_pair(2048, FakeBytes{});
       },
       ok_error},
      {"a stored private key with a CKA_ID over 128 bytes has no public key",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         fake_add_rsa_key_pair(2048, id_of(129));
       },
       ok_error,
       [] { EXPECT_EQ(fake_call_count("C_FindObjectsInit"), 1); }},  // the private key's search alone
      {"a stored private key with a CKA_ID of exactly 128 bytes finds its public key by it",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         fake_add_rsa_key_pair(2048, id_of(128));
       },
       supported(0),
       [] {
         // The second search is the public key's, by the whole CKA_ID.
         ASSERT_GE(fake_module().search_records.size(), 2u);
         bool by_id = false;
         for (const FakeAttributeRecord& attribute : fake_module().search_records[1].match) {
           if (attribute.type == CKA_ID) {
             by_id = true;
             EXPECT_EQ(attribute.length, 128u);
             EXPECT_EQ(attribute.value, id_of(128));
           }
         }
         EXPECT_TRUE(by_id);
         EXPECT_EQ(fake_call_count("C_DestroyObject"), 0);
       }},
      {"a stored key and no C_GetAttributeValue: no public key",
       [](CryptokiFunctions& table) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         fake_add_rsa_key_pair(2048, id_of(128));
         table.C_GetAttributeValue = nullptr;
       },
       ok_error},
      {"no search calls: a failed search",
       [](CryptokiFunctions& table) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         fake_add_rsa_key_pair(2048, id_of(4));
         table.C_FindObjectsFinal = nullptr;
       },
       probe_error(CKR_FUNCTION_NOT_SUPPORTED)},
      {"a generated public handle of 0: the public key is looked for by CKA_ID",
       [](CryptokiFunctions&) {
         fake_module().generate_zero_public = true;
         fake_module().generate_id = id_of(8);
       },
       supported(0)},
      {"a generated public handle of 0 and no CKA_ID: only the private key is destroyed",
       [](CryptokiFunctions&) { fake_module().generate_zero_public = true; }, ok_error,
       [] { EXPECT_EQ(fake_call_count("C_DestroyObject"), 1); }},
      {"a generated pair without C_GetAttributeValue: k unknown, the reported length used",
       [](CryptokiFunctions& table) { table.C_GetAttributeValue = nullptr; },
       supported(0)},
      {"a module without C_DestroyObject: nothing destroyed, nothing said",
       [](CryptokiFunctions& table) {
         table.C_DestroyObject = nullptr;
         fake_module().generate_rvs = {0xD1};  // token objects, which stay
       },
       supported(0), [] { EXPECT_EQ(fake_call_count("C_DestroyObject"), 0); }, false},
  };
  for (const Scenario& scenario : scenarios) {
    run(scenario);
  }
}

TEST_F(Probe, VariantTrials) {
  const Scenario scenarios[] = {
      {"SHA-256 and SHA-512 refused as invalid parameters: SHA-1 decides",
       [](CryptokiFunctions&) {
         fake_module().oaep[1].encrypt_init_rv = CKR_MECHANISM_PARAM_INVALID;
         fake_module().oaep[2].encrypt_init_rv = CKR_MECHANISM_PARAM_INVALID;
       },
       supported(0)},
      {"all three refused as invalid mechanisms",
       [](CryptokiFunctions&) {
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.encrypt_init_rv = CKR_MECHANISM_INVALID;
         }
       },
       verdict("not-supported")},
      {"refused with CKR_ARGUMENTS_BAD, as a real module does, is an encryption failure",
       [](CryptokiFunctions&) {
         fake_module().oaep[1].encrypt_init_rv = CKR_ARGUMENTS_BAD;
         fake_module().oaep[2].encrypt_init_rv = CKR_ARGUMENTS_BAD;
       },
       supported(0)},
      {"unsupported, a device error, unsupported: the error decides",
       [](CryptokiFunctions&) {
         fake_module().oaep[0].encrypt_init_rv = CKR_MECHANISM_INVALID;
         fake_module().oaep[1].encrypt_init_rv = CKR_DEVICE_ERROR;
         fake_module().oaep[2].encrypt_init_rv = CKR_MECHANISM_INVALID;
       },
       probe_error(CKR_DEVICE_ERROR)},
      {"two different failures: the first variant's decides",
       [](CryptokiFunctions&) {
         fake_module().oaep[0].encrypt_rv = CKR_DEVICE_ERROR;
         fake_module().oaep[1].encrypt_rv = CKR_DEVICE_MEMORY;
         fake_module().oaep[2].encrypt_rv = CKR_DEVICE_MEMORY;
       },
       probe_error(CKR_DEVICE_ERROR)},
      {"C_Encrypt failing is an encryption failure",
       [](CryptokiFunctions&) {
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.encrypt_rv = CKR_VENDOR_DEFINED + 7;
         }
       },
       probe_error(CKR_VENDOR_DEFINED + 7)},
      {"OAEP decryption refused, raw RSA works: SHA-1 and SHA-256 by the software check",
       [](CryptokiFunctions&) { refuse_oaep_decryption(); }, supported(0),
       [] { EXPECT_EQ(fake_call_count("C_DecryptInit"), 9); }},
      {"the same after a failed digest self test: nothing can be checked",
       [this](CryptokiFunctions&) {
         refuse_oaep_decryption();
         context->digest_self_test.state = 0;
       },
       ok_error},
      {"SHA-512 alone on the raw road is checked as the other two are",
       [](CryptokiFunctions&) {
         refuse_oaep_decryption();
         fake_module().oaep[0].encrypt_init_rv = CKR_MECHANISM_INVALID;
         fake_module().oaep[1].encrypt_init_rv = CKR_MECHANISM_INVALID;
       },
       supported(2)},
      {"a raw result without its leading zero gets it back",
       [](CryptokiFunctions&) {
         refuse_oaep_decryption();
         fake_module().oaep[0].raw_drop_leading_zero = true;
         fake_module().oaep[1].raw_drop_leading_zero = true;
       },
       supported(0)},
      {"a raw result whose first byte is not zero",
       [](CryptokiFunctions&) {
         refuse_oaep_decryption();
         for (FakeOaepVariant& variant : fake_module().oaep) {
           FakeBytes block(256, 0x11);
           variant.raw_bytes = block;
         }
       },
       ok_error},
      {"a raw result of another length than k or k - 1",
       [](CryptokiFunctions&) {
         refuse_oaep_decryption();
         fake_module().oaep[0].raw_length = 200;
         fake_module().oaep[1].raw_length = 257;
         fake_module().oaep[2].raw_length = 254;
       },
       ok_error},
      {"k unknown: k is the ciphertext's length, and a raw result one byte short gets its zero back",
       [](CryptokiFunctions& table) {
         table.C_GetAttributeValue = nullptr;
         refuse_oaep_decryption();
         fake_module().oaep[0].raw_drop_leading_zero = true;  // 255 bytes, a good block once completed
       },
       supported(0)},
      {"k unknown: k is the ciphertext's length, and a full raw block is taken as it is",
       [](CryptokiFunctions& table) {
         table.C_GetAttributeValue = nullptr;
         refuse_oaep_decryption();
         fake_module().oaep[1].encrypt_init_rv = CKR_MECHANISM_INVALID;
         fake_module().oaep[2].encrypt_init_rv = CKR_MECHANISM_INVALID;
       },
       supported(0)},
      {"C_Encrypt reporting 512 bytes for a 256-byte modulus: 256 are used",
       [](CryptokiFunctions&) {
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.encrypt_length = 512;
         }
       },
       supported(0)},
      {"C_Encrypt reporting 255 bytes for a 256-byte modulus: a zero byte goes in front",
       [](CryptokiFunctions&) {
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.encrypt_drop_leading_zero = true;
         }
       },
       supported(0),
       [] {
         for (const FakeCipherCall& call : fake_module().cipher_calls) {
           if (call.call == "C_Decrypt") {
             EXPECT_EQ(call.input_length, 256u);
           }
         }
       }},
      {"single-part decryption gives wrong bytes, multi-part is right",
       [](CryptokiFunctions&) {
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.decrypt_wrong = true;
           variant.update_share = 10;
         }
       },
       supported(0),
       [] {
         // Per variant: the round trip's single-part and multi-part
         // decryptions, the raw check, and our ciphertext on the multi-part
         // road that worked.
         EXPECT_EQ(fake_call_count("C_DecryptFinal"), 6);
         EXPECT_EQ(fake_call_count("C_DecryptInit"), 12);
       }},
      {"a decryption a failed C_DecryptUpdate left open is ended before the raw road",
       [](CryptokiFunctions&) {
         fake_module().update_keeps_operation = true;
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.decrypt_wrong = true;
           variant.update_rv = CKR_FUNCTION_NOT_SUPPORTED;
         }
       },
       supported(0),
       [] {
         const auto refused = std::count_if(fake_module().mechanism_uses.begin(), fake_module().mechanism_uses.end(),
                                            [](const FakeMechanismUse& use) { return use.rv == CKR_OPERATION_ACTIVE; });
         EXPECT_EQ(refused, 3);  // once per variant, then the init is tried again
       }},
      {"without multi-part calls the raw road follows the single-part one",
       [](CryptokiFunctions& table) {
         table.C_DecryptUpdate = nullptr;
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.decrypt_wrong = true;
         }
       },
       supported(0), [] { EXPECT_EQ(fake_call_count("C_DecryptFinal"), 0); }},
      {"SHA-1 fails, SHA-256 and SHA-512 pass: the demo is SHA-256's",
       [](CryptokiFunctions&) { fake_module().oaep[0].encrypt_rv = CKR_DEVICE_ERROR; },
       supported(1)},
      {"a first multi-part piece longer than the buffer fails that road only",
       [](CryptokiFunctions&) {
         // The abandoned multi-part decryption stays active in a module that
         // keeps to the standard; this one lets the raw road start anew.
         fake_module().strict_operations = false;
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.decrypt_wrong = true;
           variant.update_length = 600;
         }
       },
       supported(0), [] { EXPECT_EQ(fake_call_count("C_DecryptFinal"), 0); }},
      {"a final multi-part piece longer than the room left fails that road only",
       [](CryptokiFunctions&) {
         fake_module().strict_operations = false;
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.decrypt_wrong = true;
           variant.final_length = 600;
         }
       },
       supported(0), [] { EXPECT_EQ(fake_call_count("C_DecryptFinal"), 3); }},
      {"a ciphertext longer than the buffer is an encryption failure",
       [](CryptokiFunctions& table) {
         table.C_GetAttributeValue = nullptr;  // k unknown: the reported length counts
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.encrypt_length = 600;
         }
       },
       verdict("key-too-large"),
       [] { EXPECT_EQ(fake_call_count("C_DecryptInit"), 0); }},
      {"a raw result the module says is longer than the buffer",
       [](CryptokiFunctions& table) {
         table.C_GetAttributeValue = nullptr;
         refuse_oaep_decryption();
         for (FakeOaepVariant& variant : fake_module().oaep) {
           variant.raw_length = 5000;
         }
       },
       ok_error},
  };
  for (const Scenario& scenario : scenarios) {
    run(scenario);
  }
}

TEST_F(Probe, AFailedDecryptionShowsTheFirstCallThatFailed) {
  // Every road fails for every variant; the raw road's failure ends it.
  const struct {
    const char* name;
    void (*set_up)(FakeOaepVariant&);
    CK_RV rv;  // the module's answer that decides
  } cases[] = {
      {"the single-part C_DecryptInit",
       [](FakeOaepVariant& variant) {
         variant.decrypt_init_rvs = {CKR_DEVICE_MEMORY, CKR_OK};
         variant.update_rv = CKR_DEVICE_ERROR;
         variant.raw_init_rv = CKR_MECHANISM_INVALID;
       },
       CKR_DEVICE_MEMORY},
      {"C_Decrypt after a working C_DecryptInit",
       [](FakeOaepVariant& variant) {
         variant.decrypt_rv = CKR_DEVICE_ERROR;
         variant.update_rv = CKR_DEVICE_MEMORY;
         variant.raw_rv = CKR_DEVICE_REMOVED;
       },
       CKR_DEVICE_ERROR},
      {"C_DecryptUpdate, after wrong bytes from C_Decrypt",
       [](FakeOaepVariant& variant) {
         variant.decrypt_wrong = true;
         variant.update_rv = CKR_DEVICE_MEMORY;
         variant.raw_init_rv = CKR_MECHANISM_INVALID;
       },
       CKR_DEVICE_MEMORY},
      {"C_DecryptFinal",
       [](FakeOaepVariant& variant) {
         variant.decrypt_wrong = true;
         variant.update_share = 10;
         variant.final_rv = CKR_DEVICE_REMOVED;
         variant.raw_rv = CKR_DEVICE_ERROR;
       },
       CKR_DEVICE_REMOVED},
      {"the raw C_Decrypt alone",
       [](FakeOaepVariant& variant) {
         variant.decrypt_wrong = true;
         variant.multi_wrong = true;
         variant.update_share = 10;
         variant.raw_rv = CKR_FUNCTION_FAILED;
       },
       CKR_FUNCTION_FAILED},
  };
  for (const auto& c : cases) {
    run({c.name,
         [&c](CryptokiFunctions&) {
           for (FakeOaepVariant& variant : fake_module().oaep) {
             c.set_up(variant);
           }
         },
         probe_error(c.rv)});
  }
}

// The fake's C_GenerateKeyPair, but the public key it makes reads 1024
// bits, where the private key has the 2048 asked for.
void generate_a_short_public_key(CryptokiFunctions& table) {
  static CK_C_GenerateKeyPair generate;
  generate = table.C_GenerateKeyPair;
  table.C_GenerateKeyPair = [](CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* public_template,
                               CK_ULONG public_count, CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                               CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key) {
    const CK_RV rv = generate(session, mechanism, public_template, public_count, private_template, private_count,
                              public_key, private_key);
    fake_object(*public_key)->attributes[CKA_MODULUS_BITS] = fake_ulong_bytes(1024);
    return rv;
  };
}

TEST_F(Probe, KeySizes) {
  const Scenario scenarios[] = {
      {"a private key without CKA_MODULUS_BITS is sized by its CKA_MODULUS; a 512-byte modulus is k",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         const FakeKeyPair pair = fake_add_rsa_key_pair(4096, id_of(3));
         fake_object(pair.public_key)->block_length = 512;
         fake_object(pair.private_key)->block_length = 512;
       },
       supported(0, 512)},
      {"a modulus longer than the ciphertext buffer: no encryption is begun",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         const FakeKeyPair pair = fake_add_rsa_key_pair(8192, id_of(3));
         fake_object(pair.public_key)->block_length = 1024;
         fake_object(pair.private_key)->block_length = 1024;
       },
       verdict("key-too-large"),
       [] {
         EXPECT_EQ(fake_call_count("C_EncryptInit"), 0);
         EXPECT_EQ(fake_call_count("C_Encrypt"), 0);
       }},
      {"more than 16 public keys: the matching one is found among 32",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         const FakeKeyPair pair = fake_add_rsa_key_pair(2048, id_of(5));
         // The public key found by CKA_ID is of another size...
         FakeObject* wrong = fake_object(pair.public_key);
         wrong->attributes[CKA_MODULUS_BITS] = fake_ulong_bytes(1024);
         // ...and 20 other public keys stand before the right one.
         for (int index = 0; index < 20; ++index) {
           fake_add_object(fake_rsa_key(CKO_PUBLIC_KEY, 1024, std::nullopt));
         }
         FakeObject right = fake_rsa_key(CKO_PUBLIC_KEY, 2048, id_of(5));
         right.key_pair = fake_object(pair.private_key)->key_pair;
         fake_add_object(right);
       },
       supported(0),
       [] {
         bool asked_for_32 = false;
         for (const FakeSearchRecord& search : fake_module().search_records) {
           for (CK_ULONG max_count : search.max_counts) {
             asked_for_32 = asked_for_32 || max_count == 32;
           }
         }
         EXPECT_TRUE(asked_for_32);
         EXPECT_EQ(fake_call_count("C_DestroyObject"), 0);
       }},
      {"sizes that stay different: both generated keys destroyed",
       [](CryptokiFunctions& table) {
         // The generated public key reads 1024 bits, and no other public
         // key on the token has the private key's 2048.
         generate_a_short_public_key(table);
         fake_add_object(fake_rsa_key(CKO_PUBLIC_KEY, 1024, std::nullopt));
       },
       ok_error,
       [] {
         EXPECT_EQ(fake_call_count("C_DestroyObject"), 2);
         EXPECT_EQ(fake_call_count("C_EncryptInit"), 0);
       }},
      {"a stored public key of the right size is used; the generated one is destroyed, the stored one kept",
       [](CryptokiFunctions& table) {
         // The generated public key reads 1024 bits; the stored one has the
         // private key's 2048 and holds the public half of the pair to come.
         generate_a_short_public_key(table);
         FakeObject stored = fake_rsa_key(CKO_PUBLIC_KEY, 2048, std::nullopt);
         stored.key_pair = fake_module().next_key_pair;
         fake_add_object(stored);
       },
       supported(0),
       [] {
         for (const FakeMechanismUse& use : fake_module().mechanism_uses) {
           if (use.call == "C_EncryptInit") {
             EXPECT_FALSE(fake_object(use.key)->generated) << "encrypted with the generated public key";
           }
         }
         EXPECT_EQ(fake_call_count("C_DestroyObject"), 2);
       }},
      {"CKA_MODULUS_BITS of the wrong length on both stored keys: they are sized by their CKA_MODULUS",
       [](CryptokiFunctions&) {
         fake_module().generate_rvs = {0x54, 0x54, 0x54};
         const FakeKeyPair pair = fake_add_rsa_key_pair(2048, id_of(3));
         fake_object(pair.public_key)->quirks[CKA_MODULUS_BITS].size_query_length = 2;
         fake_object(pair.private_key)->quirks[CKA_MODULUS_BITS].size_query_length = 2;
       },
       supported(0)},
  };
  for (const Scenario& scenario : scenarios) {
    run(scenario);
  }
}

// A length no CK_ULONG has is the reader's own finding, not a module's
// answer: only a failed call carries one.
TEST_F(Probe, TheAttributeReaderTellsAWrongLengthFromAFailedCall) {
  const struct {
    const char* name;
    std::function<void(FakeObject&, CryptokiFunctions&)> set_up;
    AttributeOutcome ulong_outcome;
    CK_RV ulong_rv;
    AttributeOutcome bits_outcome;  // get_key_bits, which falls back on CKA_MODULUS's length
    CK_ULONG bits;
  } cases[] = {
      {"read", [](FakeObject&, CryptokiFunctions&) {}, AttributeOutcome::read, CKR_OK, AttributeOutcome::read, 2048},
      {"CKA_MODULUS_BITS four bytes short",
       [](FakeObject& key, CryptokiFunctions&) { key.quirks[CKA_MODULUS_BITS].size_query_length = sizeof(CK_ULONG) - 4; },
       AttributeOutcome::wrong_length, CKR_OK, AttributeOutcome::read, 2048},
      {"CKA_MODULUS_BITS refused",
       [](FakeObject& key, CryptokiFunctions&) { key.quirks[CKA_MODULUS_BITS].size_query_rv = CKR_DEVICE_ERROR; },
       AttributeOutcome::call_failed, CKR_DEVICE_ERROR, AttributeOutcome::read, 2048},
      {"CKA_MODULUS_BITS refused on the read alone",
       [](FakeObject& key, CryptokiFunctions&) { key.quirks[CKA_MODULUS_BITS].read_rv = CKR_DEVICE_MEMORY; },
       AttributeOutcome::call_failed, CKR_DEVICE_MEMORY, AttributeOutcome::read, 2048},
      {"both of the wrong length",
       [](FakeObject& key, CryptokiFunctions&) {
         key.quirks[CKA_MODULUS_BITS].size_query_length = sizeof(CK_ULONG) + 1;
         key.quirks[CKA_MODULUS].size_query_length = 0;
       },
       AttributeOutcome::wrong_length, CKR_OK, AttributeOutcome::wrong_length, 0},
      {"no CKA_MODULUS_BITS, CKA_MODULUS refused",
       [](FakeObject& key, CryptokiFunctions&) {
         key.attributes.erase(CKA_MODULUS_BITS);
         key.quirks[CKA_MODULUS].size_query_rv = CKR_DEVICE_ERROR;
       },
       AttributeOutcome::call_failed, CKR_ATTRIBUTE_TYPE_INVALID, AttributeOutcome::call_failed, 0},
      {"no C_GetAttributeValue",
       [](FakeObject&, CryptokiFunctions& table) { table.C_GetAttributeValue = nullptr; },
       AttributeOutcome::no_entry_point, CKR_OK, AttributeOutcome::no_entry_point, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    const CK_OBJECT_HANDLE key = fake_add_object(fake_rsa_key(CKO_PUBLIC_KEY, 2048, std::nullopt));
    c.set_up(*fake_object(key), functions);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(functions.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_ULONG value = 0;
    const AttributeRead read = get_ulong_attribute(functions, session, key, CKA_MODULUS_BITS, value);
    EXPECT_EQ(read.outcome, c.ulong_outcome);
    EXPECT_EQ(read.rv, c.ulong_rv);
    if (read.outcome == AttributeOutcome::read) {
      EXPECT_EQ(value, 2048u);
    }
    CK_ULONG bits = 1;
    EXPECT_EQ(get_key_bits(functions, session, key, bits).outcome, c.bits_outcome);
    EXPECT_EQ(bits, c.bits);
    functions.C_CloseSession(session);
  }
}

TEST_F(Probe, EarlyEndsLeaveEveryVariantNotRunWithTheModulesValue) {
  const struct {
    const char* name;
    std::function<void(CryptokiFunctions&)> set_up;
    int sessions;
    CK_RV rv;
  } cases[] = {
      {"an entry point of the check missing: no module call failed",
       [](CryptokiFunctions& table) { table.C_Decrypt = nullptr; }, 0, CKR_OK},
      {"C_GetTokenInfo failing", [](CryptokiFunctions&) { fake_module().tokens[slot].info_rv = CKR_DEVICE_REMOVED; },
       0, CKR_DEVICE_REMOVED},
      {"C_OpenSession failing", [](CryptokiFunctions&) { fake_module().open_session_rv = CKR_TOKEN_NOT_RECOGNIZED; },
       0, CKR_TOKEN_NOT_RECOGNIZED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    c.set_up(functions);
    ProbeResult result;
    result.demo_variant = 5;
    run_oaep_probe(functions, probe(), slot, pin, result);
    for (int variant = 0; variant < oaep_variant_count; ++variant) {
      EXPECT_EQ(result.status[variant], VariantStatus::not_run);
      EXPECT_EQ(result.rv[variant], c.rv);
    }
    EXPECT_EQ(result.demo_variant, -1);
    EXPECT_EQ(result.demo_length, 0u);
    EXPECT_EQ(context->digest_self_test.state, 1) << "the self test runs before the entry check";
    EXPECT_EQ(static_cast<int>(fake_module().sessions.size()), c.sessions);
    EXPECT_EQ(fake_call_count("C_CloseSession"), 0);
  }
}

void set_token_flags(CK_FLAGS flags) {
  fake_module().tokens[slot] = fake_default_token(slot);
  fake_module().tokens[slot].info.flags = flags;
}

void no_login_no_session() {
  EXPECT_EQ(fake_call_count("C_Login"), 0);
  EXPECT_TRUE(fake_module().sessions.empty());
}

TEST_F(Probe, ThePinIsWithheld) {
  const Scenario scenarios[] = {
      {"the token's user PIN is locked",
       [](CryptokiFunctions&) { set_token_flags(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_LOCKED); },
       verdict("pin-withheld locked"), no_login_no_session},
      {"one wrong PIN more locks it",
       [](CryptokiFunctions&) { set_token_flags(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_FINAL_TRY); },
       verdict("pin-withheld final-try"), no_login_no_session},
      {"both flags: locked",
       [](CryptokiFunctions&) {
         set_token_flags(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY);
       },
       verdict("pin-withheld locked"), no_login_no_session},
      // SoftHSM2's free slot: no user to log in as; the probe would end in
      // a refused session (CKR_TOKEN_NOT_RECOGNIZED), which says less.
      {"a token not initialised is not probed",
       [](CryptokiFunctions&) { set_token_flags(CKF_RNG | CKF_LOGIN_REQUIRED | CKF_RESTORE_KEY_NOT_NEEDED); },
       verdict("not-initialized"), no_login_no_session},
      {"a token not initialised, whatever its PIN flags or a refusal before",
       [this](CryptokiFunctions&) {
         set_token_flags(CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_LOCKED);
         remember_pin_refusal(context->pin_refusals, token_identity(fake_default_token(slot).info), CKR_PIN_LEN_RANGE);
       },
       verdict("not-initialized"), no_login_no_session},
      {"the token refused the PIN before: its answer then, whatever its flags say now",
       [this](CryptokiFunctions&) {
         set_token_flags(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_FINAL_TRY);
         remember_pin_refusal(context->pin_refusals, token_identity(fake_default_token(slot).info), CKR_PIN_LEN_RANGE);
       },
       verdict("pin-withheld refused-before 0xA2"), no_login_no_session},
      {"the list is full of other tokens: no token outside it is tried",
       [this](CryptokiFunctions&) {
         for (int other = 0; other < pin_refusal_capacity; ++other) {
           ASSERT_TRUE(remember_pin_refusal(context->pin_refusals, token_identity(fake_default_token(100 + other).info),
                                            CKR_PIN_INCORRECT));
         }
         EXPECT_FALSE(remember_pin_refusal(context->pin_refusals, token_identity(fake_default_token(99).info),
                                           CKR_PIN_INCORRECT));
       },
       verdict("pin-withheld refusals-full"), no_login_no_session},
      {"another flag alone does not stop the login (CKF_USER_PIN_COUNT_LOW)",
       [](CryptokiFunctions&) { set_token_flags(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_COUNT_LOW); },
       supported(0)},
      // As real tokens carry them: among the flags of a token in everyday use.
      {"an everyday token, locked",
       [](CryptokiFunctions&) { set_token_flags(fake_everyday_token_flags | CKF_USER_PIN_LOCKED); },
       verdict("pin-withheld locked"), no_login_no_session},
      {"an everyday token, its count low, one wrong PIN from locking",
       [](CryptokiFunctions&) {
         set_token_flags(fake_everyday_token_flags | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
       },
       verdict("pin-withheld final-try"), no_login_no_session},
      {"an everyday token, its count low: it is tried",
       [](CryptokiFunctions&) { set_token_flags(fake_everyday_token_flags | CKF_USER_PIN_COUNT_LOW); },
       supported(0)},
      {"the SO PIN locked or on its final try says nothing of the user PIN",
       [](CryptokiFunctions&) {
         set_token_flags(fake_everyday_token_flags | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED);
       },
       supported(0)},
  };
  for (const Scenario& scenario : scenarios) {
    run(scenario);
  }
}

TEST_F(Probe, ATokenThatRefusesThePinIsNeverOfferedItAgain) {
  const struct {
    CK_RV login_rv;
    bool remembered;
  } cases[] = {
      {CKR_PIN_INCORRECT, true}, {CKR_PIN_INVALID, true},   {CKR_PIN_LEN_RANGE, true},
      {CKR_PIN_LOCKED, true},    {CKR_DEVICE_ERROR, false}, {CKR_FUNCTION_FAILED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login_rv);
    begin_case();
    fake_module().login_rv = c.login_rv;
    EventRecorder recorder;
    for (const CK_SLOT_ID reported : {slot, slot, slot + 1, slot + 1}) {
      report_token(functions, probe(), reported, platform_utc_now(), pin, recording_reporter(recorder));
    }
    const std::vector<RecordedEvent> results = recorder.of<OaepResult>();
    ASSERT_EQ(results.size(), 4u);
    // The first report: the module's answer. Remembered, the PIN is then
    // withheld, with the token's answer of the first time; another token,
    // the same wrong PIN, gets its own one try.
    char answer[16];
    std::snprintf(answer, sizeof answer, "0x%lX", static_cast<unsigned long>(c.login_rv));
    const std::string first = std::string("probe-error ") + answer;
    const std::string again = c.remembered ? std::string("pin-withheld refused-before ") + answer : first;
    for (const std::size_t tried : {std::size_t{0}, std::size_t{2}}) {
      EXPECT_EQ(verdict_summary(results[tried].assessment.verdict), first);
      EXPECT_EQ(verdict_summary(results[tried + 1].assessment.verdict), again);
    }
    EXPECT_EQ(fake_call_count("C_Login"), c.remembered ? 2 : 4);
    std::string why;
    EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
  }
}

TEST_F(Probe, AVariantWhoseCiphertextCannotBeCopiedIsNotRun) {
  context->heap.refuse(0, 1);  // the first variant's copy of its ciphertext
  ProbeResult result;
  run_oaep_probe(functions, probe(), slot, pin, result);
  EXPECT_EQ(result.status[0], VariantStatus::not_run);
  EXPECT_EQ(result.rv[0], CKR_OK);
  EXPECT_EQ(result.status[1], VariantStatus::supported);
  EXPECT_EQ(result.status[2], VariantStatus::supported);
  EXPECT_EQ(result.demo_variant, 1);
  std::string why;
  EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
}

TEST_F(Probe, WithoutAPinTheMechanismListDecides) {
  const struct {
    const char* name;
    std::function<void(CryptokiFunctions&)> set_up;
    const char* verdict;  // verdict_summary
  } cases[] = {
      {"OAEP listed", [](CryptokiFunctions&) {}, "supported"},
      {"OAEP alone", [](CryptokiFunctions&) { fake_module().mechanisms = {CKM_RSA_PKCS_OAEP}; }, "supported"},
      {"OAEP not listed", [](CryptokiFunctions&) { fake_module().mechanisms = {CKM_RSA_X_509, CKM_SHA_1}; },
       "not-supported"},
      {"no C_GetMechanismList", [](CryptokiFunctions& table) { table.C_GetMechanismList = nullptr; },
       "unknown"},
      {"the count query fails", [](CryptokiFunctions&) { fake_module().mechanism_count_rv = CKR_DEVICE_ERROR; },
       "unknown"},
      {"a count of 0", [](CryptokiFunctions&) { fake_module().mechanism_count = 0; },
       "unknown"},
      {"the list call fails", [](CryptokiFunctions&) { fake_module().mechanism_list_rv = CKR_DEVICE_ERROR; },
       "unknown"},
      {"the list call returns 0 entries", [](CryptokiFunctions&) { fake_module().mechanism_listed = 0; },
       "not-supported"},
      {"OAEP beyond the count the list call returned",
       [](CryptokiFunctions&) {
         fake_module().mechanisms = {CKM_SHA_1, CKM_RSA_PKCS_OAEP};
         fake_module().mechanism_listed = 1;
       },
       "not-supported"},
      {"a list call claiming more entries than it was given room for",
       [](CryptokiFunctions&) {
         fake_module().mechanisms = {CKM_SHA_1, CKM_RSA_PKCS_OAEP};
         fake_module().mechanism_listed = 100000;
       },
       "supported"},
      {"a count of 4096 is believed", [](CryptokiFunctions&) { fake_module().mechanism_count = 4096; },
       "supported"},
      {"a count above 4096 is not", [](CryptokiFunctions&) { fake_module().mechanism_count = 4097; },
       "unknown"},
      {"a count of 0x10000000 takes no memory", [](CryptokiFunctions&) { fake_module().mechanism_count = 0x10000000; },
       "unknown"},
      {"the heap refuses the list",
       [this](CryptokiFunctions&) { context->heap.refuse(0, 1); }, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* no_pin : {static_cast<const char*>(nullptr), ""}) {
      begin_case();
      c.set_up(functions);
      EXPECT_EQ(report(no_pin), reported(c.verdict));
      EXPECT_EQ(oaep.source, OaepSource::mechanism_list);
      EXPECT_EQ(oaep.probe.demo_variant, -1);
      EXPECT_TRUE(fake_module().sessions.empty());
      EXPECT_EQ(fake_call_count("C_Login"), 0);
    }
  }
}

// k stays unknown only when neither the key nor the ciphertext gives it: an
// empty ciphertext, whose raw decryption this C_Decrypt answers with
// `raw_answer_length` zero bytes (written no further than the room given).
CK_C_Decrypt fake_decrypt = nullptr;
CK_ULONG raw_answer_length = 0;
CK_RV decrypt_empty_ciphertext(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                               CK_ULONG* out_length) {
  for (FakeSession& open : fake_module().sessions) {
    if (open.handle == session && open.decrypt.active && open.decrypt.raw && data_length == 0) {
      open.decrypt = FakeOperation{};  // the answer ends the operation
      std::memset(out, 0, std::min(*out_length, raw_answer_length));
      *out_length = raw_answer_length;
      return CKR_OK;
    }
  }
  return fake_decrypt(session, data, data_length, out, out_length);
}

TEST_F(Probe, RawResultsThatDoNotFitTheModulus) {
  const struct {
    const char* name;
    CK_ULONG raw_length;
    VariantStatus expected[oaep_variant_count];
  } cases[] = {
      // k unknown: a zero byte would go in front of all 1024 bytes, which
      // makes a block no decoder takes; SHA-512 has no check to fail.
      {"1024 bytes", 1024, {VariantStatus::raw_mismatch, VariantStatus::raw_mismatch, VariantStatus::raw_mismatch}},
      // k unknown and nothing back: n equals k, and the block is empty.
      {"nothing", 0, {VariantStatus::raw_mismatch, VariantStatus::raw_mismatch, VariantStatus::raw_mismatch}},
      {"more than the buffer", 1025, {VariantStatus::raw_mismatch, VariantStatus::raw_mismatch, VariantStatus::raw_mismatch}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    functions.C_GetAttributeValue = nullptr;
    fake_decrypt = functions.C_Decrypt;
    functions.C_Decrypt = decrypt_empty_ciphertext;
    raw_answer_length = c.raw_length;
    for (FakeOaepVariant& variant : fake_module().oaep) {
      variant.encrypt_length = 0;
    }
    ProbeResult result;
    run_oaep_probe(functions, probe(), slot, pin, result);
    for (int variant = 0; variant < oaep_variant_count; ++variant) {
      EXPECT_EQ(result.status[variant], c.expected[variant]) << "variant " << variant;
      EXPECT_EQ(result.rv[variant], CKR_OK);
    }
  }
}

TEST_F(Probe, AnEmptyCiphertextIsTriedNotTakenForAFailedAllocation) {
  functions.C_GetAttributeValue = nullptr;  // k unknown: the reported length counts
  for (FakeOaepVariant& variant : fake_module().oaep) {
    variant.encrypt_length = 0;
  }
  ProbeResult result;
  run_oaep_probe(functions, probe(), slot, pin, result);
  for (int variant = 0; variant < oaep_variant_count; ++variant) {
    EXPECT_NE(result.status[variant], VariantStatus::not_run) << "variant " << variant;
  }
  EXPECT_EQ(fake_call_count("C_DecryptInit"), 9);
}

}  // namespace
