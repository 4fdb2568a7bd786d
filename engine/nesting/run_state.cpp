/*
 * Holds the state a nesting run shares between its threads: hooks, worker switches, context seeds,
 * the best layout, CPU times and the signs that tell a run to stop. A reset hands the contexts'
 * tasks to the pool, empties the best layout and puts contexts and seeds back to their starting
 * values. A run stops either through the quit flag of the pool's master or through a work end on
 * the clock, and the work end counts only while a run is active.
 */
#include "run_state.h"

#include <stdlib.h>
#include <string.h>

#include "import_state.h"
#include "run_clock.h"
#include "layout_pool.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "position_evaluator.h"

/* The hooks of a record no run layer filled (the nesting's own tests make such records): no
 * reports, no binding, and no first placement phase, so a run made ready through it fails. */
static void no_context_hook(placement_context_t *)
{
}

static void no_manager_hook(manager_t *)
{
}

static int32_t no_prepare_run(manager_t *)
{
    return 0;
}

// The entries are matched to the members of run_hooks_t by position, so a change of order there
// must be followed here.
static const run_hooks_t no_run_hooks = {
    no_context_hook, no_context_hook, no_manager_hook, no_manager_hook, no_manager_hook,
    no_prepare_run,  no_manager_hook, no_manager_hook, no_manager_hook, no_manager_hook,
    no_manager_hook,
};

const run_hooks_t *manager_hooks(const manager_t *manager)
{
    // The result is never null, even for a null manager, so callers can reach a hook without
    // testing the table first.
    return manager != NULL && manager->hooks != NULL ? manager->hooks : &no_run_hooks;
}

void best_list_empty(placement_list_t *list)
{
    // Only the counts and measures are reset; the list's array is left alone and can be filled
    // again.
    list->count = 0;
    list->area_total = 0;
    list->area_placed = 0;
    list->efficiency = -1.0;
    list->length = PLACEMENT_LIST_EMPTY_LENGTH;
    list->unplaced = 0;
}

int32_t manager_stencil_count(const manager_t *manager)
{
    const import_state_t *state = manager->import_state;
    return state != NULL && state->stencil_count > 0 ? state->stencil_count : 0;
}

void worker_switch_list_apply(worker_switch_list_t *list, int32_t k)
{
    // The first k switches go on and the rest off; k of 0 or less turns all off, k at or above the
    // count turns all on.
    for (int32_t i = 0; i < list->count; i++)
        *list->entries[i] = i < k ? 1 : 0;
}

void worker_switches_apply(worker_switch_list_t *lists, int32_t list_count, int32_t k)
{
    // Leaves k workers on over all lists by switching them off one at a time, in turn from the
    // last list to the first. Two lists of 4 with k = 5 have 3 too many: the second loses one, the
    // first one, the second another, which leaves 3 and 2.
    if (list_count <= 0)
        return;
    if (list_count == 1) {
        worker_switch_list_apply(&lists[0], k);
        return;
    }
    int32_t *last = (int32_t *)malloc((size_t)list_count * sizeof(int32_t));
    if (last == NULL) {
        /* Nothing switched off rather than a wrong share: the run only loses its limit. */
        for (int32_t i = 0; i < list_count; i++)
            worker_switch_list_apply(&lists[i], lists[i].count);
        return;
    }
    int64_t enabled = 0;
    for (int32_t i = 0; i < list_count; i++) {
        // last[i] is the index of the last switch still on, so -1 means the list has none left.
        last[i] = lists[i].count - 1;
        enabled += lists[i].count;
    }
    // A negative k counts as 0, so no more are taken away than there are. With k above the total
    // the surplus is negative and the loop does not run.
    int64_t surplus = enabled - (k < 0 ? 0 : k);
    for (int32_t i = list_count - 1; surplus > 0 && enabled > 0;
         i = i == 0 ? list_count - 1 : i - 1) {
        // A list with nothing left passes its turn on without using up the surplus.
        if (last[i] < 0)
            continue;
        last[i]--;
        surplus--;
        enabled--;
    }
    for (int32_t i = 0; i < list_count; i++)
        worker_switch_list_apply(&lists[i], last[i] + 1);
    free(last);
}

// Given values must hold one seed per context. Without them each context gets a fixed seed, 1, 8,
// 32, 96 for the first four, so every reset starts from the same seeds.
void manager_set_context_seeds(manager_t *manager, const int32_t *values)
{
    for (int32_t i = 0; i < manager->context_count; i++) {
        if (values != NULL)
            manager->contexts[i].seed = values[i];
        else
            manager->contexts[i].seed = i == 0 ? 1 : (int32_t)((uint32_t)i << (i + 2));
    }
}

// Fills the caller's array, or allocates one when *values is null, which the caller then has to
// free. Returns the context count, or -1 out of memory; with no contexts a null pointer stays
// null.
int32_t manager_get_context_seeds(manager_t *manager, int32_t **values)
{
    if (*values == NULL && manager->context_count > 0) {
        *values = (int32_t *)calloc((size_t)manager->context_count, sizeof(int32_t));
        if (*values == NULL)
            return -1;
    }
    for (int32_t i = 0; i < manager->context_count; i++)
        (*values)[i] = manager->contexts[i].seed;
    return manager->context_count;
}

void manager_reset_run(manager_t *manager, int32_t keep)
{
    if (manager->contexts != NULL) {
        clib_pool_task_t *tasks[MANAGER_THREAD_LIMIT];
        int32_t extra = manager->extra_count;
        // The extra workers' contexts start at index 1; the main context's task is passed on its
        // own.
        for (int32_t i = 0; i < extra && i < MANAGER_THREAD_LIMIT; i++)
            tasks[i] = &manager->contexts[i + 1].task;
        clib_pool_assign_tasks(&manager->main_context->task, &manager->pool, tasks, extra);
    }
    piece_classes_reweight(manager->piece_classes, VARIANT_MODE_PLAIN);
    best_list_empty(&manager->best_list);
    for (int32_t i = 0; i < manager->context_count; i++) {
        placement_context_t *context = &manager->contexts[i];
        /* The run's switch reaches the evaluation tasks, whose pair settings (the contact bands)
         * follow it; a context not yet evaluating takes it at its set-up. */
        context->keep = keep;
        context->pending_count = 0;
        contexts_reset_evaluation(context, 0);
    }
    // Pooled layouts survive the reset when keep is set.
    if (keep == 0 && manager->layout_pool != NULL)
        layout_pool_clear(manager->layout_pool);
    manager_set_context_seeds(manager, NULL);
}

void thread_times_snapshot(const manager_ptr_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i] != NULL)
            thread_cpu_time_start((thread_cpu_time_t *)list->items[i]);
}

// Gives the time since thread_times_snapshot, which must have set each record's start. out may be
// null when only the sum is wanted; otherwise it needs one place per list entry, and null entries
// give 0.
int64_t thread_times_elapsed(int64_t *out, const manager_ptr_list_t *list)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const thread_cpu_time_t *record = (const thread_cpu_time_t *)list->items[i];
        int64_t elapsed = 0;
        if (record != NULL) {
            /* A thread whose clock can no longer be read gives 0 now; counting that as a
             * negative time would hand a budget back instead of spending it. */
            int64_t now = thread_cpu_time_now(record);
            if (now > record->start)
                elapsed = now - record->start;
        }
        if (out != NULL)
            out[i] = elapsed;
        sum += elapsed;
    }
    return sum;
}

const os_atomic_int32_t *manager_stop_flag(const manager_t *manager)
{
    // Null until the pool has a master. The address is handed out rather than the value, so a
    // holder can go on polling the flag.
    return manager->pool.master != NULL ? &manager->pool.master->quit : NULL;
}

int manager_stop_requested(const manager_t *manager)
{
    const os_atomic_int32_t *flag = manager_stop_flag(manager);
    // A missing flag is no stop request; the work end can still ask for one.
    return (flag != NULL && flag->load() != 0) || manager_past_work_end(manager);
}

/* 1 once the clock has reached a work end that is set, run or no run. */
static int work_end_passed(const manager_t *manager)
{
    const int64_t end = manager->work_end.load(std::memory_order_relaxed);
    // An end of 0 means that none is set.
    return end != 0 && run_clock_peek() >= end;
}

int manager_past_work_end(const manager_t *manager)
{
    return manager != NULL && manager->run_active.load() != 0 && work_end_passed(manager);
}

void manager_extend_work_end(manager_t *manager, int64_t end)
{
    // An end that has passed stays passed: otherwise threads that already saw it would stop while
    // others went on.
    if (work_end_passed(manager))
        return;
    // The end only moves later. With none set, any positive end becomes the first one.
    if (end > manager->work_end.load(std::memory_order_relaxed))
        manager->work_end.store(end, std::memory_order_relaxed);
}

int manager_run_stopping(const manager_t *manager)
{
    // Unlike manager_stop_requested, this ignores a raised quit flag when no run is active, and it
    // accepts a null manager.
    return manager != NULL && manager->run_active.load() != 0 && manager_stop_requested(manager);
}

void manager_notify(manager_t *manager, int32_t word)
{
    // word is an index into the callback record, read as an array of equal words, so it is checked
    // against their count first.
    if (manager->callbacks == NULL || word < 0 || word >= QRV_CALLBACK_WORD_COUNT)
        return;
    qrv_callback_word_t value;
    // Copying the bytes reads the word without treating the record as another type. A zero word
    // means no callback; any other is called at once on the calling thread.
    memcpy(&value, (const char *)manager->callbacks + (size_t)word * sizeof(value), sizeof(value));
    if (value != 0)
        ((qrv_notify_callback_fn)value)();
}
