#include "run_modules.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "candidate_evaluator.h"
#include "import_state.h"
#include "import_validate.h"
#include "layout_pass.h"
#include "manager.h"
#include "placement_context.h"
#include "placement_geometry.h"

/* The step of the agreement table's keys when the marker's own is no divisor of a turn. */
#define AGREEMENT_STEP_FALLBACK 10

static int32_t agreement_step(const manager_t *manager)
{
    const int32_t step = manager->params.free_rotation_angle;
    return step > 0 && step <= 3600 && 3600 % step == 0 ? step : AGREEMENT_STEP_FALLBACK;
}

static int slot_table_setup(manager_t *manager)
{
    if (manager->stencil_set == NULL || manager->main_context == NULL)
        return 1;
    instance_slot_table_t *table = (instance_slot_table_t *)manager->best.slot_table;
    if (table == NULL) {
        table = (instance_slot_table_t *)calloc(1, sizeof(instance_slot_table_t));
        if (table == NULL)
            return 0;
        manager->best.slot_table = table;
    }
    return instance_slot_table_init(table, manager->stencil_set, agreement_step(manager),
                                    manager->group_states, &manager->main_context->states);
}

static int geometry_wanted(const manager_t *manager)
{
    const import_state_t *state = manager->import_state;
    return state != NULL && state->angle_option_mode != 0 && fabrics_have_type_3_or_4(state) &&
           stencils_have_unequal_extra_offsets(state);
}

static int geometry_setup(manager_t *manager)
{
    if (!geometry_wanted(manager)) {
        if (manager->import_state != NULL)
            manager->import_state->angle_option_mode = 0;
        return 1;
    }
    placement_geometry_block_t *block = (placement_geometry_block_t *)manager->best.geometry_set;
    if (block == NULL) {
        block = (placement_geometry_block_t *)calloc(1, sizeof(placement_geometry_block_t));
        if (block == NULL)
            return 0;
        manager->best.geometry_set = block;
    }
    /* One record per thread: every evaluation task of every context takes one in turn. */
    return placement_geometry_init(block, manager->thread_count, manager->stencil_set,
                                   manager->model);
}

int manager_setup_run_modules(manager_t *manager)
{
    manager_release_run_modules(manager);
    if (!slot_table_setup(manager) || !geometry_setup(manager))
        return 0;
    layout_pass_t *pass = manager_layout_pass(manager);
    if (pass != NULL) {
        pass->manager = manager;
        layout_pass_reset(pass);
    }
    return 1;
}

void manager_release_run_modules(manager_t *manager)
{
    instance_slot_table_t *table = (instance_slot_table_t *)manager->best.slot_table;
    if (table != NULL)
        instance_slot_table_free(table);
    placement_geometry_block_t *block = (placement_geometry_block_t *)manager->best.geometry_set;
    if (block != NULL)
        placement_geometry_block_release(block);
}

void manager_free_run_modules(manager_t *manager)
{
    manager_release_run_modules(manager);
    free(manager->best.slot_table);
    free(manager->best.geometry_set);
    manager->best.slot_table = NULL;
    manager->best.geometry_set = NULL;
}

/* The manager's shortcut, else the main context's evaluator once it is set up. */
static candidate_evaluator_t *main_evaluator(const manager_t *manager)
{
    if (manager->main_shortcuts[3] != NULL)
        return (candidate_evaluator_t *)manager->main_shortcuts[3];
    placement_context_t *context = manager->main_context;
    return context != NULL && context->evaluation_ready ? &context->evaluator : NULL;
}

/* Hands the evaluator's tasks to a pool: the first to its master, the others to its workers in
 * order, at most `limit` of them and as many as it has; the workers beyond get no task. The
 * workers given a task. */
static int32_t tasks_to_pool(candidate_evaluator_t *evaluator, clib_pool_t *pool, int32_t limit)
{
    clib_pool_task_t *workers[MANAGER_THREAD_LIMIT];
    int32_t count = 0;
    for (int32_t i = 1; i < evaluator->task_count && count < pool->worker_count &&
                        count < limit && count < MANAGER_THREAD_LIMIT;
         i++)
        workers[count++] = &evaluator->tasks[i].header;
    clib_pool_assign_tasks(&evaluator->tasks[0].header, pool, workers, count);
    return count;
}

void manager_bind_contexts(manager_t *manager)
{
    candidate_evaluator_t *evaluator = main_evaluator(manager);
    if (manager->extra_count <= 0 || evaluator == NULL || evaluator->task_count <= 0 ||
        manager->candidate_pool.master == NULL || manager->saved_evaluate != NULL)
        return;
    for (int32_t i = 0; i < evaluator->task_count; i++)
        evaluator->tasks[i].keep = evaluator->keep;
    /* The candidate workers are on no switch list: the caller's thread count is kept here, the
     * nesting thread being the first of the threads. */
    const int32_t shared = tasks_to_pool(evaluator, &manager->candidate_pool,
                                         manager->active_threads - 1);
    /* Rounds shared among threads score every candidate in them, on every thread: the choice's
     * scorer would take the scores on the nesting thread alone. */
    if (evaluator->context != NULL)
        evaluator->context->frame.defer_scores = shared == 0;
    candidate_evaluate_fn own = evaluator->evaluate;
    memcpy(&manager->saved_evaluate, &own, sizeof(own));
    evaluator->evaluate = evaluate_round;
    evaluator->round_pool = &manager->candidate_pool;
}

void manager_unbind_contexts(manager_t *manager)
{
    candidate_evaluator_t *evaluator = main_evaluator(manager);
    if (evaluator == NULL || manager->saved_evaluate == NULL)
        return;
    /* The candidate pool's workers go back to the tasks the set-up collected for them; then
     * the main evaluator's tasks return to the threads they normally run on. */
    clib_pool_t *candidates = &manager->candidate_pool;
    if (manager->evaluator_tasks != NULL && manager->thread_count > 0 && candidates->master != NULL)
        clib_pool_assign_tasks(
            manager->evaluator_tasks[0], candidates, manager->evaluator_tasks + 1,
            candidates->worker_count < manager->thread_count - 1 ? candidates->worker_count
                                                                 : manager->thread_count - 1);
    if (evaluator->pool_started)
        tasks_to_pool(evaluator, &evaluator->pool, evaluator->pool.worker_count);
    for (int32_t i = 0; i < evaluator->task_count; i++)
        evaluator->tasks[i].header.thread = evaluator->tasks[i].home_thread;
    candidate_evaluate_fn own;
    memcpy(&own, &manager->saved_evaluate, sizeof(own));
    evaluator->evaluate = own;
    evaluator->round_pool = evaluator->pool_started ? &evaluator->pool : NULL;
    if (evaluator->context != NULL)
        evaluator->context->frame.defer_scores = 1;
    manager->saved_evaluate = NULL;
}
