#include "manager_solutions.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "candidate_evaluator.h"
#include "cluster_grouping.h"
#include "group_states.h"
#include "import_state.h"
#include "placement_context.h"
#include "placement_states.h"
#include "position_evaluator.h"
#include "run_state.h"

void manager_copy_context_settings(placement_context_t *main_context, manager_t *manager)
{
    if (main_context == NULL || manager->contexts == NULL)
        return;
    for (int32_t i = 0; i < manager->context_count; i++) {
        placement_context_t *other = &manager->contexts[i];
        if (other == main_context)
            continue;
        memcpy(other->owner_words, main_context->owner_words, sizeof(other->owner_words));
        other->start_solution = main_context->start_solution;
        other->time_threads = main_context->time_threads;
        other->collect_pair_stats = main_context->collect_pair_stats;
        other->relaxed_retry = main_context->relaxed_retry;
        other->length_rule = main_context->length_rule;
        other->limit_step = main_context->limit_step;
        other->gap_tolerance = main_context->gap_tolerance;
    }
}

static int list_append(manager_ptr_list_t *list, void *item)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 8;
        void **items = (void **)realloc(list->items, (size_t)capacity * sizeof(void *));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = item;
    return 1;
}

/* A record made on the thread that set the evaluation up measures that thread; it has to
 * measure the thread that runs the task. A thread record that has not started yet keeps it. */
static void time_record_bind(thread_cpu_time_t *record, const clib_pool_thread_t *thread)
{
    if (thread != NULL && thread->handle_copy != (pthread_t)0)
        record->thread = thread->handle_copy;
}

int manager_collect_time_lists(manager_t *manager)
{
    manager_ptr_list_t *times = &manager->time_lists[0];
    manager_ptr_list_t *counters = &manager->time_lists[1];
    times->count = 0;
    counters->count = 0;
    for (int32_t c = 0; manager->contexts != NULL && c < manager->context_count; c++) {
        placement_context_t *context = &manager->contexts[c];
        if (!context->evaluation_ready)
            continue;
        candidate_evaluator_t *driver = &context->evaluator;
        for (int32_t i = 0; driver->tasks != NULL && i < driver->task_count; i++) {
            evaluation_task_t *task = &driver->tasks[i];
            position_evaluator_t *evaluator = task->position;
            /* The main context's round tasks beyond its own threads have no home: they run only
             * on the candidate pool in the first placement phase, and their records measure the
             * thread that set the evaluation up. Listed, a compaction would count that thread's
             * time once per such task (and take it for a pool thread), and on the work clock
             * every record reads the same clock, so the budget ran out that many times faster. */
            if (evaluator == NULL || (i > 0 && task->home_thread == NULL))
                continue;
            time_record_bind(&evaluator->time, task->home_thread);
            time_record_bind(&evaluator->pairs.time, task->home_thread);
            if (!list_append(times, &evaluator->time) ||
                !list_append(counters, &evaluator->pairs.time)) {
                times->count = 0;
                counters->count = 0;
                return 0;
            }
        }
    }
    return 1;
}

void manager_load_solution(manager_t *manager, solution_t *solution)
{
    placement_context_t *main_context = manager->main_context;
    if (main_context == NULL || solution == NULL)
        return;
    const solution_states_t *saved = solution->states;
    if (saved != NULL) {
        solution_apply_type_states(&saved->types);
        if (solution != &manager->best_solution) {
            if (!manager_set_stencil_list(&manager->stencil_list, &saved->stencils,
                                          &main_context->states))
                fprintf(stderr, "qrv: the stencil list could not grow to a saved layout\n");
            if (manager->group_states != NULL && saved->groups.count > 0 &&
                !group_states_copy(manager->group_states, &saved->groups))
                fprintf(stderr, "qrv: the group states of a saved layout could not be copied\n");
        }
    }
    main_context->owner_words[0] = manager->start_word;
    /* The start link names no record a context reads; only its word is handed on. */
    main_context->owner_words[1] = 0;
    main_context->start_solution = solution;
    manager_copy_context_settings(main_context, manager);

    /* Once the main context evaluates, the others are set up here rather than on their own
     * threads' first start, so that the time lists cover every thread from the first round. */
    if (main_context->evaluation_ready) {
        for (int32_t i = 1; i < manager->context_count; i++)
            if (!placement_context_evaluation(&manager->contexts[i]))
                fprintf(stderr, "qrv: the evaluation of a placement context could not be set up\n");
    }
    if (!manager_collect_time_lists(manager))
        fprintf(stderr, "qrv: the thread-time lists could not grow\n");
}

int32_t working_solution_stencil_count(const manager_t *manager)
{
    const solution_states_t *saved = manager->working_solution.states;
    if (saved != NULL)
        return saved->stencils.to_place;
    const import_state_t *state = manager->import_state;
    return state != NULL && state->stencil_count > 0 ? state->stencil_count : 0;
}

int32_t manager_rows_to_place(const manager_t *manager)
{
    /* With clusters the engine lays each as one row, but the caller counts its members' rows. */
    const int32_t caller = results_caller_rows_to_place(manager->grouping, manager->import_state);
    if (caller >= 0)
        return caller;
    const result_t *request = results_engine_view(manager->grouping, manager->result);
    if (request == NULL || request->head.rows == NULL)
        return working_solution_stencil_count(manager);
    return result_rows_to_place(&request->head);
}

int manager_restore_solution(manager_t *manager, solution_t *solution)
{
    manager_load_solution(manager, solution);
    placement_context_t *context = manager->main_context;
    if (context == NULL || solution == NULL)
        return 0;
    return solution_restore(solution, context);
}
