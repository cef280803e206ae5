// The slot watch loop.
#pragma once

#include <cstdint>

#include "cryptoki/module_loader.h"
#include "report/reporter.h"

// Reports WatchStarted, then polls the module's slots: report_token for
// each slot that has gained a token since the previous pass, TokenRemoved
// for each slot that has lost one, and a sleep of `interval_ms` between
// passes. Returns after one pass in once mode (NoTokenDetected when it
// found none), when the stop flag is seen before the first pass or after a
// sleep, or when memory runs out (MemoryFailure reported). `pin` may be null.
//
// When the reporter keeps identities, the loop also keeps, for each slot
// that holds a token, the identity the token showed on arrival, so that its
// TokenRemoved names it; a failed allocation of that memory ends the loop
// as any other does.
WatchEnd watch_slots(const CryptokiFunctions& functions, std::uint32_t interval_ms, bool once, const char* pin,
                     const Reporter& reporter);
