/*
 * The nesting manager: thread counts, the live best result and the nesting thread of a run.
 * Contexts, pools and the run drivers join it as the nesting modules land.
 */
#ifndef QRV_MANAGER_H
#define QRV_MANAGER_H

#include <stdint.h>

#include "qrv_interface.h"
#include "result.h"

/* The engine's own cap on the threads of a run (the overlap context has 16 worker slots). */
#define MANAGER_THREAD_LIMIT 16

struct import_state_t;

typedef struct manager_t {
    int32_t thread_count;   /* processors, capped by thread_limit */
    int32_t thread_limit;
    int32_t active_threads; /* threads allowed to work; set_thread_count changes it */
    int32_t context_index;
    struct import_state_t *import_state;
    result_t *result;
    nesting_callbacks_t *callbacks;
    best_result_t best;
} manager_t;

/* Creates the manager for `processors` processors: the live best result gets 512 rows.
 * Returns NULL when out of memory. */
manager_t *manager_create(int32_t processors);
void manager_free(manager_t *manager);
void manager_set_thread_count(manager_t *manager, int32_t n);

/* Outcome of manager_stop_nesting. */
enum {
    MANAGER_NO_NESTING_THREAD = 0,
    MANAGER_NESTING_ENDED = 1,
    MANAGER_NESTING_STILL_RUNNING = 2
};

/* Tells the placement pool to stop and waits at most timeout_ms for the nesting thread. */
int manager_stop_nesting(manager_t *manager, int32_t timeout_ms);
/* Waits without limit until the nesting thread has ended (after a timed-out stop). */
void manager_join_nesting(manager_t *manager);

#endif
