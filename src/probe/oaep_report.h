// The OAEP lines of a token's information block, and the verdict they show.
#pragma once

#include <cstddef>

#include "app/json_line.h"
#include "cryptoki/module_loader.h"
#include "cryptoki/rv_names.h"
#include "probe/probe_result.h"

enum OaepVerdictKind {
  OAEP_SUPPORTED,      // "Supported"
  OAEP_NOT_SUPPORTED,  // "Not Support"
  OAEP_PROBE_ERROR,    // "probe error (<rv>)"
  OAEP_UNKNOWN,        // "unknown (mechanism list unavailable)"
};

// "probe error (" and ")" around describe_rv's text, and the NUL.
inline constexpr std::size_t oaep_verdict_text_size = rv_text_size + 16;

struct OaepVerdict {
  OaepVerdictKind kind;
  CK_RV rv;  // the deciding variant's value for OAEP_PROBE_ERROR; else CKR_OK
  char text[oaep_verdict_text_size];  // as printed after "OAEP Algorithm"
};

// The probe's verdict: OAEP_SUPPORTED when any variant passed, else
// OAEP_NOT_SUPPORTED when every variant's mechanism was refused, else
// OAEP_PROBE_ERROR with the value of the first variant (in the order they
// are tried) whose status is neither of those two.
OaepVerdict decide_verdict(const ProbeResult& result);

// Where a token's verdict comes from.
enum OaepSource {
  OAEP_SOURCE_PROBE,           // the probe ran with the user's PIN
  OAEP_SOURCE_MECHANISM_LIST,  // no PIN: the module's mechanism list
};

// Everything the OAEP lines of a token show; `probe` is filled only for
// OAEP_SOURCE_PROBE.
struct OaepAssessment {
  OaepSource source;
  OaepVerdict verdict;
  ProbeResult probe;
};

// With a non-empty PIN, runs the probe; without one (null or empty), decides
// from the module's mechanism list. `pin` may be null. Prints nothing.
void assess_oaep_support(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin,
                         OaepAssessment& assessment);

// Prints the verdict line and, when a variant passed, the demo block.
void print_oaep_report(const OaepAssessment& assessment);

// Adds the "oaep" object of a token event: "verdict", "source" and, for the
// probe, "variants" (one object per hash: "hash", "status", "rv", "rv_name",
// and "road" for a variant that passed) and "demo_ciphertext_length" when a
// variant passed.
void json_add_oaep(JsonLine& line, const OaepAssessment& assessment);

// The word a token event shows for a variant's status, e.g. "supported";
// "unknown" for a value no status has.
const char* variant_status_word(VariantStatus status);

// assess_oaep_support, then print_oaep_report.
void report_oaep_support(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin);
