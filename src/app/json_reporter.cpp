#include "app/json_reporter.h"

#include <cstdio>
#include <variant>

#include "app/json_events.h"
#include "app/json_line.h"
#include "cryptoki/rv_names.h"

namespace {

// One overload per fact: a fact without one does not compile. The facts
// that only pace the text mode print nothing here.

void say(const RunStarted& fact) {
  JsonLine line;
  build_start_event(line, fact.module_path, fact.interval_ms, fact.once, fact.pin_given);
  json_end_and_print(line);
}

void say(const LoadFailed& fact) {
  // The message is cut to what the line can hold; "reason" keeps it whole.
  char message[1024];
  std::snprintf(message, sizeof message, "Failed to load PKCS#11 library: %s (%s)", fact.path, fact.reason);
  JsonLine line;
  event_begin_error(line, "load-failed", message);
  json_add_text(line, "module", fact.path);
  // The system's own words for the code where it has them (Windows);
  // elsewhere the loader's reason is already the system's text.
  const char* reason = fact.diagnosis.message[0] != '\0' ? fact.diagnosis.message : fact.reason;
  json_add_text(line, "reason", reason);
  if (fact.code != 0) {
    json_add_number(line, "code", fact.code);
  }
  json_add_load_diagnosis(line, fact.diagnosis);
  json_end_and_print(line);
}

void say(const ExportsMissing& /*fact*/) {
  JsonLine line;
  event_begin_error(line, "missing-exports", "Library is missing required PKCS#11 export functions");
  json_end_and_print(line);
}

void say(const InitializeFailed& fact) {
  char text[rv_text_size];
  describe_rv(fact.rv, text, sizeof text);
  char message[rv_text_size + 32];
  std::snprintf(message, sizeof message, "C_Initialize failed: %s", text);
  JsonLine line;
  event_begin_error(line, "initialize-failed", message);
  json_add_rv(line, fact.rv);
  json_end_and_print(line);
}

void say(const WatchStarted& /*fact*/) {}

void say(const TokenArrived& /*fact*/) {}

void say(const TokenInfoFailed& fact) {
  char text[rv_text_size];
  describe_rv(fact.rv, text, sizeof text);
  char message[rv_text_size + 32];
  std::snprintf(message, sizeof message, "C_GetTokenInfo failed: %s", text);
  JsonLine line;
  event_begin_error(line, "token-info-failed", message);
  json_add_number(line, "slot", fact.slot);
  json_add_rv(line, fact.rv);
  json_end_and_print(line);
}

void say(const TokenIdentified& /*fact*/) {}

void say(const OaepResult& fact) {
  JsonLine line;
  event_begin(line, "token");
  json_add_identity(line, fact.slot, fact.identity);
  json_add_oaep(line, fact.assessment);
  json_end_and_print(line);
}

void say(const TokenRemoved& fact) {
  JsonLine line;
  event_begin(line, "removed");
  json_add_identity(line, fact.slot, fact.identity);
  json_end_and_print(line);
}

void say(const NoTokenDetected& /*fact*/) {}

void say(const MemoryFailure& /*fact*/) {
  JsonLine line;
  event_begin_error(line, "memory", "Memory allocation failed");
  json_end_and_print(line);
}

void say(const WatchEnded& fact) {
  JsonLine line;
  build_end_event(line, watch_end_word(fact.end));
  json_end_and_print(line);
}

void report_json(void* /*context*/, const Event& event) {
  std::visit([](const auto& fact) { say(fact); }, event);
}

}  // namespace

Reporter json_reporter() {
  return Reporter{nullptr, report_json, true};
}
