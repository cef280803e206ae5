// The OAEP verdict of a token, and what it was decided from: the facts the
// reporters (app/) show in a token's information block or event.
#pragma once

#include <cstddef>

#include "cryptoki/module_loader.h"
#include "probe/probe_context.h"
#include "probe/probe_result.h"

// not_initialized and the kinds after it are the tool's own judgements: no
// module call failed, and no module's answer goes with them but the one a
// withheld PIN names (the token's refusal earlier in the run). The
// reporters word each kind (app/token_words.h).
enum class OaepVerdictKind {
  supported,        // a variant passed; without a PIN, the module lists CKM_RSA_PKCS_OAEP
  not_supported,    // every variant's mechanism refused; without a PIN, not listed
  probe_error,      // the probe could not decide: `rv` is the module's answer that stopped it
  unknown,          // no PIN, and no usable mechanism list
  not_initialized,  // a PIN was given, but the token's CKF_TOKEN_INITIALIZED is off: no probe
  nonstandard,      // no variant passed, and a round trip worked but not as the standard says
  pin_withheld,     // the probe did not offer the PIN: OaepVerdict::withheld says why
  key_too_large,    // the first variant that failed had a key over 4096 bits: not tried
};

struct OaepVerdict {
  OaepVerdictKind kind;
  // A module's answer: for probe_error the deciding variant's, for
  // pin_withheld with PinWithheld::refused_before the token's refusal then;
  // else CKR_OK.
  CK_RV rv;
  PinWithheld withheld;  // PinWithheld::no unless the kind is pin_withheld
};

// The probe's verdict: pin_withheld when the probe withheld the PIN; else
// supported when any variant passed, else not_supported when every
// variant's mechanism was refused, else nonstandard when a variant is
// VariantStatus::nonstandard; otherwise the first variant (in the order
// they are tried) whose status is neither supported nor unsupported
// decides: key_too_large for VariantStatus::key_too_large, else probe_error
// with its value.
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
void assess_oaep_support(const CryptokiFunctions& functions, const ProbeContext& context, CK_SLOT_ID slot,
                         const char* pin, CK_FLAGS token_flags, OaepAssessment& assessment);
