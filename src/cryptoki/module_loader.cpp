#include "cryptoki/module_loader.h"

namespace {

template <typename Function>
void resolve(Function& entry, PlatformModule module, const char* name) {
  entry = reinterpret_cast<Function>(platform_find_symbol(module, name));
}

bool has_required_entries(const CryptokiFunctions& functions) {
  return functions.C_Initialize != nullptr && functions.C_Finalize != nullptr && functions.C_GetSlotList != nullptr &&
         functions.C_GetSlotInfo != nullptr && functions.C_GetTokenInfo != nullptr;
}

// Fills `functions` from the module's function list, every entry the tool
// uses taken from its place there. Leaves `functions` cleared when the
// module has no C_GetFunctionList, the call fails, or the list is null or
// of another major version than 2 or 3.
void take_function_list(CryptokiFunctions& functions, PlatformModule module) {
  functions = CryptokiFunctions{};
  CK_C_GetFunctionList get_function_list = nullptr;
  resolve(get_function_list, module, "C_GetFunctionList");
  if (get_function_list == nullptr) {
    return;
  }
  CK_FUNCTION_LIST* list = nullptr;
  if (get_function_list(&list) != CKR_OK || list == nullptr) {
    return;
  }
  // v3.0 modules hand out the v2.x layout from C_GetFunctionList too; any
  // other version may place the entries elsewhere.
  if (list->version.major != 2 && list->version.major != 3) {
    return;
  }
  functions.C_Initialize = list->C_Initialize;
  functions.C_Finalize = list->C_Finalize;
  functions.C_GetSlotList = list->C_GetSlotList;
  functions.C_GetSlotInfo = list->C_GetSlotInfo;
  functions.C_GetTokenInfo = list->C_GetTokenInfo;
  functions.C_OpenSession = list->C_OpenSession;
  functions.C_CloseSession = list->C_CloseSession;
  functions.C_GetMechanismList = list->C_GetMechanismList;
  functions.C_Login = list->C_Login;
  functions.C_GenerateKeyPair = list->C_GenerateKeyPair;
  functions.C_EncryptInit = list->C_EncryptInit;
  functions.C_Encrypt = list->C_Encrypt;
  functions.C_DecryptInit = list->C_DecryptInit;
  functions.C_Decrypt = list->C_Decrypt;
  functions.C_DecryptUpdate = list->C_DecryptUpdate;
  functions.C_DecryptFinal = list->C_DecryptFinal;
  functions.C_DestroyObject = list->C_DestroyObject;
  functions.C_FindObjectsInit = list->C_FindObjectsInit;
  functions.C_FindObjects = list->C_FindObjects;
  functions.C_FindObjectsFinal = list->C_FindObjectsFinal;
  functions.C_GetAttributeValue = list->C_GetAttributeValue;
  functions.C_GetSessionInfo = list->C_GetSessionInfo;
  functions.C_GetMechanismInfo = list->C_GetMechanismInfo;
}

}  // namespace

LoadResult load_cryptoki_module(CryptokiModule& loaded, CryptokiFunctions& functions, const char* path, Heap& heap) {
  functions = CryptokiFunctions{};
  LoadResult result(heap);

  if (!safe_to_load(heap, path)) {
    result.outcome = LoadOutcome::load_failed;
    result.not_handed_over = true;
    result.diagnosis = diagnose_load_failure(heap, path, "", 0);
    return result;
  }
  PlatformModule module = platform_load_module(path, result.reason, result.code);
  if (module == nullptr) {
    result.outcome = LoadOutcome::load_failed;
    result.diagnosis = diagnose_load_failure(heap, path, heap_text_string(result.reason), result.code);
    return result;
  }
  result.code = 0;
  loaded.handle = module;

  resolve(functions.C_Initialize, module, "C_Initialize");
  resolve(functions.C_Finalize, module, "C_Finalize");
  resolve(functions.C_GetSlotList, module, "C_GetSlotList");
  resolve(functions.C_GetSlotInfo, module, "C_GetSlotInfo");
  resolve(functions.C_GetTokenInfo, module, "C_GetTokenInfo");
  resolve(functions.C_OpenSession, module, "C_OpenSession");
  resolve(functions.C_CloseSession, module, "C_CloseSession");
  resolve(functions.C_GetMechanismList, module, "C_GetMechanismList");
  resolve(functions.C_Login, module, "C_Login");
  resolve(functions.C_GenerateKeyPair, module, "C_GenerateKeyPair");
  resolve(functions.C_EncryptInit, module, "C_EncryptInit");
  resolve(functions.C_Encrypt, module, "C_Encrypt");
  resolve(functions.C_DecryptInit, module, "C_DecryptInit");
  resolve(functions.C_Decrypt, module, "C_Decrypt");
  resolve(functions.C_DecryptUpdate, module, "C_DecryptUpdate");
  resolve(functions.C_DecryptFinal, module, "C_DecryptFinal");
  resolve(functions.C_DestroyObject, module, "C_DestroyObject");
  resolve(functions.C_FindObjectsInit, module, "C_FindObjectsInit");
  resolve(functions.C_FindObjects, module, "C_FindObjects");
  resolve(functions.C_FindObjectsFinal, module, "C_FindObjectsFinal");
  resolve(functions.C_GetAttributeValue, module, "C_GetAttributeValue");
  resolve(functions.C_GetSessionInfo, module, "C_GetSessionInfo");
  resolve(functions.C_GetMechanismInfo, module, "C_GetMechanismInfo");

  // Many modules export C_GetFunctionList alone, as the standard allows.
  // Named exports win whenever all five required ones are there; otherwise
  // the whole table comes from the list, so that the module's own list is
  // never mixed with names it happens to export as well.
  if (!has_required_entries(functions)) {
    take_function_list(functions, module);
  }

  if (!has_required_entries(functions)) {
    unload_cryptoki_module(loaded);
    functions = CryptokiFunctions{};
    result.outcome = LoadOutcome::exports_missing;
    return result;
  }
  return result;
}

void unload_cryptoki_module(CryptokiModule& module) {
  if (module.handle != nullptr) {
    platform_unload_module(module.handle);
    module.handle = nullptr;
  }
}
