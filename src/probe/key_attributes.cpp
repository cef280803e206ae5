// Reading key sizes and finding the public half of a key pair.
#include "probe/key_attributes.h"

#include <cstring>
#include <iterator>

namespace {

// How many public keys find_matching_public_key looks at.
constexpr CK_ULONG public_key_candidate_capacity = 32;

}  // namespace

// The size query passes a null pointer, so the module reports a length without writing. Only a
// matching length leads to the second call, which writes straight into the caller's variable.
AttributeRead get_ulong_attribute(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                                  CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG& value) {
  if (functions.C_GetAttributeValue == nullptr) {
    return {AttributeOutcome::no_entry_point, CKR_OK};
  }
  CK_ATTRIBUTE query{type, nullptr, 0};
  CK_RV rv = functions.C_GetAttributeValue(session, object, &query, 1);
  if (rv != CKR_OK) {
    return {AttributeOutcome::call_failed, rv};
  }
  if (query.ulValueLen != sizeof(CK_ULONG)) {
    return {AttributeOutcome::wrong_length, CKR_OK};
  }
  // Cleared first, so that no bytes of the caller's earlier value remain if the module writes less
  // than a whole CK_ULONG.
  value = 0;
  CK_ATTRIBUTE read{type, &value, sizeof(CK_ULONG)};
  rv = functions.C_GetAttributeValue(session, object, &read, 1);
  if (rv != CKR_OK) {
    return {AttributeOutcome::call_failed, rv};
  }
  return {AttributeOutcome::read, CKR_OK};
}

AttributeRead get_key_bits(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                           CK_ULONG& bits) {
  bits = 0;
  CK_ULONG modulus_bits = 0;
  // A failure here is dropped, whatever its kind: the modulus itself may still give the size, and
  // its outcome is the one reported.
  if (get_ulong_attribute(functions, session, object, CKA_MODULUS_BITS, modulus_bits).outcome ==
          AttributeOutcome::read &&
      modulus_bits != 0) {
    bits = modulus_bits;
    return {AttributeOutcome::read, CKR_OK};
  }
  // Needed again, since the same finding from get_ulong_attribute was dropped above.
  if (functions.C_GetAttributeValue == nullptr) {
    return {AttributeOutcome::no_entry_point, CKR_OK};
  }
  CK_ATTRIBUTE query{CKA_MODULUS, nullptr, 0};
  const CK_RV rv = functions.C_GetAttributeValue(session, object, &query, 1);
  if (rv != CKR_OK) {
    return {AttributeOutcome::call_failed, rv};
  }
  // A length whose bit count does not fit a CK_ULONG is no modulus either.
  if (query.ulValueLen == 0 || query.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
      query.ulValueLen > CK_UNAVAILABLE_INFORMATION / 8) {
    return {AttributeOutcome::wrong_length, CKR_OK};
  }
  // Only the length is asked for, never the modulus bytes: 256 bytes give 2048 bits.
  bits = query.ulValueLen * 8;
  return {AttributeOutcome::read, CKR_OK};
}

bool read_bytes_attribute(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, CK_BYTE* bytes, CK_ULONG capacity, CK_ULONG& length,
                          CK_ULONG& length_after_read) {
  length = 0;
  length_after_read = 0;
  if (functions.C_GetAttributeValue == nullptr) {
    return false;
  }
  CK_ATTRIBUTE query{type, nullptr, 0};
  // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG, so the capacity test also turns away an
  // attribute the module will not reveal.
  if (functions.C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen < 1 ||
      query.ulValueLen > capacity) {
    return false;
  }
  // The whole buffer is cleared, so bytes the module leaves unwritten read as zero rather than as
  // earlier contents.
  std::memset(bytes, 0, capacity);
  // The module is offered the length it asked for, not the full capacity. It updates ulValueLen in
  // `read`, while `query` keeps the first answer, so the two can be compared.
  CK_ATTRIBUTE read{type, bytes, query.ulValueLen};
  if (functions.C_GetAttributeValue(session, object, &read, 1) != CKR_OK) {
    return false;
  }
  length = query.ulValueLen;
  length_after_read = read.ulValueLen;
  return true;
}

// The two lengths are not compared here; a caller that needs them equal must check.
bool read_key_id(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                 KeyId& id) {
  return read_bytes_attribute(functions, session, object, CKA_ID, id.bytes, sizeof id.bytes, id.length,
                              id.length_after_read);
}

bool read_public_values(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                        PublicValues& values) {
  // Shared by both reads, so each length is compared before the next read overwrites it. The &&
  // chain keeps that order and skips the exponent once the modulus has failed.
  CK_ULONG after_read = 0;
  // A length that changed between the size query and the read is not
  // trusted: the bytes written may be fewer than the length says.
  if (read_bytes_attribute(functions, session, key, CKA_MODULUS, values.modulus, sizeof values.modulus,
                           values.modulus_length, after_read) &&
      after_read == values.modulus_length &&
      read_bytes_attribute(functions, session, key, CKA_PUBLIC_EXPONENT, values.exponent, sizeof values.exponent,
                           values.exponent_length, after_read) &&
      after_read == values.exponent_length) {
    return true;
  }
  // The modulus may have been read before the exponent failed; clearing both lengths keeps half a
  // key from looking usable.
  values.modulus_length = 0;
  values.exponent_length = 0;
  return false;
}

bool search_objects(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_ATTRIBUTE* search_template,
                    CK_ULONG template_count, CK_OBJECT_HANDLE* handles, CK_ULONG capacity, CK_ULONG& found) {
  found = 0;
  // A module without all three search calls cannot search: that is a
  // search that could not start.
  if (functions.C_FindObjectsInit == nullptr || functions.C_FindObjects == nullptr ||
      functions.C_FindObjectsFinal == nullptr) {
    return false;
  }
  if (functions.C_FindObjectsInit(session, search_template, template_count) != CKR_OK) {
    return false;
  }
  std::memset(handles, 0, capacity * sizeof(CK_OBJECT_HANDLE));
  CK_ULONG count = 0;
  if (functions.C_FindObjects(session, handles, capacity, &count) != CKR_OK) {
    // A failed fetch does not return early: the search is already open, and a session left with an
    // open search refuses the next C_FindObjectsInit. The caller gets true with nothing found.
    count = 0;
  }
  functions.C_FindObjectsFinal(session);
  // Never more than the list holds, whatever the module reports.
  found = count < capacity ? count : capacity;
  return true;
}

// Lists the public encryption keys, then walks them once: a key with the right size and the same
// CKA_ID ends the walk, while the first with the right size is kept in case no ID matches.
CK_OBJECT_HANDLE find_matching_public_key(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                                          CK_OBJECT_HANDLE private_key, CK_ULONG bits) {
  KeyId private_id{};
  // The result can be ignored: an unreadable ID leaves the length at 0, which turns the ID
  // comparison off below.
  read_key_id(functions, session, private_key, private_id);

  CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
  CK_BBOOL yes = CK_TRUE;
  // The template asks for class and encryption use only; the size is compared key by key in the
  // loop. The search is closed before the loop reads any attribute.
  CK_ATTRIBUTE by_size[] = {
      {CKA_CLASS, &public_class, sizeof public_class},
      {CKA_ENCRYPT, &yes, sizeof yes},
  };
  CK_OBJECT_HANDLE handles[public_key_candidate_capacity];
  CK_ULONG found = 0;
  if (!search_objects(functions, session, by_size, std::size(by_size), handles, public_key_candidate_capacity,
                      found)) {
    return 0;
  }

  CK_OBJECT_HANDLE fallback = 0;
  bool have_fallback = false;
  for (CK_ULONG index = 0; index < found; ++index) {
    CK_ULONG candidate_bits = 0;
    // Only CKA_MODULUS_BITS counts here: a candidate that does not report it is passed over, with
    // no fall back to the length of its modulus as in get_key_bits.
    if (get_ulong_attribute(functions, session, handles[index], CKA_MODULUS_BITS, candidate_bits).outcome !=
            AttributeOutcome::read ||
        candidate_bits != bits) {
      continue;
    }
    // Set once, so the module's listing order decides between keys of equal size. With 2048 wanted
    // and sizes 1024, 2048, 2048 listed, the second key is the fallback, and the third wins only
    // by its ID.
    if (!have_fallback) {
      fallback = handles[index];
      have_fallback = true;
    }
    if (private_id.length != 0) {
      KeyId candidate_id{};
      if (read_key_id(functions, session, handles[index], candidate_id) &&
          candidate_id.length_after_read == private_id.length &&
          std::memcmp(candidate_id.bytes, private_id.bytes, private_id.length) == 0) {
        return handles[index];
      }
    }
  }
  // Still 0, the invalid handle in PKCS #11, when no candidate had the right size.
  return fallback;
}
