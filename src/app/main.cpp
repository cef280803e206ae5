#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/console.h"
#include "app/json_reporter.h"
#include "app/run.h"
#include "app/text_reporter.h"
#include "cryptoki/module_loader.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "report/reporter.h"
#include "platform/pcsc.h"
#include "watch/pass_wake.h"
#include "watch/run_context.h"
#include "watch/watch_slots.h"

namespace {

// The exit codes beside 0 (a normal end) and parse_command_line's own.
constexpr int exit_module_failed = 1;  // not loaded, not initialised, or its slots could not be listed once
constexpr int exit_out_of_memory = 3;  // an allocation failed in the watch loop
constexpr int exit_output_lost = 4;    // standard output cannot be written, or its reader went away

// Ends the stop-signal handling on every way out of main, after the last line.
struct StopSignalHandling {
  StopSignalHandling() { platform_install_interrupt_handler(handle_interrupt); }
  ~StopSignalHandling() { platform_remove_interrupt_handler(); }
  StopSignalHandling(const StopSignalHandling&) = delete;
  StopSignalHandling& operator=(const StopSignalHandling&) = delete;
};

// Ends the wait's PC/SC context and watcher thread on every way out of run.
struct WakeClosing {
  PassWake& wake;
  explicit WakeClosing(PassWake& opened) : wake(opened) {}
  ~WakeClosing() { pass_wake_close(wake); }
  WakeClosing(const WakeClosing&) = delete;
  WakeClosing& operator=(const WakeClosing&) = delete;
};

// The whole run, from the command line to the last line, with `options`
// as the command line set them and `context` what the run holds.
int run(int argc, char** argv, RunOptions& options, RunContext& context) {
  // Before anything is written or opened: a closed standard output is lost
  // from the start, and its number stays taken.
  if (!platform_guard_standard_streams()) {
    console_note_lost_output(EBADF);
  }
  const int parse_result = parse_command_line(argc, argv, options);
  if (parse_result != parse_continue) {
    return parse_result;
  }

  platform_use_utf8_console();
  if (options.json) {
    platform_write_standard_output_as_bytes();
  }
  // In JSON mode the stream is the tool's own from before the module is
  // loaded: whatever the module prints goes to standard error. Should that
  // fail, the lines go to standard output as they are.
  PlatformKeptOutput kept{-1};
  const bool keeps_output = options.json && platform_keep_standard_output(kept);
  const Reporter reporter =
      options.json ? json_reporter(keeps_output ? &kept : nullptr) : text_reporter(options.details);
  settle_pin(options, platform_environment("USBKEY_PIN"));
  const StopSignalHandling stop_signals;
  // PC/SC, where the system has it, wakes the watch on reader and card
  // changes; once mode has no wait.
  PcscFunctions pcsc{};
  const bool has_pcsc = !options.once && platform_load_pcsc(pcsc);
  PassWake wake;
  const bool pcsc_wake =
      pass_wake_open(wake, has_pcsc ? &pcsc : nullptr, platform_watchable_output(keeps_output ? kept.descriptor : 1));
  const WakeClosing wake_closing{wake};
  report_event(reporter, RunStarted{options.module_path, options.interval_ms, options.once,
                                    options.pin != nullptr && options.pin[0] != '\0', pcsc_wake});

  CryptokiFunctions functions{};
  if (!load_module(context, functions, options.module_path, reporter)) {
    return exit_module_failed;
  }

  const CK_RV rv = functions.C_Initialize(nullptr);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    report_event(reporter, InitializeFailed{rv});
    unload_cryptoki_module(context.module);
    return exit_module_failed;
  }

  WatchEnd end = watch_slots(functions, context, options.interval_ms, options.once, options.pin, reporter, &wake);
  // A line that could not be written set the stop flag: the watch ended
  // for that, whatever else it saw.
  if (console_output_lost()) {
    end = WatchEnd::output_lost;
  }

  if (functions.C_Finalize != nullptr) {
    functions.C_Finalize(nullptr);
  }
  unload_cryptoki_module(context.module);
  switch (end) {
    case WatchEnd::list_failed:
      // A once-mode pass that could not list the slots knows nothing: it
      // ends as the other failures of the module do, with its error line
      // last.
      return exit_module_failed;
    case WatchEnd::output_lost:
      // Nothing more can be said there.
      console_note_lost_output(0);
      return exit_output_lost;
    case WatchEnd::once:
    case WatchEnd::interrupt:
    case WatchEnd::memory:
      break;
  }
  report_event(reporter, WatchEnded{end});
  return end == WatchEnd::memory ? exit_out_of_memory : 0;
}

// The run's exit code once standard output is known to be lost or not: a
// run that lost it ends with exit_output_lost, and its one line on standard
// error, but for a command-line error, whose exit code stays.
int settle_exit_code(int code) {
  if (!console_output_lost()) {
    return code;
  }
  const int error = console_lost_output_error();
  std::fprintf(stderr, "[!] Standard output could not be written (%s); the run was ended.\n",
               error != 0 ? std::strerror(error) : "its reader is gone");
  return code == exit_usage ? code : exit_output_lost;
}

}  // namespace

int main(int argc, char** argv) {
  platform_utf8_arguments(argc, argv);
  RunOptions options{};
  RunContext context;
  const int code = settle_exit_code(run(argc, argv, options, context));
  // Started by a double-click, the console window closes with the program:
  // its lines stay until Enter. After the stop signals' handling has
  // ended, so that closing the window then simply ends the program.
  if (waits_for_enter_at_exit(options)) {
    console_wait_for_enter(stdin);
  }
  return code;
}
