// Console output: every text line the tool prints goes through here (the
// text reporter, the usage text); the JSON reporter writes its lines with
// console_write_line.
#pragma once

#include <cstdio>

// Formats as printf and writes to standard output, then flushes it, so that
// a line reaches a log file or a pipe as soon as it is printed.
int console_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Prints "Press Enter to close this window." after a blank line, then reads
// `input` up to its first newline or its end.
void console_wait_for_enter(std::FILE* input);

// Writes `text` and a newline to standard output and flushes it: the way
// out for JSON lines.
void console_write_line(const char* text);
