// A module split in two as vendors ship them: the entry points here, and a
// DLL of its own that it imports and that is installed beside it.
#include "cryptoki/cryptoki.h"
#include "fake_vendor_helper.h"

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR /*init_args*/) {
  return fake_vendor_helper_rv();
}

CK_RV C_Finalize(CK_VOID_PTR /*reserved*/) {
  return fake_vendor_helper_rv();
}

CK_RV C_GetSlotList(CK_BBOOL /*token_present*/, CK_SLOT_ID* /*list*/, CK_ULONG* count) {
  *count = 0;
  return fake_vendor_helper_rv();
}

CK_RV C_GetSlotInfo(CK_SLOT_ID /*slot*/, CK_SLOT_INFO* /*info*/) {
  return 0x3;  // CKR_SLOT_ID_INVALID: there are no slots
}

CK_RV C_GetTokenInfo(CK_SLOT_ID /*slot*/, CK_TOKEN_INFO* /*info*/) {
  return 0x3;  // CKR_SLOT_ID_INVALID: there are no slots
}

}  // extern "C"
