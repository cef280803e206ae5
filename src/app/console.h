// Console output: every text line the tool prints goes through here (the
// text reporter, the usage text); the JSON reporter writes its lines with
// console_write_line, or to the kept output and notes a failure here.
//
// Standard output that cannot be written (a full disk, a closed
// descriptor, a reader gone) is lost for the rest of the run: the first
// failed write marks it so, nothing more is written to it, and the stop
// flag (platform/interrupt.h) is set, so that the watch ends as after
// Ctrl+C and the module is finalised.
#pragma once

#include <cstdarg>
#include <cstdio>

// Formats as printf and writes to standard output, then flushes it, so that
// a line reaches a log file or a pipe as soon as it is printed. Once the
// output is lost, writes nothing and returns -1; a write or a flush that
// fails marks it lost.
int console_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// console_printf with its arguments in a va_list.
int console_vprintf(const char* format, std::va_list arguments);

// Prints "Press Enter to close this window." after a blank line, then reads
// `input` up to its first newline or its end.
void console_wait_for_enter(std::FILE* input);

// Writes `text` and a newline to standard output and flushes it: the way
// out for JSON lines. As console_printf once the output is lost, or when
// the write fails. True when the line was written.
bool console_write_line(const char* text);

// Marks standard output lost, with the errno value that says why (0 when
// no write failed: its reader is known to be gone). Only the first call
// counts; it sets the stop flag.
void console_note_lost_output(int error);

// Whether standard output is lost, and the errno value the first
// console_note_lost_output gave (0 when it is not lost).
bool console_output_lost();
int console_lost_output_error();
