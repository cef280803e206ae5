#include "probe/oaep_report.h"

#include <cstring>

#include "app/console.h"
#include "cryptoki/rv_names.h"
#include "platform/heap.h"
#include "probe/oaep_probe.h"

namespace {

constexpr const char* oaep_label = "OAEP Algorithm";
constexpr const char* verdict_supported = "Supported";
constexpr const char* verdict_not_supported = "Not Support";
constexpr const char* verdict_unknown = "unknown (mechanism list unavailable)";
constexpr CK_ULONG demo_bytes_shown = 24;
// Far more mechanisms than any module lists. A count above it is not
// believed: memory is not taken, nor zeroed, at whatever size a module
// claims.
constexpr CK_ULONG mechanism_list_capacity = 4096;

void print_verdict(const char* text) {
  console_printf("\n  %-16s %s\n", oaep_label, text);
}

void print_demo(const ProbeResult& result) {
  console_printf("  OAEP encrypt/decrypt demo (RSA-2048):\n");
  console_printf("    %-12s \"%s\" (32 bytes)\n", "input", reinterpret_cast<const char*>(probe_message));
  console_printf("    %-12s", "ciphertext");
  CK_ULONG shown = result.demo_length < demo_bytes_shown ? result.demo_length : demo_bytes_shown;
  for (CK_ULONG index = 0; index < shown; ++index) {
    console_printf("%02X", static_cast<unsigned>(result.demo_ciphertext[index]));
  }
  if (result.demo_length > demo_bytes_shown) {
    console_printf("...");
  }
  console_printf("  (%lu bytes)\n", result.demo_length);
  console_printf("    %-12s MATCH - decrypt equals input, OAEP encrypt/decrypt OK\n", "result");
}

void report_probe(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin) {
  ProbeResult result;
  run_oaep_probe(functions, slot, pin, result);

  bool any_supported = false;
  bool all_unsupported = true;
  int deciding = -1;
  for (int variant = 0; variant < oaep_variant_count; ++variant) {
    const VariantStatus status = result.status[variant];
    any_supported = any_supported || status == VARIANT_SUPPORTED;
    all_unsupported = all_unsupported && status == VARIANT_UNSUPPORTED;
    if (deciding == -1 && status != VARIANT_SUPPORTED && status != VARIANT_UNSUPPORTED) {
      deciding = variant;
    }
  }
  if (any_supported) {
    print_verdict(verdict_supported);
  } else if (all_unsupported) {
    print_verdict(verdict_not_supported);
  } else {
    char text[rv_text_size];
    describe_rv(result.rv[deciding], text, sizeof text);
    console_printf("\n  %-16s probe error (%s)\n", oaep_label, text);
  }
  if (result.demo_variant >= 0) {
    print_demo(result);
  }
}

// The verdict without a login: whether the module lists CKM_RSA_PKCS_OAEP.
const char* mechanism_list_verdict(const CryptokiFunctions& functions, CK_SLOT_ID slot) {
  if (functions.C_GetMechanismList == nullptr) {
    return verdict_unknown;
  }
  CK_ULONG count = 0;
  if (functions.C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0 ||
      count > mechanism_list_capacity) {
    return verdict_unknown;
  }
  auto* mechanisms = static_cast<CK_MECHANISM_TYPE*>(heap_alloc_array(count, sizeof(CK_MECHANISM_TYPE)));
  if (mechanisms == nullptr) {
    return verdict_unknown;
  }
  const CK_ULONG allocated = count;
  std::memset(mechanisms, 0, allocated * sizeof(CK_MECHANISM_TYPE));
  const char* verdict = verdict_unknown;
  if (functions.C_GetMechanismList(slot, mechanisms, &count) == CKR_OK) {
    verdict = verdict_not_supported;
    const CK_ULONG listed = count < allocated ? count : allocated;
    for (CK_ULONG index = 0; index < listed; ++index) {
      if (mechanisms[index] == CKM_RSA_PKCS_OAEP) {
        verdict = verdict_supported;
        break;
      }
    }
  }
  heap_free(mechanisms);
  return verdict;
}

}  // namespace

void report_oaep_support(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin) {
  if (pin != nullptr && pin[0] != '\0') {
    report_probe(functions, slot, pin);
  } else {
    print_verdict(mechanism_list_verdict(functions, slot));
  }
}
