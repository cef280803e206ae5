#include "watch/watch_slots.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/interrupt.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "watch/token_report.h"

namespace {

// A sorted list of slot IDs; `slots` is null when `count` is 0.
struct SlotList {
  CK_SLOT_ID* slots;
  CK_ULONG count;
};

int compare_slot_ids(const void* left, const void* right) {
  const CK_SLOT_ID a = *static_cast<const CK_SLOT_ID*>(left);
  const CK_SLOT_ID b = *static_cast<const CK_SLOT_ID*>(right);
  return a > b ? 1 : (a < b ? -1 : 0);
}

bool contains(const SlotList& list, CK_SLOT_ID slot) {
  return list.count > 0 && std::binary_search(list.slots, list.slots + list.count, slot);
}

void release(SlotList& list) {
  heap_free(list.slots);
  list = SlotList{nullptr, 0};
}

// Lists the slots that hold a token, sorted. Returns false when memory ran
// out (having printed so); `present` is then empty. A module that fails to
// list its slots gives an empty list.
bool list_slots_with_token(const CryptokiFunctions& functions, SlotList& present) {
  present = SlotList{nullptr, 0};

  CK_ULONG count = 0;
  if (functions.C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count == 0) {
    return true;
  }
  const HeapBlock all_block{heap_alloc_array(count, sizeof(CK_SLOT_ID))};
  auto* all = static_cast<CK_SLOT_ID*>(all_block.block);
  if (all == nullptr) {
    console_printf("[!] Memory allocation failed\n");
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
      console_printf("[!] Memory allocation failed\n");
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

void watch_slots(const CryptokiFunctions& functions, std::uint32_t interval_ms, bool once, const char* pin) {
  console_printf("\nWaiting for Token insertion... (Ctrl+C to exit, poll interval %lu ms)\n\n",
                 static_cast<unsigned long>(interval_ms));
  if (stop_requested.load() != 0) {
    return;
  }

  SlotList previous{nullptr, 0};
  for (;;) {
    SlotList current{};
    if (!list_slots_with_token(functions, current)) {
      break;
    }
    for (CK_ULONG index = 0; index < current.count; ++index) {
      if (!contains(previous, current.slots[index])) {
        report_token(functions, current.slots[index], pin);
      }
    }
    for (CK_ULONG index = 0; index < previous.count; ++index) {
      if (!contains(current, previous.slots[index])) {
        console_printf("[-] Token removed (Slot ID %lu)\n\n", previous.slots[index]);
      }
    }
    if (once && current.count == 0) {
      console_printf("No Token detected.\n");
      break;
    }
    release(previous);
    previous = current;
    if (once) {
      break;
    }
    platform_sleep_ms(interval_ms);
    if (stop_requested.load() != 0) {
      break;
    }
  }
  release(previous);
}
