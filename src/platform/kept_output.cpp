/*
 * Sends the text, then its newline only if the text was written.
 */
#include "platform/platform.h"

#include <cstring>

bool platform_write_kept_line(const PlatformKeptOutput& kept, const char* text) {
  return platform_write_kept(kept, text, std::strlen(text)) && platform_write_kept(kept, "\n", 1);
}
