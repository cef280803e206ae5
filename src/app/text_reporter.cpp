#include "app/text_reporter.h"

#include <cstdio>
#include <cstring>
#include <variant>

#include "app/command_line.h"
#include "app/console.h"
#include "app/load_words.h"
#include "app/token_words.h"
#include "cryptoki/module_loader.h"
#include "cryptoki/rv_names.h"
#include "probe/oaep_probe.h"
#include "watch/token_report.h"

namespace {

constexpr const char* oaep_label = "OAEP Algorithm";
constexpr CK_ULONG demo_bytes_shown = 24;

void print_field_text(const char* name, const char* text) {
  console_printf("  %-16s %s\n", name, text[0] == '\0' ? "(empty)" : text);
}

// --- The details lines (--details) -------------------------------------------

// Room for every flag name of a table, commas and the unnamed bits.
constexpr std::size_t flags_text_size = 640;
// A CK_ULONG in decimal, "unknown" or "unlimited".
constexpr std::size_t counter_text_size = 24;
// The longest details value but the flags.
constexpr std::size_t details_line_size = 256;

void print_detail(const char* name, const char* text) {
  console_printf("  %-16s %s\n", name, text);
}

// The names of the flags set, ", " between them, then the bits without a
// name in hex; "none" for no flag.
void flags_text(const FlagTable& table, CK_FLAGS flags, char* text, std::size_t size) {
  std::size_t used = 0;
  text[0] = '\0';
  const auto append = [text, size, &used](const char* piece) {
    const int written = std::snprintf(text + used, size - used, "%s%s", used > 0 ? ", " : "", piece);
    if (written > 0) {
      used += static_cast<std::size_t>(written) < size - used ? static_cast<std::size_t>(written) : size - used - 1;
    }
  };
  for (std::size_t index = 0; index < table.count; ++index) {
    if ((flags & table.rows[index].flag) != 0) {
      append(table.rows[index].text);
    }
  }
  const CK_FLAGS unnamed = unnamed_flags(table, flags);
  if (unnamed != 0) {
    char bits[counter_text_size + 16];
    std::snprintf(bits, sizeof bits, "other bits 0x%lX", unnamed);
    append(bits);
  }
  if (used == 0) {
    append("none");
  }
}

void counter_text(CK_ULONG value, bool may_be_unlimited, char (&text)[counter_text_size]) {
  switch (counter_kind(value, may_be_unlimited)) {
    case CounterKind::number:
      std::snprintf(text, sizeof text, "%lu", value);
      return;
    case CounterKind::unavailable:
      std::snprintf(text, sizeof text, "unknown");
      return;
    case CounterKind::unlimited:
      std::snprintf(text, sizeof text, "unlimited");
      return;
  }
}

// "user PIN locked", "user PIN: 1 try left", ...; "; to be changed" after
// any but the plain state, which it replaces.
void pin_state_text(const char* who, const PinFlags& pin, char (&text)[details_line_size]) {
  const char* state = "OK";
  if (!pin.initialized) {
    state = "not set";
  } else if (pin.locked) {
    state = "locked";
  } else if (pin.final_try) {
    state = ": 1 try left";
  } else if (pin.count_low) {
    state = ": a wrong PIN was entered since the last login";
  }
  const bool plain = pin.initialized && !pin.locked && !pin.final_try && !pin.count_low;
  if (plain && pin.to_be_changed) {
    std::snprintf(text, sizeof text, "%s PIN to be changed", who);
    return;
  }
  std::snprintf(text, sizeof text, "%s PIN%s%s%s", who, state[0] == ':' ? "" : " ", state,
                pin.to_be_changed ? "; to be changed" : "");
}

// Two counters where the first may not exceed the second: "<before><first>
// <between><second><after>", then `disorder` when the first does; "unknown"
// when the module gave neither.
struct PairWords {
  const char* before;
  const char* between;
  const char* after;
  const char* disorder;
};
constexpr PairWords memory_words{"free ", " of ", " bytes", " (more free than in all, as the module gave it)"};
constexpr PairWords pin_length_words{"", " to ", "", " (out of order)"};

void pair_text(CK_ULONG first, CK_ULONG second, const PairWords& words, char (&text)[details_line_size]) {
  if (first == CK_UNAVAILABLE_INFORMATION && second == CK_UNAVAILABLE_INFORMATION) {
    std::snprintf(text, sizeof text, "unknown");
    return;
  }
  char first_text[counter_text_size];
  char second_text[counter_text_size];
  counter_text(first, false, first_text);
  counter_text(second, false, second_text);
  std::snprintf(text, sizeof text, "%s%s%s%s%s%s", words.before, first_text, words.between, second_text, words.after,
                out_of_order(first, second) ? words.disorder : "");
}

void sessions_text(const TokenDetails& details, char (&text)[details_line_size]) {
  char open[counter_text_size];
  char most[counter_text_size];
  char open_rw[counter_text_size];
  char most_rw[counter_text_size];
  counter_text(details.open_sessions, false, open);
  counter_text(details.max_sessions, true, most);
  counter_text(details.open_rw_sessions, false, open_rw);
  counter_text(details.max_rw_sessions, true, most_rw);
  std::snprintf(text, sizeof text, "%s open of %s; read-write %s open of %s", open, most, open_rw, most_rw);
}

void mechanism_text(const MechanismFacts& facts, char (&text)[flags_text_size]) {
  switch (facts.answer) {
    case MechanismAnswer::not_asked:
      std::snprintf(text, sizeof text, "unknown (the module has no C_GetMechanismInfo)");
      return;
    case MechanismAnswer::failed: {
      char failure[call_failure_text_size];
      describe_call_failure("C_GetMechanismInfo", facts.rv, failure, sizeof failure);
      std::snprintf(text, sizeof text, "unknown (%s)", failure);
      return;
    }
    case MechanismAnswer::not_offered:
      std::snprintf(text, sizeof text, "not offered");
      return;
    case MechanismAnswer::offered:
      break;
  }
  char sizes[details_line_size];
  if (facts.min_key_size == 0 && facts.max_key_size == 0) {
    std::snprintf(sizes, sizeof sizes, "no key sizes given");
  } else {
    std::snprintf(sizes, sizeof sizes, "%lu to %lu bits%s", facts.min_key_size, facts.max_key_size,
                  facts.min_key_size > facts.max_key_size ? " (out of order)" : "");
  }
  if (rsa_sizes_look_like_bytes(facts)) {
    const std::size_t used = std::strlen(sizes);
    if (facts.min_key_size <= facts.max_key_size) {
      std::snprintf(sizes + used, sizeof sizes - used, " (likely bytes: %lu to %lu bits)", facts.min_key_size * 8,
                    facts.max_key_size * 8);
    } else {
      std::snprintf(sizes + used, sizeof sizes - used, " (likely bytes)");
    }
  }
  // The four flags of the table alone: a mechanism's others say nothing here.
  char flags[details_line_size];
  flags_text(mechanism_flag_words, facts.flags & ~unnamed_flags(mechanism_flag_words, facts.flags), flags,
             sizeof flags);
  std::snprintf(text, sizeof text, "%s; %s", sizes, flags);
}

// The details lines, after the identity's: the PIN's state first, then the
// reader, then the rest.
void print_details(const TokenDetails& details) {
  char line[details_line_size];
  char long_line[flags_text_size];
  char version[firmware_text_size];
  char other_version[firmware_text_size];
  pin_state_text("user", user_pin_flags(details.flags), line);
  print_detail("PIN state", line);
  pin_state_text("SO", so_pin_flags(details.flags), line);
  print_detail("SO PIN state", line);

  const ReaderFacts& reader = details.reader;
  if (!reader.known) {
    print_detail("Reader", "unknown");
  } else {
    std::snprintf(line, sizeof line, "%s (%s)", reader.description[0] == '\0' ? "(empty)" : reader.description,
                  reader.manufacturer[0] == '\0' ? "(empty)" : reader.manufacturer);
    print_detail("Reader", line);
    flags_text(slot_flag_words, reader.flags, long_line, sizeof long_line);
    print_detail("Reader flags", long_line);
    version_text(reader.hardware_version, version);
    version_text(reader.firmware_version, other_version);
    std::snprintf(line, sizeof line, "HW %s, FW %s", version, other_version);
    print_detail("Reader versions", line);
  }

  flags_text(token_flag_words, details.flags, long_line, sizeof long_line);
  print_detail("Token flags", long_line);
  pair_text(details.min_pin_length, details.max_pin_length, pin_length_words, line);
  print_detail("PIN length", line);
  sessions_text(details, line);
  print_detail("Sessions", line);
  pair_text(details.free_public_memory, details.total_public_memory, memory_words, line);
  print_detail("Public memory", line);
  pair_text(details.free_private_memory, details.total_private_memory, memory_words, line);
  print_detail("Private memory", line);
  version_text(details.hardware_version, version);
  std::snprintf(line, sizeof line, "HW %s", version);
  print_detail("Token hardware", line);
  if ((details.flags & CKF_CLOCK_ON_TOKEN) != 0) {
    print_detail("Token clock", details.clock[0] == '\0' ? "(empty)" : details.clock);
  }
  mechanism_text(details.key_pair_generation, long_line);
  print_detail("RSA key pair gen", long_line);
  mechanism_text(details.oaep, long_line);
  print_detail("RSA-OAEP", long_line);
}

void print_demo(const ProbeResult& result) {
  console_printf("  OAEP encrypt/decrypt demo (RSA-%lu):\n", probe_modulus_bits);
  console_printf("    %-12s \"%s\" (%lu bytes)\n", "input", reinterpret_cast<const char*>(probe_message),
                 probe_message_size);
  console_printf("    %-12s", "ciphertext");
  CK_ULONG shown = result.demo_length < demo_bytes_shown ? result.demo_length : demo_bytes_shown;
  for (CK_ULONG index = 0; index < shown; ++index) {
    console_printf("%02X", static_cast<unsigned>(result.demo_ciphertext[index]));
  }
  if (result.demo_length > demo_bytes_shown) {
    console_printf("...");
  }
  console_printf("  (%lu bytes)\n", result.demo_length);
  console_printf("    %-12s MATCH - decrypt equals input, OAEP encrypt/decrypt OK\n", "result");
}

// A help-desk line: two spaces before it, the newline after it.
void print_line(void* /*context*/, const char* format, std::va_list arguments) {
  console_printf("  ");
  console_vprintf(format, arguments);
  console_printf("\n");
}

// One overload per fact: a fact without one does not compile.

void say(const RunStarted& fact) {
  console_printf("PKCS#11 library: %s\n", fact.module_path);
}

void say(const LoadFailed& fact) {
  LoadReasonWords reason;
  load_reason_words(fact, reason);
  console_printf("[!] Failed to load PKCS#11 library: %s (%s%s)\n", fact.path, reason.pieces[0], reason.pieces[1]);
  console_printf("  Default library: %s (%s)\n", default_module_path, default_module_words());
  render_load_diagnosis(fact.diagnosis, fact.path, LineWriter{nullptr, print_line});
  const char* package = default_module_package(fact);
  if (package != nullptr) {
    console_printf("  %s comes in the package %s.\n", default_module_path, package);
  }
}

void say(const ExportsMissing& /*fact*/) {
  console_printf("[!] Library is missing required PKCS#11 export functions\n");
}

void say(const InitializeFailed& fact) {
  char text[call_failure_text_size];
  describe_call_failure("C_Initialize", fact.rv, text, sizeof text);
  console_printf("[!] %s\n", text);
  console_printf(
      "    (Make sure the USB Key driver/middleware is installed and the device is not held by another "
      "application)\n");
}

void say(const WatchStarted& fact) {
  console_printf("\nWaiting for Token insertion... (Ctrl+C to exit, poll interval %lu ms)\n\n",
                 static_cast<unsigned long>(fact.interval_ms));
}

void say(const TokenArrived& fact) {
  console_printf("[+] Token Info (Slot ID %lu)\n", fact.slot);
}

void say(const TokenInfoFailed& fact) {
  char text[call_failure_text_size];
  describe_call_failure("C_GetTokenInfo", fact.rv, text, sizeof text);
  console_printf("  [!] %s\n", text);
  console_printf("\n");
}

void say(const TokenIdentified& fact, bool details) {
  print_field_text("Token label", fact.identity.label);
  print_field_text("Token vendor", fact.identity.manufacturer);
  print_field_text("Token model", fact.identity.model);
  print_field_text("Serial number", fact.identity.serial);
  console_printf("  %-16s FW %s\n", "Versions", fact.identity.firmware);
  if (details) {
    print_details(fact.details);
  }
}

void say(const OaepResult& fact) {
  const OaepAssessment& assessment = fact.assessment;
  console_printf("\n  %-16s %s\n", oaep_label, oaep_verdict_words(assessment.verdict).text);
  if (assessment.source == OaepSource::probe && assessment.probe.demo_variant >= 0) {
    print_demo(assessment.probe);
  }
  console_printf("\n");
}

void say(const TokenRemoved& fact) {
  console_printf("[-] Token removed (Slot ID %lu)\n\n", fact.slot);
}

void say(const NoTokenDetected& /*fact*/) {
  console_printf("No Token detected.\n");
}

void say(const MemoryFailure& /*fact*/) {
  console_printf("[!] Memory allocation failed\n");
}

void say(const WatchEnded& /*fact*/) {
  console_printf("Exited.\n");
}

void say(const SlotListFailed& fact) {
  char text[slot_list_failure_text_size];
  describe_slot_list_failure(fact, text);
  console_printf("[!] %s\n", text);
}

void say(const SlotListRecovered& fact) {
  console_printf("C_GetSlotList works again after %llu failed %s.\n",
                 static_cast<unsigned long long>(fact.failed_passes), fact.failed_passes == 1 ? "pass" : "passes");
}

// Which source wakes the watch is the JSON form's alone.
void say(const PcscUnavailable& /*fact*/) {}
void say(const PcscAvailable& /*fact*/) {}

// Every fact but the identity looks the same with the details or without.
template <typename Fact>
void say(const Fact& fact, bool /*details*/) {
  say(fact);
}

// `context` points at whether the details lines are shown.
void report_text(void* context, const Event& event) {
  const bool details = context != nullptr && *static_cast<const bool*>(context);
  std::visit([details](const auto& fact) { say(fact, details); }, event);
}

bool details_shown = true;
bool details_left_out = false;

}  // namespace

Reporter text_reporter(bool details) {
  return Reporter{details ? &details_shown : &details_left_out, report_text, false};
}

void describe_call_failure(const char* call, CK_RV rv, char* text, std::size_t size) {
  char rv_text[rv_text_size];
  describe_rv(rv, rv_text, sizeof rv_text);
  std::snprintf(text, size, "%s failed: %s", call, rv_text);
}

void describe_slot_list_failure(const SlotListFailed& fact, char (&text)[slot_list_failure_text_size]) {
  if (fact.rv != CKR_OK) {
    describe_call_failure("C_GetSlotList", fact.rv, text, sizeof text);
  } else {
    std::snprintf(text, sizeof text, "C_GetSlotList failed: %lu slots claimed, more than %lu", fact.count, fact.limit);
  }
}

const char* default_module_package(const LoadFailed& fact) {
  const bool default_not_there = std::strcmp(fact.path, default_module_path) == 0 &&
                                 fact.diagnosis.kind == LoadProblem::not_there;
  return default_not_there ? platform_default_module.package : nullptr;
}

void print_token_field(const char* name, const unsigned char* field, std::size_t length) {
  char text[token_field_text_size];
  clean_token_field(field, length, text);
  print_field_text(name, text);
}
