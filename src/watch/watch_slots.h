// The slot watch loop.
#pragma once

#include <cstdint>

#include "cryptoki/module_loader.h"

// Why watch_slots returned.
enum WatchEnd {
  WATCH_END_ONCE,       // once mode, after its pass
  WATCH_END_INTERRUPT,  // stop_requested
  WATCH_END_MEMORY,     // an allocation failed
};

// Prints the waiting line, then polls the module's slots: a token block
// (report_token) for each slot that has gained a token since the previous
// pass, a removal line for each slot that has lost one, and a sleep of
// `interval_ms` between passes. Returns after one pass in once mode, when
// stop_requested is seen before the first pass or after a sleep, or when
// memory runs out. `pin` may be null.
//
// In JSON mode the loop also keeps, for each slot that holds a token, the
// identity the token showed on arrival, so that its "removed" event names
// it; a failed allocation of that memory ends the loop as any other does,
// with a "memory" error event.
WatchEnd watch_slots(const CryptokiFunctions& functions, std::uint32_t interval_ms, bool once, const char* pin);

// The "end" event's reason for `end`: "once", "interrupt" or "memory".
const char* watch_end_word(WatchEnd end);
