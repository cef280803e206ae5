// Console output: every line the tool prints goes through here.
//
// The console has one output format for the whole run, text or JSON Lines,
// chosen once by main before the module is loaded, like the console's code
// page. In JSON mode the text lines are muted at this one place, so that
// standard output carries only the JSON lines and the layers below need no
// parameter for it: each of them prints its text as before and, where the
// text mode shows something a script needs, asks console_json() and builds an
// event instead.
#pragma once

// Chooses the output format of the run: JSON Lines when `json` is true, the
// text lines otherwise (the default).
void console_use_json(bool json);

// Whether the run prints JSON Lines.
bool console_json();

// Formats as printf and writes to standard output, then flushes it, so that
// a line reaches a log file or a pipe as soon as it is printed. Writes
// nothing in JSON mode.
int console_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes `text` and a newline to standard output and flushes it, in either
// mode: the way out for JSON lines.
void console_write_line(const char* text);
