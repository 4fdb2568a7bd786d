/*
 * Formats a message into a fixed buffer, cutting it at 128 characters, and begins a log entry with
 * it.
 */
#include "nesting_log.h"

#include <stdarg.h>
#include <stdio.h>

void nesting_log_printf(timing_log_t *log, int32_t entry, const char *format, ...)
{
    if (log == NULL || !log->enabled)
        return;
    char text[129];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    timing_log_begin(entry, log, text);
}
