/*
 * Keeps the fake's one shared state, fills it from a scenario file and records into it what
 * callers do. fake_load_scenario goes through the file line by line and picks a reader by the
 * first word; pass, slot and token lines have readers here, and words it does not know go to
 * fake_read_probe_setting. Line order matters, since a slot line joins the latest pass. Loading
 * adds to the state already there, so fake_reset has to come first when a fresh start is wanted.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fake_internal.h"

namespace {

FakeModule state;

// Reads the options of one pass line in any order. The pass is appended only after the whole line
// has been read, so a bad line adds none.
bool read_pass(std::istringstream& words) {
  FakePass pass;
  std::string option;
  while (words >> option) {
    if (option == "count_rv") {
      if (!fake_read_ulong(words, pass.count_rv)) return false;
    } else if (option == "list_rv") {
      if (!fake_read_ulong(words, pass.list_rv)) return false;
    } else if (option == "count") {
      CK_ULONG claimed = 0;
      if (!fake_read_ulong(words, claimed)) return false;
      pass.count_claimed = claimed;
    } else if (option == "extra") {
      if (!fake_read_ulong(words, pass.extra_reported)) return false;
    } else if (option == "slot_added") {
      pass.slots_added = 1;
      // The number after slot_added is optional, so the position is kept in case the next word
      // turns out to be another option.
      std::streampos before = words.tellg();
      if (!fake_read_ulong(words, pass.slots_added)) {
        // The failed parse has already overwritten the value, so the 1 is set again. With
        // "slot_added interrupt" the read takes "interrupt" and stores 0; rewinding then lets the
        // loop see "interrupt" as an option.
        pass.slots_added = 1;
        words.clear();
        words.seekg(before);
      }
    } else if (option == "sessions_dropped") {
      pass.sessions_dropped = true;
    } else if (option == "session_info_rv") {
      if (!fake_read_ulong(words, pass.session_info_rv)) return false;
    } else if (option == "interrupt") {
      pass.interrupt = true;
    } else {
      return false;
    }
  }
  state.passes.push_back(pass);
  return true;
}

bool read_slot(std::istringstream& words) {
  // A slot belongs to the pass line above it; without one there is nothing to attach it to, and
  // back() below would be undefined.
  if (state.passes.empty()) {
    return false;
  }
  FakeSlot slot;
  if (!fake_read_ulong(words, slot.id)) {
    return false;
  }
  std::string option;
  while (words >> option) {
    if (option == "notoken") {
      slot.token_present = false;
    } else if (option == "info_rv") {
      if (!fake_read_ulong(words, slot.slot_info_rv)) return false;
    } else if (option == "holds") {
      if (!fake_read_ulong(words, slot.token)) return false;
    } else {
      return false;
    }
  }
  state.passes.back().slots.push_back(slot);
  return true;
}

bool read_token(std::istringstream& words) {
  CK_SLOT_ID slot = 0;
  if (!fake_read_ulong(words, slot)) {
    return false;
  }
  auto found = state.tokens.find(slot);
  // A second line for the same number changes the token already stored and keeps its other fields;
  // only a new number starts from the defaults. Both branches yield the map's own entry, so the
  // options below write straight into it.
  FakeToken& token = found != state.tokens.end() ? found->second : (state.tokens[slot] = fake_default_token(slot));
  std::string option;
  while (words >> option) {
    std::string text;
    CK_ULONG number = 0;
    // The value is read inside the condition. When it is missing or malformed, no later branch
    // matches the option either, and the final else rejects the line.
    if (option == "label" && fake_read_text(words, text)) {
      fake_set_field(token.info.label, sizeof token.info.label, text);
    } else if (option == "vendor" && fake_read_text(words, text)) {
      fake_set_field(token.info.manufacturerID, sizeof token.info.manufacturerID, text);
    } else if (option == "model" && fake_read_text(words, text)) {
      fake_set_field(token.info.model, sizeof token.info.model, text);
    } else if (option == "serial" && fake_read_text(words, text)) {
      fake_set_field(token.info.serialNumber, sizeof token.info.serialNumber, text);
    } else if (option == "firmware" && fake_read_text(words, text)) {
      // Both sides of the first dot must be numbers: "2.10" gives major 2 and minor 10, while "2"
      // and "2." are refused.
      const std::size_t dot = text.find('.');
      CK_ULONG major = 0;
      CK_ULONG minor = 0;
      if (dot == std::string::npos || !fake_parse_ulong(text.substr(0, dot), major) ||
          !fake_parse_ulong(text.substr(dot + 1), minor)) {
        return false;
      }
      token.info.firmwareVersion = CK_VERSION{static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)};
    } else if (option == "flags" && fake_read_ulong(words, number)) {
      token.info.flags = number;
    } else if (option == "info_rv" && fake_read_ulong(words, number)) {
      token.info_rv = number;
    } else if (option == "info_delay" && fake_read_ulong(words, number)) {
      token.info_delay_ms = static_cast<std::uint32_t>(number);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool fake_parse_ulong(const std::string& word, CK_ULONG& value) {
  if (word.empty()) {
    return false;
  }
  char* end = nullptr;
  // Base 0 lets the prefix choose the notation: "16", "0x10" and "020" all give 16. The whole word
  // must be used up, so "12x" fails, yet value has then already become 12. Callers must not rely
  // on value being untouched after a failure.
  value = std::strtoul(word.c_str(), &end, 0);
  return *end == '\0';
}

// Reads one text value: a word, "a quoted text" or hex:4142...
bool fake_read_text(std::istringstream& words, std::string& text) {
  std::string word;
  if (!(words >> word)) {
    return false;
  }
  if (word.rfind("hex:", 0) == 0) {
    const std::string digits = word.substr(4);
    // Two digits make one byte, so "hex:4142" gives "AB", and "hex:" alone gives an empty text.
    // This form can carry bytes that the word and quoted forms cannot, such as a zero byte.
    if (digits.size() % 2 != 0) {
      return false;
    }
    text.clear();
    for (std::size_t index = 0; index < digits.size(); index += 2) {
      CK_ULONG byte = 0;
      if (!fake_parse_ulong("0x" + digits.substr(index, 2), byte)) {
        return false;
      }
      text.push_back(static_cast<char>(byte));
    }
    return true;
  }
  if (word[0] == '"') {
    text = word.substr(1);
    // The word stopped at the first space, so the rest is taken one character at a time, which
    // keeps spaces as written. For "My Token" in quotes, text starts as My and grows up to the
    // closing quote. The line's end before that quote is a failure.
    while (text.empty() || text.back() != '"') {
      int next = words.get();
      if (next == EOF) {
        return false;
      }
      text.push_back(static_cast<char>(next));
    }
    text.pop_back();
    return true;
  }
  text = word;
  return true;
}

bool fake_read_ulong(std::istringstream& words, CK_ULONG& value) {
  std::string word;
  return static_cast<bool>(words >> word) && fake_parse_ulong(word, value);
}

FakeModule& fake_module() {
  return state;
}

// Everything goes back to its defaults, recorded calls, violations, passes and tokens included.
// Only the log path survives, because it comes from outside the scenario.
void fake_reset() {
  const std::string log_path = state.log_path;
  state = FakeModule{};
  state.log_path = log_path;
}

void fake_record(const std::string& call) {
  if (state.keep_history) {
    state.calls.push_back(call);
  }
  if (!state.log_path.empty()) {
    // Binary mode: the same bytes on every platform.
    if (std::FILE* log = std::fopen(state.log_path.c_str(), "ab")) {
      std::fprintf(log, "%s\n", call.c_str());
      std::fclose(log);
    }
  }
}

void fake_print_to_standard_output(const std::string& call) {
  if (!state.prints_to_stdout) {
    return;
  }
  std::printf("fake module: %s\n", call.c_str());
  // Without the flush, the C library could still hold its line in a buffer when the next statement
  // writes past it, and the two lines could come out in the wrong order.
  std::fflush(stdout);
  fake_write_standard_output("fake module (system): " + call + "\n");
}

void fake_violation(const std::string& what) {
  state.violations.push_back(what);
}

std::string fake_hex(CK_ULONG value) {
  // A 64-bit value needs 19 characters at most: "0x", 16 digits and the ending null.
  char text[32];
  std::snprintf(text, sizeof text, "0x%lX", value);
  return text;
}

// Fills a fixed-width field padded with blanks and with no ending null, as Cryptoki has it. Longer
// text is cut at size; "SN3" in the 16-byte serial number is followed by 13 spaces.
void fake_set_field(unsigned char* field, std::size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

FakeToken fake_default_token(CK_SLOT_ID slot) {
  FakeToken token;
  fake_set_field(token.info.label, sizeof token.info.label, "Fake Token");
  fake_set_field(token.info.manufacturerID, sizeof token.info.manufacturerID, "Fake Vendor");
  fake_set_field(token.info.model, sizeof token.info.model, "Fake Model");
  // The number goes into the serial so that default tokens can be told apart; their other fields
  // are the same.
  fake_set_field(token.info.serialNumber, sizeof token.info.serialNumber, "SN" + std::to_string(slot));
  token.info.firmwareVersion = CK_VERSION{1, 0};
  token.info.hardwareVersion = CK_VERSION{1, 0};
  token.info.flags = fake_everyday_token_flags;
  token.info.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  token.info.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  token.info.ulMinPinLen = 4;
  token.info.ulMaxPinLen = 64;
  token.info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  token.info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  token.info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  token.info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  return token;
}

bool fake_load_scenario(const char* path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::string("cannot open scenario ") + path;
    return false;
  }
  std::string line;
  int line_number = 0;
  while (std::getline(file, line)) {
    ++line_number;
    // The file is opened in binary mode, so a line ending of CR LF leaves its CR here. It would
    // otherwise become part of the last word and spoil a number.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword) || keyword[0] == '#') {
      continue;
    }
    CK_ULONG value = 0;
    bool known = false;
    if (keyword == "initialize") {
      known = fake_read_ulong(words, state.initialize_rv);
    } else if (keyword == "finalize") {
      known = fake_read_ulong(words, state.finalize_rv);
    } else if (keyword == "initialize_delay") {
      known = fake_read_ulong(words, value);
      state.initialize_delay_ms = static_cast<std::uint32_t>(value);
    } else if (keyword == "pass") {
      known = read_pass(words);
    } else if (keyword == "slot") {
      known = read_slot(words);
    } else if (keyword == "token") {
      known = read_token(words);
    } else {
      bool probe_keyword = false;
      // Both results are needed: a keyword nobody knows must fail just like a known one whose line
      // cannot be read.
      known = fake_read_probe_setting(keyword, words, probe_keyword) && probe_keyword;
    }
    if (!known) {
      // The state keeps what earlier lines set, so after a failure it is only partly loaded.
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
    // A recorded call is its name, alone or followed by a space and details. Checking the next
    // character keeps "C_Decrypt" from also counting "C_DecryptInit". Calls made while
    // keep_history was off are not in the list and so not counted.
    if (call.compare(0, length, name) == 0 && (call.size() == length || call[length] == ' ')) {
      ++count;
    }
  }
  return count;
}

void fake_fill_functions(CryptokiFunctions& functions) {
  // The values are matched by position, so their order must be that of the members of
  // CryptokiFunctions. Swapping two of the same type, such as fake_C_EncryptInit and
  // fake_C_DecryptInit, would still compile and send calls to the wrong function.
  functions = CryptokiFunctions{
      fake_C_Initialize,    fake_C_Finalize,         fake_C_GetSlotList,     fake_C_GetSlotInfo,
      fake_C_GetTokenInfo,  fake_C_OpenSession,      fake_C_CloseSession,    fake_C_GetMechanismList,
      fake_C_Login,         fake_C_GenerateKeyPair,  fake_C_EncryptInit,     fake_C_Encrypt,
      fake_C_DecryptInit,   fake_C_Decrypt,          fake_C_DecryptUpdate,   fake_C_DecryptFinal,
      fake_C_DestroyObject, fake_C_FindObjectsInit,  fake_C_FindObjects,     fake_C_FindObjectsFinal,
      fake_C_GetAttributeValue, fake_C_GetSessionInfo, fake_C_GetMechanismInfo,
  };
}
