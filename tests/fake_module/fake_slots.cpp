// The fake's start-up, slot and token entry points.
#include <chrono>
#include <cstring>
#include <thread>

#include "fake_internal.h"

namespace {

const FakePass* current_pass() {
  const FakeModule& fake = fake_module();
  if (fake.passes.empty() || fake.passes_begun == 0) {
    return nullptr;
  }
  const std::size_t index = fake.passes_begun - 1;
  return &fake.passes[index < fake.passes.size() ? index : fake.passes.size() - 1];
}

const FakeSlot* find_slot(CK_SLOT_ID id) {
  const FakePass* pass = current_pass();
  if (pass != nullptr) {
    for (const FakeSlot& slot : pass->slots) {
      if (slot.id == id) {
        return &slot;
      }
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

CK_RV fake_C_Initialize(CK_VOID_PTR init_args) {
  fake_record(std::string("C_Initialize") + (init_args == nullptr ? " NULL" : " args"));
  fake_print_to_standard_output("C_Initialize");
  if (fake_module().initialize_delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fake_module().initialize_delay_ms));
  }
  return fake_module().initialize_rv;
}

CK_RV fake_C_Finalize(CK_VOID_PTR reserved) {
  fake_record(std::string("C_Finalize") + (reserved == nullptr ? " NULL" : " args"));
  fake_finalize_checks();
  return fake_module().finalize_rv;
}

// Recorded as "C_GetSlotList <tokenPresent> NULL" for the count query, and
// "C_GetSlotList <tokenPresent> <capacity>" for the call that fills the list.
CK_RV fake_C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count) {
  FakeModule& fake = fake_module();
  if (count == nullptr) {
    fake_record("C_GetSlotList " + std::to_string(token_present) + " no count");
    return CKR_ARGUMENTS_BAD;
  }
  if (list == nullptr) {
    fake_record("C_GetSlotList " + std::to_string(token_present) + " NULL");
    ++fake.passes_begun;
    const FakePass* pass = current_pass();
    if (pass != nullptr && pass->interrupt) {
      fake_interrupt();
    }
    if (pass == nullptr) {
      *count = 0;
      return CKR_OK;
    }
    if (pass->count_rv == CKR_OK) {
      *count = fake_ulong(pass->slots.size());
    }
    return pass->count_rv;
  }
  fake_record("C_GetSlotList " + std::to_string(token_present) + " " + std::to_string(*count));
  const FakePass* pass = current_pass();
  const CK_ULONG capacity = *count;
  const CK_ULONG available = pass == nullptr ? 0 : fake_ulong(pass->slots.size());
  if (pass != nullptr && pass->list_rv != CKR_OK) {
    return pass->list_rv;
  }
  if (pass != nullptr && pass->slot_added) {
    *count = available + 1;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (available > capacity) {
    *count = available;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (CK_ULONG index = 0; index < available; ++index) {
    list[index] = pass->slots[index].id;
  }
  *count = available + (pass == nullptr ? 0 : pass->extra_reported);
  return CKR_OK;
}

CK_RV fake_C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  fake_record("C_GetSlotInfo " + std::to_string(slot));
  const FakeSlot* found = find_slot(slot);
  if (found == nullptr) {
    return 0x3;  // CKR_SLOT_ID_INVALID
  }
  if (found->slot_info_rv != CKR_OK) {
    return found->slot_info_rv;
  }
  fake_set_field(info->slotDescription, sizeof info->slotDescription, "Fake Slot");
  fake_set_field(info->manufacturerID, sizeof info->manufacturerID, "Fake Vendor");
  // Some modules OR their flags into what they are given.
  info->flags |= fake_usb_slot_flags | (found->token_present ? CKF_TOKEN_PRESENT : 0);
  return CKR_OK;
}

CK_RV fake_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  fake_record("C_GetTokenInfo " + std::to_string(slot));
  fake_print_to_standard_output("C_GetTokenInfo " + std::to_string(slot));
  const auto found = fake_module().tokens.find(slot);
  const FakeToken token = found != fake_module().tokens.end() ? found->second : fake_default_token(slot);
  if (token.info_delay_ms > 0 && !fake_wait_ms(token.info_delay_ms)) {
    return CKR_DEVICE_ERROR;
  }
  if (token.info_rv != CKR_OK) {
    return token.info_rv;
  }
  std::memcpy(info, &token.info, sizeof *info);
  return CKR_OK;
}

}  // extern "C"
