#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "event_recorder.h"
#include "fake_module.h"
#include "platform/heap.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "probe/pin_refusals.h"
#include "watch/run_context.h"
#include "watch/watch_slots.h"

namespace {

class WatchLoop : public testing::Test {
 protected:
  void SetUp() override { begin_case(); }
  void TearDown() override { stop_requested.store(0); }

  // A fresh fake module, function table and run context, and the stop
  // flag down with its handler in place, for the test or for one case of
  // a table.
  void begin_case() {
    fake_reset();
    fake_fill_functions(functions);
    // Without a mechanism list, every token's verdict is "unknown", and no
    // arrival asks the token more than its information.
    functions.C_GetMechanismList = nullptr;
    functions.C_GetMechanismInfo = nullptr;
    stop_requested.store(0);
    platform_install_interrupt_handler(handle_interrupt);
    context.emplace();
  }

  // The run's events in short (event_lines), at a 1 ms interval, and why
  // it ended in `ended`. `keeps_identities` as the reporter the case stands
  // for: false as the text mode's, true as JSON's (a removal then names
  // the token its arrival showed).
  std::string events(bool once, const char* pin = nullptr, bool keeps_identities = false) {
    EventRecorder recorder;
    ended = watch_slots(functions, *context, 1, once, pin, recording_reporter(recorder, keeps_identities));
    return event_lines(recorder);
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
  std::optional<RunContext> context;
  WatchEnd ended{};
};

// A run in short (event_lines): the watch's start at a 1 ms interval, the
// arrival of the fake's default token (serial SN<serial>) in `slot` with
// its verdict, and a removal, with or without the token it names.
const char started[] = "started 1\n";

std::string arrival(CK_SLOT_ID slot, const std::string& verdict = "unknown", CK_SLOT_ID serial = 0) {
  const std::string id = std::to_string(slot);
  return "arrived " + id + "\nidentified " + id + " SN" + std::to_string(serial != 0 ? serial : slot) + "\noaep " +
         id + " " + verdict + "\n";
}

std::string removal(CK_SLOT_ID slot) {
  return "removed " + std::to_string(slot) + "\n";
}

std::string named_removal(CK_SLOT_ID slot, CK_SLOT_ID serial = 0) {
  return "removed " + std::to_string(slot) + " SN" + std::to_string(serial != 0 ? serial : slot) + "\n";
}

// A failed listing, and the first listing that works after it.
std::string list_failed(CK_RV rv) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(rv));
  return std::string("list-failed rv ") + hex + "\n";
}

std::string count_refused(CK_ULONG count, CK_ULONG limit) {
  return "list-failed count " + std::to_string(count) + " limit " + std::to_string(limit) + "\n";
}

std::string recovered(int failed_passes) {
  return "recovered " + std::to_string(failed_passes) + "\n";
}

// The same run as a reporter that keeps no identities gets it: its
// removals name no token.
std::string nameless_removals(const std::string& lines) {
  std::string nameless;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    std::string line = lines.substr(at, end - at);
    if (line.rfind("removed ", 0) == 0) {
      line = line.substr(0, line.find(' ', std::strlen("removed ")));
    }
    nameless += line + "\n";
    at = end + 1;
  }
  return nameless;
}

// How a session the fake opened was used: the flags it was opened with, and
// whether C_Login named it.
struct SessionUse {
  CK_FLAGS flags;
  bool logged_in;
  bool operator==(const SessionUse&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SessionUse& use) {
  return out << "{flags 0x" << std::hex << use.flags << std::dec << (use.logged_in ? ", logged in}" : ", no login}");
}

// The session the watch holds on a token: read-only, nobody logged in. A
// read-write one counts against tokens that allow few, and a login on it
// would outlive the probe. The probe's own session is read-write, logged in.
constexpr SessionUse held_session{CKF_SERIAL_SESSION, false};
constexpr SessionUse probe_session{CKF_SERIAL_SESSION | CKF_RW_SESSION, true};

// Every session the fake opened, in order.
std::vector<SessionUse> session_uses() {
  std::vector<SessionUse> uses;
  for (const FakeSession& session : fake_module().sessions) {
    const std::string login = "C_Login " + std::to_string(session.handle) + " ";
    bool logged_in = false;
    for (const std::string& call : fake_module().calls) {
      logged_in = logged_in || call.rfind(login, 0) == 0;
    }
    uses.push_back(SessionUse{session.flags, logged_in});
  }
  return uses;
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
      {"once mode", {{high, 1}}, true, arrival(1) + arrival(high)},
      {"the same tokens on the next pass: nothing new", {{high, 1}, {1, high}}, false, arrival(1) + arrival(high)},
      {"a removal names its slot", {{1, high}, {1}}, false, arrival(1) + arrival(high) + removal(high)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    for (std::size_t index = 0; index < c.passes.size(); ++index) {
      FakePass pass;
      for (CK_SLOT_ID slot : c.passes[index]) {
        pass.slots.push_back(FakeSlot{slot, true, CKR_OK});
      }
      pass.interrupt = !c.once && index + 1 == c.passes.size();
      fake_module().passes.push_back(pass);
    }
    EXPECT_EQ(events(c.once), started + c.shown);
  }
}

TEST_F(WatchLoop, StopBeforeTheFirstPassRunsNoPass) {
  add_pass({1});
  stop_requested.store(1);
  EXPECT_EQ(events(false), started);
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 0);
}

TEST_F(WatchLoop, AnInterruptDuringAPassLetsThatPassFinish) {
  add_pass({1});
  add_pass({1, 2}, true);
  add_pass({3});
  EXPECT_EQ(events(false), started + arrival(1) + arrival(2));
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 4);
}

// With an interval of ten minutes, a loop whose wait outlived the stop would
// hang here: the stop that comes during a pass ends the wait after it.
TEST_F(WatchLoop, AStopDuringAPassEndsTheWaitAfterItAtOnce) {
  add_pass({1}, true);
  add_pass({2});
  EventRecorder recorder;
  EXPECT_EQ(watch_slots(functions, *context, 600000, false, nullptr, recording_reporter(recorder)), WatchEnd::interrupt);
  EXPECT_EQ(event_lines(recorder), "started 600000\n" + arrival(1));
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 2);
}

TEST_F(WatchLoop, FailedAllocationOfTheSlotArrayEndsTheLoop) {
  add_pass({1});
  context->heap.refuse(0, 1);
  EXPECT_EQ(events(true), std::string(started) + "memory\n");
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 1);
}

TEST_F(WatchLoop, FailedAllocationOfTheNewListEndsTheLoopWithoutRemovals) {
  add_pass({1});
  add_pass({2});
  context->heap.refuse(3, 1);  // the first pass takes two blocks, the second one
  EXPECT_EQ(events(false), started + arrival(1) + "memory\n");
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 4);
  EXPECT_EQ(fake_call_count("C_GetSlotInfo"), 1);
}

TEST_F(WatchLoop, AnImpossibleSlotCountIsAFailedListingThatAsksNoMemory) {
  functions.C_GetSlotList = [](CK_BBOOL, CK_SLOT_ID* list, CK_ULONG* count) -> CK_RV {
    if (list != nullptr) {
      ADD_FAILURE() << "the list was asked for after a refused count";
    }
    *count = ~static_cast<CK_ULONG>(0);
    return CKR_OK;
  };
  // A heap that grants anything would hand out the block if it were asked.
  EXPECT_EQ(events(true), started + count_refused(~static_cast<CK_ULONG>(0), max_slot_count));
  EXPECT_EQ(ended, WatchEnd::list_failed);
}

TEST_F(WatchLoop, ASecondCountAboveTheCapacityCountsAsAFailedListing) {
  FakePass pass;
  pass.slots.push_back(FakeSlot{1, true, CKR_OK});
  pass.extra_reported = 1000000;
  fake_module().passes.push_back(pass);
  EXPECT_EQ(events(true), started + count_refused(1000001, 1));
  EXPECT_EQ(ended, WatchEnd::list_failed);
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
  EXPECT_EQ(events(true), started + arrival(1));
}

TEST_F(WatchLoop, ATokenSeenThroughFailedListingsIsNeitherRemovedNorProbedAgain) {
  // Every second listing fails: the token never left.
  fake_module().login_rv = CKR_PIN_INCORRECT;
  std::string expected = started + arrival(1, "probe-error 0xA0");
  add_pass({1});
  for (int outage = 0; outage < 5; ++outage) {
    add_failed_listing();
    add_pass({1}, outage == 4);
    expected += list_failed(CKR_DEVICE_ERROR) + recovered(1);
  }
  EXPECT_EQ(events(false, "0000"), expected);
  EXPECT_EQ(fake_call_count("C_Login"), 1);
  EXPECT_EQ(fake_call_count("C_GetTokenInfo"), 2);  // the arrival's: its block's and its probe's
}

TEST_F(WatchLoop, ATokenThatComesBackInAnotherSlotIsNotLoggedIntoAgain) {
  fake_module().login_rv = CKR_PIN_INCORRECT;
  fake_module().tokens[3] = fake_default_token(1);  // the token of slot 1, back in slot 3
  add_pass({1});
  add_pass({});
  add_pass({3});
  add_pass({2, 3}, true);  // another token, with the same wrong PIN: its one try
  EXPECT_EQ(events(false, "0000"), started + arrival(1, "probe-error 0xA0") + removal(1) +
                                       arrival(3, "pin-withheld refused-before 0xA0", 1) +
                                       arrival(2, "probe-error 0xA0"));
  EXPECT_EQ(fake_call_count("C_Login"), 2);
}

// --- A reporter that keeps identities (JSON's) ------------------------------

TEST_F(WatchLoop, RemovalsNameTheTokenSeenOnArrivalForAReporterThatKeepsIdentities) {
  add_pass({1, 2});
  add_pass({2});
  add_pass({2, 3});
  add_pass({}, true);
  add_pass({});
  EXPECT_EQ(events(false, nullptr, true), started + arrival(1) + arrival(2) + named_removal(1) + arrival(3) +
                                              named_removal(2) + named_removal(3));
  EXPECT_EQ(ended, WatchEnd::interrupt);
}

TEST_F(WatchLoop, ATokenWithoutInfoGivesAFailureAndANamelessRemoval) {
  FakeToken broken = fake_default_token(7);
  broken.info_rv = CKR_TOKEN_NOT_RECOGNIZED;
  fake_module().tokens[7] = broken;
  add_pass({7});
  add_pass({}, true);
  add_pass({});
  EXPECT_EQ(events(false, nullptr, true), std::string(started) + "arrived 7\ninfo-failed 7 0xE1\nremoved 7\n");
  EXPECT_EQ(ended, WatchEnd::interrupt);
}

TEST_F(WatchLoop, EveryFailedAllocationEndsTheLoopWithAMemoryEvent) {
  // The first pass takes two blocks for a reporter that keeps identities
  // as for one that does not: the full slot list and the snapshot, whose
  // slots carry their identities. Refusing each in turn ends the loop.
  for (std::uint32_t skip = 0; skip < 2; ++skip) {
    begin_case();
    add_pass({1});
    context->heap.refuse(skip, 1);
    EXPECT_EQ(events(true, nullptr, true), std::string(started) + "memory\n") << skip;
    EXPECT_EQ(ended, WatchEnd::memory) << skip;
  }
  begin_case();
  add_pass({1});
  EXPECT_EQ(events(true, nullptr, true), started + arrival(1));
  EXPECT_EQ(ended, WatchEnd::once);
}

// --- What the module answers pass by pass, and what the watch says ---------

FakePass listed(std::initializer_list<CK_SLOT_ID> slots) {
  FakePass pass;
  for (CK_SLOT_ID slot : slots) {
    pass.slots.push_back(FakeSlot{slot, true, CKR_OK});
  }
  return pass;
}

// Slot `slot` holding the token numbered `token` (the fake's default token
// of that number: serial SN<token>).
FakePass holding(CK_SLOT_ID slot, CK_SLOT_ID token) {
  FakePass pass;
  pass.slots.push_back(FakeSlot{slot, true, CKR_OK, token});
  return pass;
}

// The count query answers CKR_OK with `count` slots, whatever the pass holds.
FakePass claims(CK_ULONG count) {
  FakePass pass = listed({1});
  pass.count_claimed = count;
  return pass;
}

// A removal names the identity its token's arrival showed, made again from
// the fields kept then: fields as hostile as modules give them come out the
// same, and a token swapped in names the old one in its removal.
TEST_F(WatchLoop, ARemovalNamesTheIdentityItsArrivalShowed) {
  FakeToken odd = fake_default_token(4);
  fake_set_field(odd.info.label, sizeof odd.info.label, "  two\t\tblanks\x01\x7f \xc3\xa9t\xc3\xa9 ;/?%");
  std::memset(odd.info.manufacturerID, 'M', sizeof odd.info.manufacturerID);  // no padding at all
  fake_set_field(odd.info.model, sizeof odd.info.model, std::string("cut\0after", 9));
  fake_set_field(odd.info.serialNumber, sizeof odd.info.serialNumber, "\r\n");
  odd.info.firmwareVersion = CK_VERSION{255, 7};
  fake_module().tokens[4] = odd;
  add_pass({4});
  add_pass({}, true);
  EventRecorder recorder;
  watch_slots(functions, *context, 1, false, nullptr, recording_reporter(recorder, true));
  const auto shown = recorder.of<OaepResult>();
  const auto removed = recorder.of<TokenRemoved>();
  ASSERT_EQ(shown.size(), 1U);
  ASSERT_EQ(removed.size(), 1U);
  const CleanedIdentity& arrival = shown[0].identity;
  const CleanedIdentity& removal = removed[0].identity;
  EXPECT_TRUE(removal.known);
  EXPECT_STREQ(removal.label, arrival.label);
  EXPECT_STREQ(removal.manufacturer, arrival.manufacturer);
  EXPECT_STREQ(removal.model, arrival.model);
  EXPECT_STREQ(removal.serial, arrival.serial);
  EXPECT_STREQ(removal.firmware, "255.07");
  EXPECT_STREQ(removal.uri, arrival.uri);
  EXPECT_STREQ(removal.model, "cut");

  // Swapped in the same slot: the removal names the token that left.
  begin_case();
  fake_module().passes.push_back(holding(1, 1));
  fake_module().passes.push_back(holding(1, 2));
  fake_module().passes.back().interrupt = true;
  EventRecorder swap;
  watch_slots(functions, *context, 1, false, nullptr, recording_reporter(swap, true));
  ASSERT_EQ(swap.of<TokenRemoved>().size(), 1U);
  EXPECT_STREQ(swap.of<TokenRemoved>()[0].identity.serial, "SN1");
  ASSERT_EQ(swap.of<OaepResult>().size(), 2U);
  EXPECT_STREQ(swap.of<OaepResult>()[1].identity.serial, "SN2");
}

FakePass count_fails(CK_RV rv) {
  FakePass pass;
  pass.count_rv = rv;
  return pass;
}

// `slots`, of which the last `added` appear one by one between the two
// C_GetSlotList calls of the pass.
FakePass growing(std::initializer_list<CK_SLOT_ID> slots, CK_ULONG added) {
  FakePass pass = listed(slots);
  pass.slots_added = added;
  return pass;
}

// Slots 1 to `count`, of which only the last holds a token.
FakePass many_slots(CK_ULONG count) {
  FakePass pass;
  for (CK_SLOT_ID slot = 1; slot <= count; ++slot) {
    pass.slots.push_back(FakeSlot{slot, slot == count, CKR_OK});
  }
  return pass;
}

TEST_F(WatchLoop, ABufferTooSmallAnswerIsAskedAgainABoundedNumberOfTimes) {
  fake_module().passes.push_back(growing({1, 2}, listing_rounds));
  EXPECT_EQ(events(true), started + list_failed(CKR_BUFFER_TOO_SMALL));
  EXPECT_EQ(fake_call_count("C_GetSlotList"), 2 * listing_rounds);
}

struct WatchScenario {
  const char* name;
  std::vector<FakePass> passes;  // in watch mode the last one brings the Ctrl+C
  bool once;
  std::string events;  // after the start, as a reporter that keeps identities gets them
  WatchEnd end;
};

TEST_F(WatchLoop, WhatTheModuleAnswersPassByPassAndWhatTheWatchSays) {
  const CK_ULONG cap = max_slot_count;
  const CK_ULONG huge = CK_ULONG{1} << (sizeof(CK_ULONG) * 8 - 3);
  const WatchScenario scenarios[] = {
      {"a failed listing between two good ones changes nothing",
       {listed({1, 2}), count_fails(CKR_DEVICE_ERROR), count_fails(CKR_DEVICE_ERROR), listed({1, 2})},
       false,
       arrival(1) + arrival(2) + list_failed(CKR_DEVICE_ERROR) + recovered(2),
       WatchEnd::interrupt},
      {"the second call fails; then the failure changes its value, then keeps it",
       {listed({1}), [] { FakePass p = listed({1}); p.list_rv = CKR_DEVICE_ERROR; return p; }(),
        count_fails(CKR_GENERAL_ERROR), count_fails(CKR_GENERAL_ERROR), listed({1})},
       false,
       arrival(1) + list_failed(CKR_DEVICE_ERROR) + list_failed(CKR_GENERAL_ERROR) + recovered(3),
       WatchEnd::interrupt},
      {"tokens that left or came during the outage are reported after it",
       {listed({1, 2}), count_fails(CKR_DEVICE_ERROR), listed({2, 3})},
       false,
       arrival(1) + arrival(2) + list_failed(CKR_DEVICE_ERROR) + recovered(1) + arrival(3) + named_removal(1),
       WatchEnd::interrupt},
      {"a reader appears between the two calls: the count is asked again",
       {listed({1, 2}), growing({1, 2, 3}, 1)},
       false,
       arrival(1) + arrival(2) + arrival(3),
       WatchEnd::interrupt},
      {"readers keep appearing for every round but the last",
       {growing({1, 2, 3, 4}, listing_rounds - 1)},
       true,
       arrival(1) + arrival(2) + arrival(3) + arrival(4),
       WatchEnd::once},
      {"readers keep appearing, round after round: a failed listing",
       {listed({1}), growing({1, 2}, 1000)},
       false,
       arrival(1) + list_failed(CKR_BUFFER_TOO_SMALL),
       WatchEnd::interrupt},
      {"once mode with a failed listing: no 'No Token detected.'",
       {count_fails(CKR_DEVICE_ERROR)},
       true,
       list_failed(CKR_DEVICE_ERROR),
       WatchEnd::list_failed},
      {"as many slots as the cap", {many_slots(cap)}, true, arrival(cap), WatchEnd::once},
      {"one slot more than the cap", {many_slots(cap + 1)}, true, count_refused(cap + 1, cap), WatchEnd::list_failed},
      {"2^61 slots claimed (2^29 where CK_ULONG has 32 bits)",
       {[huge] { FakePass p = listed({1}); p.count_claimed = huge; return p; }()},
       true,
       count_refused(huge, cap),
       WatchEnd::list_failed},
      {"the second call claims more slots than it was given room for",
       {[] { FakePass p = listed({1, 2}); p.extra_reported = 1; return p; }()},
       true,
       count_refused(3, 2),
       WatchEnd::list_failed},
      // Watch mode: the module keeps claiming an impossible count, another
      // each pass. One event while it fails that way, as for a listing that
      // keeps failing with the same rv; one more when it fails otherwise,
      // and again when it goes back to claiming.
      {"impossible counts that vary from pass to pass: one event per way of failing",
       {listed({1}), claims(cap + 1), claims(huge), claims(cap + 7), count_fails(CKR_DEVICE_ERROR), claims(huge + 1),
        claims(cap + 2), listed({1})},
       false,
       arrival(1) + count_refused(cap + 1, cap) + list_failed(CKR_DEVICE_ERROR) + count_refused(huge + 1, cap) +
           recovered(6),
       WatchEnd::interrupt},
      {"the second call claims more than its room, by another number each pass: one event",
       {listed({1}), [] { FakePass p = listed({1, 2}); p.extra_reported = 1; return p; }(),
        [] { FakePass p = listed({1, 2}); p.extra_reported = 1000; return p; }(),
        [] { FakePass p = listed({1, 2, 3}); p.extra_reported = 2; return p; }(), listed({1})},
       false,
       arrival(1) + count_refused(3, 2) + recovered(3),
       WatchEnd::interrupt},
      {"card A for three passes, card B for three, then none: B is seen at once",
       {holding(1, 101), holding(1, 101), holding(1, 101), holding(1, 102), holding(1, 102), holding(1, 102), listed({})},
       false,
       arrival(1, "unknown", 101) + named_removal(1, 101) + arrival(1, "unknown", 102) + named_removal(1, 102),
       WatchEnd::interrupt},
      {"a swap beside a token that stays and one that leaves",
       {[] { FakePass p = holding(1, 101); p.slots.push_back(FakeSlot{2, true, CKR_OK}); p.slots.push_back(FakeSlot{3, true, CKR_OK}); return p; }(),
        [] { FakePass p = holding(1, 102); p.slots.push_back(FakeSlot{2, true, CKR_OK}); return p; }()},
       false,
       arrival(1, "unknown", 101) + arrival(2) + arrival(3) + named_removal(1, 101) + arrival(1, "unknown", 102) +
           named_removal(3),
       WatchEnd::interrupt},
      {"the module closes every session: the same token, nothing to say",
       {listed({1}), [] { FakePass p = listed({1}); p.sessions_dropped = true; return p; }(), listed({1})},
       false,
       arrival(1),
       WatchEnd::interrupt},
      {"C_GetSessionInfo fails for a pass after a swap: no removal until it answers",
       {holding(1, 101), [] { FakePass p = holding(1, 102); p.session_info_rv = CKR_DEVICE_ERROR; return p; }(),
        holding(1, 102)},
       false,
       arrival(1, "unknown", 101) + named_removal(1, 101) + arrival(1, "unknown", 102),
       WatchEnd::interrupt},
      {"the swapped-in token's information cannot be read: no removal, no arrival",
       {holding(1, 101), holding(1, 103), holding(1, 103)},
       false,
       arrival(1, "unknown", 101),
       WatchEnd::interrupt},
      {"a slot listed twice counts once", {listed({1, 1}), listed({1})}, false, arrival(1), WatchEnd::interrupt},
  };
  for (const WatchScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    for (const bool keeps_identities : {false, true}) {
      SCOPED_TRACE(keeps_identities ? "keeping identities" : "keeping none");
      begin_case();
      FakeToken unreadable = fake_default_token(103);
      unreadable.info_rv = CKR_DEVICE_ERROR;
      fake_module().tokens[103] = unreadable;
      for (std::size_t index = 0; index < scenario.passes.size(); ++index) {
        fake_module().passes.push_back(scenario.passes[index]);
        fake_module().passes.back().interrupt = !scenario.once && index + 1 == scenario.passes.size();
      }
      EXPECT_EQ(events(scenario.once, nullptr, keeps_identities),
                started + (keeps_identities ? scenario.events : nameless_removals(scenario.events)));
      EXPECT_EQ(ended, scenario.end);
      // No PIN: every session opened is one the watch held.
      EXPECT_EQ(session_uses(), std::vector<SessionUse>(fake_module().sessions.size(), held_session));
      EXPECT_EQ(fake_call_count("C_Login"), 0);
      std::string why;
      EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
    }
  }
}

// What a real card would be asked on a pass where nothing changed: a
// C_GetTokenInfo there is an exchange with the card (and its light blinks).
TEST_F(WatchLoop, AnIdlePassAsksNoTokenForItsInformation) {
  FakePass four = listed({1, 2, 3, 4});
  fake_module().passes = {four, four, four, four, four, four};
  fake_module().passes.back().interrupt = true;
  EXPECT_EQ(events(false), started + arrival(1) + arrival(2) + arrival(3) + arrival(4));
  EXPECT_EQ(fake_call_count("C_GetTokenInfo"), 4);  // the four arrivals
  EXPECT_EQ(fake_call_count("C_GetSessionInfo"), 4 * 5);
  EXPECT_EQ(fake_call_count("C_OpenSession"), 4);
  EXPECT_EQ(session_uses(), std::vector<SessionUse>(4, held_session));
  EXPECT_EQ(fake_call_count("C_CloseSession"), 4);  // at the end
  std::string why;
  EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
}

TEST_F(WatchLoop, OnceModeHoldsNoSession) {
  add_pass({1, 2});
  EXPECT_EQ(events(true), started + arrival(1) + arrival(2));
  EXPECT_EQ(fake_call_count("C_OpenSession"), 0);
  EXPECT_EQ(fake_call_count("C_GetSessionInfo"), 0);
}

// Without a session to hold, the token's information is the only way left
// to see a swap: it is read on every pass, and the swap is seen.
TEST_F(WatchLoop, WithoutSessionsTheInformationIsReadEachPassAndASwapIsSeen) {
  const struct {
    const char* name;
    void (*strip)(CryptokiFunctions&);
    int opens;  // C_OpenSession calls: a refusal is not asked again until another token comes
  } modules[] = {
      {"no C_OpenSession", [](CryptokiFunctions& f) { f.C_OpenSession = nullptr; }, 0},
      {"no C_GetSessionInfo", [](CryptokiFunctions& f) { f.C_GetSessionInfo = nullptr; }, 0},
      {"C_OpenSession refused", [](CryptokiFunctions&) { fake_module().open_session_rv = CKR_DEVICE_ERROR; }, 2},
  };
  for (const auto& module : modules) {
    SCOPED_TRACE(module.name);
    begin_case();
    module.strip(functions);
    fake_module().passes = {holding(1, 101), holding(1, 101), holding(1, 102)};
    fake_module().passes.back().interrupt = true;
    EXPECT_EQ(events(false), started + arrival(1, "unknown", 101) + removal(1) + arrival(1, "unknown", 102));
    EXPECT_EQ(fake_call_count("C_GetTokenInfo"), 4);  // arrival, pass 2, pass 3 (the swap), B's arrival
    EXPECT_EQ(fake_call_count("C_GetSessionInfo"), 0);
    EXPECT_EQ(fake_call_count("C_OpenSession"), module.opens);
    std::string why;
    EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
  }
}

// A module that answers C_GetSessionInfo wrongly for a session it still
// keeps: the watch gives the session up, so it closes it (else it stays
// open for the rest of the run), and asks the token, which is the same.
TEST_F(WatchLoop, ASessionGivenUpOnIsClosed) {
  const struct {
    const char* name;
    CK_C_GetSessionInfo answer;
  } answers[] = {
      {"CKR_DEVICE_REMOVED", [](CK_SESSION_HANDLE, CK_SESSION_INFO*) -> CK_RV { return CKR_DEVICE_REMOVED; }},
      {"another slot", [](CK_SESSION_HANDLE session, CK_SESSION_INFO* info) -> CK_RV {
         CryptokiFunctions fake{};
         fake_fill_functions(fake);
         const CK_RV rv = fake.C_GetSessionInfo(session, info);
         info->slotID += 1;
         return rv;
       }},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    begin_case();
    functions.C_GetSessionInfo = answer.answer;
    add_pass({1});
    add_pass({1});
    add_pass({1}, true);
    EXPECT_EQ(events(false), started + arrival(1));
    EXPECT_EQ(fake_call_count("C_OpenSession"), 3);  // the arrival's, then one after each check
    EXPECT_EQ(session_uses(), std::vector<SessionUse>(3, held_session));
    EXPECT_EQ(fake_call_count("C_GetTokenInfo"), 3);
    std::string why;
    EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
  }
}

// The probe logs in on a session of its own; the session held to watch the
// token opens only after the probe has closed it, so that the login ended
// with the token's last session. A token that refused the PIN is not
// offered it again when it comes back after a swap.
TEST_F(WatchLoop, TheHeldSessionOpensAfterTheProbeAndASwapBackIsNotLoggedIntoAgain) {
  fake_module().login_rv = CKR_PIN_INCORRECT;
  fake_module().passes = {holding(1, 101), holding(1, 102), holding(1, 101)};
  fake_module().passes.back().interrupt = true;
  EXPECT_EQ(events(false, "0000"), started + arrival(1, "probe-error 0xA0", 101) + removal(1) +
                                       arrival(1, "probe-error 0xA0", 102) + removal(1) +
                                       arrival(1, "pin-withheld refused-before 0xA0", 101));
  EXPECT_EQ(fake_call_count("C_Login"), 2);  // A once, B once
  EXPECT_EQ(fake_module().login_open_sessions, (std::vector<int>{1, 1}));
  // A's probe and held session, B's, then A's held one: A is not probed again.
  EXPECT_EQ(session_uses(), (std::vector<SessionUse>{probe_session, held_session, probe_session, held_session,
                                                      held_session}));
  std::string why;
  EXPECT_TRUE(fake_probe_invariants_hold(why)) << why;
}

}  // namespace
