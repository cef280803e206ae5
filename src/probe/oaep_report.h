// The OAEP lines of a token's information block.
#pragma once

#include "cryptoki/module_loader.h"

// With a non-empty PIN, runs the probe and prints its verdict ("Supported",
// "Not Support" or "probe error (...)") and, when a variant passed, the demo
// block. Without one (null or empty), decides from the module's mechanism
// list. `pin` may be null.
void report_oaep_support(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin);
