#include "platform/platform.h"

bool platform_console_is_own() {
  return platform_console_calls.process_count() == 1 && platform_console_calls.input_is_console();
}
