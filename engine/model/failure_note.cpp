#include "failure_note.h"

#include <stdio.h>
#include <stdlib.h>

#include "call_log.h"
#include "timing_log.h"

/* The call log is a single line of pieces; a note must not look like a piece boundary. */
static void call_log_note(const char *cause)
{
    const clib_call_log_t *log = call_log_current();
    if (log == NULL || !log->enabled || log->path[0] == 0)
        return;
    FILE *file = os_open_append(log->path);
    if (file == NULL)
        return;
    fputs("|n|", file);
    for (const char *c = cause; *c != 0; c++)
        fputc(*c == '|' || *c == '#' ? ' ' : *c, file);
    fclose(file);
}

/* One log per process, made on the first note with the switch on. It stays reachable from
 * here until the process ends: notes are rare and the record is small. */
static timing_log_t *import_timing_log;

static void timing_note(const char *cause)
{
    if (!library_timing_switch())
        return;
    if (import_timing_log == NULL) {
        import_timing_log = (timing_log_t *)calloc(1, sizeof(timing_log_t));
        if (import_timing_log == NULL)
            return;
        timing_log_open("qrv_import", 1, import_timing_log);
        timing_log_set_phase_name(import_timing_log, 0, "end of import");
    }
    timing_log_enable(import_timing_log, 1);
    timing_log_begin(0, import_timing_log, cause, 0);
}

void failure_note(const char *cause)
{
    call_log_note(cause);
    timing_note(cause);
}
