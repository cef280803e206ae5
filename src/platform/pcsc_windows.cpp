/*
 * Binds winscard.dll's calls at run time, waits for the smart card service's started event
 * alongside a stop, and runs a thread that reports a stop through a callback. The watcher's start
 * and end calls share one record with the thread: a non-null thread handle marks it as running,
 * and a quit event ends it. Both waits take the stop event as a hint only and believe
 * stop_requested.
 */
#include "platform/pcsc.h"

#include <windows.h>

#include "platform/interrupt.h"
#include "platform/platform.h"
#include "platform/stop_wake.h"

namespace {

HMODULE pcsc_library = nullptr;

// Leaves null in the field when the export is missing, so the result can be ignored for the
// optional calls.
template <typename Function>
bool find(Function& function, const char* name) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(pcsc_library, name)));
  return function != nullptr;
}

struct Watcher {
  HANDLE thread;
  HANDLE quit;
  void (*on_stop)(void*, bool);
  void* context;
};
Watcher watcher{nullptr, nullptr, nullptr, nullptr};

DWORD WINAPI watch_for_stop(void* /*unused*/) {
  const HANDLE stop = platform_stop_wake_handle();
  for (;;) {
    HANDLE handles[2] = {watcher.quit, stop};
    // With both handles signalled the lowest index is reported, so an end wins over a stop and
    // on_stop is not called.
    const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, INFINITE);
    if (waited != WAIT_OBJECT_0 + 1) {
      return 0;  // the end, or nothing to wait on
    }
    if (stop_requested.load() != 0) {
      watcher.on_stop(watcher.context, false);
      // The stop stays set: only the end is waited for now.
      WaitForSingleObject(watcher.quit, INFINITE);
      return 0;
    }
  }
}

}  // namespace

bool platform_load_pcsc(PcscFunctions& functions) {
  if (pcsc_library == nullptr) {
    // The system's own, never one planted beside the program.
    pcsc_library = LoadLibraryExA("winscard.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (pcsc_library == nullptr) {
      return false;
    }
  }
  PcscFunctions found{};
  if (!find(found.establish_context, "SCardEstablishContext") || !find(found.release_context, "SCardReleaseContext") ||
      !find(found.list_readers, "SCardListReadersA") || !find(found.get_status_change, "SCardGetStatusChangeA") ||
      !find(found.cancel, "SCardCancel")) {
    FreeLibrary(pcsc_library);
    pcsc_library = nullptr;
    return false;
  }
  // Optional: the service's return is then noticed by the retry alone.
  find(found.access_started_event, "SCardAccessStartedEvent");
  find(found.release_started_event, "SCardReleaseStartedEvent");
  functions = found;
  return true;
}

PlatformWaitEnd platform_wait_for_pcsc_start(std::uint32_t milliseconds, int watched_output, void* started_event) {
  if (started_event == nullptr) {
    return platform_wait_for_stop(milliseconds, watched_output);
  }
  // Summed in 64 bits, so the longest wait, 4294967295 ms, does not wrap.
  const std::uint64_t deadline = platform_monotonic_ms() + milliseconds;
  const auto stop = static_cast<HANDLE>(platform_stop_wake_handle());
  for (;;) {
    if (stop_requested.load() != 0) {
      return PlatformWaitEnd::stop;
    }
    const std::uint64_t now = platform_monotonic_ms();
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    // A piece the system takes in one wait; a longer one goes round again.
    const DWORD piece = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
    HANDLE handles[2] = {static_cast<HANDLE>(started_event), stop};
    const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, piece);
    if (waited == WAIT_OBJECT_0) {
      return PlatformWaitEnd::started;
    }
    if (waited == WAIT_FAILED) {
      // The time left never exceeds the milliseconds asked for, so the cast loses nothing.
      return platform_wait_for_stop(static_cast<std::uint32_t>(left), watched_output);
    }
    if (waited == WAIT_OBJECT_0 + 1 && stop_requested.load() == 0) {
      ResetEvent(stop);  // a wake left from an earlier run of the handler
    } else if (waited == WAIT_TIMEOUT && piece == left) {
      // Only a piece that covered all the time left ends the wait. With 0x50000000 ms left, the
      // first wait takes 0x40000000, so its timeout goes round again for the remaining 0x10000000
      // or so. The cap also keeps a piece from equalling INFINITE (0xFFFFFFFF).
      return PlatformWaitEnd::time_up;
    }
  }
}

bool platform_start_stop_watcher(int /*watched_output*/, void (*on_stop)(void* context, bool output_gone),
                                 void* context) {
  if (watcher.thread != nullptr) {
    return false;
  }
  // Manual reset: once set it stays set, so the end is seen whichever of its two waits the watcher
  // is in.
  watcher.quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (watcher.quit == nullptr) {
    return false;
  }
  watcher.on_stop = on_stop;
  watcher.context = context;
  watcher.thread = CreateThread(nullptr, 0, watch_for_stop, nullptr, 0, nullptr);
  if (watcher.thread == nullptr) {
    CloseHandle(watcher.quit);
    watcher.quit = nullptr;
    return false;
  }
  return true;
}

void platform_end_stop_watcher() {
  if (watcher.thread == nullptr) {
    return;
  }
  SetEvent(watcher.quit);
  // The thread waits on the quit handle, so it must have ended before the handles are closed;
  // on_stop must therefore not call this.
  WaitForSingleObject(watcher.thread, INFINITE);
  CloseHandle(watcher.thread);
  CloseHandle(watcher.quit);
  watcher = Watcher{nullptr, nullptr, nullptr, nullptr};
}
