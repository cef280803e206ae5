/*
 * Copies a token's limits, memory figures and versions from structures the caller has already
 * fetched, and asks the module itself only about two RSA mechanisms. read_token_details clears the
 * result first, so whatever a skipped step would have filled stays zero. Each mechanism's answer
 * is stored with its outcome, which keeps "not offered" apart from "could not tell".
 */
#include "watch/token_details.h"

#include <cstring>

#include "watch/token_report.h"

// clean_token_field takes a reference to an array of exactly token_field_text_size chars, so the
// detail fields must have that size.
static_assert(details_text_size == token_field_text_size, "the same cleaning, the same room");

namespace {

MechanismFacts read_mechanism(const CryptokiFunctions& functions, CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism) {
  MechanismFacts facts{mechanism, MechanismAnswer::not_asked, CKR_OK, 0, 0, 0};
  if (functions.C_GetMechanismInfo == nullptr) {
    return facts;
  }
  CK_MECHANISM_INFO info;
  // A field the module leaves unwritten then reads as 0, not as stack garbage.
  std::memset(&info, 0, sizeof info);
  const CK_RV rv = functions.C_GetMechanismInfo(slot, mechanism, &info);
  if (rv == CKR_OK) {
    facts.answer = MechanismAnswer::offered;
    facts.min_key_size = info.ulMinKeySize;
    facts.max_key_size = info.ulMaxKeySize;
    facts.flags = info.flags;
  } else if (rv == CKR_MECHANISM_INVALID) {
    // Only this code means the token lacks the mechanism; any other error says nothing about
    // support, so its code is kept in rv.
    facts.answer = MechanismAnswer::not_offered;
  } else {
    facts.answer = MechanismAnswer::failed;
    facts.rv = rv;
  }
  return facts;
}

void read_reader(const CK_SLOT_INFO& info, ReaderFacts& reader) {
  reader.known = true;
  clean_token_field(info.slotDescription, sizeof info.slotDescription, reader.description);
  clean_token_field(info.manufacturerID, sizeof info.manufacturerID, reader.manufacturer);
  reader.flags = info.flags;
  reader.hardware_version = info.hardwareVersion;
  reader.firmware_version = info.firmwareVersion;
}

}  // namespace

void read_token_details(const CryptokiFunctions& functions, CK_SLOT_ID slot, const CK_TOKEN_INFO& info,
                        const CK_SLOT_INFO* slot_info, TokenDetails& details) {
  // report_token passes this uninitialised: without the clearing, a token with no clock or no
  // slot_info would show garbage in clock and reader.known.
  std::memset(&details, 0, sizeof details);
  details.flags = info.flags;
  details.max_sessions = info.ulMaxSessionCount;
  details.open_sessions = info.ulSessionCount;
  details.max_rw_sessions = info.ulMaxRwSessionCount;
  details.open_rw_sessions = info.ulRwSessionCount;
  details.min_pin_length = info.ulMinPinLen;
  details.max_pin_length = info.ulMaxPinLen;
  details.total_public_memory = info.ulTotalPublicMemory;
  details.free_public_memory = info.ulFreePublicMemory;
  details.total_private_memory = info.ulTotalPrivateMemory;
  details.free_private_memory = info.ulFreePrivateMemory;
  details.hardware_version = info.hardwareVersion;
  if ((info.flags & CKF_CLOCK_ON_TOKEN) != 0) {
    clean_token_field(info.utcTime, sizeof info.utcTime, details.clock);
  }
  if (slot_info != nullptr) {
    read_reader(*slot_info, details.reader);
  }
  details.key_pair_generation = read_mechanism(functions, slot, CKM_RSA_PKCS_KEY_PAIR_GEN);
  details.oaep = read_mechanism(functions, slot, CKM_RSA_PKCS_OAEP);
}
