// A Cryptoki module of the tests' own whose answers each test sets.
//
// In-process tests fill a CryptokiFunctions table with fake_fill_functions()
// and set the answers through fake_module() directly; they may then patch
// single entries of the table. The loadable builds of the same code
// (fake_p11 and its variants) read their answers from a scenario file named
// by FAKE_P11_SCENARIO on the first call (see fake_load_scenario), and
// append every call they receive to the file named by FAKE_P11_LOG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "cryptoki/module_loader.h"
#include "module_record.h"

// A token in everyday use: initialised, its user PIN set, asking for a
// login, with a random number generator. Every fake token carries these
// flags unless a test sets others.
inline constexpr CK_FLAGS fake_everyday_token_flags =
    CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;

// Every fake slot is a USB reader's: a removable device in hardware, with
// CKF_TOKEN_PRESENT beside these while a token is in it.
inline constexpr CK_FLAGS fake_usb_slot_flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;

struct FakeSlot {
  CK_SLOT_ID id = 0;
  bool token_present = true;
  CK_RV slot_info_rv = CKR_OK;
  // The token in the slot: the one FakeModule::tokens holds under this
  // number (0: the slot's own ID). Two passes that give a slot different
  // tokens are a card swapped between them.
  CK_SLOT_ID token = 0;
};

// What the module's slot list looks like for one pass of the watch loop. A
// pass begins with each C_GetSlotList call that asks for the count alone,
// except the one that follows a CKR_BUFFER_TOO_SMALL answer of slots_added;
// after the last scripted pass, the last one repeats.
struct FakePass {
  std::vector<FakeSlot> slots;
  CK_RV count_rv = CKR_OK;  // the first call, which asks for the count
  CK_RV list_rv = CKR_OK;   // the second call, which fills the list
  // For the first `slots_added` rounds of the pass a slot appears between
  // the two calls: the count query reports one slot fewer than `slots`
  // holds and the second call answers CKR_BUFFER_TOO_SMALL with the whole
  // count. The count query after that answer is the pass's next round,
  // not a new pass; from round `slots_added` on, the list is whole.
  CK_ULONG slots_added = 0;
  // The module closes every open session when this pass begins, as one
  // that closes them all when it resets a reader does.
  bool sessions_dropped = false;
  // C_GetSessionInfo answers this for every session in this pass (a module
  // that cannot reach its reader for a moment).
  CK_RV session_info_rv = CKR_OK;
  // The count query answers CKR_OK with this count, whatever `slots` holds.
  std::optional<CK_ULONG> count_claimed;
  // The second call answers CKR_OK but reports this many slots more than it
  // was given room for (and writes only what fits).
  CK_ULONG extra_reported = 0;
  // A Ctrl+C comes when the pass begins (fake_interrupt).
  bool interrupt = false;
};

struct FakeToken {
  CK_TOKEN_INFO info{};
  CK_RV info_rv = CKR_OK;
  // C_GetTokenInfo waits this long first, and answers CKR_DEVICE_ERROR when
  // a signal cuts the wait short.
  std::uint32_t info_delay_ms = 0;
};

using FakeBytes = std::vector<CK_BYTE>;

// The bytes of a CK_ULONG as this platform's binding holds it, and of a
// CK_BBOOL.
FakeBytes fake_ulong_bytes(CK_ULONG value);
FakeBytes fake_bool_bytes(bool value);

// Odd answers of C_GetAttributeValue for one attribute of one object.
struct FakeAttributeQuirk {
  // Answered to a size query (null pValue) / to a read; the length then
  // becomes CK_UNAVAILABLE_INFORMATION.
  CK_RV size_query_rv = CKR_OK;
  CK_RV read_rv = CKR_OK;
  // The size query reports this length instead of the value's. A read with
  // room for the value still gets the value and its true length.
  std::optional<CK_ULONG> size_query_length;
};

// One object on the token, stored before the run or made by
// C_GenerateKeyPair.
struct FakeObject {
  CK_OBJECT_HANDLE handle = 0;  // given by fake_add_object or the generation
  // The attribute values, byte for byte; an attribute not here is answered
  // with CKR_ATTRIBUTE_TYPE_INVALID. Searches compare these bytes.
  std::map<CK_ATTRIBUTE_TYPE, FakeBytes> attributes;
  std::map<CK_ATTRIBUTE_TYPE, FakeAttributeQuirk> quirks;
  // The key material: a public and a private key with the same number
  // belong together, and only then does one decrypt what the other encrypted.
  CK_ULONG key_pair = 0;
  // k, the length of the RSA blocks the key's cipher works on. Independent
  // of CKA_MODULUS, so a test may give that attribute any length.
  CK_ULONG block_length = 256;

  bool exists = true;
  bool destroyed = false;            // by C_DestroyObject
  bool generated = false;            // made by C_GenerateKeyPair
  bool handle_hidden = false;        // generated, but its handle was answered as 0
  CK_SESSION_HANDLE session = 0;     // the session that made it
  bool ended_with_session = false;   // a session object, gone with its session
};

// An RSA key as a token stores it: CKA_CLASS, CKA_KEY_TYPE CKK_RSA,
// CKA_TOKEN true, CKA_ENCRYPT (public) or CKA_DECRYPT (private) true,
// CKA_MODULUS (the fake's real key for 2048 bits, else bits / 8 bytes, top
// bit set, even), CKA_PUBLIC_EXPONENT 01 00 01,
// CKA_ID when `id` is given; CKA_MODULUS_BITS on the public key only, as the
// standard has it. block_length is bits / 8; key_pair is 0 (set it, or use
// fake_add_rsa_key_pair).
FakeObject fake_rsa_key(CK_OBJECT_CLASS object_class, CK_ULONG bits, const std::optional<FakeBytes>& id);

// Stores an object on the token (it counts as there before the run) and
// returns its handle. Handles count up from 1001.
CK_OBJECT_HANDLE fake_add_object(FakeObject object);

struct FakeKeyPair {
  CK_OBJECT_HANDLE public_key = 0;
  CK_OBJECT_HANDLE private_key = 0;
};

// Stores the private and then the public key of one new key pair.
FakeKeyPair fake_add_rsa_key_pair(CK_ULONG bits, const std::optional<FakeBytes>& id);

// The object with that handle, whether or not it still exists; null when
// there never was one. Valid until the next object is added.
FakeObject* fake_object(CK_OBJECT_HANDLE handle);

// How many objects exist on the token now (token and session objects).
std::size_t fake_object_count();

// One attribute of a template as the caller gave it.
struct FakeAttributeRecord {
  CK_ATTRIBUTE_TYPE type = 0;
  CK_ULONG length = 0;      // ulValueLen as given
  bool value_null = false;  // pValue was null
  FakeBytes value;          // the bytes behind pValue (at most 4096 are kept)
};

// An operation in progress in a session: a search, an encryption or a
// decryption.
struct FakeOperation {
  bool active = false;
  CK_OBJECT_HANDLE key = 0;
  int variant = -1;       // the OAEP variant whose answers apply
  bool raw = false;       // CKM_RSA_X_509
  FakeBytes input;        // the ciphertext given to C_DecryptUpdate so far
  FakeBytes output;       // the result, kept across a length query
  bool output_ready = false;
  CK_ULONG given = 0;     // plaintext bytes C_DecryptUpdate gave
  std::size_t search = 0;  // index into search_records
  std::vector<CK_OBJECT_HANDLE> found;
  std::size_t position = 0;
};

struct FakeSession {
  CK_SESSION_HANDLE handle = 0;
  CK_SLOT_ID slot = 0;
  CK_SLOT_ID token = 0;  // the token the slot held when it opened (FakeSlot::token)
  CK_FLAGS flags = 0;
  // The module ended it without being asked: its token left or was
  // swapped, or FakePass::sessions_dropped. C_GetSessionInfo and one
  // C_CloseSession on it answer CKR_SESSION_HANDLE_INVALID, no fault of the
  // caller, who may learn of it only then.
  bool dropped = false;
  bool drop_closed = false;  // that C_CloseSession came
  FakeOperation find;
  FakeOperation encrypt;
  FakeOperation decrypt;
  int last_variant = -1;  // of the last OAEP C_EncryptInit or C_DecryptInit
};

struct FakeGenerateCall {
  CK_SESSION_HANDLE session = 0;
  bool mechanism_null = false;
  CK_MECHANISM_TYPE mechanism = 0;
  bool parameter_null = true;
  CK_ULONG parameter_length = 0;
  std::vector<FakeAttributeRecord> public_template;
  std::vector<FakeAttributeRecord> private_template;
  CK_RV rv = CKR_OK;
  CK_OBJECT_HANDLE public_key = 0;  // the handles answered (0 when none)
  CK_OBJECT_HANDLE private_key = 0;
};

// How the n-th object search (C_FindObjectsInit call, and the C_FindObjects
// and C_FindObjectsFinal after it) is answered.
struct FakeSearchAnswer {
  CK_RV init_rv = CKR_OK;
  CK_RV find_rv = CKR_OK;  // the count is then left as the caller set it
  CK_RV final_rv = CKR_OK;
  // C_FindObjects reports this many handles more than it wrote.
  CK_ULONG extra_reported = 0;
};

struct FakeSearchRecord {
  CK_SESSION_HANDLE session = 0;
  std::vector<FakeAttributeRecord> match;  // the template
  CK_RV init_rv = CKR_OK;
  std::vector<CK_ULONG> max_counts;        // ulMaxObjectCount of each C_FindObjects
  std::vector<CK_OBJECT_HANDLE> returned;  // every handle written
  bool finalised = false;
};

struct FakeAttributeCall {
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE object = 0;
  std::vector<FakeAttributeRecord> request;  // as given (value empty)
  CK_RV rv = CKR_OK;
};

// A mechanism as C_EncryptInit or C_DecryptInit received it. The OAEP
// parameters are read only when ulParameterLen is their size.
struct FakeMechanismUse {
  std::string call;  // "C_EncryptInit" or "C_DecryptInit"
  CK_OBJECT_HANDLE key = 0;
  CK_MECHANISM_TYPE mechanism = 0;
  bool parameter_null = true;
  CK_ULONG parameter_length = 0;
  bool oaep_parameters_read = false;
  CK_RSA_PKCS_OAEP_PARAMS oaep{};
  CK_RV rv = CKR_OK;
};

// An output call (C_Encrypt, C_Decrypt, C_DecryptUpdate, C_DecryptFinal).
struct FakeCipherCall {
  std::string call;
  CK_ULONG input_length = 0;
  bool output_null = false;
  CK_ULONG output_room = 0;     // *pulLen on entry
  CK_ULONG output_length = 0;   // *pulLen on return
  CK_RV rv = CKR_OK;
};

// How one OAEP variant behaves. The variant of a call is the one whose hash
// the OAEP parameters name (SHA-1, SHA-256, SHA-512); the raw CKM_RSA_X_509
// road is answered as the variant of the session's last OAEP init.
//
// The fake's RSA is the identity on k-byte blocks: C_Encrypt gives the
// EME-OAEP encoding of the data (empty label, MGF1 over the same hash), raw
// decryption gives the ciphertext back, and OAEP decryption gives back the
// data that was encrypted into exactly these ciphertext bytes with a key of
// the same pair and the same variant. A ciphertext the fake did not make is
// decrypted with the fake's real RSA key (2048-bit keys only) and decoded.
struct FakeOaepVariant {
  CK_RV encrypt_init_rv = CKR_OK;
  CK_RV encrypt_rv = CKR_OK;
  // Every *_length below is a reported length: CKR_OK with that length,
  // after writing no more than the caller's room (padded with zeros).
  std::optional<CK_ULONG> encrypt_length;  // C_Encrypt reports this length
  std::optional<FakeBytes> ciphertext;     // C_Encrypt gives these bytes
  // C_Encrypt leaves out the ciphertext's first byte, a zero byte for the
  // fake's blocks: the number is the same, written in k - 1 bytes.
  bool encrypt_drop_leading_zero = false;

  // Single-part OAEP decryption. The n-th OAEP C_DecryptInit of the variant
  // answers decrypt_init_rvs[n], CKR_OK after the list.
  std::vector<CK_RV> decrypt_init_rvs;
  CK_RV decrypt_rv = CKR_OK;
  bool decrypt_wrong = false;             // the last plaintext byte flipped
  std::optional<FakeBytes> decrypt_bytes;  // given instead of the plaintext
  std::optional<CK_ULONG> decrypt_length;  // reported length

  // Multi-part OAEP decryption: C_DecryptUpdate gives the first
  // update_share plaintext bytes, C_DecryptFinal the rest.
  CK_RV update_rv = CKR_OK;
  CK_RV final_rv = CKR_OK;
  CK_ULONG update_share = 0;
  std::optional<CK_ULONG> update_length;  // reported lengths
  std::optional<CK_ULONG> final_length;
  bool multi_wrong = false;  // the last plaintext byte flipped

  // Raw RSA decryption: the ciphertext block (k bytes, leading zero kept).
  CK_RV raw_init_rv = CKR_OK;
  CK_RV raw_rv = CKR_OK;
  bool raw_drop_leading_zero = false;  // the first byte left out (k - 1)
  std::optional<FakeBytes> raw_bytes;  // given instead of the block
  std::optional<CK_ULONG> raw_length;  // reported length

  int oaep_decrypt_inits = 0;  // OAEP C_DecryptInit calls so far
};

inline constexpr int fake_variant_count = 3;

// A ciphertext the fake handed out, with what it holds.
struct FakeCiphertext {
  CK_ULONG key_pair = 0;
  int variant = 0;
  FakeBytes bytes;
  FakeBytes plaintext;
  FakeBytes block;  // the EME-OAEP block: what raw decryption of `bytes` gives
};

struct FakeModule {
  CK_RV initialize_rv = CKR_OK;
  CK_RV finalize_rv = CKR_OK;
  std::uint32_t initialize_delay_ms = 0;  // C_Initialize sleeps this long first

  std::vector<FakePass> passes;
  std::size_t passes_begun = 0;
  // The count queries of the current pass so far (more than one after
  // CKR_BUFFER_TOO_SMALL answers), and whether the next one is a retry.
  CK_ULONG pass_rounds = 0;
  bool retry_expected = false;
  // The token in each slot; a slot without an entry has fake_default_token().
  std::map<CK_SLOT_ID, FakeToken> tokens;

  // Sessions: C_OpenSession answers open_session_rv, or a new handle
  // (1, 2, ...). Every session opened, in order.
  CK_RV open_session_rv = CKR_OK;
  CK_SESSION_HANDLE next_session = 1;
  CK_RV close_session_rv = CKR_OK;  // answered; the session closes anyway
  std::vector<FakeSession> sessions;

  CK_RV login_rv = CKR_OK;
  std::vector<std::string> login_pins;  // each PIN's bytes as received
  std::vector<CK_USER_TYPE> login_users;
  // At each C_Login, how many sessions were open on its slot, its own
  // included: a login lasts until the slot's last session closes.
  std::vector<int> login_open_sessions;

  // Key generation: the n-th C_GenerateKeyPair answers generate_rvs[n],
  // CKR_OK after the list. A template naming an attribute of
  // generate_rejects is refused with CKR_ATTRIBUTE_TYPE_INVALID. A
  // generated key encrypts or decrypts only when its template sets
  // CKA_ENCRYPT or CKA_DECRYPT true.
  std::vector<CK_RV> generate_rvs;
  std::vector<CK_ATTRIBUTE_TYPE> generate_rejects;
  bool generate_zero_public = false;     // the public handle is answered as 0
  std::optional<FakeBytes> generate_id;  // CKA_ID of both generated keys
  std::vector<FakeGenerateCall> generate_calls;

  std::vector<FakeObject> objects;  // in the order searches find them
  CK_OBJECT_HANDLE next_object = 1001;
  CK_ULONG next_key_pair = 1;

  std::vector<FakeSearchAnswer> searches;
  std::vector<FakeSearchRecord> search_records;
  std::vector<FakeAttributeCall> attribute_calls;
  CK_RV destroy_rv = CKR_OK;  // when not CKR_OK, nothing is destroyed

  // The cipher, by variant: 0 SHA-1, 1 SHA-256, 2 SHA-512.
  FakeOaepVariant oaep[fake_variant_count];
  std::optional<FakeBytes> oaep_seed;  // fixed seed; else one per encryption
  // Three ways to get the OAEP parameters wrong while the fake's own round
  // trip still works (it finds its own ciphertexts in `ciphertexts`):
  // oaep_sha1_always encrypts and decrypts with SHA-1 and MGF1-SHA1
  // whatever the parameters ask; decrypt_mask_sha1 encrypts as asked but
  // decrypts a ciphertext it did not make with MGF1-SHA1;
  // encrypt_sha1_lenient encrypts with SHA-1 and MGF1-SHA1 whatever the
  // parameters ask, and decrypts a ciphertext it did not make in either
  // form (the hash asked for, else SHA-1), so that only its own ciphertexts
  // are off the standard.
  bool oaep_sha1_always = false;
  bool decrypt_mask_sha1 = false;
  bool encrypt_sha1_lenient = false;
  // As the standard says, an init while an operation of the same kind is
  // active answers CKR_OPERATION_ACTIVE; false: the new init replaces it.
  bool strict_operations = true;
  // A failed C_DecryptUpdate keeps its decryption active, as SoftHSM2's
  // does, instead of ending it as the standard says.
  bool update_keeps_operation = false;
  std::vector<FakeMechanismUse> mechanism_uses;
  std::vector<FakeCipherCall> cipher_calls;
  std::vector<FakeCiphertext> ciphertexts;

  // C_GetMechanismList: the size query answers mechanism_count_rv and the
  // list's size (or mechanism_count); the second call answers
  // mechanism_list_rv and the list, CKR_BUFFER_TOO_SMALL when it does not
  // fit, or, with mechanism_listed, CKR_OK with that count after writing
  // what fits.
  std::vector<CK_MECHANISM_TYPE> mechanisms = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509,
                                               CKM_RSA_PKCS_OAEP, CKM_SHA_1, CKM_SHA256};
  CK_RV mechanism_count_rv = CKR_OK;
  CK_RV mechanism_list_rv = CKR_OK;
  std::optional<CK_ULONG> mechanism_count;
  std::optional<CK_ULONG> mechanism_listed;
  // C_GetMechanismInfo: a mechanism of `mechanisms` answers its entry here
  // (all zero without one), any other CKR_MECHANISM_INVALID; when
  // mechanism_info_rv is not CKR_OK, every call answers it.
  std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanism_infos = {
      {CKM_RSA_PKCS_KEY_PAIR_GEN, {1024, 4096, CKF_HW | CKF_GENERATE_KEY_PAIR}},
      {CKM_RSA_PKCS_OAEP, {1024, 4096, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT}},
  };
  CK_RV mechanism_info_rv = CKR_OK;

  // The sessions opened and closed and the keys generated and destroyed,
  // with the promises a caller keeps about them.
  ModuleRecord record;
  // What a careful caller never does, noted as it happens: a call on a
  // session that is not open, closing one twice, destroying a stored key...
  std::vector<std::string> violations;
  // Loadable builds: C_Finalize logs whether fake_probe_invariants_hold.
  bool log_invariants = false;

  // false: whenever the last open session closes, the fake forgets the
  // closed sessions, the objects that no longer exist and every record of
  // calls, so that a long run keeps a flat memory. Violations are kept.
  bool keep_history = true;

  // C_Initialize and C_GetTokenInfo print a line on standard output, as a
  // module with its debug log sent there does: once through the C library
  // and once through the system (see fake_print_to_standard_output).
  bool prints_to_stdout = false;

  // Every call received, one entry each, as "C_Name" followed by its main
  // arguments (see the entry points for the exact forms).
  std::vector<std::string> calls;
  std::string log_path;  // when set, each call is also appended to this file
};

FakeModule& fake_module();

// Back to the answers of a fresh module, with an empty call record.
void fake_reset();

// The token a slot holds unless a test says otherwise: label "Fake Token",
// vendor "Fake Vendor", model "Fake Model", serial "SN<slot>", firmware and
// hardware 1.0, fake_everyday_token_flags, sessions without limit, PINs of
// 4 to 64 characters, memory sizes unavailable.
FakeToken fake_default_token(CK_SLOT_ID slot);

// Writes `text` into a blank-padded field of `size` bytes, cut at `size`.
void fake_set_field(unsigned char* field, std::size_t size, const std::string& text);

// Reads a scenario: one setting per line, "#" starts a comment. Values are
// numbers (0x.. for hex), texts are one word, "a quoted text" or hex:4142..
//   initialize RV | finalize RV | initialize_delay MS
//   pass [count_rv RV] [list_rv RV] [slot_added [N]] [count N] [extra N] [interrupt]
//        [sessions_dropped] [session_info_rv RV]
//   slot ID [notoken] [info_rv RV] [holds TOKEN]  (adds a slot to the last pass)
//   token ID [label T] [vendor T] [model T] [serial T] [firmware MAJ.MIN] [flags F] [info_rv RV]
//            [info_delay MS]      (C_GetTokenInfo waits MS in select() first)
//   login RV
//   variant sha1|sha256|sha512 [encrypt_init_rv RV] [ciphertext T]
//   mechanisms M...               (replaces the mechanism list)
//   oaep_sha1_always | decrypt_mask_sha1 | encrypt_sha1_lenient
//                                 (the OAEP quirks of FakeModule)
//   no_history                    (keep_history false)
//   prints_to_stdout              (prints_to_stdout true)
//   log_invariants                (C_Finalize logs "invariants hold" or
//                                  "invariants broken: <why>")
// Every other answer of the fake is set through FakeModule in process.
// Returns false, with the reason in `error`, for anything it cannot read.
bool fake_load_scenario(const char* path, std::string& error);

// Whether a run left the token and the module as a careful caller must:
// every session opened was closed exactly once (or dropped by the module) and no call named a session
// that was not open; every search that began was ended; every key whose
// handle C_GenerateKeyPair answered was destroyed with C_DestroyObject
// (unless `destroy_present` is false: a module without it), and no other key
// was; every stored object still exists. Otherwise false, with the reasons
// in `why`, separated by "; ".
bool fake_probe_invariants_hold(std::string& why, bool destroy_present = true);

// All 23 entry points of the fake.
void fake_fill_functions(CryptokiFunctions& functions);

// How many calls of the named function were recorded.
int fake_call_count(const char* name);
