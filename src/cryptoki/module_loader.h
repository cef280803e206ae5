// Loading the Cryptoki module and the table of its entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/cryptoki.h"
#include "cryptoki/load_diagnosis.h"
#include "platform/default_module.h"
#include "platform/heap.h"
#include "platform/heap_text.h"
#include "platform/platform.h"

// The 23 entry points the tool uses, looked up by their exported names, or
// taken from the module's function list when it does not export the first
// five by name. Any of them may be null; the loader refuses a module that
// lacks one of the first five.
struct CryptokiFunctions {
  CK_C_Initialize C_Initialize;
  CK_C_Finalize C_Finalize;
  CK_C_GetSlotList C_GetSlotList;
  CK_C_GetSlotInfo C_GetSlotInfo;
  CK_C_GetTokenInfo C_GetTokenInfo;
  CK_C_OpenSession C_OpenSession;
  CK_C_CloseSession C_CloseSession;
  CK_C_GetMechanismList C_GetMechanismList;
  CK_C_Login C_Login;
  CK_C_GenerateKeyPair C_GenerateKeyPair;
  CK_C_EncryptInit C_EncryptInit;
  CK_C_Encrypt C_Encrypt;
  CK_C_DecryptInit C_DecryptInit;
  CK_C_Decrypt C_Decrypt;
  CK_C_DecryptUpdate C_DecryptUpdate;
  CK_C_DecryptFinal C_DecryptFinal;
  CK_C_DestroyObject C_DestroyObject;
  CK_C_FindObjectsInit C_FindObjectsInit;
  CK_C_FindObjects C_FindObjects;
  CK_C_FindObjectsFinal C_FindObjectsFinal;
  CK_C_GetAttributeValue C_GetAttributeValue;
  CK_C_GetSessionInfo C_GetSessionInfo;  // the watch loop's check that a token is still the one it saw
  CK_C_GetMechanismInfo C_GetMechanismInfo;  // a token's RSA limits, read at its arrival
};

// The run's module (RunContext): loaded by load_cryptoki_module, unloaded
// by unload_cryptoki_module, at most one at a time.
struct CryptokiModule {
  PlatformModule handle = nullptr;  // null whenever none is loaded
};

// The platform's default (platform/default_module.h).
inline constexpr const char* default_module_path = platform_default_module.path;

// What load_cryptoki_module did.
enum class LoadOutcome {
  loaded,           // the module is loaded and the five required entries are present
  load_failed,      // the system did not load it: LoadResult's reason and code say why
  exports_missing,  // it loaded, but one of the five required entries is missing
};

// What load_cryptoki_module did. Its texts grow on the Heap it is made
// with (the run's), and go back to it with the result.
struct LoadResult {
  explicit LoadResult(Heap& heap) : reason(heap), diagnosis(heap) {}

  LoadOutcome outcome = LoadOutcome::loaded;
  // load_failed: the system's text, whole, where it gives one (the dlerror()
  // text; empty on Windows, where `code` says it); else empty. Failed, and
  // empty, when the heap refused it room: the system's text is then lost.
  HeapText reason;
  std::uint32_t code = 0;         // load_failed: the system's error code where it has one (Windows); else 0
  bool not_handed_over = false;   // load_failed: the file was cut short and never reached the system (safe_to_load)
  LoadDiagnosis diagnosis;        // load_failed: why, found out from the path and the file; else all zero and empty
};

// Clears `functions`, loads the module at `path` (handed to the system
// unchanged) and looks up all 23 entry points by name. When one of
// C_Initialize, C_Finalize, C_GetSlotList, C_GetSlotInfo and C_GetTokenInfo
// is not exported, the table is instead filled from the list that the
// module's C_GetFunctionList hands out (major version 2 or 3 only). A file
// the system's loader would crash on is not handed to it (safe_to_load):
// that is a load_failed too. Returns what happened and prints nothing: with
// any outcome but loaded, the module is not loaded, `module.handle` is null
// and `functions` is cleared. `module` holds no module on entry. The
// result's texts, safe_to_load's search for a bare name and the diagnosis
// of a failed load take their room from `heap`; a load that works takes
// none for a path with a folder.
LoadResult load_cryptoki_module(CryptokiModule& module, CryptokiFunctions& functions, const char* path, Heap& heap);

// Unloads `module` if it holds one; its handle is null after it.
void unload_cryptoki_module(CryptokiModule& module);
