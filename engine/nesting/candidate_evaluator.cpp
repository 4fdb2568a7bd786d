/*
 * Evaluates the kind states in use against the current layout, either on the calling thread or as
 * a pool round whose tasks draw indices from one shared cursor. Initialisation sizes the task
 * array, the optional pool and the cell grid from the manager's thread, context and variant data;
 * afterwards a candidate is set and the evaluate pointer runs the installed step routine for each
 * state. The rest serves the layout pass: placement and segment lists, use counts, and the
 * settling of shared groups. Settling collects a group's open slots, excludes orientation keys
 * that a member stencil cannot take, and closes the slots left without a key.
 */
#include "candidate_evaluator.h"

#include <assert.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "group_states.h"
#include "layout_pass.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_variant.h"
#include "run_state.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* The active kind list of a set; none without one. */
static int32_t active_kind_count(const kind_state_set_t *set)
{
    return set != NULL && set->active != NULL ? set->active_count : 0;
}

static kind_state_t *active_kind(const kind_state_set_t *set, int32_t i)
{
    return set->active[i];
}

static int32_t kind_state_uses(const kind_state_t *state)
{
    return state->use_count;
}

/* ---- what a task computes: the position evaluator's side ---- */

int evaluation_task_init(candidate_evaluator_t *evaluator, evaluation_task_t *task,
                         clib_pool_thread_t *thread)
{
    (void)evaluator;
    (void)task;
    (void)thread;
    // There is nothing to prepare per task, so this succeeds for every task. Callers still treat 0
    // as a failed set-up and tear the evaluator down.
    return 1;
}

// Called for the whole task array on teardown, including tasks that never went through
// evaluation_task_init, so anything added here must accept a zero-filled task.
void evaluation_task_release(evaluation_task_t *task)
{
    (void)task;
}

void evaluation_task_refresh(evaluation_task_t *task)
{
    position_task_refresh(task);
}

/* Every evaluator is set up by its placement context, whose tasks carry position evaluators:
 * the routines that the layout pass installs and puts back run those. */
void evaluation_task_step(evaluation_task_t *task)
{
    position_task_step(task);
}

void evaluation_check_step(evaluation_task_t *task)
{
    position_check_step(task);
}

void candidate_construction_build(const placement_t *candidate, candidate_construction_t *record,
                                  candidate_evaluator_t *evaluator, int32_t member)
{
    (void)candidate;
    (void)evaluator;
    (void)member;
    // Only the data pointer is cleared. The member pointer has been set by the caller just before
    // and must survive this call.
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
    // Turns an orientation entry into its variant through the table's index. A null entry, a
    // number outside 0 to total_used - 1 or a table without an index all give null, which callers
    // take as no variant.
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
        // The cursor starts a round at -1 and fetch_add returns the old value, so the first claim
        // yields 0 and no index is handed out twice. The count was read once above, so the active
        // list must not change during a round.
        int32_t i = evaluator->type_cursor.fetch_add(1) + 1;
        if (i >= count)
            break;
        kind_state_t *state = active_kind(evaluator->kind_states, i);
        if (state == NULL || kind_state_uses(state) == 0)
            continue;
        // The step routine receives nothing but the task, so the state to work on has to be stored
        // in it first.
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
    // Only primary variants are scanned, so a variant outside them may have more further members
    // than the count found here; candidate_evaluator_set limits itself accordingly. An empty table
    // gives 0 for both results.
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
    // Everything starts as null or zero so that candidate_evaluator_free can be called from any
    // failure point below.
    evaluator_zero(evaluator);
    manager_t *manager = context->manager;
    evaluator->context = context;
    evaluator->kind_states = &context->states.kinds;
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
        // The count is stored only once the array exists. candidate_evaluator_set uses it as the
        // bound for writing into the array.
        evaluator->extra_count = further;
    }

    /* Every context gets at least its own thread, even when contexts outnumber threads. */
    int32_t contexts = manager->context_count > 0 ? manager->context_count : 1;
    // Eight threads over two contexts give each four tasks. Two threads over three contexts give
    // 0, which the next step raises to 1.
    int32_t tasks = manager->thread_count / contexts;
    /* Without a thread record there is no master for a pool to borrow. */
    const int32_t own_tasks = tasks > 0 && context->thread != NULL ? tasks : 1;
    /* In the first placement phase the other contexts are idle and the main context's rounds
     * run on the candidate pool, one task per thread: the tasks beyond its own have no home
     * thread and run only there. */
    const int32_t round_tasks = context == manager->main_context && contexts > 1 &&
                                        context->thread != NULL && manager->thread_count > own_tasks
                                    ? manager->thread_count
                                    : own_tasks;
    evaluator->task_count = round_tasks;
    evaluator->extra_tasks = own_tasks - 1;
    evaluator->tasks =
        (evaluation_task_t *)calloc((size_t)evaluator->task_count, sizeof(evaluation_task_t));
    if (evaluator->tasks == NULL) {
        candidate_evaluator_free(evaluator);
        return 0;
    }
    // The tasks without a home thread need the back link and run routine too, since a round on
    // another pool enters through the same header.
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
    // With a single own task no pool is created at all, and evaluation runs directly on the
    // calling thread.
    if (evaluator->extra_tasks == 0) {
        evaluator->evaluate = evaluate_single;
    } else {
        if (clib_pool_init(context->thread, &evaluator->pool, evaluator->extra_tasks) !=
            CLIB_POOL_OK) {
            candidate_evaluator_free(evaluator);
            return 0;
        }
        // The thread is not null here: extra_tasks can be above zero only when own_tasks was
        // derived from a context that has one.
        clib_pool_set_ideal_cpus(context->thread->ideal_processor, &evaluator->pool, own_tasks);
        for (int32_t i = 1; i < own_tasks; i++) {
            // Task 0 belongs to the context's own thread, which acts as master, so task i pairs
            // with pool worker i - 1. The header array built below uses the same shift.
            clib_pool_thread_t *worker = &evaluator->pool.workers[i - 1];
            evaluator->tasks[i].home_thread = worker;
            if (!evaluation_task_init(evaluator, &evaluator->tasks[i], worker)) {
                candidate_evaluator_free(evaluator);
                return 0;
            }
        }
        evaluator->evaluate = evaluate_round;
        evaluator->round_pool = &evaluator->pool;
        // This array only carries the header pointers into the assignment call and is freed
        // straight after it; the headers themselves live in the evaluator's task array.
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
        // Set only after the workers were started. It tells candidate_evaluator_free whether there
        // are threads to stop, as opposed to a pool that was merely initialised.
        evaluator->pool_started = 1;
    }

    int32_t width = extent < EVALUATOR_COLUMN_LIMIT ? extent : EVALUATOR_COLUMN_LIMIT;
    // The width is a divisor in candidate_evaluator_cells, so a table without extents must still
    // give at least 1.
    evaluator->column_width = width > 0 ? width : 1;
    int64_t across = (int64_t)manager->params.marker_width;
    if (manager->overlap != NULL)
        across += manager->overlap->base_distance;
    // The added 1 keeps the range within three rows: a width of 1000 with no overlap distance
    // gives a height of 334, and position 1000 / 334 still falls in row 2.
    int64_t height = across / 3 + 1;
    evaluator->row_height = height < 1 ? 1 : height > INT32_MAX ? INT32_MAX : (int32_t)height;
    return 1;
}

void candidate_evaluator_free(candidate_evaluator_t *evaluator)
{
    // Running workers must stop before the tasks they execute are released and freed. The pool
    // record itself is destroyed further down whether or not it was started.
    if (evaluator->pool_started)
        clib_pool_stop(&evaluator->pool);
    for (int32_t i = 0; evaluator->tasks != NULL && i < evaluator->task_count; i++)
        evaluation_task_release(&evaluator->tasks[i]);
    free(evaluator->tasks);
    clib_pool_destroy(&evaluator->pool);
    free(evaluator->extra_constructions);
    free(evaluator->buffer);
    segment_lists_free(&evaluator->segments);
    // Zeroing at the end clears the freed pointers, so nothing is released twice if the evaluator
    // is freed again.
    evaluator_zero(evaluator);
}

void candidate_evaluator_cells(candidate_evaluator_t *evaluator, int32_t pos_x, int32_t pos_y)
{
    // The range is one column wide: x = 250 with a width of 100 gives 2 to 3. Negative positions
    // are put into column 0.
    int32_t column = pos_x / evaluator->column_width;
    evaluator->column_from = column > 0 ? column : 0;
    evaluator->column_to = evaluator->column_from + 1;
    // Anything beyond the marker width goes to row 2 directly, so a far-off position cannot
    // produce a row number past the third.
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
    // Relies on current_entry, pos_x and pos_y being set already, as
    // candidate_evaluator_set_from_slot does. The used count is dropped to 0 first and raised
    // again only when the further constructions have been rebuilt.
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
        // Member number 0 is the main construction, so the further ones are numbered from 1 while
        // their array starts at 0.
        candidate_construction_build(candidate, &evaluator->extra_constructions[i], evaluator,
                                     i + 1);
    }
    evaluator->extra_used = further;
    candidate_evaluator_cells(evaluator, evaluator->pos_x, evaluator->pos_y);
}

static int32_t saturated_sum(int32_t a, int32_t b)
{
    // The sum of two 32-bit values always fits 64 bits, so the clamp sees the true result:
    // INT32_MAX plus 5 stays at INT32_MAX and does not turn negative.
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
    // The stored position is the far corner of the box, candidate origin plus extent, and this is
    // what selects the grid cells. Without a variant the extent counts as 0 and the origin itself
    // is used.
    evaluator->pos_x = saturated_sum(candidate->x, variant != NULL ? variant->x_extent : 0);
    evaluator->pos_y = saturated_sum(candidate->y, variant != NULL ? variant->y_extent : 0);
    candidate_evaluator_set(evaluator, candidate);
}

int32_t evaluate_single(candidate_evaluator_t *evaluator)
{
    // Runs the whole list on task 0 in list order. States that are null or have no uses are
    // skipped, yet the totals and the returned count still cover the full length of the list.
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
    // An evaluator without a round pool, or whose pool has no master, falls back to the sequential
    // path, which visits the same states.
    if (pool == NULL || pool->master == NULL)
        return evaluate_single(evaluator);
    // Must be reset before the round is started: left over from the previous round, the cursor
    // would already be past the end and no task would find work.
    evaluator->type_cursor = -1;
    clib_pool_switch_master_task(pool);
    clib_pool_run_round(pool);
    // The master's task is switched once before the round and once after it. The two calls belong
    // together, so an early return must not be placed between them.
    clib_pool_switch_master_task(pool);
    const int32_t count = active_kind_count(evaluator->kind_states);
    evaluator->evaluated_total += count;
    return count;
}

/* ---- the manager's list routines ---- */

int32_t evaluator_tasks_collect(candidate_evaluator_t *evaluator, manager_t *manager,
                                int32_t index)
{
    if (manager->evaluator_tasks == NULL || manager->evaluator_owners == NULL ||
        manager->evaluator_threads == NULL)
        return index;
    // Fills the manager's three parallel arrays from index onwards and returns the next free
    // index, so evaluators can be collected one after another. Tasks that would pass thread_count
    // are left out.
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
        // Capacity runs 4, 8, 16 and so on. A failed realloc leaves the old array and its entries
        // in place.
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
        // The list receives addresses inside the task array, so they are valid only until
        // candidate_evaluator_free. On failure the entries appended so far remain in the list.
        if (!ptr_list_append(list, &evaluator->tasks[i].times))
            return 0;
    }
    return 1;
}

int evaluator_task_threads(const candidate_evaluator_t *evaluator, manager_ptr_list_t *list)
{
    for (int32_t i = 0; i < evaluator->task_count; i++) {
        // Tasks that run only in rounds of another pool have no home thread and are entered as
        // null, which keeps list positions in step with task numbers.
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
        // The handle is cleared first, so a task that no longer keeps its thread, or has none of
        // its own, does not hold on to a handle from an earlier refresh.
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

int placement_list_append(placement_context_t *context, const layout_item_t *item)
{
    placement_list_t *list = &context->list;
    if (list->count == list->capacity) {
        // Room starts at 128 placements and doubles. The byte size is held within 32 bits, and a
        // refused growth returns 0 before anything in the list is touched.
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
    // An item without a slot is stored with slot id 0, which is also a valid id (instance 0, shape
    // 0, slot 0). The area step below therefore tests the slot pointer and not the stored id.
    placement->slot_id = item->slot != NULL ? *item->slot : 0;
    placement->x = item->x;
    placement->y = item->y;
    /* A copy of a fabric item's grid is no piece: its cloth is not used by the marker, and an
     * item over the whole range counted there took the efficiency of a fixed length to 10^5 %. */
    if (item->kind == PLACEMENT_KIND_GRID)
        return 1;
    const manager_t *manager = context->manager;
    if (manager != NULL && manager->piece_classes != NULL && item->stencil != NULL &&
        item->slot != NULL) {
        const orientation_entry_t *entry = placement_variant_get(*item->slot, item->stencil);
        const placement_variant_t *variant = entry_variant(manager->piece_classes, entry);
        if (variant != NULL) {
            // Both totals saturate instead of wrapping, so a very long list cannot turn an area
            // negative.
            list->area_total = geom_add_saturate64(list->area_total, variant->total_area);
            list->area_placed = geom_add_saturate64(list->area_placed, variant->current_area);
        }
    }
    return 1;
}

/* The state of a kind number through the set's index; null past it. */
static kind_state_t *indexed_kind_state(const kind_state_set_t *set, int32_t number)
{
    if (set == NULL || set->index == NULL || number < 0 || number >= set->index_size)
        return NULL;
    return set->index[number];
}

void type_mark_used(kind_state_set_t *set, variant_kind_t *kind)
{
    // A null kind, or one whose number lies outside the set's index, changes nothing: neither the
    // state's use count nor the kind's own count moves.
    kind_state_t *state = kind != NULL ? indexed_kind_state(set, kind->number) : NULL;
    if (state == NULL)
        return;
    // The first use puts the state on the active list, which is what the evaluation loops walk.
    // Later uses only raise the count, so three pieces of one kind still mean one evaluation.
    if (state->use_count == 0) {
        /* Room for every kind record: only a use count cleared without emptying the list
         * could bring a state back a second time. */
        if (set->active_count < set->list_capacity)
            set->active[set->active_count++] = state;
    }
    state->use_count++;
    kind->count++;
}

int item_compare_xy(const void *a, const void *b)
{
    const layout_item_t *p = (const layout_item_t *)a;
    const layout_item_t *q = (const layout_item_t *)b;
    // Compares instead of subtracting, since the difference of two far-apart coordinates could
    // overflow and reverse the order. Items at the same x and y count as equal, and qsort leaves
    // their mutual order open.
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
    // Goes up to capacity and not count: segment_lists_copy can lower the count while records
    // behind it still own buffers from an earlier, longer copy.
    for (int32_t i = 0; lists->records != NULL && i < lists->capacity; i++)
        segment_record_free(&lists->records[i]);
    free(lists->records);
    memset(lists, 0, sizeof(*lists));
}

/* Gives the list room for exactly `capacity` items, keeping those in use. 1, or 0 when that
 * does not fit or is out of memory (the list is unchanged). */
static int segment_items_resize(segment_item_list_t *list, int64_t capacity)
{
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

int segment_item_list_grow(segment_item_list_t *list)
{
    if (list->count < list->capacity)
        return 1;
    int64_t capacity;
    // Capacity grows 4, 8, and from there to the next multiple of four: 8 gives 12, 12 gives 16,
    // and an uneven 10 gives 12. Growth is thus linear for longer lists.
    if (list->capacity <= 0)
        capacity = 4;
    else if (list->capacity < 8)
        capacity = (int64_t)list->capacity * 2;
    else
        capacity = ((int64_t)list->capacity / 4 + 1) * 4;
    return segment_items_resize(list, capacity);
}

int segment_list_copy(segment_item_list_t *target, const segment_item_list_t *source)
{
    int32_t count = source->count > 0 ? source->count : 0;
    // The test asks for one item more than is copied, so the target ends with spare room: 5 items
    // get a capacity of 8, and 4 items also get 8.
    if (target->capacity <= count && !segment_items_resize(target, ((int64_t)count / 4 + 1) * 4))
        return 0;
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
        // The new records must be zero before use, because the copy below reallocates their item
        // pointers and reads their capacities.
        memset(records + target->capacity, 0,
               (size_t)(count - target->capacity) * sizeof(segment_record_t));
        target->records = records;
        target->capacity = count;
    }
    for (int32_t i = 0; i < count; i++) {
        const segment_record_t *from = &source->records[i];
        segment_record_t *to = &target->records[i];
        for (int k = 0; k < 3; k++) {
            // A failure here leaves a mixture: earlier records already hold the source's data
            // while target->count still has its old value, so the target should not be read as a
            // copy.
            if (!segment_list_copy(&to->lists[k], &from->lists[k]))
                return 0;
        }
        to->used = from->used;
    }
    // Stored last, after all records are filled. Records past a smaller count keep their buffers
    // for later copies.
    target->count = count;
    return 1;
}

void range_records_reset(range_record_t *records, int32_t from, int32_t count)
{
    for (int32_t i = from > 0 ? from : 0; i < count; i++) {
        records[i].count = 0;
        // An empty range is held as low above high, so the first value merged by minimum and
        // maximum sets both ends. A negative from is treated as 0.
        records[i].low = INT32_MAX;
        records[i].high = INT32_MIN;
    }
}

/* ---- the group orientation agreement table ---- */

#define TABLE_FIRST_ROOM 32

static void shape_records_free(instance_slot_table_t *table)
{
    // Walks the full capacities because instance_slot_table_init can fail midway. Its calloc
    // leaves the untouched shape arrays and slot pointers null, which the loop and free accept.
    for (int32_t i = 0; table->instances != NULL && i < table->instance_capacity; i++) {
        instance_slot_record_t *record = &table->instances[i];
        for (int32_t s = 0; record->shapes != NULL && s < table->shape_capacity; s++)
            free(record->shapes[s].slots);
        free(record->shapes);
    }
    free(table->instances);
    table->instances = NULL;
}

/* The table is built only for divisors of a full turn. A step from a parameter file that is not
 * one leaves the base entries to angle 0: every other key gets an extra entry, which settles
 * the same way. */
static int32_t key_table_step(int32_t step)
{
    // A step of 900 divides 3600 and is kept. 700 does not, and 0 or a negative step is refused
    // before the modulo could divide by it; these all give 3600.
    return step > 0 && step <= 3600 && 3600 % step == 0 ? step : 3600;
}

int instance_slot_table_init(instance_slot_table_t *table, const stencil_set_t *set,
                             int32_t free_rotation_step, group_state_set_t *groups,
                             context_states_t *states)
{
    memset(table, 0, sizeof(*table));
    table->groups = groups;
    table->states = states;
    // Each capacity is taken from the largest count in the stencil set, with 1 as the floor so
    // that no allocation has size zero.
    table->instance_capacity = set->largest_instance_count > 0 ? set->largest_instance_count : 1;
    table->shape_capacity = set->largest_shape_count > 0 ? set->largest_shape_count : 1;
    table->slot_capacity = set->largest_slot_count > 0 ? set->largest_slot_count : 1;
    table->instances = (instance_slot_record_t *)calloc((size_t)table->instance_capacity,
                                                         sizeof(instance_slot_record_t));
    table->member_slots.items =
        (slot_member_t *)malloc(TABLE_FIRST_ROOM * sizeof(slot_member_t));
    table->members.items = (table_member_t *)calloc(TABLE_FIRST_ROOM, sizeof(table_member_t));
    // The key table is built only when the allocations before it succeeded, and the loop below
    // stops at the first failure. Either way the single exit at the end releases whatever was
    // made.
    int ok = table->instances != NULL && table->member_slots.items != NULL &&
             table->members.items != NULL &&
             orientation_table_build(&table->key_table, key_table_step(free_rotation_step));
    table->member_slots.capacity = TABLE_FIRST_ROOM;
    table->members.capacity = TABLE_FIRST_ROOM;
    for (int32_t i = 0; ok && i < table->instance_capacity; i++) {
        instance_slot_record_t *record = &table->instances[i];
        record->shapes = (shape_slot_record_t *)calloc((size_t)table->shape_capacity,
                                                        sizeof(shape_slot_record_t));
        ok = record->shapes != NULL;
        for (int32_t s = 0; ok && s < table->shape_capacity; s++) {
            // The slot numbers are left uninitialised. The record's count is zero from the calloc,
            // and entries are read only below that count.
            record->shapes[s].slots =
                (int32_t *)malloc((size_t)table->slot_capacity * sizeof(int32_t));
            record->shapes[s].capacity = table->slot_capacity;
            ok = record->shapes[s].slots != NULL;
        }
    }
    if (!ok) {
        instance_slot_table_free(table);
        return 0;
    }
    return 1;
}

void instance_slot_table_free(instance_slot_table_t *table)
{
    // Runs before the final memset, since it needs the table's capacities to find all buffers. The
    // groups and states are links and are not freed.
    shape_records_free(table);
    free(table->member_slots.items);
    free(table->members.items);
    orientation_table_free(&table->key_table);
    memset(table, 0, sizeof(*table));
}

/* The stencil state of a record of the context's stencil set, or null. */
static stencil_state_t *record_state(const context_states_t *states,
                                     const stencil_record_t *stencil)
{
    return context_states_stencil(states, stencil);
}

/* Where a slot id sits in its record's slot list (its state's flag and option index), or -1. */
static int32_t record_slot_index(const stencil_record_t *stencil, uint32_t slot_id)
{
    // A slot id packs the instance into the top 8 bits, the shape into the next 8 and the slot
    // into the low 16: 0x02010003 is instance 2, shape 1, slot 3. With first_slot = 10 that gives
    // index 13.
    int32_t instance = (int32_t)(slot_id >> 24);
    int32_t shape = (int32_t)((slot_id >> 16) & 0xFFu);
    int32_t slot = (int32_t)(slot_id & 0xFFFFu);
    if (instance >= stencil->instance_count || shape >= stencil->instances[instance].count)
        return -1;
    const instance_shape_t *record = &stencil->instances[instance].shapes[shape];
    int32_t k = record->first_slot + slot;
    // Passing the range checks is not enough: the id stored at the computed index must equal the
    // one asked for, so an id that does not belong to this record gives -1.
    if (slot >= record->slot_count || k >= stencil->slot_count || stencil->slots[k] != slot_id)
        return -1;
    return k;
}

static orientation_pair_t *slot_key_pair(stencil_record_t *stencil, uint32_t slot_id)
{
    int32_t instance = (int32_t)(slot_id >> 24);
    int32_t shape = (int32_t)((slot_id >> 16) & 0xFFu);
    int32_t slot = (int32_t)(slot_id & 0xFFFFu);
    if (stencil->states == NULL)
        return NULL;
    // Instance and shape are used as indices without a check here. group_collect calls
    // record_slot_index first and goes on only when the id was found in this record.
    instance_shape_state_t *state = &stencil->states[instance][shape];
    return slot < state->key_pair_count ? &state->key_pairs[slot] : NULL;
}

/* The entry of a key: angle 0 (whatever bit 2) and whole steps use the base entry holding the
 * key, any other key an extra entry, added when `add` is set. */
static orientation_table_entry_t *key_entry(orientation_table_t *table, orientation_key_t key,
                                            int add)
{
    // A key holds two flip bits in bits 0 and 1, a further flag in bit 2 and the angle from bit 3
    // upwards, on a scale where 3600 is a full turn.
    const uint32_t angle = key >> 3;
    int64_t at = -1;
    if (angle == 0)
        at = key & 3u;
    else if (table->step > 0 && angle < 3600 && angle % (uint32_t)table->step == 0)
        at = 4 + ((int64_t)angle / table->step - 1) * 8 + ((key & 4u) ? 0 : 4) + (key & 3u);
    if (at >= 0 && at < table->base_count) {
        assert(table->base[at].key == (angle == 0 ? (key & 3u) : key));
        return &table->base[at];
    }
    // Extra keys are few and unsorted, so they are searched one by one. Without the add flag a key
    // that is not found gives null and the table stays unchanged.
    for (int32_t i = 0; i < table->extra_count; i++) {
        if (table->extra[i]->key == key)
            return table->extra[i];
    }
    return add ? orientation_table_find_or_add(table, key) : NULL;
}

static int key_excluded(orientation_table_t *table, orientation_key_t key)
{
    // The lookup does not add entries, so asking about a key cannot change the table. A key
    // without an entry counts as not excluded.
    const orientation_table_entry_t *entry = key_entry(table, key, 0);
    return entry != NULL && entry->state == 2;
}

/* Kinds 0 and 1 compare angles, 2 and 3 flip a, matching groups angles a half turn aside, the
 * others flip b. */
static int keys_compatible(int32_t kind, orientation_key_t c, orientation_key_t k)
{
    if (kind == STATE_KIND_MATCHING)
        return matching_angles_agree(c, k);
    if (kind <= STATE_KIND_ROTATION_STEP) {
        // With bit 2 set the angle is measured the other way round: 900 with the bit agrees with
        // 2700 without it, because 3600 - 900 = 2700. The flip bits are not compared for these
        // kinds.
        uint32_t ca = (c & 4u) ? 3600u - (c >> 3) : c >> 3;
        uint32_t ka = (k & 4u) ? 3600u - (k >> 3) : k >> 3;
        return ca == ka;
    }
    // Only bit 0 has to match for these kinds; the angle and the other flip are ignored. The
    // remaining kinds do the same with bit 1.
    if (kind <= STATE_KIND_FIRST_FLIP + 1)
        return ((c ^ k) & 1u) == 0;
    return ((c ^ k) & 2u) == 0;
}

static kind_state_t *slot_kind_state(const context_states_t *states, stencil_record_t *stencil,
                                     uint32_t slot_id)
{
    if (states->classes == NULL)
        return NULL;
    // Follows slot id to orientation entry, variant, kind and finally the state with the kind's
    // number. A break at any link gives null, and the caller then has no use count to adjust.
    const placement_variant_t *variant =
        entry_variant(states->classes, placement_variant_get(slot_id, stencil));
    if (variant == NULL || variant->kind == NULL)
        return NULL;
    return indexed_kind_state(&states->kinds, variant->kind->number);
}

static void exclusions_apply(instance_slot_table_t *table, slot_member_t *member)
{
    orientation_table_t *keys = &table->key_table;
    // The option byte keeps one half per key: the low four bits for the first and the high four
    // for the second. Closing the first turns 0x00 into 0x01, and closing the second as well gives
    // 0x11; each mask preserves the other half.
    if (member->first_open && key_excluded(keys, member->keys->first)) {
        *member->option = (uint8_t)((*member->option & 0xF0u) | 0x01u);
        member->first_open = 0;
    }
    if (member->second_open && key_excluded(keys, member->keys->second)) {
        *member->option = (uint8_t)((*member->option & 0x0Fu) | 0x10u);
        member->second_open = 0;
    }
    // As long as one key is open the slot can still be used. Only when both are closed does the
    // code below take it out of play.
    if (member->first_open || member->second_open)
        return;
    // Clearing usable ensures the following steps run once per slot, since callers skip unusable
    // members. A repeat would lower the kind's use count again.
    member->usable = 0;
    stencil_state_t *state = record_state(table->states, member->stencil);
    // slot_id points into the stencil's slot array, so the difference is the slot's index there.
    // That array must not be reallocated while member slots exist.
    int32_t k = (int32_t)(member->slot_id - member->stencil->slots);
    if (state != NULL && k < state->slot_capacity)
        state->slot_flags[k] = 1;
    kind_state_t *kind = slot_kind_state(table->states, member->stencil, *member->slot_id);
    if (kind != NULL && kind->use_count > 0)
        kind->use_count--;
}

static int member_slots_push(slot_member_list_t *list, const slot_member_t *member)
{
    if (list->count == list->capacity) {
        // Grows by 32 at a time: a full list of 32 goes to 64, then to 96. The array may move, so
        // the shape records refer to member slots by index and not by address.
        int64_t capacity = ((int64_t)list->count / TABLE_FIRST_ROOM + 1) * TABLE_FIRST_ROOM;
        if (capacity > INT32_MAX / (int64_t)sizeof(slot_member_t))
            return 0;
        slot_member_t *items =
            (slot_member_t *)realloc(list->items, (size_t)capacity * sizeof(slot_member_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = (int32_t)capacity;
    }
    list->items[list->count++] = *member;
    return 1;
}

static table_member_t *members_push(table_member_list_t *list)
{
    if (list->count == list->capacity) {
        int64_t capacity = list->capacity > 0 ? (int64_t)list->capacity * 2 : TABLE_FIRST_ROOM;
        if (capacity > INT32_MAX / (int64_t)sizeof(table_member_t))
            return NULL;
        table_member_t *items =
            (table_member_t *)realloc(list->items, (size_t)capacity * sizeof(table_member_t));
        if (items == NULL)
            return NULL;
        // Only the added part is cleared, as the existing members are still in use. The returned
        // pointer is good until the next push, which may move the array.
        memset(items + list->capacity, 0,
               (size_t)(capacity - list->capacity) * sizeof(table_member_t));
        list->items = items;
        list->capacity = (int32_t)capacity;
    }
    table_member_t *member = &list->items[list->count++];
    memset(member, 0, sizeof(*member));
    return member;
}

/* Step 1: the group's open slots become member slots, their open keys candidates (state 1). */
static int group_collect(instance_slot_table_t *table, const group_state_t *group)
{
    orientation_table_t *keys = &table->key_table;
    for (int32_t i = 0; i < keys->base_count; i++)
        keys->base[i].state = 0;
    /* Extra keys are met anew per group; they were allocated one by one. */
    for (int32_t i = 0; i < keys->extra_count; i++)
        free(keys->extra[i]);
    keys->extra_count = 0;
    // Emptied together with the extra keys, since those entries have just been freed. The index is
    // not read again until orientation_table_reindex has run at the end of this function.
    keys->index_count = 0;
    table->member_slots.count = 0;
    table->members.count = 0;

    for (int32_t e = 0; e < group->count; e++) {
        const group_member_t *entry = &group->members[e];
        stencil_record_t *stencil = entry->stencil;
        stencil_state_t *state = record_state(table->states, stencil);
        int32_t k = state != NULL ? record_slot_index(stencil, entry->slot_id) : -1;
        // Slots that are not found, or whose flag is already set, take no part. They neither offer
        // keys nor count as members of the group.
        if (k < 0 || k >= state->slot_capacity || state->slot_flags[k] != 0)
            continue;
        orientation_pair_t pair;
        uint8_t option;
        int first_open, second_open;
        variant_read_flags(state->slot_options, k, entry, &pair, &option, &first_open,
                           &second_open);
        slot_member_t member = {};
        member.stencil = stencil;
        member.slot_id = &stencil->slots[k];
        member.usable = 1;
        member.keys = slot_key_pair(stencil, entry->slot_id);
        member.option = &state->slot_options[k];
        // A slot without a key pair is treated as having no open key, because exclusions_apply and
        // shape_record_lacks follow member.keys whenever one of these flags is set.
        member.first_open = member.keys != NULL && first_open;
        member.second_open = member.keys != NULL && second_open;
        if (member.first_open) {
            // A key offered by several slots maps to one entry, so marking it a candidate again is
            // harmless. The null result means that a new extra entry could not be allocated.
            orientation_table_entry_t *key = key_entry(keys, pair.first, 1);
            if (key == NULL)
                return 0;
            key->state = 1;
        }
        if (member.second_open) {
            orientation_table_entry_t *key = key_entry(keys, pair.second, 1);
            if (key == NULL)
                return 0;
            key->state = 1;
        }
        if (!member_slots_push(&table->member_slots, &member))
            return 0;
        table_member_t *last =
            table->members.count > 0 ? &table->members.items[table->members.count - 1] : NULL;
        // Consecutive slots of one stencil form one member, described by a first slot and a count.
        // This works because slots are appended in the same order; a stencil that returns after
        // another one starts a new member.
        if (last == NULL || last->stencil != stencil) {
            last = members_push(&table->members);
            if (last == NULL)
                return 0;
            last->stencil = stencil;
            last->first_slot = table->member_slots.count - 1;
        }
        last->slot_count++;
    }
    return orientation_table_reindex(keys);
}

static int shape_record_push(shape_slot_record_t *record, int32_t slot)
{
    if (record->count == record->capacity) {
        int64_t capacity = record->capacity > 0 ? (int64_t)record->capacity * 2 : 1;
        if (capacity > INT32_MAX / (int64_t)sizeof(int32_t))
            return 0;
        int32_t *slots = (int32_t *)realloc(record->slots, (size_t)capacity * sizeof(int32_t));
        if (slots == NULL)
            return 0;
        record->slots = slots;
        record->capacity = (int32_t)capacity;
    }
    // Stores a position in the member slot list, not a pointer. A full record doubles its room,
    // and a failed growth leaves it unchanged.
    record->slots[record->count++] = slot;
    return 1;
}

/* A shape record lacks K when every slot in it is open and none of their open candidates is
 * compatible with K. */
static int shape_record_lacks(const instance_slot_table_t *table, const stencil_state_t *state,
                              const shape_slot_record_t *record, orientation_key_t k)
{
    for (int32_t i = 0; i < record->count; i++) {
        const slot_member_t *member = &table->member_slots.items[record->slots[i]];
        int32_t at = (int32_t)(member->slot_id - member->stencil->slots);
        // A slot whose flag has been set since collection puts no limit on the key, so the record
        // does not count as lacking it.
        if (state != NULL && at < state->slot_capacity && state->slot_flags[at] != 0)
            return 0;
        if (member->first_open && keys_compatible(record->kind, member->keys->first, k))
            return 0;
        if (member->second_open && keys_compatible(record->kind, member->keys->second, k))
            return 0;
    }
    return 1;
}

/* Step 2 for one member stencil: its open instances' shape records, then the keys it cannot
 * take are excluded. */
static int member_settle(instance_slot_table_t *table, const group_state_t *group,
                         const table_member_t *member)
{
    const stencil_record_t *stencil = member->stencil;
    const stencil_state_t *state = record_state(table->states, stencil);
    // The shared records were sized for the largest stencil of the set; the clamp keeps a stencil
    // with more instances from indexing past them.
    int32_t instances = stencil->instance_count < table->instance_capacity
                            ? stencil->instance_count
                            : table->instance_capacity;
    table->instance_count = instances;
    for (int32_t i = 0; i < instances; i++) {
        instance_slot_record_t *record = &table->instances[i];
        int closed = state != NULL && i < state->instance_capacity && state->instance_flags[i];
        int32_t shapes = stencil->instances[i].count;
        // A closed instance gets no shapes, so it receives no slots below and ends up ignored
        // instead of blocking keys.
        record->shape_count = closed ? 0 : shapes < table->shape_capacity ? shapes
                                                                          : table->shape_capacity;
        record->ignored = 0;
        for (int32_t s = 0; s < record->shape_count; s++) {
            record->shapes[s].count = 0;
            record->shapes[s].kind = group->kind;
            record->shapes[s].words[0] = record->shapes[s].words[1] = 0;
        }
    }

    orientation_table_t *keys = &table->key_table;
    for (int32_t j = 0; j < member->slot_count; j++) {
        int32_t at = member->first_slot + j;
        slot_member_t *slot = &table->member_slots.items[at];
        // Exclusions found for earlier members are applied before this slot is used. It may lose
        // its last open key here, in which case it is skipped and its shape record does not see
        // it.
        if (keys->changed && slot->usable)
            exclusions_apply(table, slot);
        if (!slot->usable)
            continue;
        int32_t i = (int32_t)(*slot->slot_id >> 24);
        int32_t s = (int32_t)((*slot->slot_id >> 16) & 0xFFu);
        if (i >= instances || s >= table->instances[i].shape_count)
            continue;
        if (!shape_record_push(&table->instances[i].shapes[s], at))
            return 0;
    }

    int32_t considered = 0;
    for (int32_t i = 0; i < instances; i++) {
        instance_slot_record_t *record = &table->instances[i];
        int received = 0;
        for (int32_t s = 0; s < record->shape_count && !received; s++)
            received = record->shapes[s].count > 0;
        // An instance that received no usable slot has no say. Leaving it in would find no shape
        // lacking a key, and so would keep every key alive.
        record->ignored = !received;
        considered += received;
    }
    // Without this return, a member with only ignored instances would leave the flag below at 1
    // for every candidate key and exclude them all.
    if (considered == 0)
        return 1;

    for (int32_t n = 0; n < keys->index_count; n++) {
        orientation_table_entry_t *key = keys->index[n];
        if (key->state != 1)
            continue;
        // A key goes only when each instance that counts has some shape unable to take it. If
        // instance 0 accepts 0 and 900 while instance 1 accepts just 0, then 900 stays because of
        // instance 0, whereas 1800, lacked by both, is excluded.
        int every = 1;
        for (int32_t i = 0; i < instances && every; i++) {
            const instance_slot_record_t *record = &table->instances[i];
            if (record->ignored)
                continue;
            int lacks = 0;
            for (int32_t s = 0; s < record->shape_count && !lacks; s++) {
                const shape_slot_record_t *shape = &record->shapes[s];
                lacks = shape->count > 0 && shape_record_lacks(table, state, shape, key->key);
            }
            every = lacks;
        }
        if (every) {
            // State 2 takes the key out of the candidates for the members still to come, and the
            // changed flag makes their slots be checked against the exclusions.
            key->state = 2;
            keys->changed = 1;
        }
    }
    return 1;
}

int group_orientations_settle(instance_slot_table_t *table)
{
    group_state_set_t *groups = table->groups;
    if (groups == NULL || table->states == NULL)
        return 1;
    for (int32_t g = 0; g < groups->count; g++) {
        const group_state_t *group = &groups->states[g];
        // Only shared groups have to agree on an orientation; the slots of the others are left
        // untouched.
        if (!group->shared)
            continue;
        table->group = g;
        if (!group_collect(table, group))
            return 0;
        // Members are settled once each, in list order, and the key states carry over from one to
        // the next within the group.
        for (int32_t m = 0; m < table->members.count; m++) {
            if (!member_settle(table, group, &table->members.items[m]))
                return 0;
        }
        if (!table->key_table.changed)
            continue;
        // A member settled early has not seen the exclusions caused by later ones, so all slots
        // still usable are checked once more. This is what carries the result into the option
        // bytes, slot flags and use counts.
        for (int32_t i = 0; i < table->member_slots.count; i++) {
            if (table->member_slots.items[i].usable)
                exclusions_apply(table, &table->member_slots.items[i]);
        }
    }
    return 1;
}
