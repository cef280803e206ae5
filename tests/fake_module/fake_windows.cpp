// What the fake does through the operating system, on Windows.
#include <windows.h>

#include <csignal>

#include "fake_internal.h"

void fake_interrupt() {
  // The C runtime calls the program's handler before raise returns.
  std::raise(SIGINT);
}

void fake_write_standard_output(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool fake_wait_ms(std::uint32_t milliseconds) {
  Sleep(milliseconds);
  return true;
}
