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

const char* or_empty(const char* text) {
  return text[0] == '\0' ? "(empty)" : text;
}

void print_detail(const char* name, const char* text) {
  console_printf("  %-16s %s\n", name, text);
}

void print_field_text(const char* name, const char* text) {
  print_detail(name, or_empty(text));
}

// Prints `before`, the pieces one after another, then `after`.
void print_pieces(const char* before, const TextPieces& text, const char* after) {
  console_printf("%s", before);
  for (std::size_t index = 0; index < text.count; ++index) {
    console_printf("%s", text.pieces[index]);
  }
  console_printf("%s", after);
}

// --- The details lines (--details) -------------------------------------------
//
// Each line is printed as it is worded, a piece at a time, so that no
// buffer holds it and nothing cuts it.

// "  <name padded to 16> ": the start of a details line.
void print_label(const char* name) {
  console_printf("  %-16s ", name);
}

// The names of the flags set, ", " between them, then the bits without a
// name in hex; "none" for no flag.
void print_flags(const FlagTable& table, CK_FLAGS flags) {
  const char* separator = "";
  for (std::size_t index = 0; index < table.count; ++index) {
    if ((flags & table.rows[index].flag) != 0) {
      console_printf("%s%s", separator, table.rows[index].text);
      separator = ", ";
    }
  }
  const CK_FLAGS unnamed = unnamed_flags(table, flags);
  if (unnamed != 0) {
    console_printf("%sother bits 0x%lX", separator, unnamed);
  } else if (separator[0] == '\0') {
    console_printf("none");
  }
}

void print_flags_line(const char* name, const FlagTable& table, CK_FLAGS flags) {
  print_label(name);
  print_flags(table, flags);
  console_printf("\n");
}

// A CK_ULONG in decimal, "unknown" or "unlimited" (both shorter than the
// longest number).
void counter_text(CK_ULONG value, bool may_be_unlimited, char (&text)[number_text_size]) {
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
void print_pin_state(const char* name, const char* who, const PinFlags& pin) {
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
    console_printf("  %-16s %s PIN to be changed\n", name, who);
    return;
  }
  console_printf("  %-16s %s PIN%s%s%s\n", name, who, state[0] == ':' ? "" : " ", state,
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

void print_pair(const char* name, CK_ULONG first, CK_ULONG second, const PairWords& words) {
  if (first == CK_UNAVAILABLE_INFORMATION && second == CK_UNAVAILABLE_INFORMATION) {
    print_detail(name, "unknown");
    return;
  }
  char first_text[number_text_size];
  char second_text[number_text_size];
  counter_text(first, false, first_text);
  counter_text(second, false, second_text);
  console_printf("  %-16s %s%s%s%s%s%s\n", name, words.before, first_text, words.between, second_text, words.after,
                 out_of_order(first, second) ? words.disorder : "");
}

void print_sessions(const TokenDetails& details) {
  char open[number_text_size];
  char most[number_text_size];
  char open_rw[number_text_size];
  char most_rw[number_text_size];
  counter_text(details.open_sessions, false, open);
  counter_text(details.max_sessions, true, most);
  counter_text(details.open_rw_sessions, false, open_rw);
  counter_text(details.max_rw_sessions, true, most_rw);
  console_printf("  %-16s %s open of %s; read-write %s open of %s\n", "Sessions", open, most, open_rw, most_rw);
}

void print_mechanism(const char* name, const MechanismFacts& facts) {
  switch (facts.answer) {
    case MechanismAnswer::not_asked:
      print_detail(name, "unknown (the module has no C_GetMechanismInfo)");
      return;
    case MechanismAnswer::failed: {
      PieceTexts texts;
      print_label(name);
      print_pieces("unknown (", describe_call_failure("C_GetMechanismInfo", facts.rv, texts), ")\n");
      return;
    }
    case MechanismAnswer::not_offered:
      print_detail(name, "not offered");
      return;
    case MechanismAnswer::offered:
      break;
  }
  print_label(name);
  if (facts.min_key_size == 0 && facts.max_key_size == 0) {
    console_printf("no key sizes given");
  } else {
    console_printf("%lu to %lu bits%s", facts.min_key_size, facts.max_key_size,
                   facts.min_key_size > facts.max_key_size ? " (out of order)" : "");
  }
  if (rsa_sizes_look_like_bytes(facts)) {
    if (facts.min_key_size <= facts.max_key_size) {
      console_printf(" (likely bytes: %lu to %lu bits)", facts.min_key_size * 8, facts.max_key_size * 8);
    } else {
      console_printf(" (likely bytes)");
    }
  }
  // The four flags of the table alone: a mechanism's others say nothing here.
  console_printf("; ");
  print_flags(mechanism_flag_words, facts.flags & ~unnamed_flags(mechanism_flag_words, facts.flags));
  console_printf("\n");
}

// The details lines, after the identity's: the PIN's state first, then the
// reader, then the rest.
void print_details(const TokenDetails& details) {
  char version[firmware_text_size];
  char other_version[firmware_text_size];
  print_pin_state("PIN state", "user", user_pin_flags(details.flags));
  print_pin_state("SO PIN state", "SO", so_pin_flags(details.flags));

  const ReaderFacts& reader = details.reader;
  if (!reader.known) {
    print_detail("Reader", "unknown");
  } else {
    console_printf("  %-16s %s (%s)\n", "Reader", or_empty(reader.description), or_empty(reader.manufacturer));
    print_flags_line("Reader flags", slot_flag_words, reader.flags);
    version_text(reader.hardware_version, version);
    version_text(reader.firmware_version, other_version);
    console_printf("  %-16s HW %s, FW %s\n", "Reader versions", version, other_version);
  }

  print_flags_line("Token flags", token_flag_words, details.flags);
  print_pair("PIN length", details.min_pin_length, details.max_pin_length, pin_length_words);
  print_sessions(details);
  print_pair("Public memory", details.free_public_memory, details.total_public_memory, memory_words);
  print_pair("Private memory", details.free_private_memory, details.total_private_memory, memory_words);
  version_text(details.hardware_version, version);
  console_printf("  %-16s HW %s\n", "Token hardware", version);
  if ((details.flags & CKF_CLOCK_ON_TOKEN) != 0) {
    print_detail("Token clock", or_empty(details.clock));
  }
  print_mechanism("RSA key pair gen", details.key_pair_generation);
  print_mechanism("RSA-OAEP", details.oaep);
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
  PieceTexts texts;
  print_pieces("[!] ", describe_call_failure("C_Initialize", fact.rv, texts), "\n");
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
  PieceTexts texts;
  print_pieces("  [!] ", describe_call_failure("C_GetTokenInfo", fact.rv, texts), "\n\n");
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
  PieceTexts texts;
  console_printf("\n  %-16s ", oaep_label);
  print_pieces("", oaep_verdict_words(assessment.verdict, texts), "\n");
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
  PieceTexts texts;
  print_pieces("[!] ", describe_slot_list_failure(fact, texts), "\n");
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

TextPieces describe_call_failure(const char* call, CK_RV rv, PieceTexts& texts) {
  describe_rv(rv, texts.rv, sizeof texts.rv);
  return TextPieces{{call, " failed: ", texts.rv}, 3};
}

TextPieces describe_slot_list_failure(const SlotListFailed& fact, PieceTexts& texts) {
  if (fact.rv != CKR_OK) {
    return describe_call_failure("C_GetSlotList", fact.rv, texts);
  }
  std::snprintf(texts.numbers[0], sizeof texts.numbers[0], "%lu", fact.count);
  std::snprintf(texts.numbers[1], sizeof texts.numbers[1], "%lu", fact.limit);
  return TextPieces{{"C_GetSlotList failed: ", texts.numbers[0], " slots claimed, more than ", texts.numbers[1]}, 4};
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
