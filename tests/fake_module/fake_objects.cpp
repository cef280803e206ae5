// The fake's objects: stored keys, key generation, searches, attributes and
// destruction.
#include <algorithm>
#include <cstring>

#include "fake_internal.h"

namespace {


// The longest value a template record keeps.
constexpr CK_ULONG record_limit = 4096;

// Names the types whose values check_template holds to exactly sizeof(CK_ULONG) bytes. A type in
// neither this list nor the CK_BBOOL list passes there with whatever length it has.
bool is_ulong_attribute(CK_ATTRIBUTE_TYPE type) {
  return type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_MODULUS_BITS;
}

bool is_bool_attribute(CK_ATTRIBUTE_TYPE type) {
  return type == CKA_TOKEN || type == CKA_ENCRYPT || type == CKA_DECRYPT || type == CKA_PRIVATE ||
         type == CKA_SENSITIVE;
}

// Destroyed objects stay in the list with `exists` false, and fake_object still finds them.
// Callers that must treat such a handle as unknown come through here.
FakeObject* existing_object(CK_OBJECT_HANDLE handle) {
  FakeObject* object = fake_object(handle);
  return object != nullptr && object->exists ? object : nullptr;
}

// Every attribute of the template must be present with the same bytes and the same length, so an
// empty template matches every object. A one-byte CKA_CLASS matches nothing that fake_rsa_key
// made, even if the number is right.
bool matches(const FakeObject& object, const std::vector<FakeAttributeRecord>& match) {
  for (const FakeAttributeRecord& wanted : match) {
    const auto found = object.attributes.find(wanted.type);
    // A null pValue fails the match even when the object holds an empty value for that type.
    if (found == object.attributes.end() || wanted.value_null || found->second != wanted.value) {
      return false;
    }
  }
  return true;
}

// Checks one generation template as a strict module would: CK_ULONG and
// CK_BBOOL values of their exact size, the class the template is for.
CK_RV check_template(const std::vector<FakeAttributeRecord>& attributes, CK_OBJECT_CLASS object_class) {
  const FakeModule& fake = fake_module();
  // Attributes are judged in template order and the first one at fault decides the answer. Within
  // one attribute the scripted rejects come before the length, and the length before the value.
  for (const FakeAttributeRecord& attribute : attributes) {
    if (std::find(fake.generate_rejects.begin(), fake.generate_rejects.end(), attribute.type) !=
        fake.generate_rejects.end()) {
      return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // Compares the length the caller gave, not the size of the kept copy, which is cut at
    // record_limit.
    if (attribute.value_null || (is_ulong_attribute(attribute.type) && attribute.length != sizeof(CK_ULONG)) ||
        (is_bool_attribute(attribute.type) && attribute.length != 1)) {
      return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // Only a class or key type that is present can contradict the call. A template that leaves
    // them out passes, and the new object keeps the ones fake_rsa_key set.
    if ((attribute.type == CKA_CLASS && attribute.value != fake_ulong_bytes(object_class)) ||
        (attribute.type == CKA_KEY_TYPE && attribute.value != fake_ulong_bytes(CKK_RSA))) {
      return CKR_TEMPLATE_INCONSISTENT;
    }
  }
  return CKR_OK;
}

// Gives the first record of that type, or null when there is none. The pointer leads into the
// given vector and lasts only as long as its elements stay put.
const FakeAttributeRecord* find_record(const std::vector<FakeAttributeRecord>& attributes, CK_ATTRIBUTE_TYPE type) {
  for (const FakeAttributeRecord& attribute : attributes) {
    if (attribute.type == type) {
      return &attribute;
    }
  }
  return nullptr;
}

// A generated key: the stored shape, then what the template sets. What the
// key may be used for comes from the template alone: a key nobody asked to
// decrypt with does not decrypt.
CK_OBJECT_HANDLE add_generated(CK_OBJECT_CLASS object_class, CK_ULONG bits, CK_ULONG key_pair,
                               CK_SESSION_HANDLE session, const std::vector<FakeAttributeRecord>& attributes) {
  FakeModule& fake = fake_module();
  FakeObject object = fake_rsa_key(object_class, bits, fake.generate_id);
  // Without a CKA_TOKEN in the template, the generated key is a session object, unlike the stored
  // keys fake_rsa_key is shaped for.
  object.attributes[CKA_TOKEN] = fake_bool_bytes(false);
  object.attributes.erase(CKA_ENCRYPT);
  object.attributes.erase(CKA_DECRYPT);
  // Applied after the defaults so that the template wins: a CKA_ID given here replaces the one
  // from generate_id.
  for (const FakeAttributeRecord& attribute : attributes) {
    object.attributes[attribute.type] = attribute.value;
  }
  object.key_pair = key_pair;
  object.generated = true;
  object.session = session;
  return fake_add_object(object);
}

}  // namespace

// Copies the number in host byte order and width. With an 8-byte little-endian CK_ULONG, 2048
// (0x800) becomes 00 08 00 00 00 00 00 00, the same bytes a caller's template holds, so searches
// can compare them directly.
FakeBytes fake_ulong_bytes(CK_ULONG value) {
  FakeBytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

FakeBytes fake_bool_bytes(bool value) {
  return FakeBytes{static_cast<CK_BYTE>(value ? CK_TRUE : CK_FALSE)};
}

// Reads a number back from its stored bytes. A missing attribute or one of another size gives
// false and leaves `value` untouched.
bool fake_ulong_attribute(const FakeObject& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& value) {
  const auto found = object.attributes.find(type);
  if (found == object.attributes.end() || found->second.size() != sizeof value) {
    return false;
  }
  std::memcpy(&value, found->second.data(), sizeof value);
  return true;
}

// Only the single byte CK_TRUE counts as true. A missing attribute, a longer value or another
// non-zero byte does not.
bool fake_true_attribute(const FakeObject& object, CK_ATTRIBUTE_TYPE type) {
  const auto found = object.attributes.find(type);
  return found != object.attributes.end() && found->second == fake_bool_bytes(true);
}

FakeObject fake_rsa_key(CK_OBJECT_CLASS object_class, CK_ULONG bits, const std::optional<FakeBytes>& id) {
  FakeObject object;
  const bool is_public = object_class == CKO_PUBLIC_KEY;
  object.attributes[CKA_CLASS] = fake_ulong_bytes(object_class);
  object.attributes[CKA_KEY_TYPE] = fake_ulong_bytes(CKK_RSA);
  object.attributes[CKA_TOKEN] = fake_bool_bytes(true);
  // Each half gets only its own use: the public key encrypts, the private key decrypts.
  // add_generated takes both entries out again.
  object.attributes[is_public ? CKA_ENCRYPT : CKA_DECRYPT] = fake_bool_bytes(true);
  // Keys of 2048 bits carry the fake's real key; of other sizes an even
  // modulus, which no RSA key has: the tool's own RSA refuses it.
  FakeBytes modulus(bits / 8, 0xC4);
  // Fewer than 8 bits give an empty modulus, which has no first byte to set. For 3072 bits the
  // result is 384 bytes, E1 followed by C4s: the top bit is set and the last byte is even.
  if (!modulus.empty()) {
    modulus[0] = 0xE1;
  }
  if (bits == 2048) {
    modulus = fake_rsa_modulus_bytes();
  }
  object.attributes[CKA_MODULUS] = modulus;
  object.attributes[CKA_PUBLIC_EXPONENT] = fake_rsa_exponent_bytes();
  if (is_public) {
    object.attributes[CKA_MODULUS_BITS] = fake_ulong_bytes(bits);
  }
  if (id) {
    object.attributes[CKA_ID] = *id;
  }
  // Whole bytes only, so 2048 bits give 256 and a size that is no multiple of 8 is rounded down.
  object.block_length = bits / 8;
  return object;
}

CK_OBJECT_HANDLE fake_add_object(FakeObject object) {
  FakeModule& fake = fake_module();
  // The handle is set before the copy goes into the list, so the stored object and the returned
  // number agree. Adding to the vector may move its elements, which ends the life of pointers from
  // fake_object.
  object.handle = fake.next_object++;
  fake.objects.push_back(object);
  return object.handle;
}

FakeKeyPair fake_add_rsa_key_pair(CK_ULONG bits, const std::optional<FakeBytes>& id) {
  FakeModule& fake = fake_module();
  // One number is drawn for both halves, which is what marks them as belonging together.
  const CK_ULONG key_pair = fake.next_key_pair++;
  FakeObject private_key = fake_rsa_key(CKO_PRIVATE_KEY, bits, id);
  FakeObject public_key = fake_rsa_key(CKO_PUBLIC_KEY, bits, id);
  private_key.key_pair = key_pair;
  public_key.key_pair = key_pair;
  FakeKeyPair pair;
  // On a fresh module the private key gets 1001 and the public key 1002, and searches find them in
  // that order.
  pair.private_key = fake_add_object(private_key);
  pair.public_key = fake_add_object(public_key);
  return pair;
}

FakeObject* fake_object(CK_OBJECT_HANDLE handle) {
  for (FakeObject& object : fake_module().objects) {
    if (object.handle == handle) {
      return &object;
    }
  }
  return nullptr;
}

// Counts by the flag because destroyed objects keep their place in the list, so its size may be
// larger.
std::size_t fake_object_count() {
  const auto& objects = fake_module().objects;
  return static_cast<std::size_t>(
      std::count_if(objects.begin(), objects.end(), [](const FakeObject& object) { return object.exists; }));
}

// Takes a copy of the caller's template, so the records do not depend on its buffers after the
// call. A null array gives an empty copy whatever `count` says; callers that must refuse a null
// array with a non-zero count test for it themselves.
std::vector<FakeAttributeRecord> fake_copy_template(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
  std::vector<FakeAttributeRecord> copy;
  for (CK_ULONG index = 0; attributes != nullptr && index < count; ++index) {
    FakeAttributeRecord record;
    record.type = attributes[index].type;
    record.length = attributes[index].ulValueLen;
    record.value_null = attributes[index].pValue == nullptr;
    if (!record.value_null) {
      const auto* bytes = static_cast<const CK_BYTE*>(attributes[index].pValue);
      // `length` keeps what the caller gave while the bytes are cut: a value of 5000 bytes is
      // recorded with length 5000 and its first 4096 bytes.
      record.value.assign(bytes, bytes + std::min(record.length, record_limit));
    }
    copy.push_back(record);
  }
  return copy;
}

extern "C" {

// Recorded as "C_GenerateKeyPair <session> <public count> <private count>".
CK_RV fake_C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* public_template,
                             CK_ULONG public_count, CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                             CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key) {
  fake_record("C_GenerateKeyPair " + std::to_string(session) + " " + std::to_string(public_count) + " " +
              std::to_string(private_count));
  FakeModule& fake = fake_module();
  FakeGenerateCall call;
  call.session = session;
  call.mechanism_null = mechanism == nullptr;
  if (mechanism != nullptr) {
    call.mechanism = mechanism->mechanism;
    call.parameter_null = mechanism->pParameter == nullptr;
    call.parameter_length = mechanism->ulParameterLen;
  }
  call.public_template = fake_copy_template(public_template, public_count);
  call.private_template = fake_copy_template(private_template, private_count);
  // Every call is added to generate_calls, refused ones too, so its size is this call's number
  // counted from 0. A refused call uses up its entry of generate_rvs.
  const std::size_t attempt = fake.generate_calls.size();
  CK_RV rv = attempt < fake.generate_rvs.size() ? fake.generate_rvs[attempt] : CKR_OK;
  const FakeAttributeRecord* bits_record = find_record(call.public_template, CKA_MODULUS_BITS);
  CK_ULONG bits = 0;
  // Another size leaves `bits` at 0. The template check further down refuses such a value before
  // `bits` is judged.
  if (bits_record != nullptr && bits_record->value.size() == sizeof bits) {
    std::memcpy(&bits, bits_record->value.data(), sizeof bits);
  }
  // The checks run in order and the first that fails decides. A session that is not open comes
  // before even the scripted answer, and nothing is stored unless all of them pass.
  if (fake_open_session("C_GenerateKeyPair", session) == nullptr) {
    rv = CKR_SESSION_HANDLE_INVALID;
  } else if (rv != CKR_OK) {
    // The scripted answer.
  } else if (mechanism == nullptr || public_key == nullptr || private_key == nullptr ||
             (public_template == nullptr && public_count != 0) ||
             (private_template == nullptr && private_count != 0)) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) {
    rv = CKR_MECHANISM_INVALID;
  } else if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0) {
    // This mechanism takes no parameter, so a pointer or a length alone is enough to refuse it.
    rv = CKR_MECHANISM_PARAM_INVALID;
  } else if ((rv = check_template(call.public_template, CKO_PUBLIC_KEY)) != CKR_OK ||
             (rv = check_template(call.private_template, CKO_PRIVATE_KEY)) != CKR_OK) {
    // A template a strict module refuses.
  } else if (bits_record == nullptr) {
    rv = CKR_TEMPLATE_INCOMPLETE;
  } else if (bits < 512 || bits > 8192 || bits % 8 != 0) {
    // Sizes are whole bytes from 512 to 8192 bits: 2048 passes, while 2052 leaves a remainder of 4
    // and is refused.
    rv = CKR_KEY_SIZE_RANGE;
  } else {
    const CK_ULONG key_pair = fake.next_key_pair++;
    // The public key is stored first here, so it has the lower handle and comes first in searches,
    // the reverse of fake_add_rsa_key_pair.
    call.public_key = add_generated(CKO_PUBLIC_KEY, bits, key_pair, session, call.public_template);
    call.private_key = add_generated(CKO_PRIVATE_KEY, bits, key_pair, session, call.private_template);
    // The key exists and searches can find it, but the caller is told 0. It is marked before the
    // handle is cleared, since the handle is needed to look it up, and it is not entered in
    // `record`, because the caller was given no handle to destroy.
    if (fake.generate_zero_public) {
      fake_object(call.public_key)->handle_hidden = true;
      call.public_key = 0;
    } else {
      fake.record.generated(session, call.public_key);
    }
    fake.record.generated(session, call.private_key);
    *public_key = call.public_key;
    *private_key = call.private_key;
  }
  call.rv = rv;
  // Added on every path, with the handles still 0 when no key was made.
  fake.generate_calls.push_back(call);
  return rv;
}

// Recorded as "C_DestroyObject <session> <object>".
CK_RV fake_C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  fake_record("C_DestroyObject " + std::to_string(session) + " " + std::to_string(object));
  FakeModule& fake = fake_module();
  if (fake_open_session("C_DestroyObject", session) == nullptr) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  // A second C_DestroyObject on the same handle ends here, since the first cleared `exists`.
  FakeObject* doomed = existing_object(object);
  if (doomed == nullptr) {
    fake_violation("C_DestroyObject of object " + std::to_string(object) + ", which does not exist");
    return CKR_OBJECT_HANDLE_INVALID;
  }
  // Answered before `record` hears of the call, so a scripted failure leaves the key existing and
  // still counted as not destroyed.
  if (fake.destroy_rv != CKR_OK) {
    return fake.destroy_rv;
  }
  // A hidden key never entered `record`, so it is judged here. Either violation is only noted: the
  // object is still destroyed and the call answers CKR_OK.
  if (doomed->handle_hidden) {
    fake_violation("generated public key " + std::to_string(object) + " destroyed, found by a search");
  } else if (const std::string broken = fake.record.destroyed(object); !broken.empty()) {
    fake_violation(broken);
  }
  // The entry stays in the list so that fake_object can still show what became of it.
  doomed->exists = false;
  doomed->destroyed = true;
  return CKR_OK;
}

// Recorded as "C_FindObjectsInit <session> <count>".
CK_RV fake_C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG count) {
  fake_record("C_FindObjectsInit " + std::to_string(session) + " " + std::to_string(count));
  FakeModule& fake = fake_module();
  FakeSession* open = fake_open_session("C_FindObjectsInit", session);
  if (open == nullptr) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  FakeSearchRecord record;
  record.session = session;
  record.match = fake_copy_template(attributes, count);
  // Taken before the record is added, so it is both this record's position and the number of the
  // scripted answer that applies.
  const std::size_t index = fake.search_records.size();
  const FakeSearchAnswer answer = index < fake.searches.size() ? fake.searches[index] : FakeSearchAnswer{};
  // A refused init leaves the search already in progress as it was, with its remaining handles.
  if (open->find.active && fake.strict_operations) {
    record.init_rv = CKR_OPERATION_ACTIVE;
  } else if (attributes == nullptr && count != 0) {
    record.init_rv = CKR_ARGUMENTS_BAD;
  } else {
    record.init_rv = answer.init_rv;
  }
  // Refused inits are recorded too, so each one uses up an entry of `searches`.
  fake.search_records.push_back(record);
  if (record.init_rv != CKR_OK) {
    return record.init_rv;
  }
  // Starts from a fresh operation so that no handles or position carry over from a search being
  // replaced.
  open->find = FakeOperation{};
  open->find.active = true;
  open->find.search = index;
  // The matches are fixed now. Objects added or destroyed before the search ends do not change
  // what C_FindObjects hands out.
  for (const FakeObject& object : fake.objects) {
    if (object.exists && matches(object, record.match)) {
      open->find.found.push_back(object.handle);
    }
  }
  return CKR_OK;
}

// Recorded as "C_FindObjects <session> <max count>".
CK_RV fake_C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max_count,
                         CK_ULONG* count) {
  fake_record("C_FindObjects " + std::to_string(session) + " " + std::to_string(max_count));
  FakeModule& fake = fake_module();
  FakeSession* open = fake_open_session("C_FindObjects", session);
  if (open == nullptr) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  if (!open->find.active) {
    fake_violation("C_FindObjects without a search");
    return CKR_OPERATION_NOT_INITIALIZED;
  }
  FakeOperation& find = open->find;
  // The search remembers its own record by index, so searches interleaved in several sessions each
  // write to the right one.
  FakeSearchRecord& record = fake.search_records[find.search];
  record.max_counts.push_back(max_count);
  const FakeSearchAnswer answer = find.search < fake.searches.size() ? fake.searches[find.search] : FakeSearchAnswer{};
  // Neither this refusal nor a scripted failure ends the search: it stays active, at the same
  // position, until C_FindObjectsFinal.
  if (objects == nullptr || count == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  if (answer.find_rv != CKR_OK) {
    return answer.find_rv;
  }
  // The position carries over between calls. Five matches read with room for two come as 2, 2, 1
  // and then 0 handles, and the 0 tells the caller that the search is done. extra_reported raises
  // only the count, never what is written.
  CK_ULONG written = 0;
  while (written < max_count && find.position < find.found.size()) {
    objects[written++] = find.found[find.position];
    // The position moves on only here, after both the caller's array and the record have taken the
    // same handle.
    record.returned.push_back(find.found[find.position++]);
  }
  *count = written + answer.extra_reported;
  return CKR_OK;
}

// Recorded as "C_FindObjectsFinal <session>".
CK_RV fake_C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  fake_record("C_FindObjectsFinal " + std::to_string(session));
  FakeModule& fake = fake_module();
  FakeSession* open = fake_open_session("C_FindObjectsFinal", session);
  if (open == nullptr) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  if (!open->find.active) {
    fake_violation("C_FindObjectsFinal without a search");
    return CKR_OPERATION_NOT_INITIALIZED;
  }
  // Kept before the reset on the next line, which would set it back to 0 and point at the first
  // search.
  const std::size_t index = open->find.search;
  // The search ends even when the scripted final_rv is a failure, so the session can start
  // another.
  open->find = FakeOperation{};
  fake.search_records[index].finalised = true;
  return index < fake.searches.size() ? fake.searches[index].final_rv : CKR_OK;
}

// Recorded as "C_GetAttributeValue <session> <object> <type>:<length or
// NULL>..." with one entry for each attribute asked for.
CK_RV fake_C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                               CK_ULONG count) {
  FakeAttributeCall call;
  call.session = session;
  call.object = object;
  std::string line = "C_GetAttributeValue " + std::to_string(session) + " " + std::to_string(object);
  // The request is noted before anything is answered, because the answers overwrite ulValueLen.
  // The bytes behind pValue are left out, since they are room for output.
  for (CK_ULONG index = 0; attributes != nullptr && index < count; ++index) {
    FakeAttributeRecord record;
    record.type = attributes[index].type;
    record.length = attributes[index].ulValueLen;
    record.value_null = attributes[index].pValue == nullptr;
    call.request.push_back(record);
    line += " " + fake_hex(record.type) + ":" + (record.value_null ? "NULL" : std::to_string(record.length));
  }
  fake_record(line);
  FakeModule& fake = fake_module();
  const FakeObject* found = existing_object(object);
  CK_RV first_failure = CKR_OK;
  // A failure of the call as a whole keeps the loop below from running, so the caller's lengths
  // and buffers stay untouched.
  if (fake_open_session("C_GetAttributeValue", session) == nullptr) {
    call.rv = CKR_SESSION_HANDLE_INVALID;
  } else if (found == nullptr) {
    call.rv = CKR_OBJECT_HANDLE_INVALID;
  } else if (attributes == nullptr && count != 0) {
    call.rv = CKR_ARGUMENTS_BAD;
  }
  // As the standard has it, every attribute is answered; the result is the
  // first failure.
  for (CK_ULONG index = 0; found != nullptr && call.rv == CKR_OK && index < count; ++index) {
    CK_ATTRIBUTE& attribute = attributes[index];
    const auto quirk_entry = found->quirks.find(attribute.type);
    const FakeAttributeQuirk quirk = quirk_entry != found->quirks.end() ? quirk_entry->second : FakeAttributeQuirk{};
    const auto value = found->attributes.find(attribute.type);
    const bool size_query = attribute.pValue == nullptr;
    // The quirk's answer comes first, so it also hides whether the object has the attribute at
    // all.
    CK_RV rv = size_query ? quirk.size_query_rv : quirk.read_rv;
    if (rv == CKR_OK && value == found->attributes.end()) {
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (rv == CKR_OK && size_query) {
      // A quirk may report a false size, but the read below still compares with the true one. With
      // 256 bytes stored and 100 reported, a caller who brings room for 100 gets
      // CKR_BUFFER_TOO_SMALL.
      attribute.ulValueLen = quirk.size_query_length.value_or(fake_ulong(value->second.size()));
    } else if (rv == CKR_OK && attribute.ulValueLen < value->second.size()) {
      rv = CKR_BUFFER_TOO_SMALL;
    } else if (rv == CKR_OK) {
      std::copy(value->second.begin(), value->second.end(), static_cast<CK_BYTE*>(attribute.pValue));
      attribute.ulValueLen = fake_ulong(value->second.size());
    }
    // A failed attribute gets this length even when only the room was too small, so the caller
    // does not learn the needed size from it.
    if (rv != CKR_OK) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      // Later failures do not replace the first: a missing attribute followed by a short buffer
      // gives CKR_ATTRIBUTE_TYPE_INVALID, while the attributes around them are still filled in.
      first_failure = first_failure == CKR_OK ? rv : first_failure;
    }
  }
  call.rv = call.rv == CKR_OK ? first_failure : call.rv;
  fake.attribute_calls.push_back(call);
  return call.rv;
}

}  // extern "C"
