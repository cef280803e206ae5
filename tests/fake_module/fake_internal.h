// What the fake module's source files share among themselves.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "fake_module.h"

// Records one call: in memory, and in the log file when one is named.
void fake_record(const std::string& call);

// Notes something a careful caller never does (see fake_probe_invariants_hold).
void fake_violation(const std::string& what);

std::string fake_hex(CK_ULONG value);

// A size as a CK_ULONG, which is 32 bits on 64-bit Windows.
inline CK_ULONG fake_ulong(std::size_t size) {
  return static_cast<CK_ULONG>(size);
}

// The open session with that handle; null, after noting the violation, when
// `call` names a session that is not open.
FakeSession* fake_open_session(const char* call, CK_SESSION_HANDLE handle);

// The template a caller gave, copied.
std::vector<FakeAttributeRecord> fake_copy_template(const CK_ATTRIBUTE* attributes, CK_ULONG count);

// A CK_ULONG or CK_BBOOL attribute of an object: false when it is absent or
// does not have the length of one.
bool fake_ulong_attribute(const FakeObject& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& value);
bool fake_true_attribute(const FakeObject& object, CK_ATTRIBUTE_TYPE type);

// EME-OAEP (RFC 8017 section 7.1.1) with an empty label: the k-byte encoded
// block of `message` for `variant` (0 SHA-1, 1 SHA-256, 2 SHA-512) and
// `seed` (at least the hash's length). For a k whose masked block is longer
// than MGF1 takes, some k-byte block starting with a zero byte. Empty when
// the message does not fit.
FakeBytes fake_oaep_encode(int variant, const FakeBytes& message, CK_ULONG k, const FakeBytes& seed);

// The fake's one real RSA key, of 2048 bits: CKA_MODULUS and
// CKA_PUBLIC_EXPONENT of its 2048-bit keys.
FakeBytes fake_rsa_modulus_bytes();
FakeBytes fake_rsa_exponent_bytes();

// Decrypts a 256-byte ciphertext made with that key by someone else and
// decodes it as EME-OAEP with the empty label hashed by `label_variant`'s
// hash and MGF1 over `mask_variant`'s. False when it is no such block.
bool fake_rsa_decrypt(const FakeBytes& ciphertext, int label_variant, int mask_variant, FakeBytes& message);

// A Ctrl+C for the program that loaded the fake, sent from inside a module
// call. On Windows the program's handler has run when this returns; on Unix
// systems its signal thread has taken the signal and had a moment to act.
void fake_interrupt();

// Writes `text` to the process's standard output through the system, not
// the C library: write() on descriptor 1, or WriteFile on the handle that
// GetStdHandle(STD_OUTPUT_HANDLE) gives at the time of the call.
void fake_write_standard_output(const std::string& text);

// When prints_to_stdout is set, prints "fake module: <call>" on standard
// output through the C library (flushed), and "fake module (system): <call>"
// through fake_write_standard_output.
void fake_print_to_standard_output(const std::string& call);

// Waits as a module waiting on its device does; false when a signal cut the
// wait short.
bool fake_wait_ms(std::uint32_t milliseconds);

// The scenario parts shared by the files that read them.
bool fake_parse_ulong(const std::string& word, CK_ULONG& value);
bool fake_read_ulong(std::istringstream& words, CK_ULONG& value);
bool fake_read_text(std::istringstream& words, std::string& text);
// Reads the line of one of the probe keywords. `known` is false when the
// keyword is not one of them; the result is false when the line cannot be
// read.
bool fake_read_probe_setting(const std::string& keyword, std::istringstream& words, bool& known);

// The token `slot` holds in the current pass, and its number in
// FakeModule::tokens; null when the pass lists no such slot or it holds no
// token.
const FakeToken* fake_token_in(CK_SLOT_ID slot, CK_SLOT_ID& token_number);

// The module ends an open session by itself (see FakeSession::dropped).
void fake_drop_session(FakeSession& session);

// What C_GetSessionInfo answers in the current pass (FakePass::session_info_rv).
CK_RV fake_session_info_rv();

// Ends the run's bookkeeping at C_Finalize (the log line of log_invariants).
void fake_finalize_checks();

extern "C" {
CK_RV fake_C_Initialize(CK_VOID_PTR init_args);
CK_RV fake_C_Finalize(CK_VOID_PTR reserved);
CK_RV fake_C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count);
CK_RV fake_C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info);
CK_RV fake_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
CK_RV fake_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                         CK_SESSION_HANDLE* session);
CK_RV fake_C_CloseSession(CK_SESSION_HANDLE session);
CK_RV fake_C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count);
CK_RV fake_C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);
CK_RV fake_C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pin_length);
CK_RV fake_C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* public_template,
                             CK_ULONG public_count, CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                             CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key);
CK_RV fake_C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
CK_RV fake_C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                     CK_ULONG* out_length);
CK_RV fake_C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
CK_RV fake_C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                     CK_ULONG* out_length);
CK_RV fake_C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG part_length, CK_BYTE* out,
                           CK_ULONG* out_length);
CK_RV fake_C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* out_length);
CK_RV fake_C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
CK_RV fake_C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG count);
CK_RV fake_C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max_count,
                         CK_ULONG* count);
CK_RV fake_C_FindObjectsFinal(CK_SESSION_HANDLE session);
CK_RV fake_C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                               CK_ULONG count);
CK_RV fake_C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info);
}
