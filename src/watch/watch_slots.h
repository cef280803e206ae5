// The slot watch loop.
#pragma once

#include <cstdint>

#include "cryptoki/module_loader.h"

// Prints the waiting line, then polls the module's slots: a token block
// (report_token) for each slot that has gained a token since the previous
// pass, a removal line for each slot that has lost one, and a sleep of
// `interval_ms` between passes. Returns after one pass in once mode, when
// stop_requested is seen before the first pass or after a sleep, or when
// memory runs out. `pin` may be null.
void watch_slots(const CryptokiFunctions& functions, std::uint32_t interval_ms, bool once, const char* pin);
