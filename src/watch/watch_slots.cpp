#include "watch/watch_slots.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/interrupt.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "watch/token_report.h"

namespace {

// A sorted list of slot IDs; `slots` is null when `count` is 0. When the
// reporter keeps identities, `identities` holds the identity of each slot's
// token (null otherwise and while count is 0).
struct SlotList {
  CK_SLOT_ID* slots;
  CK_ULONG count;
  CleanedIdentity* identities;
};

int compare_slot_ids(const void* left, const void* right) {
  const CK_SLOT_ID a = *static_cast<const CK_SLOT_ID*>(left);
  const CK_SLOT_ID b = *static_cast<const CK_SLOT_ID*>(right);
  return a > b ? 1 : (a < b ? -1 : 0);
}

bool contains(const SlotList& list, CK_SLOT_ID slot) {
  return list.count > 0 && std::binary_search(list.slots, list.slots + list.count, slot);
}

// The index of `slot` in `list`, which holds it.
CK_ULONG index_of(const SlotList& list, CK_SLOT_ID slot) {
  return static_cast<CK_ULONG>(std::lower_bound(list.slots, list.slots + list.count, slot) - list.slots);
}

void release(SlotList& list) {
  heap_free(list.slots);
  heap_free(list.identities);
  list = SlotList{nullptr, 0, nullptr};
}

// Gives `list` its zeroed identities when the reporter keeps them. False
// when memory ran out.
bool add_identities(SlotList& list, const Reporter& reporter) {
  if (!reporter.keeps_identities || list.count == 0) {
    return true;
  }
  list.identities = static_cast<CleanedIdentity*>(heap_alloc_array(list.count, sizeof(CleanedIdentity)));
  if (list.identities == nullptr) {
    return false;
  }
  std::memset(list.identities, 0, list.count * sizeof(CleanedIdentity));
  return true;
}

void report_removed(const SlotList& previous, CK_ULONG index, const Reporter& reporter) {
  const CleanedIdentity unknown{};
  report_event(reporter, TokenRemoved{previous.slots[index],
                                      previous.identities != nullptr ? previous.identities[index] : unknown});
}

// Lists the slots that hold a token, sorted. Returns false when memory ran
// out; `present` is then empty. A module that fails to
// list its slots gives an empty list.
bool list_slots_with_token(const CryptokiFunctions& functions, SlotList& present) {
  present = SlotList{nullptr, 0, nullptr};

  CK_ULONG count = 0;
  if (functions.C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count == 0) {
    return true;
  }
  const HeapBlock all_block{heap_alloc_array(count, sizeof(CK_SLOT_ID))};
  auto* all = static_cast<CK_SLOT_ID*>(all_block.block);
  if (all == nullptr) {
    return false;
  }
  const CK_ULONG capacity = count;
  // A second answer above the capacity would have us read past the array:
  // it counts as a failed call.
  if (functions.C_GetSlotList(CK_FALSE, all, &count) != CKR_OK || count > capacity) {
    return true;
  }
  if (count > 0) {
    present.slots = static_cast<CK_SLOT_ID*>(heap_alloc_array(count, sizeof(CK_SLOT_ID)));
    if (present.slots == nullptr) {
        return false;
    }
  }
  for (CK_ULONG index = 0; index < count; ++index) {
    CK_SLOT_INFO info;
    std::memset(&info, 0, sizeof info);
    if (functions.C_GetSlotInfo(all[index], &info) == CKR_OK && (info.flags & CKF_TOKEN_PRESENT) != 0) {
      present.slots[present.count++] = all[index];
    }
  }
  if (present.count == 0) {
    release(present);
    return true;
  }
  std::qsort(present.slots, present.count, sizeof(CK_SLOT_ID), compare_slot_ids);
  return true;
}

}  // namespace

WatchEnd watch_slots(const CryptokiFunctions& functions, std::uint32_t interval_ms, bool once, const char* pin,
                     const Reporter& reporter) {
  report_event(reporter, WatchStarted{interval_ms});
  if (stop_requested.load() != 0) {
    return WatchEnd::interrupt;
  }

  WatchEnd end = WatchEnd::once;
  SlotList previous{nullptr, 0, nullptr};
  for (;;) {
    SlotList current{nullptr, 0, nullptr};
    if (!list_slots_with_token(functions, current)) {
      end = WatchEnd::memory;
      break;
    }
    if (!add_identities(current, reporter)) {
      release(current);
      end = WatchEnd::memory;
      break;
    }
    // One time for every token this listing found.
    const PlatformUtcTime seen = platform_utc_now();
    for (CK_ULONG index = 0; index < current.count; ++index) {
      const CK_SLOT_ID slot = current.slots[index];
      CleanedIdentity* identity = current.identities != nullptr ? &current.identities[index] : nullptr;
      if (!contains(previous, slot)) {
        report_token(functions, slot, seen, pin, reporter, identity);
      } else if (identity != nullptr && previous.identities != nullptr) {
        *identity = previous.identities[index_of(previous, slot)];
      }
    }
    for (CK_ULONG index = 0; index < previous.count; ++index) {
      if (!contains(current, previous.slots[index])) {
        report_removed(previous, index, reporter);
      }
    }
    if (once && current.count == 0) {
      report_event(reporter, NoTokenDetected{});
      release(current);
      break;
    }
    release(previous);
    previous = current;
    if (once) {
      break;
    }
    platform_sleep_ms(interval_ms);
    if (stop_requested.load() != 0) {
      end = WatchEnd::interrupt;
      break;
    }
  }
  release(previous);
  if (end == WatchEnd::memory) {
    report_event(reporter, MemoryFailure{});
  }
  return end;
}
