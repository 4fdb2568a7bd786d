/*
 * The nesting thread and its timing log "qrv_nesting".
 */
#ifndef QRV_NESTING_THREAD_H
#define QRV_NESTING_THREAD_H

#include <stdint.h>

#include "manager.h"
#include "timing_log.h"

/* Entries of the nesting timing log. */
enum {
    NESTING_LOG_THREAD = 0,
    NESTING_LOG_DRAFT_COMPLETE_ENGINE,
    NESTING_LOG_DRAFT_ENGINE,
    NESTING_LOG_COMPLETE_ENGINE,
    NESTING_LOG_ENGINE,
    NESTING_LOG_SBS_YES,
    NESTING_LOG_SBS_NO,
    NESTING_LOG_LENGTH_LIMIT_YES,
    NESTING_LOG_LENGTH_LIMIT_NO,
    NESTING_LOG_PROCEDURE,
    NESTING_LOG_PREPROCESS,
    NESTING_LOG_UPDATE_BEST_CALLBACK,
    NESTING_LOG_THREAD_END_CALLBACK,
    NESTING_LOG_ENTRY_COUNT
};

/* Opens the log on the first call that switches it on; every call names entry 0 after the
 * thread and context counts and sets the enabled flag (which stays off without a file). */
void nesting_log_switch(timing_log_t *log, int32_t on, int32_t threads, int32_t contexts);

/* Begins an entry of an enabled log with a text of at most 128 characters. */
void nesting_log_printf(timing_log_t *log, int32_t entry, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* The routine of the placement pool's master for one run; the argument is the manager. The
 * manager's run fields choose the mode; callback word 8 is the thread's last callback on every
 * path. Returns 0. */
int32_t nesting_thread_proc(void *manager);

#endif
