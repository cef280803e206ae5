// The scenario keywords for the probe: the login, the mechanism list, the
// OAEP variants and the fake's own record (see fake_load_scenario).
#include "fake_internal.h"

namespace {

// Turns one scenario line, already split into its keyword and the words after it, into settings of
// the shared fake_module() state. fake_read_probe_setting picks the setting by keyword and leaves
// variants and number lists to the helpers. Its return value says whether the line was well
// formed, while known says whether the keyword belongs here at all.
FakeBytes bytes_of(const std::string& text) {
  return FakeBytes(text.begin(), text.end());
}

bool read_bytes(std::istringstream& words, std::optional<FakeBytes>& bytes) {
  std::string text;
  if (!fake_read_text(words, text)) {
    return false;
  }
  bytes = bytes_of(text);
  return true;
}

// The rest of the line as numbers, at least one.
bool read_numbers(std::istringstream& words, std::vector<CK_ULONG>& numbers) {
  std::string word;
  while (words >> word) {
    CK_ULONG value = 0;
    if (!fake_parse_ulong(word, value)) {
      return false;
    }
    numbers.push_back(value);
  }
  return !numbers.empty();
}

bool read_variant(std::istringstream& words) {
  std::string name;
  words >> name;
  // The result indexes the oaep array; an unknown or absent name gives -1 and is refused before
  // any indexing.
  const int index = name == "sha1" ? 0 : name == "sha256" ? 1 : name == "sha512" ? 2 : -1;
  if (index < 0) {
    return false;
  }
  FakeOaepVariant& variant = fake_module().oaep[index];
  std::string option;
  while (words >> option) {
    // An unknown option counts as a failed read and ends the line, with the options before it
    // already stored.
    const bool read = option == "encrypt_init_rv" ? fake_read_ulong(words, variant.encrypt_init_rv)
                      : option == "ciphertext"    ? read_bytes(words, variant.ciphertext)
                                                  : false;
    if (!read) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool fake_read_probe_setting(const std::string& keyword, std::istringstream& words, bool& known) {
  FakeModule& fake = fake_module();
  std::string word;
  known = true;
  if (keyword == "login") {
    return fake_read_ulong(words, fake.login_rv);
  }
  if (keyword == "mechanisms") {
    std::vector<CK_ULONG> numbers;
    if (!read_numbers(words, numbers)) {
      return false;
    }
    // Replaced only after the whole list has parsed, so a bad number leaves the earlier list in
    // place.
    fake.mechanisms = numbers;
    return true;
  }
  if (keyword == "variant") {
    return read_variant(words);
  }
  if (keyword == "oaep_sha1_always" || keyword == "decrypt_mask_sha1" || keyword == "encrypt_sha1_lenient") {
    (keyword == "oaep_sha1_always"    ? fake.oaep_sha1_always
     : keyword == "decrypt_mask_sha1" ? fake.decrypt_mask_sha1
                                      : fake.encrypt_sha1_lenient) = true;
    // A leftover word makes the line malformed, though the flag is already set by then.
    return !(words >> word);
  }
  if (keyword == "no_history") {
    fake.keep_history = false;
    return !(words >> word);
  }
  if (keyword == "prints_to_stdout") {
    fake.prints_to_stdout = true;
    return !(words >> word);
  }
  if (keyword == "log_invariants") {
    fake.log_invariants = true;
    return !(words >> word);
  }
  // Returning true with known false marks a keyword that is not handled here, as opposed to a
  // malformed line.
  known = false;
  return true;
}
