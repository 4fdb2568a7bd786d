#include "failure_note.h"

#include <stdlib.h>

#include <atomic>

#include "timing_log.h"

/* Set by the engine at init_engine; a note made before that goes to the timing log alone. */
static std::atomic<failure_note_sink_t> note_sink{nullptr};

void failure_note_set_sink(failure_note_sink_t sink)
{
    note_sink.store(sink);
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

static std::atomic<const char *> last_cause{nullptr};

const char *failure_note_last(void)
{
    return last_cause.load();
}

void failure_note_forget(void)
{
    last_cause.store(nullptr);
}

void failure_note(const char *cause)
{
    last_cause.store(cause);
    failure_note_sink_t sink = note_sink.load();
    if (sink != nullptr)
        sink(cause);
    timing_note(cause);
}
