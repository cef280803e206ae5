#include "cryptoki/rv_names.h"

#include <cstdio>

namespace {

struct RvName {
  CK_RV value;
  const char* name;
};

constexpr RvName rv_names[] = {
    {CKR_OK, "CKR_OK"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
    {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
    {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
};

}  // namespace

const char* rv_name(CK_RV rv) {
  for (const RvName& entry : rv_names) {
    if (entry.value == rv) {
      return entry.name;
    }
  }
  if (rv >= CKR_VENDOR_DEFINED) {
    return "CKR_VENDOR_DEFINED";
  }
  return nullptr;
}

void describe_rv(CK_RV rv, char* text, std::size_t size) {
  const char* name = rv_name(rv);
  if (name != nullptr) {
    std::snprintf(text, size, "0x%08lX (=%s)", rv, name);
  } else {
    std::snprintf(text, size, "0x%08lX", rv);
  }
}
