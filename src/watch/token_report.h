// The information block printed for a slot that has just gained a token.
#pragma once

#include <cstddef>

#include "app/json_line.h"
#include "cryptoki/module_loader.h"
#include "probe/pin_refusals.h"

// The longest text a token field keeps, and its NUL.
inline constexpr std::size_t token_field_text_size = 66;
// "255.255" and its NUL.
inline constexpr std::size_t firmware_text_size = 8;

// A token's identity as the text mode shows it, kept from its arrival for
// the removal event.
struct CleanedIdentity {
  bool known;  // false when C_GetTokenInfo failed: the texts are then empty
  char label[token_field_text_size];
  char manufacturer[token_field_text_size];
  char model[token_field_text_size];
  char serial[token_field_text_size];
  char firmware[firmware_text_size];  // "1.00": major, then minor in two digits at least
};

// Prints "[+] Token Info (Slot ID n)", the token's label, vendor, model,
// serial number and firmware version, the OAEP verdict block and a closing
// blank line. When C_GetTokenInfo fails, prints the failure line in place of
// everything between the heading and the blank line. In JSON mode the same
// module calls give a "token" event, or an error event of kind
// "token-info-failed". `pin` may be null. When `identity` is not null, it
// receives the token's identity (known false after a failure); when `seen`
// is not null, it receives the token's text fields as the module gave them.
// Returns whether C_GetTokenInfo answered (`seen` is untouched otherwise).
bool report_token(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin,
                  CleanedIdentity* identity = nullptr, TokenIdentity* seen = nullptr);

// Writes the text of a blank-padded, unterminated text field of `length`
// bytes into `text`. Runs of blanks, tabs, CRs and LFs become one space,
// leading and trailing ones go, other control bytes and 0x7F are dropped,
// bytes from 0x80 up pass through; a zero byte ends the text, and at most 65
// characters are kept. Never reads past `length`. Returns the text's length
// (0 for an empty text).
std::size_t clean_token_field(const unsigned char* field, std::size_t length, char (&text)[token_field_text_size]);

// Prints "  <name padded to 16> <text>" with clean_token_field's text; an
// empty text prints as "(empty)".
void print_token_field(const char* name, const unsigned char* field, std::size_t length);

// Adds "slot", then "label", "manufacturer", "model", "serial" and
// "firmware" (an empty text stays empty; each null when the identity is not
// known).
void json_add_identity(JsonLine& line, CK_SLOT_ID slot, const CleanedIdentity& identity);
