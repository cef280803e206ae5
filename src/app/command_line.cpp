#include "app/command_line.h"

#include <cerrno>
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

int missing_value(const char* long_form, const char* program_name) {
  console_printf("[!] Missing value for %s\n", long_form);
  show_usage(program_name);
  return 2;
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

  for (int index = 1; index < argc; ++index) {
    const char* word = argv[index];
    if (word_is(word, "-n", "--once")) {
      options.once = true;
    } else if (word_is(word, "-j", "--json")) {
      options.json = true;
    } else if (word_is(word, "-d", "--details")) {
      options.details = true;
    } else if (word_is(word, "-i", "--interval")) {
      if (index + 1 >= argc) {
        return missing_value("--interval", program_name);
      }
      const std::uint32_t value = convert_interval_value(argv[++index]);
      if (value == 0) {
        options.interval_ms = default_interval_ms;
      } else {
        options.interval_ms = value > max_interval_ms ? max_interval_ms : value;
      }
    } else if (word_is(word, "-p", "--pin")) {
      if (index + 1 >= argc) {
        return missing_value("--pin", program_name);
      }
      options.pin = argv[++index];
    } else if (word_is(word, "-h", "--help")) {
      show_usage(program_name);
      return 0;
    } else if (word_is(word, "-V", "--version")) {
      console_printf("%s\n", version_line());
      return 0;
    } else {
      options.module_path = word;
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
  console_printf("  Default library: %s (%s)\n", default_module_path, default_module_words());
}
