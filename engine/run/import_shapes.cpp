/*
 * begin_import and the geometric-shape operations (slots 3, 5-11).
 */
#include <stdlib.h>
#include <string.h>

#include "call_log.h"
#include "import_common.h"
#include "model.h"
#include "operations.h"
#include "polygon.h"

/* Empties the result record, keeping what outlives imports (the nesting-log option). */
static void result_record_empty(result_t *result)
{
    int32_t nesting_log = result->nesting_log;
    int32_t context_index = result->context_index;
    result_head_clear(&result->head);
    memset(result, 0, sizeof(*result));
    result->nesting_log = nesting_log;
    result->context_index = context_index;
}

/* The nine built-in plain groups: rotation codes 0-4, then first and second flip 1 and 0. */
static int32_t import_create_builtin_groups(void)
{
    int32_t rc = reserve_groups(IMPORT_BUILTIN_GROUP_COUNT);
    int32_t id = -1;
    for (int32_t code = 0; rc == QRV_OK && code <= 4; code++) {
        rc = add_rotation_group(1, code, &id);
        if (rc == QRV_OK && id != code)
            rc = import_fail(QRV_WRONG_STATE);
    }
    const struct {
        qrv_add_first_flip_group_fn add;
        int32_t value;
        int32_t id;
    } flips[] = {{add_first_flip_group, 1, 5},
                 {add_first_flip_group, 0, 6},
                 {add_second_flip_group, 1, 7},
                 {add_second_flip_group, 0, 8}};
    for (const auto &flip : flips) {
        if (rc != QRV_OK)
            break;
        rc = flip.add(1, flip.value, &id);
        if (rc == QRV_OK && id != flip.id)
            rc = import_fail(QRV_WRONG_STATE);
    }
    import_state_t *state = import_state();
    if (rc == QRV_OK && state->group_count != IMPORT_BUILTIN_GROUP_COUNT)
        rc = import_fail(QRV_WRONG_STATE);
    if (rc == QRV_OK) {
        for (int32_t i = 0; i < IMPORT_BUILTIN_GROUP_COUNT; i++)
            state->groups[i].shared = 0;
    }
    return rc;
}

/* The formula table reads the import's text matrix in place (end_import points it there); the
 * matrix is about to be freed, so the table must not keep that view. */
static void formula_source_forget(void)
{
    if (engine_context.formulas == NULL)
        return;
    engine_context.formulas->source.n = 0;
    engine_context.formulas->source.rows = NULL;
}

/* Starts a new import: the only operation that clears a latched error. */
int32_t begin_import(void)
{
    call_log_header(begin_import);
    /* init_engine does not report a module it could not allocate: without the import state,
     * the result record or the model (whose work contour takes every shape) there is nothing to
     * import into. */
    if (!engine_context.initialised || engine_context.import_state == NULL ||
        engine_context.result == NULL || engine_context.model == NULL)
        return QRV_WRONG_STATE;
    /* A run reads the import until it hands over its end. */
    if (manager_run_busy(engine_context.manager))
        return QRV_WRONG_STATE;
    import_state_t *state = engine_context.import_state;
    formula_source_forget();
    import_state_clear(state);
    state->error_index = 0;
    state->error_text[0] = 0;
    state->base_distance = 30;
    for (int32_t level = 0; level < 3; level++) {
        state->overlap_values[IMPORT_CONVEX(level)] = 85;
        state->overlap_values[IMPORT_CONCAVE(level)] = 1000;
    }
    state->buffer_tuning = 1;
    result_record_empty(engine_context.result);
    state->import_open = 1;
    return import_create_builtin_groups();
}

int32_t reserve_geometric_shapes(int32_t n)
{
    call_log_header(reserve_geometric_shapes);
    call_log_int(n);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    if (!import_array_reserve((void **)&state->shapes, &state->shape_capacity, n,
                              sizeof(geometric_shape_t)))
        return import_fail(QRV_OUT_OF_MEMORY);
    return QRV_OK;
}

static int32_t shape_kind_minimum(int32_t kind)
{
    switch (kind) {
    case SHAPE_KIND_CLOSED:
        return 3;
    case SHAPE_KIND_OPEN:
        return 2;
    case SHAPE_KIND_POINTS:
        return 1;
    default:
        return -1;
    }
}

/* How the points of one add call arrive: into the model's work contour, cleaned by
 * import_contour_clean. Null when the storage could not grow. */
typedef polygon_t *(*shape_points_loader_t)(model_t *model, int32_t n, int32_t kind,
                                            const void *first, const void *second);

/* Loads, cleans and stores one shape; see add_geometric_shape. */
static int32_t add_geometric_shape_record(import_state_t *state, int arguments_ok, int32_t minimum,
                                          int32_t kind, int32_t *shape_id,
                                          shape_points_loader_t load, const void *first,
                                          const void *second, int32_t n)
{
    const polygon_t *contour = NULL;
    if (arguments_ok) {
        contour = load(engine_context.model, n, kind, first, second);
        if (contour == NULL)
            return import_fail(QRV_OUT_OF_MEMORY);
    }
    if (state->shape_count == state->shape_capacity &&
        !import_array_grow((void **)&state->shapes, &state->shape_capacity, state->shape_count,
                           sizeof(geometric_shape_t), 0))
        return import_fail(QRV_OUT_OF_MEMORY);
    geometric_shape_t *shape = &state->shapes[state->shape_count];
    if (shape_id != NULL)
        *shape_id = state->shape_count;
    state->shape_count++;

    if (!arguments_ok || contour->count < minimum)
        return import_fail(QRV_INVALID_ARGUMENT);
    shape->points = (point_t *)malloc((size_t)contour->count * sizeof(point_t));
    if (shape->points == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    memcpy(shape->points, contour->points, (size_t)contour->count * sizeof(point_t));
    shape->count = contour->count;
    shape->kind = kind;
    return QRV_OK;
}

/*
 * The common body of slots 6-11. The count and kind are checked before any point is read;
 * a refused shape still takes its id (ids follow the calls) and latches the error.
 */
static int32_t add_geometric_shape(int32_t n, int32_t kind, int32_t *shape_id,
                                   shape_points_loader_t load, const void *first,
                                   const void *second, int arrays_given)
{
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    int32_t minimum = shape_kind_minimum(kind);
    int arguments_ok = minimum > 0 && n >= minimum && n <= IMPORT_MAX_SHAPE_POINTS &&
                       arrays_given && shape_id != NULL;
    return add_geometric_shape_record(state, arguments_ok, minimum, kind, shape_id, load, first,
                                      second, n);
}

/* How many points of an add call the call log records: n when the operation accepts n as a
 * point count, else none, so that a refused count never makes the log read past the caller's
 * arrays. */
static int32_t logged_points(int32_t n)
{
    return n >= 1 && n <= IMPORT_MAX_SHAPE_POINTS ? n : 0;
}

static polygon_t *load_int_arrays(model_t *model, int32_t n, int32_t kind, const void *xs,
                                  const void *ys)
{
    return import_contour_from_int_arrays((const int32_t *)xs, (const int32_t *)ys, n, model, kind);
}

static polygon_t *load_int_points(model_t *model, int32_t n, int32_t kind, const void *xy,
                                  const void *)
{
    return import_contour_from_points((const int32_t *)xy, n, model, kind);
}

/* The float and double forms fill the work contour themselves (truncating toward zero) and
 * share the integer forms' clean-up. */
static polygon_t *load_float_arrays(model_t *model, int32_t n, int32_t kind, const void *xs,
                                    const void *ys)
{
    return import_work_contour_cleaned(model,
                                       polygon_set_from_float_arrays(&model->work_contour, n,
                                                                     (const float *)xs,
                                                                     (const float *)ys),
                                       kind);
}

static polygon_t *load_double_arrays(model_t *model, int32_t n, int32_t kind, const void *xs,
                                     const void *ys)
{
    return import_work_contour_cleaned(model,
                                       polygon_set_from_double_arrays(&model->work_contour, n,
                                                                      (const double *)xs,
                                                                      (const double *)ys),
                                       kind);
}

static polygon_t *load_float_points(model_t *model, int32_t n, int32_t kind, const void *xy,
                                    const void *)
{
    return import_work_contour_cleaned(
        model, polygon_set_from_float_pairs(&model->work_contour, n, (const float *)xy), kind);
}

static polygon_t *load_double_points(model_t *model, int32_t n, int32_t kind, const void *xy,
                                     const void *)
{
    return import_work_contour_cleaned(
        model, polygon_set_from_double_pairs(&model->work_contour, n, (const double *)xy), kind);
}

int32_t add_geometric_shape_int_arrays(const int32_t *xs, const int32_t *ys, int32_t n,
                                       int32_t kind, int32_t *shape_id)
{
    call_log_header(add_geometric_shape_int_arrays);
    call_log_int_array(xs, logged_points(n));
    call_log_int_array(ys, logged_points(n));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return add_geometric_shape(n, kind, shape_id, load_int_arrays, xs, ys, xs && ys);
}

int32_t add_geometric_shape_float_arrays(const float *xs, const float *ys, int32_t n, int32_t kind,
                                         int32_t *shape_id)
{
    call_log_header(add_geometric_shape_float_arrays);
    call_log_float_array(xs, logged_points(n));
    call_log_float_array(ys, logged_points(n));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return add_geometric_shape(n, kind, shape_id, load_float_arrays, xs, ys, xs && ys);
}

int32_t add_geometric_shape_double_arrays(const double *xs, const double *ys, int32_t n,
                                          int32_t kind, int32_t *shape_id)
{
    call_log_header(add_geometric_shape_double_arrays);
    call_log_double_array(xs, logged_points(n));
    call_log_double_array(ys, logged_points(n));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return add_geometric_shape(n, kind, shape_id, load_double_arrays, xs, ys, xs && ys);
}

int32_t add_geometric_shape_int_points(const int32_t *points, int32_t n, int32_t kind,
                                       int32_t *shape_id)
{
    call_log_header(add_geometric_shape_int_points);
    call_log_int_array(points, call_log_coordinates(logged_points(n)));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return add_geometric_shape(n, kind, shape_id, load_int_points, points, NULL, points != NULL);
}

int32_t add_geometric_shape_float_points(const float *points, int32_t n, int32_t kind,
                                         int32_t *shape_id)
{
    call_log_header(add_geometric_shape_float_points);
    call_log_float_array(points, call_log_coordinates(logged_points(n)));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return add_geometric_shape(n, kind, shape_id, load_float_points, points, NULL,
                               points != NULL);
}

int32_t add_geometric_shape_double_points(const double *points, int32_t n, int32_t kind,
                                          int32_t *shape_id)
{
    call_log_header(add_geometric_shape_double_points);
    call_log_double_array(points, call_log_coordinates(logged_points(n)));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return add_geometric_shape(n, kind, shape_id, load_double_points, points, NULL,
                               points != NULL);
}
