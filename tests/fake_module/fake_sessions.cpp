// The fake's session, login and mechanism-list entry points, and the checks
// of what a run left behind.
#include "fake_internal.h"

namespace {


// Plays the module's session, login and mechanism-list calls against the shared fake_module()
// state. Sessions live in two places that must stay in step: the sessions list holds their
// details, and the record decides whether a handle may still be used or closed. Misuse by the
// caller is noted through fake_violation as well as answered with an error code. The closing
// checks gather those violations, what the record finds left over and stored objects that have
// vanished.
FakeSession* find_session(CK_SESSION_HANDLE handle) {
  for (FakeSession& session : fake_module().sessions) {
    if (session.handle == handle) {
      return &session;
    }
  }
  return nullptr;
}

// What a run without history forgets once no session is open.
void forget_history() {
  FakeModule& fake = fake_module();
  if (!fake.record.all_closed()) {
    return;
  }
  // This destroys the FakeSession entries, so a pointer from find_session must not be used after
  // forget_history.
  fake.sessions.clear();
  // What the invariants would say of the keys later, said now.
  for (const std::string& broken : fake.record.forget()) {
    fake_violation(broken);
  }
  std::erase_if(fake.objects, [](const FakeObject& object) { return !object.exists; });
  fake.calls.clear();
  fake.login_pins.clear();
  fake.login_users.clear();
  fake.login_open_sessions.clear();
  fake.generate_calls.clear();
  fake.search_records.clear();
  fake.attribute_calls.clear();
  fake.mechanism_uses.clear();
  fake.cipher_calls.clear();
  fake.ciphertexts.clear();
}

}  // namespace

void fake_drop_session(FakeSession& session) {
  // An empty string from used() means the handle is still open. The test keeps a session that is
  // already closed, or already dropped, from being closed in the record twice.
  if (!session.dropped && fake_module().record.used("", session.handle).empty()) {
    session.dropped = true;
    fake_module().record.closed(session.handle);
  }
}

// Returns the session only if the record accepts its use; otherwise it notes a violation under the
// call's name and returns null. Callers turn that null into CKR_SESSION_HANDLE_INVALID.
FakeSession* fake_open_session(const char* call, CK_SESSION_HANDLE handle) {
  const std::string broken = fake_module().record.used(call, handle);
  if (!broken.empty()) {
    fake_violation(broken);
    return nullptr;
  }
  return find_session(handle);
}

bool fake_probe_invariants_hold(std::string& why, bool destroy_present) {
  const FakeModule& fake = fake_module();
  // Works on a copy, so asking does not add to the stored violations and can be repeated.
  std::vector<std::string> broken = fake.violations;
  for (const std::string& left : fake.record.left_broken(destroy_present)) {
    broken.push_back(left);
  }
  for (const FakeObject& object : fake.objects) {
    // Only objects that were not generated during the run are held to this; a generated key may be
    // gone.
    if (!object.generated && !object.exists) {
      broken.push_back("stored object " + std::to_string(object.handle) + " is gone");
    }
  }
  why.clear();
  for (const std::string& reason : broken) {
    // Two reasons "a" and "b" are joined as "a; b"; with none, why stays empty.
    why += (why.empty() ? "" : "; ") + reason;
  }
  return broken.empty();
}

void fake_finalize_checks() {
  FakeModule& fake = fake_module();
  if (fake.log_invariants) {
    std::string why;
    fake_record(fake_probe_invariants_hold(why) ? "invariants hold" : "invariants broken: " + why);
  }
}

extern "C" {

// Recorded as "C_OpenSession <slot> <flags>".
CK_RV fake_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE* session) {
  fake_record("C_OpenSession " + std::to_string(slot) + " " + fake_hex(flags));
  FakeModule& fake = fake_module();
  if (session == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  // The configured failure comes before the flag check and before a handle is taken, so a refused
  // open uses up no session number.
  if (fake.open_session_rv != CKR_OK) {
    return fake.open_session_rv;
  }
  if ((flags & CKF_SERIAL_SESSION) == 0) {
    return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  }
  FakeSession opened;
  opened.handle = fake.next_session++;
  opened.slot = slot;
  // fake_token_in leaves its output alone when the slot is unlisted or empty, so the slot's own
  // number stands in: slot 3 without a token gives token 3.
  CK_SLOT_ID token = slot;
  fake_token_in(slot, token);
  opened.token = token;
  opened.flags = flags;
  fake.sessions.push_back(opened);
  fake.record.opened(opened.handle);
  *session = opened.handle;
  return CKR_OK;
}

// Recorded as "C_CloseSession <session>". Session objects go with it.
CK_RV fake_C_CloseSession(CK_SESSION_HANDLE session) {
  fake_record("C_CloseSession " + std::to_string(session));
  FakeModule& fake = fake_module();
  FakeSession* dropped = find_session(session);
  // The module dropped this session itself, so the caller's first close gets the invalid-handle
  // answer without being noted as a violation. drop_closed lets that happen once; a further close
  // goes on to the record.
  if (dropped != nullptr && dropped->dropped && !dropped->drop_closed) {
    dropped->drop_closed = true;
    return CKR_SESSION_HANDLE_INVALID;
  }
  const std::string broken = fake.record.closed(session);
  if (!broken.empty()) {
    fake_violation(broken);
    return CKR_SESSION_HANDLE_INVALID;
  }
  // The pointer is used unchecked, which relies on C_OpenSession having added the handle to both
  // the record and the sessions list.
  if (find_session(session)->find.active) {
    fake_violation("session " + std::to_string(session) + " closed with a search that was never ended");
  }
  // Objects are marked rather than erased, so later checks can still see them and why they ended.
  for (FakeObject& object : fake.objects) {
    if (object.exists && object.session == session && !fake_true_attribute(object, CKA_TOKEN)) {
      object.exists = false;
      object.ended_with_session = true;
    }
  }
  if (!fake.keep_history) {
    forget_history();
  }
  return fake.close_session_rv;
}

// Recorded as "C_Login <session> <user> <pin length>"; the PIN's bytes go
// to login_pins.
CK_RV fake_C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pin_length) {
  fake_record("C_Login " + std::to_string(session) + " " + std::to_string(user) + " " + std::to_string(pin_length));
  FakeModule& fake = fake_module();
  // User and PIN are kept even when the handle turns out to be bad, while login_open_sessions
  // grows only for an accepted session. The lists can therefore differ in length.
  fake.login_users.push_back(user);
  fake.login_pins.push_back(pin == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(pin), pin_length));
  const FakeSession* logging_in = fake_open_session("C_Login", session);
  if (logging_in == nullptr) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  int open_on_slot = 0;
  for (const FakeSession& other : fake.sessions) {
    // The session logging in counts too: with two open sessions on slot 0 and one on slot 1, a
    // login on slot 0 stores 2.
    open_on_slot += other.slot == logging_in->slot && fake.record.used("", other.handle).empty() ? 1 : 0;
  }
  fake.login_open_sessions.push_back(open_on_slot);
  if (pin == nullptr && pin_length != 0) {
    return CKR_ARGUMENTS_BAD;
  }
  return fake.login_rv;
}

// Recorded as "C_GetMechanismList <slot> NULL" for the count query, and
// "C_GetMechanismList <slot> <capacity>" for the call that fills the list.
CK_RV fake_C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  FakeModule& fake = fake_module();
  if (count == nullptr) {
    fake_record("C_GetMechanismList " + std::to_string(slot) + " no count");
    return CKR_ARGUMENTS_BAD;
  }
  const CK_ULONG available = fake_ulong(fake.mechanisms.size());
  if (list == nullptr) {
    fake_record("C_GetMechanismList " + std::to_string(slot) + " NULL");
    // A scenario may claim a count that differs from the real list: three mechanisms with
    // mechanism_count set to 5 are reported as 5.
    if (fake.mechanism_count_rv == CKR_OK) {
      *count = fake.mechanism_count.value_or(available);
    }
    return fake.mechanism_count_rv;
  }
  const CK_ULONG capacity = *count;
  fake_record("C_GetMechanismList " + std::to_string(slot) + " " + std::to_string(capacity));
  if (fake.mechanism_list_rv != CKR_OK) {
    return fake.mechanism_list_rv;
  }
  // Setting mechanism_listed turns off the too-small answer. With 4 mechanisms and room for 2, the
  // call normally reports 4 and fails; with mechanism_listed at 9 it writes 2, reports 9 and
  // succeeds.
  if (!fake.mechanism_listed && available > capacity) {
    *count = available;
    return CKR_BUFFER_TOO_SMALL;
  }
  // Capping at the capacity keeps the copy inside the caller's buffer whatever count is reported
  // afterwards.
  const CK_ULONG written = available < capacity ? available : capacity;
  for (CK_ULONG index = 0; index < written; ++index) {
    list[index] = fake.mechanisms[index];
  }
  *count = fake.mechanism_listed.value_or(available);
  return CKR_OK;
}

// Recorded as "C_GetMechanismInfo <slot> <mechanism in hex>".
CK_RV fake_C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  const FakeModule& fake = fake_module();
  fake_record("C_GetMechanismInfo " + std::to_string(slot) + " " + fake_hex(type));
  if (info == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  if (fake.mechanism_info_rv != CKR_OK) {
    return fake.mechanism_info_rv;
  }
  bool listed = false;
  for (const CK_MECHANISM_TYPE mechanism : fake.mechanisms) {
    listed = listed || mechanism == type;
  }
  if (!listed) {
    return CKR_MECHANISM_INVALID;
  }
  // A mechanism that is listed but has no details of its own succeeds with zero key sizes and
  // flags.
  const auto found = fake.mechanism_infos.find(type);
  *info = found != fake.mechanism_infos.end() ? found->second : CK_MECHANISM_INFO{0, 0, 0};
  return CKR_OK;
}

// Recorded as "C_GetSessionInfo <session>". A session whose token has left
// its slot, or was swapped for another, is gone as a real module's is.
CK_RV fake_C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
  fake_record("C_GetSessionInfo " + std::to_string(session));
  FakeSession* asked = find_session(session);
  // Must come before fake_open_session: the record already holds a dropped session as closed, and
  // asking it would blame the caller for the module's own drop.
  if (asked != nullptr && asked->dropped && !asked->drop_closed) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  FakeSession* open = fake_open_session("C_GetSessionInfo", session);
  if (open == nullptr || info == nullptr) {
    return open == nullptr ? CKR_SESSION_HANDLE_INVALID : CKR_ARGUMENTS_BAD;
  }
  if (fake_session_info_rv() != CKR_OK) {
    return fake_session_info_rv();
  }
  // Without passes there is no token to compare, so the check is skipped. Otherwise a session
  // opened on token 7 is dropped once its slot holds token 8 or nothing.
  if (!fake_module().passes.empty()) {
    CK_SLOT_ID token = 0;
    if (fake_token_in(open->slot, token) == nullptr || token != open->token) {
      fake_drop_session(*open);
      return CKR_SESSION_HANDLE_INVALID;
    }
  }
  info->slotID = open->slot;
  // The state follows the read-write flag alone; a login does not change it.
  info->state = (open->flags & CKF_RW_SESSION) != 0 ? 2 : 0;  // CKS_RW_PUBLIC_SESSION, CKS_RO_PUBLIC_SESSION
  info->flags = open->flags;
  info->ulDeviceError = 0;
  return CKR_OK;
}

}  // extern "C"
