#include "cryptoki/module_loader.h"

#include "app/console.h"

PlatformModule module_handle = nullptr;

namespace {

template <typename Function>
void resolve(Function& entry, PlatformModule module, const char* name) {
  entry = reinterpret_cast<Function>(platform_find_symbol(module, name));
}

}  // namespace

int load_cryptoki_module(CryptokiFunctions& functions, const char* path) {
  functions = CryptokiFunctions{};

  char reason[512];
  PlatformModule module = platform_load_module(path, reason, sizeof reason);
  if (module == nullptr) {
    console_printf("[!] Failed to load PKCS#11 library: %s (%s)\n", path, reason);
    console_printf("  Default library: %s (same dir as this program, or in PATH)\n", default_module_path);
    return 0;
  }
  module_handle = module;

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

  if (functions.C_Initialize == nullptr || functions.C_Finalize == nullptr || functions.C_GetSlotList == nullptr ||
      functions.C_GetSlotInfo == nullptr || functions.C_GetTokenInfo == nullptr) {
    console_printf("[!] Library is missing required PKCS#11 export functions\n");
    unload_cryptoki_module();
    functions = CryptokiFunctions{};
    return 0;
  }
  return 1;
}

void unload_cryptoki_module() {
  if (module_handle != nullptr) {
    platform_unload_module(module_handle);
    module_handle = nullptr;
  }
}
