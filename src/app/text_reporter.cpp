#include "app/text_reporter.h"

#include <cstdio>
#include <variant>

#include "app/console.h"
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

// One overload per fact: a fact without one does not compile.

void say(const RunStarted& fact) {
  console_printf("PKCS#11 library: %s\n", fact.module_path);
}

void say(const LoadFailed& fact) {
  console_printf("[!] Failed to load PKCS#11 library: %s (%s)\n", fact.path, fact.reason);
  console_printf("  Default library: %s (same dir as this program, or in PATH)\n", default_module_path);
  char lines[load_diagnosis_text_size];
  render_load_diagnosis(fact.diagnosis, fact.path, lines, sizeof lines);
  console_printf("%s", lines);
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

void say(const TokenIdentified& fact) {
  print_field_text("Token label", fact.identity.label);
  print_field_text("Token vendor", fact.identity.manufacturer);
  print_field_text("Token model", fact.identity.model);
  print_field_text("Serial number", fact.identity.serial);
  console_printf("  %-16s FW %s\n", "Versions", fact.identity.firmware);
}

void say(const OaepResult& fact) {
  const OaepAssessment& assessment = fact.assessment;
  console_printf("\n  %-16s %s\n", oaep_label, assessment.verdict.text);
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

void report_text(void* /*context*/, const Event& event) {
  std::visit([](const auto& fact) { say(fact); }, event);
}

}  // namespace

Reporter text_reporter() {
  return Reporter{nullptr, report_text, false};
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

void print_token_field(const char* name, const unsigned char* field, std::size_t length) {
  char text[token_field_text_size];
  clean_token_field(field, length, text);
  print_field_text(name, text);
}
