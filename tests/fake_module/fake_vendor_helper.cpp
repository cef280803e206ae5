/*
 * Answers each call with CKR_OK, whatever the module was asked.
 */
#include "fake_vendor_helper.h"

extern "C" CK_RV fake_vendor_helper_rv() {
  return CKR_OK;
}
