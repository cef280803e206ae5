/*
 * Records Ctrl+C in a flag and wakes the waiter, which loops until it sees a stop, a passed
 * deadline or a lost output.
 */
#include "platform/interrupt.h"

#include "platform/platform.h"
#include "platform/stop_wake.h"

std::atomic<int> stop_requested{0};

extern "C" void handle_interrupt(int /*signal_number*/) {
  // Set before the wake, so that the woken loop finds it on its next check.
  stop_requested.store(1);
  platform_notify_stop();
}

PlatformWaitEnd platform_wait_for_stop(std::uint32_t milliseconds, int watched_output) {
  const std::uint64_t deadline = platform_monotonic_ms() + milliseconds;
  for (;;) {
    // Checked before the clock: a stop wins even over a wait of 0.
    if (stop_requested.load() != 0) {
      return PlatformWaitEnd::stop;
    }
    const std::uint64_t now = platform_monotonic_ms();
    if (now >= deadline) {
      return PlatformWaitEnd::time_up;
    }
    // A piece every system takes in one wait; a longer one goes round again.
    const std::uint64_t left = deadline - now;
    const auto piece = static_cast<std::uint32_t>(left > 0x40000000U ? 0x40000000U : left);
    if (platform_wait_for_stop_wake(piece, watched_output) == PlatformStopWake::output_gone) {
      return PlatformWaitEnd::output_gone;
    }
  }
}
