// The information block printed for a slot that has just gained a token.
#pragma once

#include <cstddef>

#include "cryptoki/module_loader.h"

// Prints "[+] Token Info (Slot ID n)", the token's label, vendor, model,
// serial number and firmware version, the OAEP verdict block and a closing
// blank line. When C_GetTokenInfo fails, prints the failure line in place of
// everything between the heading and the blank line. `pin` may be null.
void report_token(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin);

// Prints "  <name padded to 16> <text>" for a blank-padded, unterminated text
// field of `length` bytes. Runs of blanks, tabs, CRs and LFs become one
// space, leading and trailing ones go, other control bytes and 0x7F are
// dropped, bytes from 0x80 up pass through; a zero byte ends the text, and
// at most 65 characters are kept. An empty text prints as "(empty)". Never
// reads past `length`.
void print_token_field(const char* name, const unsigned char* field, std::size_t length);
