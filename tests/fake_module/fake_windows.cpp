// What the fake does through the operating system, on Windows.
#include <windows.h>

#include <csignal>

#include "fake_internal.h"

void fake_interrupt() {
  // The C runtime calls the program's handler before raise returns.
  std::raise(SIGINT);
}

bool fake_wait_ms(std::uint32_t milliseconds) {
  Sleep(milliseconds);
  return true;
}
