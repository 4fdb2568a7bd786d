/*
 * Writes the start, end and duration of nested phases to a text log, indented by depth. A log is
 * opened, given phase names and enabled; begin and end then look the phase up, append their lines
 * by opening and closing the file each time, and share the depth counter in the log. The second
 * half keeps one log for the whole library, created on first use under a lock, with its enabled
 * flag worked out again at each call.
 */
#include "timing_log.h"

#include "clib_files.h"
#include "clib_system.h"
#include "debug_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Returns 0 when no file could be made. The old content is wiped without being freed, so a log
// that still owns phases must go through timing_log_free first.
int timing_log_open(const char *name, int32_t phase_count, timing_log_t *log)
{
    memset(log, 0, sizeof(*log));
    // Set before the file is tried: after a failure the library getter sees it and does not try
    // again at each call.
    log->opened = 1;
    char file_name[OS_PATH_SIZE];
    if (!clib_make_stamped_name(file_name, name, "log", 0) ||
        !debug_file_create(log->path, file_name)) {
        return 0;
    }
    log->file_made = 1;
    if (phase_count > 0) {
        // Zeroed phases have null names, which realloc and free both accept.
        log->phases = static_cast<timing_phase_t *>(calloc((size_t)phase_count,
                                                           sizeof(timing_phase_t)));
        // If the allocation fails the count stays 0, so later calls find no valid index though the
        // open still returns 1.
        log->phase_count = log->phases ? phase_count : 0;
    }
    return 1;
}

void timing_log_enable(timing_log_t *log, int32_t on)
{
    log->enabled = log->opened && log->file_made && on;
}

void timing_log_set_phase_name(timing_log_t *log, int32_t index, const char *name)
{
    if (log->phases == nullptr || index < 0 || index >= log->phase_count || name == nullptr) {
        return;
    }
    timing_phase_t *phase = &log->phases[index];
    size_t capacity = strlen(name) + 1;
    // Reuses the block of an earlier name. On failure realloc leaves that block alone, so the
    // phase keeps its old name.
    char *copy = static_cast<char *>(realloc(phase->name, capacity));
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, name, capacity);
    phase->name = copy;
    phase->name_capacity = (int32_t)capacity;
}

// The gate for begin and end: null means there is nothing to do, be it for a missing or disabled
// log or an index out of range.
static timing_phase_t *phase_of(timing_log_t *log, int32_t index)
{
    if (log == nullptr || !log->enabled || log->phases == nullptr || index < 0 ||
        index >= log->phase_count) {
        return nullptr;
    }
    return &log->phases[index];
}

static void write_indent(FILE *file, int32_t depth)
{
    for (int32_t i = 0; i < depth; i++) {
        fputs("|\t", file);
    }
}

void timing_log_begin(int32_t index, timing_log_t *log, const char *text, int32_t counted)
{
    timing_phase_t *phase = phase_of(log, index);
    if (phase == nullptr) {
        return;
    }
    const char *name = phase->name ? phase->name : "";
    FILE *file = os_open_append(log->path);
    // A file that cannot be opened costs only the line. Depth and start time are still updated
    // below, so the matching end stays balanced.
    if (file != nullptr) {
        write_indent(file, log->depth);
        if (counted) {
            clib_time_t t;
            clib_time_now(&t);
            fprintf(file, "** %s started at: %d / %d / %d - %d:%d:%d:%d", name, t.day, t.month,
                    t.year, t.hour, t.minute, t.second, t.millisecond);
        } else {
            fprintf(file, "@ %s", name);
        }
        if (text != nullptr) {
            fprintf(file, " [%s]", text);
        }
        fputs("\n", file);
        fclose(file);
    }
    /* A mark (not counted) is a line inside the phase: the phase goes on counting from its
     * own begin. */
    if (counted) {
        // Raised after the line is written and lowered in timing_log_end before its line, so start
        // and finish of a phase share one indent.
        log->depth++;
        // Read last, to keep the writing of the start line out of the measured time.
        phase->start = os_counter();
    }
}

void timing_log_end(int32_t index, timing_log_t *log, const char *text)
{
    timing_phase_t *phase = phase_of(log, index);
    if (phase == nullptr) {
        return;
    }
    // Read first, before any file work, for the same reason.
    phase->end = os_counter();
    // The check keeps a stray end from pushing the depth below 0.
    if (log->depth > 0) {
        log->depth--;
    }
    FILE *file = os_open_append(log->path);
    if (file == nullptr) {
        return;
    }
    if (text != nullptr) {
        write_indent(file, log->depth);
        fprintf(file, "| @ %s\n", text);
    }
    clib_time_t t;
    clib_time_now(&t);
    // Counter ticks over ticks per second: 200000 ticks at 10000000 per second print as 0.020000.
    double seconds = (double)(phase->end - phase->start) / (double)os_counter_frequency();
    write_indent(file, log->depth);
    fprintf(file, "+- %s finished at: %d / %d / %d - %d:%d:%d:%d [%.6lf sec]\n",
            phase->name ? phase->name : "", t.day, t.month, t.year, t.hour, t.minute, t.second,
            t.millisecond, seconds);
    // A blank line sets off each finished outermost phase.
    if (log->depth == 0) {
        fputs("\n", file);
    }
    fclose(file);
}

// Can be called twice, or on a zeroed log. The file stays on disk, and with phases null later
// begins and ends do nothing.
void timing_log_free(timing_log_t *log)
{
    if (log->phases != nullptr) {
        for (int32_t i = 0; i < log->phase_count; i++) {
            free(log->phases[i].name);
        }
        free(log->phases);
    }
    log->phases = nullptr;
    log->phase_count = 0;
}

/* The library log is used by the caller's thread in init_engine and deinit_engine, and its
 * enabled flag is recomputed by the nesting thread and the preparation run. */
static std::mutex library_lock;
// Null until a call finds the switch on, and again after library_timing_close. Guarded by
// library_lock, as is the switch.
static timing_log_t *library_log;
static int32_t library_switch;

// Indexed by the LIBRARY_PHASE_ values, so the order must follow them.
static const char *const library_phase_names[LIBRARY_PHASE_COUNT] = {
    "attach", "global initializations", "global de-initializations", "stop nesting process",
    "detach"};

// Only stores the wish; an existing log follows at the next begin, end or refresh.
void library_timing_set_switch(int32_t on)
{
    std::lock_guard<std::mutex> hold(library_lock);
    library_switch = on != 0;
}

int32_t library_timing_switch(void)
{
    std::lock_guard<std::mutex> hold(library_lock);
    return library_switch;
}

/* The getter; the lock is held by the caller. */
static timing_log_t *library_log_get(int32_t switch_on)
{
    // With the switch off no log is created, but an existing one is still returned, disabled, with
    // its depth kept.
    if (switch_on && library_log == nullptr) {
        library_log = static_cast<timing_log_t *>(calloc(1, sizeof(timing_log_t)));
    }
    if (library_log == nullptr) {
        return nullptr;
    }
    if (!library_log->opened) {
        timing_log_open("qrv_library", LIBRARY_PHASE_COUNT, library_log);
        for (int32_t i = 0; i < LIBRARY_PHASE_COUNT; i++) {
            timing_log_set_phase_name(library_log, i, library_phase_names[i]);
        }
    }
    timing_log_enable(library_log, switch_on);
    return library_log;
}

void library_timing_refresh(int32_t switch_on)
{
    std::lock_guard<std::mutex> hold(library_lock);
    // Uses the argument and leaves library_switch alone, so the next begin or end goes back to the
    // stored switch.
    library_log_get(switch_on);
}

void library_timing_begin(int32_t phase)
{
    std::lock_guard<std::mutex> hold(library_lock);
    // The getter may return null, which timing_log_begin accepts. The lock is held through the
    // write, so lines and depth changes of two threads do not mix.
    timing_log_begin(phase, library_log_get(library_switch));
}

void library_timing_end(int32_t phase, const char *text)
{
    std::lock_guard<std::mutex> hold(library_lock);
    timing_log_end(phase, library_log_get(library_switch), text);
}

void library_timing_close(void)
{
    std::lock_guard<std::mutex> hold(library_lock);
    if (library_log != nullptr) {
        timing_log_free(library_log);
        free(library_log);
        // Makes the next begin with the switch on start a new log.
        library_log = nullptr;
    }
}
