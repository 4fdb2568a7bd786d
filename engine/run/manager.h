/*
 * The nesting manager: the marker and run parameters, the threads and placement contexts of a
 * run, the two worker pools that carry them, the best layout of the run and the caller's live
 * best result, and the links to every module a run needs.
 *
 * One manager per engine context, created by init_engine. Its contexts and pools exist from
 * manager_setup (every successful end_import) to the next manager_clear or manager_free. The
 * placement pool's workers live for one run (the nesting thread is its own master); the
 * candidate pool borrows that master record and keeps its workers parked from set-up to clear.
 */
#ifndef QRV_MANAGER_H
#define QRV_MANAGER_H

#include <stdint.h>

#include "class_stats.h"
#include "clib_pool.h"
#include "engine_params.h"
#include "group_states.h"
#include "job_setup.h"
#include "layout_pass.h"
#include "layout_pool.h"
#include "manager_solutions.h"
#include "orientation_key.h"
#include "pair_caches.h"
#include "pair_clusters.h"
#include "piece_classes.h"
#include "placement.h"
#include "placement_context.h"
#include "placement_step.h"
#include "qrv_interface.h"
#include "result.h"
#include "run_modules.h"
#include "run_state.h"
#include "stencil_set.h"
#include "timing_log.h"

/* Rows of the live best result and placements of best_list at creation, and the size above
 * which a shrinking clear gives the storage back. */
#define MANAGER_BEST_ROWS 512
#define MANAGER_SHRINK_ABOVE 2048
/* Longest slice of any wait of the nesting thread: every slice ends with a look at the stop. */
#define MANAGER_WAIT_SLICE_MS 100

/* Creates the manager for `processors` processors: parameter sub-blocks, best_list and the live
 * best result with room for 512. Returns NULL when out of memory. */
manager_t *manager_create(int32_t processors);
/* Stops and joins a run still going on, clears, and frees everything the manager owns. */
void manager_free(manager_t *manager);
/* Per import: clears with shrinking, builds the contexts and pools, resets the run state and
 * sets up the run's helper modules. 1 on success; 0 when out of memory (the manager is then
 * cleared again). */
int manager_setup(manager_t *manager);
/* Frees everything per import: contexts, pools (their workers joined), lists, lock and the
 * solutions; with shrink the live best result and best_list give large storage back. A nesting
 * thread that has ended is joined first. */
void manager_clear(manager_t *manager, int shrink);
/* Builds contexts, lock and both pools (the candidate workers started). 1, or 0 when out of
 * memory with whatever was built left for manager_clear. */
int manager_build_contexts(manager_t *manager);
void manager_set_thread_count(manager_t *manager, int32_t n);

void manager_for_each_context(manager_t *manager, void *data,
                              void (*fn)(placement_context_t *context, void *data));
void manager_for_each_context_with(manager_t *manager, void *object,
                                   void (*fn)(void *object, placement_context_t *context));

/* 1 while a run holds the engine: from a successful start until the nesting thread hands the
 * caller its end, and on the nesting thread itself; also while a callback reads the live best
 * result. The operations that would change what the run or the reader reads then refuse. */
int manager_run_busy(const manager_t *manager);
/* 1 on the nesting thread of a run. */
int nesting_on_own_thread(void);
/* Raises the stop of the placement pool (the master's quit flag and the run gate). Any thread;
 * it never waits. */
void manager_request_stop(manager_t *manager);
/* Waits up to ms milliseconds in slices that look at the stop; 1 when stopped. */
int manager_wait_or_stop(manager_t *manager, int64_t ms);

/* Outcome of manager_stop_nesting. */
enum {
    MANAGER_NO_NESTING_THREAD = 0,
    MANAGER_NESTING_ENDED = 1,
    MANAGER_NESTING_STILL_RUNNING = 2
};

/* Tells the placement pool to stop and waits at most timeout_ms for the nesting thread to
 * finish; a finished thread is joined. */
int manager_stop_nesting(manager_t *manager, int32_t timeout_ms);
/* Waits without limit until the nesting thread has finished, then joins it. Nothing on the
 * nesting thread itself. */
void manager_join_nesting(manager_t *manager);

#endif
