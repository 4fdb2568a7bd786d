/*
 * timing_log: human-readable logs of how long the engine's phases of work take.
 *
 * A counted phase writes a start line when it begins and a finish line with the elapsed seconds
 * when it ends; phases begun inside another are indented by one "|" and a tab per level, and the
 * end of an outermost phase is followed by an empty line:
 *
 *   ** attach started at: 12 / 3 / 2026 - 9:5:7:120
 *   |	** global initializations started at: 12 / 3 / 2026 - 9:5:7:120
 *   |	+- global initializations finished at: 12 / 3 / 2026 - 9:5:7:121 [0.000812 sec]
 *   +- attach finished at: 12 / 3 / 2026 - 9:5:7:121 [0.000950 sec]
 *
 * The file is opened and closed for every line, so a log survives a crash of its host. Stamps
 * are UTC; elapsed times come from the monotonic high-resolution counter.
 */
#ifndef QRV_TIMING_LOG_H
#define QRV_TIMING_LOG_H

#include "os_layer.h"

#include <cstdint>

typedef struct timing_phase_t {
    char *name;
    int32_t name_capacity;
    int64_t start;
    int64_t end;
} timing_phase_t;

typedef struct timing_log_t {
    int32_t opened;    /* open was called, whether or not its file could be made */
    int32_t enabled;   /* lines are written */
    timing_phase_t *phases;
    int32_t phase_count;
    char path[OS_PATH_SIZE];
    int32_t file_made;
    int32_t depth;     /* counted phases begun and not yet ended */
} timing_log_t;

/* Zero-fills log, marks it opened and creates "<name>_<UTC stamp>.log" empty in the debug
 * folder; when the file was made, allocates phase_count zeroed phases. Returns 1 when the file
 * was made. The log stays disabled until timing_log_enable. */
int timing_log_open(const char *name, int32_t phase_count, timing_log_t *log);

/* Enables or disables the lines; a log whose file was not made stays disabled. */
void timing_log_enable(timing_log_t *log, int32_t on);

/* Gives phase index an owned copy of name. Does nothing when the log has no phases. */
void timing_log_set_phase_name(timing_log_t *log, int32_t index, const char *name);

/* Begins phase index of an enabled log: writes its start line ("** <name> started at: ..." when
 * counted, "@ <name>" otherwise, then " [text]" when text is given); when counted, raises the
 * depth and starts the phase's counter (a mark leaves the counter of the phase it lies in
 * alone). A line that cannot be appended is skipped. */
void timing_log_begin(int32_t index, timing_log_t *log, const char *text = nullptr,
                      int32_t counted = 1);

/* Ends phase index of an enabled log: lowers the depth (never below 0), writes "| @ <text>" when
 * text is given, then "+- <name> finished at: ... [<seconds> sec]", then an empty line when the
 * depth is back at 0. */
void timing_log_end(int32_t index, timing_log_t *log, const char *text = nullptr);

/* Frees the phase names and the phase array; the record itself belongs to its owner. */
void timing_log_free(timing_log_t *log);

/* The library timing log "qrv_library": the phases of init_engine and deinit_engine. */
enum library_phase_t {
    LIBRARY_PHASE_ATTACH,
    LIBRARY_PHASE_GLOBAL_INIT,
    LIBRARY_PHASE_GLOBAL_DEINIT,
    LIBRARY_PHASE_STOP_NESTING,
    LIBRARY_PHASE_DETACH,
    LIBRARY_PHASE_COUNT
};

/* The process-wide timing switch (set_timing_log). */
void library_timing_set_switch(int32_t on);
int32_t library_timing_switch(void);

/* Recomputes the library log's enabled flag as if the switch were switch_on: creates and opens
 * the log on first use with the switch on. Callers that run outside init_engine and
 * deinit_engine pass 0, which leaves the log disabled until the next of those with the switch
 * on. */
void library_timing_refresh(int32_t switch_on);

/* Begin and end a phase of the library log under the current switch. */
void library_timing_begin(int32_t phase);
void library_timing_end(int32_t phase, const char *text = nullptr);

/* Frees the library log, so that the next phase with the switch on starts a new file. */
void library_timing_close(void);

#endif
