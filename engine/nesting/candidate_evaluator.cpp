#include "candidate_evaluator.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "manager.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* ---- what the placement states give the evaluator; until they land there is no active kind
 * list and no stencil state to settle ---- */

static int32_t active_kind_count(const kind_state_set_t *set)
{
    (void)set;
    return 0;
}

static kind_state_t *active_kind(const kind_state_set_t *set, int32_t i)
{
    (void)set;
    (void)i;
    return NULL;
}

static int32_t kind_state_uses(const kind_state_t *state)
{
    (void)state;
    return 0;
}

/* ---- what a task computes: the position evaluator's side ---- */

int evaluation_task_init(candidate_evaluator_t *evaluator, evaluation_task_t *task,
                         clib_pool_thread_t *thread)
{
    (void)evaluator;
    (void)task;
    (void)thread;
    return 1;
}

void evaluation_task_release(evaluation_task_t *task)
{
    (void)task;
}

void evaluation_task_refresh(evaluation_task_t *task)
{
    (void)task;
}

void evaluation_task_step(evaluation_task_t *task)
{
    (void)task;
}

void evaluation_check_step(evaluation_task_t *task)
{
    (void)task;
}

void candidate_construction_build(const placement_t *candidate, candidate_construction_t *record,
                                  candidate_evaluator_t *evaluator, int32_t member)
{
    (void)candidate;
    (void)evaluator;
    (void)member;
    record->data = NULL;
}

/* ---- the evaluator ---- */

/* The record holds an atomic cursor, zero when all its bytes are. */
static void evaluator_zero(candidate_evaluator_t *evaluator)
{
    memset(static_cast<void *>(evaluator), 0, sizeof(*evaluator));
}

static placement_variant_t *entry_variant(const piece_classes_t *classes,
                                          const orientation_entry_t *entry)
{
    const variant_table_t *table = &classes->links.variants;
    if (entry == NULL || entry->variant < 0 || entry->variant >= table->total_used ||
        table->index == NULL)
        return NULL;
    return table->index[entry->variant];
}

/* A round task: takes kind states from the shared cursor until the active list is used up. */
static void evaluation_task_round(clib_pool_task_t *header)
{
    evaluation_task_t *task = (evaluation_task_t *)header;
    candidate_evaluator_t *evaluator = task->evaluator;
    const int32_t count = active_kind_count(evaluator->kind_states);
    for (;;) {
        int32_t i = evaluator->type_cursor.fetch_add(1) + 1;
        if (i >= count)
            break;
        kind_state_t *state = active_kind(evaluator->kind_states, i);
        if (state == NULL || kind_state_uses(state) == 0)
            continue;
        task->current = state;
        evaluator->step_routine(task);
        task->counter++;
    }
}

static int32_t largest_type_extent(const piece_classes_t *classes, int32_t *largest_further)
{
    int32_t extent = 0;
    int32_t further = 0;
    const variant_table_t *table = &classes->links.variants;
    for (int32_t i = 0; table->primary != NULL && i < table->primary_count; i++) {
        const placement_variant_t *variant = &table->primary[i];
        if (variant->x_extent > extent)
            extent = variant->x_extent;
        if (variant->further_count > further)
            further = variant->further_count;
    }
    *largest_further = further;
    return extent;
}

int candidate_evaluator_init(placement_context_t *context, candidate_evaluator_t *evaluator)
{
    evaluator_zero(evaluator);
    manager_t *manager = context->manager;
    evaluator->context = context;
    evaluator->manager = manager;
    evaluator->params = &manager->params;
    evaluator->model = manager->model;
    evaluator->piece_classes = manager->piece_classes;
    evaluator->pair_cache = manager->pair_cache;

    int32_t extent = 0, further = 0;
    if (manager->piece_classes != NULL)
        extent = largest_type_extent(manager->piece_classes, &further);
    if (further > 0) {
        evaluator->extra_constructions =
            (candidate_construction_t *)calloc((size_t)further, sizeof(candidate_construction_t));
        if (evaluator->extra_constructions == NULL)
            return 0;
        evaluator->extra_count = further;
    }

    /* Every context gets at least its own thread, even when contexts outnumber threads. */
    int32_t contexts = manager->context_count > 0 ? manager->context_count : 1;
    int32_t tasks = manager->thread_count / contexts;
    evaluator->task_count = tasks > 0 ? tasks : 1;
    evaluator->extra_tasks = evaluator->task_count - 1;
    evaluator->tasks =
        (evaluation_task_t *)calloc((size_t)evaluator->task_count, sizeof(evaluation_task_t));
    if (evaluator->tasks == NULL) {
        candidate_evaluator_free(evaluator);
        return 0;
    }
    for (int32_t i = 0; i < evaluator->task_count; i++) {
        evaluator->tasks[i].evaluator = evaluator;
        evaluator->tasks[i].header.run = evaluation_task_round;
    }
    evaluator->step_routine = evaluation_task_step;
    evaluator->current_task = &evaluator->tasks[0];
    evaluator->tasks[0].home_thread = context->thread;
    if (!evaluation_task_init(evaluator, &evaluator->tasks[0], context->thread)) {
        candidate_evaluator_free(evaluator);
        return 0;
    }
    if (evaluator->extra_tasks == 0) {
        evaluator->evaluate = evaluate_single;
    } else {
        if (clib_pool_init(context->thread, &evaluator->pool, evaluator->extra_tasks) !=
            CLIB_POOL_OK) {
            candidate_evaluator_free(evaluator);
            return 0;
        }
        clib_pool_set_ideal_cpus(context->thread->ideal_processor, &evaluator->pool,
                                 evaluator->task_count);
        for (int32_t i = 1; i < evaluator->task_count; i++) {
            clib_pool_thread_t *worker = &evaluator->pool.workers[i - 1];
            evaluator->tasks[i].home_thread = worker;
            if (!evaluation_task_init(evaluator, &evaluator->tasks[i], worker)) {
                candidate_evaluator_free(evaluator);
                return 0;
            }
        }
        evaluator->evaluate = evaluate_round;
        evaluator->round_pool = &evaluator->pool;
        clib_pool_task_t **workers =
            (clib_pool_task_t **)malloc((size_t)evaluator->extra_tasks * sizeof(void *));
        if (workers == NULL) {
            candidate_evaluator_free(evaluator);
            return 0;
        }
        for (int32_t i = 0; i < evaluator->extra_tasks; i++)
            workers[i] = &evaluator->tasks[i + 1].header;
        clib_pool_assign_tasks(&evaluator->tasks[0].header, &evaluator->pool, workers,
                               evaluator->extra_tasks);
        free(workers);
        clib_pool_reset_master(&evaluator->pool);
        clib_pool_reset_workers(&evaluator->pool);
        /* A pool that started only some workers still runs: the shared cursor lets the
         * threads that run take every kind state. */
        clib_pool_spawn_workers(&evaluator->pool);
        evaluator->pool_started = 1;
    }

    int32_t width = extent < EVALUATOR_COLUMN_LIMIT ? extent : EVALUATOR_COLUMN_LIMIT;
    evaluator->column_width = width > 0 ? width : 1;
    int64_t across = (int64_t)manager->params.marker_width;
    if (manager->overlap != NULL)
        across += manager->overlap->base_distance;
    int64_t height = across / 3 + 1;
    evaluator->row_height = height < 1 ? 1 : height > INT32_MAX ? INT32_MAX : (int32_t)height;
    return 1;
}

void candidate_evaluator_free(candidate_evaluator_t *evaluator)
{
    if (evaluator->pool_started)
        clib_pool_stop(&evaluator->pool);
    for (int32_t i = 0; evaluator->tasks != NULL && i < evaluator->task_count; i++)
        evaluation_task_release(&evaluator->tasks[i]);
    free(evaluator->tasks);
    clib_pool_destroy(&evaluator->pool);
    free(evaluator->extra_constructions);
    free(evaluator->buffer);
    segment_lists_free(&evaluator->segments);
    evaluator_zero(evaluator);
}

void candidate_evaluator_cells(candidate_evaluator_t *evaluator, int32_t pos_x, int32_t pos_y)
{
    int32_t column = pos_x / evaluator->column_width;
    evaluator->column_from = column > 0 ? column : 0;
    evaluator->column_to = evaluator->column_from + 1;
    if (pos_y > evaluator->params->marker_width) {
        evaluator->row_from = 2;
        evaluator->row_to = 3;
    } else {
        int32_t row = pos_y / evaluator->row_height;
        evaluator->row_from = row > 0 ? row : 0;
        evaluator->row_to = evaluator->row_from + 1;
    }
}

void candidate_evaluator_set(candidate_evaluator_t *evaluator, const placement_t *candidate)
{
    evaluator->extra_used = 0;
    placement_variant_t *variant =
        evaluator->piece_classes != NULL
            ? entry_variant(evaluator->piece_classes, evaluator->current_entry)
            : NULL;
    evaluator->main_construction.member = variant != NULL ? &variant->first : NULL;
    candidate_construction_build(candidate, &evaluator->main_construction, evaluator, 0);
    int32_t further = variant != NULL ? variant->further_count : 0;
    if (further > evaluator->extra_count)
        further = evaluator->extra_count; /* pool variants may have more than the primaries */
    for (int32_t i = 0; i < further; i++) {
        evaluator->extra_constructions[i].member = &variant->further[i];
        candidate_construction_build(candidate, &evaluator->extra_constructions[i], evaluator,
                                     i + 1);
    }
    evaluator->extra_used = further;
    candidate_evaluator_cells(evaluator, evaluator->pos_x, evaluator->pos_y);
}

static int32_t saturated_sum(int32_t a, int32_t b)
{
    int64_t sum = (int64_t)a + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

void candidate_evaluator_set_from_slot(candidate_evaluator_t *evaluator,
                                       const placement_t *candidate)
{
    orientation_entry_t *entry = placement_variant_get(candidate->slot_id, candidate->stencil);
    placement_variant_t *variant =
        evaluator->piece_classes != NULL ? entry_variant(evaluator->piece_classes, entry) : NULL;
    evaluator->current_entry = entry;
    evaluator->current_kind = variant != NULL ? variant->kind : NULL;
    evaluator->pos_x = saturated_sum(candidate->x, variant != NULL ? variant->x_extent : 0);
    evaluator->pos_y = saturated_sum(candidate->y, variant != NULL ? variant->y_extent : 0);
    candidate_evaluator_set(evaluator, candidate);
}

int32_t evaluate_single(candidate_evaluator_t *evaluator)
{
    evaluation_task_t *task = &evaluator->tasks[0];
    const int32_t count = active_kind_count(evaluator->kind_states);
    for (int32_t i = 0; i < count; i++) {
        kind_state_t *state = active_kind(evaluator->kind_states, i);
        if (state == NULL || kind_state_uses(state) == 0)
            continue;
        task->current = state;
        evaluator->step_routine(task);
    }
    task->counter += count;
    evaluator->evaluated_total += count;
    return count;
}

int32_t evaluate_round(candidate_evaluator_t *evaluator)
{
    clib_pool_t *pool = evaluator->round_pool;
    evaluator->type_cursor = -1;
    clib_pool_switch_master_task(pool);
    clib_pool_run_round(pool);
    clib_pool_switch_master_task(pool);
    const int32_t count = active_kind_count(evaluator->kind_states);
    evaluator->evaluated_total += count;
    return count;
}

/* ---- the manager's list routines ---- */

int32_t evaluator_tasks_collect(candidate_evaluator_t *evaluator, manager_t *manager,
                                int32_t index)
{
    for (int32_t i = 0; i < evaluator->task_count && index < manager->thread_count; i++) {
        evaluation_task_t *task = &evaluator->tasks[i];
        manager->evaluator_tasks[index] = &task->header;
        manager->evaluator_owners[index] = evaluator;
        manager->evaluator_threads[index] = task->home_thread;
        index++;
    }
    return index;
}

static int ptr_list_append(manager_ptr_list_t *list, void *item)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 4;
        void **items = (void **)realloc(list->items, (size_t)capacity * sizeof(void *));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = item;
    return 1;
}

int evaluator_task_times(const candidate_evaluator_t *evaluator, manager_ptr_list_t *list)
{
    for (int32_t i = 0; i < evaluator->task_count; i++) {
        if (!ptr_list_append(list, &evaluator->tasks[i].times))
            return 0;
    }
    return 1;
}

int evaluator_task_threads(const candidate_evaluator_t *evaluator, manager_ptr_list_t *list)
{
    for (int32_t i = 0; i < evaluator->task_count; i++) {
        if (!ptr_list_append(list, evaluator->tasks[i].home_thread))
            return 0;
    }
    return 1;
}

void evaluator_tasks_refresh(candidate_evaluator_t *evaluator)
{
    for (int32_t i = 0; i < evaluator->task_count; i++) {
        evaluation_task_t *task = &evaluator->tasks[i];
        task->keep = evaluator->keep;
        task->thread_handle = NULL;
        if (task->keep && task->home_thread != NULL)
            task->thread_handle = task->home_thread->handle;
        evaluation_task_refresh(task);
    }
}

void evaluator_tasks_clear(candidate_evaluator_t *evaluator)
{
    for (int32_t i = 0; i < evaluator->task_count; i++)
        evaluator->tasks[i].counter = 0;
}

/* ---- list routines of the layout pass ---- */

int placement_list_append(placement_context_t *context, const placement_t *item)
{
    placement_list_t *list = &context->list;
    if (list->count == list->capacity) {
        int64_t capacity = list->capacity > 0 ? (int64_t)list->capacity * 2 : 128;
        if (capacity > INT32_MAX / (int64_t)sizeof(placement_t))
            return 0;
        placement_t *items =
            (placement_t *)realloc(list->items, (size_t)capacity * sizeof(placement_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = (int32_t)capacity;
    }
    placement_t *placement = &list->items[list->count];
    placement->kind = PLACEMENT_KIND_STENCIL;
    placement->flag = 0;
    placement->stencil = item->stencil;
    placement->slot_id = item->slot_id;
    placement->x = item->x;
    placement->y = item->y;
    const manager_t *manager = context->manager;
    if (manager != NULL && manager->piece_classes != NULL && item->stencil != NULL) {
        const orientation_entry_t *entry = placement_variant_get(item->slot_id, item->stencil);
        const placement_variant_t *variant = entry_variant(manager->piece_classes, entry);
        if (variant != NULL) {
            list->area_total += variant->total_area;
            list->area_placed += variant->current_area;
        }
    }
    return 1;
}

void type_mark_used(kind_state_set_t *set, variant_kind_t *kind)
{
    (void)set;
    (void)kind;
}

int item_compare_xy(const void *a, const void *b)
{
    const placement_t *p = (const placement_t *)a;
    const placement_t *q = (const placement_t *)b;
    if (p->x != q->x)
        return p->x < q->x ? -1 : 1;
    if (p->y != q->y)
        return p->y < q->y ? -1 : 1;
    return 0;
}

/* ---- segment lists ---- */

static void segment_record_free(segment_record_t *record)
{
    for (int k = 0; k < 3; k++)
        free(record->lists[k].items);
}

void segment_lists_free(segment_lists_t *lists)
{
    for (int32_t i = 0; lists->records != NULL && i < lists->capacity; i++)
        segment_record_free(&lists->records[i]);
    free(lists->records);
    memset(lists, 0, sizeof(*lists));
}

int segment_item_list_grow(segment_item_list_t *list)
{
    if (list->count < list->capacity)
        return 1;
    int64_t capacity;
    if (list->capacity <= 0)
        capacity = 4;
    else if (list->capacity < 8)
        capacity = (int64_t)list->capacity * 2;
    else
        capacity = ((int64_t)list->capacity / 4 + 1) * 4;
    if (capacity > INT32_MAX / (int64_t)sizeof(segment_item_t))
        return 0;
    segment_item_t *items =
        (segment_item_t *)realloc(list->items, (size_t)capacity * sizeof(segment_item_t));
    if (items == NULL)
        return 0;
    list->items = items;
    list->capacity = (int32_t)capacity;
    return 1;
}

int segment_list_copy(segment_item_list_t *target, const segment_item_list_t *source)
{
    int32_t count = source->count > 0 ? source->count : 0;
    if (target->capacity <= count) {
        int64_t capacity = ((int64_t)count / 4 + 1) * 4;
        if (capacity > INT32_MAX / (int64_t)sizeof(segment_item_t))
            return 0;
        segment_item_t *items =
            (segment_item_t *)realloc(target->items, (size_t)capacity * sizeof(segment_item_t));
        if (items == NULL)
            return 0;
        target->items = items;
        target->capacity = (int32_t)capacity;
    }
    if (count > 0)
        memcpy(target->items, source->items, (size_t)count * sizeof(segment_item_t));
    target->count = count;
    target->extra[0] = source->extra[0];
    target->extra[1] = source->extra[1];
    return 1;
}

int segment_lists_copy(segment_lists_t *target, const segment_lists_t *source)
{
    int32_t count = source->count > 0 ? source->count : 0;
    if (target->capacity < count) {
        segment_record_t *records = (segment_record_t *)realloc(
            target->records, (size_t)count * sizeof(segment_record_t));
        if (records == NULL)
            return 0;
        memset(records + target->capacity, 0,
               (size_t)(count - target->capacity) * sizeof(segment_record_t));
        target->records = records;
        target->capacity = count;
    }
    for (int32_t i = 0; i < count; i++) {
        const segment_record_t *from = &source->records[i];
        segment_record_t *to = &target->records[i];
        for (int k = 0; k < 3; k++) {
            if (!segment_list_copy(&to->lists[k], &from->lists[k]))
                return 0;
        }
        to->used = from->used;
    }
    target->count = count;
    return 1;
}

void range_records_reset(range_record_t *records, int32_t from, int32_t count)
{
    for (int32_t i = from > 0 ? from : 0; i < count; i++) {
        records[i].count = 0;
        records[i].low = INT32_MAX;
        records[i].high = INT32_MIN;
    }
}

/* ---- the group orientation agreement table ---- */

int instance_slot_table_init(instance_slot_table_t *table, const stencil_set_t *set,
                             int32_t free_rotation_step, group_state_set_t *groups,
                             placement_context_t *context)
{
    memset(table, 0, sizeof(*table));
    (void)set;
    (void)free_rotation_step;
    table->groups = groups;
    table->context = context;
    return 1;
}

void instance_slot_table_free(instance_slot_table_t *table)
{
    memset(table, 0, sizeof(*table));
}

int group_orientations_settle(instance_slot_table_t *table)
{
    (void)table;
    return 1;
}
