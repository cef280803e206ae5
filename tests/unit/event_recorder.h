// A reporter for the tests of the watch loop and the probe: it keeps each
// event with its facts, so that a case says what happened rather than how
// the text mode words it. The words are covered once, in the reporters' own
// tests (events_test.cpp) and the command-line cases (tests/cli).
//
// A fact points at its caller's storage during its report only: the
// recorder copies what it keeps.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "report/reporter.h"

// The place of `Fact` in Event: the kind a recorded event has.
template <typename Fact, std::size_t index = 0>
constexpr std::size_t event_kind() {
  if constexpr (std::is_same_v<std::variant_alternative_t<index, Event>, Fact>) {
    return index;
  } else {
    return event_kind<Fact, index + 1>();
  }
}

struct RecordedEvent {
  std::size_t kind;                 // event_kind of the fact
  CK_SLOT_ID slot = 0;              // the token events
  CK_RV rv = CKR_OK;                // TokenInfoFailed, SlotListFailed
  CK_ULONG count = 0;               // SlotListFailed: the count claimed
  CK_ULONG limit = 0;               // SlotListFailed: the room it was held against
  std::uint64_t failed_passes = 0;  // SlotListRecovered
  std::uint32_t interval_ms = 0;    // WatchStarted
  std::uint32_t pcsc_code = 0;      // PcscUnavailable
  CleanedIdentity identity{};       // TokenIdentified, OaepResult, TokenRemoved
  TokenDetails details{};           // TokenIdentified, OaepResult
  OaepAssessment assessment{};      // OaepResult
};

struct EventRecorder {
  std::vector<RecordedEvent> events;

  // The recorded events of `Fact`'s kind, in order.
  template <typename Fact>
  std::vector<RecordedEvent> of() const {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& event : events) {
      if (event.kind == event_kind<Fact>()) {
        found.push_back(event);
      }
    }
    return found;
  }
};

namespace event_recorder_detail {

struct Copy {
  RecordedEvent& to;

  void operator()(const WatchStarted& fact) { to.interval_ms = fact.interval_ms; }
  void operator()(const TokenArrived& fact) { to.slot = fact.slot; }
  void operator()(const TokenInfoFailed& fact) {
    to.slot = fact.slot;
    to.rv = fact.rv;
  }
  void operator()(const TokenIdentified& fact) {
    to.slot = fact.slot;
    to.identity = fact.identity;
    to.details = fact.details;
  }
  void operator()(const OaepResult& fact) {
    to.slot = fact.slot;
    to.identity = fact.identity;
    to.details = fact.details;
    to.assessment = fact.assessment;
  }
  void operator()(const TokenRemoved& fact) {
    to.slot = fact.slot;
    to.identity = fact.identity;
  }
  void operator()(const SlotListFailed& fact) {
    to.rv = fact.rv;
    to.count = fact.count;
    to.limit = fact.limit;
  }
  void operator()(const SlotListRecovered& fact) { to.failed_passes = fact.failed_passes; }
  void operator()(const PcscUnavailable& fact) { to.pcsc_code = fact.rv; }
  // The rest carry nothing the watch and probe tests ask about.
  template <typename Fact>
  void operator()(const Fact&) {}
};

inline void record(void* context, const Event& event) {
  auto& recorder = *static_cast<EventRecorder*>(context);
  RecordedEvent recorded{event.index()};
  std::visit(Copy{recorded}, event);
  recorder.events.push_back(recorded);
}

}  // namespace event_recorder_detail

// A Reporter that appends every event to `recorder`. `keeps_identities` as
// the reporter the case stands for: false like the text mode's, true like
// JSON's (a removal then names the identity its arrival showed).
inline Reporter recording_reporter(EventRecorder& recorder, bool keeps_identities = false) {
  return Reporter{&recorder, event_recorder_detail::record, keeps_identities};
}

// A verdict in short: its kind, and the reason a PIN was withheld or the
// module's answer where it has them ("probe-error 0xA0", "pin-withheld
// refused-before 0xA0", "unknown", ...).
inline std::string verdict_summary(const OaepVerdict& verdict) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(verdict.rv));
  switch (verdict.kind) {
    case OaepVerdictKind::supported: return "supported";
    case OaepVerdictKind::not_supported: return "not-supported";
    case OaepVerdictKind::probe_error: return std::string("probe-error ") + hex;
    case OaepVerdictKind::unknown: return "unknown";
    case OaepVerdictKind::not_initialized: return "not-initialized";
    case OaepVerdictKind::nonstandard: return "nonstandard";
    case OaepVerdictKind::key_too_large: return "key-too-large";
    case OaepVerdictKind::pin_withheld:
      switch (verdict.withheld) {
        case PinWithheld::no: return "pin-withheld ?";
        case PinWithheld::locked: return "pin-withheld locked";
        case PinWithheld::final_try: return "pin-withheld final-try";
        case PinWithheld::refused_before: return std::string("pin-withheld refused-before ") + hex;
        case PinWithheld::refusals_full: return "pin-withheld refusals-full";
      }
  }
  return "?";
}

// The run in short, one line an event: its kind and the facts that tell
// events of a kind apart ("arrived 1", "identified 1 SN1", "oaep 1 unknown",
// "removed 1 SN1", "list-failed rv 0x30", "pcsc-unavailable 0x8010001E",
// ...). For comparing a run with the one a case expects in one assertion,
// with a readable difference.
inline std::string event_lines(const EventRecorder& recorder) {
  std::string lines;
  char hex[32];
  for (const RecordedEvent& event : recorder.events) {
    const std::string slot = std::to_string(event.slot);
    const std::string serial = event.identity.known ? std::string(" ") + event.identity.serial : "";
    if (event.kind == event_kind<WatchStarted>()) {
      lines += "started " + std::to_string(event.interval_ms);
    } else if (event.kind == event_kind<TokenArrived>()) {
      lines += "arrived " + slot;
    } else if (event.kind == event_kind<TokenInfoFailed>()) {
      std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(event.rv));
      lines += "info-failed " + slot + " " + hex;
    } else if (event.kind == event_kind<TokenIdentified>()) {
      lines += "identified " + slot + serial;
    } else if (event.kind == event_kind<OaepResult>()) {
      lines += "oaep " + slot + " " + verdict_summary(event.assessment.verdict);
    } else if (event.kind == event_kind<TokenRemoved>()) {
      lines += "removed " + slot + serial;
    } else if (event.kind == event_kind<SlotListFailed>()) {
      std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(event.rv));
      lines += event.rv != CKR_OK ? std::string("list-failed rv ") + hex
                                  : "list-failed count " + std::to_string(event.count) + " limit " +
                                        std::to_string(event.limit);
    } else if (event.kind == event_kind<SlotListRecovered>()) {
      lines += "recovered " + std::to_string(event.failed_passes);
    } else if (event.kind == event_kind<PcscUnavailable>()) {
      std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(event.pcsc_code));
      lines += std::string("pcsc-unavailable ") + hex;
    } else if (event.kind == event_kind<PcscAvailable>()) {
      lines += "pcsc-available";
    } else if (event.kind == event_kind<NoTokenDetected>()) {
      lines += "no-token";
    } else if (event.kind == event_kind<MemoryFailure>()) {
      lines += "memory";
    } else {
      lines += "kind " + std::to_string(event.kind);
    }
    lines += "\n";
  }
  return lines;
}
