// The probe's first half: session, login and the key pair.
#include "probe/oaep_probe.h"

#include <cstring>
#include <iterator>

#include "crypto/digest_self_test.h"
#include "crypto/oaep_decode.h"
#include "probe/key_attributes.h"
#include "probe/pin_refusals.h"
#include "probe/oaep_trials.h"

const OaepVariant oaep_variants[oaep_variant_count] = {
    {CKM_SHA_1, CKG_MGF1_SHA1, HashSelector::sha1},
    {CKM_SHA256, CKG_MGF1_SHA256, HashSelector::sha256},
    {CKM_SHA512, CKG_MGF1_SHA512, HashSelector::sha512},
};

const CK_BYTE probe_message[probe_message_size] = "OAEP encrypt/decrypt test data!";

namespace {

constexpr CK_ULONG private_key_search_capacity = 16;
constexpr CK_ULONG public_key_search_capacity = 8;

void end_all_variants(ProbeResult& result, VariantStatus status, CK_RV rv) {
  for (int variant = 0; variant < oaep_variant_count; ++variant) {
    result.status[variant] = status;
    result.rv[variant] = rv;
  }
}

bool entry_points_present(const CryptokiFunctions& functions) {
  return functions.C_GetTokenInfo != nullptr && functions.C_OpenSession != nullptr &&
         functions.C_CloseSession != nullptr && functions.C_EncryptInit != nullptr &&
         functions.C_Encrypt != nullptr && functions.C_DecryptInit != nullptr && functions.C_Decrypt != nullptr;
}

// Why the PIN is not offered to this token; PinWithheld::no when it may
// be. For a token that refused it before, `earlier_refusal` is C_Login's
// answer then.
PinWithheld reason_to_withhold_pin(const PinRefusals& pin_refusals, const CK_TOKEN_INFO& info, CK_RV& earlier_refusal) {
  if (find_pin_refusal(pin_refusals, token_identity(info), earlier_refusal)) {
    return PinWithheld::refused_before;
  }
  if ((info.flags & CKF_USER_PIN_LOCKED) != 0) {
    return PinWithheld::locked;
  }
  // One wrong PIN more locks the token. The tool cannot know that its PIN
  // is the right one, so it does not try.
  if ((info.flags & CKF_USER_PIN_FINAL_TRY) != 0) {
    return PinWithheld::final_try;
  }
  // A refusal the full list could not hold would let the next report of
  // that token try the PIN again: no token outside the list is tried.
  if (pin_refusals_full(pin_refusals)) {
    return PinWithheld::refusals_full;
  }
  return PinWithheld::no;
}

// A missing C_Login is a login the module refuses. A token that refuses the
// PIN itself is remembered, so that it is never offered the PIN again.
bool log_in(const CryptokiFunctions& functions, PinRefusals& pin_refusals, CK_SESSION_HANDLE session, const char* pin,
            const CK_TOKEN_INFO& info, ProbeResult& result) {
  CK_RV rv = CKR_FUNCTION_NOT_SUPPORTED;
  if (functions.C_Login != nullptr) {
    // The PIN's bytes as given, without the terminator. C_Login's pointer
    // is not const, but a module has no business writing through it.
    CK_UTF8CHAR* bytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin));
    rv = functions.C_Login(session, CKU_USER, bytes, static_cast<CK_ULONG>(std::strlen(pin)));
  }
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
    if (is_pin_refusal(rv)) {
      // Cannot fail: with the list full, no login is tried.
      remember_pin_refusal(pin_refusals, token_identity(info), rv);
    }
    end_all_variants(result, VariantStatus::login_failed, rv);
    return false;
  }
  return true;
}

// An RSA private key stored on the token, when no pair could be generated.
bool find_stored_private_key(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                             CK_OBJECT_HANDLE& private_key) {
  CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE stored_private[] = {
      {CKA_CLASS, &private_class, sizeof private_class},
      {CKA_KEY_TYPE, &rsa, sizeof rsa},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_DECRYPT, &yes, sizeof yes},
  };
  CK_OBJECT_HANDLE handles[private_key_search_capacity];
  CK_ULONG found = 0;
  if (!search_objects(functions, session, stored_private, std::size(stored_private), handles,
                      private_key_search_capacity, found) ||
      found == 0) {
    return false;
  }
  private_key = handles[0];
  return true;
}

// The public key that carries the private key's CKA_ID; 0 when none does.
CK_OBJECT_HANDLE find_public_key_by_id(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                                       CK_OBJECT_HANDLE private_key) {
  KeyId id{};
  if (!read_key_id(functions, session, private_key, id)) {
    return 0;
  }
  CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE by_id[] = {
      {CKA_CLASS, &public_class, sizeof public_class},
      {CKA_ENCRYPT, &yes, sizeof yes},
      {CKA_ID, id.bytes, id.length},
  };
  CK_OBJECT_HANDLE handles[public_key_search_capacity];
  CK_ULONG found = 0;
  if (!search_objects(functions, session, by_id, std::size(by_id), handles, public_key_search_capacity, found) ||
      found == 0) {
    return 0;
  }
  return handles[0];
}

CK_ULONG key_bits_or_zero(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  CK_ULONG bits = 0;
  return get_key_bits(functions, session, key, bits).outcome == AttributeOutcome::read ? bits : 0;
}

CK_ULONG modulus_length_of(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                           CK_ULONG public_bits) {
  constexpr CK_ULONG longest_modulus = 1024;
  if (functions.C_GetAttributeValue != nullptr) {
    CK_ATTRIBUTE query{CKA_MODULUS, nullptr, 0};
    if (functions.C_GetAttributeValue(session, key, &query, 1) == CKR_OK && query.ulValueLen >= 1 &&
        query.ulValueLen <= longest_modulus) {
      return query.ulValueLen;
    }
  }
  return public_bits / 8;
}

// One C_GenerateKeyPair call for an RSA-2048 pair; the full templates carry
// CKA_KEY_TYPE and CKA_PUBLIC_EXPONENT, the reduced ones leave them out.
// Returns the module's CK_RV unchanged; CKR_FUNCTION_NOT_SUPPORTED without
// C_GenerateKeyPair. Both handles are 0 unless the module wrote them.
CK_RV generate_probe_key_pair(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, bool on_token,
                              bool reduced_template, CK_OBJECT_HANDLE& public_key, CK_OBJECT_HANDLE& private_key) {
  public_key = 0;
  private_key = 0;
  if (functions.C_GenerateKeyPair == nullptr) {
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
  CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_BBOOL token = on_token ? CK_TRUE : CK_FALSE;
  CK_BBOOL yes = CK_TRUE;
  CK_ULONG modulus_bits = probe_modulus_bits;
  CK_BYTE public_exponent[] = {0x01, 0x00, 0x01};

  CK_ATTRIBUTE public_template[6];
  CK_ULONG public_count = 0;
  public_template[public_count++] = {CKA_CLASS, &public_class, sizeof public_class};
  if (!reduced_template) {
    public_template[public_count++] = {CKA_KEY_TYPE, &rsa, sizeof rsa};
  }
  public_template[public_count++] = {CKA_TOKEN, &token, sizeof token};
  public_template[public_count++] = {CKA_ENCRYPT, &yes, sizeof yes};
  public_template[public_count++] = {CKA_MODULUS_BITS, &modulus_bits, sizeof modulus_bits};
  if (!reduced_template) {
    public_template[public_count++] = {CKA_PUBLIC_EXPONENT, public_exponent, sizeof public_exponent};
  }

  CK_ATTRIBUTE private_template[4];
  CK_ULONG private_count = 0;
  private_template[private_count++] = {CKA_CLASS, &private_class, sizeof private_class};
  if (!reduced_template) {
    private_template[private_count++] = {CKA_KEY_TYPE, &rsa, sizeof rsa};
  }
  private_template[private_count++] = {CKA_TOKEN, &token, sizeof token};
  private_template[private_count++] = {CKA_DECRYPT, &yes, sizeof yes};

  return functions.C_GenerateKeyPair(session, &mechanism, public_template, public_count, private_template,
                                     private_count, &public_key, &private_key);
}

// Obtains the key pair and the modulus length for the trials. False when
// the probe ends here, with the statuses set.
bool obtain_key_pair(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, ProbeKeys& keys,
                     ProbeResult& result) {
  const struct {
    bool on_token;
    bool reduced_template;
  } attempts[] = {{false, false}, {true, false}, {true, true}};

  CK_RV rv = CKR_OK;
  for (const auto& attempt : attempts) {
    CK_OBJECT_HANDLE public_key = 0;
    CK_OBJECT_HANDLE private_key = 0;
    rv = generate_probe_key_pair(functions, session, attempt.on_token, attempt.reduced_template, public_key,
                                 private_key);
    if (rv == CKR_OK) {
      keys.private_key = private_key;
      keys.public_key = public_key;
      keys.key_generated = true;
      keys.generated_public_key = public_key;
      break;
    }
  }
  if (rv != CKR_OK && !find_stored_private_key(functions, session, keys.private_key)) {
    end_all_variants(result, VariantStatus::no_key_pair, rv);
    return false;
  }

  if (keys.public_key == 0) {
    keys.public_key = find_public_key_by_id(functions, session, keys.private_key);
    if (keys.public_key == 0) {
      end_all_variants(result, VariantStatus::no_public_key, CKR_OK);
      return false;
    }
  }

  const CK_ULONG private_bits = key_bits_or_zero(functions, session, keys.private_key);
  CK_ULONG public_bits = key_bits_or_zero(functions, session, keys.public_key);
  if (private_bits != 0 && public_bits != 0 && private_bits != public_bits) {
    const CK_OBJECT_HANDLE matching = find_matching_public_key(functions, session, keys.private_key, private_bits);
    if (matching != 0) {
      keys.public_key = matching;
      if (get_ulong_attribute(functions, session, matching, CKA_MODULUS_BITS, public_bits).outcome !=
          AttributeOutcome::read) {
        public_bits = 0;
      }
    }
  }
  keys.modulus_length = modulus_length_of(functions, session, keys.public_key, public_bits);
  if (private_bits != 0 && public_bits != 0 && private_bits != public_bits) {
    end_all_variants(result, VariantStatus::no_public_key, CKR_OK);
    return false;
  }
  return true;
}

// Destroys the keys this run generated: the private key, and the public key
// when the module returned one. Keys found on the token are left alone.
void destroy_generated_keys(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, const ProbeKeys& keys) {
  if (!keys.key_generated || functions.C_DestroyObject == nullptr) {
    return;
  }
  functions.C_DestroyObject(session, keys.private_key);
  if (keys.generated_public_key != 0 && keys.generated_public_key != keys.private_key) {
    functions.C_DestroyObject(session, keys.generated_public_key);
  }
}

}  // namespace

void run_oaep_probe(const CryptokiFunctions& functions, const ProbeContext& context, CK_SLOT_ID slot, const char* pin,
                    ProbeResult& result) {
  init_probe_result(result);
  run_digest_self_test(context.digest_self_test);
  if (!entry_points_present(functions)) {
    return;
  }

  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  CK_RV rv = functions.C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) {
    end_all_variants(result, VariantStatus::not_run, rv);
    return;
  }
  result.pin_withheld = reason_to_withhold_pin(context.pin_refusals, info, result.earlier_refusal);
  if (result.pin_withheld != PinWithheld::no) {
    end_all_variants(result, VariantStatus::pin_withheld, CKR_OK);
    return;
  }

  CK_SESSION_HANDLE session = 0;
  rv = functions.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) {
    end_all_variants(result, VariantStatus::not_run, rv);
    return;
  }

  ProbeKeys keys{};
  if (log_in(functions, context.pin_refusals, session, pin, info, result) &&
      obtain_key_pair(functions, session, keys, result)) {
    run_oaep_trials(functions, context, session, keys, result);
  }
  destroy_generated_keys(functions, session, keys);
  functions.C_CloseSession(session);
}
