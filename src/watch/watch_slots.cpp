#include "watch/watch_slots.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "watch/token_report.h"

namespace {

// What the loop knows of the token in a slot, from its arrival on.
struct WatchedSlot {
  CK_SLOT_ID slot;
  bool known;                 // C_GetTokenInfo answered at the arrival
  KeptToken token;            // the token's text fields and firmware then, while known
  bool held;                  // a read-only session is held on the token
  CK_SESSION_HANDLE session;  // its handle, whatever number the module gave (0 too), while held
  bool session_refused;       // the module would not open one: not asked again for this token
  CK_SLOT_INFO slot_info;     // as the listing that found the token read it: the reader in its details
  // Set by compare_snapshots: in the new snapshot, the index of the same
  // slot in the previous one (its count when the token arrived); in the
  // previous one, whether the slot still holds a token.
  CK_ULONG before;
  bool stays;
};

// One snapshot: the slots that hold a token, sorted by slot ID, each
// carrying what the loop knows of its token; `slots` is null when `count`
// is 0. One heap block, released by `release`.
struct SlotList {
  WatchedSlot* slots;
  CK_ULONG count;
};

int compare_slot_ids(const void* left, const void* right) {
  const CK_SLOT_ID a = static_cast<const WatchedSlot*>(left)->slot;
  const CK_SLOT_ID b = static_cast<const WatchedSlot*>(right)->slot;
  return a > b ? 1 : (a < b ? -1 : 0);
}

// Compares two snapshots, both sorted by slot ID, and asks the module
// nothing: each slot of `current` learns where it was in `previous`
// (`before`, previous.count for an arrival), each slot of `previous`
// whether it stays (a slot that does not has lost its token). A slot that
// stays may still hold another token: the report step asks.
void compare_snapshots(SlotList& previous, SlotList& current) {
  CK_ULONG old_index = 0;
  for (CK_ULONG index = 0; index < previous.count; ++index) {
    previous.slots[index].stays = false;
  }
  for (CK_ULONG index = 0; index < current.count; ++index) {
    WatchedSlot& now = current.slots[index];
    while (old_index < previous.count && previous.slots[old_index].slot < now.slot) {
      ++old_index;
    }
    const bool stayed = old_index < previous.count && previous.slots[old_index].slot == now.slot;
    now.before = stayed ? old_index : previous.count;
    if (stayed) {
      previous.slots[old_index].stays = true;
    }
  }
}

void release(Heap& heap, SlotList& list) {
  heap.free(list.slots);
  list = SlotList{nullptr, 0};
}

// The token in `watched` has left: its removal names the identity its
// arrival showed, when the reporter keeps identities.
void report_removed(const WatchedSlot& watched, const Reporter& reporter) {
  const bool named = reporter.keeps_identities && watched.known;
  report_event(reporter, TokenRemoved{watched.slot, named ? kept_identity(watched.token) : CleanedIdentity{}});
}

// --- Telling a swapped token from the one that arrived --------------------
//
// A card reader keeps its slot ID when one card is taken out and another
// put in, and a pass may never see the slot empty in between. Re-reading
// the token's information on every pass would see it, but on a card that
// is one exchange with the card per poll. Instead the loop holds a
// read-only session (no login) on each token once its arrival is reported,
// and asks C_GetSessionInfo on each pass, which a module answers from its
// own state: once the token is gone, the session is too
// (CKR_SESSION_HANDLE_INVALID and the like). Only then is the token's
// information read again and compared. A module that closed the session
// for its own reasons shows the same token again: no news, and a new
// session. Where no session can be held (no C_OpenSession or
// C_GetSessionInfo, or the module refuses one) the information is read on
// every pass: that module leaves no cheaper way.

// Whether C_GetSessionInfo's answer says the session is gone with its token.
bool session_gone(CK_RV rv) {
  return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED ||
         rv == CKR_TOKEN_NOT_PRESENT;
}

// Opens the session held on the token in `watched` (none when the module
// cannot give one). Called after the token's report, so that the probe's
// own session was the token's only one and its login ended with it.
void hold_session(const CryptokiFunctions& functions, WatchedSlot& watched) {
  watched.held = false;
  if (functions.C_OpenSession == nullptr || functions.C_GetSessionInfo == nullptr ||
      functions.C_CloseSession == nullptr || !watched.known) {
    return;
  }
  CK_SESSION_HANDLE session = 0;
  // A handle answered with CKR_OK is closed in the end, as the probe closes
  // its own, whatever its number.
  watched.held = functions.C_OpenSession(watched.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK;
  watched.session = session;
  // SoftHSM2 refuses one on its free, uninitialised token, on every pass.
  watched.session_refused = !watched.held;
}

void close_held_session(const CryptokiFunctions& functions, WatchedSlot& watched) {
  if (watched.held) {
    functions.C_CloseSession(watched.session);
    watched.held = false;
  }
}

// Whether the slot now holds another token than the one that arrived. A
// failure while checking says nothing: the token counts as the same.
bool token_swapped(const CryptokiFunctions& functions, WatchedSlot& watched) {
  if (!watched.known) {
    return false;  // nothing to compare with
  }
  if (watched.held) {
    CK_SESSION_INFO info;
    std::memset(&info, 0, sizeof info);
    const CK_RV rv = functions.C_GetSessionInfo(watched.session, &info);
    if (rv == CKR_OK && info.slotID == watched.slot) {
      return false;
    }
    if (rv != CKR_OK && !session_gone(rv)) {
      return false;
    }
    // Gone, or another slot named for it (a number given out again would
    // have been forgotten when it was, by forget_reused_handle: the module
    // is confused). Closed all the same, before any session opens in the
    // pass: a module that ended it answers CKR_SESSION_HANDLE_INVALID, one
    // that did not has it freed.
    close_held_session(functions, watched);
  }
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  if (functions.C_GetTokenInfo(watched.slot, &info) != CKR_OK) {
    return false;  // asked again on the next pass, as no session is held
  }
  if (!same_token(token_identity(info), watched.token.fields)) {
    return true;
  }
  if (!watched.session_refused) {
    hold_session(functions, watched);
  }
  return false;
}

// A session just opened has a number no open session has: any other slot
// of `list` that still holds it holds a session the module ended.
void forget_reused_handle(SlotList& list, const WatchedSlot& holder) {
  for (CK_ULONG index = 0; index < list.count; ++index) {
    if (&list.slots[index] != &holder && list.slots[index].held && list.slots[index].session == holder.session) {
      list.slots[index].held = false;
    }
  }
}

// Reports the token that has arrived in `watched.slot` and starts to watch
// it (in watch mode: `hold` true).
void report_arrival(const CryptokiFunctions& functions, const ProbeContext& probe, WatchedSlot& watched,
                    const PlatformUtcTime& seen, const char* pin, bool hold, const Reporter& reporter) {
  watched.known = report_token(functions, probe, watched.slot, seen, pin, reporter, &watched.token,
                               &watched.slot_info);
  watched.held = false;
  watched.session_refused = false;
  if (hold) {
    hold_session(functions, watched);
  }
}

// Refused counts are one failure whatever number the module makes up.
bool same_failure(const SlotListFailed& a, const SlotListFailed& b) {
  return a.rv == b.rv;
}

enum class ListingResult {
  done,
  failed,  // `failure` says why; the slots are as unknown as before
  memory,  // an allocation failed
};

// One round of the two C_GetSlotList calls. CKR_BUFFER_TOO_SMALL from the
// second call comes back in `failure` for the caller to try again.
ListingResult list_slots_once(const CryptokiFunctions& functions, Heap& heap, SlotList& present,
                              SlotListFailed& failure) {
  CK_ULONG count = 0;
  CK_RV rv = functions.C_GetSlotList(CK_FALSE, nullptr, &count);
  if (rv != CKR_OK) {
    failure = SlotListFailed{rv, 0, 0};
    return ListingResult::failed;
  }
  // A count from the module sizes two arrays: one beyond what any machine
  // holds is a broken answer, not a reason to ask the heap for it.
  if (count > max_slot_count) {
    failure = SlotListFailed{CKR_OK, count, max_slot_count};
    return ListingResult::failed;
  }
  if (count == 0) {
    return ListingResult::done;
  }
  const HeapBlock all_block{heap, heap.alloc_array(count, sizeof(CK_SLOT_ID))};
  auto* all = static_cast<CK_SLOT_ID*>(all_block.block);
  if (all == nullptr) {
    return ListingResult::memory;
  }
  const CK_ULONG capacity = count;
  rv = functions.C_GetSlotList(CK_FALSE, all, &count);
  if (rv != CKR_OK) {
    failure = SlotListFailed{rv, 0, 0};
    return ListingResult::failed;
  }
  // A second answer above the capacity would have us read past the array.
  if (count > capacity) {
    failure = SlotListFailed{CKR_OK, count, capacity};
    return ListingResult::failed;
  }
  if (count > 0) {
    present.slots = static_cast<WatchedSlot*>(heap.alloc_array(count, sizeof(WatchedSlot)));
    if (present.slots == nullptr) {
      return ListingResult::memory;
    }
  }
  for (CK_ULONG index = 0; index < count; ++index) {
    CK_SLOT_INFO info;
    std::memset(&info, 0, sizeof info);
    if (functions.C_GetSlotInfo(all[index], &info) == CKR_OK && (info.flags & CKF_TOKEN_PRESENT) != 0) {
      present.slots[present.count++] = WatchedSlot{all[index], false, KeptToken{}, false, 0, false, info, 0, false};
    }
  }
  if (present.count == 0) {
    release(heap, present);
    return ListingResult::done;
  }
  std::qsort(present.slots, present.count, sizeof(WatchedSlot), compare_slot_ids);
  // A slot listed twice holds one token.
  const WatchedSlot* last = std::unique(present.slots, present.slots + present.count,
                                        [](const WatchedSlot& a, const WatchedSlot& b) { return a.slot == b.slot; });
  present.count = static_cast<CK_ULONG>(last - present.slots);
  return ListingResult::done;
}

// Lists the slots that hold a token, sorted, each once. A slot that appears
// between the two C_GetSlotList calls makes the second answer
// CKR_BUFFER_TOO_SMALL: the count is asked again, up to listing_rounds
// times in all. On ListingResult::failed and ListingResult::memory `present` is empty.
ListingResult list_slots_with_token(const CryptokiFunctions& functions, Heap& heap, SlotList& present,
                                    SlotListFailed& failure) {
  ListingResult result = ListingResult::failed;
  for (int round = 0; round < listing_rounds; ++round) {
    present = SlotList{nullptr, 0};
    result = list_slots_once(functions, heap, present, failure);
    if (result != ListingResult::failed || failure.rv != CKR_BUFFER_TOO_SMALL) {
      break;
    }
  }
  if (result != ListingResult::done) {
    release(heap, present);
  }
  return result;
}

// Whether the listing works, across passes.
struct ListingHealth {
  bool failing;
  SlotListFailed failure;       // the last one, while failing
  std::uint64_t failed_passes;  // since it started to fail
};

// Says when the listing starts to fail or fails in another way; nothing
// more while it keeps failing the same way.
void note_listing_failure(ListingHealth& health, const SlotListFailed& failure, const Reporter& reporter) {
  if (!health.failing || !same_failure(health.failure, failure)) {
    report_event(reporter, failure);
  }
  health.failing = true;
  health.failure = failure;
  ++health.failed_passes;
}

void note_listing_done(ListingHealth& health, const Reporter& reporter) {
  if (health.failing) {
    report_event(reporter, SlotListRecovered{health.failed_passes});
  }
  health = ListingHealth{};
}

// Reports what changed from `previous` to `current` (compared by
// compare_snapshots) and carries what the loop knows of each token that
// stayed over to `current`: the arrivals, each swapped token's removal and
// arrival, in ascending slot order, then the removals. In watch mode
// (`once` false) each token that arrives gets its held session, and each
// that stayed is checked for a swap.
void report_changes(const CryptokiFunctions& functions, const ProbeContext& probe, SlotList& previous,
                    SlotList& current, const char* pin, bool once, const Reporter& reporter) {
  // Sessions of tokens that left go first: a handle the module has freed
  // may come back for a session opened below.
  for (CK_ULONG index = 0; index < previous.count; ++index) {
    if (!previous.slots[index].stays) {
      close_held_session(functions, previous.slots[index]);
    }
  }
  // One time for every token this listing found.
  const PlatformUtcTime seen = platform_utc_now();
  for (CK_ULONG index = 0; index < current.count; ++index) {
    WatchedSlot& watched = current.slots[index];
    const CK_ULONG before = watched.before;
    bool held_before = false;
    CK_SESSION_HANDLE held = 0;
    if (before == previous.count) {
      report_arrival(functions, probe, watched, seen, pin, !once, reporter);
    } else {
      // The token carries over with all the loop knows of it, but for the
      // reader as this listing read it, for a swapped token's arrival.
      const CK_SLOT_INFO slot_info = watched.slot_info;
      watched = previous.slots[before];
      watched.slot_info = slot_info;
      held_before = watched.held;
      held = watched.session;
      if (!once && token_swapped(functions, watched)) {
        // The old token's removal, then the new one's arrival.
        report_removed(watched, reporter);
        report_arrival(functions, probe, watched, seen, pin, true, reporter);
      }
    }
    if (watched.held && (!held_before || watched.session != held)) {
      forget_reused_handle(previous, watched);
      forget_reused_handle(current, watched);
    }
  }
  for (CK_ULONG index = 0; index < previous.count; ++index) {
    if (!previous.slots[index].stays) {
      report_removed(previous.slots[index], reporter);
    }
  }
}

}  // namespace

WatchEnd watch_slots(const CryptokiFunctions& functions, RunContext& run, std::uint32_t interval_ms, bool once,
                     const char* pin, const Reporter& reporter, PassWake* wake) {
  Heap& heap = run.heap;
  const ProbeContext probe = probe_context(run);
  report_event(reporter, WatchStarted{interval_ms});
  if (stop_requested.load() != 0) {
    return WatchEnd::interrupt;
  }

  PassWake timer_alone;
  if (wake == nullptr) {
    pass_wake_open(timer_alone, nullptr, -1);
    wake = &timer_alone;
  }
  WatchEnd end = WatchEnd::once;
  SlotList previous{nullptr, 0};
  ListingHealth health{};
  for (;;) {
    SlotList current{nullptr, 0};
    SlotListFailed failure{};
    const ListingResult listing = list_slots_with_token(functions, heap, current, failure);
    if (listing == ListingResult::memory) {
      end = WatchEnd::memory;
      break;
    }
    if (listing == ListingResult::failed) {
      // What the module could not say is not news: the previous list stays
      // as it was, with no arrival and no removal.
      note_listing_failure(health, failure, reporter);
      if (once) {
        end = WatchEnd::list_failed;
        break;
      }
    } else {
      note_listing_done(health, reporter);
      compare_snapshots(previous, current);
      report_changes(functions, probe, previous, current, pin, once, reporter);
      if (once && current.count == 0) {
        report_event(reporter, NoTokenDetected{});
        release(heap, current);
        break;
      }
      release(heap, previous);
      previous = current;
      if (once) {
        break;
      }
    }
    const WakeReason woken = pass_wake_wait(*wake, interval_ms, reporter);
    if (woken == WakeReason::output_gone) {
      end = WatchEnd::output_lost;
      break;
    }
    if (woken == WakeReason::stop) {
      end = WatchEnd::interrupt;
      break;
    }
  }
  for (CK_ULONG index = 0; index < previous.count; ++index) {
    close_held_session(functions, previous.slots[index]);
  }
  release(heap, previous);
  if (end == WatchEnd::memory) {
    report_event(reporter, MemoryFailure{});
  }
  return end;
}
