// The slot watch loop.
#pragma once

#include <cstdint>

#include "cryptoki/module_loader.h"
#include "report/reporter.h"
#include "watch/pass_wake.h"
#include "watch/run_context.h"

// The most slots a listing may name. A module that claims more gives a
// broken answer (a real one has a reader or a token per slot): the listing
// counts as failed, and no memory is asked for it.
inline constexpr CK_ULONG max_slot_count = 4096;

// How many times in all a listing asks for the count when the second
// C_GetSlotList call answers CKR_BUFFER_TOO_SMALL (a slot appeared between
// the calls) before the listing counts as failed.
inline constexpr int listing_rounds = 4;

// Reports WatchStarted, then polls the module's slots: report_token for
// each slot that has gained a token since the previous pass, TokenRemoved
// for each slot that has lost one, and a sleep of `interval_ms` between
// passes. Returns after one pass in once mode (NoTokenDetected when it
// found none), when the stop flag is seen before the first pass or after a
// pass, or when memory runs out (MemoryFailure reported). A stop request
// ends the wait between passes at once; one during a pass lets the pass
// run to its end. `pin` may be null. The loop's lists come from `run.heap`;
// each token's report takes the probe's pieces of `run`.
//
// A pass whose listing fails (either C_GetSlotList call, or a count above
// max_slot_count or above the room given) changes nothing: no arrival, no
// removal, the slots known before stay known. SlotListFailed is reported
// when the listing starts to fail and when it fails with another answer;
// SlotListRecovered with the first good listing after them. In once mode a
// failed listing ends the loop with WatchEnd::list_failed.
//
// A slot that stays present but holds another token than the one that
// arrived (a card swapped in a reader, which keeps its slot ID) is reported
// as the old token's TokenRemoved and the new one's arrival, one after the
// other, in the pass that sees it. To see it without asking the token on
// every pass, the loop holds a read-only session (no login) on each token in
// watch mode, opened after the token's report, and asks C_GetSessionInfo on
// each pass; the token's information is read again only when the session is
// gone. The sessions are closed when their token leaves and before the loop
// returns.
//
// Each pass's snapshot is one heap block: for each slot that holds a token,
// what the loop knows of it, its text fields and firmware from its arrival
// among them, so that its TokenRemoved names the identity its arrival
// showed when the reporter keeps identities. A failed allocation ends the
// loop with WatchEnd::memory.
//
// `wake` (watch/pass_wake.h), opened by the caller, says what else ends the
// wait between passes: PC/SC changes, the reader of the output gone (the
// watch then ends with WatchEnd::output_lost). Null: the timer and a stop
// request alone.
WatchEnd watch_slots(const CryptokiFunctions& functions, RunContext& run, std::uint32_t interval_ms, bool once,
                     const char* pin, const Reporter& reporter, PassWake* wake = nullptr);
