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

int main(int argc, char** argv) {
  RunOptions options{};
  const int parse_result = parse_command_line(argc, argv, options);
  if (parse_result != parse_continue) {
    return parse_result;
  }

  platform_use_utf8_console();
  console_use_json(options.json);
  settle_pin(options, std::getenv("USBKEY_PIN"));
  platform_install_interrupt_handler(handle_interrupt);
  console_printf("PKCS#11 library: %s\n", options.module_path);
  if (console_json()) {
    JsonLine line;
    build_start_event(line, options.module_path, options.interval_ms, options.once,
                      options.pin != nullptr && options.pin[0] != '\0');
    json_end_and_print(line);
  }

  CryptokiFunctions functions{};
  if (load_cryptoki_module(functions, options.module_path) == 0) {
    return 1;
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
    return 1;
  }

  const WatchEnd end = watch_slots(functions, options.interval_ms, options.once, options.pin);

  if (functions.C_Finalize != nullptr) {
    functions.C_Finalize(nullptr);
  }
  unload_cryptoki_module();
  console_printf("Exited.\n");
  if (console_json()) {
    JsonLine line;
    build_end_event(line, watch_end_word(end));
    json_end_and_print(line);
  }
  return 0;
}
