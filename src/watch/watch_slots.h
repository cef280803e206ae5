// The slot watch loop.
#pragma once

#include <cstdint>

#include "cryptoki/module_loader.h"

// Why watch_slots returned.
enum WatchEnd {
  WATCH_END_ONCE,       // once mode, after its pass
  WATCH_END_INTERRUPT,  // stop_requested
  WATCH_END_MEMORY,     // an allocation failed
  WATCH_END_LIST_FAILED,  // once mode, and its listing failed
};

// The most slots a listing may name. A module that claims more gives a
// broken answer (a real one has a reader or a token per slot): the listing
// counts as failed, and no memory is asked for it.
inline constexpr CK_ULONG max_slot_count = 4096;

// How many times in all a listing asks for the count when the second
// C_GetSlotList call answers CKR_BUFFER_TOO_SMALL (a slot appeared between
// the calls) before the listing counts as failed.
inline constexpr int listing_rounds = 4;

// Prints the waiting line, then polls the module's slots: a token block
// (report_token) for each slot that has gained a token since the previous
// pass, a removal line for each slot that has lost one, and a sleep of
// `interval_ms` between passes. Returns after one pass in once mode, when
// stop_requested is seen before the first pass or after a sleep, or when
// memory runs out. `pin` may be null.
//
// A pass whose listing fails (either C_GetSlotList call, or a count above
// max_slot_count or above the room given) changes nothing: no arrival, no
// removal, the slots known before stay known. The first failure prints
// "[!] C_GetSlotList failed: ..." (and a "slot-list-failed" event), as does
// a failure with another answer; the first good listing after them prints
// a line and an event that it works again. In once mode a failed listing
// ends the loop with WATCH_END_LIST_FAILED.
//
// In JSON mode the loop also keeps, for each slot that holds a token, the
// identity the token showed on arrival, so that its "removed" event names
// it; a failed allocation of that memory ends the loop as any other does,
// with a "memory" error event.
WatchEnd watch_slots(const CryptokiFunctions& functions, std::uint32_t interval_ms, bool once, const char* pin);

// The "end" event's reason for `end`: "once", "interrupt" or "memory".
const char* watch_end_word(WatchEnd end);
