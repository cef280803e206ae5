// What the fake module's source files share among themselves.
#pragma once

#include <string>

#include "fake_module.h"

// Records one call: in memory, and in the log file when one is named.
void fake_record(const std::string& call);

std::string fake_hex(CK_ULONG value);

extern "C" {
CK_RV fake_C_Initialize(CK_VOID_PTR init_args);
CK_RV fake_C_Finalize(CK_VOID_PTR reserved);
CK_RV fake_C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count);
CK_RV fake_C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info);
CK_RV fake_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
CK_RV fake_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                         CK_SESSION_HANDLE* session);
CK_RV fake_C_CloseSession(CK_SESSION_HANDLE session);
CK_RV fake_C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count);
CK_RV fake_C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pin_length);
CK_RV fake_C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* public_template,
                             CK_ULONG public_count, CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                             CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key);
CK_RV fake_C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
CK_RV fake_C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                     CK_ULONG* out_length);
CK_RV fake_C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
CK_RV fake_C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                     CK_ULONG* out_length);
CK_RV fake_C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG part_length, CK_BYTE* out,
                           CK_ULONG* out_length);
CK_RV fake_C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* out_length);
CK_RV fake_C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
CK_RV fake_C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG count);
CK_RV fake_C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max_count,
                         CK_ULONG* count);
CK_RV fake_C_FindObjectsFinal(CK_SESSION_HANDLE session);
CK_RV fake_C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                               CK_ULONG count);
}
