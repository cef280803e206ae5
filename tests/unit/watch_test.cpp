#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/json_events.h"
#include "app/json_reporter.h"
#include "app/text_reporter.h"
#include "platform/interrupt.h"
#include "event_times.h"
#include "fake_module.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "probe/pin_refusals.h"
#include "watch/token_report.h"
#include "watch/watch_slots.h"

namespace {

std::string field_line(const char* name, const std::string& bytes) {
  testing::internal::CaptureStdout();
  print_token_field(name, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return testing::internal::GetCapturedStdout();
}

TEST(TokenField, CleansTheText) {
  const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"Token" + std::string(27, ' '), "Token"},
      {std::string(32, ' '), "(empty)"},
      {std::string(32, '\0'), "(empty)"},
      {"", "(empty)"},
      {std::string("\0abc", 4), "(empty)"},
      {"  \t lead", "lead"},
      {"a\tb\r\nc  d", "a b c d"},
      {"a\rb", "a b"},
      {"a \x01 b", "a b"},
      {"\x01\x1f\x7f", "(empty)"},
      {std::string("ab\0cd", 5), "ab"},
      {"\xc3\xa4\x80\xff", "\xc3\xa4\x80\xff"},
      {"!~", "!~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field_line("Token label", c.bytes), std::string("  Token label      ") + c.shown + "\n");
  }
}

TEST(TokenField, KeepsAtMost65CharactersAndReadsNoFurtherThanTheLength) {
  const std::string long_field(100, 'x');
  EXPECT_EQ(field_line("Serial number", long_field), "  Serial number    " + std::string(65, 'x') + "\n");

  // The length given is the end, even with more bytes behind it.
  const char bytes[] = "abcdef";
  testing::internal::CaptureStdout();
  print_token_field("Token model", reinterpret_cast<const unsigned char*>(bytes), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  Token model      abc\n");
}

class WatchLoop : public testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    fake_fill_functions(functions);
    // Without a mechanism list, every block ends with the same OAEP line.
    functions.C_GetMechanismList = nullptr;
    stop_requested.store(0);
    platform_install_interrupt_handler(handle_interrupt);
    pin_refusals = PinRefusals{};
  }
  void TearDown() override {
    heap_refuse(0, 0);
    stop_requested.store(0);
  }

  std::string watch(bool once, const char* pin = nullptr) {
    testing::internal::CaptureStdout();
    watch_slots(functions, 1, once, pin, text_reporter());
    return testing::internal::GetCapturedStdout();
  }

  // The events of a run in JSON mode, each "time" shown as T.
  std::string json_watch(bool once, WatchEnd expected_end) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(watch_slots(functions, 1, once, nullptr, json_reporter()), expected_end);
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

  static void add_failed_listing() {
    FakePass pass;
    pass.count_rv = CKR_DEVICE_ERROR;
    fake_module().passes.push_back(pass);
  }

  CryptokiFunctions functions{};
};

const char waiting_line[] = "\nWaiting for Token insertion... (Ctrl+C to exit, poll interval 1 ms)\n\n";

// The block of the fake's default token: serial SN<serial>, in `slot`.
std::string block(CK_SLOT_ID slot, const std::string& oaep = "unknown (mechanism list unavailable)",
                  CK_SLOT_ID serial = 0) {
  return "[+] Token Info (Slot ID " + std::to_string(slot) +
         ")\n"
         "  Token label      Fake Token\n"
         "  Token vendor     Fake Vendor\n"
         "  Token model      Fake Model\n"
         "  Serial number    SN" +
         std::to_string(serial != 0 ? serial : slot) +
         "\n"
         "  Versions         FW 1.00\n"
         "\n"
         "  OAEP Algorithm   " +
         oaep +
         "\n"
         "\n";
}

std::string removed(CK_SLOT_ID slot) {
  return "[-] Token removed (Slot ID " + std::to_string(slot) + ")\n\n";
}

// Slot IDs further apart than 2^31: a comparator that subtracts them gets
// the order wrong, and the watch then loses the tokens it already reported.
TEST_F(WatchLoop, ArrivalsInAscendingOrderAndRemovals) {
  constexpr CK_SLOT_ID high = 2147483650;
  const struct {
    const char* name;
    std::vector<std::vector<CK_SLOT_ID>> passes;  // the last one is interrupted
    bool once;
    std::string shown;
  } cases[] = {
      {"once mode", {{high, 1}}, true, block(1) + block(high)},
      {"the same tokens on the next pass: nothing new", {{high, 1}, {1, high}}, false, block(1) + block(high)},
      {"a removal names its slot", {{1, high}, {1}}, false, block(1) + block(high) + removed(high)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (std::size_t index = 0; index < c.passes.size(); ++index) {
      FakePass pass;
      for (CK_SLOT_ID slot : c.passes[index]) {
        pass.slots.push_back(FakeSlot{slot, true, CKR_OK});
      }
      pass.interrupt = !c.once && index + 1 == c.passes.size();
      fake_module().passes.push_back(pass);
    }
    EXPECT_EQ(watch(c.once), waiting_line + c.shown);
    TearDown();
  }
}

TEST_F(WatchLoop, StopBeforeTheFirstPassRunsNoPass) {
  add_pass({1});
  stop_requested.store(1);
  EXPECT_EQ(watch(false), waiting_line);
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 0);
}

TEST_F(WatchLoop, AnInterruptDuringAPassLetsThatPassFinish) {
  add_pass({1});
  add_pass({1, 2}, true);
  add_pass({3});
  EXPECT_EQ(watch(false), waiting_line + block(1) + block(2));
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 4);
}

TEST_F(WatchLoop, FailedAllocationOfTheSlotArrayEndsTheLoop) {
  add_pass({1});
  heap_refuse(0, 1);
  EXPECT_EQ(watch(true), std::string(waiting_line) + "[!] Memory allocation failed\n");
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 1);
}

TEST_F(WatchLoop, FailedAllocationOfTheNewListEndsTheLoopWithoutRemovals) {
  add_pass({1});
  add_pass({2});
  heap_refuse(3, 1);  // the first pass takes two blocks, the second one
  EXPECT_EQ(watch(false), waiting_line + block(1) + "[!] Memory allocation failed\n");
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 4);
  EXPECT_EQ(fake_call_count("C_GetSlotInfo"), 1);
}

TEST_F(WatchLoop, AnImpossibleSlotCountIsAnAllocationFailure) {
  functions.C_GetSlotList = [](CK_BBOOL, CK_SLOT_ID* list, CK_ULONG* count) -> CK_RV {
    if (list != nullptr) {
      ADD_FAILURE() << "the list was passed after a failed allocation";
    }
    *count = ~static_cast<CK_ULONG>(0);
    return CKR_OK;
  };
  // Where CK_ULONG is as wide as size_t (32-bit Windows, 64-bit Linux) the
  // largest count times the size of a slot ID does not fit in a size_t, and
  // the tool refuses it without asking the heap. On 64-bit Windows CK_ULONG
  // is 32 bits and size_t 64: the same count is a real 16 GiB request, which
  // a heap may grant; the case that fits there is the heap refusing it.
  if constexpr (sizeof(CK_ULONG) < sizeof(std::size_t)) {
    heap_refuse(0, 1);
  }
  EXPECT_EQ(watch(true), std::string(waiting_line) + "[!] Memory allocation failed\n");
}

TEST_F(WatchLoop, ASecondCountAboveTheCapacityCountsAsAFailedListing) {
  FakePass pass;
  pass.slots.push_back(FakeSlot{1, true, CKR_OK});
  pass.extra_reported = 1000000;
  fake_module().passes.push_back(pass);
  EXPECT_EQ(watch(true), std::string(waiting_line) + "No Token detected.\n");
  EXPECT_EQ(fake_call_count("C_GetSlotInfo"), 0);
}

TEST_F(WatchLoop, AZeroedSlotInfoGoesToTheModule) {
  add_pass({1});
  functions.C_GetSlotInfo = [](CK_SLOT_ID, CK_SLOT_INFO* info) -> CK_RV {
    const CK_SLOT_INFO zero{};
    EXPECT_EQ(std::memcmp(info, &zero, sizeof zero), 0);
    info->flags |= CKF_TOKEN_PRESENT;
    return CKR_OK;
  };
  EXPECT_EQ(watch(true), waiting_line + block(1));
}

const char wrong_pin_verdict[] = "probe error (0x000000A0)";

TEST_F(WatchLoop, ATokenReportedAgainWhileItStaysIsNotLoggedIntoAgain) {
  // Every second listing fails: the token counts as gone and back five
  // times, but it never left.
  fake_module().login_rv = CKR_PIN_INCORRECT;
  std::string expected = waiting_line;
  for (int report = 0; report < 6; ++report) {
    if (report > 0) {
      add_failed_listing();
      expected += removed(1);
    }
    add_pass({1}, report == 5);
    expected += block(1, wrong_pin_verdict);
  }
  EXPECT_EQ(watch(false, "0000"), expected);
  EXPECT_EQ(fake_call_count("C_Login"), 1);
}

TEST_F(WatchLoop, ATokenThatComesBackInAnotherSlotIsNotLoggedIntoAgain) {
  fake_module().login_rv = CKR_PIN_INCORRECT;
  fake_module().tokens[3] = fake_default_token(1);  // the token of slot 1, back in slot 3
  add_pass({1});
  add_pass({});
  add_pass({3});
  add_pass({2, 3}, true);  // another token, with the same wrong PIN: its one try
  EXPECT_EQ(watch(false, "0000"), waiting_line + block(1, wrong_pin_verdict) + removed(1) +
                                      block(3, wrong_pin_verdict, 1) + block(2, wrong_pin_verdict));
  EXPECT_EQ(fake_call_count("C_Login"), 2);
}

// --- JSON mode ---------------------------------------------------------------

std::string identity_members(CK_SLOT_ID slot, const char* serial) {
  return "\"slot\":" + std::to_string(slot) +
         ",\"label\":\"Fake Token\",\"manufacturer\":\"Fake Vendor\",\"model\":\"Fake Model\",\"serial\":\"" + serial +
         "\",\"firmware\":\"1.00\",\"uri\":\"pkcs11:model=Fake%20Model;manufacturer=Fake%20Vendor;serial=" + serial +
         ";token=Fake%20Token\"";
}

std::string token_line(CK_SLOT_ID slot, const char* serial) {
  return "{\"event\":\"token\",T," + identity_members(slot, serial) +
         ",S,P,\"oaep\":{\"verdict\":\"unknown (mechanism list unavailable)\",\"source\":\"mechanism-list\"}}\n";
}

std::string removed_line(CK_SLOT_ID slot, const char* serial) {
  return "{\"event\":\"removed\",T," + identity_members(slot, serial) + "}\n";
}

TEST_F(WatchLoop, JsonRemovalsNameTheTokenSeenOnArrivalAndNoTextIsPrinted) {
  add_pass({1, 2});
  add_pass({2});
  add_pass({2, 3});
  add_pass({}, true);
  add_pass({});
  EXPECT_EQ(json_watch(false, WatchEnd::interrupt), token_line(1, "SN1") + token_line(2, "SN2") + removed_line(1, "SN1") +
                                                   token_line(3, "SN3") + removed_line(2, "SN2") +
                                                   removed_line(3, "SN3"));
}

TEST_F(WatchLoop, JsonATokenWithoutInfoGivesAnErrorAndANamelessRemoval) {
  FakeToken broken = fake_default_token(7);
  broken.info_rv = CKR_TOKEN_NOT_RECOGNIZED;
  fake_module().tokens[7] = broken;
  add_pass({7});
  add_pass({}, true);
  add_pass({});
  EXPECT_EQ(json_watch(false, WatchEnd::interrupt),
            "{\"event\":\"error\",T,\"kind\":\"token-info-failed\",\"message\":\"C_GetTokenInfo failed: 0x000000E1 "
            "(=CKR_TOKEN_NOT_RECOGNIZED)\",\"slot\":7,\"rv\":225,\"rv_name\":\"CKR_TOKEN_NOT_RECOGNIZED\"}\n"
            "{\"event\":\"removed\",T,\"slot\":7,\"label\":null,\"manufacturer\":null,\"model\":null,\"serial\":null,"
            "\"firmware\":null,\"uri\":null}\n");
}

TEST_F(WatchLoop, JsonEveryFailedAllocationEndsTheLoopWithAMemoryEvent) {
  // The first pass takes three blocks in JSON mode: the full slot list, the
  // present list and the identities. Refusing each in turn ends the loop.
  for (std::uint32_t skip = 0; skip < 3; ++skip) {
    fake_reset();
    add_pass({1});
    heap_refuse(skip, 1);
    EXPECT_EQ(json_watch(true, WatchEnd::memory),
              "{\"event\":\"error\",T,\"kind\":\"memory\",\"message\":\"Memory allocation failed\"}\n")
        << skip;
  }
  heap_refuse(0, 0);
  fake_reset();
  add_pass({1});
  EXPECT_EQ(json_watch(true, WatchEnd::once), token_line(1, "SN1"));
  EXPECT_STREQ(watch_end_word(WatchEnd::once), "once");
  EXPECT_STREQ(watch_end_word(WatchEnd::memory), "memory");
}

}  // namespace
