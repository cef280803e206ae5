#include "probe/pin_refusals.h"

#include <cstring>

bool is_pin_refusal(CK_RV rv) {
  return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_LOCKED;
}

TokenIdentity token_identity(const CK_TOKEN_INFO& info) {
  TokenIdentity token;
  std::memcpy(token.label, info.label, sizeof token.label);
  std::memcpy(token.manufacturer_id, info.manufacturerID, sizeof token.manufacturer_id);
  std::memcpy(token.model, info.model, sizeof token.model);
  std::memcpy(token.serial_number, info.serialNumber, sizeof token.serial_number);
  return token;
}

bool same_token(const TokenIdentity& first, const TokenIdentity& second) {
  return std::memcmp(first.label, second.label, sizeof first.label) == 0 &&
         std::memcmp(first.manufacturer_id, second.manufacturer_id, sizeof first.manufacturer_id) == 0 &&
         std::memcmp(first.model, second.model, sizeof first.model) == 0 &&
         std::memcmp(first.serial_number, second.serial_number, sizeof first.serial_number) == 0;
}

bool find_pin_refusal(const PinRefusals& refusals, const TokenIdentity& token, CK_RV& rv) {
  for (int index = 0; index < refusals.count; ++index) {
    if (same_token(refusals.entries[index].token, token)) {
      rv = refusals.entries[index].rv;
      return true;
    }
  }
  return false;
}

bool remember_pin_refusal(PinRefusals& refusals, const TokenIdentity& token, CK_RV rv) {
  CK_RV known = CKR_OK;
  if (find_pin_refusal(refusals, token, known)) {
    return true;
  }
  if (pin_refusals_full(refusals)) {
    return false;
  }
  refusals.entries[refusals.count] = PinRefusal{token, rv};
  ++refusals.count;
  return true;
}

bool pin_refusals_full(const PinRefusals& refusals) {
  return refusals.count >= pin_refusal_capacity;
}
