// A winscard.dll of the tests' own, taken in place of the system's under
// Wine (WINEDLLOVERRIDES=winscard=n, the DLL in the prefix's system folder):
// a smart card service that does what a script says, and a record of what
// it was asked.
//
// PCSC_DOUBLE_SCRIPT names the script, one word a line ('#' begins a
// comment). Two settings:
//   no_service        SCardEstablishContext always answers SCARD_E_NO_SERVICE
//   back_after MS     a service that stopped runs again MS after it stopped
// and then what each wait does, in order (a wait is a call of
// SCardGetStatusChangeA with a timeout above 0; one with 0 asks the states
// and is answered at once):
//   change reader [MS]  after MS (0 unless given), a reader came: the PnP
//                       notification changes and the list has one reader more
//   change card [MS]    after MS, a card event in the last reader
//   idle                nothing happens: the timeout, or until cancelled
//   at_once             success at once with nothing changed, for ever
//   stopped             SCARD_E_SERVICE_STOPPED; set-ups are refused until
//                       the service runs again (back_after)
//   stop                a Ctrl+C comes during the wait (SIGINT raised), which
//                       then lasts until cancelled
// Past the script's end, a wait shorter than 5 s idles (the follow-ups
// after a change) and a longer one is a `stop`.
//
// PCSC_DOUBLE_LOG names the record: one line a call, the milliseconds since
// the DLL was loaded first ("12 wait 60000 idle", "15 cancel").
//
// The started event (SCardAccessStartedEvent) is set while the service
// runs, as on Windows: a waitable timer, set at once while the service
// runs, and due back_after milliseconds after the service stopped.
#include <windows.h>
#include <winscard.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pcsc.h"

// The tool's own binding of the calls, checked against the system's header.
static_assert(sizeof(SCARD_READERSTATEA) == sizeof(PcscReaderState));
static_assert(offsetof(SCARD_READERSTATEA, dwCurrentState) == offsetof(PcscReaderState, current_state));
static_assert(offsetof(SCARD_READERSTATEA, dwEventState) == offsetof(PcscReaderState, event_state));
static_assert(offsetof(SCARD_READERSTATEA, cbAtr) == offsetof(PcscReaderState, atr_length));
static_assert(offsetof(SCARD_READERSTATEA, rgbAtr) == offsetof(PcscReaderState, atr));
static_assert(sizeof(SCARDCONTEXT) == sizeof(PcscContext));
static_assert(static_cast<PcscLong>(SCARD_E_CANCELLED) == pcsc_cancelled &&
              static_cast<PcscLong>(SCARD_E_TIMEOUT) == pcsc_timeout &&
              static_cast<PcscLong>(SCARD_E_NO_SERVICE) == pcsc_no_service &&
              static_cast<PcscLong>(SCARD_E_SERVICE_STOPPED) == pcsc_service_stopped &&
              static_cast<PcscLong>(SCARD_E_NO_READERS_AVAILABLE) == pcsc_no_readers &&
              static_cast<PcscLong>(SCARD_E_INSUFFICIENT_BUFFER) == pcsc_insufficient_buffer);
static_assert(SCARD_STATE_CHANGED == pcsc_state_changed && SCARD_SCOPE_SYSTEM == pcsc_scope_system);

namespace {

struct Step {
  std::string what;  // change, idle, at_once, stopped, stop
  std::string where;  // reader or card, for a change
  DWORD after_ms;
};

struct Double {
  bool loaded = false;
  bool no_service = false;
  DWORD back_after_ms = 0;  // 0: a stopped service stays stopped
  std::vector<Step> script;
  std::size_t next = 0;
  bool down = false;
  int readers = 1;
  std::string log_path;
  LARGE_INTEGER start{};
  HANDLE cancel = nullptr;   // set by SCardCancel while a wait is under way
  HANDLE started = nullptr;  // the started event: a manual-reset waitable timer
  volatile LONG waiting = 0;
};
Double state;

constexpr SCARDCONTEXT the_context = 0x5C;
constexpr LONGLONG day_in_100ns = 24LL * 3600 * 10000000;

long long elapsed_ms() {
  LARGE_INTEGER now;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (now.QuadPart - state.start.QuadPart) * 1000 / frequency.QuadPart;
}

// One line appended whole (the cancel comes from another thread).
void note(const std::string& what) {
  if (state.log_path.empty()) {
    return;
  }
  const std::string line = std::to_string(elapsed_ms()) + " " + what + "\n";
  const HANDLE file = CreateFileA(state.log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

// The started event due `milliseconds` from now (0: at once), or not due
// for a day.
void set_started(DWORD milliseconds, bool due) {
  LARGE_INTEGER when;
  when.QuadPart = due ? -static_cast<LONGLONG>(milliseconds) * 10000 - 1 : -day_in_100ns;
  SetWaitableTimer(state.started, &when, 0, nullptr, nullptr, FALSE);
}

void fail_script(const std::string& line) {
  std::fprintf(stderr, "winscard double: cannot read '%s'\n", line.c_str());
  std::exit(98);
}

void load() {
  if (state.loaded) {
    return;
  }
  state.loaded = true;
  QueryPerformanceCounter(&state.start);
  state.cancel = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  state.started = CreateWaitableTimerA(nullptr, TRUE, nullptr);
  const char* log = std::getenv("PCSC_DOUBLE_LOG");
  state.log_path = log != nullptr ? log : "";
  const char* script = std::getenv("PCSC_DOUBLE_SCRIPT");
  if (script != nullptr) {
    std::ifstream file(script, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      std::istringstream words(line);
      std::string word;
      if (!(words >> word) || word[0] == '#') {
        continue;
      }
      unsigned long number = 0;
      if (word == "no_service") {
        state.no_service = true;
      } else if (word == "back_after") {
        if (!(words >> number)) fail_script(line);
        state.back_after_ms = static_cast<DWORD>(number);
      } else if (word == "change") {
        Step step{word, "", 0};
        if (!(words >> step.where) || (step.where != "reader" && step.where != "card")) fail_script(line);
        if (words >> number) step.after_ms = static_cast<DWORD>(number);
        state.script.push_back(step);
      } else if (word == "idle" || word == "at_once" || word == "stopped" || word == "stop") {
        state.script.push_back(Step{word, "", 0});
      } else {
        fail_script(line);
      }
    }
  }
  set_started(0, !state.no_service);
}

// Waits until cancelled or `milliseconds` are over: true when cancelled.
bool wait_or_cancel(DWORD milliseconds) {
  InterlockedExchange(&state.waiting, 1);
  const bool cancelled = WaitForSingleObject(state.cancel, milliseconds) == WAIT_OBJECT_0;
  InterlockedExchange(&state.waiting, 0);
  return cancelled;
}

LONG change(const Step& step, LPSCARD_READERSTATEA states, DWORD count) {
  if (step.after_ms > 0 && wait_or_cancel(step.after_ms)) {
    return SCARD_E_CANCELLED;
  }
  if (step.where == "reader") {
    ++state.readers;
    states[0].dwEventState = (states[0].dwCurrentState + 0x10000) | SCARD_STATE_CHANGED;
  } else {
    SCARD_READERSTATEA& last = states[count - 1];
    last.dwEventState = ((last.dwCurrentState & 0xFFFF0000) + 0x10000) | SCARD_STATE_PRESENT | SCARD_STATE_CHANGED;
  }
  return SCARD_S_SUCCESS;
}

}  // namespace

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD scope, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
  load();
  if (state.down && WaitForSingleObject(state.started, 0) == WAIT_OBJECT_0) {
    state.down = false;
  }
  const LONG rv = state.no_service || state.down ? SCARD_E_NO_SERVICE : SCARD_S_SUCCESS;
  note("establish " + std::to_string(scope) + (rv == SCARD_S_SUCCESS ? " ok" : " no_service"));
  if (rv == SCARD_S_SUCCESS) {
    *context = the_context;
  }
  return rv;
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT context) {
  note("release");
  return context == the_context ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

// "Double Reader 0", "Double Reader 1", ...: one more after each reader
// change, the room asked of the caller checked as the service does.
LONG WINAPI SCardListReadersA(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD length) {
  load();
  note(readers == nullptr ? "list length" : "list");
  if (context != the_context || length == nullptr) {
    return SCARD_E_INVALID_HANDLE;
  }
  std::string names;
  for (int reader = 0; reader < state.readers; ++reader) {
    names += "Double Reader " + std::to_string(reader);
    names += '\0';
  }
  names += '\0';
  const auto needed = static_cast<DWORD>(names.size());
  if (readers != nullptr) {
    if (*length < needed) {
      return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(readers, names.data(), needed);
  }
  *length = needed;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEA states, DWORD count) {
  load();
  if (context != the_context || count == 0 || states == nullptr) {
    note("wait " + std::to_string(timeout) + " refused");
    return SCARD_E_INVALID_PARAMETER;
  }
  if (timeout == 0) {
    // The states as they are: every reader empty, and its count of events.
    for (DWORD index = 0; index < count; ++index) {
      states[index].dwEventState = states[index].dwCurrentState & 0xFFFF0000;
    }
    note("ask " + std::to_string(count));
    return SCARD_E_TIMEOUT;
  }
  Step step{"idle", "", 0};
  if (state.next < state.script.size()) {
    step = state.script[state.next];
    if (step.what != "at_once") {
      ++state.next;
    }
  } else if (timeout >= 5000) {
    step.what = "stop";
  }
  note("wait " + std::to_string(timeout) + " " + step.what + (step.where.empty() ? "" : " " + step.where));
  if (step.what == "change") {
    return change(step, states, count);
  }
  if (step.what == "at_once") {
    return SCARD_S_SUCCESS;
  }
  if (step.what == "stopped") {
    state.down = true;
    set_started(state.back_after_ms, state.back_after_ms > 0);
    return SCARD_E_SERVICE_STOPPED;
  }
  if (step.what == "stop") {
    // The C runtime (msvcrt.dll, the program's too) calls the program's
    // handler before raise returns.
    std::raise(SIGINT);
    return wait_or_cancel(10000) ? SCARD_E_CANCELLED : SCARD_E_TIMEOUT;
  }
  return wait_or_cancel(timeout) ? SCARD_E_CANCELLED : SCARD_E_TIMEOUT;
}

LONG WINAPI SCardCancel(SCARDCONTEXT context) {
  // A cancel with no wait under way is lost, as the service's is.
  const bool waiting = InterlockedCompareExchange(&state.waiting, 0, 0) != 0;
  if (waiting) {
    SetEvent(state.cancel);
  }
  note(waiting ? "cancel" : "cancel lost");
  return context == the_context ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

HANDLE WINAPI SCardAccessStartedEvent(void) {
  load();
  note("started_event");
  return state.started;
}

void WINAPI SCardReleaseStartedEvent(void) {
  note("release_started_event");
}

}  // extern "C"
