/*
 * begin_import and the geometric-shape operations (slots 3, 5-11).
 */
#include <stdlib.h>
#include <string.h>

#include "call_log.h"
#include "import_common.h"
#include "operations.h"
#include "polygon.h"
#include "vertex_filters.h"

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
    /* init_engine does not report a module it could not allocate: without the import state or
     * the result record there is nothing to import into. */
    if (!engine_context.initialised || engine_context.import_state == NULL ||
        engine_context.result == NULL)
        return QRV_WRONG_STATE;
    import_state_t *state = engine_context.import_state;
    formula_source_forget();
    import_state_clear(state);
    state->error_index = 0;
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

/* How the points of one add call arrive. */
typedef int (*shape_points_loader_t)(polygon_t *contour, int32_t n, const void *first,
                                     const void *second);


/* 1 when every point of the contour lies on one line (or on one point). */
static int contour_is_flat(const polygon_t *contour)
{
    const point_t *p = contour->points;
    int32_t other = 1;
    while (other < contour->count && point_equal(p[other], p[0]))
        other++;
    for (int32_t i = other + 1; i < contour->count; i++) {
        if (geom_cross((int64_t)p[other].x - p[0].x, (int64_t)p[other].y - p[0].y,
                       (int64_t)p[i].x - p[0].x, (int64_t)p[i].y - p[0].y) != 0)
            return 0;
    }
    return 1;
}

/*
 * A closed contour is stored without duplicate and collinear vertices, clockwise. The filters
 * keep three points of a contour that has no area at all; such a contour counts as cleaned
 * down below three points (count set to 0) so the shape is refused.
 */
static void import_clean_closed_contour(polygon_t *contour)
{
    vertex_filter_t filter;
    vertex_filter_init(&filter);
    contour_remove_degenerate(contour, &filter, 1);
    vertex_filter_free(&filter);
    if (contour->count < 3 || contour_is_flat(contour)) {
        contour->count = 0;
        return;
    }
    if (polygon_is_clockwise(contour) == 0)
        polygon_reverse(contour);
}

/* Loads, cleans and stores one shape; see add_geometric_shape. */
static int32_t add_geometric_shape_record(import_state_t *state, int arguments_ok, int32_t minimum,
                                          int32_t kind, int32_t *shape_id, polygon_t *contour,
                                          shape_points_loader_t load, const void *first,
                                          const void *second, int32_t n)
{
    if (arguments_ok && !load(contour, n, first, second))
        return import_fail(QRV_OUT_OF_MEMORY);
    if (arguments_ok && kind == SHAPE_KIND_CLOSED)
        import_clean_closed_contour(contour);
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

    polygon_t contour;
    polygon_init(&contour);
    rc = add_geometric_shape_record(state, arguments_ok, minimum, kind, shape_id, &contour, load,
                                    first, second, n);
    polygon_free(&contour);
    return rc;
}

/* How many points of an add call the call log records: n when the operation accepts n as a
 * point count, else none, so that a refused count never makes the log read past the caller's
 * arrays. */
static int32_t logged_points(int32_t n)
{
    return n >= 1 && n <= IMPORT_MAX_SHAPE_POINTS ? n : 0;
}

static int load_int_arrays(polygon_t *contour, int32_t n, const void *xs, const void *ys)
{
    return polygon_set_from_int_arrays(contour, n, (const int32_t *)xs, (const int32_t *)ys);
}

static int load_float_arrays(polygon_t *contour, int32_t n, const void *xs, const void *ys)
{
    return polygon_set_from_float_arrays(contour, n, (const float *)xs, (const float *)ys);
}

static int load_double_arrays(polygon_t *contour, int32_t n, const void *xs, const void *ys)
{
    return polygon_set_from_double_arrays(contour, n, (const double *)xs, (const double *)ys);
}

static int load_int_points(polygon_t *contour, int32_t n, const void *xy, const void *)
{
    return polygon_set_from_points(contour, n, (const int32_t *)xy);
}

static int load_float_points(polygon_t *contour, int32_t n, const void *xy, const void *)
{
    return polygon_set_from_float_pairs(contour, n, (const float *)xy);
}

static int load_double_points(polygon_t *contour, int32_t n, const void *xy, const void *)
{
    return polygon_set_from_double_pairs(contour, n, (const double *)xy);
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
