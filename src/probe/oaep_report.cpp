#include "probe/oaep_report.h"

#include <cstdio>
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

// The hash names of oaep_variants, in its order.
constexpr const char* variant_hash_names[oaep_variant_count] = {"SHA-1", "SHA-256", "SHA-512"};

void set_verdict(OaepVerdict& verdict, OaepVerdictKind kind, CK_RV rv, const char* text) {
  verdict.kind = kind;
  verdict.rv = rv;
  std::snprintf(verdict.text, sizeof verdict.text, "%s", text);
}

const char* road_word(VariantRoad road) {
  switch (road) {
    case ROAD_SINGLE_PART:
      return "single-part";
    case ROAD_MULTI_PART:
      return "multi-part";
    case ROAD_RAW_CHECK:
      return "raw-check";
    default:
      return nullptr;
  }
}

void print_demo(const ProbeResult& result) {
  console_printf("  OAEP encrypt/decrypt demo (RSA-%lu):\n", probe_modulus_bits);
  console_printf("    %-12s \"%s\" (%lu bytes)\n", "input", reinterpret_cast<const char*>(probe_message),
                 probe_message_size);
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

// The verdict without a login: whether the module lists CKM_RSA_PKCS_OAEP.
OaepVerdictKind mechanism_list_verdict(const CryptokiFunctions& functions, CK_SLOT_ID slot) {
  if (functions.C_GetMechanismList == nullptr) {
    return OAEP_UNKNOWN;
  }
  CK_ULONG count = 0;
  if (functions.C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0 ||
      count > mechanism_list_capacity) {
    return OAEP_UNKNOWN;
  }
  auto* mechanisms = static_cast<CK_MECHANISM_TYPE*>(heap_alloc_array(count, sizeof(CK_MECHANISM_TYPE)));
  if (mechanisms == nullptr) {
    return OAEP_UNKNOWN;
  }
  const CK_ULONG allocated = count;
  std::memset(mechanisms, 0, allocated * sizeof(CK_MECHANISM_TYPE));
  OaepVerdictKind verdict = OAEP_UNKNOWN;
  if (functions.C_GetMechanismList(slot, mechanisms, &count) == CKR_OK) {
    verdict = OAEP_NOT_SUPPORTED;
    const CK_ULONG listed = count < allocated ? count : allocated;
    for (CK_ULONG index = 0; index < listed; ++index) {
      if (mechanisms[index] == CKM_RSA_PKCS_OAEP) {
        verdict = OAEP_SUPPORTED;
        break;
      }
    }
  }
  heap_free(mechanisms);
  return verdict;
}

}  // namespace

OaepVerdict decide_verdict(const ProbeResult& result) {
  OaepVerdict verdict{};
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
    set_verdict(verdict, OAEP_SUPPORTED, CKR_OK, verdict_supported);
  } else if (all_unsupported) {
    set_verdict(verdict, OAEP_NOT_SUPPORTED, CKR_OK, verdict_not_supported);
  } else {
    const CK_RV rv = result.rv[deciding];
    char text[rv_text_size];
    describe_rv(rv, text, sizeof text);
    verdict.kind = OAEP_PROBE_ERROR;
    verdict.rv = rv;
    std::snprintf(verdict.text, sizeof verdict.text, "probe error (%s)", text);
  }
  return verdict;
}

void assess_oaep_support(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin,
                         OaepAssessment& assessment) {
  init_probe_result(assessment.probe);
  if (pin != nullptr && pin[0] != '\0') {
    assessment.source = OAEP_SOURCE_PROBE;
    run_oaep_probe(functions, slot, pin, assessment.probe);
    assessment.verdict = decide_verdict(assessment.probe);
    return;
  }
  assessment.source = OAEP_SOURCE_MECHANISM_LIST;
  const OaepVerdictKind kind = mechanism_list_verdict(functions, slot);
  const char* text = kind == OAEP_SUPPORTED       ? verdict_supported
                     : kind == OAEP_NOT_SUPPORTED ? verdict_not_supported
                                                  : verdict_unknown;
  set_verdict(assessment.verdict, kind, CKR_OK, text);
}

void print_oaep_report(const OaepAssessment& assessment) {
  console_printf("\n  %-16s %s\n", oaep_label, assessment.verdict.text);
  if (assessment.source == OAEP_SOURCE_PROBE && assessment.probe.demo_variant >= 0) {
    print_demo(assessment.probe);
  }
}

const char* variant_status_word(VariantStatus status) {
  switch (status) {
    case VARIANT_SUPPORTED:
      return "supported";
    case VARIANT_UNSUPPORTED:
      return "unsupported";
    case VARIANT_ENCRYPT_FAILED:
      return "encrypt-failed";
    case VARIANT_DECRYPT_FAILED:
      return "decrypt-failed";
    case VARIANT_RAW_MISMATCH:
      return "raw-mismatch";
    case VARIANT_RAW_UNCHECKED:
      return "raw-unchecked";
    case VARIANT_NO_KEY_PAIR:
      return "no-key-pair";
    case VARIANT_NO_PUBLIC_KEY:
      return "no-public-key";
    case VARIANT_LOGIN_FAILED:
      return "login-failed";
    case VARIANT_NOT_RUN:
      return "not-run";
    default:
      return "unknown";
  }
}

void json_add_oaep(JsonLine& line, const OaepAssessment& assessment) {
  json_begin_object(line, "oaep");
  json_add_text(line, "verdict", assessment.verdict.text);
  if (assessment.source == OAEP_SOURCE_MECHANISM_LIST) {
    json_add_text(line, "source", "mechanism-list");
  } else {
    const ProbeResult& probe = assessment.probe;
    json_add_text(line, "source", "probe");
    json_begin_array(line, "variants");
    for (int variant = 0; variant < oaep_variant_count; ++variant) {
      json_begin_object(line, nullptr);
      json_add_text(line, "hash", variant_hash_names[variant]);
      json_add_text(line, "status", variant_status_word(probe.status[variant]));
      json_add_rv(line, probe.rv[variant]);
      const char* road = road_word(probe.road[variant]);
      if (probe.status[variant] == VARIANT_SUPPORTED && road != nullptr) {
        json_add_text(line, "road", road);
      }
      json_end_container(line);
    }
    json_end_container(line);
    if (probe.demo_variant >= 0) {
      json_add_number(line, "demo_ciphertext_length", probe.demo_length);
    }
  }
  json_end_container(line);
}

void report_oaep_support(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin) {
  OaepAssessment assessment;
  assess_oaep_support(functions, slot, pin, assessment);
  print_oaep_report(assessment);
}
