// The scenario keywords for sessions, keys, the cipher and the mechanism
// list (see fake_load_scenario).
#include "fake_internal.h"

namespace {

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

bool read_length(std::istringstream& words, std::optional<CK_ULONG>& length) {
  CK_ULONG value = 0;
  if (!fake_read_ulong(words, value)) {
    return false;
  }
  length = value;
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

bool read_key_pair(std::istringstream& words) {
  CK_ULONG bits = 2048;
  std::optional<CK_ULONG> public_bits;
  std::optional<CK_ULONG> private_bits;
  std::optional<CK_ULONG> modulus_length;
  std::optional<FakeBytes> id;
  bool no_bits = false;
  bool session = false;
  std::string option;
  while (words >> option) {
    bool read = true;
    if (option == "bits") {
      read = fake_read_ulong(words, bits);
    } else if (option == "public_bits") {
      read = read_length(words, public_bits);
    } else if (option == "private_bits") {
      read = read_length(words, private_bits);
    } else if (option == "modulus_length") {
      read = read_length(words, modulus_length);
    } else if (option == "id") {
      read = read_bytes(words, id);
    } else if (option == "nobits") {
      no_bits = true;
    } else if (option == "session") {
      session = true;
    } else {
      read = false;
    }
    if (!read) {
      return false;
    }
  }
  FakeModule& fake = fake_module();
  FakeObject private_key = fake_rsa_key(CKO_PRIVATE_KEY, bits, id);
  FakeObject public_key = fake_rsa_key(CKO_PUBLIC_KEY, public_bits.value_or(bits), id);
  private_key.key_pair = public_key.key_pair = fake.next_key_pair++;
  if (private_bits) {
    private_key.attributes[CKA_MODULUS_BITS] = fake_ulong_bytes(*private_bits);
  }
  if (no_bits) {
    public_key.attributes.erase(CKA_MODULUS_BITS);
  }
  if (modulus_length) {
    public_key.attributes[CKA_MODULUS] = FakeBytes(*modulus_length, 0xC5);
  }
  if (session) {
    private_key.attributes[CKA_TOKEN] = public_key.attributes[CKA_TOKEN] = fake_bool_bytes(false);
  }
  fake_add_object(private_key);
  fake_add_object(public_key);
  return true;
}

bool read_public_keys(std::istringstream& words) {
  CK_ULONG count = 0;
  CK_ULONG bits = 2048;
  std::optional<FakeBytes> id;
  if (!fake_read_ulong(words, count)) {
    return false;
  }
  std::string option;
  while (words >> option) {
    if (!(option == "bits" ? fake_read_ulong(words, bits) : option == "id" && read_bytes(words, id))) {
      return false;
    }
  }
  for (CK_ULONG index = 0; index < count; ++index) {
    FakeObject key = fake_rsa_key(CKO_PUBLIC_KEY, bits, id);
    key.key_pair = fake_module().next_key_pair++;
    fake_add_object(key);
  }
  return true;
}

bool read_search(std::istringstream& words) {
  FakeSearchAnswer answer;
  std::string option;
  while (words >> option) {
    CK_ULONG* target = option == "init_rv"    ? &answer.init_rv
                       : option == "find_rv"  ? &answer.find_rv
                       : option == "final_rv" ? &answer.final_rv
                       : option == "extra"    ? &answer.extra_reported
                                              : nullptr;
    if (target == nullptr || !fake_read_ulong(words, *target)) {
      return false;
    }
  }
  fake_module().searches.push_back(answer);
  return true;
}

bool read_variant(std::istringstream& words) {
  std::string name;
  words >> name;
  const int index = name == "sha1" ? 0 : name == "sha256" ? 1 : name == "sha512" ? 2 : -1;
  if (index < 0) {
    return false;
  }
  FakeOaepVariant& variant = fake_module().oaep[index];
  std::string option;
  while (words >> option) {
    CK_RV rv = 0;
    const std::pair<const char*, CK_RV*> rvs[] = {
        {"encrypt_init_rv", &variant.encrypt_init_rv}, {"encrypt_rv", &variant.encrypt_rv},
        {"decrypt_rv", &variant.decrypt_rv},           {"update_rv", &variant.update_rv},
        {"final_rv", &variant.final_rv},               {"raw_init_rv", &variant.raw_init_rv},
        {"raw_rv", &variant.raw_rv},                   {"update_share", &variant.update_share},
    };
    const std::pair<const char*, std::optional<CK_ULONG>*> lengths[] = {
        {"encrypt_length", &variant.encrypt_length}, {"decrypt_length", &variant.decrypt_length},
        {"update_length", &variant.update_length},   {"final_length", &variant.final_length},
        {"raw_length", &variant.raw_length},
    };
    const std::pair<const char*, std::optional<FakeBytes>*> texts[] = {
        {"ciphertext", &variant.ciphertext},
        {"decrypt_bytes", &variant.decrypt_bytes},
        {"raw_bytes", &variant.raw_bytes},
    };
    const std::pair<const char*, bool*> flags[] = {
        {"decrypt_wrong", &variant.decrypt_wrong},
        {"multi_wrong", &variant.multi_wrong},
        {"raw_drop_zero", &variant.raw_drop_leading_zero},
    };
    bool read = false;
    for (const auto& [word, target] : rvs) {
      read = read || (option == word && fake_read_ulong(words, *target));
    }
    for (const auto& [word, target] : lengths) {
      read = read || (option == word && read_length(words, *target));
    }
    for (const auto& [word, target] : texts) {
      read = read || (option == word && read_bytes(words, *target));
    }
    for (const auto& [word, target] : flags) {
      if (option == word) {
        *target = read = true;
      }
    }
    if (option == "decrypt_init_rv" && fake_read_ulong(words, rv)) {
      variant.decrypt_init_rvs.push_back(rv);
      read = true;
    }
    if (!read) {
      return false;
    }
  }
  return true;
}

bool read_mechanism_list(std::istringstream& words) {
  FakeModule& fake = fake_module();
  std::string option;
  while (words >> option) {
    const bool read = option == "count_rv"   ? fake_read_ulong(words, fake.mechanism_count_rv)
                      : option == "list_rv"  ? fake_read_ulong(words, fake.mechanism_list_rv)
                      : option == "count"    ? read_length(words, fake.mechanism_count)
                      : option == "listed"   ? read_length(words, fake.mechanism_listed)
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
  std::vector<CK_ULONG> numbers;
  known = true;
  if (keyword == "open_session") {
    return fake_read_ulong(words, fake.open_session_rv);
  }
  if (keyword == "close_session") {
    return fake_read_ulong(words, fake.close_session_rv);
  }
  if (keyword == "login") {
    return fake_read_ulong(words, fake.login_rv);
  }
  if (keyword == "destroy") {
    return fake_read_ulong(words, fake.destroy_rv);
  }
  if (keyword == "generate" || keyword == "generate_reject" || keyword == "mechanisms") {
    if (!read_numbers(words, numbers)) {
      return false;
    }
    std::vector<CK_ULONG>& target = keyword == "generate"          ? fake.generate_rvs
                                    : keyword == "generate_reject" ? fake.generate_rejects
                                                                   : fake.mechanisms;
    target = numbers;
    return true;
  }
  if (keyword == "generate_zero_public") {
    fake.generate_zero_public = true;
    return !(words >> word);
  }
  if (keyword == "generate_id") {
    return read_bytes(words, fake.generate_id);
  }
  if (keyword == "key_pair") {
    return read_key_pair(words);
  }
  if (keyword == "public_keys") {
    return read_public_keys(words);
  }
  if (keyword == "search") {
    return read_search(words);
  }
  if (keyword == "variant") {
    return read_variant(words);
  }
  if (keyword == "mechanism_list") {
    return read_mechanism_list(words);
  }
  if (keyword == "lenient_operations") {
    fake.strict_operations = false;
    return !(words >> word);
  }
  if (keyword == "no_history") {
    fake.keep_history = false;
    return !(words >> word);
  }
  if (keyword == "log_invariants") {
    fake.log_invariants = true;
    if (words >> word) {
      fake.log_invariants_destroy_present = false;
      return word == "nodestroy" && !(words >> word);
    }
    return true;
  }
  known = false;
  return true;
}
