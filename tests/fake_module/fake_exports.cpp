// The loadable fake module: the C_ names a module exports, each passing the
// call to the fake. Built three times: with every entry point the tool looks
// up; with FAKE_REQUIRED_ONLY, with only the five it cannot do without; and
// with FAKE_WITHOUT_TOKEN_INFO, with all but C_GetTokenInfo, one of those five.
#include "fake_loadable.h"

namespace {

// Every export fetches the table through this call, so whichever export runs first also triggers
// the one-time reading of log path and scenario. This file defines no C_GetFunctionList, so a
// loader has to find each function by its own name.
const CryptokiFunctions& fake() {
  return fake_loadable_functions();
}

}  // namespace

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR init_args) {
  // The member called here is a function pointer that fake_fill_functions set to
  // fake_C_Initialize, so the shared name does not make this export call itself.
  return fake().C_Initialize(init_args);
}

CK_RV C_Finalize(CK_VOID_PTR reserved) {
  return fake().C_Finalize(reserved);
}

// Both pointers go on unchecked, here as in the other exports. A call with a null list, which by
// the standard asks for the count alone, therefore reaches the fake as the caller made it.
CK_RV C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count) {
  return fake().C_GetSlotList(token_present, list, count);
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  return fake().C_GetSlotInfo(slot, info);
}

#if !defined(FAKE_WITHOUT_TOKEN_INFO)
CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  return fake().C_GetTokenInfo(slot, info);
}
#endif

#if !defined(FAKE_REQUIRED_ONLY)

// From here to the closing #endif the exports are optional ones: a FAKE_REQUIRED_ONLY build leaves
// them out and a lookup of their names finds nothing. A new export that the tool can do without
// belongs inside this block.
CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE* session) {
  return fake().C_OpenSession(slot, flags, application, notify, session);
}

CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
  return fake().C_CloseSession(session);
}

CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  return fake().C_GetMechanismList(slot, list, count);
}

CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pin_length) {
  return fake().C_Login(session, user, pin, pin_length);
}

// Public and private parameters come in pairs of the same types, so the compiler would not notice
// two of them swapped in the call below.
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* public_template,
                        CK_ULONG public_count, CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                        CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key) {
  return fake().C_GenerateKeyPair(session, mechanism, public_template, public_count, private_template,
                                  private_count, public_key, private_key);
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  return fake().C_EncryptInit(session, mechanism, key);
}

CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                CK_ULONG* out_length) {
  return fake().C_Encrypt(session, data, data_length, out, out_length);
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  return fake().C_DecryptInit(session, mechanism, key);
}

CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                CK_ULONG* out_length) {
  return fake().C_Decrypt(session, data, data_length, out, out_length);
}

// The multi-part route runs C_DecryptInit, then this, then C_DecryptFinal. Nothing is buffered or
// counted here; whatever is kept between those calls lives in the fake.
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG part_length, CK_BYTE* out,
                      CK_ULONG* out_length) {
  return fake().C_DecryptUpdate(session, part, part_length, out, out_length);
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* out_length) {
  return fake().C_DecryptFinal(session, out, out_length);
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  return fake().C_DestroyObject(session, object);
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG count) {
  return fake().C_FindObjectsInit(session, attributes, count);
}

// Belongs between C_FindObjectsInit and C_FindObjectsFinal. max_count is the room in objects,
// while count receives how many handles were written.
CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max_count, CK_ULONG* count) {
  return fake().C_FindObjects(session, objects, max_count, count);
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  return fake().C_FindObjectsFinal(session);
}

// The caller's attribute array is handed on itself, not a copy, because the answers are written
// back into its entries.
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                          CK_ULONG count) {
  return fake().C_GetAttributeValue(session, object, attributes, count);
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
  return fake().C_GetSessionInfo(session, info);
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  return fake().C_GetMechanismInfo(slot, type, info);
}

#endif

}  // extern "C"
