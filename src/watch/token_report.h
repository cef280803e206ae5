// What the watch loop reports for a slot that has just gained a token.
#pragma once

#include <cstddef>

#include "cryptoki/module_loader.h"
#include "probe/pin_refusals.h"
#include "probe/probe_context.h"
#include "report/reporter.h"

// What the watch keeps of a token from its arrival: its text fields as the
// module gave them and its firmware version, all its identity is made of.
struct KeptToken {
  TokenIdentity fields;
  CK_VERSION firmware;
};

// Reports TokenArrived, then reads the token's information: when
// C_GetTokenInfo fails, reports TokenInfoFailed; otherwise reports
// TokenIdentified, assesses the token's OAEP support with `probe` and
// reports OaepResult with `seen` (when the slot listing that found the token ended) and how
// long the assessment took. `pin` may be null. When `kept` is not null, it
// receives what the watch keeps of the token. Returns whether
// C_GetTokenInfo answered (`kept` is untouched otherwise). The facts carry
// the token's details (watch/token_details.h), with the reader's from
// `slot_info` when it is not null.
bool report_token(const CryptokiFunctions& functions, const ProbeContext& probe, CK_SLOT_ID slot,
                  const PlatformUtcTime& seen, const char* pin, const Reporter& reporter, KeptToken* kept = nullptr,
                  const CK_SLOT_INFO* slot_info = nullptr);

// The identity that the token's arrival showed (its texts and URI), made
// again from what was kept of it, for its removal.
CleanedIdentity kept_identity(const KeptToken& kept);

// Writes the text of a blank-padded, unterminated text field of `length`
// bytes into `text`. Runs of blanks, tabs, CRs and LFs become one space,
// leading and trailing ones go, other control bytes and 0x7F are dropped,
// bytes from 0x80 up pass through; a zero byte ends the text, and at most 65
// characters are kept. Never reads past `length`. Returns the text's length
// (0 for an empty text).
std::size_t clean_token_field(const unsigned char* field, std::size_t length, char (&text)[token_field_text_size]);
