#include "app/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/interrupt.h"
#include "platform/platform.h"

namespace {

// Standard output's state for the run, written on the main thread only.
struct ConsoleOutput {
  bool lost;
  int error;  // errno of the write that failed first
};
ConsoleOutput console_output{false, 0};

// Marks the output lost when the last write or flush failed.
bool written_whole(bool call_failed) {
  if (call_failed || std::ferror(stdout) != 0) {
    console_note_lost_output(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace

int console_vprintf(const char* format, std::va_list arguments) {
  if (console_output.lost) {
    return -1;
  }
  errno = 0;
  const int written = std::vprintf(format, arguments);
  const bool failed = written < 0 || std::fflush(stdout) != 0;
  return written_whole(failed) ? written : -1;
}

int console_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = console_vprintf(format, arguments);
  va_end(arguments);
  return written;
}

void console_wait_for_enter(std::FILE* input) {
  console_printf("\nPress Enter to close this window.\n");
  for (int next = std::fgetc(input); next != EOF && next != '\n'; next = std::fgetc(input)) {
  }
}

bool console_write_line(const char* text) {
  if (console_output.lost) {
    return false;
  }
  errno = 0;
  const bool failed = std::fputs(text, stdout) < 0 || std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0;
  return written_whole(failed);
}

void console_note_lost_output(int error) {
  if (console_output.lost) {
    return;
  }
  console_output = ConsoleOutput{true, error};
  // The watch ends as on a stop request, its wait included.
  stop_requested.store(1);
  platform_notify_stop();
}

bool console_output_lost() {
  return console_output.lost;
}

int console_lost_output_error() {
  return console_output.error;
}
