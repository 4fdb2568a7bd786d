/*
 * The result operations (slots 50-68 and 102): the caller presets the rows of the result record
 * before a run and reads layouts from the result record or from the manager's live best result.
 *
 * Every operation but slot 102 first makes the post-import check: the engine is initialised,
 * the import was closed by a successful end_import, and no import error is latched since.
 * A bad row, column, instance, handle or required output answers 3 and latches nothing: the
 * caller may correct the call and go on.
 */
#include <stdint.h>

#include "call_log.h"
#include "engine_context.h"
#include "operations.h"
#include "result_skeleton.h"
#include "run_reporting.h"
#include "stencil_set.h"

static int post_import_ready(void)
{
    const import_state_t *state = engine_context.import_state;
    return engine_context.initialised && state != NULL && engine_context.result != NULL &&
           state->import_closed && !state->latched;
}

/* Presets are read by a run from its start to its end: they wait until it is over. */
static int preset_ready(void)
{
    return post_import_ready() && !manager_run_busy(engine_context.manager);
}

int32_t check_import_state(void)
{
    call_log_header(check_import_state);
    return post_import_ready() ? QRV_OK : QRV_WRONG_STATE;
}

/* A row of the result record that the caller may preset: one of the first row_limit rows (the
 * rows added for clusters are the engine's own). NULL when out of range. */
static result_row_t *preset_row(int32_t row)
{
    result_head_t *head = &engine_context.result->head;
    if (row < 0 || row >= head->row_limit || row >= head->row_count || head->rows == NULL)
        return NULL;
    return &head->rows[row];
}

/* A placement of a preset row whose instance is chosen; NULL when out of range. */
static result_placement_t *preset_placement(int32_t row, int32_t column)
{
    result_row_t *r = preset_row(row);
    if (r == NULL || column < 0 || r->chosen < 0 || column >= r->count || column >= r->capacity)
        return NULL;
    return &r->placements[column];
}

int32_t set_result_stencil_instance(int32_t row, int32_t instance)
{
    call_log_header(set_result_stencil_instance);
    call_log_int(row);
    call_log_int(instance);
    if (!preset_ready())
        return QRV_WRONG_STATE;
    result_row_t *r = preset_row(row);
    if (r == NULL)
        return QRV_INVALID_ARGUMENT;
    const import_stencil_t *stencil = &engine_context.import_state->stencils[row];
    if (instance < -2 || instance >= stencil->instance_count)
        return QRV_INVALID_ARGUMENT;
    if (instance >= 0) {
        int32_t shapes = stencil->instances[instance].shape_count;
        /* The skeleton sized the row for the stencil's largest instance; this only guards. */
        if (!result_row_reserve(r, shapes))
            return QRV_OUT_OF_MEMORY;
        r->count = shapes;
    }
    r->chosen = instance;
    return QRV_OK;
}

/*
 * The section of a row goes into the engine-side stencil record, whose group the searches
 * start from. Without a record for the row the value has nowhere to go, and the caller is told
 * so rather than having it dropped.
 */
static int32_t stencil_record_set_section(int32_t row, int32_t value)
{
    stencil_record_t *record = stencil_set_record(engine_context.stencil_set, row);
    if (record == NULL)
        return QRV_WRONG_STATE;
    record->group = value;
    return QRV_OK;
}

int32_t set_result_stencil_section(int32_t row, int32_t value)
{
    call_log_header(set_result_stencil_section);
    call_log_int(row);
    call_log_int(value);
    if (!preset_ready())
        return QRV_WRONG_STATE;
    if (preset_row(row) == NULL || value < 0)
        return QRV_INVALID_ARGUMENT;
    return stencil_record_set_section(row, value);
}

int32_t set_result_placement(int32_t row, int32_t column, int32_t placed, int32_t fixed, int32_t x,
                             int32_t y, double angle, double extra_angle, int32_t flip_a,
                             int32_t flip_b, int32_t pinned, int32_t unmarked)
{
    call_log_header(set_result_placement);
    call_log_int(row);
    call_log_int(column);
    call_log_int(placed);
    call_log_int(fixed);
    call_log_int(x);
    call_log_int(y);
    call_log_double(angle);
    call_log_double(extra_angle);
    call_log_int(flip_a);
    call_log_int(flip_b);
    call_log_int(pinned);
    call_log_int(unmarked);
    if (!preset_ready())
        return QRV_WRONG_STATE;
    result_placement_t *p = preset_placement(row, column);
    if (p == NULL)
        return QRV_INVALID_ARGUMENT;
    p->placed = placed;
    if (placed == 0)
        return QRV_OK;
    p->fixed = fixed;
    p->x = x;
    p->y = y;
    p->angle = angle;
    p->extra_angle = extra_angle;
    p->flip_a = flip_a;
    p->flip_b = flip_b;
    p->pinned = pinned;
    p->unmarked = unmarked;
    p->mark = -1;
    return QRV_OK;
}

int32_t set_result_placement_fixed(int32_t row, int32_t column, int32_t fixed)
{
    call_log_header(set_result_placement_fixed);
    call_log_int(row);
    call_log_int(column);
    call_log_int(fixed);
    if (!preset_ready())
        return QRV_WRONG_STATE;
    result_placement_t *p = preset_placement(row, column);
    if (p == NULL)
        return QRV_INVALID_ARGUMENT;
    p->fixed = fixed;
    return QRV_OK;
}

/* The short forms below log only themselves, not the operation they stand for. */
static int32_t choose_instance_quietly(int32_t row, int32_t instance)
{
    call_log_suspend();
    int32_t rc = set_result_stencil_instance(row, instance);
    call_log_resume();
    return rc;
}

int32_t set_result_stencil_none(int32_t row)
{
    call_log_header(set_result_stencil_none);
    call_log_int(row);
    return choose_instance_quietly(row, -2);
}

int32_t set_result_stencil_free(int32_t row)
{
    call_log_header(set_result_stencil_free);
    call_log_int(row);
    return choose_instance_quietly(row, -1);
}

static int32_t set_placement_quietly(int32_t row, int32_t column, int32_t placed)
{
    call_log_suspend();
    int32_t rc = set_result_placement(row, column, placed, 0, QRV_NO_POSITION, QRV_NO_POSITION, 0.0,
                                      0.0, 0, 0, 0, 1);
    call_log_resume();
    return rc;
}

int32_t set_result_placement_unplaced(int32_t row, int32_t column)
{
    call_log_header(set_result_placement_unplaced);
    call_log_int(row);
    call_log_int(column);
    return set_placement_quietly(row, column, 0);
}

int32_t set_result_placement_unpositioned(int32_t row, int32_t column)
{
    call_log_header(set_result_placement_unpositioned);
    call_log_int(row);
    call_log_int(column);
    return set_placement_quietly(row, column, 1);
}

int32_t get_main_fabric_width(int32_t *width)
{
    call_log_header(get_main_fabric_width);
    call_log_output(CALL_LOG_INT, width);
    if (!post_import_ready())
        return QRV_WRONG_STATE;
    if (width == NULL)
        return QRV_INVALID_ARGUMENT;
    *width = engine_context.import_state->marker_width;
    return QRV_OK;
}

int32_t get_result_stencil_count(int32_t *count)
{
    call_log_header(get_result_stencil_count);
    call_log_output(CALL_LOG_INT, count);
    if (!post_import_ready())
        return QRV_WRONG_STATE;
    if (count == NULL)
        return QRV_INVALID_ARGUMENT;
    *count = engine_context.result->head.row_limit;
    return QRV_OK;
}

/*
 * A caller names a record by the handle it was given: the result record, or the live best
 * result that callback words 2 and 6 hand over. A NULL handle stands for the result record in
 * the row reads and for the live best result in the summary reads. NULL for any other handle.
 */
static const result_head_t *record_of_handle(const void *handle, int null_is_best)
{
    const result_head_t *record = &engine_context.result->head;
    const manager_t *manager = engine_context.manager;
    const result_head_t *best = manager != NULL ? &manager->best.head : NULL;
    if (handle == NULL)
        return null_is_best ? best : record;
    if (handle == (const void *)engine_context.result)
        return record;
    if (manager != NULL && handle == (const void *)&manager->best)
        return best;
    return NULL;
}

/* A row of either record that the caller may read: below the result record's row_limit also
 * in the live best result (cluster rows are never returned), within the record's storage, and
 * holding its own index. NULL otherwise. */
static const result_row_t *readable_row(const result_head_t *head, int32_t row)
{
    const result_head_t *record = &engine_context.result->head;
    int32_t stored = head == record ? head->row_count : head->row_limit;
    if (row < 0 || row >= record->row_limit || row >= stored || head->rows == NULL)
        return NULL;
    const result_row_t *r = &head->rows[row];
    return r->index == row ? r : NULL;
}

int32_t get_result_stencil(const void *result, int32_t row, int32_t *instance, int32_t *count)
{
    call_log_header(get_result_stencil);
    call_log_result_handle(result);
    call_log_int(row);
    call_log_output(CALL_LOG_INT, instance);
    call_log_output(CALL_LOG_INT, count);
    if (!post_import_ready())
        return QRV_WRONG_STATE;
    const result_head_t *head = record_of_handle(result, 0);
    const result_row_t *r = head != NULL ? readable_row(head, row) : NULL;
    if (r == NULL || instance == NULL)
        return QRV_INVALID_ARGUMENT;
    *instance = r->chosen;
    if (count != NULL && r->chosen >= 0)
        *count = r->count;
    return QRV_OK;
}

template <typename value_t> static void put(value_t *out, value_t value)
{
    if (out != NULL)
        *out = value;
}

int32_t get_result_placement(const void *result, int32_t row, int32_t column, int32_t *placed,
                             int32_t *fixed, int32_t *x, int32_t *y, double *angle,
                             double *extra_angle, int32_t *flip_a, int32_t *flip_b, int32_t *pinned,
                             int32_t *unmarked)
{
    call_log_header(get_result_placement);
    call_log_result_handle(result);
    call_log_int(row);
    call_log_int(column);
    call_log_output(CALL_LOG_INT, placed);
    call_log_output(CALL_LOG_INT, fixed);
    call_log_output(CALL_LOG_INT, x);
    call_log_output(CALL_LOG_INT, y);
    call_log_output(CALL_LOG_DOUBLE, angle);
    call_log_output(CALL_LOG_DOUBLE, extra_angle);
    call_log_output(CALL_LOG_INT, flip_a);
    call_log_output(CALL_LOG_INT, flip_b);
    call_log_output(CALL_LOG_INT, pinned);
    call_log_output(CALL_LOG_INT, unmarked);
    if (!post_import_ready())
        return QRV_WRONG_STATE;
    const result_head_t *head = record_of_handle(result, 0);
    const result_row_t *r = head != NULL ? readable_row(head, row) : NULL;
    if (r == NULL || column < 0 || r->chosen < 0 || column >= r->count || column >= r->capacity ||
        r->placements == NULL)
        return QRV_INVALID_ARGUMENT;
    const result_placement_t *p = &r->placements[column];
    put(placed, p->placed);
    if (p->placed == 0)
        return QRV_OK;
    put(fixed, p->fixed);
    put(x, p->x);
    put(y, p->y);
    put(angle, p->angle);
    put(extra_angle, p->extra_angle);
    put(flip_a, p->flip_a);
    put(flip_b, p->flip_b);
    put(pinned, p->pinned);
    put(unmarked, p->unmarked);
    return QRV_OK;
}

int32_t get_result_summary(const void *result, int32_t *pieces_to_place, int32_t *pieces_placed,
                           int32_t *length, double *efficiency)
{
    call_log_header(get_result_summary);
    call_log_result_handle(result);
    call_log_output(CALL_LOG_INT, pieces_to_place);
    call_log_output(CALL_LOG_INT, pieces_placed);
    call_log_output(CALL_LOG_INT, length);
    call_log_output(CALL_LOG_DOUBLE, efficiency);
    if (!post_import_ready())
        return QRV_WRONG_STATE;
    const result_head_t *head = record_of_handle(result, 1);
    if (head == NULL)
        return QRV_INVALID_ARGUMENT;
    /* A host polls the progress of a run from its own thread, while the nesting thread rewrites
     * the live best result: the four values are taken together under its lock. */
    manager_t *manager = engine_context.manager;
    const int live = manager != NULL && head == &manager->best.head;
    if (live)
        best_result_lock(manager);
    put(pieces_to_place, head->pieces_to_place);
    put(pieces_placed, head->pieces_placed);
    put(length, head->length);
    put(efficiency, head->efficiency);
    if (live)
        best_result_unlock(manager);
    return QRV_OK;
}

int32_t get_result_placement_order(const void *result, const int32_t **order, int32_t *count)
{
    call_log_header(get_result_placement_order);
    call_log_result_handle(result);
    call_log_output(CALL_LOG_ORDER, order);
    call_log_output(CALL_LOG_INT, count);
    if (!post_import_ready())
        return QRV_WRONG_STATE;
    const result_head_t *head = record_of_handle(result, 1);
    if (head == NULL || order == NULL || count == NULL)
        return QRV_INVALID_ARGUMENT;
    if (head->order == NULL || head->order_count <= 0) {
        *order = NULL;
        *count = 0;
        return QRV_OK;
    }
    *order = head->order;
    *count = head->order_count;
    return QRV_OK;
}

int32_t set_results_option(int32_t value)
{
    call_log_header(set_results_option);
    call_log_int(value);
    if (!engine_context.initialised || engine_context.result == NULL)
        return QRV_WRONG_STATE;
    if ((uint32_t)value > 1)
        return QRV_INVALID_ARGUMENT;
    engine_context.result->nesting_log = value;
    return QRV_OK;
}
