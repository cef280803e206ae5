// The loadable fake as most modules outside Windows are built: it exports
// C_GetFunctionList alone, and its list holds the fake's entry points.
// Built once as a sound module and once for each way a list can be unfit:
//   FAKE_LIST_MAJOR, FAKE_LIST_MINOR  the list's version (default 2.40)
//   FAKE_LIST_NULL                    CKR_OK, but no list
//   FAKE_LIST_FAILS                   the call answers CKR_FUNCTION_FAILED
//   FAKE_LIST_WITHOUT_TOKEN_INFO      C_GetTokenInfo is null in the list
#include "fake_loadable.h"

#if !defined(FAKE_LIST_MAJOR)
#define FAKE_LIST_MAJOR 2
#define FAKE_LIST_MINOR 40
#endif

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list);

namespace {

CK_FUNCTION_LIST make_list() {
  const CryptokiFunctions& fake = fake_loadable_functions();
  CK_FUNCTION_LIST list{};
  list.version = CK_VERSION{FAKE_LIST_MAJOR, FAKE_LIST_MINOR};
  list.C_Initialize = fake.C_Initialize;
  list.C_Finalize = fake.C_Finalize;
  list.C_GetFunctionList = C_GetFunctionList;
  list.C_GetSlotList = fake.C_GetSlotList;
  list.C_GetSlotInfo = fake.C_GetSlotInfo;
#if !defined(FAKE_LIST_WITHOUT_TOKEN_INFO)
  list.C_GetTokenInfo = fake.C_GetTokenInfo;
#endif
  list.C_OpenSession = fake.C_OpenSession;
  list.C_CloseSession = fake.C_CloseSession;
  list.C_GetMechanismList = fake.C_GetMechanismList;
  list.C_Login = fake.C_Login;
  list.C_GenerateKeyPair = fake.C_GenerateKeyPair;
  list.C_EncryptInit = fake.C_EncryptInit;
  list.C_Encrypt = fake.C_Encrypt;
  list.C_DecryptInit = fake.C_DecryptInit;
  list.C_Decrypt = fake.C_Decrypt;
  list.C_DecryptUpdate = fake.C_DecryptUpdate;
  list.C_DecryptFinal = fake.C_DecryptFinal;
  list.C_DestroyObject = fake.C_DestroyObject;
  list.C_FindObjectsInit = fake.C_FindObjectsInit;
  list.C_FindObjects = fake.C_FindObjects;
  list.C_FindObjectsFinal = fake.C_FindObjectsFinal;
  list.C_GetAttributeValue = fake.C_GetAttributeValue;
  list.C_GetSessionInfo = fake.C_GetSessionInfo;
  list.C_GetMechanismInfo = fake.C_GetMechanismInfo;
  return list;
}

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  static CK_FUNCTION_LIST fake_list = make_list();
  if (list == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  *list = &fake_list;
#if defined(FAKE_LIST_NULL)
  *list = nullptr;
#endif
#if defined(FAKE_LIST_FAILS)
  return CKR_FUNCTION_FAILED;
#else
  return CKR_OK;
#endif
}
