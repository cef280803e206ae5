#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/console.h"
#include "app/events.h"
#include "app/interrupt.h"
#include "cryptoki/module_loader.h"
#include "cryptoki/rv_names.h"
#include "platform/platform.h"
#include "watch/watch_slots.h"

namespace {

// The exit codes beside 0 (a normal end) and parse_command_line's own.
constexpr int exit_module_failed = 1;  // not loaded, not initialised, or its slots could not be listed once
constexpr int exit_out_of_memory = 3;  // an allocation failed in the watch loop

// Ends the stop-signal handling on every way out of main, after the last line.
struct StopSignalHandling {
  StopSignalHandling() { platform_install_interrupt_handler(handle_interrupt); }
  ~StopSignalHandling() { platform_remove_interrupt_handler(); }
  StopSignalHandling(const StopSignalHandling&) = delete;
  StopSignalHandling& operator=(const StopSignalHandling&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  RunOptions options{};
  const int parse_result = parse_command_line(argc, argv, options);
  if (parse_result != parse_continue) {
    return parse_result;
  }

  platform_use_utf8_console();
  console_use_json(options.json);
  settle_pin(options, std::getenv("USBKEY_PIN"));
  const StopSignalHandling stop_signals;
  console_printf("PKCS#11 library: %s\n", options.module_path);
  if (console_json()) {
    JsonLine line;
    build_start_event(line, options.module_path, options.interval_ms, options.once,
                      options.pin != nullptr && options.pin[0] != '\0');
    json_end_and_print(line);
  }

  CryptokiFunctions functions{};
  if (load_cryptoki_module(functions, options.module_path) == 0) {
    return exit_module_failed;
  }

  const CK_RV rv = functions.C_Initialize(nullptr);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    char text[rv_text_size];
    describe_rv(rv, text, sizeof text);
    console_printf("[!] C_Initialize failed: %s\n", text);
    console_printf(
        "    (Make sure the USB Key driver/middleware is installed and the device is not held by another "
        "application)\n");
    if (console_json()) {
      char message[rv_text_size + 32];
      std::snprintf(message, sizeof message, "C_Initialize failed: %s", text);
      JsonLine line;
      event_begin_error(line, "initialize-failed", message);
      json_add_rv(line, rv);
      json_end_and_print(line);
    }
    unload_cryptoki_module();
    return exit_module_failed;
  }

  const WatchEnd end = watch_slots(functions, options.interval_ms, options.once, options.pin);

  if (functions.C_Finalize != nullptr) {
    functions.C_Finalize(nullptr);
  }
  unload_cryptoki_module();
  // A once-mode pass that could not list the slots knows nothing: it ends
  // as the other failures of the module do, with its error line last.
  if (end == WATCH_END_LIST_FAILED) {
    return exit_module_failed;
  }
  console_printf("Exited.\n");
  if (console_json()) {
    JsonLine line;
    build_end_event(line, watch_end_word(end));
    json_end_and_print(line);
  }
  return end == WATCH_END_MEMORY ? exit_out_of_memory : 0;
}
