// A token's details as the two reporters word them, over a table of tokens:
// the PIN flags alone and as real tokens combine them, the counters' two
// special values and both sides of their bounds, mechanisms absent, out of
// order, in bytes or not answered. Each token's facts come from one pass of
// the watch loop, recorded, and are then handed to each reporter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/json_reporter.h"
#include "app/text_reporter.h"
#include "event_recorder.h"
#include "event_times.h"
#include "fake_module.h"
#include "platform/interrupt.h"
#include "watch/run_context.h"
#include "watch/token_report.h"
#include "watch/watch_slots.h"

namespace {

constexpr CK_SLOT_ID slot = 1;

FakeToken& token() {
  FakeModule& fake = fake_module();
  if (fake.tokens.count(slot) == 0) {
    fake.tokens[slot] = fake_default_token(slot);
  }
  return fake.tokens[slot];
}

void set_flags(CK_FLAGS flags) {
  token().info.flags = flags;
}

using Lines = std::vector<std::pair<const char*, std::string>>;

struct DetailsCase {
  const char* name;
  std::function<void(CryptokiFunctions&)> set_up;
  Lines lines;                     // label and value of the lines that must be there
  std::vector<std::string> json;   // pieces the token event must hold
  std::vector<const char*> absent = {};  // labels that must not be there
};

// The value of the details line labelled `label`; "<none>" without one.
std::string value_of(const std::string& output, const char* label) {
  char head[32];
  std::snprintf(head, sizeof head, "\n  %-16s ", label);
  const std::size_t at = output.find(head);
  if (at == std::string::npos) {
    return "<none>";
  }
  const std::size_t begin = at + std::strlen(head);
  return output.substr(begin, output.find('\n', begin) - begin);
}

// What `reporter` says of a recorded arrival (its OaepResult): the arrival,
// the identity with the details, and the verdict.
std::string said(const RecordedEvent& result, const Reporter& reporter) {
  const PlatformUtcTime seen = platform_utc_now();
  testing::internal::CaptureStdout();
  report_event(reporter, TokenArrived{result.slot});
  report_event(reporter, TokenIdentified{result.slot, result.identity, result.details});
  report_event(reporter, OaepResult{result.slot, result.identity, result.details, result.assessment, seen, 0});
  return testing::internal::GetCapturedStdout();
}

class TokenDetailsReport : public testing::Test {
 protected:
  void SetUp() override {
    stop_requested.store(0);
  }

  // One pass with the token in slot 1, whose facts the text reporter then
  // says with the details, and the JSON one.
  void run(const DetailsCase& c, std::string& text, std::string& json) {
    fake_reset();
    CryptokiFunctions functions{};
    fake_fill_functions(functions);
    FakePass pass;
    pass.slots.push_back(FakeSlot{slot, true, CKR_OK});
    fake_module().passes.push_back(pass);
    c.set_up(functions);
    RunContext run;
    EventRecorder recorder;
    watch_slots(functions, run, 1, true, nullptr, recording_reporter(recorder));
    const std::vector<RecordedEvent> results = recorder.of<OaepResult>();
    ASSERT_EQ(results.size(), 1u) << event_lines(recorder);
    text = said(results[0], text_reporter(true));
    json = said(results[0], json_reporter());
  }
};

TEST_F(TokenDetailsReport, EachFactAsBothReportersWordIt) {
  const DetailsCase cases[] = {
      {"a token in everyday use, in its USB reader",
       [](CryptokiFunctions&) {},
       {{"PIN state", "user PIN OK"},
        {"SO PIN state", "SO PIN OK"},
        {"Reader", "Fake Slot (Fake Vendor)"},
        {"Reader flags", "token present, removable, hardware slot"},
        {"Reader versions", "HW 1.00, FW 2.00"},
        {"Token flags", "RNG, login required, user PIN initialised, token initialised"},
        {"PIN length", "4 to 64"},
        {"Sessions", "0 open of unlimited; read-write 0 open of unlimited"},
        {"Public memory", "unknown"},
        {"Private memory", "unknown"},
        {"Token hardware", "HW 1.00"},
        {"RSA key pair gen", "1024 to 4096 bits; hardware, generate key pair"},
        {"RSA-OAEP", "1024 to 4096 bits; hardware, encrypt, decrypt"}},
       {"\"reader\":{\"description\":\"Fake Slot\",\"manufacturer\":\"Fake Vendor\",\"flags\":[\"token-present\","
        "\"removable-device\",\"hardware-slot\"],\"hardware_version\":\"1.00\",\"firmware_version\":\"2.00\"}",
        "\"user\":{\"initialized\":true,\"count_low\":false,\"final_try\":false,\"locked\":false,"
        "\"to_be_changed\":false}",
        "\"rsa\":{\"key_pair_gen\":{\"offered\":true,\"min_bits\":1024,\"max_bits\":4096,\"out_of_order\":false,"
        "\"likely_bytes\":false,\"flags\":[\"hardware\",\"generate-key-pair\"]},\"oaep\":{\"offered\":true,"
        "\"min_bits\":1024,\"max_bits\":4096,\"out_of_order\":false,\"likely_bytes\":false,\"flags\":[\"hardware\","
        "\"encrypt\",\"decrypt\"]}}",
        "\"clock\":null"},
       {"Token clock"}},

      // The user PIN's flags alone, and as real tokens set them together.
      {"a wrong PIN entered once",
       [](CryptokiFunctions&) { set_flags(fake_everyday_token_flags | CKF_USER_PIN_COUNT_LOW); },
       {{"PIN state", "user PIN: a wrong PIN was entered since the last login"}},
       {"\"user\":{\"initialized\":true,\"count_low\":true,\"final_try\":false,\"locked\":false,"
        "\"to_be_changed\":false}"}},
      {"final try alone", [](CryptokiFunctions&) { set_flags(fake_everyday_token_flags | CKF_USER_PIN_FINAL_TRY); },
       {{"PIN state", "user PIN: 1 try left"}},
       {"\"count_low\":false,\"final_try\":true,\"locked\":false"}},
      {"count low with final try",
       [](CryptokiFunctions&) {
         set_flags(fake_everyday_token_flags | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
       },
       {{"PIN state", "user PIN: 1 try left"},
        {"Token flags", "RNG, login required, user PIN initialised, token initialised, user PIN count low, "
                        "user PIN final try"}},
       {"\"count_low\":true,\"final_try\":true,\"locked\":false",
        "\"flags\":[\"rng\",\"login-required\",\"user-pin-initialized\",\"token-initialized\","
        "\"user-pin-count-low\",\"user-pin-final-try\"]"}},
      {"locked", [](CryptokiFunctions&) { set_flags(fake_everyday_token_flags | CKF_USER_PIN_LOCKED); },
       {{"PIN state", "user PIN locked"}, {"SO PIN state", "SO PIN OK"}},
       {"\"user\":{\"initialized\":true,\"count_low\":false,\"final_try\":false,\"locked\":true,"
        "\"to_be_changed\":false}"}},
      {"locked with to be changed",
       [](CryptokiFunctions&) {
         set_flags(fake_everyday_token_flags | CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED);
       },
       {{"PIN state", "user PIN locked; to be changed"}},
       {"\"locked\":true,\"to_be_changed\":true}"}},
      {"to be changed alone (a PIN set by the issuer)",
       [](CryptokiFunctions&) { set_flags(fake_everyday_token_flags | CKF_USER_PIN_TO_BE_CHANGED); },
       {{"PIN state", "user PIN to be changed"}}, {"\"locked\":false,\"to_be_changed\":true}"}},
      {"no user PIN yet",
       [](CryptokiFunctions&) { set_flags(CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED); },
       {{"PIN state", "user PIN not set"}}, {"\"user\":{\"initialized\":false,"}},
      // The SO PIN's, beside a sound user PIN.
      {"SO PIN count low with final try",
       [](CryptokiFunctions&) {
         set_flags(fake_everyday_token_flags | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY);
       },
       {{"PIN state", "user PIN OK"}, {"SO PIN state", "SO PIN: 1 try left"}},
       {"\"so\":{\"count_low\":true,\"final_try\":true,\"locked\":false,\"to_be_changed\":false}"}},
      {"SO PIN locked with to be changed",
       [](CryptokiFunctions&) {
         set_flags(fake_everyday_token_flags | CKF_SO_PIN_LOCKED | CKF_SO_PIN_TO_BE_CHANGED);
       },
       {{"SO PIN state", "SO PIN locked; to be changed"}},
       {"\"so\":{\"count_low\":false,\"final_try\":false,\"locked\":true,\"to_be_changed\":true}"}},
      {"every flag the tool names, and a bit it does not",
       [](CryptokiFunctions&) {
         set_flags(0x1FF0F6FUL | 0x80000000UL);
         std::memcpy(token().info.utcTime, "2026121805300000", 16);
       },
       {{"Token flags",
         "RNG, write protected, login required, user PIN initialised, restore key not needed, clock, protected "
         "authentication path, dual crypto operations, token initialised, secondary authentication, user PIN count "
         "low, user PIN final try, user PIN locked, user PIN to be changed, SO PIN count low, SO PIN final try, SO "
         "PIN locked, SO PIN to be changed, error state, other bits 0x80000000"},
        {"Token clock", "2026121805300000"}},
       {"\"other_flags\":2147483648", "\"clock\":\"2026121805300000\""}},
      {"a clock's time, cleaned as the identity is",
       [](CryptokiFunctions&) {
         set_flags(fake_everyday_token_flags | CKF_CLOCK_ON_TOKEN);
         std::memcpy(token().info.utcTime, "2026\t1218\x01" "0530  ", 16);
       },
       {{"Token clock", "2026 12180530"}}, {"\"clock\":\"2026 12180530\""}},
      {"a time without the clock flag is not shown",
       [](CryptokiFunctions&) { std::memcpy(token().info.utcTime, "2026121805300000", 16); }, {},
       {"\"clock\":null"}, {"Token clock"}},

      // Counters: unavailable, unlimited (the most sessions only), plain
      // numbers on both sides of their bounds.
      {"sessions unavailable, limited, and open",
       [](CryptokiFunctions&) {
         CK_TOKEN_INFO& info = token().info;
         info.ulMaxSessionCount = CK_UNAVAILABLE_INFORMATION;
         info.ulSessionCount = CK_UNAVAILABLE_INFORMATION;
         info.ulMaxRwSessionCount = 10;
         info.ulRwSessionCount = 3;
       },
       {{"Sessions", "unknown open of unknown; read-write 3 open of 10"}},
       {"\"sessions\":{\"max\":null,\"open\":null,\"max_rw\":10,\"open_rw\":3}"}},
      {"memory: 0 is no memory, free up to the total",
       [](CryptokiFunctions&) {
         CK_TOKEN_INFO& info = token().info;
         info.ulTotalPublicMemory = 0;
         info.ulFreePublicMemory = 0;
         info.ulTotalPrivateMemory = 32768;
         info.ulFreePrivateMemory = 32768;
       },
       {{"Public memory", "free 0 of 0 bytes"}, {"Private memory", "free 32768 of 32768 bytes"}},
       {"\"memory\":{\"public\":{\"total\":0,\"free\":0,\"free_above_total\":false},\"private\":{\"total\":32768,"
        "\"free\":32768,\"free_above_total\":false}}"}},
      {"memory: free above the total, shown as given; one side unavailable",
       [](CryptokiFunctions&) {
         CK_TOKEN_INFO& info = token().info;
         info.ulTotalPublicMemory = 32768;
         info.ulFreePublicMemory = 32769;
         info.ulTotalPrivateMemory = 65536;
         info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
       },
       {{"Public memory", "free 32769 of 32768 bytes (more free than in all, as the module gave it)"},
        {"Private memory", "free unknown of 65536 bytes"}},
       {"\"public\":{\"total\":32768,\"free\":32769,\"free_above_total\":true}",
        "\"private\":{\"total\":65536,\"free\":null,\"free_above_total\":false}"}},
      {"PIN lengths equal, then out of order",
       [](CryptokiFunctions&) {
         token().info.ulMinPinLen = 8;
         token().info.ulMaxPinLen = 8;
       },
       {{"PIN length", "8 to 8"}}, {"\"min_length\":8,\"max_length\":8,\"lengths_out_of_order\":false"}},
      {"PIN lengths out of order",
       [](CryptokiFunctions&) {
         token().info.ulMinPinLen = 9;
         token().info.ulMaxPinLen = 8;
       },
       {{"PIN length", "9 to 8 (out of order)"}}, {"\"min_length\":9,\"max_length\":8,\"lengths_out_of_order\":true"}},
      {"PIN lengths unavailable",
       [](CryptokiFunctions&) {
         token().info.ulMinPinLen = CK_UNAVAILABLE_INFORMATION;
         token().info.ulMaxPinLen = CK_UNAVAILABLE_INFORMATION;
       },
       {{"PIN length", "unknown"}}, {"\"min_length\":null,\"max_length\":null,\"lengths_out_of_order\":false"}},

      // The RSA mechanisms.
      {"OAEP absent from the mechanism list",
       [](CryptokiFunctions&) {
         fake_module().mechanisms = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509};
       },
       {{"RSA-OAEP", "not offered"}}, {"\"oaep\":{\"offered\":false}"}},
      {"key sizes out of order, flags the tool does not show",
       [](CryptokiFunctions&) {
         fake_module().mechanism_infos[CKM_RSA_PKCS_KEY_PAIR_GEN] = {4096, 1024, CKF_GENERATE_KEY_PAIR | 0x800};
       },
       {{"RSA key pair gen", "4096 to 1024 bits (out of order); generate key pair"}},
       {"\"key_pair_gen\":{\"offered\":true,\"min_bits\":4096,\"max_bits\":1024,\"out_of_order\":true,"
        "\"likely_bytes\":false,\"flags\":[\"generate-key-pair\"]}"}},
      {"sizes that can only be bytes, and the smallest that can be bits",
       [](CryptokiFunctions&) {
         fake_module().mechanism_infos[CKM_RSA_PKCS_KEY_PAIR_GEN] = {64, 511, CKF_HW | CKF_GENERATE_KEY_PAIR};
         fake_module().mechanism_infos[CKM_RSA_PKCS_OAEP] = {512, 512, 0};
       },
       {{"RSA key pair gen", "64 to 511 bits (likely bytes: 512 to 4088 bits); hardware, generate key pair"},
        {"RSA-OAEP", "512 to 512 bits; none"}},
       {"\"min_bits\":64,\"max_bits\":511,\"out_of_order\":false,\"likely_bytes\":true",
        "\"min_bits\":512,\"max_bits\":512,\"out_of_order\":false,\"likely_bytes\":false,\"flags\":[]"}},
      {"no sizes given",
       [](CryptokiFunctions&) { fake_module().mechanism_infos[CKM_RSA_PKCS_OAEP] = {0, 0, CKF_ENCRYPT}; },
       {{"RSA-OAEP", "no key sizes given; encrypt"}}, {"\"min_bits\":0,\"max_bits\":0"}},
      {"C_GetMechanismInfo fails",
       [](CryptokiFunctions&) { fake_module().mechanism_info_rv = CKR_DEVICE_ERROR; },
       {{"RSA key pair gen", "unknown (C_GetMechanismInfo failed: 0x00000030 (=CKR_DEVICE_ERROR))"}},
       {"\"key_pair_gen\":{\"offered\":null,\"rv\":48,\"rv_name\":\"CKR_DEVICE_ERROR\"}"}},
      {"a module without C_GetMechanismInfo",
       [](CryptokiFunctions& functions) { functions.C_GetMechanismInfo = nullptr; },
       {{"RSA-OAEP", "unknown (the module has no C_GetMechanismInfo)"}},
       {"\"rsa\":{\"key_pair_gen\":{\"offered\":null},\"oaep\":{\"offered\":null}}"}},
  };
  for (const DetailsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::string json;
    run(c, text, json);
    for (const auto& [label, value] : c.lines) {
      EXPECT_EQ(value_of(text, label), value) << label;
    }
    for (const char* label : c.absent) {
      EXPECT_EQ(value_of(text, label), "<none>") << label;
    }
    for (const std::string& piece : c.json) {
      EXPECT_NE(json.find(piece), std::string::npos) << piece << "\n" << json;
    }
  }
}

// The longest token event: every text of the token and its slot made of
// bytes that each become three in JSON (U+FFFD), every flag set, the
// counters at their longest, mechanism sizes too. It must fit a line whole,
// under the 3 KB docs/json.md promises, and the text mode's details lines
// must come whole.
TEST_F(TokenDetailsReport, TheLongestTokenEventFitsItsLine) {
  std::string text;
  std::string json;
  const DetailsCase longest{"longest",
                            [](CryptokiFunctions& functions) {
                              functions.C_GetSlotInfo = [](CK_SLOT_ID, CK_SLOT_INFO* slot_info) -> CK_RV {
                                std::memset(slot_info, 0xFF, sizeof *slot_info);
                                return CKR_OK;
                              };
                              CK_TOKEN_INFO& info = token().info;
                              for (auto* field : {info.label, info.manufacturerID}) {
                                std::memset(field, 0xFF, 32);
                              }
                              for (auto* field : {info.model, info.serialNumber, info.utcTime}) {
                                std::memset(field, 0xFF, 16);
                              }
                              info.flags = ~static_cast<CK_FLAGS>(0);
                              for (CK_ULONG* counter :
                                   {&info.ulMaxSessionCount, &info.ulSessionCount, &info.ulMaxRwSessionCount,
                                    &info.ulRwSessionCount, &info.ulMinPinLen, &info.ulMaxPinLen}) {
                                *counter = CK_UNAVAILABLE_INFORMATION - 1;
                              }
                              info.ulTotalPublicMemory = info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION - 1;
                              info.ulTotalPrivateMemory = info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION - 1;
                              for (auto& entry : fake_module().mechanism_infos) {
                                entry.second = {CK_UNAVAILABLE_INFORMATION - 1, CK_UNAVAILABLE_INFORMATION - 1,
                                                ~static_cast<CK_FLAGS>(0)};
                              }
                            },
                            {},
                            {}};
  run(longest, text, json);
  EXPECT_EQ(json.find("truncated"), std::string::npos) << json;
  EXPECT_LT(json.size(), 3072u) << json;

  // The text mode's lines come whole too: the reader's two texts, every flag's name,
  // the counters at their longest.
  const std::string most = std::to_string(CK_UNAVAILABLE_INFORMATION - 1);
  const std::string other_bits = sizeof(CK_FLAGS) == 8 ? "FFFFFFFFFE00F090" : "FE00F090";
  const std::string reader_bits = sizeof(CK_FLAGS) == 8 ? "FFFFFFFFFFFFFFF8" : "FFFFFFF8";
  const Lines lines{
      {"Reader", std::string(64, '\xFF') + " (" + std::string(32, '\xFF') + ")"},
      {"Reader flags", "token present, removable, hardware slot, other bits 0x" + reader_bits},
      {"Token flags",
       "RNG, write protected, login required, user PIN initialised, restore key not needed, clock, protected "
       "authentication path, dual crypto operations, token initialised, secondary authentication, user PIN count "
       "low, user PIN final try, user PIN locked, user PIN to be changed, SO PIN count low, SO PIN final try, SO "
       "PIN locked, SO PIN to be changed, error state, other bits 0x" + other_bits},
      {"Sessions", most + " open of " + most + "; read-write " + most + " open of " + most},
      {"Private memory", "free " + most + " of " + most + " bytes"},
      {"RSA key pair gen", most + " to " + most + " bits; hardware, encrypt, decrypt, generate key pair"},
  };
  for (const auto& [label, value] : lines) {
    EXPECT_EQ(value_of(text, label), value) << label;
  }
}

// The whole token event of the fake's default token in its USB slot, from a
// module without a mechanism list or C_GetMechanismInfo: every member in
// its place, which the pieces above leave open.
TEST_F(TokenDetailsReport, TheWholeTokenEventOfTheDefaultToken) {
  std::string text;
  std::string json;
  const DetailsCase plain{"plain",
                          [](CryptokiFunctions& functions) {
                            functions.C_GetMechanismList = nullptr;
                            functions.C_GetMechanismInfo = nullptr;
                          },
                          {},
                          {}};
  run(plain, text, json);
  EXPECT_EQ(without_times(json),
            "{\"event\":\"token\",T,\"slot\":1,\"label\":\"Fake Token\",\"manufacturer\":\"Fake Vendor\","
            "\"model\":\"Fake Model\",\"serial\":\"SN1\",\"firmware\":\"1.00\","
            "\"uri\":\"pkcs11:model=Fake%20Model;manufacturer=Fake%20Vendor;serial=SN1;token=Fake%20Token\",S,P,"
            "\"oaep\":{\"verdict\":\"unknown (mechanism list unavailable)\",\"source\":\"mechanism-list\"},"
            "\"reader\":{\"description\":\"Fake Slot\",\"manufacturer\":\"Fake Vendor\","
            "\"flags\":[\"token-present\",\"removable-device\",\"hardware-slot\"],\"hardware_version\":\"1.00\","
            "\"firmware_version\":\"2.00\"},"
            "\"pin\":{\"user\":{\"initialized\":true,\"count_low\":false,\"final_try\":false,\"locked\":false,"
            "\"to_be_changed\":false},\"so\":{\"count_low\":false,\"final_try\":false,\"locked\":false,"
            "\"to_be_changed\":false},\"min_length\":4,\"max_length\":64,\"lengths_out_of_order\":false},"
            "\"flags\":[\"rng\",\"login-required\",\"user-pin-initialized\",\"token-initialized\"],"
            "\"sessions\":{\"max\":\"unlimited\",\"open\":0,\"max_rw\":\"unlimited\",\"open_rw\":0},"
            "\"memory\":{\"public\":{\"total\":null,\"free\":null,\"free_above_total\":false},"
            "\"private\":{\"total\":null,\"free\":null,\"free_above_total\":false}},"
            "\"hardware_version\":\"1.00\",\"clock\":null,\"rsa\":{\"key_pair_gen\":{\"offered\":null},"
            "\"oaep\":{\"offered\":null}}}\n");
}

// A token reported on its own, without the slot listing that would give its
// reader: the details are gathered whatever the reporter shows, and the text
// mode's lines come after the identity's, only when asked for.
TEST_F(TokenDetailsReport, TheDetailsLinesComeAfterTheIdentityAndOnlyWhenAskedFor) {
  fake_reset();
  CryptokiFunctions functions{};
  fake_fill_functions(functions);
  set_flags(fake_everyday_token_flags | CKF_USER_PIN_LOCKED);
  RunContext run;
  EventRecorder recorder;
  report_token(functions, probe_context(run), slot, platform_utc_now(), nullptr, recording_reporter(recorder));
  EXPECT_EQ(event_lines(recorder), "arrived 1\nidentified 1 SN1\noaep 1 supported\n");
  // Two C_GetMechanismInfo calls, nothing else beside the token's
  // information and the mechanism list.
  EXPECT_EQ(fake_call_count("C_GetMechanismInfo"), 2);
  EXPECT_EQ(fake_call_count("C_GetSlotInfo"), 0);
  const std::vector<RecordedEvent> results = recorder.of<OaepResult>();
  ASSERT_EQ(results.size(), 1u);
  const RecordedEvent& result = results[0];
  EXPECT_FALSE(result.details.reader.known);
  EXPECT_EQ(result.details.flags, fake_everyday_token_flags | CKF_USER_PIN_LOCKED);
  for (const MechanismFacts* facts : {&result.details.key_pair_generation, &result.details.oaep}) {
    EXPECT_EQ(facts->answer, MechanismAnswer::offered);
    EXPECT_EQ(facts->min_key_size, 1024u);
    EXPECT_EQ(facts->max_key_size, 4096u);
  }

  const std::string identity =
      "[+] Token Info (Slot ID 1)\n  Token label      Fake Token\n  Token vendor     Fake Vendor\n"
      "  Token model      Fake Model\n  Serial number    SN1\n  Versions         FW 1.00\n";
  const std::string oaep = "\n  OAEP Algorithm   Supported\n\n";
  for (const bool details : {false, true}) {
    EXPECT_EQ(said(result, text_reporter(details)),
              details ? identity +
                            "  PIN state        user PIN locked\n"
                            "  SO PIN state     SO PIN OK\n"
                            "  Reader           unknown\n"
                            "  Token flags      RNG, login required, user PIN initialised, token "
                            "initialised, user PIN locked\n"
                            "  PIN length       4 to 64\n"
                            "  Sessions         0 open of unlimited; read-write 0 open of unlimited\n"
                            "  Public memory    unknown\n"
                            "  Private memory   unknown\n"
                            "  Token hardware   HW 1.00\n"
                            "  RSA key pair gen 1024 to 4096 bits; hardware, generate key pair\n"
                            "  RSA-OAEP         1024 to 4096 bits; hardware, encrypt, decrypt\n" + oaep
                      : identity + oaep);
  }
}

}  // namespace
