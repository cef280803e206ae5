#include "app/console.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool json_output = false;

}  // namespace

void console_use_json(bool json) {
  json_output = json;
}

bool console_json() {
  return json_output;
}

int console_printf(const char* format, ...) {
  if (json_output) {
    return 0;
  }
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
  return written;
}

void console_write_line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
