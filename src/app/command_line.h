// The command line and the settings of one run.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t default_interval_ms = 2000;
// Longer intervals are capped to one day: the platform's sleep takes
// 0xFFFFFFFF as no time-out at all, and anything near it is weeks.
inline constexpr std::uint32_t max_interval_ms = 86400000;

struct RunOptions {
  const char* module_path;   // the command-line word itself, or the default
  std::uint32_t interval_ms;  // never 0
  bool once;
  const char* pin;  // the command-line word or the environment's value; null for none
  bool json;        // JSON Lines events on standard output instead of the text
  bool details;     // the text's token blocks show the details lines
};

// Returned by parse_command_line when the run goes on.
inline constexpr int parse_continue = -1;

// The exit code of a command line the tool cannot take.
inline constexpr int exit_usage = 2;

// Reads the words after the program name into `options`. Returns
// parse_continue to go on, or the exit code when parsing ends the run (0
// after the help or the version line, exit_usage after a missing option
// value or an unknown option), having printed the help, the version line or the
// message. Does not look at the environment.
//
// An option's value is the next word, whatever it is, or is joined to it:
// "--interval=500", "-i500", "--pin=PIN", "-pPIN" ("--pin=" is an empty
// PIN). Any other word that begins with '-' is an unknown option, but for
// "-" alone; "-pin..." and "-interval..." (a long option with one dash),
// and a short option joined to "=...", are unknown too. "--" ends the
// options: every word after it is the module path. Of the module paths,
// the last one counts. A PIN, or a word that may hold one, is never
// printed: an unknown option is shown without what may be a PIN.
int parse_command_line(int argc, char** argv, RunOptions& options);

// Settles the PIN once the command line is read: one from the command line,
// even an empty one, wins; otherwise the environment's value, which may be
// null.
void settle_pin(RunOptions& options, const char* environment_pin);

// The interval option's value as strtoul would convert it with a 32-bit
// unsigned long: trailing characters are ignored, no digits give 0, a minus
// sign wraps around, out-of-range values give 0xFFFFFFFF.
std::uint32_t convert_interval_value(const char* text);

// Whether the program waits for Enter before it ends: its console window is
// its own (a double-click in Explorer, platform_console_is_own) and the run
// is in text mode.
bool waits_for_enter_at_exit(const RunOptions& options);

// Where the default module is looked for, or what it is, in the words of
// the "Default library:" line of the help and of a failed load.
const char* default_module_words();

// Prints the help text for the program name as invoked.
void show_usage(const char* program_name);
