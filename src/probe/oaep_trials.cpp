// The probe's second half: the three OAEP variants over three decryption
// roads, and each variant's round trip checked against the standard in both
// directions.
#include <cstring>

#include "crypto/digest_self_test.h"
#include "crypto/oaep_decode.h"
#include "crypto/oaep_encode.h"
#include "crypto/rsa_public.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "probe/key_attributes.h"
#include "probe/oaep_probe.h"
#include "probe/oaep_trials.h"

namespace {

constexpr CK_ULONG ciphertext_capacity = 512;
constexpr CK_ULONG plaintext_capacity = 512;
constexpr CK_ULONG raw_block_capacity = 1024;
constexpr std::uint32_t decoded_capacity = 128;

bool is_probe_message(const CK_BYTE* bytes) {
  return std::memcmp(bytes, probe_message, probe_message_size) == 0;
}

// Passes a decryption call's answer on, keeping in `first_failure` the
// first answer of the variant that was not CKR_OK.
CK_RV noted(CK_RV rv, CK_RV& first_failure) {
  if (rv != CKR_OK && first_failure == CKR_OK) {
    first_failure = rv;
  }
  return rv;
}

// Begins a decryption of `input`. A module may keep a failed decryption
// open (SoftHSM2 after a C_DecryptUpdate it does not support, 0x54) and
// refuse the next C_DecryptInit with CKR_OPERATION_ACTIVE. That leftover is
// ended with a single-part call into a buffer of full size, which ends an
// operation whatever it answers, and the init is tried once more. Only
// then: a module that ended its operation as the standard says never sees
// a call without one.
CK_RV begin_decryption(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_MECHANISM& mechanism,
                       CK_OBJECT_HANDLE private_key, CK_BYTE* input, CK_ULONG input_length) {
  const CK_RV rv = functions.C_DecryptInit(session, &mechanism, private_key);
  if (rv != CKR_OPERATION_ACTIVE) {
    return rv;
  }
  CK_BYTE discarded[raw_block_capacity];
  CK_ULONG discarded_length = raw_block_capacity;
  functions.C_Decrypt(session, input, input_length, discarded, &discarded_length);
  return functions.C_DecryptInit(session, &mechanism, private_key);
}

// The token's own single-part OAEP decryption.
bool single_part_gives_message(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                               CK_MECHANISM& mechanism, CK_OBJECT_HANDLE private_key, CK_BYTE* ciphertext,
                               CK_ULONG ciphertext_length, CK_RV& first_failure) {
  if (noted(begin_decryption(functions, session, mechanism, private_key, ciphertext, ciphertext_length),
            first_failure) != CKR_OK) {
    return false;
  }
  CK_BYTE plaintext[plaintext_capacity] = {};
  CK_ULONG length = plaintext_capacity;
  const CK_RV rv = functions.C_Decrypt(session, ciphertext, ciphertext_length, plaintext, &length);
  return noted(rv, first_failure) == CKR_OK && length == probe_message_size && is_probe_message(plaintext);
}

// The token's multi-part OAEP decryption: one update with all of the
// ciphertext, then the final part into the rest of the buffer. A part that
// the module says is longer than the room it was given fails the road.
bool multi_part_gives_message(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                              CK_MECHANISM& mechanism, CK_OBJECT_HANDLE private_key, CK_BYTE* ciphertext,
                              CK_ULONG ciphertext_length, CK_RV& first_failure) {
  if (functions.C_DecryptUpdate == nullptr || functions.C_DecryptFinal == nullptr ||
      noted(begin_decryption(functions, session, mechanism, private_key, ciphertext, ciphertext_length),
            first_failure) != CKR_OK) {
    return false;
  }
  CK_BYTE plaintext[plaintext_capacity] = {};
  CK_ULONG first = plaintext_capacity;
  const CK_RV rv = functions.C_DecryptUpdate(session, ciphertext, ciphertext_length, plaintext, &first);
  if (noted(rv, first_failure) != CKR_OK || first > plaintext_capacity) {
    return false;
  }
  const CK_ULONG room = plaintext_capacity - first;
  CK_ULONG second = room;
  return noted(functions.C_DecryptFinal(session, plaintext + first, &second), first_failure) == CKR_OK &&
         second <= room && first + second == probe_message_size && is_probe_message(plaintext);
}

// Checks a raw RSA result as an OAEP encoding of the probe message.
// `modulus_length` is k (the key's, else the ciphertext's length), 0 when
// unknown; `raw_length` is what the module reported.
VariantStatus check_raw_block(const ProbeContext& context, const OaepVariant& variant, const CK_BYTE* raw,
                              CK_ULONG raw_length, CK_ULONG modulus_length) {
  if (raw_length > raw_block_capacity) {
    return VariantStatus::raw_mismatch;  // more than the buffer the module was given
  }
  if (modulus_length != 0 && raw_length != modulus_length && raw_length + 1 != modulus_length) {
    return VariantStatus::raw_mismatch;
  }
  // A token may leave the leading zero byte out of a raw result: put it back.
  CK_BYTE extended[raw_block_capacity + 1];
  const CK_BYTE* encoded = raw;
  CK_ULONG encoded_length = raw_length;
  if (raw_length != modulus_length) {
    extended[0] = 0;
    std::memcpy(extended + 1, raw, raw_length);
    encoded = extended;
    encoded_length = raw_length + 1;
  }
  if (encoded_length == 0 || encoded[0] != 0) {
    return VariantStatus::raw_mismatch;
  }
  if (context.digest_self_test.state == digest_self_test_failed) {
    return VariantStatus::raw_unchecked;
  }
  // A block longer than any the decoder takes is refused by it.
  CK_BYTE decoded[decoded_capacity] = {};
  std::uint32_t decoded_length = decoded_capacity;
  const OaepDecodeResult outcome = oaep_decode(context.heap, variant.software_hash, encoded,
                                               static_cast<std::uint32_t>(encoded_length), decoded, &decoded_length);
  if (outcome == OaepDecodeResult::ok && decoded_length == probe_message_size && is_probe_message(decoded)) {
    return VariantStatus::supported;
  }
  return VariantStatus::raw_mismatch;
}

// The raw road: the token decrypts with CKM_RSA_X_509 and the tool checks
// the OAEP encoding itself. False when either call fails.
bool raw_decryption(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE private_key,
                    CK_BYTE* ciphertext, CK_ULONG ciphertext_length, CK_BYTE (&raw)[raw_block_capacity],
                    CK_ULONG& raw_length, CK_RV& first_failure) {
  CK_MECHANISM mechanism{CKM_RSA_X_509, nullptr, 0};
  if (noted(begin_decryption(functions, session, mechanism, private_key, ciphertext, ciphertext_length),
            first_failure) != CKR_OK) {
    return false;
  }
  std::memset(raw, 0, sizeof raw);
  raw_length = raw_block_capacity;
  const CK_RV rv = functions.C_Decrypt(session, ciphertext, ciphertext_length, raw, &raw_length);
  return noted(rv, first_failure) == CKR_OK;
}

// What one step of a variant's trial leaves: the status and rv to record,
// VariantStatus::not_run when nothing is to be recorded, and for a variant that
// passed the road that gave its message back.
struct TrialOutcome {
  VariantStatus status;
  CK_RV rv;
  VariantRoad road = VariantRoad::none;
};

constexpr TrialOutcome encrypted{VariantStatus::supported, CKR_OK};

// Encrypts the probe message. On `encrypted`, `ciphertext` holds the whole
// ciphertext, `ciphertext_length` (k) bytes with its leading zeros.
TrialOutcome encrypt_probe_message(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                                   const ProbeKeys& keys, CK_MECHANISM& mechanism,
                                   CK_BYTE (&ciphertext)[ciphertext_capacity], CK_ULONG& ciphertext_length) {
  if (keys.modulus_length > ciphertext_capacity) {
    // A modulus above 4096 bits: its ciphertext cannot fit the buffer. No
    // encryption is begun: a module that ignores the room it is given would
    // write past the buffer, and one that keeps to the standard answers
    // CKR_BUFFER_TOO_SMALL and keeps the operation open, so that the next
    // variant's C_EncryptInit is refused.
    return {VariantStatus::key_too_large, CKR_OK};
  }
  CK_RV rv = functions.C_EncryptInit(session, &mechanism, keys.public_key);
  if (rv == CKR_MECHANISM_INVALID || rv == CKR_MECHANISM_PARAM_INVALID) {
    return {VariantStatus::unsupported, rv};
  }
  if (rv != CKR_OK) {
    return {VariantStatus::encrypt_failed, rv};
  }
  CK_BYTE message[probe_message_size];
  std::memcpy(message, probe_message, sizeof message);
  CK_ULONG reported_length = ciphertext_capacity;
  rv = functions.C_Encrypt(session, message, probe_message_size, ciphertext, &reported_length);
  if (rv != CKR_OK) {
    return {VariantStatus::encrypt_failed, rv};
  }
  // k is the key's modulus length, else the length of its ciphertext.
  ciphertext_length = keys.modulus_length != 0 ? keys.modulus_length : reported_length;
  if (ciphertext_length > ciphertext_capacity) {
    // k unknown and a module that claims to have written more than it was
    // given room for: there is no whole ciphertext.
    return {VariantStatus::key_too_large, CKR_OK};
  }
  if (reported_length < ciphertext_length) {
    // A ciphertext is a big-endian number: a short one lacks leading zeros.
    const CK_ULONG missing = ciphertext_length - reported_length;
    std::memmove(ciphertext + missing, ciphertext, reported_length);
    std::memset(ciphertext, 0, missing);
  }
  return encrypted;
}

// A heap copy of `length` bytes for the module to read, so that what it
// does with its input never reaches the caller's bytes; null when the heap
// refuses.
void* copy_for_module(Heap& heap, const CK_BYTE* bytes, CK_ULONG length) {
  void* copy = heap.alloc(length > 0 ? length : 1);
  if (copy != nullptr) {
    std::memcpy(copy, bytes, length);
  }
  return copy;
}

// The three decryption roads in turn, until one gives the probe message
// back: single-part, multi-part, then raw RSA with the tool's own check.
// The module reads a copy of the ciphertext on the heap, so that
// `ciphertext` is kept for the demo whatever the module does with its
// input; VariantStatus::not_run when the heap refuses the copy.
TrialOutcome decrypt_to_message(const CryptokiFunctions& functions, const ProbeContext& context,
                                CK_SESSION_HANDLE session, const ProbeKeys& keys, const OaepVariant& variant,
                                CK_MECHANISM& mechanism, const CK_BYTE* ciphertext, CK_ULONG ciphertext_length) {
  const HeapBlock copy{context.heap, copy_for_module(context.heap, ciphertext, ciphertext_length)};
  if (copy.block == nullptr) {
    return {VariantStatus::not_run, CKR_OK};
  }
  auto* input = static_cast<CK_BYTE*>(copy.block);

  CK_RV first_failure = CKR_OK;
  if (single_part_gives_message(functions, session, mechanism, keys.private_key, input, ciphertext_length,
                                first_failure)) {
    return {VariantStatus::supported, CKR_OK, VariantRoad::single_part};
  }
  if (multi_part_gives_message(functions, session, mechanism, keys.private_key, input, ciphertext_length,
                               first_failure)) {
    return {VariantStatus::supported, CKR_OK, VariantRoad::multi_part};
  }
  CK_BYTE raw[raw_block_capacity];
  CK_ULONG raw_length = 0;
  if (!raw_decryption(functions, session, keys.private_key, input, ciphertext_length, raw, raw_length,
                      first_failure)) {
    return {VariantStatus::decrypt_failed, first_failure};
  }
  const VariantStatus status = check_raw_block(context, variant, raw, raw_length, ciphertext_length);
  return {status, CKR_OK, status == VariantStatus::supported ? VariantRoad::raw_check : VariantRoad::none};
}

// The first variant that passes gives the demo its ciphertext.
void capture_demo(ProbeResult& result, int variant, const CK_BYTE* ciphertext, CK_ULONG ciphertext_length) {
  if (result.demo_variant != -1) {
    return;
  }
  result.demo_variant = variant;
  result.demo_length = ciphertext_length;
  const CK_ULONG captured = ciphertext_length < demo_capture_size ? ciphertext_length : demo_capture_size;
  std::memcpy(result.demo_ciphertext, ciphertext, captured);
}

// The public key as the tool's own RSA takes it: `loaded` false when the
// token gives no n and e, or ones the tool does not accept.
struct StandardKey {
  bool loaded;
  RsaPublicKey key;
};

void load_standard_key(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE public_key,
                       StandardKey& standard) {
  standard.loaded = false;
  PublicValues values{};
  if (!read_public_values(functions, session, public_key, values)) {
    return;
  }
  // Lengths fit: read_public_values keeps them within the arrays.
  standard.loaded = rsa_public_key_load(values.modulus, static_cast<std::uint32_t>(values.modulus_length),
                                        values.exponent, static_cast<std::uint32_t>(values.exponent_length),
                                        standard.key) == RsaResult::ok;
}

// The token's own ciphertext judged here: raw-decrypted on the token, the
// block checked with the variant's hash.
StandardCheck check_token_ciphertext(const CryptokiFunctions& functions, const ProbeContext& context,
                                     CK_SESSION_HANDLE session, const ProbeKeys& keys, const OaepVariant& variant,
                                     const CK_BYTE* ciphertext, CK_ULONG ciphertext_length) {
  const HeapBlock copy{context.heap, copy_for_module(context.heap, ciphertext, ciphertext_length)};
  if (copy.block == nullptr) {
    return StandardCheck::no_resources;
  }
  CK_BYTE raw[raw_block_capacity];
  CK_ULONG raw_length = 0;
  CK_RV ignored = CKR_OK;
  if (!raw_decryption(functions, session, keys.private_key, static_cast<CK_BYTE*>(copy.block), ciphertext_length,
                      raw, raw_length, ignored)) {
    return StandardCheck::raw_refused;
  }
  const VariantStatus judged = check_raw_block(context, variant, raw, raw_length, ciphertext_length);
  if (judged == VariantStatus::supported) {
    return StandardCheck::passed;
  }
  if (judged == VariantStatus::raw_unchecked) {
    return StandardCheck::no_digest;
  }
  return StandardCheck::failed;
}

// A ciphertext the token did not make: our own EME-OAEP block of the probe
// message (the variant's hash, a fresh seed) raised to e modulo n, which
// the token must OAEP-decrypt to the message on the road its own round
// trip took. The round trip passed, so an error counts as a failure.
StandardCheck check_standard_ciphertext(const CryptokiFunctions& functions, const ProbeContext& context,
                                        CK_SESSION_HANDLE session, const ProbeKeys& keys, const StandardKey& standard,
                                        const OaepVariant& variant, CK_MECHANISM& mechanism, VariantRoad road,
                                        CK_ULONG ciphertext_length) {
  if (!standard.loaded || standard.key.modulus_size != ciphertext_length) {
    return StandardCheck::no_key_values;
  }
  if (context.digest_self_test.state == digest_self_test_failed) {
    return StandardCheck::no_digest;
  }
  std::uint8_t seed[hash_selector_max_size];
  if (!platform_random_bytes(seed, hash_selector_size(variant.software_hash))) {
    return StandardCheck::no_resources;
  }
  std::uint8_t block[rsa_max_modulus_size];
  const auto k = static_cast<std::uint32_t>(ciphertext_length);
  if (oaep_encode(variant.software_hash, variant.software_hash, probe_message, probe_message_size, seed, block, k) !=
          OaepEncodeResult::ok ||
      rsa_public_operation(standard.key, block, k, block) != RsaResult::ok) {
    return StandardCheck::no_key_values;
  }
  const HeapBlock copy{context.heap, copy_for_module(context.heap, block, ciphertext_length)};
  if (copy.block == nullptr) {
    return StandardCheck::no_resources;
  }
  auto* input = static_cast<CK_BYTE*>(copy.block);
  CK_RV ignored = CKR_OK;
  const bool gives_message =
      road == VariantRoad::multi_part
          ? multi_part_gives_message(functions, session, mechanism, keys.private_key, input, ciphertext_length,
                                     ignored)
          : single_part_gives_message(functions, session, mechanism, keys.private_key, input, ciphertext_length,
                                      ignored);
  return gives_message ? StandardCheck::passed : StandardCheck::failed;
}

// Both checks of a variant whose round trip passed; the status becomes
// VariantStatus::nonstandard when either finds the token off the standard.
void check_against_standard(const CryptokiFunctions& functions, const ProbeContext& context, CK_SESSION_HANDLE session,
                            const ProbeKeys& keys, const StandardKey& standard, int variant, CK_MECHANISM& mechanism,
                            const CK_BYTE* ciphertext, CK_ULONG ciphertext_length, ProbeResult& result) {
  const OaepVariant& oaep = oaep_variants[variant];
  StandardCheck& encrypts = result.encrypts_standard[variant];
  StandardCheck& decrypts = result.decrypts_standard[variant];
  if (result.road[variant] == VariantRoad::raw_check) {
    // The round trip was this very check; the token's OAEP decryption
    // failed on its own ciphertext and has nothing to show on ours.
    encrypts = StandardCheck::passed;
    decrypts = StandardCheck::no_oaep_decryption;
    return;
  }
  encrypts = check_token_ciphertext(functions, context, session, keys, oaep, ciphertext, ciphertext_length);
  decrypts = check_standard_ciphertext(functions, context, session, keys, standard, oaep, mechanism,
                                       result.road[variant], ciphertext_length);
  if (encrypts == StandardCheck::failed || decrypts == StandardCheck::failed) {
    result.status[variant] = VariantStatus::nonstandard;
  }
}

void try_variant(const CryptokiFunctions& functions, const ProbeContext& context, CK_SESSION_HANDLE session,
                 const ProbeKeys& keys, const StandardKey& standard, int variant, ProbeResult& result) {
  const OaepVariant& oaep = oaep_variants[variant];
  CK_RSA_PKCS_OAEP_PARAMS parameters{oaep.hash_mechanism, oaep.mgf, CKZ_DATA_SPECIFIED, nullptr, 0};
  CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &parameters, sizeof parameters};

  CK_BYTE ciphertext[ciphertext_capacity] = {};
  CK_ULONG ciphertext_length = 0;
  TrialOutcome outcome = encrypt_probe_message(functions, session, keys, mechanism, ciphertext, ciphertext_length);
  if (outcome.status == encrypted.status) {
    outcome = decrypt_to_message(functions, context, session, keys, oaep, mechanism, ciphertext, ciphertext_length);
  }
  if (outcome.status == VariantStatus::not_run) {
    return;
  }
  result.status[variant] = outcome.status;
  result.rv[variant] = outcome.rv;
  result.road[variant] = outcome.road;
  if (outcome.status == VariantStatus::raw_mismatch) {
    result.encrypts_standard[variant] = StandardCheck::failed;
  }
  if (outcome.status == VariantStatus::supported) {
    check_against_standard(functions, context, session, keys, standard, variant, mechanism, ciphertext,
                           ciphertext_length, result);
  }
  if (result.status[variant] == VariantStatus::supported) {
    capture_demo(result, variant, ciphertext, ciphertext_length);
  }
}

}  // namespace

void run_oaep_trials(const CryptokiFunctions& functions, const ProbeContext& context, CK_SESSION_HANDLE session,
                     const ProbeKeys& keys, ProbeResult& result) {
  StandardKey standard{};
  load_standard_key(functions, session, keys.public_key, standard);
  for (int variant = 0; variant < oaep_variant_count; ++variant) {
    try_variant(functions, context, session, keys, standard, variant, result);
  }
}
