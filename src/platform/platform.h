// The operating system as the tool sees it: the only place that knows
// whether it runs on Windows or on a Unix system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/heap_text.h"

using PlatformModule = void*;

// Makes `argc` and `argv` the command line in UTF-8, the text every path
// and message of the tool is in. On Windows the words are taken from the
// wide command line (GetCommandLineW, split as the C runtime splits it), so
// that a path with characters outside the ANSI code page reaches the loader
// whole; elsewhere the words are the system's bytes and are left as they
// are. Call it first in main; the words live as long as the process.
void platform_utf8_arguments(int& argc, char**& argv);

// The value of the environment variable `name` (ASCII), null when it is not
// set. On Windows it is read through the wide call and given in UTF-8, as
// the arguments are; elsewhere it is the system's bytes. The value lives as
// long as the process.
const char* platform_environment(const char* name);

// Loads a shared library. No extension or directory is added to the path.
// On Windows the path is UTF-8, handed to the wide call, in the "\\?\" form
// when it is longer than MAX_PATH; one longer than Windows takes in any form,
// or with a folder or file name over 255 characters, is not handed over and
// fails with ERROR_FILENAME_EXCED_RANGE.
// A bare file name goes to the system's standard search. On Windows a path
// that names a folder (it holds a \ or a /) is made full, and the DLLs the
// library needs are then looked for in its folder first, as vendors install
// them. An empty path is a failed load everywhere (dlopen would hand back the
// program itself). On failure returns null with the system's answer, taken
// before anything else can change it: on Windows error_code is its code and
// error_text is empty; elsewhere error_text is the dlerror() text, whole
// (empty for an empty path, or when dlerror has none; failed, and empty,
// when its heap refused it room) and error_code is 0. error_text is emptied
// first: both are empty and 0 after a load that worked.
PlatformModule platform_load_module(const char* path, HeapText& error_text, std::uint32_t& error_code);

// The address of an exported symbol, null when the module has none by that name.
void* platform_find_symbol(PlatformModule module, const char* name);

void platform_unload_module(PlatformModule module);

// Switches the console's output code page to UTF-8 where the console has
// one; the result is ignored.
void platform_use_utf8_console();

// The two console calls that tell a program started by a double-click in
// Explorer, whose console window closes with it, from one started in a
// command prompt. Tests replace them (the table is the seam).
struct PlatformConsoleCalls {
  // How many processes are attached to the process's console
  // (GetConsoleProcessList): 1 when the console was made for this program
  // alone. 0 where there is no console, or no such count (Unix systems).
  std::uint32_t (*process_count)();
  // Whether standard input is the console itself, not a file or a pipe.
  bool (*input_is_console)();
};
extern PlatformConsoleCalls platform_console_calls;

// Whether the console window is this program's alone, with its input from
// it: the window would vanish at exit before anyone read it. Always false
// on Unix systems, where a terminal outlives the program.
bool platform_console_is_own();

// Sleeps for the whole interval; an interruption by a signal does not cut
// the sleep short (platform_wait_for_stop is the wait a stop ends).
void platform_sleep_ms(std::uint32_t milliseconds);

// Wakes platform_wait_for_stop and the stop watcher: one write to an
// eventfd on Unix systems, SetEvent on Windows, both made by
// platform_install_interrupt_handler (nothing before it). The stop handler
// calls it after setting its flag; a waiter that finds the flag clear takes
// the wake for a stale one and waits on.
void platform_notify_stop();

// How platform_wait_for_stop ended.
enum class PlatformWaitEnd {
  time_up,
  stop,         // stop_requested is set
  output_gone,  // the reader of the watched output is gone
  started,      // the smart card service's started event is set (platform/pcsc.h)
};

// `descriptor` when the platform can tell that the reader of what it
// writes to is gone without writing (Unix: a pipe or a socket, where poll
// gives POLLERR or POLLHUP once the other end is closed); -1 otherwise (a
// terminal, a file, nothing kept; always on Windows).
int platform_watchable_output(int descriptor);

// Waits for at most `milliseconds` (any value: the wait is cut in pieces
// the system takes) for a stop request, or for the reader of
// `watched_output` (platform_watchable_output's descriptor, -1 for none) to
// go. A stop request made before the call ends it at once.
PlatformWaitEnd platform_wait_for_stop(std::uint32_t milliseconds, int watched_output);

// A moment of the system's clock in UTC, broken down. Leap seconds, where
// the system shows them, give a second of 60.
struct PlatformUtcTime {
  std::uint32_t year;    // e.g. 2026
  std::uint32_t month;   // 1 to 12
  std::uint32_t day;     // 1 to 31
  std::uint32_t hour;    // 0 to 23
  std::uint32_t minute;  // 0 to 59
  std::uint32_t second;  // 0 to 60
  std::uint32_t millisecond;  // 0 to 999
};

// The current time of day in UTC to the millisecond, from the system's wall
// clock (which moves when the clock is set; not for measuring intervals).
// A clock the system cannot read or break down gives 1970-01-01 00:00:00.000.
PlatformUtcTime platform_utc_now();

// Milliseconds on the system's monotonic clock, from some fixed moment
// (the boot, on most systems): for measuring how long something took, as
// the difference of two readings. It never goes back and does not move
// when the wall clock is set. A clock the system cannot read gives 0.
std::uint64_t platform_monotonic_ms();

// Installs a one-shot handler for the signals that ask the program to stop:
// SIGINT (Ctrl+C) everywhere; SIGTERM and SIGHUP on Unix systems; on
// Windows the console's close, logoff and shutdown events too. Once it has
// run, a second stop signal ends the process at once by the default action
// (Windows: a close, logoff or shutdown event then waits, like the first,
// for platform_remove_interrupt_handler). The handler runs on a thread of
// its own, never on the caller's: on Windows the console's, elsewhere one
// started here, with the signals blocked in the calling thread and so in
// every thread started after, so that no call under way (into the module)
// is ever cut short; the wait between passes ends through
// platform_notify_stop instead. Call it on the main thread before the
// module is loaded; a later call arms the handler again.
//
// Windows ends a process a few seconds after a close, logoff or shutdown
// event (5 s for a closed window): the event's thread waits for
// platform_remove_interrupt_handler until then, so that the shut-down runs
// if it is done in time.
void platform_install_interrupt_handler(void (*handler)(int));

// Disarms the handler and ends what platform_install_interrupt_handler
// started (the thread that takes the signals), before the program ends. A
// stop signal after it waits, blocked, for the program to end.
void platform_remove_interrupt_handler();

// Fills the `len` bytes at `buffer` with random bytes from the system's
// cryptographic generator (getrandom on Linux, BCryptGenRandom with the
// system's preferred generator on Windows), for OAEP seeds. On Linux it
// waits, once after boot, until the kernel's generator is seeded; a call cut
// short by a signal or answered in part goes on for the rest. Returns true
// when every byte was written; false when the system refused, and then
// `buffer` holds an unknown mix of random bytes and what it held before: the
// caller must not use it. len 0 returns true and writes nothing (`buffer`
// may then be null). Nothing is allocated.
bool platform_random_bytes(std::uint8_t* buffer, std::size_t len);

// Readies the standard streams for a run whose output may fail, before
// anything is written or opened. A write to a pipe whose reader is gone
// fails (EPIPE) instead of ending the process (Unix: SIGPIPE is ignored).
// A standard descriptor (0, 1, 2) that is not open is given the null
// device, so that no file opened later, by the module or for it, takes its
// number and the lines meant for it: descriptor 1 is then opened for
// reading only, so that every write to standard output fails. Returns false
// when standard output was not open.
bool platform_guard_standard_streams();

// Has standard output take bytes as they are written: on Windows the C
// runtime's descriptor 1 leaves its text mode, which writes CR LF for LF;
// elsewhere there is nothing to do. What stdio holds is flushed first.
void platform_write_standard_output_as_bytes();

// Standard output kept for the tool's own lines, apart from the descriptor
// (and on Windows the handle) that everything else in the process writes
// to. descriptor is -1 while nothing is kept.
struct PlatformKeptOutput {
  int descriptor;
};

// Keeps a private duplicate of standard output for the tool's own lines and
// points the process's standard output at standard error, so that whatever
// a module loaded afterwards prints, through the C runtime or the system,
// reaches standard error and never the tool's stream: on Unix descriptor 1
// becomes a copy of descriptor 2 (the duplicate is close-on-exec); on
// Windows the C runtime's descriptor 1 does, and the process's
// STD_OUTPUT_HANDLE becomes STD_ERROR_HANDLE's. What stdio holds for
// standard output is flushed first, to where it was going. Call it before
// the module is loaded: a module that keeps its own C runtime (a Windows DLL
// linked to another CRT) and has already taken its standard output, or that
// writes to a handle it took before, is beyond reach.
// Returns true with `kept` set on success. Returns false, with `kept`
// untouched and standard output as it was, when standard output is not open
// or cannot be duplicated or moved (standard error not open, no descriptor
// left).
bool platform_keep_standard_output(PlatformKeptOutput& kept);

// Writes the `size` bytes at `bytes` to the kept output as they are (on
// Windows the kept descriptor is in binary mode: LF stays LF), retrying
// short and interrupted writes. Returns false when a write fails
// or nothing is kept; the bytes may then be written in part.
bool platform_write_kept(const PlatformKeptOutput& kept, const char* bytes, std::size_t size);

// platform_write_kept of `text` and then of a newline.
bool platform_write_kept_line(const PlatformKeptOutput& kept, const char* text);
