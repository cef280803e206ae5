#include "fake_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

FakeModule state;

void record(const std::string& call) {
  state.calls.push_back(call);
  if (!state.log_path.empty()) {
    if (std::FILE* log = std::fopen(state.log_path.c_str(), "ab")) {
      std::fprintf(log, "%s\n", call.c_str());
      std::fclose(log);
    }
  }
}

std::string hex(CK_ULONG value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lX", value);
  return text;
}

bool parse_ulong(const std::string& word, CK_ULONG& value) {
  if (word.empty()) {
    return false;
  }
  char* end = nullptr;
  value = std::strtoul(word.c_str(), &end, 0);
  return *end == '\0';
}

}  // namespace

FakeModule& fake_module() {
  return state;
}

void fake_reset() {
  const std::string log_path = state.log_path;
  state = FakeModule{};
  state.log_path = log_path;
}

bool fake_load_scenario(const char* path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = std::string("cannot open scenario ") + path;
    return false;
  }
  std::string line;
  int line_number = 0;
  while (std::getline(file, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword) || keyword[0] == '#') {
      continue;
    }
    std::string argument;
    words >> argument;
    CK_ULONG value = 0;
    bool known = parse_ulong(argument, value);
    if (known && keyword == "initialize") {
      state.initialize_rv = value;
    } else if (known && keyword == "finalize") {
      state.finalize_rv = value;
    } else {
      known = false;
    }
    if (!known) {
      error = std::string(path) + ":" + std::to_string(line_number) + ": cannot read '" + line + "'";
      return false;
    }
  }
  return true;
}

int fake_call_count(const char* name) {
  int count = 0;
  const std::size_t length = std::strlen(name);
  for (const std::string& call : state.calls) {
    if (call.compare(0, length, name) == 0 && (call.size() == length || call[length] == ' ')) {
      ++count;
    }
  }
  return count;
}

// The entry points. Those that the tests do not script yet answer
// CKR_FUNCTION_NOT_SUPPORTED.
extern "C" {

static CK_RV fake_C_Initialize(CK_VOID_PTR init_args) {
  record(std::string("C_Initialize") + (init_args == nullptr ? " NULL" : " args"));
  return state.initialize_rv;
}

static CK_RV fake_C_Finalize(CK_VOID_PTR reserved) {
  record(std::string("C_Finalize") + (reserved == nullptr ? " NULL" : " args"));
  return state.finalize_rv;
}

static CK_RV fake_C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count) {
  record("C_GetSlotList " + std::to_string(token_present) + (list == nullptr ? " NULL" : " list"));
  if (count == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  *count = 0;
  return CKR_OK;
}

static CK_RV fake_C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO*) {
  record("C_GetSlotInfo " + std::to_string(slot));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO*) {
  record("C_GetTokenInfo " + std::to_string(slot));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE*) {
  record("C_OpenSession " + std::to_string(slot) + " " + hex(flags));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_CloseSession(CK_SESSION_HANDLE session) {
  record("C_CloseSession " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE*, CK_ULONG*) {
  record("C_GetMechanismList " + std::to_string(slot));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR*, CK_ULONG) {
  record("C_Login " + std::to_string(session) + " " + std::to_string(user));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG,
                                    CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*) {
  record("C_GenerateKeyPair " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM*, CK_OBJECT_HANDLE key) {
  record("C_EncryptInit " + std::to_string(session) + " " + std::to_string(key));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  record("C_Encrypt " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM*, CK_OBJECT_HANDLE key) {
  record("C_DecryptInit " + std::to_string(session) + " " + std::to_string(key));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  record("C_Decrypt " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
  record("C_DecryptUpdate " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE*, CK_ULONG*) {
  record("C_DecryptFinal " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  record("C_DestroyObject " + std::to_string(session) + " " + std::to_string(object));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE*, CK_ULONG count) {
  record("C_FindObjectsInit " + std::to_string(session) + " " + std::to_string(count));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE*, CK_ULONG max_count, CK_ULONG*) {
  record("C_FindObjects " + std::to_string(session) + " " + std::to_string(max_count));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  record("C_FindObjectsFinal " + std::to_string(session));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

static CK_RV fake_C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE*, CK_ULONG) {
  record("C_GetAttributeValue " + std::to_string(session) + " " + std::to_string(object));
  return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // extern "C"

void fake_fill_functions(CryptokiFunctions& functions) {
  functions = CryptokiFunctions{
      fake_C_Initialize,    fake_C_Finalize,         fake_C_GetSlotList,     fake_C_GetSlotInfo,
      fake_C_GetTokenInfo,  fake_C_OpenSession,      fake_C_CloseSession,    fake_C_GetMechanismList,
      fake_C_Login,         fake_C_GenerateKeyPair,  fake_C_EncryptInit,     fake_C_Encrypt,
      fake_C_DecryptInit,   fake_C_Decrypt,          fake_C_DecryptUpdate,   fake_C_DecryptFinal,
      fake_C_DestroyObject, fake_C_FindObjectsInit,  fake_C_FindObjects,     fake_C_FindObjectsFinal,
      fake_C_GetAttributeValue,
  };
}
