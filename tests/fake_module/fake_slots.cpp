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

// How many of the pass's slots the module lists at this round: one fewer
// while a slot is still to appear between the two calls.
CK_ULONG listed_now(const FakePass& pass) {
  const CK_ULONG all = fake_ulong(pass.slots.size());
  return fake_module().pass_rounds < pass.slots_added && all > 0 ? all - 1 : all;
}

// What happens as a pass begins: the Ctrl+C of `interrupt`, and every open
// session the module drops.
void begin_pass() {
  const FakePass* pass = current_pass();
  if (pass == nullptr) {
    return;
  }
  if (pass->interrupt) {
    fake_interrupt();
  }
  if (pass->sessions_dropped) {
    for (FakeSession& session : fake_module().sessions) {
      fake_drop_session(session);
    }
  }
}

}  // namespace

// The token a slot holds in the current pass; null when the slot is not
// listed or holds none.
const FakeToken* fake_token_in(CK_SLOT_ID slot, CK_SLOT_ID& token_number) {
  const FakeSlot* found = find_slot(slot);
  if (found == nullptr || !found->token_present) {
    return nullptr;
  }
  token_number = found->token != 0 ? found->token : slot;
  const auto token = fake_module().tokens.find(token_number);
  if (token == fake_module().tokens.end()) {
    thread_local FakeToken fallback;
    fallback = fake_default_token(token_number);
    return &fallback;
  }
  return &token->second;
}

CK_RV fake_session_info_rv() {
  const FakePass* pass = current_pass();
  return pass != nullptr ? pass->session_info_rv : CKR_OK;
}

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
    if (fake.retry_expected) {
      ++fake.pass_rounds;
    } else {
      ++fake.passes_begun;
      fake.pass_rounds = 0;
      begin_pass();
    }
    fake.retry_expected = false;
    const FakePass* pass = current_pass();
    if (pass == nullptr) {
      *count = 0;
      return CKR_OK;
    }
    if (pass->count_rv == CKR_OK) {
      *count = pass->count_claimed.value_or(listed_now(*pass));
    }
    return pass->count_rv;
  }
  fake_record("C_GetSlotList " + std::to_string(token_present) + " " + std::to_string(*count));
  const FakePass* pass = current_pass();
  const CK_ULONG capacity = *count;
  if (pass != nullptr && pass->list_rv != CKR_OK) {
    return pass->list_rv;
  }
  const CK_ULONG available = pass == nullptr ? 0 : listed_now(*pass);
  if (pass != nullptr && fake.pass_rounds < pass->slots_added) {
    // One more slot has appeared since the count was asked.
    fake.retry_expected = true;
    *count = fake_ulong(pass->slots.size());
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
  info->hardwareVersion = CK_VERSION{1, 0};
  info->firmwareVersion = CK_VERSION{2, 0};
  return CKR_OK;
}

CK_RV fake_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  fake_record("C_GetTokenInfo " + std::to_string(slot));
  fake_print_to_standard_output("C_GetTokenInfo " + std::to_string(slot));
  CK_SLOT_ID number = slot;
  const FakeToken* held = fake_token_in(slot, number);
  // Before any pass (the probe's tests) every slot holds its own token.
  const FakeToken token = held != nullptr ? *held
                          : fake_module().tokens.count(slot) != 0 ? fake_module().tokens.at(slot)
                                                                  : fake_default_token(slot);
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
