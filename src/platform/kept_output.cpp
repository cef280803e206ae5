#include "platform/platform.h"

#include <cstring>

bool platform_console_is_own() {
  return platform_console_calls.process_count() == 1 && platform_console_calls.input_is_console();
}

bool platform_write_kept_line(const PlatformKeptOutput& kept, const char* text) {
  return platform_write_kept(kept, text, std::strlen(text)) && platform_write_kept(kept, "\n", 1);
}
