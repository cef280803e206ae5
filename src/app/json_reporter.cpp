#include "app/json_reporter.h"

#include <cerrno>
#include <iterator>
#include <variant>

#include "app/console.h"
#include "app/json_events.h"
#include "app/json_line.h"
#include "app/load_words.h"
#include "app/text_reporter.h"
#include "platform/platform.h"

namespace {

// One overload per fact, which builds the fact's line into `line`: a fact
// without one does not compile. The facts that only pace the text mode
// leave `line` unbegun, and nothing is written for them.

void say(JsonLine& line, const RunStarted& fact) {
  build_start_event(line, fact.module_path, fact.interval_ms, fact.once, fact.pin_given, fact.pcsc_wake);
}

// The bytes that a failed load's "package" member takes in a line, its
// comma included; 0 without one (a null `package`). The same for its "code".
std::size_t package_size(const char* package) {
  if (package == nullptr) {
    return 0;
  }
  JsonLine scratch{};
  json_begin(scratch);
  json_add_text(scratch, "package", package);
  return scratch.length;  // its "{" stands for the member's comma
}

std::size_t code_size(const LoadFailed& fact) {
  if (fact.code == 0) {
    return 0;
  }
  JsonLine scratch{};
  json_begin(scratch);
  json_add_number(scratch, "code", fact.code);
  return scratch.length;
}

void say(JsonLine& line, const LoadFailed& fact) {
  // "reason" first, so that the system's text has the line's room; the
  // path, whole or not at all, the diagnosis, and the text mode's message,
  // cut to what is left, after it. When the texts are long (they all hold
  // the path), they are cut and the facts kept: the reason takes at most
  // half the room the facts (the code, the diagnosis's facts, the package)
  // leave, the path is left out unless it fits with them, the diagnosis's
  // own texts take what is left, and the message the rest.
  event_begin(line, "error");
  json_add_text(line, "kind", "load-failed");
  // A path too long for the system: the diagnosis, a few bytes, first.
  const bool too_long = fact.diagnosis.kind == LoadProblem::path_too_long;
  if (too_long) {
    json_add_load_diagnosis(line, fact.diagnosis);
  }
  const char* package = default_module_package(fact);
  const std::size_t package_room = package_size(package);
  const std::size_t after_path = (too_long ? 0 : json_load_diagnosis_facts_size(fact.diagnosis)) + package_room;
  const std::size_t facts = code_size(fact) + after_path;
  const std::size_t room = json_room(line);
  const std::size_t for_texts = room > facts ? room - facts : 0;
  // The system's own words for the code where it has them (Windows);
  // elsewhere the loader's reason is already the system's text.
  LoadReasonWords reason;
  load_reason_words(fact, reason);
  if (fact.diagnosis.message.length != 0) {
    json_add_text_keeping(line, "reason", heap_text_string(fact.diagnosis.message), facts + for_texts / 2);
  } else {
    json_add_text_pieces_keeping(line, "reason", reason.pieces, std::size(reason.pieces), facts + for_texts / 2);
  }
  if (!heap_text_ok(fact.reason)) {
    json_mark_left_out(line);  // the system's text was lost
  }
  if (fact.code != 0) {
    json_add_number(line, "code", fact.code);
  }
  json_add_whole_text_keeping(line, "module", fact.path, after_path);
  if (!too_long) {
    json_add_load_diagnosis(line, fact.diagnosis, package_room);
  }
  if (package != nullptr) {
    json_add_text(line, "package", package);
  }
  const char* const message[] = {"Failed to load PKCS#11 library: ", fact.path, " (", reason.pieces[0],
                                 reason.pieces[1], ")"};
  json_add_text_pieces(line, "message", message, std::size(message));
}

void say(JsonLine& line, const ExportsMissing& /*fact*/) {
  event_begin_error(line, "missing-exports", "Library is missing required PKCS#11 export functions");
}

void say(JsonLine& line, const InitializeFailed& fact) {
  PieceTexts texts;
  event_begin_error(line, "initialize-failed", describe_call_failure("C_Initialize", fact.rv, texts));
  json_add_rv(line, fact.rv);
}

void say(JsonLine& /*line*/, const WatchStarted& /*fact*/) {}

void say(JsonLine& /*line*/, const TokenArrived& /*fact*/) {}

void say(JsonLine& line, const TokenInfoFailed& fact) {
  PieceTexts texts;
  event_begin_error(line, "token-info-failed", describe_call_failure("C_GetTokenInfo", fact.rv, texts));
  json_add_number(line, "slot", fact.slot);
  json_add_rv(line, fact.rv);
}

void say(JsonLine& /*line*/, const TokenIdentified& /*fact*/) {}

void say(JsonLine& line, const OaepResult& fact) {
  event_begin(line, "token");
  json_add_identity(line, fact.slot, fact.identity);
  json_add_time(line, "seen", fact.seen);
  json_add_number(line, "probe_ms", fact.probe_ms);
  json_add_oaep(line, fact.assessment);
  json_add_token_details(line, fact.details);
}

void say(JsonLine& line, const TokenRemoved& fact) {
  event_begin(line, "removed");
  json_add_identity(line, fact.slot, fact.identity);
}

void say(JsonLine& /*line*/, const NoTokenDetected& /*fact*/) {}

void say(JsonLine& line, const MemoryFailure& /*fact*/) {
  event_begin_error(line, "memory", "Memory allocation failed");
}

void say(JsonLine& line, const WatchEnded& fact) {
  build_end_event(line, watch_end_word(fact.end));
}

void say(JsonLine& line, const SlotListFailed& fact) {
  PieceTexts texts;
  event_begin_error(line, "slot-list-failed", describe_slot_list_failure(fact, texts));
  if (fact.rv != CKR_OK) {
    json_add_rv(line, fact.rv);
  } else {
    json_add_number(line, "count", fact.count);
    json_add_number(line, "limit", fact.limit);
  }
}

void say(JsonLine& line, const SlotListRecovered& fact) {
  event_begin(line, "slot-list-recovered");
  json_add_number(line, "failed_passes", fact.failed_passes);
}

void say(JsonLine& line, const PcscUnavailable& fact) {
  event_begin(line, "pcsc-unavailable");
  json_add_number(line, "code", fact.rv);
  json_add_text(line, "code_name", pcsc_code_name(fact.rv));
}

void say(JsonLine& line, const PcscAvailable& /*fact*/) {
  event_begin(line, "pcsc-available");
}

// Builds the fact's line and writes it: to the standard output the tool
// kept for itself (`context`, a PlatformKeptOutput) when there is one, else
// to standard output. Nothing once the output is lost (app/console.h).
void report_json(void* context, const Event& event) {
  if (console_output_lost()) {
    return;
  }
  JsonLine line{};
  std::visit([&line](const auto& fact) { say(line, fact); }, event);
  if (line.depth == 0) {
    return;
  }
  const char* text = json_finish(line);
  const auto* kept = static_cast<const PlatformKeptOutput*>(context);
  if (kept == nullptr) {
    console_write_line(text);
    return;
  }
  errno = 0;
  if (!platform_write_kept_line(*kept, text)) {
    console_note_lost_output(errno != 0 ? errno : EIO);
  }
}

}  // namespace

Reporter json_reporter(const PlatformKeptOutput* kept) {
  return Reporter{const_cast<PlatformKeptOutput*>(kept), report_json, true};
}
