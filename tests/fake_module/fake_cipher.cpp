// The fake's RSA-OAEP and raw RSA: encryption and decryption entry points.
#include <algorithm>

#include "fake_internal.h"

namespace {


// A hash and the one mask function accepted with it.
struct VariantHash {
  CK_MECHANISM_TYPE hash;
  CK_RSA_PKCS_MGF_TYPE mgf;
};

// The position is the variant number used throughout: 0 is SHA-1, 1 SHA-256, 2 SHA-512. Code below
// passes a literal 0 to mean SHA-1, so the order must stay.
constexpr VariantHash variant_hashes[fake_variant_count] = {
    {CKM_SHA_1, CKG_MGF1_SHA1}, {CKM_SHA256, CKG_MGF1_SHA256}, {CKM_SHA512, CKG_MGF1_SHA512}};

// The scripted answers for an operation's variant. A negative variant, meaning no OAEP variant is
// known, gets default answers; they are static so that the returned reference stays valid.
const FakeOaepVariant& answers_of(const FakeOperation& operation) {
  static const FakeOaepVariant defaults{};
  return operation.variant >= 0 ? fake_module().oaep[operation.variant] : defaults;
}

// Copies the mechanism into `use`; the OAEP parameters only when their
// length is theirs, so nothing is read beyond what the caller gave.
void read_mechanism(const CK_MECHANISM& mechanism, FakeMechanismUse& use) {
  use.mechanism = mechanism.mechanism;
  use.parameter_null = mechanism.pParameter == nullptr;
  use.parameter_length = mechanism.ulParameterLen;
  if (!use.parameter_null && use.parameter_length == sizeof(CK_RSA_PKCS_OAEP_PARAMS)) {
    use.oaep = *static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism.pParameter);
    use.oaep_parameters_read = true;
  }
}

// The variant of OAEP parameters a strict module accepts: a known hash, MGF1
// over the same hash, and an empty label.
CK_RV oaep_variant(const FakeMechanismUse& use, int& variant) {
  // Parameters that were null or of another length were not copied, so there is nothing to judge.
  if (!use.oaep_parameters_read) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  // The out parameter is the loop index, so it equals fake_variant_count when no hash matches. The
  // test below checks for that first, before it indexes the table.
  for (variant = 0; variant < fake_variant_count; ++variant) {
    if (use.oaep.hashAlg == variant_hashes[variant].hash) {
      break;
    }
  }
  if (variant == fake_variant_count || use.oaep.mgf != variant_hashes[variant].mgf ||
      use.oaep.source != CKZ_DATA_SPECIFIED || use.oaep.pSourceData != nullptr || use.oaep.ulSourceDataLen != 0) {
    // Leaves no half-accepted variant behind: SHA-256 with MGF1 over SHA-1 stops the loop at 1,
    // but comes out as -1.
    variant = -1;
    return CKR_MECHANISM_PARAM_INVALID;
  }
  return CKR_OK;
}

// Checks from general to specific, and the first failure decides the code: no such object, then
// the wrong class, then a missing usage attribute. A public key passed for decryption is therefore
// a type error, whatever its usage flags say.
CK_RV check_key(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS wanted, CK_ATTRIBUTE_TYPE usage) {
  const FakeObject* key = fake_object(handle);
  CK_ULONG object_class = 0;
  if (key == nullptr || !key->exists) {
    return CKR_KEY_HANDLE_INVALID;
  }
  if (!fake_ulong_attribute(*key, CKA_CLASS, object_class) || object_class != wanted) {
    return CKR_KEY_TYPE_INCONSISTENT;
  }
  return fake_true_attribute(*key, usage) ? CKR_OK : CKR_KEY_FUNCTION_NOT_PERMITTED;
}

// The data an OAEP decryption with `key` gives for `input`: what was
// encrypted into exactly these bytes for the key's pair and the variant.
CK_RV oaep_plaintext(const FakeBytes& input, const FakeObject& key, int variant, FakeBytes& plaintext) {
  if (input.size() != key.block_length) {
    return CKR_ENCRYPTED_DATA_LEN_RANGE;
  }
  const FakeModule& fake = fake_module();
  // Looked up before any arithmetic, because a scripted ciphertext need not be a real encryption
  // of its message. Bytes, key pair and variant must all match, so decrypting under another hash
  // does not find the entry.
  for (const FakeCiphertext& ciphertext : fake.ciphertexts) {
    if (ciphertext.bytes == input && ciphertext.key_pair == key.key_pair && ciphertext.variant == variant) {
      plaintext = ciphertext.plaintext;
      return CKR_OK;
    }
  }
  // Bytes without a matching record are decrypted by calculation, which is tried just for a key
  // with the modulus of the fake's own RSA key. Any other key, or one without a modulus attribute,
  // ends here.
  const auto modulus = key.attributes.find(CKA_MODULUS);
  if (modulus == key.attributes.end() || modulus->second != fake_rsa_modulus_bytes()) {
    return CKR_ENCRYPTED_DATA_INVALID;
  }
  // The label hash and the mask hash are chosen apart. For variant 2, oaep_sha1_always gives 0 and
  // 0, while decrypt_mask_sha1 alone gives 2 and 0.
  const int label_variant = fake.oaep_sha1_always ? 0 : variant;
  const int mask_variant = fake.oaep_sha1_always || fake.decrypt_mask_sha1 ? 0 : variant;
  if (fake_rsa_decrypt(input, label_variant, mask_variant, plaintext)) {
    return CKR_OK;
  }
  // Lenient: a SHA-1 block, as its own encryption makes, passes too.
  return fake.encrypt_sha1_lenient && fake_rsa_decrypt(input, 0, 0, plaintext) ? CKR_OK : CKR_ENCRYPTED_DATA_INVALID;
}

// Raw RSA is the identity on the key's blocks, and gives the block back for
// a ciphertext the fake made (scripted bytes too); with the key of another
// pair a ciphertext of the fake comes out scrambled.
CK_RV raw_block(const FakeBytes& input, const FakeObject& key, FakeBytes& block) {
  if (input.size() != key.block_length) {
    return CKR_ENCRYPTED_DATA_LEN_RANGE;
  }
  block = input;
  for (const FakeCiphertext& ciphertext : fake_module().ciphertexts) {
    // Both branches leave the loop, so the first record with these bytes decides, even if a later
    // one belongs to this key's pair. The XOR changes every byte: 0x00 becomes 0xA5.
    if (ciphertext.bytes == input && ciphertext.key_pair != key.key_pair) {
      for (CK_BYTE& byte : block) {
        byte ^= 0xA5;
      }
      break;
    }
    if (ciphertext.bytes == input) {
      block = ciphertext.block;  // a scripted ciphertext stands for its block
      break;
    }
  }
  return CKR_OK;
}

// Makes a result wrong but of the right length. Empty data stays as it is, since back() needs an
// element.
void flip_last_byte(FakeBytes& bytes) {
  if (!bytes.empty()) {
    bytes.back() ^= 0x01;
  }
}

// Answers an output call as the standard says: a null buffer asks for the
// length, too little room gets CKR_BUFFER_TOO_SMALL with the length needed.
// A `reported` length is a lie: CKR_OK with that length, after writing the
// data, padded with zeros, up to that length but never beyond the room.
// `delivered` tells whether the data was handed over.
CK_RV give_output(const FakeBytes& data, const std::optional<CK_ULONG>& reported, CK_BYTE* out,
                  CK_ULONG* out_length, bool& delivered) {
  delivered = false;
  const CK_ULONG needed = fake_ulong(data.size());
  // `delivered` stays false here, which lets the caller keep the operation for the call that
  // fetches the data.
  if (out == nullptr) {
    *out_length = reported.value_or(needed);
    return CKR_OK;
  }
  if (reported) {
    // With 3 bytes of data, room for 8 and a reported length of 5, this writes the data and two
    // zeros. With a reported length of 300 and room for 256, it writes 256 bytes at most and still
    // reports 300.
    const CK_ULONG written = std::min(*out_length, *reported);
    for (CK_ULONG index = 0; index < written; ++index) {
      out[index] = index < needed ? data[index] : 0;
    }
    *out_length = *reported;
    delivered = true;
    return CKR_OK;
  }
  if (*out_length < needed) {
    *out_length = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(data.begin(), data.end(), out);
  *out_length = needed;
  delivered = true;
  return CKR_OK;
}

// Starts one output call: its record and its line, "C_Name <session>
// <input length> <room or NULL>" (no input length for C_DecryptFinal).
// Returns the session's operation, or null with `rv` set.
FakeOperation* begin_output(const char* name, bool has_input, CK_SESSION_HANDLE session, CK_ULONG input_length,
                            const CK_BYTE* out, const CK_ULONG* out_length, FakeOperation FakeSession::*kind,
                            FakeCipherCall& call, CK_RV& rv) {
  // Filled in before any check, so that a refused call is recorded with its arguments too. A
  // missing length pointer is recorded as room 0.
  call.call = name;
  call.input_length = input_length;
  call.output_null = out == nullptr;
  call.output_room = out_length != nullptr ? *out_length : 0;
  std::string line = std::string(name) + " " + std::to_string(session);
  if (has_input) {
    line += " " + std::to_string(input_length);
  }
  fake_record(line + " " + (out == nullptr ? std::string("NULL") : std::to_string(call.output_room)));
  FakeSession* open = fake_open_session(name, session);
  if (open == nullptr) {
    rv = CKR_SESSION_HANDLE_INVALID;
    return nullptr;
  }
  // `kind` selects the session's encrypt or decrypt member, so one function serves both
  // directions.
  FakeOperation& operation = open->*kind;
  if (!operation.active) {
    fake_violation(std::string(name) + " without an operation begun");
    rv = CKR_OPERATION_NOT_INITIALIZED;
    return nullptr;
  }
  // Unlike the two refusals above, this one ends an operation that was active, so the caller must
  // begin again with an Init call.
  if (out_length == nullptr) {
    operation = FakeOperation{};
    rv = CKR_ARGUMENTS_BAD;
    return nullptr;
  }
  return &operation;
}

// Each output entry point returns through here, directly or by finish_output, so each call leaves
// one record. The length is read last, to record what the caller was told.
CK_RV end_output(FakeCipherCall& call, const CK_ULONG* out_length, CK_RV rv) {
  call.rv = rv;
  call.output_length = out_length != nullptr ? *out_length : 0;
  fake_module().cipher_calls.push_back(call);
  return rv;
}

// Hands over the output, when nothing failed before, and ends the operation
// unless the caller is to come back for the output.
CK_RV finish_output(FakeOperation& operation, const FakeBytes& output, const std::optional<CK_ULONG>& reported,
                    CK_BYTE* out, CK_ULONG* out_length, CK_RV rv, FakeCipherCall& call) {
  bool delivered = false;
  // An earlier failure skips the hand-over and leaves the caller's length untouched.
  if (rv == CKR_OK) {
    rv = give_output(output, reported, out, out_length, delivered);
  }
  // A length question and a buffer too small keep the operation; delivery or any other failure
  // clears it. This must follow give_output, because `output` can be a reference to the
  // operation's own buffer, which the reset empties.
  if (delivered || (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)) {
    operation = FakeOperation{};
  }
  return end_output(call, out_length, rv);
}

// The common part of C_EncryptInit and C_DecryptInit up to the mechanism:
// recorded as "C_Name <session> <key> <mechanism>".
FakeSession* begin_init(const char* name, CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism,
                        CK_OBJECT_HANDLE key, FakeOperation FakeSession::*kind, FakeMechanismUse& use, CK_RV& rv) {
  fake_record(std::string(name) + " " + std::to_string(session) + " " + std::to_string(key) + " " +
              (mechanism == nullptr ? std::string("NULL") : fake_hex(mechanism->mechanism)));
  use.call = name;
  use.key = key;
  FakeSession* open = fake_open_session(name, session);
  if (open == nullptr) {
    rv = CKR_SESSION_HANDLE_INVALID;
    return nullptr;
  }
  if (mechanism == nullptr) {
    rv = CKR_ARGUMENTS_BAD;
    return nullptr;
  }
  // Done before the active-operation check, so that the record of a refused Init still shows its
  // mechanism and parameters.
  read_mechanism(*mechanism, use);
  // Without strict_operations a second Init is let through, and replaces the running operation if
  // it succeeds.
  if ((open->*kind).active && fake_module().strict_operations) {
    rv = CKR_OPERATION_ACTIVE;
    return nullptr;
  }
  return open;
}

// Each path of the two Init functions ends here, so refused mechanisms are recorded along with
// accepted ones, each with its result.
CK_RV end_init(FakeMechanismUse& use, CK_RV rv) {
  use.rv = rv;
  fake_module().mechanism_uses.push_back(use);
  return rv;
}

// Gives the OAEP seed without randomness, so that equal runs make equal ciphertexts. It has at
// least 64 bytes, the digest length of SHA-512, the longest hash in the table.
FakeBytes encryption_seed() {
  const FakeModule& fake = fake_module();
  if (fake.oaep_seed && fake.oaep_seed->size() >= 64) {
    return *fake.oaep_seed;
  }
  FakeBytes seed(64);
  // Counting the ciphertexts recorded so far makes successive encryptions of one message differ.
  // With none recorded the serial is 1, and the seed starts 0xB5, 0xF0, 0x2B, each sum cut to a
  // byte.
  const CK_ULONG serial = fake_ulong(fake.ciphertexts.size()) + 1;
  for (CK_ULONG index = 0; index < seed.size(); ++index) {
    seed[index] = static_cast<CK_BYTE>(serial * 0x9E + index * 0x3B + 0x17);
  }
  // A scripted seed shorter than 64 bytes replaces the front; the generated bytes stay behind it.
  if (fake.oaep_seed) {
    std::copy(fake.oaep_seed->begin(), fake.oaep_seed->end(), seed.begin());
  }
  return seed;
}

}  // namespace

extern "C" {

// Checks the session, the key, the mechanism and its parameters before it asks for the scripted
// result, so a script cannot hide a bad call. The session's encrypt operation is replaced only on
// success.
CK_RV fake_C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  FakeMechanismUse use;
  CK_RV rv = CKR_OK;
  FakeSession* open = begin_init("C_EncryptInit", session, mechanism, key, &FakeSession::encrypt, use, rv);
  if (open == nullptr) {
    return end_init(use, rv);
  }
  int variant = -1;
  if ((rv = check_key(key, CKO_PUBLIC_KEY, CKA_ENCRYPT)) != CKR_OK) {
    return end_init(use, rv);
  }
  if (use.mechanism != CKM_RSA_PKCS_OAEP) {
    return end_init(use, CKR_MECHANISM_INVALID);
  }
  if ((rv = oaep_variant(use, variant)) != CKR_OK) {
    return end_init(use, rv);
  }
  // Set before the scripted result, so that a later raw decryption in this session uses this
  // variant's answers even if this Init is refused.
  open->last_variant = variant;
  if ((rv = fake_module().oaep[variant].encrypt_init_rv) != CKR_OK) {
    return end_init(use, rv);
  }
  open->encrypt = FakeOperation{};
  open->encrypt.active = true;
  open->encrypt.key = key;
  open->encrypt.variant = variant;
  return end_init(use, CKR_OK);
}

// Encrypts once and keeps the result in the operation, so a length question and the call that
// follows it see the same bytes and add one ciphertext record, not two.
CK_RV fake_C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                     CK_ULONG* out_length) {
  FakeCipherCall call;
  CK_RV rv = CKR_OK;
  FakeOperation* operation =
      begin_output("C_Encrypt", true, session, data_length, out, out_length, &FakeSession::encrypt, call, rv);
  if (operation == nullptr) {
    return end_output(call, out_length, rv);
  }
  const FakeOaepVariant& answers = answers_of(*operation);
  const FakeObject* key = fake_object(operation->key);
  // A null pointer with length 0 is an empty message and is accepted.
  if (data == nullptr && data_length != 0) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (answers.encrypt_rv != CKR_OK) {
    rv = answers.encrypt_rv;
  } else if (!operation->output_ready) {
    const FakeBytes message(data, data + data_length);
    // These switches make the block with SHA-1 although another variant was asked for. The record
    // below keeps the requested variant, so this module's own OAEP decryption still finds it.
    const int encoding =
        fake_module().oaep_sha1_always || fake_module().encrypt_sha1_lenient ? 0 : operation->variant;
    const FakeBytes encoded = fake_oaep_encode(encoding, message, key->block_length, encryption_seed());
    // An empty block is how the encoder says that the message does not fit the key.
    if (encoded.empty()) {
      rv = CKR_DATA_LEN_RANGE;
    } else {
      // Raw RSA is the identity here, so the encoded block itself serves as the ciphertext unless
      // a script supplies other bytes.
      operation->output = answers.ciphertext.value_or(encoded);
      operation->output_ready = true;
      fake_module().ciphertexts.push_back(
          FakeCiphertext{key->key_pair, operation->variant, operation->output, message, encoded});
      // Comes after the record was stored, which keeps the full ciphertext while the caller gets
      // one byte less. The first byte goes whatever its value.
      if (answers.encrypt_drop_leading_zero && !operation->output.empty()) {
        operation->output.erase(operation->output.begin());
      }
    }
  }
  return finish_output(*operation, operation->output, answers.encrypt_length, out, out_length, rv, call);
}

CK_RV fake_C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  FakeMechanismUse use;
  CK_RV rv = CKR_OK;
  FakeSession* open = begin_init("C_DecryptInit", session, mechanism, key, &FakeSession::decrypt, use, rv);
  if (open == nullptr) {
    return end_init(use, rv);
  }
  if ((rv = check_key(key, CKO_PRIVATE_KEY, CKA_DECRYPT)) != CKR_OK) {
    return end_init(use, rv);
  }
  // Built apart from the session and stored only on success, so a refused Init leaves an earlier
  // decrypt operation as it was.
  FakeOperation started;
  started.active = true;
  started.key = key;
  if (use.mechanism == CKM_RSA_X_509) {
    started.raw = true;
    // Raw RSA names no hash, so it takes the answers of the variant last accepted in this session
    // by either Init.
    started.variant = open->last_variant;
    // Raw RSA takes no parameter: both a non-null pointer and a non-zero length are refused.
    rv = !use.parameter_null || use.parameter_length != 0 ? CKR_MECHANISM_PARAM_INVALID
                                                           : answers_of(started).raw_init_rv;
  } else if (use.mechanism == CKM_RSA_PKCS_OAEP) {
    rv = oaep_variant(use, started.variant);
    if (rv == CKR_OK) {
      open->last_variant = started.variant;
      FakeOaepVariant& answers = fake_module().oaep[started.variant];
      // Counts the OAEP Inits with valid parameters for this variant. With two scripted results,
      // attempts 0 and 1 take them in order, and every later one gets CKR_OK.
      const std::size_t attempt = static_cast<std::size_t>(answers.oaep_decrypt_inits++);
      rv = attempt < answers.decrypt_init_rvs.size() ? answers.decrypt_init_rvs[attempt] : CKR_OK;
    }
  } else {
    rv = CKR_MECHANISM_INVALID;
  }
  if (rv == CKR_OK) {
    open->decrypt = started;
  }
  return end_init(use, rv);
}

// The scripted failure comes before any decryption, and the result is computed once and kept for a
// repeated call. OAEP and raw operations share this path but have separate scripted answers.
CK_RV fake_C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                     CK_ULONG* out_length) {
  FakeCipherCall call;
  CK_RV rv = CKR_OK;
  FakeOperation* operation =
      begin_output("C_Decrypt", true, session, data_length, out, out_length, &FakeSession::decrypt, call, rv);
  if (operation == nullptr) {
    return end_output(call, out_length, rv);
  }
  const FakeOaepVariant& answers = answers_of(*operation);
  const FakeObject* key = fake_object(operation->key);
  if (data == nullptr && data_length != 0) {
    rv = CKR_ARGUMENTS_BAD;
  } else if ((rv = operation->raw ? answers.raw_rv : answers.decrypt_rv) != CKR_OK) {
    // The scripted failure.
  } else if (!operation->output_ready) {
    const FakeBytes input(data, data + data_length);
    FakeBytes& output = operation->output;
    if (operation->raw) {
      rv = raw_block(input, *key, output);
      if (answers.raw_drop_leading_zero && !output.empty()) {
        output.erase(output.begin());
      }
      // Scripted bytes win over the computed block, shortened or not, but do not change `rv`:
      // input of the wrong length still fails.
      output = answers.raw_bytes.value_or(output);
    } else {
      rv = oaep_plaintext(input, *key, operation->variant, output);
      if (answers.decrypt_wrong) {
        flip_last_byte(output);
      }
      output = answers.decrypt_bytes.value_or(output);
    }
    // Output counts as ready only after success; on failure finish_output clears the operation
    // with whatever was put in it.
    operation->output_ready = rv == CKR_OK;
  }
  return finish_output(*operation, operation->output, operation->raw ? answers.raw_length : answers.decrypt_length,
                       out, out_length, rv, call);
}

// Multi-part decryption is OAEP only: C_DecryptUpdate gathers the
// ciphertext and gives the first update_share bytes of the plaintext,
// C_DecryptFinal the rest.
CK_RV fake_C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG part_length, CK_BYTE* out,
                           CK_ULONG* out_length) {
  FakeCipherCall call;
  CK_RV rv = CKR_OK;
  FakeOperation* operation = begin_output("C_DecryptUpdate", true, session, part_length, out, out_length,
                                          &FakeSession::decrypt, call, rv);
  if (operation == nullptr) {
    return end_output(call, out_length, rv);
  }
  const FakeOaepVariant& answers = answers_of(*operation);
  // A copy, stored back only on delivery. A caller who asks for the length or has too little room
  // can then pass the same part again without its being gathered twice.
  FakeBytes input = operation->input;
  FakeBytes output;
  if (operation->raw) {
    rv = CKR_FUNCTION_NOT_SUPPORTED;
  } else if (part == nullptr && part_length != 0) {
    rv = CKR_ARGUMENTS_BAD;
  } else if ((rv = answers.update_rv) == CKR_OK && answers.update_share > 0) {
    input.insert(input.end(), part, part + part_length);
    rv = oaep_plaintext(input, *fake_object(operation->key), operation->variant, output);
    // Flipped before the cut below, so a share shorter than the plaintext is still correct and the
    // wrong byte comes from C_DecryptFinal.
    if (answers.multi_wrong) {
      flip_last_byte(output);
    }
    output.resize(std::min<std::size_t>(output.size(), answers.update_share));
  } else if (rv == CKR_OK) {
    input.insert(input.end(), part, part + part_length);
  }
  bool delivered = false;
  if (rv == CKR_OK) {
    rv = give_output(output, answers.update_length, out, out_length, delivered);
  }
  // With a null `out` nothing is delivered, so that part is not gathered, even when there is no
  // output to give.
  if (delivered) {
    operation->input = input;
    // Tells C_DecryptFinal how many plaintext bytes to leave out.
    operation->given = fake_ulong(output.size());
  } else if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL && !fake_module().update_keeps_operation) {
    *operation = FakeOperation{};
  }
  return end_output(call, out_length, rv);
}

CK_RV fake_C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* out_length) {
  FakeCipherCall call;
  CK_RV rv = CKR_OK;
  FakeOperation* operation =
      begin_output("C_DecryptFinal", false, session, 0, out, out_length, &FakeSession::decrypt, call, rv);
  if (operation == nullptr) {
    return end_output(call, out_length, rv);
  }
  const FakeOaepVariant& answers = answers_of(*operation);
  FakeBytes output;
  if (operation->raw) {
    rv = CKR_FUNCTION_NOT_SUPPORTED;
  } else if ((rv = answers.final_rv) == CKR_OK) {
    // Decrypts the whole gathered input again instead of keeping the plaintext. The input does not
    // change here, so a call repeated after a length question gets the same answer.
    rv = oaep_plaintext(operation->input, *fake_object(operation->key), operation->variant, output);
    if (answers.multi_wrong) {
      flip_last_byte(output);
    }
    // With a 20-byte plaintext and 8 bytes given, 12 remain. The min keeps the range valid when
    // the output is shorter than that, as when decryption failed and left it empty.
    output.erase(output.begin(),
                 output.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(operation->given, output.size())));
  }
  return finish_output(*operation, output, answers.final_length, out, out_length, rv, call);
}

}  // extern "C"
