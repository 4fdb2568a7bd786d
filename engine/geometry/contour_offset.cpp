#include "contour_offset.h"

#include "contour_fixer.h"
#include "outline_tracer.h"
#include "polygon.h"
#include "segment_predicates.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#define OFFSETTER_START_CAPACITY 128

point_t point_offset_left(int64_t dx, int64_t dy, point_t point, int32_t distance)
{
    int64_t mx = 0, my = 0;
    if (dx == 0) {
        mx = dy > 0 ? -(int64_t)distance : distance;
    } else if (dy == 0) {
        my = dx > 0 ? distance : -(int64_t)distance;
    } else {
        const double length = sqrt((double)geom_dot(dx, dy, dx, dy));
        mx = geom_round_half_away64(-(double)distance * (double)dy / length);
        my = geom_round_half_away64((double)distance * (double)dx / length);
    }
    point_t r;
    r.x = geom_clamp_coord(point.x + mx);
    r.y = geom_clamp_coord(point.y + my);
    return r;
}

point_t point_lerp(point_t a, double t, point_t b)
{
    point_t r;
    r.x = round_half_away((double)a.x + ((double)b.x - a.x) * t);
    r.y = round_half_away((double)a.y + ((double)b.y - a.y) * t);
    return r;
}

/* ---- Records --------------------------------------------------------------------------------- */

/* Edges and flags to exactly `capacity`, the three contours to three times it; contents kept. */
static int offsetter_set_capacity(contour_offsetter_t *offsetter, int32_t capacity)
{
    if (capacity > INT32_MAX / 3)
        return 0;
    offset_edge_t *edges =
        (offset_edge_t *)realloc(offsetter->edges, (size_t)capacity * sizeof(offset_edge_t));
    if (edges == NULL)
        return 0;
    offsetter->edges = edges;
    int32_t *flags = (int32_t *)realloc(offsetter->edge_flags, (size_t)capacity * sizeof(int32_t));
    if (flags == NULL)
        return 0;
    offsetter->edge_flags = flags;
    offsetter->capacity = capacity;
    return polygon_reserve(&offsetter->result, 3 * capacity, 0) &&
           polygon_reserve(&offsetter->previous, 3 * capacity, 0) &&
           polygon_reserve(&offsetter->intermediate, 3 * capacity, 0);
}

int contour_offsetter_init(contour_offsetter_t *offsetter)
{
    offsetter->edge_count = 0;
    offsetter->result.count = 0;
    offsetter->previous.count = 0;
    offsetter->intermediate.count = 0;
    return offsetter_set_capacity(offsetter, OFFSETTER_START_CAPACITY);
}

void contour_offsetter_free(contour_offsetter_t *offsetter)
{
    free(offsetter->edges);
    free(offsetter->edge_flags);
    polygon_free(&offsetter->result);
    polygon_free(&offsetter->previous);
    polygon_free(&offsetter->intermediate);
    polygon_free(&offsetter->cleaned);
    memset(offsetter, 0, sizeof(*offsetter));
}

/* ---- Steps ----------------------------------------------------------------------------------- */

int contour_offsetter_load(const polygon_t *contour, contour_offsetter_t *offsetter)
{
    assert(offsetter->filter != NULL);
    polygon_t *copy = &offsetter->cleaned;
    offsetter->input = copy;
    if (!polygon_copy(copy, contour)) {
        copy->count = 0;
        return 0;
    }
    contour_remove_degenerate(copy, offsetter->filter, offsetter->closed);
    int32_t capacity = offsetter->capacity > 0 ? offsetter->capacity : OFFSETTER_START_CAPACITY;
    while (capacity < copy->count) {
        if (capacity > INT32_MAX / 6) {
            copy->count = 0;
            return 0;
        }
        capacity *= 2;
    }
    if (capacity != offsetter->capacity && !offsetter_set_capacity(offsetter, capacity)) {
        copy->count = 0;
        return 0;
    }
    return 1;
}

/* Appends one point to the result. The load sized the result for every join; growing here only
 * guards a caller that skipped it. */
static void result_push(contour_offsetter_t *offsetter, point_t p)
{
    polygon_t *result = &offsetter->result;
    if (result->count >= result->capacity) {
        const int64_t wanted = result->capacity > 0 ? 2 * (int64_t)result->capacity : 16;
        if (wanted > INT32_MAX || !polygon_reserve(result, (int32_t)wanted, 0))
            return;
    }
    result->points[result->count++] = p;
}

static point_t point_midpoint(point_t a, point_t b)
{
    point_t m;
    m.x = (int32_t)(((int64_t)a.x + b.x) >> 1);
    m.y = (int32_t)(((int64_t)a.y + b.y) >> 1);
    return m;
}

/* The number of edges of the input: n when closed, n - 1 when open, 0 when too short. */
static int32_t input_edge_count(const contour_offsetter_t *offsetter)
{
    const int32_t n = offsetter->input != NULL ? offsetter->input->count : 0;
    if (offsetter->closed)
        return n;
    return n >= 2 ? n - 1 : 0;
}

void contour_offsetter_offset_edges(contour_offsetter_t *offsetter)
{
    const polygon_t *input = offsetter->input;
    const int32_t m = input_edge_count(offsetter);
    assert(m <= offsetter->capacity);
    for (int32_t i = 0; i < m; i++) {
        const point_t v = input->points[i];
        const point_t next = input->points[i + 1 < input->count ? i + 1 : 0];
        const int64_t dx = (int64_t)next.x - v.x, dy = (int64_t)next.y - v.y;
        const point_t start = point_offset_left(dx, dy, v, offsetter->distance);
        point_t end;
        end.x = geom_clamp_coord(start.x + dx);
        end.y = geom_clamp_coord(start.y + dy);
        edge_set_points(&offsetter->edges[i], start, end);
    }
    offsetter->edge_count = m;
}

/* The middle point of a bevel: the offset distance from v toward the midpoint of the two moved
 * ends, on the side where the moved edges lie (outside for an outward offset, inside for an
 * inward one). The midpoint is taken before the moved ends were rounded: at a sharp spike it
 * lies only a few units from v, and the rounded ends would turn the direction by up to 45
 * degrees, pulling the bevel's chords toward the spike. */
static point_t bevel_point(const contour_offsetter_t *offsetter, point_t p, point_t v, point_t n,
                           const offset_edge_t *e1, const offset_edge_t *e2)
{
    const double ax = (double)v.x - p.x, ay = (double)v.y - p.y;
    const double bx = (double)n.x - v.x, by = (double)n.y - v.y;
    const double la = sqrt(ax * ax + ay * ay), lb = sqrt(bx * bx + by * by);
    const double sx = -ay / la - by / lb, sy = ax / la + bx / lb;
    const double ls = sqrt(sx * sx + sy * sy);
    const double d = (double)offsetter->distance;
    if (ls > 0 && la > 0 && lb > 0) {
        point_t r;
        r.x = round_half_away((double)v.x + d * sx / ls);
        r.y = round_half_away((double)v.y + d * sy / ls);
        return r;
    }
    point_t towards = point_midpoint(e2->start, e1->end);
    if (point_equal(towards, v)) {
        point_t start;
        corner_bisector(v, &start, &towards, e1->end, e2->start);
    }
    return point_lerp(v, (d < 0 ? -d : d) / point_distance(v, towards), towards);
}

/* Joins the moved edges e1 (ending near v) and e2 (starting near v) at the input vertex v, whose
 * neighbours are p before and n after. */
static void join_vertex(contour_offsetter_t *offsetter, point_t p, point_t v, point_t n,
                        const offset_edge_t *e1, const offset_edge_t *e2)
{
    const int turn = point_turn(p, v, n);
    if (turn == 0) {
        result_push(offsetter, point_midpoint(e1->end, e2->start));
        return;
    }
    if (turn == 2) {
        result_push(offsetter, e1->end);
        result_push(offsetter, e2->start);
        return;
    }
    fraction_t on_e2, on_e1;
    point_t crossing;
    const int crossed = edges_intersection_point(&on_e2, &crossing, &on_e1, e1, e2);
    if (crossed != 1) {
        /* Lines too close to parallel for a trusted crossing: at a nearly straight corner the
         * midpoint of the moved ends lies at the offset distance, but at a sharp spike, where
         * the edges double back, it falls onto the vertex and would leave the tip ungrown. The
         * spike's mitre lies far beyond any limit, so it is bevelled. */
        if (geom_dot((int64_t)v.x - p.x, (int64_t)v.y - p.y, (int64_t)n.x - v.x,
                     (int64_t)n.y - v.y) >= 0) {
            result_push(offsetter, point_midpoint(e1->end, e2->start));
            return;
        }
    } else if (point_distance2(v, crossing) <= offsetter->mitre_limit) {
        result_push(offsetter, crossing);
        return;
    }
    result_push(offsetter, e1->end);
    result_push(offsetter, bevel_point(offsetter, p, v, n, e1, e2));
    result_push(offsetter, e2->start);
}

void contour_offsetter_join_edges(contour_offsetter_t *offsetter)
{
    const polygon_t *input = offsetter->input;
    const offset_edge_t *edges = offsetter->edges;
    offsetter->result.count = 0;
    const int32_t n = input != NULL ? input->count : 0;
    if (offsetter->closed) {
        for (int32_t k = 0; k < n; k++) {
            const int32_t before = k > 0 ? k - 1 : n - 1;
            join_vertex(offsetter, input->points[before], input->points[k],
                        input->points[k + 1 < n ? k + 1 : 0], &edges[before], &edges[k]);
        }
        return;
    }
    if (n < 2)
        return;
    result_push(offsetter, edges[0].start);
    for (int32_t k = 1; k <= n - 2; k++)
        join_vertex(offsetter, input->points[k - 1], input->points[k], input->points[k + 1],
                    &edges[k - 1], &edges[k]);
    result_push(offsetter, edges[n - 2].end);
}

void contour_offsetter_offset_convex_runs(contour_offsetter_t *offsetter)
{
    const polygon_t *input = offsetter->input;
    const int32_t m = input_edge_count(offsetter);
    const int32_t n = input != NULL ? input->count : 0;
    const int32_t closed = offsetter->closed;
    int32_t *flags = offsetter->edge_flags;
    assert(m <= offsetter->capacity);
    /* A vertex counts as convex when it turns clockwise or runs straight; the two ends of an
     * open contour count as convex. */
    for (int32_t i = 0; i < m; i++) {
        int convex_ends = 1;
        for (int32_t k = i; k <= i + 1 && convex_ends; k++) {
            const int32_t v = k < n ? k : k - n;
            if (!closed && (v == 0 || v == n - 1))
                continue;
            const point_t before = input->points[v > 0 ? v - 1 : n - 1];
            const point_t after = input->points[v + 1 < n ? v + 1 : 0];
            convex_ends = point_turn(before, input->points[v], after) != 2;
        }
        flags[i] = convex_ends;
    }
    for (int32_t i = 0; i < m; i++) {
        const point_t start = input->points[i], end = input->points[i + 1 < n ? i + 1 : 0];
        int move = 0;
        if (flags[i]) {
            if (closed) {
                move = flags[i > 0 ? i - 1 : m - 1] || flags[i + 1 < m ? i + 1 : 0];
            } else {
                move = i == 0 || i == m - 1 || flags[i - 1] || flags[i + 1];
            }
        }
        if (move)
            edge_set_offset(end, &offsetter->edges[i], start, offsetter->distance);
        else
            edge_set_points(&offsetter->edges[i], start, end);
    }
    offsetter->edge_count = m;
}

void contour_offsetter_join_as_pairs(contour_offsetter_t *offsetter)
{
    const polygon_t *input = offsetter->input;
    const int32_t m = offsetter->edge_count;
    offsetter->result.count = 0;
    if (m <= 0)
        return;
    if (!offsetter->closed && !point_equal(input->points[0], offsetter->edges[0].start))
        result_push(offsetter, input->points[0]);
    for (int32_t i = 0; i < m; i++) {
        result_push(offsetter, offsetter->edges[i].start);
        result_push(offsetter, offsetter->edges[i].end);
    }
    if (!offsetter->closed &&
        !point_equal(input->points[input->count - 1], offsetter->edges[m - 1].end))
        result_push(offsetter, input->points[input->count - 1]);
}

/* dst becomes a copy of src with its box, dst's storage grown to the next multiple of 16 above
 * the count when it is too small. */
static int copy_reserve16(polygon_t *dst, const polygon_t *src)
{
    if (!polygon_copy_reserve(dst, 16, src)) {
        dst->count = 0;
        return 0;
    }
    return 1;
}

int outline_repair_crossings(polygon_t *contour, contour_fixer_t *fixer, vertex_filter_t *filter,
                             int32_t closed, int32_t step)
{
    contour_fixer_options_t options;
    outline_fixer_options(&options, closed, 2);
    polygon_t *repaired = NULL;
    if (!contour_repair_self_crossings(fixer, &options, contour, &repaired))
        return 1;
    if (!polygon_copy_reserve(contour, step, repaired)) {
        contour->count = 0;
        return 0;
    }
    contour_remove_degenerate(contour, filter, closed);
    if (contour->count > 0)
        polygon_update_box(contour);
    return 2;
}

int contour_offsetter_repair(contour_offsetter_t *offsetter)
{
    assert(offsetter->fixer != NULL && offsetter->filter != NULL);
    polygon_t *result = &offsetter->result;
    if (!copy_reserve16(&offsetter->previous, result))
        return 0;
    contour_fixer_options_t options;
    outline_fixer_options(&options, offsetter->closed, offsetter->distance < 0 ? 1 : 2);
    contour_fixer_t *fixer = offsetter->fixer;
    contour_fixer_set_options(fixer, &options);
    if (!contour_fixer_load(result, fixer)) {
        result->count = 0;
        return 0;
    }
    contour_fixer_run(fixer);
    polygon_update_box(&fixer->work);
    if (!copy_reserve16(result, &fixer->work))
        return 0;
    contour_remove_degenerate(result, offsetter->filter, offsetter->closed);
    polygon_update_box(result);
    return 1;
}

typedef struct indexed_edge_t {
    edge_head_t head;
    int32_t index;
} indexed_edge_t;

static int edge_min_x_order(const void *x, const void *y)
{
    const indexed_edge_t *a = (const indexed_edge_t *)x, *b = (const indexed_edge_t *)y;
    return (a->head.min_x > b->head.min_x) - (a->head.min_x < b->head.min_x);
}

/* 1 when two edges of the closed contour that are not neighbours meet (touching included), by a
 * sweep over the edges sorted by min_x; -1 when memory ran out. */
static int contour_meets_itself(const polygon_t *contour)
{
    const int32_t n = contour->count;
    if (n < 4)
        return 0;
    indexed_edge_t *edges = (indexed_edge_t *)malloc((size_t)n * sizeof(indexed_edge_t));
    if (edges == NULL)
        return -1;
    for (int32_t i = 0; i < n; i++) {
        edge_set_points(&edges[i].head, contour->points[i],
                        contour->points[i + 1 < n ? i + 1 : 0]);
        edges[i].index = i;
    }
    qsort(edges, (size_t)n, sizeof(indexed_edge_t), edge_min_x_order);
    int meets = 0;
    for (int32_t k = 0; k < n && !meets; k++) {
        const edge_head_t *a = &edges[k].head;
        for (int32_t m = k + 1; m < n && edges[m].head.min_x <= a->max_x; m++) {
            const edge_head_t *b = &edges[m].head;
            const int32_t gap = edges[k].index > edges[m].index ? edges[k].index - edges[m].index
                                                                : edges[m].index - edges[k].index;
            if (gap == 1 || gap == n - 1 || a->max_y < b->min_y || b->max_y < a->min_y)
                continue;
            if (segments_intersect(a, b)) {
                meets = 1;
                break;
            }
        }
    }
    free(edges);
    return meets;
}

int contour_offsetter_trace(contour_offsetter_t *offsetter)
{
    assert(offsetter->tracer != NULL);
    polygon_t *result = &offsetter->result;
    polygon_update_box(result);
    if (!copy_reserve16(&offsetter->previous, result))
        return 0;
    outline_tracer_trace(result, offsetter->tracer);
    if (!copy_reserve16(result, &offsetter->tracer->result))
        return 0;
    /* The tracer rounds each crossing it passes; where two edges cross at a very flat angle the
     * rounded point can end up on the wrong side of a neighbouring edge, so an outline that still
     * meets itself is handed to the fixer. */
    const int meets = offsetter->fixer != NULL ? contour_meets_itself(result) : 0;
    if (meets < 0)
        return 0;
    if (meets)
        return outline_repair_crossings(result, offsetter->fixer, offsetter->filter, 1, 16) != 0;
    return 1;
}

void contour_offsetter_shift_edges(contour_offsetter_t *offsetter, int32_t horizontal)
{
    const polygon_t *input = offsetter->input;
    const int32_t n = input != NULL ? input->count : 0;
    assert(n <= offsetter->capacity);
    for (int32_t i = 0; i < n; i++) {
        edge_head_t edge;
        edge_set_points(&edge, input->points[i], input->points[i + 1 < n ? i + 1 : 0]);
        if (horizontal)
            segment_shift_x_by_direction(offsetter->second_amount, &edge, &offsetter->edges[i],
                                         offsetter->first_amount);
        else
            segment_shift_y_by_direction(offsetter->second_amount, &edge, &offsetter->edges[i],
                                         offsetter->first_amount);
    }
    offsetter->edge_count = n;
}

void contour_offsetter_join_shifted(contour_offsetter_t *offsetter)
{
    const int32_t m = offsetter->edge_count;
    offsetter->result.count = 0;
    for (int32_t i = 0; i < m; i++) {
        const point_t end = offsetter->edges[i > 0 ? i - 1 : m - 1].end;
        result_push(offsetter, end);
        if (!point_equal(end, offsetter->edges[i].start))
            result_push(offsetter, offsetter->edges[i].start);
    }
}

/* ---- Drivers --------------------------------------------------------------------------------- */

/* The squared distance up to which a mitre point is kept: trunc(1.25 d) squared. */
static int64_t mitre_limit_for(int32_t distance)
{
    const int64_t reach = (int64_t)(1.25 * (double)distance);
    return reach * reach;
}

static void offsetter_settings(contour_offsetter_t *offsetter, int32_t closed, int32_t distance,
                               int64_t mitre_limit)
{
    offsetter->closed = closed;
    offsetter->distance = distance;
    offsetter->first_amount = 0;
    offsetter->second_amount = 0;
    offsetter->mitre_limit = mitre_limit;
}

/* Settings and load; a failed load leaves an empty result. */
static int offsetter_start(contour_offsetter_t *offsetter, const polygon_t *contour,
                           int32_t closed, int32_t distance, int64_t mitre_limit)
{
    offsetter_settings(offsetter, closed, distance, mitre_limit);
    if (contour_offsetter_load(contour, offsetter))
        return 1;
    offsetter->result.count = 0;
    return 0;
}

int contour_offset_mitred(contour_offsetter_t *offsetter, const polygon_t *contour,
                          int32_t distance)
{
    if (!offsetter_start(offsetter, contour, 1, distance, mitre_limit_for(distance)))
        return 0;
    contour_offsetter_offset_edges(offsetter);
    contour_offsetter_join_edges(offsetter);
    offsetter->done = 1;
    return contour_offsetter_trace(offsetter);
}

int contour_offset_bevelled(contour_offsetter_t *offsetter, const polygon_t *contour,
                            int32_t closed, int32_t distance)
{
    if (!offsetter_start(offsetter, contour, closed, distance, 0))
        return 0;
    contour_offsetter_offset_edges(offsetter);
    contour_offsetter_join_edges(offsetter);
    offsetter->done = 1;
    if (closed == 1 && distance >= 0)
        return contour_offsetter_trace(offsetter);
    return contour_offsetter_repair(offsetter);
}

int contour_offset_convex_runs(contour_offsetter_t *offsetter, const polygon_t *contour,
                               int32_t closed, int32_t distance)
{
    if (!offsetter_start(offsetter, contour, closed, distance, mitre_limit_for(distance)))
        return 0;
    contour_offsetter_offset_convex_runs(offsetter);
    contour_offsetter_join_as_pairs(offsetter);
    offsetter->done = 1;
    return contour_offsetter_repair(offsetter);
}

/* One axis pass of contour_grow_xy: load, shift, join, trace. */
static int grow_pass(contour_offsetter_t *offsetter, const polygon_t *contour, int32_t first,
                     int32_t second, int32_t horizontal)
{
    if (!offsetter_start(offsetter, contour, 1, offsetter->distance, 0))
        return 0;
    offsetter->first_amount = first;
    offsetter->second_amount = second;
    contour_offsetter_shift_edges(offsetter, horizontal);
    contour_offsetter_join_shifted(offsetter);
    return contour_offsetter_trace(offsetter);
}

int contour_grow_xy(int32_t first_x, int32_t second_x, contour_offsetter_t *offsetter,
                    const polygon_t *contour, int32_t first_y, int32_t second_y)
{
    offsetter->done = 1;
    const int grow_x = first_x != 0 || second_x != 0;
    const int grow_y = first_y != 0 || second_y != 0;
    if (!grow_x && !grow_y) {
        /* Nothing to grow: the answer is the contour itself (cleaned), never whatever an
         * earlier operation left in the result. */
        if (!offsetter_start(offsetter, contour, 1, offsetter->distance, 0) ||
            !copy_reserve16(&offsetter->result, offsetter->input))
            return 0;
        polygon_update_box(&offsetter->result);
        return 1;
    }
    const polygon_t *source = contour;
    if (grow_x) {
        if (!grow_pass(offsetter, source, first_x, second_x, 1))
            return 0;
        if (!grow_y)
            return 1;
        if (!polygon_copy_reserve(&offsetter->intermediate, 16, &offsetter->result)) {
            offsetter->result.count = 0;
            return 0;
        }
        source = &offsetter->intermediate;
    }
    return grow_pass(offsetter, source, first_y, second_y, 0);
}
