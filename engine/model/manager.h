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

#include "clib_pool.h"
#include "engine_params.h"
#include "orientation_key.h"
#include "pending_modules.h"
#include "placement.h"
#include "placement_context.h"
#include "qrv_interface.h"
#include "result.h"
#include "timing_log.h"

/* The engine's own cap on the threads of a run (the overlap context has 16 worker slots). */
#define MANAGER_THREAD_LIMIT 16
/* Rows of the live best result and placements of best_list at creation, and the size above
 * which a shrinking clear gives the storage back. */
#define MANAGER_BEST_ROWS 512
#define MANAGER_SHRINK_ABOVE 2048
/* Longest slice of any wait of the nesting thread: every slice ends with a look at the stop. */
#define MANAGER_WAIT_SLICE_MS 100

struct import_state_t;
struct cluster_grouping_t;
struct formula_table_t;
struct engine_params_t;

/* Enable flags switched together (worker_switches_apply). */
typedef struct worker_switch_list_t {
    os_atomic_int32_t **entries;
    int32_t count;
} worker_switch_list_t;

/* A list of records of other modules that the manager only points at. */
typedef struct manager_ptr_list_t {
    void **items;
    int32_t count;
    int32_t capacity;
} manager_ptr_list_t;

typedef struct manager_t {
    int32_t start_word;
    void *start_link;
    marker_params_t params;
    int32_t thread_count;   /* processors, capped by thread_limit */
    int32_t thread_limit;
    int32_t active_threads; /* threads allowed to work; set_thread_count changes it */
    clib_pool_t pool;       /* placement pool; owner_word holds the run's start clock */
    worker_switch_list_t *worker_switch_lists; /* one per context */
    int32_t context_count, extra_count;
    placement_context_t *contexts;
    placement_context_t *main_context, *second_context;
    placement_context_t **other_contexts;
    os_critical_section_t *lock; /* only with more than one context */
    int32_t lock_on;
    clib_pool_t candidate_pool;
    worker_switch_list_t master_switches; /* each context's own switch */
    clib_pool_task_t **evaluator_tasks;     /* thread_count entries each */
    void **evaluator_owners;
    clib_pool_thread_t **evaluator_threads;
    void *saved_evaluate;
    manager_ptr_list_t time_lists[3]; /* task thread times, task counters, candidate threads */
    manager_ptr_list_t stencil_list;
    int32_t context_index;

    struct import_state_t *import_state;
    result_t *result;
    struct cluster_grouping_t *grouping;
    model_t *model;
    stencil_set_t *stencil_set;
    piece_classes_t *piece_classes;
    piece_pair_cache_t *piece_pair_cache;
    pair_cache_t *pair_cache;
    group_state_set_t *group_states;
    struct formula_table_t *formulas;
    overlap_parameters_t *overlap;
    struct engine_params_t *engine_params;
    nesting_callbacks_t *callbacks;

    void *main_shortcuts[4]; /* candidate set, selection state, kind-state set, evaluator */
    solution_t best_solution, working_solution;
    void *class_stats;
    layout_pool_t *layout_pool;
    placement_list_t best_list;
    int32_t spare_clock, deadline;
    best_result_t best;

    /* The run in progress. run_active is set by a successful start and cleared by the nesting
     * thread just before callback word 8; the thread's handle stays here until it is joined. */
    os_atomic_int32_t run_active;
    os_thread_t *nesting_thread;
    int32_t run_log_wanted;   /* the result record's nesting_log when the run was started */
    timing_log_t nesting_log; /* opened on the first run that switches it on */
    int64_t run_start;        /* os_milliseconds at the start of the run */
    /* Callbacks that hold the live best result (words 2 and 6) at this moment: the engine then
     * refuses what would reset or regrow it under the reader. */
    os_atomic_int32_t best_readers;
    /* Held while the live best result's summary and rows are rewritten, and by a summary read
     * from the caller's thread during a run (a host polling the progress); never held across a
     * callback. */
    os_critical_section_t *best_lock;
} manager_t;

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

/* Enables the first k entries of one list and disables the rest. */
void worker_switch_list_apply(worker_switch_list_t *list, int32_t k);
/* Enables k entries in all lists together: starting from full lists, the surplus is taken one
 * entry at a time from the last list to the first, round and round, each list losing its last
 * enabled entry; a list with none left is passed over. */
void worker_switches_apply(worker_switch_list_t *lists, int32_t list_count, int32_t k);

/* Context seeds from values, or the defaults with values NULL: 1, then i << (i + 2). */
void manager_set_context_seeds(manager_t *manager, const int32_t *values);
/* Copies every context's seed into *values (allocated with context_count entries when NULL);
 * returns context_count, or -1 when the array could not be allocated. */
int32_t manager_get_context_seeds(manager_t *manager, int32_t **values);
void manager_for_each_context(manager_t *manager, void *data,
                              void (*fn)(placement_context_t *context, void *data));
void manager_for_each_context_with(manager_t *manager, void *object,
                                   void (*fn)(void *object, placement_context_t *context));
/* Hands the pool tasks to the contexts, gives the piece classes their base weights, empties
 * best_list, hands `keep` to every context and its candidate evaluator's tasks (with it on, the
 * relations the run computes keep the contact bands of import option b; keep 0 also clears the
 * layout pool) and sets the default seeds. */
void manager_reset_run(manager_t *manager, int32_t keep);

/* Copies a list's placements and totals into target, which already has room. */
void placement_list_copy(const placement_list_t *source, placement_list_t *target);
/* The same, growing target first. 0 when it could not grow (target unchanged). */
int placement_list_assign(const placement_list_t *source, placement_list_t *target);

/* Degrees between an orientation key and its base key: 0 for the same angle; otherwise the
 * difference of their signed angles, plus 180 when the flips differ, less 360 from 180 up. */
double orientation_angle_difference(orientation_key_t key, orientation_key_t base_key);

/* The pause gate of the placement steps: waits on the pool's run gate in 100 ms slices while the
 * master's quit flag is clear, until the gate opens or the installed check callback says 0. */
void wait_event_polling(clib_pool_t *pool);

/* CPU times of a list of thread-time records (items are thread_cpu_time_t *). The snapshot
 * starts a measurement on every record; elapsed writes each record's thread CPU time since its
 * snapshot (100 ns units) into out[i] when out is given, leaves the records unchanged, and
 * returns the sum. A thread that has ended reads 0 now and contributes 0, never a negative. */
void thread_times_snapshot(const manager_ptr_list_t *list);
int64_t thread_times_elapsed(int64_t *out, const manager_ptr_list_t *list);

/* The stencils of the import (one row of the live best result each); 0 without an import. */
int32_t manager_stencil_count(const manager_t *manager);

/* 1 while a run holds the engine: from a successful start until the nesting thread hands the
 * caller its end, and on the nesting thread itself; also while a callback reads the live best
 * result. The operations that would change what the run or the reader reads then refuse. */
int manager_run_busy(const manager_t *manager);
/* 1 on the nesting thread of a run. */
int nesting_on_own_thread(void);
/* Raises the stop of the placement pool (the master's quit flag and the run gate). Any thread;
 * it never waits. */
void manager_request_stop(manager_t *manager);
/* 1 once the stop was requested for the run in progress. */
int manager_stop_requested(const manager_t *manager);
/* 1 while a run is going on and has been asked to stop. The flag stays raised after a stopped
 * run until the next one starts: work outside a run (operations on the caller's thread) must
 * not read it as a stop of its own. */
int manager_run_stopping(const manager_t *manager);
/* The flag manager_stop_requested reads, for work that cannot call into the manager (geometry
 * walks on pool threads); NULL when the run's pool has no master. */
const os_atomic_int32_t *manager_stop_flag(const manager_t *manager);
/* Waits up to ms milliseconds in slices that look at the stop; 1 when stopped. */
int manager_wait_or_stop(manager_t *manager, int64_t ms);
/* Calls a notification callback word (0, 1, 3, 4, 5, 7 or 8) when it is set. */
void manager_notify(manager_t *manager, int32_t word);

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
