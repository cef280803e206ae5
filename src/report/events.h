// What happened, as facts: the layers below the top one build these and
// hand them to a reporter (report/reporter.h); the reporters in app/ say
// them as text or as JSON Lines. A fact holds no words of either form.
//
// A new event is one fact type here, added to Event below, one overload in
// each reporter (app/text_reporter.cpp, app/json_reporter.cpp: a reporter
// without one does not compile) and a test.
//
// Facts that point at something (a text, an identity, an assessment) point
// at the reporting caller's storage, valid during the report call only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "cryptoki/cryptoki.h"
#include "cryptoki/load_diagnosis.h"
#include "cryptoki/token_uri.h"
#include "platform/heap_text.h"
#include "platform/platform.h"
#include "probe/oaep_report.h"
#include "report/token_details.h"

// The longest text a token field keeps, and its NUL.
inline constexpr std::size_t token_field_text_size = 66;
// "255.255" and its NUL.
inline constexpr std::size_t firmware_text_size = 8;

// A token's identity as the text mode shows it, and the URI that names it,
// kept from its arrival for the removal event.
struct CleanedIdentity {
  bool known;  // false when C_GetTokenInfo failed (or was not kept): the texts are then empty
  char label[token_field_text_size];
  char manufacturer[token_field_text_size];
  char model[token_field_text_size];
  char serial[token_field_text_size];
  char firmware[firmware_text_size];  // "1.00": major, then minor in two digits at least
  char uri[token_uri_capacity];       // build_token_uri of the raw fields, not of the texts above
};

// Why the watch loop returned.
enum class WatchEnd {
  once,       // once mode, after its pass
  interrupt,  // the stop flag (platform/interrupt.h)
  memory,     // an allocation failed
  list_failed,  // once mode, and its listing failed (SlotListFailed reported)
  output_lost,  // standard output cannot be written (a full disk, a closed descriptor, a reader gone, seen at a write or while idle)
};

// The run begins (main, before the module is loaded).
struct RunStarted {
  const char* module_path;
  std::uint32_t interval_ms;
  bool once;
  bool pin_given;  // a non-empty PIN
  bool pcsc_wake;  // PC/SC changes wake the watch (beside the timer, in watch mode)
};

// The module did not load (cryptoki/module_loader.h, LoadOutcome::load_failed).
struct LoadFailed {
  const char* path;        // as given
  const HeapText& reason;  // the system's text (LoadResult::reason): may be empty; not ok when it was lost
  std::uint32_t code;      // the system's error code where it has one (Windows), else 0
  bool not_handed_over;    // a cut-short file, never handed to the system
  const LoadDiagnosis& diagnosis;  // why, as far as the tool found out (cryptoki/load_diagnosis.h)
};

// The module loaded but lacks required entry points (LoadOutcome::exports_missing).
struct ExportsMissing {};

// C_Initialize failed with `rv` (neither CKR_OK nor _ALREADY_INITIALIZED).
struct InitializeFailed {
  CK_RV rv;
};

// The watch loop starts polling every `interval_ms`.
struct WatchStarted {
  std::uint32_t interval_ms;
};

// A slot has gained a token; one of TokenInfoFailed or TokenIdentified
// follows, and after TokenIdentified an OaepResult.
struct TokenArrived {
  CK_SLOT_ID slot;
};

// C_GetTokenInfo failed for the token that has just arrived.
struct TokenInfoFailed {
  CK_SLOT_ID slot;
  CK_RV rv;
};

// The arrived token's identity and details, read before its OAEP
// assessment runs.
struct TokenIdentified {
  CK_SLOT_ID slot;
  const CleanedIdentity& identity;
  const TokenDetails& details;
};

// The arrived token's OAEP assessment: the last fact of its arrival.
struct OaepResult {
  CK_SLOT_ID slot;
  const CleanedIdentity& identity;
  const TokenDetails& details;
  const OaepAssessment& assessment;
  const PlatformUtcTime& seen;  // when the listing that found the token ended
  std::uint64_t probe_ms;       // how long the assessment took (the monotonic clock)
};

// A slot has lost its token. `identity` is the one seen at its arrival
// when the reporter keeps identities (Reporter::keeps_identities), else one
// with known false.
struct TokenRemoved {
  CK_SLOT_ID slot;
  const CleanedIdentity& identity;
};

// A listing of the slots failed, and the watch takes it for no news: the
// slots known before stay known. Reported when the listing starts to fail
// and when it fails in another way, not on every pass while it keeps
// failing alike. `rv` is the failing C_GetSlotList call's answer, or CKR_OK
// when the call answered a count above what the loop takes: `count` slots
// claimed, more than `limit` (the loop's cap, or the room the second call
// was given).
struct SlotListFailed {
  CK_RV rv;
  CK_ULONG count;
  CK_ULONG limit;
};

// The first listing that worked after SlotListFailed, `failed_passes`
// passes later.
struct SlotListRecovered {
  std::uint64_t failed_passes;
};

// Once mode found no token.
struct NoTokenDetected {};

// An allocation failed; the watch loop ends with WatchEnd::memory.
struct MemoryFailure {};

// PC/SC no longer wakes the watch (its set-up or a wait failed with `rv`,
// a PC/SC code such as 0x8010001D): the timer alone does until it works
// again. Not said when PC/SC did not work at the start (RunStarted says so).
struct PcscUnavailable {
  std::uint32_t rv;
};

// PC/SC wakes the watch again after PcscUnavailable, or for the first time
// after a start without it.
struct PcscAvailable {};

// The run ends (main, after C_Finalize and the unload).
struct WatchEnded {
  WatchEnd end;
};

using Event = std::variant<RunStarted, LoadFailed, ExportsMissing, InitializeFailed, WatchStarted, TokenArrived,
                           TokenInfoFailed, TokenIdentified, OaepResult, TokenRemoved, NoTokenDetected,
                           MemoryFailure, WatchEnded, SlotListFailed, SlotListRecovered, PcscUnavailable, PcscAvailable>;
