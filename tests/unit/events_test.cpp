#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/console.h"
#include "app/events.h"
#include "app/interrupt.h"
#include "fake_module.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "probe/pin_refusals.h"
#include "watch/token_report.h"
#include "watch/watch_slots.h"

namespace {

const std::regex time_member("\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"");

// The text with each "time" member, checked for its form, shown as T.
std::string without_times(const std::string& text) {
  return std::regex_replace(text, time_member, "T");
}

std::string finished(JsonLine& line) {
  return without_times(json_finish(line));
}

TEST(Events, StartEndAndErrorCarryTheirMembers) {
  JsonLine line;
  build_start_event(line, "C:\\P11\\k7.dll", 2000, false, true);
  EXPECT_EQ(finished(line),
            "{\"event\":\"start\",T,\"module\":\"C:\\\\P11\\\\k7.dll\",\"interval_ms\":2000,\"once\":false,"
            "\"pin_given\":true}");
  build_end_event(line, "interrupt");
  EXPECT_EQ(finished(line), "{\"event\":\"end\",T,\"reason\":\"interrupt\"}");
  event_begin_error(line, "memory", "Memory allocation failed");
  EXPECT_EQ(finished(line), "{\"event\":\"error\",T,\"kind\":\"memory\",\"message\":\"Memory allocation failed\"}");
}

TEST(Events, IdentityIsCleanedAsTheTextShowsItAndNullWhenUnknown) {
  CleanedIdentity identity{};
  EXPECT_EQ(clean_token_field(reinterpret_cast<const unsigned char*>("  a\"b\\\tc\x01  "), 12, identity.label), 6u);
  EXPECT_STREQ(identity.label, "a\"b\\ c");
  JsonLine line;
  json_begin(line);
  json_add_identity(line, 4, identity);
  EXPECT_EQ(finished(line),
            "{\"slot\":4,\"label\":null,\"manufacturer\":null,\"model\":null,\"serial\":null,\"firmware\":null}");
  identity.known = true;
  json_begin(line);
  json_add_identity(line, 4, identity);
  EXPECT_EQ(finished(line),
            "{\"slot\":4,\"label\":\"a\\\"b\\\\ c\",\"manufacturer\":\"\",\"model\":\"\",\"serial\":\"\","
            "\"firmware\":\"\"}");
}

class JsonWatch : public testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    fake_fill_functions(functions);
    functions.C_GetMechanismList = nullptr;
    stop_requested.store(0);
    platform_install_interrupt_handler(handle_interrupt);
    pin_refusals = PinRefusals{};
    console_use_json(true);
  }
  void TearDown() override {
    console_use_json(false);
    heap_refuse(0, 0);
    stop_requested.store(0);
  }

  std::string watch(bool once, WatchEnd expected_end) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(watch_slots(functions, 1, once, nullptr), expected_end);
    return without_times(testing::internal::GetCapturedStdout());
  }

  static void add_pass(std::initializer_list<CK_SLOT_ID> slots, bool interrupt = false) {
    FakePass pass;
    for (CK_SLOT_ID slot : slots) {
      pass.slots.push_back(FakeSlot{slot, true, CKR_OK});
    }
    pass.interrupt = interrupt;
    fake_module().passes.push_back(pass);
  }

  CryptokiFunctions functions{};
};

std::string identity_members(CK_SLOT_ID slot, const char* serial) {
  return "\"slot\":" + std::to_string(slot) +
         ",\"label\":\"Fake Token\",\"manufacturer\":\"Fake Vendor\",\"model\":\"Fake Model\",\"serial\":\"" + serial +
         "\",\"firmware\":\"1.00\"";
}

std::string token_line(CK_SLOT_ID slot, const char* serial) {
  return "{\"event\":\"token\",T," + identity_members(slot, serial) +
         ",\"oaep\":{\"verdict\":\"unknown (mechanism list unavailable)\",\"source\":\"mechanism-list\"}}\n";
}

std::string removed_line(CK_SLOT_ID slot, const char* serial) {
  return "{\"event\":\"removed\",T," + identity_members(slot, serial) + "}\n";
}

TEST_F(JsonWatch, RemovalsNameTheTokenSeenOnArrivalAndNoTextIsPrinted) {
  add_pass({1, 2});
  add_pass({2});
  add_pass({2, 3});
  add_pass({}, true);
  add_pass({});
  EXPECT_EQ(watch(false, WATCH_END_INTERRUPT), token_line(1, "SN1") + token_line(2, "SN2") + removed_line(1, "SN1") +
                                                   token_line(3, "SN3") + removed_line(2, "SN2") +
                                                   removed_line(3, "SN3"));
}

TEST_F(JsonWatch, ATokenWithoutInfoGivesAnErrorAndANamelessRemoval) {
  FakeToken broken = fake_default_token(7);
  broken.info_rv = CKR_TOKEN_NOT_RECOGNIZED;
  fake_module().tokens[7] = broken;
  add_pass({7});
  add_pass({}, true);
  add_pass({});
  EXPECT_EQ(watch(false, WATCH_END_INTERRUPT),
            "{\"event\":\"error\",T,\"kind\":\"token-info-failed\",\"message\":\"C_GetTokenInfo failed: 0x000000E1 "
            "(=CKR_TOKEN_NOT_RECOGNIZED)\",\"slot\":7,\"rv\":225,\"rv_name\":\"CKR_TOKEN_NOT_RECOGNIZED\"}\n"
            "{\"event\":\"removed\",T,\"slot\":7,\"label\":null,\"manufacturer\":null,\"model\":null,\"serial\":null,"
            "\"firmware\":null}\n");
}

TEST_F(JsonWatch, EveryFailedAllocationEndsTheLoopWithAMemoryEvent) {
  // The first pass takes three blocks in JSON mode: the full slot list, the
  // present list and the identities. Refusing each in turn ends the loop.
  for (std::uint32_t skip = 0; skip < 3; ++skip) {
    fake_reset();
    add_pass({1});
    heap_refuse(skip, 1);
    EXPECT_EQ(watch(true, WATCH_END_MEMORY),
              "{\"event\":\"error\",T,\"kind\":\"memory\",\"message\":\"Memory allocation failed\"}\n")
        << skip;
  }
  heap_refuse(0, 0);
  fake_reset();
  add_pass({1});
  EXPECT_EQ(watch(true, WATCH_END_ONCE), token_line(1, "SN1"));
  EXPECT_STREQ(watch_end_word(WATCH_END_ONCE), "once");
  EXPECT_STREQ(watch_end_word(WATCH_END_MEMORY), "memory");
}

}  // namespace
