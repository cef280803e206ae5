// Prints the URI that our builder gives for every token a module shows, one
// a line: token_uri_list MODULE. Exits with 1 when the module cannot be
// loaded or a call fails.
#include <cstdio>
#include <vector>

#include "cryptoki/module_loader.h"
#include "cryptoki/token_uri.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: token_uri_list MODULE\n");
    return 1;
  }
  Heap heap;
  CryptokiModule module;
  CryptokiFunctions functions;
  if (load_cryptoki_module(module, functions, argv[1], heap).outcome != LoadOutcome::loaded) {
    return 1;
  }
  int status = 1;
  CK_ULONG count = 0;
  std::vector<CK_SLOT_ID> slots;
  if (functions.C_Initialize(nullptr) == CKR_OK) {
    if (functions.C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK) {
      slots.resize(count);
      if (count == 0 || functions.C_GetSlotList(CK_TRUE, slots.data(), &count) == CKR_OK) {
        slots.resize(count);
        status = 0;
      }
    }
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info{};
      if (functions.C_GetTokenInfo(slot, &info) != CKR_OK) {
        status = 1;
        continue;
      }
      char uri[token_uri_capacity];
      build_token_uri(info, uri);
      std::printf("%s\n", uri);
    }
    functions.C_Finalize(nullptr);
  }
  unload_cryptoki_module(module);
  return status;
}
