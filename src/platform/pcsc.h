// The PC/SC calls the watch waits on, as each system binds them: pcsc-lite
// on Unix systems (DWORD and LONG are unsigned long and long, the reader
// state naturally aligned, ATRs of 33 bytes), winscard.dll on Windows
// (DWORD and LONG 4 bytes, WINAPI calls, ATRs of 36 bytes, the ANSI names).
// Loaded at run time only: the program keeps no link to either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

#if defined(_WIN32)
#define PCSC_CALL __stdcall
using PcscDword = std::uint32_t;
using PcscLong = std::int32_t;
using PcscContext = std::uintptr_t;  // ULONG_PTR
inline constexpr std::size_t pcsc_atr_size = 36;
#else
#define PCSC_CALL
using PcscDword = unsigned long;
using PcscLong = long;
using PcscContext = long;
inline constexpr std::size_t pcsc_atr_size = 33;
#endif

struct PcscReaderState {
  const char* reader;
  void* user_data;
  PcscDword current_state;
  PcscDword event_state;  // the high 16 bits count the card events
  PcscDword atr_length;
  unsigned char atr[pcsc_atr_size];
};

#if defined(_WIN32)
static_assert(sizeof(PcscDword) == 4 && sizeof(PcscLong) == 4);
static_assert(sizeof(PcscReaderState) == (sizeof(void*) == 8 ? 64 : 56));
#else
static_assert(sizeof(PcscDword) == sizeof(long) && sizeof(PcscLong) == sizeof(long));
static_assert(sizeof(PcscReaderState) == (sizeof(long) == 8 ? 80 : 56));
#endif

// Answers, as the systems define them (LONG values of 0x8010xxxx).
inline constexpr PcscLong pcsc_success = 0;
inline constexpr PcscLong pcsc_cancelled = static_cast<PcscLong>(0x80100002UL);
inline constexpr PcscLong pcsc_insufficient_buffer = static_cast<PcscLong>(0x80100008UL);
inline constexpr PcscLong pcsc_timeout = static_cast<PcscLong>(0x8010000AUL);
inline constexpr PcscLong pcsc_no_service = static_cast<PcscLong>(0x8010001DUL);
inline constexpr PcscLong pcsc_service_stopped = static_cast<PcscLong>(0x8010001EUL);
inline constexpr PcscLong pcsc_no_readers = static_cast<PcscLong>(0x8010002EUL);

inline constexpr PcscDword pcsc_scope_system = 2;
inline constexpr PcscDword pcsc_state_unaware = 0;
inline constexpr PcscDword pcsc_state_changed = 0x0002;

// The reader name that stands for readers coming and going.
inline constexpr char pcsc_pnp_reader[] = "\\\\?PnP?\\Notification";

struct PcscFunctions {
  PcscLong(PCSC_CALL* establish_context)(PcscDword scope, const void* reserved1, const void* reserved2,
                                         PcscContext* context);
  PcscLong(PCSC_CALL* release_context)(PcscContext context);
  PcscLong(PCSC_CALL* list_readers)(PcscContext context, const char* groups, char* readers, PcscDword* length);
  PcscLong(PCSC_CALL* get_status_change)(PcscContext context, PcscDword timeout_ms, PcscReaderState* states,
                                         PcscDword count);
  PcscLong(PCSC_CALL* cancel)(PcscContext context);
  // The event the service sets while it runs, and its release
  // (SCardAccessStartedEvent, SCardReleaseStartedEvent): where winscard.dll
  // has them; null elsewhere (pcsc-lite has no such calls) and where it
  // lacks them. The event is a HANDLE, as void*.
  void*(PCSC_CALL* access_started_event)();
  void(PCSC_CALL* release_started_event)();
};

// Loads the system's PC/SC library (libpcsclite.so.1; winscard.dll from
// the system folder) and fills `functions`. False, with nothing kept
// loaded, when it is missing or lacks one of the five calls it cannot do
// without; the started event's two are looked up, and may be missing.
bool platform_load_pcsc(PcscFunctions& functions);

// Waits as platform_wait_for_stop does, and also until `started_event`
// (PcscFunctions::access_started_event's answer) is set; with a null one,
// as platform_wait_for_stop alone. PlatformWaitEnd::started when the event
// is set; with 0 milliseconds, asks at once. An event that cannot be waited
// on is waited for no more: the rest of the time is a wait for a stop alone.
PlatformWaitEnd platform_wait_for_pcsc_start(std::uint32_t milliseconds, int watched_output, void* started_event);

// Runs `on_stop(context, output_gone)` once, on a thread of its own, when a
// stop is requested or (Unix) the reader of `watched_output` is gone, until
// platform_end_stop_watcher. False when no thread could be started. One
// watcher at a time.
bool platform_start_stop_watcher(int watched_output, void (*on_stop)(void* context, bool output_gone),
                                 void* context);

// Ends the watcher and waits for its thread; nothing when none runs.
void platform_end_stop_watcher();
