/*
 * The run's state record (manager_t): what the placement contexts, the searches and the
 * compaction read of a run — its contexts and pools, the links to the problem, the best layout,
 * the limits and the stop — with the functions that touch only the record. The run layer
 * (manager.h) creates, fills and drives it, and installs in it the hooks through which the
 * nesting calls back up (the best layout's reports, the first placement phase, the binding of
 * the main evaluator to the candidate pool).
 */
#ifndef QRV_RUN_STATE_H
#define QRV_RUN_STATE_H

#include <stdint.h>

#include "clib_int_array.h"
#include "clib_pool.h"
#include "engine_params.h"
#include "os_threads.h"
#include "placement.h"
#include "placement_context.h"
#include "qrv_interface.h"
#include "result.h"
#include "timing_log.h"

/* The engine's own cap on the threads of a run (the overlap context has 16 worker slots): the
 * pool's cap, which the model's preparation pool keeps too. */
#define MANAGER_THREAD_LIMIT CLIB_POOL_THREAD_LIMIT

typedef struct model_t model_t;
typedef struct stencil_set_t stencil_set_t;
typedef struct piece_classes_t piece_classes_t;
typedef struct piece_pair_cache_t piece_pair_cache_t;
typedef struct pair_cache_t pair_cache_t;
typedef struct group_state_set_t group_state_set_t;
typedef struct layout_pool_t layout_pool_t;
typedef struct compaction_t compaction_t;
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

/* The matching angle tolerance a manager starts with, degrees. */
#define MANAGER_MATCHING_ANGLE_TOLERANCE 1.0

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
    /* The largest angle, degrees, at which a matched piece that the overlap check positions may
     * cross the stripe it is measured against (MANAGER_MATCHING_ANGLE_TOLERANCE). */
    double matching_angle_tolerance;
    /* The presets beyond a layout's reach said on standard error since the import, as (row, x,
     * y) triples: each is said once, not again by every later operation that leaves it out. */
    clib_int_array_t far_presets_said;

    /* The run in progress. run_active is set by a successful start and cleared by the nesting
     * thread just before callback word 8; the thread's handle stays here until it is joined. */
    os_atomic_int32_t run_active;
    os_thread_t *nesting_thread;
    int32_t run_log_wanted;   /* the result record's nesting_log when the run was started */
    timing_log_t nesting_log; /* opened on the first run that switches it on */
    int64_t run_start;        /* the run's clock at the start of the run */
    /* The run's clock at which a timed run's search, past its limit and the grace of its last
     * relayout, gives up the work in hand as a stopped run would; 0 for none. */
    os_atomic_int64_t work_end;
    /* Set while a timed run lays its own first layout, which ends the run when it is late: its
     * grid fill then stops at the time limit instead of laying every copy first. */
    int32_t grid_fill_timed;
    /* The first layout of the run in progress: set once it has ended (or the run had none to
     * wait for), the number of pieces it has laid, and the stencil index of the piece whose
     * pairs it is working out (-1 between pieces); read by the run's limit watch. */
    os_atomic_int32_t first_layout_over;
    os_atomic_int32_t first_layout_laid;
    os_atomic_int32_t first_layout_piece;
    /* Callbacks that hold the live best result (words 2 and 6) at this moment: the engine then
     * refuses what would reset or regrow it under the reader. */
    os_atomic_int32_t best_readers;
    /* Held while the live best result's summary and rows are rewritten, and by a summary read
     * from the caller's thread during a run (a host polling the progress); never held across a
     * callback. */
    os_critical_section_t *best_lock;

    /* The engine's one compaction context (set by the run layer; null in a bare record). */
    compaction_t *compaction;
    /* The run layer's functions the placement and the searches call (null in a bare record:
     * manager_hooks then gives no-ops). */
    const struct run_hooks_t *hooks;
} manager_t;

/* The run layer's functions that the nesting calls through the record (manager->hooks). Each
 * entry has the signature of the run function it stands for. */
typedef struct run_hooks_t {
    /* after each placement step of the main context: a better layout becomes best_list */
    void (*offer_layout)(placement_context_t *context);
    /* after each piece of a first placement phase: the throttled partial report */
    void (*report_progress)(placement_context_t *context);
    /* the best update when callback word 6 is set */
    void (*report_best)(manager_t *manager);
    /* the best update: the live best result rebuilt from best_list, word 6 called */
    void (*report_best_now)(manager_t *manager);
    /* the live best result rebuilt from best_list, no word called */
    void (*rewrite_best)(manager_t *manager);
    /* the run made ready; 1, or 0 when the first layout failed */
    int32_t (*prepare_run)(manager_t *manager);
    /* the first placement phase on the main context */
    void (*run_main_phase)(manager_t *manager);
    /* the live best result's lock */
    void (*best_lock)(manager_t *manager);
    void (*best_unlock)(manager_t *manager);
    /* the main evaluator's tasks on the candidate pool's threads, and back */
    void (*bind_contexts)(manager_t *manager);
    void (*unbind_contexts)(manager_t *manager);
} run_hooks_t;

/* The record's hooks; for a record no run layer filled (hooks null) a table whose entries do
 * nothing (prepare_run answers 0). Never null. */
const run_hooks_t *manager_hooks(const manager_t *manager);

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
/* Hands the pool tasks to the contexts, gives the piece classes their base weights, empties
 * best_list, hands `keep` to every context and its candidate evaluator's tasks (with it on, the
 * relations the run computes keep the contact bands of import option b; keep 0 also clears the
 * layout pool) and sets the default seeds. */
void manager_reset_run(manager_t *manager, int32_t keep);

/* Empties a layout list without freeing it: no placements, no totals, the empty length. */
void best_list_empty(placement_list_t *list);

/* CPU times of a list of thread-time records (items are thread_cpu_time_t *). The snapshot
 * starts a measurement on every record; elapsed writes each record's thread CPU time since its
 * snapshot (100 ns units) into out[i] when out is given, leaves the records unchanged, and
 * returns the sum. A thread that has ended reads 0 now and contributes 0, never a negative. */
void thread_times_snapshot(const manager_ptr_list_t *list);
int64_t thread_times_elapsed(int64_t *out, const manager_ptr_list_t *list);

/* The stencils of the import (one row of the live best result each); 0 without an import. */
int32_t manager_stencil_count(const manager_t *manager);

/* 1 once the stop was requested for the run in progress, or the run is past its work end: a
 * timed run's search then ends as a stopped one does. */
int manager_stop_requested(const manager_t *manager);
/* 1 while a run is going on and has been asked to stop. The flag stays raised after a stopped
 * run until the next one starts: work outside a run (operations on the caller's thread) must
 * not read it as a stop of its own. */
int manager_run_stopping(const manager_t *manager);
/* 1 while a run is going on and its clock has reached the work end (manager_t::work_end). */
int manager_past_work_end(const manager_t *manager);
/* Sets the work end to `end` when it is later, unless the work end has already passed: work
 * given up stays given up for the rest of the run. */
void manager_extend_work_end(manager_t *manager, int64_t end);
/* The flag manager_stop_requested reads, for work that cannot call into the manager (geometry
 * walks on pool threads); NULL when the run's pool has no master. */
const os_atomic_int32_t *manager_stop_flag(const manager_t *manager);
/* Calls a notification callback word (0, 1, 3, 4, 5, 7 or 8) when it is set. */
void manager_notify(manager_t *manager, int32_t word);

#endif
