#include "watch/pass_wake.h"

#include <cstring>

#include "platform/interrupt.h"
#include "platform/platform.h"

namespace {

// On the stop watcher's thread: cancels the main thread's PC/SC wait, again
// every 10 ms while it lasts, since a cancel that comes just before the
// wait begins is lost.
void cancel_pcsc_wait(void* context, bool output_gone) {
  auto& wake = *static_cast<PassWake*>(context);
  if (output_gone) {
    wake.output_gone.store(true);
  }
  while (wake.in_wait.load()) {
    wake.pcsc->cancel(wake.context);
    platform_sleep_ms(10);
  }
}

void release_context(PassWake& wake) {
  if (wake.available) {
    wake.pcsc->release_context(wake.context);
    wake.available = false;
  }
  wake.names.clear();
  wake.states.clear();
}

// The readers' states as the service gave them become what the next wait
// compares with. True when the PnP notification says readers came or went.
bool take_states(PassWake& wake) {
  bool readers_changed = false;
  for (std::size_t index = 0; index < wake.states.size(); ++index) {
    PcscReaderState& state = wake.states[index];
    if (index == 0 && (state.event_state & pcsc_state_changed) != 0) {
      readers_changed = true;
    }
    state.current_state = state.event_state & ~pcsc_state_changed;
  }
  return readers_changed;
}

// Lists the readers into wake.names and builds wake.states: the PnP
// notification first, then each reader, all unaware. The service's
// answers are outside input: the length is checked, the list ends at the
// room given, a name list without its final NUL is cut there.
PcscLong list_readers(PassWake& wake) {
  wake.names.clear();
  wake.states.clear();
  PcscDword length = 0;
  PcscLong rv = wake.pcsc->list_readers(wake.context, nullptr, nullptr, &length);
  if (rv == pcsc_success && length > 0) {
    if (length > pcsc_max_reader_list) {
      return pcsc_insufficient_buffer;
    }
    wake.names.assign(static_cast<std::size_t>(length) + 2, '\0');
    PcscDword room = length;
    rv = wake.pcsc->list_readers(wake.context, nullptr, wake.names.data(), &room);
    if (rv == pcsc_success && room > length) {
      return pcsc_insufficient_buffer;
    }
    if (rv != pcsc_success) {
      wake.names.clear();
    }
  }
  if (rv != pcsc_success && rv != pcsc_no_readers) {
    return rv;
  }
  wake.states.push_back(PcscReaderState{pcsc_pnp_reader, nullptr, pcsc_state_unaware, 0, 0, {}});
  // The two NULs past the room end the list whatever it holds.
  for (std::size_t at = 0; at < wake.names.size() && wake.names[at] != '\0';
       at += std::strlen(&wake.names[at]) + 1) {
    if (wake.states.size() > pcsc_max_readers) {
      break;
    }
    wake.states.push_back(PcscReaderState{&wake.names[at], nullptr, pcsc_state_unaware, 0, 0, {}});
  }
  return pcsc_success;
}

// Asks the readers' states without waiting, so that the first real wait
// ends on a change, not on what was there before.
PcscLong learn_states(PassWake& wake) {
  const PcscLong rv =
      wake.pcsc->get_status_change(wake.context, 0, wake.states.data(), static_cast<PcscDword>(wake.states.size()));
  if (rv == pcsc_success) {
    take_states(wake);
  }
  return rv == pcsc_timeout ? pcsc_success : rv;
}

// Establishes a context, lists the readers and learns their states.
PcscLong set_up(PassWake& wake) {
  PcscContext context = 0;
  const PcscLong rv = wake.pcsc->establish_context(pcsc_scope_system, nullptr, nullptr, &context);
  if (rv != pcsc_success) {
    return rv;
  }
  wake.context = context;
  wake.available = true;
  PcscLong listed = list_readers(wake);
  if (listed == pcsc_success) {
    listed = learn_states(wake);
  }
  if (listed != pcsc_success) {
    release_context(wake);
  }
  return listed;
}

// After a failed set-up or a failed wait: the started event is waited on
// only when it is not set now, so that one set all along (Wine's) brings
// no set-up beyond the retry's.
void watch_started_event(PassWake& wake) {
  wake.started_watched = wake.started_event != nullptr &&
                         platform_wait_for_pcsc_start(0, -1, wake.started_event) != PlatformWaitEnd::started;
}

void schedule_follow_ups(PassWake& wake, std::uint64_t now) {
  for (int index = 0; index < pcsc_follow_up_count; ++index) {
    wake.follow_ups[index] = now + pcsc_follow_up_ms[index];
  }
  wake.follow_ups_left = pcsc_follow_up_count;
}

void note_down(PassWake& wake, PcscLong rv, const Reporter& reporter) {
  release_context(wake);
  wake.next_set_up_ms = platform_monotonic_ms() + wake.retry_ms;
  watch_started_event(wake);
  if (!wake.reported_down) {
    report_event(reporter, PcscUnavailable{static_cast<std::uint32_t>(rv)});
    wake.reported_down = true;
  }
}

// Tries the set-up again when its time has come. True when PC/SC is up
// again (the follow-ups are then due).
bool try_set_up(PassWake& wake, std::uint64_t now, const Reporter& reporter) {
  if (wake.pcsc == nullptr || wake.available || now < wake.next_set_up_ms) {
    return false;
  }
  const PcscLong rv = set_up(wake);
  if (rv != pcsc_success) {
    wake.reported_down = true;  // said at the start, or when it went
    wake.next_set_up_ms = now + wake.retry_ms;
    watch_started_event(wake);
    return false;
  }
  if (wake.reported_down) {
    report_event(reporter, PcscAvailable{});
    wake.reported_down = false;
  }
  // What came while the service was away is news only to a pass: the
  // states just learned are what the next wait compares with.
  schedule_follow_ups(wake, now);
  return true;
}

std::uint32_t clamp_ms(std::uint64_t milliseconds) {
  return static_cast<std::uint32_t>(milliseconds > 0x40000000U ? 0x40000000U : milliseconds);
}

}  // namespace

bool pass_wake_open(PassWake& wake, const PcscFunctions* pcsc, int output) {
  wake.pcsc = pcsc;
  wake.output = output;
  wake.available = false;
  wake.reported_down = false;
  wake.context = 0;
  wake.next_set_up_ms = 0;
  wake.started_event = nullptr;
  wake.started_watched = false;
  wake.retry_ms = pcsc_retry_ms;
  wake.last_pass_ms = 0;
  wake.follow_ups_left = 0;
  wake.watcher_started = false;
  wake.in_wait.store(false);
  wake.output_gone.store(false);
  if (pcsc == nullptr) {
    return false;
  }
  wake.watcher_started = platform_start_stop_watcher(output, cancel_pcsc_wait, &wake);
  if (!wake.watcher_started) {
    wake.pcsc = nullptr;  // a wait nothing could cancel: the timer alone
    return false;
  }
  if (pcsc->access_started_event != nullptr) {
    wake.started_event = pcsc->access_started_event();
  }
  if (set_up(wake) != pcsc_success) {
    wake.reported_down = true;  // the start says PC/SC is not in use
    wake.next_set_up_ms = platform_monotonic_ms() + wake.retry_ms;
    watch_started_event(wake);
    return false;
  }
  return true;
}

WakeReason pass_wake_wait(PassWake& wake, std::uint32_t interval_ms, const Reporter& reporter) {
  const std::uint64_t started = platform_monotonic_ms();
  wake.last_pass_ms = started;
  const std::uint64_t timer = started + interval_ms;
  // After a wait PC/SC ended early with nothing to show, it is not asked
  // again until this wait is over: the wait never spins.
  bool pcsc_quiet = false;
  for (;;) {
    if (stop_requested.load() != 0) {
      return WakeReason::stop;
    }
    if (wake.output_gone.load()) {
      return WakeReason::output_gone;
    }
    const std::uint64_t now = platform_monotonic_ms();
    const bool follow_up = wake.follow_ups_left > 0 &&
                           wake.follow_ups[pcsc_follow_up_count - wake.follow_ups_left] < timer;
    const std::uint64_t due =
        follow_up ? wake.follow_ups[pcsc_follow_up_count - wake.follow_ups_left] : timer;
    if (now >= due) {
      // This pass stands for every follow-up due by now.
      while (wake.follow_ups_left > 0 && wake.follow_ups[pcsc_follow_up_count - wake.follow_ups_left] <= now) {
        --wake.follow_ups_left;
      }
      return follow_up ? WakeReason::follow_up : WakeReason::timer;
    }
    if (try_set_up(wake, now, reporter)) {
      continue;
    }
    const std::uint64_t gap_end = wake.last_pass_ms + pcsc_least_gap_ms;
    if (!wake.available || pcsc_quiet || now < gap_end) {
      std::uint64_t until = due;
      if (wake.pcsc != nullptr && !wake.available && wake.next_set_up_ms < until) {
        until = wake.next_set_up_ms > now ? wake.next_set_up_ms : now + 1;
      }
      if (wake.available && !pcsc_quiet && gap_end < until) {
        until = gap_end;
      }
      void* event = !wake.available && wake.started_watched ? wake.started_event : nullptr;
      const PlatformWaitEnd end = platform_wait_for_pcsc_start(clamp_ms(until - now), wake.output, event);
      if (end == PlatformWaitEnd::output_gone) {
        return WakeReason::output_gone;
      }
      if (end == PlatformWaitEnd::started) {
        // The service runs again: set up now. Should that fail, the event,
        // set still, is not waited on again (watch_started_event).
        wake.started_watched = false;
        wake.next_set_up_ms = platform_monotonic_ms();
      }
      continue;
    }
    // The watcher cancels only a wait it sees under way: the flag goes up
    // before the stop is looked at, and the stop is looked at again.
    wake.in_wait.store(true);
    PcscLong rv = pcsc_cancelled;
    if (stop_requested.load() == 0 && !wake.output_gone.load()) {
      rv = wake.pcsc->get_status_change(wake.context, static_cast<PcscDword>(clamp_ms(due - now)),
                                        wake.states.data(), static_cast<PcscDword>(wake.states.size()));
    }
    wake.in_wait.store(false);
    const std::uint64_t after = platform_monotonic_ms();
    if (rv == pcsc_success) {
      if (take_states(wake)) {
        PcscLong listed = list_readers(wake);
        if (listed == pcsc_success) {
          listed = learn_states(wake);
        }
        if (listed != pcsc_success) {
          note_down(wake, listed, reporter);
        }
      }
      schedule_follow_ups(wake, after);
      return WakeReason::pcsc;
    }
    if (rv == pcsc_timeout || rv == pcsc_cancelled) {
      // The stop, the output gone, or the time up are seen above; a wait
      // that ended sooner for no reason is not tried again in this one.
      pcsc_quiet = after < due;
      continue;
    }
    note_down(wake, rv, reporter);
  }
}

void pass_wake_close(PassWake& wake) {
  if (wake.watcher_started) {
    platform_end_stop_watcher();
    wake.watcher_started = false;
  }
  if (wake.pcsc != nullptr) {
    release_context(wake);
    if (wake.started_event != nullptr && wake.pcsc->release_started_event != nullptr) {
      wake.pcsc->release_started_event();
    }
    wake.started_event = nullptr;
  }
}
