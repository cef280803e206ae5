// The watch loop and the OAEP probe against a Cryptoki module whose every
// answer comes from the fuzzer's input: return values, counts, lengths,
// handles and bytes, and which of the optional entry points exist. Whatever
// the module says, the tool must not read or write outside its buffers,
// must leave no heap block behind, and must keep its promises to the token:
//   - every session it opened is closed exactly once, and no call names a
//     session that is not open;
//   - when C_DestroyObject exists, the keys C_GenerateKeyPair returned are
//     destroyed before their session closes, each once, and nothing else
//     is ever destroyed;
//   - a search is ended with C_FindObjectsFinal, and only a search that
//     started;
//   - a token that refused the PIN is never logged into again;
//   - with truthful slots (mode bit 2), the module keeps a truth: which
//     token is in which of three slots at each pass, and answers the slot
//     calls, C_GetTokenInfo and C_GetSessionInfo from it, but for the
//     troubles the input adds to a pass (a failed listing, every session
//     dropped, C_GetSessionInfo failing). Every arrival and removal the
//     tool reports must then match a real change, and after each pass
//     without trouble the tokens reported present must be the truth's.
// A module that claims more than the room it was given writes only within
// that room and reports its claim; the tool must then not read beyond it.
//
// Input. Small decisions are single bytes taken from the end of the input
// (FuzzedDataProvider's integers); free bytes (token info, attribute values,
// ciphertexts) come from the front. A decision of 0, which is also what an
// exhausted input gives, is the answer of a good token, so that an empty
// input is a token that passes on the first road. The run's header comes
// first, one byte each:
//   passes  1 + b % 4 passes of the watch loop before stop_requested is set
//   pin     b % 4: 0 "123456", 1 none, 2 empty, 3 up to 16 input bytes
//   mode    bit 0: once mode; bit 1: JSON events (the token event, the
//           identities kept for removals); bit 2: truthful slots, with
//           one byte per slot and pass (token b % 4 in slots 1 to 3; 0:
//           none) and one per pass (its troubles, when b >= 0xC0: bit 0 the
//           listing fails, bit 1 the sessions are dropped, bit 2
//           C_GetSessionInfo answers CKR_DEVICE_ERROR); bit 3: no
//           C_GetSessionInfo
//   digests b % 3: the run's self test state 0 -> -1 (runs), 1 -> 1, 2 -> 0
//   heap    0: no refusal; else skip b - 1 allocations, refuse 1 + next % 3
//   entries below 0xC0: all present; else a 16-bit mask (two more bytes)
//           of optional entry points to leave out, in table order
//   profile what a good answer is, bit by bit (see Profile below)
// Then every module call takes its own decisions as it is made.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/json_reporter.h"
#include "app/text_reporter.h"
#include "platform/interrupt.h"
#include "crypto/digest_self_test.h"
#include "crypto/mgf1.h"
#include "module_record.h"
#include "oaep_test_encoder.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "cryptoki/module_loader.h"
#include "platform/heap.h"
#include "probe/oaep_probe.h"
#include "probe/pin_refusals.h"
#include "watch/watch_slots.h"

namespace {

// Profile bits: how the token answers when a call's own decision is 0.
// hostile_module_seeds.py reads them from these lines: keep their form.
constexpr std::uint8_t oaep_decrypt_fails = 0x01;   // single- and multi-part OAEP decryption fail
constexpr std::uint8_t generation_refused = 0x02;   // no pair generated: stored keys are used
constexpr std::uint8_t wrong_pin = 0x04;            // C_Login says CKR_PIN_INCORRECT
constexpr std::uint8_t raw_leaves_out_zero = 0x08;  // raw RSA results are k - 1 bytes
constexpr std::uint8_t public_handle_zero = 0x10;   // generation returns public handle 0
constexpr std::uint8_t token_objects_only = 0x20;   // session-object generation refused
constexpr std::uint8_t oaep_not_listed = 0x40;      // mechanism list without CKM_RSA_PKCS_OAEP
constexpr std::uint8_t token_leaves = 0x80;         // no token from the second pass on

constexpr CK_ULONG good_modulus_length = 256;
constexpr CK_ULONG good_modulus_bits = 2048;
// Lists the fake writes in full are cut to this many entries (only when it
// also claims no more), so that a huge count does not make every input slow:
// each slot with a token runs a whole probe.
constexpr CK_ULONG longest_slot_list = 16;
constexpr CK_ULONG longest_mechanism_list = 1100;
constexpr CK_ULONG fresh_sessions_from = 0x100;
constexpr CK_ULONG fresh_objects_from = 0x1000;
constexpr std::size_t longest_pin = 16;

// Truthful slots: slots 1 to truth_slots, tokens 1 to 3.
constexpr CK_SLOT_ID truth_slots = 3;
constexpr std::uint8_t trouble_listing = 0x01;
constexpr std::uint8_t trouble_drop_sessions = 0x02;
constexpr std::uint8_t trouble_session_info = 0x04;

// One pass of the truth: the token in each slot (index 0 unused; 0 none).
struct TruthPass {
  int token[truth_slots + 1];
  std::uint8_t trouble;
};

// What the module holds for a session beside the record: its operations.
struct SessionState {
  CK_SESSION_HANDLE handle;
  CK_SLOT_ID slot;
  int token;  // truthful slots: the token in the slot when it opened
  bool searching;
  bool decrypt_raw;     // the last C_DecryptInit asked for CKM_RSA_X_509
  int decrypt_variant;  // its OAEP variant otherwise (0 SHA-1, 1 SHA-256, 2 SHA-512)
  CK_ULONG parts_written;
};

// The module of the input in hand; everything in it goes when the input ends.
struct Module {
  FuzzedDataProvider* input;
  std::uint8_t profile;
  std::uint32_t passes;
  std::uint32_t passes_seen;
  bool destroy_present;
  CK_SESSION_HANDLE next_session;
  CK_OBJECT_HANDLE next_object;
  std::vector<CK_SESSION_HANDLE> handed_sessions;
  std::vector<CK_OBJECT_HANDLE> handed_objects;
  ModuleRecord record;                // sessions opened and closed, keys generated and destroyed
  std::vector<SessionState> sessions;  // in the order opened
  TokenIdentity last_token;                 // of the last C_GetTokenInfo answered
  std::vector<TokenIdentity> refused_pin;   // tokens whose C_Login refused the PIN
  bool truthful;
  std::vector<TruthPass> truth;              // truthful slots: one per pass
  std::vector<CK_SESSION_HANDLE> dropped;    // numbers of sessions the module ended itself, until the tool closes them
  std::map<CK_SLOT_ID, int> reported;        // truthful slots: the token the tool says each slot holds (-1: unnamed)
  const Reporter* reporter;                  // the reporter the checked one passes each event on to
};

Module* module = nullptr;

// Where touch() leaves its sum, so that its reads stay.
volatile CK_BYTE touched_sum = 0;

[[noreturn]] void violation(const char* call, const char* what) {
  std::fprintf(stderr, "hostile_module_fuzzer: %s: %s\n", call, what);
  std::abort();
}

bool has(std::uint8_t bit) {
  return (module->profile & bit) != 0;
}

std::uint8_t choice() {
  return module->input->ConsumeIntegral<std::uint8_t>();
}

CK_ULONG any_ulong() {
  return module->input->ConsumeIntegral<CK_ULONG>();
}

// Counts the tool allocates by. A count whose array cannot even be sized
// (count x 8 beyond a size_t) is refused before the heap is asked; one that
// could be sized but not served would only test the sanitizer's allocator,
// and the heap's refusals come from the run's Heap::refuse instead.
constexpr CK_ULONG unsizable_count = CK_ULONG{1} << 61;

// Any count: one small enough to list, or one that cannot be sized.
CK_ULONG any_count() {
  const CK_ULONG value = any_ulong();
  return value <= 0xFFFFFFFFUL ? value % 4097 : value | unsizable_count;
}

// Reads every byte the tool hands over, so that the sanitizer checks the
// tool's buffers and lengths.
void touch(const void* bytes, CK_ULONG length) {
  if (length == 0) return;
  if (bytes == nullptr) violation("module call", "null buffer with a non-zero length");
  const auto* p = static_cast<const volatile CK_BYTE*>(bytes);
  CK_BYTE sum = 0;
  for (CK_ULONG index = 0; index < length; ++index) sum = static_cast<CK_BYTE>(sum + p[index]);
  touched_sum = static_cast<CK_BYTE>(touched_sum + sum);
}

void touch_mechanism(const CK_MECHANISM* mechanism) {
  if (mechanism == nullptr) violation("module call", "null mechanism");
  touch(mechanism->pParameter, mechanism->ulParameterLen);
}

void touch_template(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
  touch(attributes, count * sizeof(CK_ATTRIBUTE));
  for (CK_ULONG index = 0; index < count; ++index) touch(attributes[index].pValue, attributes[index].ulValueLen);
}

CK_RV answer(CK_RV usual) {
  static constexpr CK_RV codes[] = {CKR_OK,
                                    CKR_FUNCTION_FAILED,
                                    CKR_ARGUMENTS_BAD,
                                    CKR_DEVICE_ERROR,
                                    CKR_FUNCTION_NOT_SUPPORTED,
                                    CKR_MECHANISM_INVALID,
                                    CKR_MECHANISM_PARAM_INVALID,
                                    CKR_OBJECT_HANDLE_INVALID,
                                    CKR_USER_ALREADY_LOGGED_IN,
                                    CKR_BUFFER_TOO_SMALL,
                                    CKR_CRYPTOKI_ALREADY_INITIALIZED,
                                    CKR_PIN_INCORRECT,
                                    CKR_DEVICE_REMOVED,
                                    CKR_TOKEN_NOT_PRESENT};
  constexpr unsigned code_count = sizeof codes / sizeof codes[0];
  const std::uint8_t decision = choice();
  if (decision < 0xA0) return usual;
  const unsigned pick = (decision - 0xA0U) % (code_count + 2);
  if (pick < code_count) return codes[pick];
  if (pick == code_count) return CKR_VENDOR_DEFINED + choice();
  return any_ulong();
}

// A length the module reports, for a caller who gave `room`.
CK_ULONG length_answer(CK_ULONG usual, CK_ULONG room) {
  const std::uint8_t decision = choice();
  if (decision < 0x80) return usual;
  switch ((decision - 0x80U) % 20) {
    case 0: return 0;
    case 1: return 4;
    case 2: return 8;
    case 3: return sizeof(CK_ULONG);
    case 4: return 129;
    case 5: return 1024;
    case 6: return 1025;
    case 7: return 0x7FFFFFFF;
    case 8: return CK_UNAVAILABLE_INFORMATION;
    case 9: return room + 1;
    case 10: return room > 0 ? room - 1 : 0;
    case 11: return room;
    case 12: return 1;
    case 13: return 32;
    case 14: return 128;
    case 15: return 255;
    case 16: return 256;
    case 17: return 512;
    case 18: return 513;
    default: return any_ulong();
  }
}

// The count of a list's second call, for a caller who gave `room`: the
// first call's count as a good module gives it, or a lie.
CK_ULONG list_answer(CK_ULONG room, CK_ULONG longest) {
  const std::uint8_t decision = choice();
  CK_ULONG claim = room;
  if (decision >= 0x80) {
    switch ((decision - 0x80U) % 7) {
      case 0: claim = room + 1; break;
      case 1: claim = room * 2 + 1; break;
      case 2: claim = 0; break;
      case 3: claim = room > 0 ? room - 1 : 0; break;
      case 4: claim = CK_UNAVAILABLE_INFORMATION; break;
      case 5: claim = any_ulong(); break;
      default:
        claim = module->input->ConsumeIntegralInRange<CK_ULONG>(0, std::min(room, longest));
        break;
    }
  }
  if (claim <= room) claim = std::min(claim, longest);
  return claim;
}

CK_OBJECT_HANDLE fresh_object() {
  return module->next_object++;
}

CK_OBJECT_HANDLE object_answer(CK_OBJECT_HANDLE usual) {
  const std::uint8_t decision = choice();
  CK_OBJECT_HANDLE handle = usual;
  std::vector<CK_OBJECT_HANDLE>& handed = module->handed_objects;
  if (decision >= 0x80) {
    switch ((decision - 0x80U) % 6) {
      case 0: handle = 0; break;
      case 1: handle = handed.empty() ? 0 : handed.back(); break;
      case 2: handle = handed.empty() ? 0 : handed[choice() % handed.size()]; break;
      case 3: handle = any_ulong(); break;
      case 4: handle = fresh_object(); break;
      default: handle = CK_UNAVAILABLE_INFORMATION; break;
    }
  }
  handed.push_back(handle);
  return handle;
}

// Writes `length` bytes to `out`: `usual` (which holds them), or bytes that
// a broken token might give instead.
void fill(CK_BYTE* out, CK_ULONG length, const std::vector<CK_BYTE>& usual) {
  if (length == 0) return;
  const std::uint8_t decision = choice();
  std::memcpy(out, usual.data(), length);
  if (decision < 0xC0) return;
  switch ((decision - 0xC0U) % 4) {
    case 0: {
      const std::vector<CK_BYTE> bytes = module->input->ConsumeBytes<CK_BYTE>(length);
      std::memset(out, 0, length);
      if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
      break;
    }
    case 1: std::memset(out, 0, length); break;
    case 2: std::memset(out, 0xFF, length); break;
    default: out[choice() % length] ^= static_cast<CK_BYTE>(1U << (choice() % 8)); break;
  }
}

std::vector<CK_BYTE> pattern(CK_ULONG length, CK_BYTE start) {
  std::vector<CK_BYTE> bytes(length);
  for (CK_ULONG index = 0; index < length; ++index) bytes[index] = static_cast<CK_BYTE>(start + index * 7);
  return bytes;
}

// A public key's n as a module may give it: odd and of the key's length
// (the usual), even, zero, with leading zero bytes, too short for RSA, or
// longer than any modulus the tool takes.
std::vector<CK_BYTE> modulus_value() {
  std::vector<CK_BYTE> n = pattern(good_modulus_length, 0x80);
  n.back() |= 1;
  const std::uint8_t decision = choice();
  if (decision < 0x80) return n;
  switch ((decision - 0x80U) % 6) {
    case 0: n.back() &= 0xFE; break;
    case 1: std::fill(n.begin(), n.end(), 0); break;
    case 2: n.insert(n.begin(), choice() % 8 + 1, 0); break;
    case 3: n.resize(64); n.back() |= 1; break;
    case 4: n = pattern(600, 0x91); n.back() |= 1; break;
    default: n = module->input->ConsumeBytes<CK_BYTE>(choice() * 4U); break;
  }
  return n;
}

// A public key's e: 65537 (the usual), even, zero, one, empty, or more
// than eight significant bytes.
std::vector<CK_BYTE> exponent_value() {
  const std::uint8_t decision = choice();
  if (decision < 0x80) return {0x01, 0x00, 0x01};
  switch ((decision - 0x80U) % 6) {
    case 0: return {0x01, 0x00, 0x02};
    case 1: return {0x00};
    case 2: return {0x01};
    case 3: return {};
    case 4: return std::vector<CK_BYTE>(9 + choice() % 60, 0x03);
    default: return module->input->ConsumeBytes<CK_BYTE>(choice() % 70U);
  }
}

// `length` bytes of the probe message from `offset` on, zeros past its end.
std::vector<CK_BYTE> message_part(CK_ULONG offset, CK_ULONG length) {
  std::vector<CK_BYTE> bytes(length, 0);
  for (CK_ULONG index = 0; index < length && offset + index < probe_message_size; ++index) {
    bytes[index] = probe_message[offset + index];
  }
  return bytes;
}

// EME-OAEP with an empty label: the k-byte encoding of the probe message
// for the variant. A block that starts with a zero byte and decodes to
// nothing when k cannot hold the message or the variant has no software
// digest.
std::vector<CK_BYTE> oaep_encoded_message(int variant, CK_ULONG k) {
  std::vector<CK_BYTE> block(k, 0);
  const CK_ULONG hash_length = variant == 0 ? sha1_digest_size : sha256_digest_size;
  if (variant > 1 || k < 2 * hash_length + 2 + probe_message_size || k - hash_length - 1 > mgf1_max_seed) {
    for (CK_ULONG index = 1; index < k; ++index) block[index] = static_cast<CK_BYTE>(index);
    return block;
  }
  CK_BYTE seed[sha256_digest_size];
  for (CK_ULONG index = 0; index < hash_length; ++index) seed[index] = static_cast<CK_BYTE>(0x5A + index);
  return oaep_test_mask(variant, seed,
                        oaep_test_db(variant, k - hash_length - 1, probe_message, probe_message_size));
}

// A handle may come back after its session closed: the open session is the
// last one opened with it.
SessionState& open_session(CK_SESSION_HANDLE handle, const char* call) {
  const std::string broken = module->record.used(call, handle);
  if (!broken.empty()) violation(call, broken.c_str());
  const auto last = std::find_if(module->sessions.rbegin(), module->sessions.rend(),
                                 [handle](const SessionState& session) { return session.handle == handle; });
  return *last;
}

// The OAEP variant an OAEP mechanism names; a raw RSA decryption belongs
// to the variant whose ciphertext it decrypts, the last one named.
void note_variant(SessionState& session, const CK_MECHANISM& mechanism) {
  if (mechanism.mechanism != CKM_RSA_PKCS_OAEP || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) return;
  const CK_MECHANISM_TYPE hash = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism.pParameter)->hashAlg;
  session.decrypt_variant = hash == CKM_SHA_1 ? 0 : (hash == CKM_SHA256 ? 1 : 2);
}

void text_field(CK_UTF8CHAR* field, std::size_t length, const char* text) {
  std::memset(field, ' ', length);
  std::memcpy(field, text, std::min(length, std::strlen(text)));
}

}  // namespace

namespace {

// The truth of the pass under way (the last one past the script).
const TruthPass& truth_now() {
  const std::size_t index = module->passes_seen > 0 ? module->passes_seen - 1 : 0;
  return module->truth[std::min(index, module->truth.size() - 1)];
}

int truth_token(CK_SLOT_ID slot) {
  return slot >= 1 && slot <= truth_slots ? truth_now().token[slot] : 0;
}

// After `ended` passes: when the last of them had no trouble, the tokens
// the tool reports present are the truth's, each in its slot.
void check_pass_ended(std::uint32_t ended) {
  if (ended == 0 || ended > module->truth.size()) return;
  const TruthPass& pass = module->truth[ended - 1];
  if (pass.trouble != 0) return;
  for (CK_SLOT_ID slot = 1; slot <= truth_slots; ++slot) {
    const auto shown = module->reported.find(slot);
    if (pass.token[slot] == 0 && shown != module->reported.end()) {
      violation("watch_slots", "a token that left was not reported removed");
    }
    if (pass.token[slot] != 0 && (shown == module->reported.end() || shown->second != pass.token[slot])) {
      violation("watch_slots", "a token that arrived or was swapped in was not reported");
    }
  }
}

// The reporter of truthful runs: checks each arrival and removal against
// the truth of the pass under way, then passes the event on.
void report_checked(void* /*context*/, const Event& event) {
  if (const auto* arrived = std::get_if<TokenArrived>(&event)) {
    if (module->reported.count(arrived->slot) != 0) violation("watch_slots", "an arrival in a slot already reported");
    module->reported[arrived->slot] = -1;
  } else if (const auto* identified = std::get_if<TokenIdentified>(&event)) {
    const int token = std::atoi(identified->identity.serial);
    if (token != truth_token(identified->slot)) violation("watch_slots", "an arrival of a token that is not there");
    module->reported[identified->slot] = token;
  } else if (const auto* removed = std::get_if<TokenRemoved>(&event)) {
    const auto shown = module->reported.find(removed->slot);
    if (shown == module->reported.end()) violation("watch_slots", "a removal from a slot reported empty");
    if (shown->second > 0 && shown->second == truth_token(removed->slot)) {
      violation("watch_slots", "a removal of a token that is still there");
    }
    module->reported.erase(shown);
  }
  report_event(*module->reporter, event);
}

// The module ends every open session itself, as one that resets a reader.
void drop_open_sessions() {
  for (const SessionState& session : module->sessions) {
    if (module->record.used("", session.handle).empty()) {
      module->record.closed(session.handle);
      module->dropped.push_back(session.handle);
    }
  }
}

SessionState* session_of(CK_SESSION_HANDLE handle) {
  for (auto each = module->sessions.rbegin(); each != module->sessions.rend(); ++each) {
    if (each->handle == handle) return &*each;
  }
  return nullptr;
}

}  // namespace

extern "C" {

static CK_RV fuzz_C_Initialize(CK_VOID_PTR) { return CKR_OK; }
static CK_RV fuzz_C_Finalize(CK_VOID_PTR) { return CKR_OK; }

static CK_RV fuzz_C_GetSlotList(CK_BBOOL, CK_SLOT_ID* list, CK_ULONG* count) {
  if (count == nullptr) violation("C_GetSlotList", "null count");
  if (list == nullptr) {
    // The first call of a pass: the loop stops after the pass that sees
    // stop_requested set.
    if (++module->passes_seen >= module->passes) stop_requested.store(1);
    if (module->truthful) {
      check_pass_ended(module->passes_seen - 1);
      if ((truth_now().trouble & trouble_drop_sessions) != 0) drop_open_sessions();
      if ((truth_now().trouble & trouble_listing) != 0) return CKR_DEVICE_ERROR;
      *count = truth_slots;
      return CKR_OK;
    }
    const CK_RV rv = answer(CKR_OK);
    const std::uint8_t decision = choice();
    CK_ULONG claim = 1;
    if (decision >= 0x80) {
      static constexpr CK_ULONG counts[] = {0, 2, 3, 8, 64, 1025, unsizable_count, CK_UNAVAILABLE_INFORMATION};
      const unsigned pick = (decision - 0x80U) % 9;
      claim = pick < 8 ? counts[pick] : any_count();
    }
    *count = claim;
    return rv;
  }
  const CK_ULONG room = *count;
  if (module->truthful) {
    if (room < truth_slots) {
      *count = truth_slots;
      return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_SLOT_ID slot = 1; slot <= truth_slots; ++slot) list[slot - 1] = slot;
    *count = truth_slots;
    return CKR_OK;
  }
  const CK_RV rv = answer(CKR_OK);
  const CK_ULONG claim = list_answer(room, longest_slot_list);
  const CK_ULONG written = std::min(room, claim);
  for (CK_ULONG index = 0; index < written; ++index) {
    const std::uint8_t decision = choice();
    CK_SLOT_ID slot = index + 1;
    if (decision >= 0xC0) {
      switch ((decision - 0xC0U) % 4) {
        case 0: slot = 0; break;
        case 1: slot = index > 0 ? list[index - 1] : 0; break;
        case 2: slot = any_ulong(); break;
        default: slot = CK_UNAVAILABLE_INFORMATION; break;
      }
    }
    list[index] = slot;
  }
  *count = claim;
  return rv;
}

static CK_RV fuzz_C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  if (module->truthful) {
    std::memset(info, 0, sizeof *info);
    info->flags = truth_token(slot) != 0 ? CKF_TOKEN_PRESENT : 0;
    return CKR_OK;
  }
  const CK_RV rv = answer(CKR_OK);
  CK_FLAGS flags = has(token_leaves) && module->passes_seen >= 2 ? 0x6 : CKF_TOKEN_PRESENT | 0x6;
  const std::uint8_t decision = choice();
  if (decision >= 0xC0) {
    switch ((decision - 0xC0U) % 4) {
      case 0: flags = 0; break;
      case 1: flags = any_ulong(); break;
      case 2: flags = CKF_TOKEN_PRESENT; break;
      default: flags = ~CKF_TOKEN_PRESENT; break;
    }
  }
  std::memset(info, 0, sizeof *info);
  text_field(info->slotDescription, sizeof info->slotDescription, "Hostile reader");
  text_field(info->manufacturerID, sizeof info->manufacturerID, "Fuzz Works");
  info->flags = flags;
  return rv;
}

static CK_RV fuzz_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  if (module->truthful) {
    const int token = truth_token(slot);
    if (token == 0) return CKR_TOKEN_NOT_PRESENT;
    std::memset(info, 0, sizeof *info);
    char text[8];
    std::snprintf(text, sizeof text, "%04d", token);
    text_field(info->label, sizeof info->label, "Truthful token");
    text_field(info->manufacturerID, sizeof info->manufacturerID, "Fuzz Works");
    text_field(info->model, sizeof info->model, "HT-1");
    text_field(info->serialNumber, sizeof info->serialNumber, text);
    module->last_token = token_identity(*info);
    return CKR_OK;
  }
  const CK_RV rv = answer(CKR_OK);
  std::memset(info, 0, sizeof *info);
  text_field(info->label, sizeof info->label, "Hostile token");
  text_field(info->manufacturerID, sizeof info->manufacturerID, "Fuzz Works");
  text_field(info->model, sizeof info->model, "HT-1");
  text_field(info->serialNumber, sizeof info->serialNumber, "0001");
  info->firmwareVersion = CK_VERSION{1, 5};
  const std::uint8_t decision = choice();
  if (decision >= 0xC0) {
    auto* bytes = reinterpret_cast<CK_BYTE*>(info);
    switch ((decision - 0xC0U) % 4) {
      case 0: {
        const std::vector<CK_BYTE> given = module->input->ConsumeBytes<CK_BYTE>(sizeof *info);
        std::memset(bytes, 0, sizeof *info);
        if (!given.empty()) std::memcpy(bytes, given.data(), given.size());
        break;
      }
      case 1: std::memset(bytes, 0, sizeof *info); break;
      case 2: std::memset(bytes, 0xFF, sizeof *info); break;
      default: {
        const std::vector<CK_BYTE> label = module->input->ConsumeBytes<CK_BYTE>(sizeof info->label);
        if (!label.empty()) std::memcpy(info->label, label.data(), label.size());
        break;
      }
    }
  }
  module->last_token = token_identity(*info);
  return rv;
}

static CK_RV fuzz_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE* session) {
  const CK_RV rv = answer(CKR_OK);
  CK_SESSION_HANDLE handle = module->next_session++;
  const std::uint8_t decision = choice();
  if (decision >= 0xC0) {
    switch ((decision - 0xC0U) % 4) {
      case 0: handle = 0; break;
      case 1: handle = module->handed_sessions.empty() ? 0 : module->handed_sessions.back(); break;
      case 2: handle = any_ulong(); break;
      default: handle = CK_UNAVAILABLE_INFORMATION; break;
    }
  }
  // A handle may come back after its session closed, never while it is open.
  while (module->record.used("C_OpenSession", handle).empty()) handle = module->next_session++;
  // Written whatever the answer: a careless module does.
  *session = handle;
  module->handed_sessions.push_back(handle);
  if (rv == CKR_OK) {
    module->record.opened(handle);
    module->sessions.push_back(SessionState{handle, slot, module->truthful ? truth_token(slot) : 0, false, false, 0, 0});
  }
  return rv;
}

static CK_RV fuzz_C_CloseSession(CK_SESSION_HANDLE handle) {
  // A session the module ended may be closed once more, when its number
  // is not open again: the tool may learn of its end only then.
  const auto dropped = std::find(module->dropped.begin(), module->dropped.end(), handle);
  if (dropped != module->dropped.end() && !module->record.used("", handle).empty()) {
    module->dropped.erase(dropped);
    return CKR_SESSION_HANDLE_INVALID;
  }
  const std::string broken = module->record.closed(handle);
  if (!broken.empty()) violation("C_CloseSession", broken.c_str());
  if (module->destroy_present && !module->record.undestroyed_in(handle).empty()) {
    violation("C_CloseSession", "a generated key was not destroyed");
  }
  return answer(CKR_OK);
}

static CK_RV fuzz_C_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) {
  if (info == nullptr) violation("C_GetSessionInfo", "null info");
  if (std::find(module->dropped.begin(), module->dropped.end(), handle) != module->dropped.end() &&
      !module->record.used("", handle).empty()) {
    return CKR_SESSION_HANDLE_INVALID;  // ended by the module, its number not open again
  }
  const std::string broken = module->record.used("C_GetSessionInfo", handle);
  if (!broken.empty()) violation("C_GetSessionInfo", broken.c_str());
  SessionState* session = session_of(handle);
  std::memset(info, 0, sizeof *info);
  if (module->truthful) {
    if ((truth_now().trouble & trouble_session_info) != 0) return CKR_DEVICE_ERROR;
    if (truth_token(session->slot) != session->token) {
      // The token went, and its sessions with it.
      module->record.closed(handle);
      module->dropped.push_back(handle);
      return CKR_SESSION_HANDLE_INVALID;
    }
    info->slotID = session->slot;
    return CKR_OK;
  }
  const CK_RV rv = answer(CKR_OK);
  info->slotID = choice() >= 0xC0 ? any_ulong() : session->slot;
  info->flags = CKF_SERIAL_SESSION;
  return rv;
}

// Any sizes and flags: out of order, the special values, bits no standard
// names.
static CK_RV fuzz_C_GetMechanismInfo(CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO* info) {
  if (info == nullptr) violation("C_GetMechanismInfo", "null info");
  const CK_RV rv = answer(CKR_OK);
  info->ulMinKeySize = any_ulong();
  info->ulMaxKeySize = any_ulong();
  info->flags = any_ulong();
  return rv;
}

static CK_RV fuzz_C_GetMechanismList(CK_SLOT_ID, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  if (count == nullptr) violation("C_GetMechanismList", "null count");
  const CK_RV rv = answer(CKR_OK);
  if (list == nullptr) {
    const std::uint8_t decision = choice();
    CK_ULONG claim = 3;
    if (decision >= 0x80) {
      static constexpr CK_ULONG counts[] = {0, 1, 64, 1025, unsizable_count, CK_UNAVAILABLE_INFORMATION};
      const unsigned pick = (decision - 0x80U) % 7;
      claim = pick < 6 ? counts[pick] : any_count();
    }
    *count = claim;
    return rv;
  }
  const CK_ULONG room = *count;
  const CK_ULONG claim = list_answer(room, longest_mechanism_list);
  const CK_ULONG written = std::min(room, claim);
  const CK_MECHANISM_TYPE listed[] = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_X_509,
                                      has(oaep_not_listed) ? CKM_SHA256 : CKM_RSA_PKCS_OAEP};
  for (CK_ULONG index = 0; index < written; ++index) {
    const std::uint8_t decision = choice();
    CK_MECHANISM_TYPE mechanism = listed[index % 3];
    if (decision >= 0xC0) {
      switch ((decision - 0xC0U) % 3) {
        case 0: mechanism = CKM_RSA_PKCS_OAEP; break;
        case 1: mechanism = any_ulong(); break;
        default: mechanism = 0; break;
      }
    }
    list[index] = mechanism;
  }
  *count = claim;
  return rv;
}

// The token logged into is the one the probe's C_GetTokenInfo, the last
// before the session, described.
static CK_RV fuzz_C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE, CK_UTF8CHAR* pin, CK_ULONG pin_length) {
  open_session(handle, "C_Login");
  touch(pin, pin_length);
  for (const TokenIdentity& refused : module->refused_pin) {
    if (std::memcmp(&refused, &module->last_token, sizeof refused) == 0) {
      violation("C_Login", "the PIN offered again to a token that refused it");
    }
  }
  const CK_RV rv = answer(has(wrong_pin) ? CKR_PIN_INCORRECT : CKR_OK);
  if (is_pin_refusal(rv)) module->refused_pin.push_back(module->last_token);
  return rv;
}

static CK_RV fuzz_C_GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism,
                                    CK_ATTRIBUTE* public_template, CK_ULONG public_count,
                                    CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                                    CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key) {
  open_session(handle, "C_GenerateKeyPair");
  touch_mechanism(mechanism);
  touch_template(public_template, public_count);
  touch_template(private_template, private_count);
  bool on_token = false;
  for (CK_ULONG index = 0; index < private_count; ++index) {
    const CK_ATTRIBUTE& attribute = private_template[index];
    if (attribute.type == CKA_TOKEN && attribute.ulValueLen == 1) {
      on_token = *static_cast<const CK_BBOOL*>(attribute.pValue) != CK_FALSE;
    }
  }
  CK_RV usual = CKR_OK;
  if (has(generation_refused)) {
    usual = CKR_MECHANISM_INVALID;
  } else if (has(token_objects_only) && !on_token) {
    usual = CKR_TEMPLATE_INCONSISTENT;
  }
  const CK_RV rv = answer(usual);
  const CK_OBJECT_HANDLE generated_public = object_answer(has(public_handle_zero) ? 0 : fresh_object());
  const CK_OBJECT_HANDLE generated_private = object_answer(fresh_object());
  // Written whatever the answer.
  *public_key = generated_public;
  *private_key = generated_private;
  if (rv == CKR_OK) {
    // A public handle of 0 names no key; one handle for both halves is one key.
    module->record.generated(handle, generated_private);
    if (generated_public != 0 && generated_public != generated_private) module->record.generated(handle, generated_public);
  }
  return rv;
}

static CK_RV fuzz_C_EncryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE) {
  SessionState& session = open_session(handle, "C_EncryptInit");
  touch_mechanism(mechanism);
  note_variant(session, *mechanism);
  return answer(CKR_OK);
}

static CK_RV fuzz_C_Encrypt(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                            CK_ULONG* out_length) {
  open_session(handle, "C_Encrypt");
  touch(data, data_length);
  const CK_ULONG room = *out_length;
  const CK_RV rv = answer(CKR_OK);
  const CK_ULONG claim = length_answer(good_modulus_length, room);
  const CK_ULONG written = std::min(room, claim);
  fill(out, written, pattern(written, 0x31));
  *out_length = claim;
  return rv;
}

static CK_RV fuzz_C_DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE) {
  SessionState& session = open_session(handle, "C_DecryptInit");
  touch_mechanism(mechanism);
  session.decrypt_raw = mechanism->mechanism == CKM_RSA_X_509;
  note_variant(session, *mechanism);
  session.parts_written = 0;
  return answer(CKR_OK);
}

static CK_RV fuzz_C_Decrypt(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG data_length, CK_BYTE* out,
                            CK_ULONG* out_length) {
  SessionState& session = open_session(handle, "C_Decrypt");
  touch(data, data_length);
  const CK_ULONG room = *out_length;
  if (!session.decrypt_raw) {
    const CK_RV rv = answer(has(oaep_decrypt_fails) ? CKR_FUNCTION_FAILED : CKR_OK);
    const CK_ULONG claim = length_answer(probe_message_size, room);
    const CK_ULONG written = std::min(room, claim);
    fill(out, written, message_part(0, written));
    *out_length = claim;
    return rv;
  }
  const CK_RV rv = answer(CKR_OK);
  const bool short_block = has(raw_leaves_out_zero);
  const CK_ULONG claim = length_answer(short_block ? good_modulus_length - 1 : good_modulus_length, room);
  const CK_ULONG written = std::min(room, claim);
  std::vector<CK_BYTE> block = oaep_encoded_message(session.decrypt_variant, short_block ? written + 1 : written);
  if (short_block) block.erase(block.begin());
  fill(out, written, block);
  *out_length = claim;
  return rv;
}

static CK_RV fuzz_C_DecryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE* part, CK_ULONG part_length, CK_BYTE* out,
                                  CK_ULONG* out_length) {
  SessionState& session = open_session(handle, "C_DecryptUpdate");
  touch(part, part_length);
  const CK_ULONG room = *out_length;
  const CK_RV rv = answer(has(oaep_decrypt_fails) ? CKR_FUNCTION_FAILED : CKR_OK);
  const CK_ULONG claim = length_answer(probe_message_size, room);
  const CK_ULONG written = std::min(room, claim);
  fill(out, written, message_part(session.parts_written, written));
  session.parts_written = std::min(session.parts_written + written, probe_message_size);
  *out_length = claim;
  return rv;
}

static CK_RV fuzz_C_DecryptFinal(CK_SESSION_HANDLE handle, CK_BYTE* out, CK_ULONG* out_length) {
  SessionState& session = open_session(handle, "C_DecryptFinal");
  const CK_ULONG room = *out_length;
  const CK_RV rv = answer(has(oaep_decrypt_fails) ? CKR_FUNCTION_FAILED : CKR_OK);
  const CK_ULONG claim = length_answer(probe_message_size - session.parts_written, room);
  const CK_ULONG written = std::min(room, claim);
  fill(out, written, message_part(session.parts_written, written));
  *out_length = claim;
  return rv;
}

static CK_RV fuzz_C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
  open_session(handle, "C_DestroyObject");
  const std::string broken = module->record.destroyed(object);
  if (!broken.empty()) violation("C_DestroyObject", broken.c_str());
  return answer(CKR_OK);
}

static CK_RV fuzz_C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* attributes, CK_ULONG count) {
  SessionState& session = open_session(handle, "C_FindObjectsInit");
  if (session.searching) violation("C_FindObjectsInit", "a search is still active");
  touch_template(attributes, count);
  const CK_RV rv = answer(CKR_OK);
  session.searching = rv == CKR_OK;
  return rv;
}

static CK_RV fuzz_C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG room,
                                CK_ULONG* count) {
  const SessionState& session = open_session(handle, "C_FindObjects");
  if (!session.searching) violation("C_FindObjects", "no search is active");
  const CK_RV rv = answer(CKR_OK);
  const std::uint8_t decision = choice();
  CK_ULONG claim = 1;
  if (decision >= 0x80) {
    switch ((decision - 0x80U) % 8) {
      case 0: claim = 0; break;
      case 1: claim = room; break;
      case 2: claim = room + 1; break;
      case 3: claim = 2; break;
      case 4: claim = CK_UNAVAILABLE_INFORMATION; break;
      case 5: claim = any_ulong(); break;
      case 6: claim = module->input->ConsumeIntegralInRange<CK_ULONG>(0, 64); break;
      default: claim = 0x7FFFFFFF; break;
    }
  }
  const CK_ULONG written = std::min(room, claim);
  for (CK_ULONG index = 0; index < written; ++index) objects[index] = object_answer(fresh_object());
  *count = claim;
  return rv;
}

static CK_RV fuzz_C_FindObjectsFinal(CK_SESSION_HANDLE handle) {
  SessionState& session = open_session(handle, "C_FindObjectsFinal");
  if (!session.searching) violation("C_FindObjectsFinal", "no search is active");
  session.searching = false;
  return answer(CKR_OK);
}

static CK_RV fuzz_C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE, CK_ATTRIBUTE* attributes,
                                      CK_ULONG count) {
  open_session(handle, "C_GetAttributeValue");
  touch(attributes, count * sizeof(CK_ATTRIBUTE));
  const CK_RV rv = answer(CKR_OK);
  for (CK_ULONG index = 0; index < count; ++index) {
    CK_ATTRIBUTE& attribute = attributes[index];
    std::vector<CK_BYTE> value;
    if (attribute.type == CKA_MODULUS_BITS) {
      CK_ULONG bits = good_modulus_bits;
      const std::uint8_t decision = choice();
      if (decision >= 0x80) {
        static constexpr CK_ULONG sizes[] = {1024, 0, 4096, 2047, 8};
        const unsigned pick = (decision - 0x80U) % 6;
        bits = pick < 5 ? sizes[pick] : any_ulong();
      }
      value.resize(sizeof bits);
      std::memcpy(value.data(), &bits, sizeof bits);
    } else if (attribute.type == CKA_MODULUS) {
      value = modulus_value();
    } else if (attribute.type == CKA_PUBLIC_EXPONENT) {
      value = exponent_value();
    } else if (attribute.type == CKA_ID) {
      value.assign({'k', 'e', 'y', '-', '0', '0', '0', '1'});
    } else {
      value.assign(4, 0);
    }
    const CK_ULONG room = attribute.pValue != nullptr ? attribute.ulValueLen : 0;
    const CK_ULONG claim = length_answer(value.size(), room);
    if (attribute.pValue != nullptr) {
      const CK_ULONG written = std::min(room, claim);
      value.resize(std::max<std::size_t>(value.size(), written), 0);
      fill(static_cast<CK_BYTE*>(attribute.pValue), written, value);
    }
    attribute.ulValueLen = claim;
  }
  return rv;
}

}  // extern "C"

namespace {

// The table as the loader fills it; the optional entries in the order of
// the header's mask bits.
CryptokiFunctions module_table(std::uint16_t missing) {
  CryptokiFunctions table{};
  table.C_Initialize = fuzz_C_Initialize;
  table.C_Finalize = fuzz_C_Finalize;
  table.C_GetSlotList = fuzz_C_GetSlotList;
  table.C_GetSlotInfo = fuzz_C_GetSlotInfo;
  table.C_GetTokenInfo = fuzz_C_GetTokenInfo;
  const auto present = [missing](int bit) { return (missing & (1U << bit)) == 0; };
  if (present(0)) table.C_OpenSession = fuzz_C_OpenSession;
  if (present(1)) table.C_CloseSession = fuzz_C_CloseSession;
  if (present(2)) table.C_GetMechanismList = fuzz_C_GetMechanismList;
  if (present(3)) table.C_Login = fuzz_C_Login;
  if (present(4)) table.C_GenerateKeyPair = fuzz_C_GenerateKeyPair;
  if (present(5)) table.C_EncryptInit = fuzz_C_EncryptInit;
  if (present(6)) table.C_Encrypt = fuzz_C_Encrypt;
  if (present(7)) table.C_DecryptInit = fuzz_C_DecryptInit;
  if (present(8)) table.C_Decrypt = fuzz_C_Decrypt;
  if (present(9)) table.C_DecryptUpdate = fuzz_C_DecryptUpdate;
  if (present(10)) table.C_DecryptFinal = fuzz_C_DecryptFinal;
  if (present(11)) table.C_DestroyObject = fuzz_C_DestroyObject;
  if (present(12)) table.C_FindObjectsInit = fuzz_C_FindObjectsInit;
  if (present(13)) table.C_FindObjects = fuzz_C_FindObjects;
  if (present(14)) table.C_FindObjectsFinal = fuzz_C_FindObjectsFinal;
  if (present(15)) table.C_GetAttributeValue = fuzz_C_GetAttributeValue;
  table.C_GetSessionInfo = fuzz_C_GetSessionInfo;
  table.C_GetMechanismInfo = fuzz_C_GetMechanismInfo;
  return table;
}

}  // namespace

// Should a request above 64 MiB (far above what libFuzzer itself takes)
// reach the heap all the same, it comes back null, as from a heap that
// cannot serve it, instead of ending the run as out of memory.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every line the reporters print is flushed: make that cheap,
  // unless the tool's output is wanted (to look at one input).
  if (std::getenv("USBKEY_FUZZ_SHOW_OUTPUT") == nullptr && std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Module state{};
  state.input = &input;
  state.next_session = fresh_sessions_from;
  state.next_object = fresh_objects_from;
  module = &state;

  state.passes = input.ConsumeIntegralInRange<std::uint32_t>(1, 4);
  std::string pin = "123456";
  bool pin_given = true;
  switch (input.ConsumeIntegral<std::uint8_t>() % 4) {
    case 0: break;
    case 1: pin_given = false; break;
    case 2: pin.clear(); break;
    default: {
      const std::vector<char> bytes = input.ConsumeBytes<char>(longest_pin);
      pin.assign(bytes.begin(), bytes.end());
      break;
    }
  }
  const std::uint8_t mode = input.ConsumeIntegral<std::uint8_t>();
  const bool once = (mode & 1) != 0;
  static constexpr std::int32_t self_test_states[] = {digest_self_test_not_run, digest_self_test_passed,
                                                      digest_self_test_failed};
  const std::int32_t self_test = self_test_states[input.ConsumeIntegral<std::uint8_t>() % 3];
  const std::uint8_t heap = input.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t refuse_skip = heap > 0 ? heap - 1U : 0;
  const std::uint32_t refuse_count = heap > 0 ? 1U + input.ConsumeIntegral<std::uint8_t>() % 3 : 0;
  const std::uint16_t missing = input.ConsumeIntegral<std::uint8_t>() < 0xC0 ? 0 : input.ConsumeIntegral<std::uint16_t>();
  state.profile = input.ConsumeIntegral<std::uint8_t>();
  state.truthful = (mode & 4) != 0;
  if (state.truthful) {
    for (std::uint32_t pass = 0; pass < state.passes; ++pass) {
      TruthPass truth{};
      for (CK_SLOT_ID slot = 1; slot <= truth_slots; ++slot) truth.token[slot] = input.ConsumeIntegral<std::uint8_t>() % 4;
      const std::uint8_t trouble = input.ConsumeIntegral<std::uint8_t>();
      truth.trouble = trouble >= 0xC0 ? trouble & 0x07 : 0;
      state.truth.push_back(truth);
    }
  }

  CryptokiFunctions table = module_table(missing);
  if ((mode & 8) != 0) table.C_GetSessionInfo = nullptr;
  state.destroy_present = table.C_DestroyObject != nullptr;

  stop_requested.store(0);
  RunContext run;  // each input is a run of its own
  run.digest_self_test.state = self_test;
  run.heap.refuse(refuse_skip, refuse_count);
  const Reporter reporter = (mode & 2) != 0 ? json_reporter() : text_reporter(true);
  state.reporter = &reporter;
  const Reporter checked{nullptr, report_checked, reporter.keeps_identities};
  const WatchEnd end =
      watch_slots(table, run, 0, once, pin_given ? pin.c_str() : nullptr, state.truthful ? checked : reporter);
  if (state.truthful && end != WatchEnd::memory) check_pass_ended(state.passes_seen);

  if (!state.record.all_closed()) violation("watch_slots", "returned with a session still open");
  module = nullptr;
  return 0;
}
