// The middle of a module three DLLs deep (fake_chain): the helper that the
// module imports, itself importing fake_chain_core.
#include "fake_vendor_helper.h"

extern "C" CK_RV fake_chain_core_rv();

extern "C" CK_RV fake_vendor_helper_rv() {
  return fake_chain_core_rv();
}
