/*
 * The nesting thread and its timing log "qrv_nesting".
 */
#ifndef QRV_NESTING_THREAD_H
#define QRV_NESTING_THREAD_H

#include <stdint.h>

#include "manager.h"
#include "nesting_log.h"
#include "timing_log.h"

/* Opens the log on the first call that switches it on; every call names entry 0 after the
 * thread and context counts and sets the enabled flag (which stays off without a file). */
void nesting_log_switch(timing_log_t *log, int32_t on, int32_t threads, int32_t contexts);

/* The routine of the placement pool's master for one run; the argument is the manager. The
 * manager's run fields choose the mode; callback word 8 is the thread's last callback on every
 * path. Returns 0. */
int32_t nesting_thread_proc(void *manager);

#endif
