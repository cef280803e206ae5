#include "platform/platform.h"

#include <fcntl.h>
#include "platform/interrupt.h"
#include "platform/stop_wake.h"

#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/heap.h"
#include "platform/wide_windows.h"

void platform_utf8_arguments(int& argc, char**& argv) {
  // The C runtime's argv is in the ANSI code page, where a character it
  // lacks is a '?': the wide command line is split as the C runtime splits
  // it and each word taken in UTF-8, into one block kept for the process's
  // life. Should any step fail, argv stays the C runtime's.
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) {
    return;
  }
  std::size_t bytes = (static_cast<std::size_t>(count) + 1) * sizeof(char*);
  for (int index = 0; index < count; ++index) {
    bytes += std::wcslen(words[index]) * 3 + 1;  // at most three bytes a UTF-16 unit
  }
  Heap kept;  // the block is never given back
  auto* block = count > 0 ? static_cast<char*>(kept.alloc(bytes)) : nullptr;
  if (block == nullptr) {
    LocalFree(words);
    return;
  }
  auto** converted = reinterpret_cast<char**>(block);
  char* text = block + (static_cast<std::size_t>(count) + 1) * sizeof(char*);
  const char* end = block + bytes;
  for (int index = 0; index < count; ++index) {
    converted[index] = text;
    utf8_from_wide(words[index], text, static_cast<std::size_t>(end - text));
    text += std::strlen(text) + 1;
  }
  converted[count] = nullptr;
  LocalFree(words);
  argc = count;
  argv = converted;
}

const char* platform_environment(const char* name) {
  WideText wide_name;
  if (!wide_from_utf8(name, wide_name)) {
    return nullptr;
  }
  const DWORD units = GetEnvironmentVariableW(wide_name.text, nullptr, 0);
  if (units == 0) {
    return nullptr;
  }
  WideText value;
  value.text = static_cast<wchar_t*>(value.heap.alloc_array(units, sizeof(wchar_t)));
  if (value.text == nullptr) {
    return nullptr;
  }
  // The variable may change between the two calls: what does not fit, or
  // nothing at all, is a variable not read.
  const DWORD written = GetEnvironmentVariableW(wide_name.text, value.text, units);
  if (written == 0 || written >= units) {
    return nullptr;
  }
  const std::size_t size = static_cast<std::size_t>(written) * 3 + 1;  // at most three bytes a UTF-16 unit
  Heap kept;  // the value is never given back
  auto* text = static_cast<char*>(kept.alloc(size));
  if (text == nullptr) {
    return nullptr;
  }
  utf8_from_wide(value.text, written, text, size);
  return text;
}

PlatformModule platform_load_module(const char* path, HeapText& error_text, std::uint32_t& error_code) {
  error_code = 0;
  heap_text_clear(error_text);  // the code says it all here
  // A module installed in a folder of its own needs the DLLs beside it: with
  // a folder in the path, the search for them starts in that folder. A bare
  // file name keeps the system's standard search.
  HMODULE module = nullptr;
  DWORD code = 0;
  WideText wide;
  const WidePathResult made = wide_path(path, wide);
  if (made != WidePathResult::ready) {
    // Never handed to the system: a path longer than a UNICODE_STRING holds
    // would reach it cut.
    code = made == WidePathResult::too_long ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME;
  } else if (std::wcspbrk(wide.text, L"\\/") == nullptr) {
    module = LoadLibraryExW(wide.text, nullptr, 0);
  } else {
    // The altered search is defined for a full path only, and the folder is
    // taken up to the last backslash: a relative path or one with forward
    // slashes is made full first (against the current folder); a long one
    // is already (wide_path).
    const DWORD needed = GetFullPathNameW(wide.text, 0, nullptr, nullptr);
    Heap scratch;
    const HeapBlock full(scratch, needed > 0 ? scratch.alloc_array(needed, sizeof(wchar_t)) : nullptr);
    auto* full_path = static_cast<wchar_t*>(full.block);
    const DWORD length = full_path != nullptr ? GetFullPathNameW(wide.text, needed, full_path, nullptr) : 0;
    module = LoadLibraryExW(length > 0 && length < needed ? full_path : wide.text, nullptr,
                            LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr) {
    code = code != 0 ? code : GetLastError();
    error_code = static_cast<std::uint32_t>(code);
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

namespace {

std::uint32_t console_process_count() {
  // Room for two: all that matters is whether another process (the
  // command prompt) shares the console.
  DWORD processes[2];
  return static_cast<std::uint32_t>(GetConsoleProcessList(processes, 2));
}

bool input_is_console() {
  DWORD mode = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return input != nullptr && input != INVALID_HANDLE_VALUE && GetFileType(input) == FILE_TYPE_CHAR &&
         GetConsoleMode(input, &mode) != 0;
}

}  // namespace

PlatformConsoleCalls platform_console_calls{console_process_count, input_is_console};

void platform_sleep_ms(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

PlatformUtcTime platform_utc_now() {
  SYSTEMTIME clock;
  GetSystemTime(&clock);
  return PlatformUtcTime{clock.wYear,   clock.wMonth,  clock.wDay,         clock.wHour,
                         clock.wMinute, clock.wSecond, clock.wMilliseconds};
}

std::uint64_t platform_monotonic_ms() {
  // The performance counter, not GetTickCount64, whose steps are the
  // scheduler's (about 16 ms).
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 || !QueryPerformanceCounter(&count)) {
    return 0;
  }
  const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
  const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
  // In two parts, so that ticks * 1000 cannot overflow after a long uptime.
  return ticks / per_second * 1000U + ticks % per_second * 1000U / per_second;
}

namespace {

// The handler a close, logoff or shutdown event goes to (Ctrl+C goes
// through the C runtime's SIGINT), and the event set once the program has
// shut down.
std::atomic<void (*)(int)> armed_handler{nullptr};
HANDLE shut_down = nullptr;

// Set once a stop is requested: what the waits wait on. Made with the
// handler, kept to the end of the process.
HANDLE stop_wake = nullptr;

BOOL WINAPI handle_console_event(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;  // Ctrl+C and Ctrl+Break go on to the C runtime
  }
  void (*handler)(int) = armed_handler.exchange(nullptr);
  if (handler != nullptr) {
    handler(SIGINT);
  }
  // The process ends when this returns, or when the system's time for the
  // event is up: wait for the shut-down, the pass under way included.
  if (shut_down != nullptr) {
    WaitForSingleObject(shut_down, INFINITE);
  }
  return TRUE;
}

}  // namespace

void platform_notify_stop() {
  if (stop_wake != nullptr) {
    SetEvent(stop_wake);
  }
}

int platform_watchable_output(int /*descriptor*/) {
  // A pipe's reader gone shows only to a write.
  return -1;
}

void* platform_stop_wake_handle() {
  return stop_wake;
}

PlatformStopWake platform_wait_for_stop_wake(std::uint32_t milliseconds, int /*watched_output*/) {
  if (stop_wake == nullptr) {
    Sleep(milliseconds);
    return PlatformStopWake::nothing;
  }
  const DWORD waited = WaitForSingleObject(stop_wake, milliseconds);
  if (waited == WAIT_FAILED) {
    Sleep(milliseconds);
    return PlatformStopWake::nothing;
  }
  if (waited != WAIT_OBJECT_0) {
    return PlatformStopWake::nothing;
  }
  if (stop_requested.load() == 0) {
    ResetEvent(stop_wake);  // a wake left from an earlier run of the handler
  }
  return PlatformStopWake::woken;
}

void platform_install_interrupt_handler(void (*handler)(int)) {
  if (stop_wake == nullptr) {
    stop_wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  } else {
    ResetEvent(stop_wake);
  }
  // The C runtime resets SIGINT to the default before it calls the handler.
  std::signal(SIGINT, handler);
  armed_handler.store(handler);
  if (shut_down == nullptr) {
    shut_down = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(handle_console_event, TRUE);
  }
}

void platform_remove_interrupt_handler() {
  armed_handler.store(nullptr);
  if (shut_down != nullptr) {
    SetEvent(shut_down);
  }
}

bool platform_random_bytes(std::uint8_t* buffer, std::size_t len) {
  // BCryptGenRandom takes a 32-bit count: larger requests go in pieces.
  constexpr std::size_t most_per_call = 0x10000000;
  std::size_t done = 0;
  while (done < len) {
    const std::size_t piece = len - done < most_per_call ? len - done : most_per_call;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer + done, static_cast<ULONG>(piece),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += piece;
  }
  return true;
}

bool platform_guard_standard_streams() {
  bool output_open = true;
  // In rising order, so that _open() hands out the number being filled.
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    // -2: the C runtime's mark for a stream with no console behind it.
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle != -1 && handle != -2) {
      continue;
    }
    if (descriptor == 1) {
      output_open = false;
    }
    const int null_device = _open("NUL", descriptor == 1 ? _O_RDONLY : _O_RDWR);
    if (null_device >= 0 && null_device != descriptor) {
      _dup2(null_device, descriptor);
      _close(null_device);
    }
  }
  return output_open;
}

void platform_write_standard_output_as_bytes() {
  std::fflush(stdout);
  _setmode(1, _O_BINARY);
}

bool platform_keep_standard_output(PlatformKeptOutput& kept) {
  std::fflush(stdout);
  const int duplicate = _dup(1);
  if (duplicate < 0) {
    return false;
  }
  // The tool's lines end in LF alone, whatever the descriptor's mode was.
  _setmode(duplicate, _O_BINARY);
  const HANDLE error_handle = GetStdHandle(STD_ERROR_HANDLE);
  if (_dup2(2, 1) != 0) {
    _close(duplicate);
    return false;
  }
  // What a module reaches through the system rather than the C runtime.
  SetStdHandle(STD_OUTPUT_HANDLE, error_handle);
  kept.descriptor = duplicate;
  return true;
}

bool platform_write_kept(const PlatformKeptOutput& kept, const char* bytes, std::size_t size) {
  if (kept.descriptor < 0) {
    return false;
  }
  const int descriptor = kept.descriptor;
  while (size > 0) {
    const unsigned int chunk = size > 0x10000 ? 0x10000U : static_cast<unsigned int>(size);
    const int written = _write(descriptor, bytes, chunk);
    if (written <= 0) {
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}
