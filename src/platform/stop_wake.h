// The one wait of each system that a stop request ends, under
// platform_wait_for_stop (platform/platform.h), which cuts a long wait in
// pieces and tells a stale wake from a stop.
#pragma once

#include <cstdint>

enum class PlatformStopWake {
  nothing,      // the time is up, or the wait could not be made (slept instead)
  woken,        // the stop wake was set (a stale one is cleared)
  output_gone,  // the reader of `watched_output` is gone
};

// Waits up to `milliseconds` (at most 0x40000000) on the stop wake and, on
// Unix systems, on the reader of `watched_output` (-1 for none).
PlatformStopWake platform_wait_for_stop_wake(std::uint32_t milliseconds, int watched_output);

// What the stop watcher (platform/pcsc.h) waits on: the eventfd on Unix
// systems (-1 before the handler is installed), the event's HANDLE on
// Windows (null before), as void*.
#if defined(_WIN32)
void* platform_stop_wake_handle();
#else
int platform_stop_wake_descriptor();
#endif
