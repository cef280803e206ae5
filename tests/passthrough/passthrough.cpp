// A Cryptoki module that passes every call on to a real one and changes the
// one thing each mode asks for, so that the tool meets a real token that
// behaves like a weaker one. Linux only.
//
// Environment, read on first use:
//   PASSTHROUGH_TARGET  the real module (default SoftHSM2's)
//   PASSTHROUGH_MODE    comma-separated modes, see `mode_names`
//   PASSTHROUGH_REREAD  a file whose presence, at a C_GetSlotList that asks
//                       for the count, makes the real module read its
//                       tokens again (C_Finalize and C_Initialize; SoftHSM2
//                       reads its token folder only then); the file is
//                       removed. Every session ends with it, as when a
//                       reader's card is taken out.
//   PASSTHROUGH_LOG     a file that receives one line per session, login, key
//                       and cipher call: "<function> <name=value>... rv=0x<rv>
//                       by=module|passthrough", the last word telling whether
//                       the real module's answer went back unchanged.
//
// C_GetFunctionList hands out the real module's table with this module's
// entry points in place of the ones below, so general tools such as
// pkcs11-tool can drive it too.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "oaep_sha256_encrypt.h"

namespace {

constexpr const char* default_target = "/usr/lib/softhsm/libsofthsm2.so";


constexpr CK_ULONG sha256_size = 32;
constexpr CK_ULONG largest_modulus = 1024;
constexpr CK_ULONG largest_exponent = 64;
// The C_Encrypt log line shows this many leading ciphertext bytes.
constexpr CK_ULONG encrypt_head_size = 24;

struct Modes {
  bool refuse_oaep_decrypt;    // C_DecryptInit with CKM_RSA_PKCS_OAEP: CKR_MECHANISM_INVALID
  bool drop_leading_zero;      // a CKM_RSA_X_509 C_Decrypt result loses its leading zero byte
  bool refuse_session_keygen;  // C_GenerateKeyPair for session objects: CKR_TEMPLATE_INCONSISTENT
  bool refuse_keygen;          // every C_GenerateKeyPair: CKR_FUNCTION_NOT_SUPPORTED
  bool sha256_encrypt;         // OAEP encryption with SHA-256 done here, with OpenSSL
  bool refuse_sha1_encrypt;    // C_EncryptInit for OAEP with SHA-1: CKR_MECHANISM_PARAM_INVALID
  bool corrupt_oaep_decrypt;   // an OAEP C_Decrypt hands the module its ciphertext with the last byte changed
  // One slot, ID 0, like a card reader: it holds the real module's first
  // initialised token, whichever that is (SoftHSM2 gives each token a slot
  // of its own; a reader keeps its slot ID when its card changes).
  bool one_reader;
};

struct ModeName {
  const char* name;
  bool Modes::*flag;
};

constexpr ModeName mode_names[] = {
    {"refuse_oaep_decrypt", &Modes::refuse_oaep_decrypt},
    {"drop_leading_zero", &Modes::drop_leading_zero},
    {"refuse_session_keygen", &Modes::refuse_session_keygen},
    {"refuse_keygen", &Modes::refuse_keygen},
    {"sha256_encrypt", &Modes::sha256_encrypt},
    {"refuse_sha1_encrypt", &Modes::refuse_sha1_encrypt},
    {"corrupt_oaep_decrypt", &Modes::corrupt_oaep_decrypt},
    {"one_reader", &Modes::one_reader},
};

constexpr CK_SLOT_ID reader_slot = 0;
constexpr CK_FLAGS token_initialized = 0x400;  // CKF_TOKEN_INITIALIZED

// No mechanism has this number; it marks "no decryption set up".
constexpr CK_MECHANISM_TYPE no_mechanism = ~static_cast<CK_MECHANISM_TYPE>(0);

// What C_EncryptInit and C_DecryptInit set up in one session, so that the
// C_Encrypt and C_Decrypt after them go the right way.
struct SessionState {
  bool own_encryption = false;  // the encryption is this module's (sha256_encrypt)
  std::vector<unsigned char> modulus;   // of that encryption's key, without leading zero bytes
  std::vector<unsigned char> exponent;
  CK_MECHANISM_TYPE decrypt_mechanism = no_mechanism;  // of a decryption the real module accepted
};

struct Passthrough {
  CK_FUNCTION_LIST* real = nullptr;  // null when the real module could not be loaded
  CK_FUNCTION_LIST table{};
  Modes modes{};
  std::string log_path;
  std::mutex lock;  // guards `sessions`
  std::map<CK_SESSION_HANDLE, SessionState> sessions;
  std::string reread_path;
  // one_reader: the real slot that the reader's slot stands for, and
  // whether it holds an initialised token.
  CK_SLOT_ID reader_real_slot = 0;
  bool reader_holds_token = false;
};

void fill_table(CK_FUNCTION_LIST& table);

// Reads the modes; false (after saying why) on an unknown one.
bool parse_modes(const char* text, Modes& modes) {
  std::string list = text;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) {
      end = list.size();
    }
    const std::string word = list.substr(start, end - start);
    bool known = word.empty();
    for (const ModeName& mode : mode_names) {
      if (word == mode.name) {
        modes.*mode.flag = true;
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "passthrough_p11: unknown mode '%s'\n", word.c_str());
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Loads the real module and takes its table; leaves `real` null on failure.
void load(Passthrough& state) {
  if (const char* log = std::getenv("PASSTHROUGH_LOG")) {
    state.log_path = log;
  }
  if (const char* reread = std::getenv("PASSTHROUGH_REREAD")) {
    state.reread_path = reread;
  }
  const char* modes = std::getenv("PASSTHROUGH_MODE");
  if (modes != nullptr && !parse_modes(modes, state.modes)) {
    return;
  }
  const char* target = std::getenv("PASSTHROUGH_TARGET");
  if (target == nullptr || target[0] == '\0') {
    target = default_target;
  }
  // Kept loaded until the process ends: the tool unloads this module, and a
  // real module unloaded behind its back gains nothing.
  void* library = dlopen(target, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    std::fprintf(stderr, "passthrough_p11: cannot load %s: %s\n", target, reason != nullptr ? reason : "?");
    return;
  }
  auto get_function_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  CK_FUNCTION_LIST* real = nullptr;
  if (get_function_list == nullptr || get_function_list(&real) != CKR_OK || real == nullptr) {
    std::fprintf(stderr, "passthrough_p11: %s gives no function list\n", target);
    return;
  }
  state.real = real;
  state.table = *real;
  fill_table(state.table);
}

Passthrough& passthrough() {
  static Passthrough state;
  static const bool loaded = (load(state), true);
  static_cast<void>(loaded);
  return state;
}

const CK_FUNCTION_LIST* real() {
  return passthrough().real;
}

const Modes& modes() {
  return passthrough().modes;
}

__attribute__((format(printf, 1, 2))) void log_call(const char* format, ...) {
  const std::string& path = passthrough().log_path;
  if (path.empty()) {
    return;
  }
  std::FILE* log = std::fopen(path.c_str(), "a");
  if (log == nullptr) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(log, format, arguments);
  va_end(arguments);
  std::fputc('\n', log);
  std::fclose(log);
}

const char* answered_by(bool own) {
  return own ? "passthrough" : "module";
}

// The real module's slot for the slot the caller names: in one_reader mode
// the reader's slot stands for the token's, and any other for none.
CK_SLOT_ID real_slot(CK_SLOT_ID slot) {
  if (!modes().one_reader) {
    return slot;
  }
  return slot == reader_slot ? passthrough().reader_real_slot : ~static_cast<CK_SLOT_ID>(0);
}

// one_reader: finds the real module's first initialised token.
void find_reader_token() {
  Passthrough& state = passthrough();
  state.reader_holds_token = false;
  CK_ULONG count = 0;
  if (state.real->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) {
    return;
  }
  std::vector<CK_SLOT_ID> slots(count);
  if (state.real->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) {
    return;
  }
  for (CK_ULONG index = 0; index < count && index < slots.size(); ++index) {
    CK_TOKEN_INFO info{};
    if (state.real->C_GetTokenInfo(slots[index], &info) == CKR_OK && (info.flags & token_initialized) != 0) {
      state.reader_real_slot = slots[index];
      state.reader_holds_token = true;
      return;
    }
  }
}

// PASSTHROUGH_REREAD: the real module starts afresh when the file is there.
void reread_if_asked() {
  Passthrough& state = passthrough();
  if (state.reread_path.empty() || std::remove(state.reread_path.c_str()) != 0) {
    return;
  }
  state.real->C_Finalize(nullptr);
  state.real->C_Initialize(nullptr);
  std::lock_guard<std::mutex> guard(state.lock);
  state.sessions.clear();
  log_call("reread");
}

// The state of a session, created on first use. Callers hold the lock.
SessionState& session_state(CK_SESSION_HANDLE session) {
  return passthrough().sessions[session];
}

// True when the template asks for token objects; a template without
// CKA_TOKEN asks for session objects, as the standard's default is false.
bool asks_for_token_objects(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
  if (attributes == nullptr) {
    return false;
  }
  for (CK_ULONG i = 0; i < count; ++i) {
    if (attributes[i].type == CKA_TOKEN) {
      return attributes[i].pValue != nullptr && attributes[i].ulValueLen == sizeof(CK_BBOOL) &&
             *static_cast<const CK_BBOOL*>(attributes[i].pValue) != CK_FALSE;
    }
  }
  return false;
}

// The parameters of an OAEP mechanism; null for any other mechanism, and for
// parameters of the wrong size.
const CK_RSA_PKCS_OAEP_PARAMS* oaep_parameters(const CK_MECHANISM* mechanism) {
  if (mechanism == nullptr || mechanism->mechanism != CKM_RSA_PKCS_OAEP || mechanism->pParameter == nullptr ||
      mechanism->ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) {
    return nullptr;
  }
  return static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism->pParameter);
}

// Reads one byte-string attribute of a key into `value`, within `largest` bytes.
CK_RV read_key_bytes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type, CK_ULONG largest,
                     std::vector<unsigned char>& value) {
  CK_ATTRIBUTE attribute = {type, nullptr, 0};
  CK_RV rv = real()->C_GetAttributeValue(session, key, &attribute, 1);
  if (rv != CKR_OK) {
    return rv;
  }
  if (attribute.ulValueLen == 0 || attribute.ulValueLen > largest) {
    return CKR_KEY_SIZE_RANGE;
  }
  value.assign(attribute.ulValueLen, 0);
  attribute.pValue = value.data();
  rv = real()->C_GetAttributeValue(session, key, &attribute, 1);
  if (rv != CKR_OK) {
    return rv;
  }
  if (attribute.ulValueLen > value.size()) {
    return CKR_GENERAL_ERROR;
  }
  value.resize(attribute.ulValueLen);
  return CKR_OK;
}

// C_EncryptInit for an OAEP SHA-256 encryption of our own: takes the key's
// numbers now, as a token would bind the key at this point.
CK_RV own_encrypt_init(CK_SESSION_HANDLE session, const CK_RSA_PKCS_OAEP_PARAMS& parameters, CK_OBJECT_HANDLE key) {
  SessionState& state = session_state(session);
  state.own_encryption = false;
  if (parameters.mgf != CKG_MGF1_SHA256 || parameters.source != CKZ_DATA_SPECIFIED ||
      parameters.ulSourceDataLen != 0) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  CK_RV rv = read_key_bytes(session, key, CKA_MODULUS, largest_modulus, state.modulus);
  if (rv == CKR_OK) {
    rv = read_key_bytes(session, key, CKA_PUBLIC_EXPONENT, largest_exponent, state.exponent);
  }
  if (rv != CKR_OK) {
    return rv;
  }
  std::size_t zeros = 0;
  while (zeros < state.modulus.size() && state.modulus[zeros] == 0) {
    ++zeros;
  }
  state.modulus.erase(state.modulus.begin(), state.modulus.begin() + static_cast<std::ptrdiff_t>(zeros));
  if (state.modulus.size() < 2 * sha256_size + 2) {
    return CKR_KEY_SIZE_RANGE;
  }
  state.own_encryption = true;
  return CKR_OK;
}

// C_Encrypt for an encryption set up by own_encrypt_init. As the standard
// asks, a size query and a short buffer leave the operation active; every
// other answer ends it.
CK_RV own_encrypt(SessionState& state, const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  const CK_ULONG k = state.modulus.size();
  if (out_len == nullptr || (data == nullptr && data_len != 0)) {
    state.own_encryption = false;
    return CKR_ARGUMENTS_BAD;
  }
  if (out == nullptr) {
    *out_len = k;
    return CKR_OK;
  }
  if (*out_len < k) {
    *out_len = k;
    return CKR_BUFFER_TOO_SMALL;
  }
  state.own_encryption = false;
  if (data_len > k - 2 * sha256_size - 2) {
    return CKR_DATA_LEN_RANGE;
  }
  std::size_t length = *out_len;
  if (!oaep_sha256_encrypt(state.modulus.data(), state.modulus.size(), state.exponent.data(), state.exponent.size(),
                           data, data_len, out, &length)) {
    return CKR_FUNCTION_FAILED;
  }
  *out_len = length;
  return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  if (list == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  *list = &passthrough().table;
  return CKR_OK;
}

CK_RV C_Initialize(CK_VOID_PTR init_args) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  return real()->C_Initialize(init_args);
}

CK_RV C_Finalize(CK_VOID_PTR reserved) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_Finalize(reserved);
  std::lock_guard<std::mutex> guard(passthrough().lock);
  passthrough().sessions.clear();
  return rv;
}

CK_RV C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  if (list == nullptr) {
    reread_if_asked();
  }
  if (!modes().one_reader) {
    return real()->C_GetSlotList(token_present, list, count);
  }
  if (count == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  if (list == nullptr) {
    find_reader_token();
  } else if (*count < 1) {
    *count = 1;
    return CKR_BUFFER_TOO_SMALL;
  } else {
    list[0] = reader_slot;
  }
  *count = 1;
  return CKR_OK;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  if (modes().one_reader && info != nullptr && !passthrough().reader_holds_token && slot == reader_slot) {
    std::memset(info, 0, sizeof *info);
    return CKR_OK;  // an empty reader
  }
  return real()->C_GetSlotInfo(real_slot(slot), info);
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  return real()->C_GetTokenInfo(real_slot(slot), info);
}

CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  return real()->C_GetMechanismList(real_slot(slot), list, count);
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_GetSessionInfo(session, info);
  if (rv == CKR_OK && info != nullptr && modes().one_reader) {
    info->slotID = info->slotID == passthrough().reader_real_slot ? reader_slot : info->slotID;
  }
  return rv;
}

CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE* session) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_OpenSession(real_slot(slot), flags, application, notify, session);
  log_call("C_OpenSession slot=%lu session=%lu rv=0x%lX by=module", slot,
           rv == CKR_OK && session != nullptr ? *session : 0, rv);
  return rv;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_CloseSession(session);
  log_call("C_CloseSession session=%lu rv=0x%lX by=module", session, rv);
  std::lock_guard<std::mutex> guard(passthrough().lock);
  passthrough().sessions.erase(session);
  return rv;
}

CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pin_len) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_Login(session, user, pin, pin_len);
  log_call("C_Login session=%lu user=%lu rv=0x%lX by=module", session, user, rv);
  return rv;
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* public_template,
                        CK_ULONG public_count, CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                        CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const bool on_token = asks_for_token_objects(public_template, public_count);
  CK_RV rv = CKR_OK;
  bool own = true;
  if (modes().refuse_keygen) {
    rv = CKR_FUNCTION_NOT_SUPPORTED;
  } else if (modes().refuse_session_keygen && !on_token) {
    rv = CKR_TEMPLATE_INCONSISTENT;
  } else {
    own = false;
    rv = real()->C_GenerateKeyPair(session, mechanism, public_template, public_count, private_template, private_count,
                                   public_key, private_key);
  }
  const bool handles = rv == CKR_OK && public_key != nullptr && private_key != nullptr;
  log_call("C_GenerateKeyPair session=%lu token=%d public=%lu private=%lu rv=0x%lX by=%s", session, on_token ? 1 : 0,
           handles ? *public_key : 0, handles ? *private_key : 0, rv, answered_by(own));
  return rv;
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_DestroyObject(session, object);
  log_call("C_DestroyObject session=%lu object=%lu rv=0x%lX by=module", session, object, rv);
  return rv;
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG count) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  return real()->C_FindObjectsInit(session, attributes, count);
}

CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max_count, CK_ULONG* count) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  return real()->C_FindObjects(session, objects, max_count, count);
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  return real()->C_FindObjectsFinal(session);
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                          CK_ULONG count) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  return real()->C_GetAttributeValue(session, object, attributes, count);
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  std::lock_guard<std::mutex> guard(passthrough().lock);
  session_state(session).own_encryption = false;
  const CK_RSA_PKCS_OAEP_PARAMS* oaep = oaep_parameters(mechanism);
  const CK_MECHANISM_TYPE hash = oaep != nullptr ? oaep->hashAlg : 0;
  bool own = true;
  CK_RV rv = CKR_OK;
  if (modes().sha256_encrypt && hash == CKM_SHA256) {
    rv = own_encrypt_init(session, *oaep, key);
  } else if (modes().refuse_sha1_encrypt && hash == CKM_SHA_1) {
    rv = CKR_MECHANISM_PARAM_INVALID;
  } else {
    own = false;
    rv = real()->C_EncryptInit(session, mechanism, key);
  }
  log_call("C_EncryptInit session=%lu mechanism=0x%lX hash=0x%lX key=%lu rv=0x%lX by=%s", session,
           mechanism != nullptr ? mechanism->mechanism : no_mechanism, hash, key, rv, answered_by(own));
  return rv;
}

CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  std::lock_guard<std::mutex> guard(passthrough().lock);
  SessionState& state = session_state(session);
  const bool own = state.own_encryption;
  const CK_RV rv = own ? own_encrypt(state, data, data_len, out, out_len)
                       : real()->C_Encrypt(session, data, data_len, out, out_len);
  char head[2 * encrypt_head_size + 1] = "";
  if (rv == CKR_OK && out != nullptr && out_len != nullptr) {
    for (CK_ULONG i = 0; i < *out_len && i < encrypt_head_size; ++i) {
      std::snprintf(head + 2 * i, 3, "%02X", out[i]);
    }
  }
  log_call("C_Encrypt session=%lu length=%lu head=%s rv=0x%lX by=%s", session, out_len != nullptr ? *out_len : 0,
           head, rv, answered_by(own));
  return rv;
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  std::lock_guard<std::mutex> guard(passthrough().lock);
  SessionState& state = session_state(session);
  state.decrypt_mechanism = no_mechanism;
  const CK_MECHANISM_TYPE type = mechanism != nullptr ? mechanism->mechanism : no_mechanism;
  const bool own = modes().refuse_oaep_decrypt && type == CKM_RSA_PKCS_OAEP;
  CK_RV rv = CKR_MECHANISM_INVALID;
  if (!own) {
    rv = real()->C_DecryptInit(session, mechanism, key);
    if (rv == CKR_OK) {
      state.decrypt_mechanism = type;
    }
  }
  log_call("C_DecryptInit session=%lu mechanism=0x%lX key=%lu rv=0x%lX by=%s", session, type, key, rv,
           answered_by(own));
  return rv;
}

CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  std::lock_guard<std::mutex> guard(passthrough().lock);
  SessionState& state = session_state(session);
  // The module decrypts a changed copy: its OAEP decoding fails.
  CK_BYTE changed[largest_modulus];
  const bool corrupt = modes().corrupt_oaep_decrypt && state.decrypt_mechanism == CKM_RSA_PKCS_OAEP &&
                       data != nullptr && data_len > 0 && data_len <= sizeof changed;
  if (corrupt) {
    std::memcpy(changed, data, data_len);
    changed[data_len - 1] ^= 0x01;
    data = changed;
  }
  const CK_RV rv = real()->C_Decrypt(session, data, data_len, out, out_len);
  // The real module wrote *out_len bytes into the caller's buffer; dropping
  // one only moves bytes within them.
  const bool drop = modes().drop_leading_zero && state.decrypt_mechanism == CKM_RSA_X_509 && rv == CKR_OK &&
                    out != nullptr && out_len != nullptr && *out_len > 0 && out[0] == 0;
  if (drop) {
    std::memmove(out, out + 1, *out_len - 1);
    --*out_len;
  }
  const bool still_active = rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && out == nullptr);
  log_call("C_Decrypt session=%lu mechanism=0x%lX length=%lu rv=0x%lX by=%s", session, state.decrypt_mechanism,
           out_len != nullptr ? *out_len : 0, rv, answered_by(drop));
  if (!still_active) {
    state.decrypt_mechanism = no_mechanism;
  }
  return rv;
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_DecryptUpdate(session, part, part_len, out, out_len);
  log_call("C_DecryptUpdate session=%lu length=%lu rv=0x%lX by=module", session,
           out_len != nullptr ? *out_len : 0, rv);
  return rv;
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* out_len) {
  if (real() == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  const CK_RV rv = real()->C_DecryptFinal(session, out, out_len);
  log_call("C_DecryptFinal session=%lu length=%lu rv=0x%lX by=module", session, out_len != nullptr ? *out_len : 0,
           rv);
  return rv;
}

}  // extern "C"

namespace {

void fill_table(CK_FUNCTION_LIST& table) {
  table.C_GetFunctionList = C_GetFunctionList;
  table.C_Initialize = C_Initialize;
  table.C_Finalize = C_Finalize;
  table.C_GetSlotList = C_GetSlotList;
  table.C_GetSlotInfo = C_GetSlotInfo;
  table.C_GetTokenInfo = C_GetTokenInfo;
  table.C_GetMechanismList = C_GetMechanismList;
  table.C_GetSessionInfo = C_GetSessionInfo;
  table.C_OpenSession = C_OpenSession;
  table.C_CloseSession = C_CloseSession;
  table.C_Login = C_Login;
  table.C_GenerateKeyPair = C_GenerateKeyPair;
  table.C_DestroyObject = C_DestroyObject;
  table.C_FindObjectsInit = C_FindObjectsInit;
  table.C_FindObjects = C_FindObjects;
  table.C_FindObjectsFinal = C_FindObjectsFinal;
  table.C_GetAttributeValue = C_GetAttributeValue;
  table.C_EncryptInit = C_EncryptInit;
  table.C_Encrypt = C_Encrypt;
  table.C_DecryptInit = C_DecryptInit;
  table.C_Decrypt = C_Decrypt;
  table.C_DecryptUpdate = C_DecryptUpdate;
  table.C_DecryptFinal = C_DecryptFinal;
}

}  // namespace
