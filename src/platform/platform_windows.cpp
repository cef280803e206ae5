#include "platform/platform.h"

#include <windows.h>

#include <csignal>
#include <cstdio>

PlatformModule platform_load_module(const char* path, char* error_text, std::size_t error_size) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) {
    const DWORD code = GetLastError();
    std::snprintf(error_text, error_size, "LoadLibrary error code %lu", static_cast<unsigned long>(code));
    return nullptr;
  }
  return reinterpret_cast<PlatformModule>(module);
}

void* platform_find_symbol(PlatformModule module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void platform_unload_module(PlatformModule module) {
  FreeLibrary(static_cast<HMODULE>(module));
}

void platform_use_utf8_console() {
  SetConsoleOutputCP(CP_UTF8);
}

void platform_sleep_ms(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

PlatformUtcTime platform_utc_now() {
  SYSTEMTIME clock;
  GetSystemTime(&clock);
  return PlatformUtcTime{clock.wYear,   clock.wMonth,  clock.wDay,         clock.wHour,
                         clock.wMinute, clock.wSecond, clock.wMilliseconds};
}

void platform_install_interrupt_handler(void (*handler)(int)) {
  // The C runtime resets SIGINT to the default before it calls the handler.
  std::signal(SIGINT, handler);
}
