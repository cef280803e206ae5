// The words of JSON mode: the builders the JSON reporter (json_reporter.h)
// makes its lines with, one JSON line per event. Every event is an object
// whose first members are "event" (its name) and "time" (UTC, RFC 3339 with
// milliseconds, taken when the event is built).
//
// Error events carry "kind", one word for what failed, and "message", the
// text mode's line without its "[!] " mark; some kinds add members:
//   "load-failed"        "reason" (the system's text: on Windows its
//                        message for the code), on Windows "code" (the
//                        LoadLibrary error code), "module", "diagnosis"
//                        (json_add_load_diagnosis); its "message" comes
//                        last, so that "reason" has the line's room
//   "missing-exports"    -
//   "initialize-failed"  "rv", "rv_name"
//   "token-info-failed"  "slot", "rv", "rv_name"
//   "slot-list-failed"   "rv", "rv_name" for a failed C_GetSlotList call;
//                        "count", "limit" for a count above what the
//                        watch takes
//   "memory"             -
// The builders below begin a line and add their members; the caller may add
// more, then prints it with json_end_and_print.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/json_line.h"
#include "app/text_pieces.h"
#include "probe/oaep_report.h"
#include "report/events.h"

// json_begin, then "event" and "time" (now).
void event_begin(JsonLine& line, const char* event);

// An "error" event with its "kind" and "message".
void event_begin_error(JsonLine& line, const char* kind, const char* message);
void event_begin_error(JsonLine& line, const char* kind, const TextPieces& message);

// A string member made of the text's pieces (json_add_text_pieces).
void json_add_pieces(JsonLine& line, const char* key, const TextPieces& text);

// The "start" event: "module" (whole, or left out when it does not fit),
// "interval_ms", "once", "pin_given" and "wake": what ends the wait between
// passes, [] in once mode, else "timer" and, when PC/SC is in use, "pcsc".
void build_start_event(JsonLine& line, const char* module_path, std::uint32_t interval_ms, bool once,
                       bool pin_given, bool pcsc_wake);

// The name of a PC/SC answer (SCARD_E_NO_SERVICE and the like), null for
// one without a name here.
const char* pcsc_code_name(std::uint32_t code);

// The "end" event: "reason" ("once", "interrupt" or "memory").
void build_end_event(JsonLine& line, const char* reason);

// Adds "rv" (the number) and "rv_name" (rv_name's text, or null) to `line`.
void json_add_rv(JsonLine& line, CK_RV rv);

// Adds "slot", then "label", "manufacturer", "model", "serial",
// "firmware" (an empty text stays empty) and "uri" (written whole or left
// out); each null when the identity is not known.
void json_add_identity(JsonLine& line, CK_SLOT_ID slot, const CleanedIdentity& identity);

// Adds the "oaep" object of a token event: "verdict", "source" and, for the
// probe, "variants" (one object per hash: "hash", "status", "rv", "rv_name",
// and "road" for a variant that passed) and "demo_ciphertext_length" when a
// variant passed.
void json_add_oaep(JsonLine& line, const OaepAssessment& assessment);

// Adds a token's details after its "oaep": "reader" (null when unknown:
// "description", "manufacturer", "flags", "hardware_version",
// "firmware_version"), "pin" ("user", "so": the PIN flags as booleans;
// "min_length", "max_length", "lengths_out_of_order"), "flags" (the words
// of the token's flags; "other_flags" for bits without one), "sessions",
// "memory" ("public", "private": "total", "free", "free_above_total"),
// "hardware_version", "clock" (null without CKF_CLOCK_ON_TOKEN) and "rsa"
// ("key_pair_gen", "oaep": "offered", and for a mechanism offered
// "min_bits", "max_bits", "out_of_order", "likely_bytes", "flags"). A
// counter is a number, null for CK_UNAVAILABLE_INFORMATION, or
// "unlimited" (the most sessions, CK_EFFECTIVELY_INFINITE).
void json_add_token_details(JsonLine& line, const TokenDetails& details);

// Adds the "diagnosis" object of a "load-failed" event: "kind"
// (load_problem_name), then the members of that kind:
//   not-there           "what" (not_there_name); "searched" for a bare name
//   not-a-library       "what" (not_a_library_name); "format" ("pe", "elf")
//                       when the file starts as one; "size" and
//                       "expected_size" when it is cut short
//   wrong-architecture  "module_architecture", "module_bits",
//                       "module_machine" (for another processor),
//                       "program_architecture", "program_bits",
//                       "usual_folders" and "other_version" when known
//   missing-dependency  "dependency"; "searched" where the tool looked
//   other               -
// and "redirected_to" whenever Windows swapped System32 for SysWOW64.
// "searched" is the folders in order, "; " between them. Its long texts
// ("searched", "usual_folders", and the paths "other_version", "found",
// "redirected_to") leave `keep` bytes free behind them, and the room of
// the facts that follow them: the list and the words are cut, a path is
// left out, and the facts stay. A diagnosis the heap cut short
// (heap_refused) gives the line "truncated".
void json_add_load_diagnosis(JsonLine& line, const LoadDiagnosis& diagnosis, std::size_t keep = 0);

// The bytes the "diagnosis" member takes in a line, its comma included,
// with its long texts left out: the room its facts need.
std::size_t json_load_diagnosis_facts_size(const LoadDiagnosis& diagnosis);

// The words of the outcomes, each an exhaustive switch (a new enumerator
// without its word is a -Wswitch warning): null, or "unknown" for a
// variant's status, for a value no enumerator has.
// A variant's status, e.g. "supported".
const char* variant_status_word(VariantStatus status);
// A decryption road, e.g. "single-part"; null for VariantRoad::none.
const char* road_word(VariantRoad road);

// Why a check against the standard did not run ("no-round-trip",
// "no-modulus-or-exponent", "raw-refused", "no-oaep-decryption",
// "digest-self-test-failed", "no-resources"); null for a check that ran.
const char* check_not_run_word(StandardCheck check);
// The "end" event's reason: "once", "interrupt" or "memory".
const char* watch_end_word(WatchEnd end);
// "x86", "x64", "arm", "arm64", "other"; null for unknown.
const char* architecture_word(CpuArchitecture architecture);
// "pe", "elf"; null for none.
const char* module_format_word(ModuleFileFormat format);
