// The watch woken by a PC/SC double: a table of what the service does,
// what wakes the loop, how many passes run and what the watch says.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "event_recorder.h"
#include "fake_module.h"
#include "platform/interrupt.h"
#include "platform/pcsc.h"
#include "watch/pass_wake.h"
#include "watch/watch_slots.h"

namespace {

// What the service does on one wait (a call with a timeout above 0; a call
// with 0 asks the states and is answered at once).
enum class Service {
  change,     // a reader or a card changed: success at once
  idle,       // nothing happens: the wait lasts its timeout, or until cancelled
  stop,       // a stop request comes during the wait, which then lasts until cancelled
  at_once,    // success at once, every time from now on, nothing changed
  timeout_at_once,  // SCARD_E_TIMEOUT at once, every time from now on
  stopped,    // SCARD_E_SERVICE_STOPPED, and the set-up refused until `back`
  back,       // (as a set-up) the service answers again; as a wait, like idle
};

struct FakeService {
  std::vector<Service> script;
  std::size_t next = 0;
  bool refuse_set_up = false;  // no service at all
  bool down = false;           // stopped, until the script reaches `back`
  int waits = 0;               // calls with a timeout
  int cancels = 0;
  int set_ups = 0;
  std::mutex lock;
  std::condition_variable cancelled_signal;
  bool cancelled = false;
};
FakeService* service = nullptr;

// The script; once it is over, the double idles through the short waits
// (the follow-ups) and asks a stop on the first long one.
Service next_step(PcscDword timeout_ms) {
  if (service->next >= service->script.size()) {
    return timeout_ms < 5000 ? Service::idle : Service::stop;
  }
  const Service step = service->script[service->next];
  if (step != Service::at_once && step != Service::timeout_at_once) {
    ++service->next;
  }
  return step;
}

PcscLong PCSC_CALL fake_establish(PcscDword, const void*, const void*, PcscContext* context) {
  ++service->set_ups;
  if (service->down && service->next < service->script.size() && service->script[service->next] == Service::back) {
    service->down = false;
    ++service->next;
  }
  if (service->refuse_set_up || service->down) {
    return pcsc_no_service;
  }
  *context = 7;
  return pcsc_success;
}

PcscLong PCSC_CALL fake_release(PcscContext) {
  return pcsc_success;
}

// One reader, named twice over so that the list is checked against its room.
PcscLong PCSC_CALL fake_list(PcscContext, const char*, char* readers, PcscDword* length) {
  static const char names[] = "Virtual Reader 0\0";
  if (readers != nullptr && *length < sizeof names) {
    return pcsc_insufficient_buffer;
  }
  if (readers != nullptr) {
    std::memcpy(readers, names, sizeof names);
  }
  *length = sizeof names;
  return pcsc_success;
}

// Waits until cancelled, or `timeout_ms` when it is not 0.
PcscLong block_until_cancelled(PcscDword timeout_ms) {
  std::unique_lock<std::mutex> held(service->lock);
  const auto limit = std::chrono::milliseconds(timeout_ms != 0 ? timeout_ms : 10000);
  const bool cut = service->cancelled_signal.wait_for(held, limit, [] { return service->cancelled; });
  service->cancelled = false;
  return cut ? pcsc_cancelled : pcsc_timeout;
}

PcscLong PCSC_CALL fake_get_status_change(PcscContext, PcscDword timeout_ms, PcscReaderState* states,
                                          PcscDword count) {
  if (timeout_ms == 0) {
    return pcsc_success;
  }
  ++service->waits;
  switch (next_step(timeout_ms)) {
    case Service::change:
      states[count - 1].event_state = (states[count - 1].current_state + 0x10000) | pcsc_state_changed;
      return pcsc_success;
    case Service::idle:
    case Service::back:
      return block_until_cancelled(timeout_ms);
    case Service::stop:
      handle_interrupt(SIGINT);
      return block_until_cancelled(0);
    case Service::at_once:
      return pcsc_success;
    case Service::timeout_at_once:
      return pcsc_timeout;
    case Service::stopped:
      service->down = true;
      return pcsc_service_stopped;
  }
  return pcsc_success;
}

PcscLong PCSC_CALL fake_cancel(PcscContext) {
  const std::lock_guard<std::mutex> held(service->lock);
  ++service->cancels;
  service->cancelled = true;
  service->cancelled_signal.notify_all();
  return pcsc_success;
}

// pcsc-lite has no started event.
const PcscFunctions fake_pcsc{fake_establish, fake_release, fake_list, fake_get_status_change, fake_cancel, nullptr,
                              nullptr};

FakePass listed(std::initializer_list<CK_SLOT_ID> slots) {
  FakePass pass;
  for (CK_SLOT_ID slot : slots) {
    pass.slots.push_back(FakeSlot{slot, true, CKR_OK});
  }
  return pass;
}

class PcscWake : public testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    fake_fill_functions(functions);
    functions.C_GetMechanismList = nullptr;
    functions.C_GetMechanismInfo = nullptr;
    stop_requested.store(0);
    platform_install_interrupt_handler(handle_interrupt);
  }
  void TearDown() override {
    stop_requested.store(0);
    service = nullptr;
  }

  CryptokiFunctions functions{};
};

// The arrival of the fake's default token in `slot` (event_lines), its
// verdict from a module without a mechanism list.
std::string arrival(CK_SLOT_ID slot) {
  const std::string id = std::to_string(slot);
  return "arrived " + id + "\nidentified " + id + " SN" + id + "\noaep " + id + " unknown\n";
}

TEST_F(PcscWake, WhatWakesTheLoopHowManyPassesRunAndWhatItSays) {
  const std::string unavailable = "pcsc-unavailable 0x8010001E\n";
  const std::string available = "pcsc-available\n";
  const struct {
    const char* name;
    std::vector<Service> script;
    std::vector<FakePass> passes;  // the last one repeats
    std::uint32_t interval_ms;
    bool no_service;
    bool in_use;           // what the start says
    int passes_run;        // listings
    int most_waits;        // PC/SC waits at most (a wait that returns at once must not spin)
    std::vector<std::string> said;  // the PC/SC events (event_lines), in order
    std::vector<CK_SLOT_ID> tokens;  // the arrivals, in order
  } cases[] = {
      {"a reader event mid-interval brings a pass at once and its follow-ups",
       {Service::change},
       {listed({}), listed({2})}, 600000, false, true, 5, 5, {}, {2}},
      {"a card event, and a module that lists the token only later: a follow-up finds it",
       {Service::change},
       {listed({}), listed({}), listed({}), listed({1})}, 600000, false, true, 5, 5, {}, {1}},
      {"no service: the timer alone, and no event",
       {}, {listed({}), listed({}), listed({3})}, 1, true, false, 4, 0, {}, {3}},
      {"the service stopped and back: said both times, the timer in between",
       {Service::stopped, Service::back, Service::change},
       {listed({})}, 600000, false, true, 5, 6, {unavailable, available}, {}},
      {"a wait that returns at once for ever: at most one wait a pass",
       {Service::at_once}, {listed({})}, 600000, false, true, 0, 0, {}, {}},
      {"a time-out that comes at once for ever: the timer serves",
       {Service::timeout_at_once}, {listed({}), listed({4})}, 30, false, true, 0, 0, {}, {4}},
      {"a stop request during the wait cancels it", {}, {listed({5})}, 600000, false, true, 1, 1, {}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    FakeService fake;
    service = &fake;
    fake.script = c.script;
    fake.refuse_set_up = c.no_service;
    for (const FakePass& pass : c.passes) {
      fake_module().passes.push_back(pass);
    }
    PassWake wake;
    EXPECT_EQ(pass_wake_open(wake, &fake_pcsc, -1), c.in_use);
    wake.retry_ms = 1;
    // The timer-only cases end after their passes: a stop comes with the
    // pass after the last one listed.
    if (c.no_service || (!c.script.empty() && c.script.front() == Service::timeout_at_once)) {
      FakePass last = c.passes.back();
      last.interrupt = true;
      fake_module().passes.push_back(last);
    }
    if (c.script.size() == 1 && c.script.front() == Service::at_once) {
      FakePass last = c.passes.back();
      for (int pass = 0; pass < 6; ++pass) {
        fake_module().passes.push_back(last);
      }
      last.interrupt = true;
      fake_module().passes.push_back(last);
    }
    RunContext run;
    EventRecorder recorder;
    // Keeping identities, as JSON does, the only form that says the PC/SC
    // events.
    const WatchEnd end =
        watch_slots(functions, run, c.interval_ms, false, nullptr, recording_reporter(recorder, true), &wake);
    const std::string events = event_lines(recorder);
    pass_wake_close(wake);
    EXPECT_EQ(end, WatchEnd::interrupt);
    const int passes = static_cast<int>(fake_module().passes_begun);
    if (c.passes_run != 0) {
      EXPECT_EQ(passes, c.passes_run);
    }
    // However the service answers, a pass is never more than one wait.
    EXPECT_LE(fake.waits, c.most_waits != 0 ? c.most_waits : passes + 1) << events;
    // The whole run: the start, then what PC/SC did or the arrivals (no
    // case has both), and no removal.
    std::string expected = "started " + std::to_string(c.interval_ms) + "\n";
    for (const std::string& line : c.said) {
      expected += line;
    }
    for (CK_SLOT_ID slot : c.tokens) {
      expected += arrival(slot);
    }
    EXPECT_EQ(events, expected);
    if (std::string(c.name).find("stop request") != std::string::npos) {
      EXPECT_GE(fake.cancels, 1);
    }
    TearDown();
  }
}

}  // namespace
