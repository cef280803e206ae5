#include <cstdlib>

#include "app/command_line.h"
#include "app/console.h"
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
  settle_pin(options, std::getenv("USBKEY_PIN"));
  platform_install_interrupt_handler(handle_interrupt);
  console_printf("PKCS#11 library: %s\n", options.module_path);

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
    unload_cryptoki_module();
    return 1;
  }

  watch_slots(functions, options.interval_ms, options.once, options.pin);

  if (functions.C_Finalize != nullptr) {
    functions.C_Finalize(nullptr);
  }
  unload_cryptoki_module();
  console_printf("Exited.\n");
  return 0;
}
