#include "platform/pcsc.h"

#include <windows.h>

#include "platform/interrupt.h"
#include "platform/stop_wake.h"

namespace {

HMODULE pcsc_library = nullptr;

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
  functions = found;
  return true;
}

bool platform_start_stop_watcher(int /*watched_output*/, void (*on_stop)(void* context, bool output_gone),
                                 void* context) {
  if (watcher.thread != nullptr) {
    return false;
  }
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
  WaitForSingleObject(watcher.thread, INFINITE);
  CloseHandle(watcher.thread);
  CloseHandle(watcher.quit);
  watcher = Watcher{nullptr, nullptr, nullptr, nullptr};
}
