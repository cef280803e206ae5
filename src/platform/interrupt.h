// The Ctrl+C flag: the stop flag every layer may read.
#pragma once

#include <atomic>

// 0 at start, set to 1 by handle_interrupt, or when standard output is
// lost (app/console.h), and never cleared. The handler runs on a thread of
// its own, so the flag is a lock-free atomic.
extern std::atomic<int> stop_requested;
static_assert(std::atomic<int>::is_always_lock_free);

// The SIGINT handler: sets stop_requested and wakes the wait between
// passes (platform_notify_stop), nothing else. It does not install itself
// again.
extern "C" void handle_interrupt(int signal_number);
