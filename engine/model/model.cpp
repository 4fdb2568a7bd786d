#include "model.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "config_cfg.h"
#include "contour_operations.h"
#include "edge_ring.h"
#include "geometry_arrays.h"
#include "model_workers.h"
#include "os_threads.h"
#include "shape_variants.h"
#include "polygon.h"
#include "qrv_interface.h"

/* ---- Creation and release ------------------------------------------------------------------ */

/* Storage of exactly n points for a contour that is filled later. */
static int contour_storage(polygon_t *contour, int32_t n)
{
    polygon_init(contour);
    contour->points = (point_t *)calloc((size_t)n, sizeof(point_t));
    if (contour->points == NULL)
        return 0;
    contour->capacity = n;
    return 1;
}

/* Processors of this process, capped by the engine's thread limit. */
static int32_t model_default_thread_count(void)
{
    int32_t n = os_processor_count();
    return n > CLIB_POOL_THREAD_LIMIT ? CLIB_POOL_THREAD_LIMIT : n;
}

model_t *model_create(void)
{
    model_t *model = (model_t *)calloc(1, sizeof(model_t));
    if (model == NULL)
        return NULL;
    int ok = 1;
    for (int k = 0; k < 3; k++) {
        ok = ok && contour_storage(&model->border[k], 4);
        edge_ring_init(&model->border_rings[k]);
    }
    ok = ok && contour_storage(&model->work_contour, MODEL_WORK_POINTS);
    model->work_points = (point_t *)calloc(MODEL_WORK_POINTS, sizeof(point_t));
    model->tuning = (model_tuning_t *)calloc(1, sizeof(model_tuning_t));
    model->tilt = (tilt_params_t *)calloc(1, sizeof(tilt_params_t));
    model->options = (option_flags_t *)calloc(1, sizeof(option_flags_t));
    ok = ok && model->work_points != NULL && model->tuning != NULL && model->tilt != NULL &&
         model->options != NULL;
    /* The worker is made last: model_free releases it only once it exists. */
    ok = ok && worker_create(&model->main_worker, model);
    if (ok)
        model->variant_builder = variant_builder_create(model);
    ok = ok && model->variant_builder != NULL;
    if (ok)
        model->current_jobs = &model->main_worker.jobs;
    ok = ok && model_create_pool(model, model_default_thread_count());
    if (!ok) {
        model_free(model);
        return NULL;
    }
    model_tuning_set_defaults(model->tuning);
    tilt_params_set_defaults(model->tilt);
    model->index.model = model;
    return model;
}

void model_free(model_t *model)
{
    if (model == NULL)
        return;
    prep_threads_wait(model);
    model_reset(model);
    free(model->tuning);
    free(model->tilt);
    free(model->options);
    for (int k = 0; k < 3; k++) {
        polygon_free(&model->border[k]);
        edge_ring_free(&model->border_rings[k]);
    }
    polygon_free(&model->work_contour);
    free(model->work_points);
    model_free_pool(model);
    variant_builder_free(model->variant_builder);
    worker_free(&model->main_worker);
    free(model);
}

void model_reset(model_t *model)
{
    /* A record past the count may still hold storage: a dropped duplicate leaves its outline
     * and edge table in the next free slot for reuse. */
    for (int32_t i = 0; i < model->contour_capacity; i++) {
        polygon_free(&model->contours[i].outline);
        free(model->contours[i].edges);
    }
    free(model->contours);
    model->contours = NULL;
    model->contour_count = model->contour_capacity = 0;
    free(model->contour_flags);
    model->contour_flags = NULL;
    model->flag_capacity = 0;
    free(model->rows);
    model->rows = NULL;
    model->row_count = model->row_capacity = 0;
    free(model->relations);
    model->relations = NULL;
    model->relation_count = model->relation_capacity = 0;
    shape_index_clear(&model->index);
    for (int32_t i = 0; i < model->variant_count; i++)
        shape_variant_free(&model->variants[i]);
    free(model->variants);
    model->variants = NULL;
    model->variant_count = model->variant_capacity = 0;
    model->used_marks = model->receiving_marks = 0;
    model->preparation_start = 0;
}

/* ---- Growth -------------------------------------------------------------------------------- */

int32_t model_contour_step(int32_t count)
{
    if (count < 1024)
        return 64;
    if (count < 2048)
        return 128;
    if (count <= 4095)
        return 256;
    if (count <= 8191)
        return 512;
    if (count < 16384)
        return 1024;
    return 2048;
}

int32_t model_relation_step(int32_t count)
{
    if (count < 1024)
        return 128;
    if (count < 2048)
        return 256;
    if (count < 4096)
        return 512;
    if (count <= 8191)
        return 1024;
    if (count < 16384)
        return 2048;
    return 4096;
}

/* The next multiple of step above capacity, or -1 when that does not fit 32 bits. */
static int32_t next_capacity(int32_t capacity, int32_t step)
{
    int64_t next = (int64_t)step * (capacity / step + 1);
    return next > INT32_MAX ? -1 : (int32_t)next;
}

/* Makes sure the record at contour_count exists, growing the records and their flag bytes
 * together. */
static int contour_slot_reserve(model_t *model)
{
    if (model->contour_count < model->contour_capacity)
        return 1;
    int32_t capacity =
        next_capacity(model->contour_capacity, model_contour_step(model->contour_count));
    if (capacity < 0)
        return 0;
    if (!array_resize_zeroed((void **)&model->contour_flags, model->flag_capacity, capacity, 1))
        return 0;
    model->flag_capacity = capacity;
    if (!array_resize_zeroed((void **)&model->contours, model->contour_capacity, capacity,
                     sizeof(model_contour_t)))
        return 0;
    model->contour_capacity = capacity;
    return 1;
}

int32_t model_relation_append(model_t *model, int32_t a, int32_t b, int32_t distance, uint32_t key)
{
    if (model->relation_count == model->relation_capacity) {
        int32_t capacity =
            next_capacity(model->relation_capacity, model_relation_step(model->relation_count));
        if (capacity < 0 || !array_resize_zeroed((void **)&model->relations, model->relation_capacity,
                                         capacity, sizeof(model_relation_t)))
            return QRV_OUT_OF_MEMORY;
        model->relation_capacity = capacity;
    }
    model_relation_t *relation = &model->relations[model->relation_count++];
    relation->a = a;
    relation->b = b;
    relation->distance = distance;
    relation->key = key;
    return QRV_OK;
}

/* ---- Import contours ----------------------------------------------------------------------- */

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

static void make_clockwise(polygon_t *contour)
{
    if (polygon_is_clockwise(contour) == 0)
        polygon_reverse(contour);
}

/* The filters keep three points of a contour that has no area at all; such a contour counts as
 * cleaned down below three points, so the import refuses the shape. */
void import_contour_clean(polygon_t *contour, vertex_filter_t *filter, int32_t kind)
{
    if (kind != SHAPE_KIND_CLOSED)
        return;
    contour_remove_degenerate(contour, filter, 1);
    if (contour->count < 3 || contour_is_flat(contour)) {
        contour->count = 0;
        return;
    }
    make_clockwise(contour);
}

polygon_t *import_work_contour_cleaned(model_t *model, int loaded, int32_t kind)
{
    if (!loaded)
        return NULL;
    import_contour_clean(&model->work_contour, &model->main_worker.outline.filter, kind);
    return &model->work_contour;
}

polygon_t *import_contour_from_int_arrays(const int32_t *xs, const int32_t *ys, int32_t n,
                                          model_t *model, int32_t kind)
{
    return import_work_contour_cleaned(
        model, polygon_set_from_int_arrays(&model->work_contour, n, xs, ys), kind);
}

polygon_t *import_contour_from_points(const int32_t *points, int32_t n, model_t *model,
                                      int32_t kind)
{
    return import_work_contour_cleaned(
        model, polygon_set_from_points(&model->work_contour, n, points), kind);
}

/* ---- Equality ------------------------------------------------------------------------------ */

void model_equality_tolerances(const overlap_parameters_t *overlap, int32_t *d,
                               int32_t *closed_tolerance, int32_t *open_tolerance)
{
    overlap_parameters_t defaults;
    if (overlap == NULL) {
        overlap_params_set_defaults(&defaults);
        overlap = &defaults;
    }
    *d = overlap->base_distance;
    *closed_tolerance = overlap->diag_half;
    *open_tolerance = overlap->diag_eighth;
}

static int64_t abs64(int64_t v)
{
    return v < 0 ? -v : v;
}

/* One edge per vertex; see model_edge_t. Returns 1, 0 when out of memory. */
static int contour_edges_build(model_contour_t *record, int32_t d)
{
    const polygon_t *outline = &record->outline;
    const int32_t n = outline->count;
    if (n > record->edge_capacity) {
        int32_t capacity = (n + 3) / 4 * 4;
        model_edge_t *edges =
            (model_edge_t *)realloc(record->edges, (size_t)capacity * sizeof(model_edge_t));
        if (edges == NULL)
            return 0;
        record->edges = edges;
        record->edge_capacity = capacity;
    }
    for (int32_t i = 0; i < n; i++) {
        const point_t *start = &outline->points[i == 0 ? n - 1 : i - 1];
        const point_t end = outline->points[i];
        model_edge_t *edge = &record->edges[i];
        edge->start = start;
        edge->dx = (int64_t)end.x - start->x;
        edge->dy = (int64_t)end.y - start->y;
        edge->min_x = start->x < end.x ? start->x : end.x;
        edge->max_x = start->x < end.x ? end.x : start->x;
        edge->min_y = start->y < end.y ? start->y : end.y;
        edge->max_y = start->y < end.y ? end.y : start->y;
        edge->reach = d * sqrt((double)edge->dx * edge->dx + (double)edge->dy * edge->dy);
    }
    record->edges_built = 1;
    return 1;
}

int model_contour_edges_prepare(model_contour_t *record, int32_t d)
{
    if (record->kind != SHAPE_KIND_CLOSED)
        return 1;
    return record->edges_built || contour_edges_build(record, d);
}

/* Within t of the edge's box (open bounds) and, for a slanted edge, within d of its line. */
static int point_near_edge(int64_t x, int64_t y, const model_edge_t *edge, int64_t t)
{
    if (!(edge->min_x - t < x && x < edge->max_x + t && edge->min_y - t < y && y < edge->max_y + t))
        return 0;
    if (edge->dx == 0 || edge->dy == 0)
        return 1;
    /* Offsets reach 34 bits and the deltas 33, so the products need more than 64. */
    geom_wide_t cross =
        (geom_wide_t)(y - edge->start->y) * edge->dx + (geom_wide_t)(edge->start->x - x) * edge->dy;
    if (cross < 0)
        cross = -cross;
    return (double)cross <= edge->reach;
}

/* Whether the point lies near some edge of the record. The edges are tried outward from edge
 * *hint, both ways round, and *hint becomes the edge found: the points of two alike outlines
 * follow each other's edges (the one way or the other), and the next point's edge is then found
 * at once instead of after half the outline. */
static int point_near_some_edge(int64_t x, int64_t y, const model_contour_t *record, int64_t t,
                                int32_t *hint)
{
    const int32_t n = record->outline.count;
    int32_t up = *hint, down = *hint;
    for (int32_t k = 0; k < n; k++) {
        int32_t i;
        if (k % 2 == 0) {
            i = up;
            up = up + 1 < n ? up + 1 : 0;
        } else {
            down = down > 0 ? down - 1 : n - 1;
            i = down;
        }
        if (point_near_edge(x, y, &record->edges[i], t)) {
            *hint = i;
            return 1;
        }
    }
    return 0;
}

/* Every vertex and every edge midpoint of a, moved onto b's box centre, lies near an edge of
 * b. */
static int contour_within_edges(const model_contour_t *a, const model_contour_t *b, int64_t t)
{
    const int64_t sx = (((int64_t)b->outline.max_x + b->outline.min_x) -
                        ((int64_t)a->outline.max_x + a->outline.min_x)) >>
                       1;
    const int64_t sy = (((int64_t)b->outline.max_y + b->outline.min_y) -
                        ((int64_t)a->outline.max_y + a->outline.min_y)) >>
                       1;
    int32_t hint = 0;
    for (int32_t i = 0; i < a->outline.count; i++) {
        const point_t p = a->outline.points[i];
        if (!point_near_some_edge(p.x + sx, p.y + sy, b, t, &hint))
            return 0;
    }
    for (int32_t i = 0; i < a->outline.count; i++) {
        const model_edge_t *edge = &a->edges[i];
        const int64_t mx = edge->start->x + (edge->dx >> 1) + sx;
        const int64_t my = edge->start->y + (edge->dy >> 1) + sy;
        if (!point_near_some_edge(mx, my, b, t, &hint))
            return 0;
    }
    return 1;
}

/* The tests run cheapest first and their order decides the answer: a pair that fails a measure
 * is never compared vertex by vertex. */
int model_contours_equal(model_contour_t *a, model_contour_t *b, int32_t d,
                         int32_t closed_tolerance, int32_t open_tolerance)
{
    if (a->role != b->role || a->kind != b->kind)
        return 0;
    const int64_t twice_d = 2 * (int64_t)d;
    if (abs64((int64_t)a->measures.width - b->measures.width) > twice_d ||
        abs64((int64_t)a->measures.height - b->measures.height) > twice_d ||
        fabs(trunc(a->measures.diameter - b->measures.diameter)) > (double)twice_d)
        return 0;
    const int closed = a->kind == SHAPE_KIND_CLOSED;
    if (closed) {
        /* smaller / larger < 0.95 without dividing; two empty areas are alike. */
        const int64_t small =
            a->measures.area < b->measures.area ? a->measures.area : b->measures.area;
        const int64_t large =
            a->measures.area < b->measures.area ? b->measures.area : a->measures.area;
        if ((geom_wide_t)small * 100 < (geom_wide_t)large * 95)
            return 0;
    }
    if (a->outline.count == b->outline.count &&
        contours_match(&a->outline, &b->outline, closed,
                       closed ? closed_tolerance : open_tolerance))
        return 1;
    if (!closed)
        return 0;
    if ((!a->edges_built && !contour_edges_build(a, d)) ||
        (!b->edges_built && !contour_edges_build(b, d)))
        return MODEL_NO_MEMORY;
    const int64_t t = (int64_t)d + 1;
    return contour_within_edges(a, b, t) && contour_within_edges(b, a, t);
}

int32_t model_find_equal_contour(model_t *model, model_contour_t *record)
{
    int32_t d, closed_tolerance, open_tolerance;
    model_equality_tolerances(model->overlap, &d, &closed_tolerance, &open_tolerance);
    for (int32_t j = 0; j < model->contour_count; j++) {
        int equal =
            model_contours_equal(&model->contours[j], record, d, closed_tolerance, open_tolerance);
        if (equal == 1)
            return j;
        if (equal == MODEL_NO_MEMORY)
            return MODEL_NO_MEMORY;
    }
    return -1;
}

/* ---- Build --------------------------------------------------------------------------------- */

void import_visit_stencil_shapes(const import_state_t *state, stencil_shape_visit_t visit,
                                 void *context)
{
    for (int32_t s = 0; s < state->stencil_count; s++) {
        const import_stencil_t *stencil = &state->stencils[s];
        for (int32_t i = 0; i < stencil->instance_count; i++) {
            const import_instance_t *instance = &stencil->instances[i];
            for (int32_t k = 0; k < instance->shape_count; k++) {
                const import_instance_shape_t *shape = &instance->shapes[k];
                for (int32_t c = 0; c < shape->construction_count; c++)
                    visit(shape->constructions[c].shape_id, context);
            }
        }
    }
}

typedef struct {
    uint8_t *usage;
    int32_t n;
} stencil_usage_t;

static void mark_stencil_use(int32_t id, void *context)
{
    stencil_usage_t *u = (stencil_usage_t *)context;
    if (id >= 0 && id < u->n)
        u->usage[id] |= 1;
}

/* Usage bits per imported shape: 1 used by a stencil's construction, 2 by a fabric's, 4 by a
 * fabric of the type the import refuses. Shape ids outside the import are ignored. */
static uint8_t *shape_usage(const import_state_t *state)
{
    const int32_t n = state->shape_count > 0 ? state->shape_count : 0;
    uint8_t *usage = (uint8_t *)calloc((size_t)n + 1, 1);
    if (usage == NULL)
        return NULL;
    stencil_usage_t stencil_use = {usage, n};
    import_visit_stencil_shapes(state, mark_stencil_use, &stencil_use);
    for (int32_t f = 0; f < state->fabric_count; f++) {
        const import_fabric_t *fabric = &state->fabrics[f];
        const uint8_t bit = fabric->type == 7 ? 4 : 2;
        for (int32_t c = 0; c < fabric->construction_count; c++) {
            const int32_t id = fabric->constructions[c].shape_id;
            if (id >= 0 && id < n)
                usage[id] |= bit;
        }
    }
    return usage;
}

static shape_row_t *row_for_shape(model_t *model, int32_t i)
{
    if (i < model->row_count)
        return &model->rows[i];
    shape_row_t *row = &model->rows[model->row_count++];
    for (int k = 0; k < MODEL_ROLE_COUNT; k++)
        row->contour[k] = row->dx[k] = row->dy[k] = -1;
    return row;
}

/* Fills the next free record from the shape: outline, kind, clean-up of a closed outline,
 * measures. */
static int contour_from_shape(model_t *model, const geometric_shape_t *shape, int32_t role,
                              model_contour_t **made)
{
    if (!contour_slot_reserve(model))
        return 0;
    model_contour_t *record = &model->contours[model->contour_count];
    if (!polygon_set_points(&record->outline, shape->count, shape->points))
        return 0;
    record->kind = shape->kind;
    if (record->kind == SHAPE_KIND_CLOSED) {
        contour_remove_degenerate(&record->outline, &model->main_worker.outline.filter, 1);
        /* A spike's tip may have been an extreme of the box. */
        polygon_update_box(&record->outline);
        make_clockwise(&record->outline);
    }
    polygon_measure(&record->measures, &record->outline);
    record->role = role;
    record->variant = 0;
    record->edges_built = 0;
    *made = record;
    return 1;
}

/* Box centre of b minus that of a on one axis, or 0 with *fits cleared when it needs more than
 * 32 bits. */
static int32_t centre_offset(int32_t a_min, int32_t a_max, int32_t b_min, int32_t b_max, int *fits)
{
    const int64_t offset = (((int64_t)b_max + b_min) - ((int64_t)a_max + a_min)) >> 1;
    if (offset < INT32_MIN || offset > INT32_MAX) {
        *fits = 0;
        return 0;
    }
    return (int32_t)offset;
}

/* Keeps the new record, or drops it for an equal one already kept, and notes the choice in
 * row i. */
static int32_t contour_register(model_t *model, int32_t i, int32_t role, model_contour_t *record)
{
    shape_row_t *row = &model->rows[i];
    const int32_t j = model_find_equal_contour(model, record);
    if (j == MODEL_NO_MEMORY)
        return QRV_OUT_OF_MEMORY;
    if (j >= 0) {
        const polygon_t *kept = &model->contours[j].outline;
        int fits = 1;
        const int32_t dx = centre_offset(kept->min_x, kept->max_x, record->outline.min_x,
                                         record->outline.max_x, &fits);
        const int32_t dy = centre_offset(kept->min_y, kept->max_y, record->outline.min_y,
                                         record->outline.max_y, &fits);
        /* An offset that no coordinate can hold would move the shape to a wrong place; a
         * record of its own only costs memory. */
        if (fits) {
            row->contour[role] = j;
            row->dx[role] = dx;
            row->dy[role] = dy;
            return QRV_OK;
        }
    }
    row->contour[role] = model->contour_count++;
    row->dx[role] = 0;
    row->dy[role] = 0;
    return QRV_OK;
}

/* One row for shape i and a record per role it is used in. A shape without points (refused by
 * the import) gets no record, as an unused one. */
static int32_t shape_register(model_t *model, const geometric_shape_t *shape, int32_t i,
                              uint8_t usage)
{
    row_for_shape(model, i);
    if (shape->count < 1 || shape->points == NULL)
        return QRV_OK;
    for (int32_t role = 0; role < MODEL_ROLE_COUNT; role++) {
        if (!(usage & (1u << role)))
            continue;
        model_contour_t *record = NULL;
        if (!contour_from_shape(model, shape, role, &record))
            return QRV_OUT_OF_MEMORY;
        int32_t rc = contour_register(model, i, role, record);
        if (rc != QRV_OK)
            return rc;
    }
    return QRV_OK;
}

static int32_t model_index_rebuild(model_t *model)
{
    model->index.model = model;
    model->index.overlap = model->overlap;
    int32_t rc = shape_index_setup(&model->index);
    for (int32_t j = 0; rc == QRV_OK && j < model->contour_count; j++)
        rc = shape_index_insert(&model->index, &model->contours[j].measures, j);
    return rc;
}

static int32_t model_build_records(model_t *model, const uint8_t *usage)
{
    const import_state_t *state = model->import_state;
    const int32_t n = state->shape_count > 0 ? state->shape_count : 0;
    const int32_t capacity = n > 64 ? n : 64;
    model->rows = (shape_row_t *)calloc((size_t)n + 1, sizeof(shape_row_t));
    model->contours = (model_contour_t *)calloc((size_t)capacity, sizeof(model_contour_t));
    model->contour_flags = (uint8_t *)calloc((size_t)capacity, 1);
    if (model->rows == NULL || model->contours == NULL || model->contour_flags == NULL)
        return QRV_OUT_OF_MEMORY;
    model->row_capacity = n;
    model->contour_capacity = capacity;
    model->flag_capacity = capacity;
    for (int32_t i = 0; i < n; i++) {
        int32_t rc = shape_register(model, &state->shapes[i], i, usage[i]);
        if (rc != QRV_OK)
            return rc;
    }
    return QRV_OK;
}

int32_t model_build(model_t *model)
{
    if (model->import_state == NULL)
        return QRV_WRONG_STATE;
    uint8_t *usage = shape_usage(model->import_state);
    if (usage == NULL)
        return QRV_OUT_OF_MEMORY;
    model_reset(model);
    int32_t rc = model_build_records(model, usage);
    free(usage);
    if (rc != QRV_OK)
        return rc;

    pocket_finder_t *main_finder = model->main_worker.pocket_finder;
    read_config_cfg(main_finder);
    for (int32_t i = 0; i < model->pool_worker_count; i++) {
        model->pool_workers[i].pocket_finder->min_area_percent = main_finder->min_area_percent;
        model->pool_workers[i].pocket_finder->important_area_percent =
            main_finder->important_area_percent;
    }
    return model_index_rebuild(model);
}

/* ---- Border polygons ----------------------------------------------------------------------- */

static void border_set(polygon_t *border, const point_t corners[4])
{
    memcpy(border->points, corners, 4 * sizeof(point_t));
    border->count = 4;
    border->min_x = corners[0].x;
    border->min_y = corners[0].y;
    border->max_x = corners[2].x;
    border->max_y = corners[2].y;
}

int32_t build_marker_border_polygons(model_t *model)
{
    int32_t width = 0;
    if (model->marker != NULL)
        width = model->marker->marker_width;
    else if (model->import_state != NULL)
        width = model->import_state->marker_width;
    const int32_t m = MODEL_BORDER_MARGIN;
    /* The strips end where the marker's far edge plus the margin can still be held. */
    const int32_t top = geom_clamp_coord((int64_t)width + m);
    const point_t below[4] = {
        {-m, -m}, {-m, 0}, {MODEL_BORDER_LENGTH, 0}, {MODEL_BORDER_LENGTH, -m}};
    const point_t before[4] = {{-m, -m}, {-m, top}, {0, top}, {0, -m}};
    point_t above[4];
    for (int k = 0; k < 4; k++) {
        above[k].x = below[k].x;
        above[k].y = geom_clamp_coord((int64_t)below[k].y + top);
    }
    border_set(&model->border[MODEL_BORDER_BELOW], below);
    border_set(&model->border[MODEL_BORDER_BEFORE], before);
    border_set(&model->border[MODEL_BORDER_ABOVE], above);
    for (int k = 0; k < 3; k++) {
        edge_ring_free(&model->border_rings[k]);
        if (!edge_ring_from_polygon(&model->border_rings[k], &model->border[k]))
            return QRV_OUT_OF_MEMORY;
    }
    return QRV_OK;
}
