// Console output: every line the tool prints goes through here.
#pragma once

// Formats as printf and writes to standard output, then flushes it, so that
// a line reaches a log file or a pipe as soon as it is printed.
int console_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
