#include "app/command_line.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/version.h"
#include "cryptoki/module_loader.h"
#include "platform/platform.h"

namespace {

bool word_is(const char* word, const char* short_form, const char* long_form) {
  return std::strcmp(word, short_form) == 0 || std::strcmp(word, long_form) == 0;
}

bool starts_with(const char* word, const char* head) {
  return std::strncmp(word, head, std::strlen(head)) == 0;
}

// The value written in the same word as the option that takes it:
// "--pin=VALUE" or "-pVALUE" (`long_form` is "--pin"). Null when the word is
// neither. A short form's value may not begin with '=', and "-pin..." or
// "-interval..." is the long option written with one dash, not the short
// one with "in..." or "nterval..." as its value: both are unknown options,
// so that a PIN typed as "-pin 1234" is never tried as "in".
const char* joined_value(const char* word, const char* short_form, const char* long_form) {
  const std::size_t long_length = std::strlen(long_form);
  if (std::strncmp(word, long_form, long_length) == 0 && word[long_length] == '=') {
    return word + long_length + 1;
  }
  const bool long_name_with_one_dash = starts_with(word + 1, long_form + 2);
  if (starts_with(word, short_form) && word[2] != '\0' && word[2] != '=' && !long_name_with_one_dash) {
    return word + 2;
  }
  return nullptr;
}

bool starts_with_ignoring_case(const char* word, const char* head) {
  for (; *head != '\0'; ++word, ++head) {
    const char letter = *word >= 'A' && *word <= 'Z' ? static_cast<char>(*word - 'A' + 'a') : *word;
    if (letter != *head) {
      return false;
    }
  }
  return true;
}

// How many leading bytes of an unknown option may be shown: all of them
// but for what may be a PIN. The rest of a word that begins as a PIN
// option, whatever its case, is never shown ("-P1234" shows "-P",
// "-pin1234" "-pin", "--PIN=1234" "--PIN=", "--pin1234=5" "--pin"), nor,
// in any other word, what follows '='. What is hidden is shown as "***"
// whatever its length.
std::size_t shown_length(const char* word) {
  std::size_t pin_prefix = 0;
  if (starts_with_ignoring_case(word, "--pin")) {
    pin_prefix = 5;
  } else if (starts_with_ignoring_case(word, "-pin")) {
    pin_prefix = 4;
  } else if (starts_with_ignoring_case(word, "-p")) {
    pin_prefix = 2;
  }
  if (pin_prefix != 0) {
    return word[pin_prefix] == '=' ? pin_prefix + 1 : pin_prefix;
  }
  const char* equals = std::strchr(word, '=');
  return equals != nullptr ? static_cast<std::size_t>(equals - word) + 1 : std::strlen(word);
}

int missing_value(const char* long_form, const char* program_name) {
  console_printf("[!] Missing value for %s\n", long_form);
  show_usage(program_name);
  return exit_usage;
}

int unknown_option(const char* word, const char* program_name) {
  const std::size_t shown = shown_length(word);
  console_printf("[!] Unknown option: %.*s%s\n", static_cast<int>(shown), word, word[shown] != '\0' ? "***" : "");
  show_usage(program_name);
  return exit_usage;
}

void set_interval(RunOptions& options, const char* text) {
  const std::uint32_t value = convert_interval_value(text);
  if (value == 0) {
    options.interval_ms = default_interval_ms;
  } else {
    options.interval_ms = value > max_interval_ms ? max_interval_ms : value;
  }
}

}  // namespace

std::uint32_t convert_interval_value(const char* text) {
  // strtoull gives the same answer on every platform; the 32-bit reduction
  // below is what a 32-bit strtoul does.
  constexpr unsigned long long limit = 0xFFFFFFFFULL;
  const char* digits = text;
  while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) {
    ++digits;
  }
  const bool negative = *digits == '-';
  if (*digits == '-' || *digits == '+') {
    ++digits;
  }
  if (*digits < '0' || *digits > '9') {
    return 0;
  }
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits, nullptr, 10);
  if (errno == ERANGE || magnitude > limit) {
    return static_cast<std::uint32_t>(limit);
  }
  const auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0U - value) : value;
}

int parse_command_line(int argc, char** argv, RunOptions& options) {
  const char* program_name = argc > 0 ? argv[0] : "usbkey-watch";
  options = RunOptions{default_module_path, default_interval_ms, false, nullptr, false, false};

  bool options_ended = false;
  for (int index = 1; index < argc; ++index) {
    const char* word = argv[index];
    const char* value = nullptr;
    if (options_ended || word[0] != '-' || word[1] == '\0') {
      // A plain word, a lone "-", or any word after "--".
      options.module_path = word;
    } else if (std::strcmp(word, "--") == 0) {
      options_ended = true;
    } else if (word_is(word, "-n", "--once")) {
      options.once = true;
    } else if (word_is(word, "-j", "--json")) {
      options.json = true;
    } else if (word_is(word, "-d", "--details")) {
      options.details = true;
    } else if (word_is(word, "-i", "--interval")) {
      if (index + 1 >= argc) {
        return missing_value("--interval", program_name);
      }
      set_interval(options, argv[++index]);
    } else if ((value = joined_value(word, "-i", "--interval")) != nullptr) {
      set_interval(options, value);
    } else if (word_is(word, "-p", "--pin")) {
      if (index + 1 >= argc) {
        return missing_value("--pin", program_name);
      }
      options.pin = argv[++index];
    } else if ((value = joined_value(word, "-p", "--pin")) != nullptr) {
      options.pin = value;
    } else if (word_is(word, "-h", "--help")) {
      show_usage(program_name);
      return 0;
    } else if (word_is(word, "-V", "--version")) {
      console_printf("%s\n", version_line());
      return 0;
    } else {
      return unknown_option(word, program_name);
    }
  }
  return parse_continue;
}

void settle_pin(RunOptions& options, const char* environment_pin) {
  if (options.pin == nullptr) {
    options.pin = environment_pin;
  }
}

bool waits_for_enter_at_exit(const RunOptions& options) {
  return !options.json && platform_console_is_own();
}

const char* default_module_words() {
  switch (platform_default_module.kind) {
    case DefaultModuleKind::vendor_module:
      return "same dir as this program, or in PATH";
    case DefaultModuleKind::p11kit_proxy:
      return "p11-kit's proxy: every module registered with p11-kit";
  }
  return "";
}

void show_usage(const char* program_name) {
  console_printf("Usage: %s [options] [PKCS#11 library path]\n", program_name);
  console_printf("  -n, --once          detect once and exit\n");
  console_printf("  -i, --interval <ms> polling interval in milliseconds (default %lu)\n",
                 static_cast<unsigned long>(default_interval_ms));
  console_printf("  -p, --pin <PIN>     user PIN for OAEP functional probe (or env USBKEY_PIN)\n");
  console_printf("  -j, --json          print JSON Lines events instead of text\n");
  console_printf("  -d, --details       add each token's PIN state, reader, flags and limits\n");
  console_printf("  -V, --version       show the version, build and commit\n");
  console_printf("  -h, --help          show this help\n");
  console_printf("  --                  ends the options (a library named -x: -- -x, or ./-x)\n");
  console_printf("  Joined values work too: -i500, --interval=500, -p<PIN>, --pin=<PIN>\n");
  console_printf("  Default library: %s (%s)\n", default_module_path, default_module_words());
}
