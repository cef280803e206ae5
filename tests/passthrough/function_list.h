// The Cryptoki v2.40 function list, as C_GetFunctionList hands it out: the
// version, then 68 entry points in the standard's order. The pass-through
// calls only the entries with a real type here; the others are carried
// over untouched, so any pointer type of the same size holds their place.
#pragma once

#include "cryptoki/cryptoki.h"

extern "C" {
using CK_C_GetInfo = CK_RV (*)(CK_INFO* pInfo);
using CK_NOT_CALLED = void (*)();

struct CK_FUNCTION_LIST;
using CK_C_GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST** ppFunctionList);

struct CK_FUNCTION_LIST {
  CK_VERSION version;
  CK_C_Initialize C_Initialize;
  CK_C_Finalize C_Finalize;
  CK_C_GetInfo C_GetInfo;
  CK_C_GetFunctionList C_GetFunctionList;
  CK_C_GetSlotList C_GetSlotList;
  CK_C_GetSlotInfo C_GetSlotInfo;
  CK_C_GetTokenInfo C_GetTokenInfo;
  CK_C_GetMechanismList C_GetMechanismList;
  CK_NOT_CALLED C_GetMechanismInfo;
  CK_NOT_CALLED C_InitToken;
  CK_NOT_CALLED C_InitPIN;
  CK_NOT_CALLED C_SetPIN;
  CK_C_OpenSession C_OpenSession;
  CK_C_CloseSession C_CloseSession;
  CK_NOT_CALLED C_CloseAllSessions;
  CK_NOT_CALLED C_GetSessionInfo;
  CK_NOT_CALLED C_GetOperationState;
  CK_NOT_CALLED C_SetOperationState;
  CK_C_Login C_Login;
  CK_NOT_CALLED C_Logout;
  CK_NOT_CALLED C_CreateObject;
  CK_NOT_CALLED C_CopyObject;
  CK_C_DestroyObject C_DestroyObject;
  CK_NOT_CALLED C_GetObjectSize;
  CK_C_GetAttributeValue C_GetAttributeValue;
  CK_NOT_CALLED C_SetAttributeValue;
  CK_C_FindObjectsInit C_FindObjectsInit;
  CK_C_FindObjects C_FindObjects;
  CK_C_FindObjectsFinal C_FindObjectsFinal;
  CK_C_EncryptInit C_EncryptInit;
  CK_C_Encrypt C_Encrypt;
  CK_NOT_CALLED C_EncryptUpdate;
  CK_NOT_CALLED C_EncryptFinal;
  CK_C_DecryptInit C_DecryptInit;
  CK_C_Decrypt C_Decrypt;
  CK_C_DecryptUpdate C_DecryptUpdate;
  CK_C_DecryptFinal C_DecryptFinal;
  CK_NOT_CALLED C_DigestInit;
  CK_NOT_CALLED C_Digest;
  CK_NOT_CALLED C_DigestUpdate;
  CK_NOT_CALLED C_DigestKey;
  CK_NOT_CALLED C_DigestFinal;
  CK_NOT_CALLED C_SignInit;
  CK_NOT_CALLED C_Sign;
  CK_NOT_CALLED C_SignUpdate;
  CK_NOT_CALLED C_SignFinal;
  CK_NOT_CALLED C_SignRecoverInit;
  CK_NOT_CALLED C_SignRecover;
  CK_NOT_CALLED C_VerifyInit;
  CK_NOT_CALLED C_Verify;
  CK_NOT_CALLED C_VerifyUpdate;
  CK_NOT_CALLED C_VerifyFinal;
  CK_NOT_CALLED C_VerifyRecoverInit;
  CK_NOT_CALLED C_VerifyRecover;
  CK_NOT_CALLED C_DigestEncryptUpdate;
  CK_NOT_CALLED C_DecryptDigestUpdate;
  CK_NOT_CALLED C_SignEncryptUpdate;
  CK_NOT_CALLED C_DecryptVerifyUpdate;
  CK_NOT_CALLED C_GenerateKey;
  CK_C_GenerateKeyPair C_GenerateKeyPair;
  CK_NOT_CALLED C_WrapKey;
  CK_NOT_CALLED C_UnwrapKey;
  CK_NOT_CALLED C_DeriveKey;
  CK_NOT_CALLED C_SeedRandom;
  CK_NOT_CALLED C_GenerateRandom;
  CK_NOT_CALLED C_GetFunctionStatus;
  CK_NOT_CALLED C_CancelFunction;
  CK_NOT_CALLED C_WaitForSlotEvent;
};
}

// Version, padding to pointer alignment, 68 pointers.
static_assert(sizeof(CK_FUNCTION_LIST) == sizeof(void*) + 68 * sizeof(void*));
