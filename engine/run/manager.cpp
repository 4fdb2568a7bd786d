/*
 * Builds, resets and tears down the manager, which owns the threads, placement contexts and best
 * result of a nesting run. manager_create makes the parts that outlive a run; manager_setup clears
 * what the last run left, builds pools and contexts, resets the run and sets up its modules,
 * clearing again if a step fails. The placement pool supplies one thread record per context, and
 * the candidate pool is built on the same master. Stopping only raises a request on the placement
 * pool, so the nesting thread must be joined before its contexts are freed.
 */
#include "manager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "import_state.h"
#include "os_layer.h"
#include "overlap_resolution.h"
#include "placement_variant.h"
#include "run_modules.h"
#include "run_reporting.h"

/* best_list's storage: placement_list_reserve rounds up to the next multiple of 128 above its
 * argument, so this gives exactly MANAGER_BEST_ROWS entries. */
static int best_list_reserve(placement_list_t *list)
{
    // Given the rounding described above, an argument of 127 yields 128 entries while 128 would
    // yield 256, hence the minus one.
    return placement_list_reserve(MANAGER_BEST_ROWS - 1, list);
}

/* The run functions the nesting calls through the record. */
static const run_hooks_t run_layer_hooks = {
    manager_offer_layout,  partial_report,         manager_report_best, report_best_result,
    best_result_rewrite,   manager_prepare_run,    manager_run_main_phase, best_result_lock,
    best_result_unlock,    manager_bind_contexts,  manager_unbind_contexts,
};

manager_t *manager_create(int32_t processors)
{
    // Zeroed memory matters beyond the defaults: manager_clear and the stop functions recognise
    // parts not yet built by their NULL pointers.
    manager_t *manager = (manager_t *)calloc(1, sizeof(manager_t));
    if (manager == NULL)
        return NULL;
    if (!marker_params_init(&manager->params)) {
        free(manager);
        return NULL;
    }
    manager->hooks = &run_layer_hooks;
    manager->thread_limit = MANAGER_THREAD_LIMIT;
    // Clamped to between 1 and the thread limit: 0 or a negative processor count gives one thread,
    // and a count above the limit gives the limit.
    manager->thread_count = processors < 1 ? 1 : processors;
    if (manager->thread_count > manager->thread_limit)
        manager->thread_count = manager->thread_limit;
    // thread_count sizes the pools and arrays, while active_threads says how many are switched on;
    // manager_set_thread_count changes only the latter.
    manager->active_threads = manager->thread_count;
    manager->matching_angle_tolerance = MANAGER_MATCHING_ANGLE_TOLERANCE;
    manager->run_active = 0;
    manager->best_readers = 0;
    manager->best_lock = os_critical_section_create();
    if (manager->best_lock == NULL || !best_list_reserve(&manager->best_list) ||
        !result_reset_rows(&manager->best.head, 0, 0)) {
        os_critical_section_free(manager->best_lock);
        placement_list_free(&manager->best_list);
        marker_params_release(&manager->params);
        free(manager);
        return NULL;
    }
    best_list_empty(&manager->best_list);
    layout_pass_t *pass = layout_pass_create();
    if (pass == NULL) {
        os_critical_section_free(manager->best_lock);
        placement_list_free(&manager->best_list);
        result_head_clear(&manager->best.head);
        marker_params_release(&manager->params);
        free(manager);
        return NULL;
    }
    pass->manager = manager;
    manager->best.layout_pass = pass;
    overlap_context_t *overlap = overlap_context_create(manager);
    if (overlap == NULL) {
        layout_pass_free(pass);
        os_critical_section_free(manager->best_lock);
        placement_list_free(&manager->best_list);
        result_head_clear(&manager->best.head);
        marker_params_release(&manager->params);
        free(manager);
        return NULL;
    }
    manager->best.overlap_context = overlap;
    manager->best.report_interval = QRV_NO_POSITION;
    // Points into the manager record itself, so the record must stay at its address for as long as
    // best is used.
    manager->best.nesting_log = &manager->nesting_log;
    return manager;
}

void manager_free(manager_t *manager)
{
    if (manager == NULL)
        return;
    // The nesting thread cannot wait for its own end, so stop and join are left out when it is the
    // caller. The stop request comes first because the join alone would wait for the run to finish
    // normally.
    if (manager->nesting_thread != NULL && !nesting_on_own_thread()) {
        manager_request_stop(manager);
        manager_join_nesting(manager);
    }
    // No shrinking here: the best head and list are released outright just below, so allocating
    // smaller ones would be wasted.
    manager_clear(manager, 0);
    marker_params_release(&manager->params);
    placement_list_free(&manager->best_list);
    result_head_clear(&manager->best.head);
    manager_free_run_modules(manager);
    layout_pass_free((layout_pass_t *)manager->best.layout_pass);
    overlap_context_free((overlap_context_t *)manager->best.overlap_context);
    timing_log_free(&manager->nesting_log);
    os_critical_section_free(manager->best_lock);
    free(manager);
}

// Frees the pointer array only. The switches it points to are fields of the pools' thread records
// and go with them.
static void switch_list_free(worker_switch_list_t *list)
{
    free(list->entries);
    list->entries = NULL;
    list->count = 0;
}

// Clearing the whole record also resets capacity; a stale capacity would make ptr_list_reserve
// report success with no items array.
static void ptr_list_free(manager_ptr_list_t *list)
{
    free(list->items);
    memset(list, 0, sizeof(*list));
}

// Grows to exactly n and leaves count alone. The result of realloc goes to a local first, so on
// failure the old array remains valid and owned by the list.
static int ptr_list_reserve(manager_ptr_list_t *list, int32_t n)
{
    if (n <= list->capacity)
        return 1;
    void **items = (void **)realloc(list->items, (size_t)n * sizeof(void *));
    if (items == NULL)
        return 0;
    list->items = items;
    list->capacity = n;
    return 1;
}

// Adapts placement_context_release to the array-and-index form that os_parallel_each calls.
static void release_context_at(void *contexts, int32_t index)
{
    placement_context_release(&((placement_context_t *)contexts)[index]);
}

void manager_clear(manager_t *manager, int shrink)
{
    // Nothing below may be freed while the nesting thread still runs. The join does not ask it to
    // stop; a caller wanting an early end calls manager_request_stop first.
    if (!nesting_on_own_thread())
        manager_join_nesting(manager);
    /* The candidate workers park on their own events; a final cycle lets them leave. */
    if (manager->candidate_pool.master != NULL)
        clib_pool_stop(&manager->candidate_pool);
    // Goes before the placement pool, because it was initialised with that pool's master record.
    clib_pool_destroy(&manager->candidate_pool);
    /* Each context's evaluation data was built on its own worker thread: freed side by side. */
    if (manager->contexts != NULL)
        os_parallel_each(manager->context_count, os_processor_count(), release_context_at,
                         manager->contexts);
    free(manager->contexts);
    manager->contexts = NULL;
    // Both shortcuts point into the contexts array just freed, so they are reset with it.
    manager->main_context = NULL;
    manager->second_context = NULL;
    // Holds only pointers to contexts, which are already released, so just the pointer array is
    // freed.
    free(manager->other_contexts);
    manager->other_contexts = NULL;
    /* The placement pool's workers live for one run and were joined by its nesting thread. */
    clib_pool_destroy(&manager->pool);
    os_critical_section_free(manager->lock);
    manager->lock = NULL;
    manager->lock_on = 0;
    // The NULL test covers a build that failed before the lists were allocated. context_count is
    // the loop bound, which is why it is reset only further down.
    for (int32_t i = 0; manager->worker_switch_lists != NULL && i < manager->context_count; i++)
        switch_list_free(&manager->worker_switch_lists[i]);
    free(manager->worker_switch_lists);
    manager->worker_switch_lists = NULL;
    switch_list_free(&manager->master_switches);
    free(manager->evaluator_tasks);
    free(manager->evaluator_owners);
    free(manager->evaluator_threads);
    manager->evaluator_tasks = NULL;
    manager->evaluator_owners = NULL;
    manager->evaluator_threads = NULL;
    manager->saved_evaluate = NULL;
    for (int i = 0; i < 3; i++)
        ptr_list_free(&manager->time_lists[i]);
    ptr_list_free(&manager->stencil_list);
    memset(manager->main_shortcuts, 0, sizeof(manager->main_shortcuts));
    solution_free(&manager->best_solution);
    solution_free(&manager->working_solution);
    manager_release_run_modules(manager);
    // With a count of 0, manager_for_each_context and its sibling visit nothing until the next
    // build.
    manager->context_count = 0;
    manager->extra_count = 0;
    clib_int_array_free(&manager->far_presets_said);

    // Without shrink, best-result buffers that have grown are kept. manager_setup asks for
    // shrinking, so oversized ones are cut back before a new run.
    if (!shrink)
        return;
    if (manager->best.head.row_limit > MANAGER_SHRINK_ABOVE) {
        result_head_clear(&manager->best.head);
        /* Cannot fail: an empty head gets its first block, and when even that is refused the
         * head stays empty and the next reset grows it again. */
        result_reset_rows(&manager->best.head, 0, 0);
    }
    if (manager->best_list.capacity > MANAGER_SHRINK_ABOVE) {
        placement_list_free(&manager->best_list);
        best_list_reserve(&manager->best_list);
        best_list_empty(&manager->best_list);
    }
}

/* The candidate pool borrows the placement pool's master record: in the first placement phase
 * the nesting thread runs the main context's candidate rounds on it. */
static int candidate_pool_build(manager_t *manager)
{
    int32_t threads = manager->thread_count;
    manager->evaluator_tasks = (clib_pool_task_t **)calloc((size_t)threads, sizeof(void *));
    manager->evaluator_owners = (void **)calloc((size_t)threads, sizeof(void *));
    manager->evaluator_threads = (clib_pool_thread_t **)calloc((size_t)threads, sizeof(void *));
    if (manager->evaluator_tasks == NULL || manager->evaluator_owners == NULL ||
        manager->evaluator_threads == NULL)
        return 0;
    clib_pool_t *candidates = &manager->candidate_pool;
    // The master counts as one of the threads: with thread_count 4 the pool gets 3 workers,
    // evaluator_tasks[0] goes to the master and the 3 entries after it to the workers.
    if (clib_pool_init(manager->pool.master, candidates, threads - 1) != CLIB_POOL_OK)
        return 0;
    clib_pool_set_ideal_cpus(0, candidates, threads);
    clib_pool_assign_tasks(manager->evaluator_tasks[0], candidates, manager->evaluator_tasks + 1,
                           threads - 1);
    clib_pool_reset_master(candidates);
    clib_pool_reset_workers(candidates);
    // Starting fewer workers than planned is reported but not treated as a failure; the build goes
    // on.
    if (clib_pool_spawn_workers(candidates) != CLIB_POOL_OK)
        fprintf(stderr, "qrv: only %d of %d candidate workers could be started\n",
                candidates->done_list.count, candidates->worker_count);

    manager->master_switches.entries =
        (os_atomic_int32_t **)calloc((size_t)manager->context_count, sizeof(void *));
    if (manager->master_switches.entries == NULL)
        return 0;
    manager->master_switches.count = manager->context_count;
    for (int32_t i = 0; i < manager->context_count; i++) {
        // Each entry is the address of a flag inside a placement pool thread record, so the list
        // is usable only while that pool exists. evaluator_threads has room, since context_count
        // is either 1 or thread_count.
        manager->master_switches.entries[i] = &manager->contexts[i].thread->enabled;
        manager->evaluator_threads[i] = manager->contexts[i].thread;
    }
    manager_ptr_list_t *pool_threads = &manager->time_lists[2];
    if (!ptr_list_reserve(pool_threads, threads))
        return 0;
    // Room was reserved for thread_count entries: the shared master first, then the candidate
    // workers.
    pool_threads->items[pool_threads->count++] = candidates->master;
    for (int32_t i = 0; i < candidates->worker_count; i++)
        pool_threads->items[pool_threads->count++] = &candidates->workers[i];
    return 1;
}

// Expects a manager emptied by manager_clear, since pointers are overwritten without being freed.
// On failure it returns 0 with a partial build, which manager_setup clears away.
int manager_build_contexts(manager_t *manager)
{
    if (!ptr_list_reserve(&manager->stencil_list, manager_stencil_count(manager)))
        return 0;
    // With thread_count 4, multi_context gives 4 contexts and 3 extra pool workers; without it
    // there is 1 context, no extra worker, and the master does the placement alone.
    manager->context_count = manager->params.multi_context ? manager->thread_count : 1;
    manager->extra_count = manager->context_count - 1;

    if (clib_pool_init(NULL, &manager->pool, manager->extra_count) != CLIB_POOL_OK)
        return 0;
    clib_pool_set_ideal_cpus(0, &manager->pool, manager->thread_count);

    int32_t count = manager->context_count;
    manager->contexts = (placement_context_t *)calloc((size_t)count, sizeof(placement_context_t));
    if (manager->contexts == NULL) {
        // Keeps the count in step with the missing array, so no loop over contexts indexes a NULL
        // pointer.
        manager->context_count = 0;
        return 0;
    }
    manager->main_context = &manager->contexts[0];
    manager->second_context = count > 1 ? &manager->contexts[1] : NULL;
    for (int32_t i = 0; i < count; i++) {
        // Context 0 runs on the pool's master and context i on workers[i - 1], so context 3
        // belongs to workers[2].
        clib_pool_thread_t *thread = i == 0 ? manager->pool.master : &manager->pool.workers[i - 1];
        // If this fails midway, the contexts after it are still zeroed, yet manager_clear hands
        // all of them to placement_context_release, which therefore has to accept a zeroed
        // context.
        if (!placement_context_init(&manager->contexts[i], manager, thread))
            return 0;
    }
    // The lock exists only when there are several contexts; with one, lock_on stays 0.
    if (manager->extra_count > 0) {
        manager->lock = os_critical_section_create();
        manager->other_contexts =
            (placement_context_t **)calloc((size_t)manager->extra_count, sizeof(void *));
        if (manager->lock == NULL || manager->other_contexts == NULL)
            return 0;
        manager->lock_on = 1;
        for (int32_t i = 0; i < manager->extra_count; i++)
            manager->other_contexts[i] = &manager->contexts[i + 1];
    }
    // Must follow the context loop: it reads each context's thread and borrows the placement
    // pool's master.
    if (!candidate_pool_build(manager))
        return 0;

    /* Every context gets its list; they stay empty until the evaluators bring workers. */
    manager->worker_switch_lists =
        (worker_switch_list_t *)calloc((size_t)count, sizeof(worker_switch_list_t));
    if (manager->worker_switch_lists == NULL)
        return 0;
    // active_threads may have been changed while no contexts existed, when
    // manager_set_thread_count could only store it, so the switches are brought in line here.
    worker_switches_apply(manager->worker_switch_lists, count, manager->active_threads);
    worker_switch_list_apply(&manager->master_switches, manager->active_threads);
    return 1;
}

int manager_setup(manager_t *manager)
{
    // Joins a nesting thread that is still running and drops the previous run's contexts, so setup
    // can be called repeatedly on one manager.
    manager_clear(manager, 1);
    if (!manager_build_contexts(manager)) {
        manager_clear(manager, 0);
        return 0;
    }
    manager_reset_run(manager, 0);
    if (!manager_setup_run_modules(manager)) {
        manager_clear(manager, 0);
        return 0;
    }
    return 1;
}

void manager_set_thread_count(manager_t *manager, int32_t n)
{
    // Stored even before contexts exist; manager_build_contexts applies it to the switches at its
    // end.
    manager->active_threads = n;
    if (manager->contexts == NULL)
        return;
    if (manager->worker_switch_lists != NULL)
        worker_switches_apply(manager->worker_switch_lists, manager->context_count, n);
    worker_switch_list_apply(&manager->master_switches, n);
}

void manager_for_each_context(manager_t *manager, void *data,
                              void (*fn)(placement_context_t *context, void *data))
{
    for (int32_t i = 0; i < manager->context_count; i++)
        fn(&manager->contexts[i], data);
}

void manager_for_each_context_with(manager_t *manager, void *object,
                                   void (*fn)(void *object, placement_context_t *context))
{
    for (int32_t i = 0; i < manager->context_count; i++) {
        fn(object, &manager->contexts[i]);
        // Set after fn returns, so fn still sees the context's previous owner.
        manager->contexts[i].owner = object;
    }
}

// On the nesting thread the answer is 1 whatever manager is passed, even NULL. Elsewhere either an
// active run or a reader of the best result makes the manager busy.
int manager_run_busy(const manager_t *manager)
{
    if (nesting_on_own_thread())
        return 1;
    return manager != NULL &&
           (manager->run_active.load() != 0 || manager->best_readers.load() != 0);
}

void manager_request_stop(manager_t *manager)
{
    // Only raises the request and returns at once; waiting is up to manager_join_nesting or
    // manager_stop_nesting. A NULL master means no placement pool has been built.
    if (manager != NULL && manager->pool.master != NULL)
        clib_pool_stop(&manager->pool);
}

int manager_wait_or_stop(manager_t *manager, int64_t ms)
{
    // A fixed deadline keeps oversleeping in one slice from lengthening the total wait.
    int64_t deadline = os_milliseconds() + ms;
    for (;;) {
        // Checked before the time left, so a pending stop is reported even for a wait of 0 ms.
        if (manager_stop_requested(manager))
            return 1;
        int64_t left = deadline - os_milliseconds();
        if (left <= 0)
            return 0;
        // Sleeping in short slices bounds how long a stop request can go unnoticed to about one
        // slice.
        if (left > MANAGER_WAIT_SLICE_MS)
            left = MANAGER_WAIT_SLICE_MS;
        // Splits milliseconds for nanosleep: 1500 becomes 1 s and 500000000 ns. The remainder is
        // at most 999 ms, so the nanosecond part stays below one second. If a signal ends the
        // sleep early, the loop works out the rest anew.
        struct timespec pause = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
}

int manager_stop_nesting(manager_t *manager, int32_t timeout_ms)
{
    if (manager == NULL || manager->nesting_thread == NULL)
        return MANAGER_NO_NESTING_THREAD;
    manager_request_stop(manager);
    // On a timeout the thread handle is kept and the stop request stands, so the caller can simply
    // call again.
    if (os_event_wait(manager->pool.finished_event, timeout_ms) != OS_WAIT_SIGNALED)
        return MANAGER_NESTING_STILL_RUNNING;
    // The join waits on the finished event a second time, so the event has to stay signalled after
    // the wait above.
    manager_join_nesting(manager);
    return MANAGER_NESTING_ENDED;
}

void manager_join_nesting(manager_t *manager)
{
    // Called on the nesting thread itself, the wait below could never end, so that case returns at
    // once.
    if (manager == NULL || manager->nesting_thread == NULL || nesting_on_own_thread())
        return;
    /* The finished event comes first: the thread's last steps after it touch only its log. */
    os_event_wait(manager->pool.finished_event, OS_WAIT_INFINITE);
    os_thread_join(manager->nesting_thread, OS_WAIT_INFINITE);
    os_thread_close(manager->nesting_thread);
    // Marks the thread as gone, so a repeated join returns early instead of closing the handle
    // twice.
    manager->nesting_thread = NULL;
}
