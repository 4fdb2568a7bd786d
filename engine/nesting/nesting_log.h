/*
 * The nesting timing log "qrv_nesting": its entry numbers and the line the searches write into
 * it. The log record is the manager's nesting_log; the nesting thread opens and switches it.
 */
#ifndef QRV_NESTING_LOG_H
#define QRV_NESTING_LOG_H

#include <stdint.h>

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

/* Begins an entry of an enabled log with a text of at most 128 characters. */
void nesting_log_printf(timing_log_t *log, int32_t entry, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
