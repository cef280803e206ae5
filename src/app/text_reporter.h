// The text reporter: every fact as the lines the tool has always printed,
// through console_printf.
#pragma once

#include <cstddef>

#include "app/text_pieces.h"
#include "report/reporter.h"

// The text reporter (keeps no identities). With `details`, each token's
// block has the details lines after its identity (PIN state, reader,
// flags, limits, RSA mechanisms).
Reporter text_reporter(bool details = false);

// "<call> failed: <describe_rv's text>": a failed call's line without its
// "[!] " mark, as the JSON event's "message" too. The rv's text goes into
// `texts`.
TextPieces describe_call_failure(const char* call, CK_RV rv, PieceTexts& texts);

// "C_GetSlotList failed: <describe_rv's text>", or for a refused count
// "C_GetSlotList failed: <count> slots claimed, more than <limit>": the
// line without its "[!] " mark, as the JSON event's "message" too. The rv's
// text or the numbers go into `texts`.
TextPieces describe_slot_list_failure(const SlotListFailed& fact, PieceTexts& texts);

// The package that installs the default module, when `fact` is the load of
// the default that found nothing there and the platform names one; else
// null.
const char* default_module_package(const LoadFailed& fact);

// Prints "  <name padded to 16> <text>" with clean_token_field's text; an
// empty text prints as "(empty)".
void print_token_field(const char* name, const unsigned char* field, std::size_t length);
