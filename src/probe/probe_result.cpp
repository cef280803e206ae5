#include "probe/probe_result.h"

void init_probe_result(ProbeResult& result) {
  for (int variant = 0; variant < oaep_variant_count; ++variant) {
    result.status[variant] = VariantStatus::not_run;
    result.rv[variant] = CKR_OK;
    result.road[variant] = VariantRoad::none;
    result.decrypts_standard[variant] = StandardCheck::no_round_trip;
    result.encrypts_standard[variant] = StandardCheck::no_round_trip;
  }
  result.pin_withheld = PinWithheld::no;
  result.earlier_refusal = CKR_OK;
  result.demo_variant = -1;
  result.demo_length = 0;
}
