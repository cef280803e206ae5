// The OAEP verdict of a token, and what it was decided from: the facts the
// reporters (app/) show in a token's information block or event.
#pragma once

#include <cstddef>

#include "cryptoki/module_loader.h"
#include "cryptoki/rv_names.h"
#include "probe/probe_result.h"

enum class OaepVerdictKind {
  supported,      // "Supported"
  not_supported,  // "Not Support"
  probe_error,    // "probe error (<rv>)"
  unknown,        // "unknown (mechanism list unavailable)"
  not_initialized,  // a PIN was given, but the token's CKF_TOKEN_INITIALIZED is off: no probe; no text here
};

// "probe error (" and ")" around describe_rv's text, and the NUL.
inline constexpr std::size_t oaep_verdict_text_size = rv_text_size + 16;

struct OaepVerdict {
  OaepVerdictKind kind;
  CK_RV rv;  // the deciding variant's value for OaepVerdictKind::probe_error; else CKR_OK
  char text[oaep_verdict_text_size];  // as printed after "OAEP Algorithm"; empty for not_initialized
};

// The value of a probe error when a round trip worked but not as the
// standard says: no module call failed, the token treats the OAEP
// parameters wrongly.
inline constexpr CK_RV oaep_nonstandard_rv = CKR_MECHANISM_PARAM_INVALID;

// The probe's verdict: supported when any variant passed, else
// not_supported when every variant's mechanism was refused, else
// probe_error: with oaep_nonstandard_rv when a variant is
// VariantStatus::nonstandard, otherwise with the value of the first variant
// (in the order they are tried) whose status is neither supported nor
// unsupported.
OaepVerdict decide_verdict(const ProbeResult& result);

// Where a token's verdict comes from.
enum class OaepSource {
  probe,           // the probe ran with the user's PIN
  mechanism_list,  // no PIN: the module's mechanism list
  token_flags,     // a PIN, but the token's flags say it is not initialised
};

// Everything the OAEP lines of a token show; `probe` is filled only for
// OaepSource::probe.
struct OaepAssessment {
  OaepSource source;
  OaepVerdict verdict;
  ProbeResult probe;
};

// With a non-empty PIN, runs the probe, unless `token_flags` (the token's
// CK_TOKEN_INFO flags) lack CKF_TOKEN_INITIALIZED: then the verdict is
// OaepVerdictKind::not_initialized (OaepSource::token_flags) and no session
// is opened. Without a PIN (null or empty), decides from the module's
// mechanism list, whatever the flags. Prints nothing.
void assess_oaep_support(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin, CK_FLAGS token_flags,
                         OaepAssessment& assessment);
