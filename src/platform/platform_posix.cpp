#include "platform/platform.h"

#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

PlatformModule platform_load_module(const char* path, char* error_text, std::size_t error_size) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    std::snprintf(error_text, error_size, "%s", reason != nullptr ? reason : "unknown error");
    return nullptr;
  }
  return module;
}

void* platform_find_symbol(PlatformModule module, const char* name) {
  return dlsym(module, name);
}

void platform_unload_module(PlatformModule module) {
  dlclose(module);
}

void platform_use_utf8_console() {
  // Unix terminals take the bytes as they come.
}

void platform_sleep_ms(std::uint32_t milliseconds) {
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000U);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000U) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

PlatformUtcTime platform_utc_now() {
  PlatformUtcTime now{1970, 1, 1, 0, 0, 0, 0};
  timespec clock{};
  tm broken_down{};
  if (clock_gettime(CLOCK_REALTIME, &clock) != 0 || gmtime_r(&clock.tv_sec, &broken_down) == nullptr ||
      broken_down.tm_year < -1900) {
    return now;
  }
  now.year = static_cast<std::uint32_t>(broken_down.tm_year + 1900);
  now.month = static_cast<std::uint32_t>(broken_down.tm_mon + 1);
  now.day = static_cast<std::uint32_t>(broken_down.tm_mday);
  now.hour = static_cast<std::uint32_t>(broken_down.tm_hour);
  now.minute = static_cast<std::uint32_t>(broken_down.tm_min);
  now.second = static_cast<std::uint32_t>(broken_down.tm_sec);
  now.millisecond = static_cast<std::uint32_t>(clock.tv_nsec / 1000000L);
  return now;
}

void platform_install_interrupt_handler(void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  sigaction(SIGINT, &action, nullptr);
}
