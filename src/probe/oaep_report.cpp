#include "probe/oaep_report.h"

#include <cstring>

#include "platform/heap.h"
#include "probe/oaep_probe.h"

namespace {

// Far more mechanisms than any module lists. A count above it is not
// believed: memory is not taken, nor zeroed, at whatever size a module
// claims.
constexpr CK_ULONG mechanism_list_capacity = 4096;

void set_verdict(OaepVerdict& verdict, OaepVerdictKind kind, CK_RV rv) {
  verdict.kind = kind;
  verdict.rv = rv;
  verdict.withheld = PinWithheld::no;
}

// The verdict without a login: whether the module lists CKM_RSA_PKCS_OAEP.
OaepVerdictKind mechanism_list_verdict(const CryptokiFunctions& functions, Heap& heap, CK_SLOT_ID slot) {
  if (functions.C_GetMechanismList == nullptr) {
    return OaepVerdictKind::unknown;
  }
  CK_ULONG count = 0;
  if (functions.C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0 ||
      count > mechanism_list_capacity) {
    return OaepVerdictKind::unknown;
  }
  const HeapBlock mechanisms_block{heap, heap.alloc_array(count, sizeof(CK_MECHANISM_TYPE))};
  auto* mechanisms = static_cast<CK_MECHANISM_TYPE*>(mechanisms_block.block);
  if (mechanisms == nullptr) {
    return OaepVerdictKind::unknown;
  }
  const CK_ULONG allocated = count;
  std::memset(mechanisms, 0, allocated * sizeof(CK_MECHANISM_TYPE));
  OaepVerdictKind verdict = OaepVerdictKind::unknown;
  if (functions.C_GetMechanismList(slot, mechanisms, &count) == CKR_OK) {
    verdict = OaepVerdictKind::not_supported;
    const CK_ULONG listed = count < allocated ? count : allocated;
    for (CK_ULONG index = 0; index < listed; ++index) {
      if (mechanisms[index] == CKM_RSA_PKCS_OAEP) {
        verdict = OaepVerdictKind::supported;
        break;
      }
    }
  }
  return verdict;
}

}  // namespace

OaepVerdict decide_verdict(const ProbeResult& result) {
  OaepVerdict verdict{};
  if (result.pin_withheld != PinWithheld::no) {
    set_verdict(verdict, OaepVerdictKind::pin_withheld,
                result.pin_withheld == PinWithheld::refused_before ? result.earlier_refusal : CKR_OK);
    verdict.withheld = result.pin_withheld;
    return verdict;
  }
  bool any_supported = false;
  bool all_unsupported = true;
  bool any_nonstandard = false;
  int deciding = -1;
  for (int variant = 0; variant < oaep_variant_count; ++variant) {
    const VariantStatus status = result.status[variant];
    any_supported = any_supported || status == VariantStatus::supported;
    any_nonstandard = any_nonstandard || status == VariantStatus::nonstandard;
    all_unsupported = all_unsupported && status == VariantStatus::unsupported;
    if (deciding == -1 && status != VariantStatus::supported && status != VariantStatus::unsupported) {
      deciding = variant;
    }
  }
  if (any_supported) {
    set_verdict(verdict, OaepVerdictKind::supported, CKR_OK);
  } else if (all_unsupported) {
    set_verdict(verdict, OaepVerdictKind::not_supported, CKR_OK);
  } else if (any_nonstandard) {
    set_verdict(verdict, OaepVerdictKind::nonstandard, CKR_OK);
  } else if (result.status[deciding] == VariantStatus::key_too_large) {
    set_verdict(verdict, OaepVerdictKind::key_too_large, CKR_OK);
  } else {
    set_verdict(verdict, OaepVerdictKind::probe_error, result.rv[deciding]);
  }
  return verdict;
}

void assess_oaep_support(const CryptokiFunctions& functions, const ProbeContext& context, CK_SLOT_ID slot,
                         const char* pin, CK_FLAGS token_flags, OaepAssessment& assessment) {
  init_probe_result(assessment.probe);
  const bool pin_given = pin != nullptr && pin[0] != '\0';
  // SoftHSM2's free slot, or a card fresh from its maker: there is no user
  // to log in as, and a session may not even open (CKR_TOKEN_NOT_RECOGNIZED).
  if (pin_given && (token_flags & CKF_TOKEN_INITIALIZED) == 0) {
    assessment.source = OaepSource::token_flags;
    set_verdict(assessment.verdict, OaepVerdictKind::not_initialized, CKR_OK);
    return;
  }
  if (pin_given) {
    assessment.source = OaepSource::probe;
    run_oaep_probe(functions, context, slot, pin, assessment.probe);
    assessment.verdict = decide_verdict(assessment.probe);
    return;
  }
  assessment.source = OaepSource::mechanism_list;
  set_verdict(assessment.verdict, mechanism_list_verdict(functions, context.heap, slot), CKR_OK);
}
