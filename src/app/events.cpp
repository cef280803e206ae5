/*
 * Builds JSON mode's events in a JsonLine: every builder goes through event_begin, which must run
 * first because it starts the line, and then appends its own members. The builders leave the line
 * open for the caller to extend and print; only print_memory_error_event ends and prints its own.
 */
#include "app/events.h"

#include "app/version.h"
#include "platform/platform.h"

void event_begin(JsonLine& line, const char* event) {
  json_begin(line);
  json_add_text(line, "event", event);
  json_add_time(line, "time", platform_utc_now());
}

void event_begin_error(JsonLine& line, const char* kind, const char* message) {
  event_begin(line, "error");
  json_add_text(line, "kind", kind);
  json_add_text(line, "message", message);
}

void build_start_event(JsonLine& line, const char* module_path, std::uint32_t interval_ms, bool once,
                       bool pin_given) {
  event_begin(line, "start");
  json_add_text(line, "version", program_version());
  json_add_text(line, "build", program_build());
  json_add_text(line, "module", module_path);
  json_add_number(line, "interval_ms", interval_ms);
  json_add_bool(line, "once", once);
  // Only the flag is passed in, so the PIN's text has no way into this event.
  json_add_bool(line, "pin_given", pin_given);
}

void build_end_event(JsonLine& line, const char* reason) {
  event_begin(line, "end");
  json_add_text(line, "reason", reason);
}

void print_memory_error_event() {
  JsonLine line;
  event_begin_error(line, "memory", "Memory allocation failed");
  json_end_and_print(line);
}
