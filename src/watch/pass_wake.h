// What ends the wait between two passes of the watch: its time (the
// interval, the safety net), a stop request, the reader of the output gone,
// and, where the system has a PC/SC service, a reader or a card that
// changes. PC/SC only says when to look: what it says is never reported as
// a token's arrival or removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/pcsc.h"
#include "report/reporter.h"

// After a PC/SC change: a pass at once, then these many more, this long
// after the change (modules notice a card after PC/SC does, and some cache
// their slot information for about a second).
inline constexpr int pcsc_follow_up_count = 3;
inline constexpr std::uint32_t pcsc_follow_up_ms[pcsc_follow_up_count] = {50, 250, 1000};

// The least time between the end of a pass and a pass PC/SC asks for:
// however PC/SC behaves, it brings at most 20 passes a second.
inline constexpr std::uint32_t pcsc_least_gap_ms = 50;

// How long after PC/SC failed its set-up is tried again. Where the system
// has a started event (Windows), the set-up is also tried the moment the
// service sets it: the retry is what is left where it has none, or where
// the event was set already when PC/SC failed (it then tells nothing).
inline constexpr std::uint32_t pcsc_retry_ms = 5000;

// The most readers watched, and the longest list of names taken.
inline constexpr std::size_t pcsc_max_readers = 64;
inline constexpr PcscDword pcsc_max_reader_list = 65536;

enum class WakeReason {
  timer,        // the interval is over
  pcsc,         // PC/SC saw a reader or a card change
  follow_up,    // one of the passes after a change
  stop,         // stop_requested is set
  output_gone,  // the reader of the output is gone
};

// The wait's state across passes. pass_wake_open fills it; nothing in it
// is for the caller to set.
struct PassWake {
  const PcscFunctions* pcsc;  // null: the timer alone
  int output;                 // platform_watchable_output's descriptor, or -1
  bool available;             // a context is established
  bool reported_down;         // PcscUnavailable said last
  PcscContext context;
  std::uint64_t next_set_up_ms;
  void* started_event;         // the service's started event, where it has one
  bool started_watched;        // waited on while PC/SC is down: it was not set when PC/SC failed
  std::uint32_t retry_ms;      // pcsc_retry_ms (a test may make it shorter)
  std::uint64_t last_pass_ms;  // when the last pass ended (the monotonic clock)
  std::uint64_t follow_ups[pcsc_follow_up_count];
  int follow_ups_left;
  std::vector<char> names;  // the readers' names as the last listing gave them
  std::vector<PcscReaderState> states;  // the PnP notification, then each reader
  bool watcher_started;
  std::atomic<bool> in_wait;      // the main thread is in, or about to enter, get_status_change
  std::atomic<bool> output_gone;  // seen by the stop watcher
};

// Makes `wake` ready, with PC/SC set up when `pcsc` is given and its service
// answers. True when PC/SC is in use now. Reports nothing.
bool pass_wake_open(PassWake& wake, const PcscFunctions* pcsc, int output);

// Waits, after a pass that has just ended, until the next pass is due and
// says why. Reports PcscUnavailable when PC/SC stops working and
// PcscAvailable when it works again; a service back brings passes as a
// change does, at the follow-ups' times (readers and cards may have come
// with it).
WakeReason pass_wake_wait(PassWake& wake, std::uint32_t interval_ms, const Reporter& reporter);

// Ends the stop watcher and releases the context and the started event.
void pass_wake_close(PassWake& wake);
