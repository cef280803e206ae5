// The fake's session, key and cipher entry points.
#include "fake_internal.h"

extern "C" {

// Answers the session, key and cipher calls without doing any of their work. Each entry point
// passes one line to fake_record, made of the call's name and some of the numbers it was given,
// and then returns CKR_FUNCTION_NOT_SUPPORTED. No handle is checked here, so the calls may come in
// any order, and output parameters are left as the caller had them.
CK_RV fake_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE*) {
  fake_record("C_OpenSession " + std::to_string(slot) + " " + fake_hex(flags));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_CloseSession(CK_SESSION_HANDLE session) {
  fake_record("C_CloseSession " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE*, CK_ULONG*) {
  fake_record("C_GetMechanismList " + std::to_string(slot));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// The PIN and its length are unnamed parameters and stay out of the line: session 4 with user 1
// gives "C_Login 4 1".
CK_RV fake_C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR*, CK_ULONG) {
  fake_record("C_Login " + std::to_string(session) + " " + std::to_string(user));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// Neither key handle is written, so a caller that ignores the return value goes on with whatever
// its own variables held.
CK_RV fake_C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG, CK_ATTRIBUTE*,
                             CK_ULONG, CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*) {
  fake_record("C_GenerateKeyPair " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM*, CK_OBJECT_HANDLE key) {
  fake_record("C_EncryptInit " + std::to_string(session) + " " + std::to_string(key));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// The line carries no key; only the session number ties it to the key named by an earlier
// C_EncryptInit line.
CK_RV fake_C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  fake_record("C_Encrypt " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM*, CK_OBJECT_HANDLE key) {
  fake_record("C_DecryptInit " + std::to_string(session) + " " + std::to_string(key));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  fake_record("C_Decrypt " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  fake_record("C_DecryptUpdate " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG*) {
  fake_record("C_DecryptFinal " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  fake_record("C_DestroyObject " + std::to_string(session) + " " + std::to_string(object));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// The count is the number of attributes in the search template, not of objects wanted: two
// attributes on session 5 give "C_FindObjectsInit 5 2".
CK_RV fake_C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE*, CK_ULONG count) {
  fake_record("C_FindObjectsInit " + std::to_string(session) + " " + std::to_string(count));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// Here the second number is the caller's limit on handles per call. The found count is not
// written, not even as zero.
CK_RV fake_C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE*, CK_ULONG max_count, CK_ULONG*) {
  fake_record("C_FindObjects " + std::to_string(session) + " " + std::to_string(max_count));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  fake_record("C_FindObjectsFinal " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE*, CK_ULONG) {
  fake_record("C_GetAttributeValue " + std::to_string(session) + " " + std::to_string(object));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // extern "C"
