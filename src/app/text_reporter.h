// The text reporter: every fact as the lines the tool has always printed,
// through console_printf.
#pragma once

#include <cstddef>

#include "report/reporter.h"

// The text reporter (keeps no identities).
Reporter text_reporter();

// Prints "  <name padded to 16> <text>" with clean_token_field's text; an
// empty text prints as "(empty)".
void print_token_field(const char* name, const unsigned char* field, std::size_t length);
