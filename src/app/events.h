// The events of JSON mode, one JSON line each. Every event is an object
// whose first members are "event" (its name) and "time" (UTC, RFC 3339 with
// milliseconds, taken when the event is built).
//
// Error events carry "kind", one word for what failed, and "message", the
// text mode's line without its "[!] " mark; some kinds add members:
//   "load-failed"        "module", "reason" (the system's text) and, on
//                        Windows, "code" (the LoadLibrary error code)
//   "missing-exports"    -
//   "initialize-failed"  "rv", "rv_name"
//   "token-info-failed"  "slot", "rv", "rv_name"
//   "memory"             -
// The builders below begin a line and add their members; the caller may add
// more, then prints it with json_end_and_print.
#pragma once

#include <cstdint>

#include "app/json_line.h"

// json_begin, then "event" and "time" (now).
void event_begin(JsonLine& line, const char* event);

// An "error" event with its "kind" and "message".
void event_begin_error(JsonLine& line, const char* kind, const char* message);

// The "start" event: "version" and "build" (this program's, as --version
// names them), "module", "interval_ms", "once" and "pin_given".
void build_start_event(JsonLine& line, const char* module_path, std::uint32_t interval_ms, bool once,
                       bool pin_given);

// The "end" event: "reason" ("once", "interrupt" or "memory").
void build_end_event(JsonLine& line, const char* reason);

// The error event of a failed allocation, printed.
void print_memory_error_event();
