// The last of a module three DLLs deep (fake_chain): what its middle DLL
// imports.
#include "cryptoki/cryptoki.h"

extern "C" CK_RV fake_chain_core_rv() {
  return CKR_OK;
}
