#include "app/console.h"

#include <cstdarg>
#include <cstdio>

int console_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
  return written;
}

void console_wait_for_enter(std::FILE* input) {
  console_printf("\nPress Enter to close this window.\n");
  for (int next = std::fgetc(input); next != EOF && next != '\n'; next = std::fgetc(input)) {
  }
}

void console_write_line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
