#include "part_union_tracer.h"

#include "array_steps.h"
#include "chain_queries.h"
#include "geometry_arrays.h"
#include "polygon.h"
#include "segment_predicates.h"
#include "vertex_filters.h"

#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The label a loop edge takes from a part edge. */
static uint32_t first_label(const part_edge_t *edge)
{
    return (edge->flags & PART_EDGE_POCKET) ? edge->flags | PART_UNION_LABEL_FIRST : edge->flags;
}

static uint32_t second_label(const part_edge_t *edge)
{
    return (edge->flags & PART_EDGE_POCKET) ? edge->flags & ~PART_UNION_LABEL_FIRST : edge->flags;
}

/* How a sum is written: its points side by side (or NULL), and whether the edge starts and zero
 * labels are left to the loop's preparation. */
typedef struct sum_target_t {
    point_t *points;
    int labelled;
    int deferred;
} sum_target_t;

/* Appends one point to the loop (its capacity was reserved for both parts' edges), and to the
 * side-by-side points when there are any (room for as many). */
static void loop_append(tracer_loop_t *loop, const sum_target_t *to, int64_t x, int64_t y,
                        uint32_t label)
{
    assert(loop->count < loop->capacity);
    /* A sum of two parts in range stays in range; clamping keeps a wild input from wrapping. */
    const int32_t cx = geom_clamp_coord(x), cy = geom_clamp_coord(y);
    if (loop->count > 0 && (to->labelled || !to->deferred))
        loop->labels[loop->count - 1] = to->labelled ? (int32_t)label : 0;
    if (!to->deferred) {
        loop->edges[loop->count].head.start.x = cx;
        loop->edges[loop->count].head.start.y = cy;
    }
    point_t *points = to->points;
    if (points != NULL) {
        points[loop->count].x = cx;
        points[loop->count].y = cy;
    }
    loop->count++;
    loop->min_x = cx < loop->min_x ? cx : loop->min_x;
    loop->min_y = cy < loop->min_y ? cy : loop->min_y;
    loop->max_x = cx > loop->max_x ? cx : loop->max_x;
    loop->max_y = cy > loop->max_y ? cy : loop->max_y;
}

/* The sum of P and Q reflected into the loop. Every edge of both parts is used once, in the
 * order of their direction codes (both run from code 0 up when P is read from its highest vertex
 * and Q, reflected, from its lowest); the walk closes on its first point, so the last edge's
 * label is that of the closing edge. */
static void sum_one_pair(tracer_loop_t *loop, const sum_target_t *to, const convex_part_t *p,
                         const convex_part_t *q)
{
    const part_edge_t *w = &p->edges[p->highest], *c = &q->edges[q->lowest];
    int32_t w_left = p->count, c_left = q->count;
    const point_t top = convex_part_vertex(p, p->highest),
                  bottom = convex_part_vertex(q, q->lowest);
    int64_t x = (int64_t)top.x - bottom.x, y = (int64_t)top.y - bottom.y;
    loop->count = 0;
    loop->min_x = loop->max_x = geom_clamp_coord(x);
    loop->min_y = loop->max_y = geom_clamp_coord(y);
    loop_append(loop, to, x, y, 0);
    while (w_left > 0 || c_left > 0) {
        const int choice = w_left == 0 ? 0 : (c_left == 0 ? 1 : part_edges_merge_choice(w, c));
        uint32_t label = 0;
        if (choice == 2) {
            /* The second piece slides flush along the first: the edge still borders the first's
             * pocket (or the second's, or both), so it keeps that label for the hole search. */
            if ((w->flags & PART_EDGE_POCKET) && (c->flags & PART_EDGE_POCKET))
                label = (w->flags & ~(~0u << PART_EDGE_CONTOUR_INDEX_SHIFT)) |
                        PART_UNION_LABEL_FIRST | PART_UNION_LABEL_BOTH |
                        PART_UNION_LABEL_POCKET(c->flags) << PART_UNION_LABEL_SECOND_SHIFT;
            else
                label = (w->flags & PART_EDGE_POCKET) ? first_label(w) : second_label(c);
            x += (int64_t)w->dx - c->dx;
            y += (int64_t)w->dy - c->dy;
            w = w->next;
            c = c->next;
            w_left--;
            c_left--;
        } else if (choice == 1) {
            x += w->dx;
            y += w->dy;
            label = first_label(w);
            w = w->next;
            w_left--;
        } else {
            x -= c->dx;
            y -= c->dy;
            label = second_label(c);
            c = c->next;
            c_left--;
        }
        if (w_left == 0 && c_left == 0) {
            /* Back at the first point: the step just taken is the closing edge. */
            if (to->labelled || !to->deferred)
                loop->labels[loop->count - 1] = to->labelled ? (int32_t)label : 0;
            break;
        }
        loop_append(loop, to, x, y, label);
    }
}

int part_sums_to_loops(outline_tracer_t *tracer, const part_list_t *first,
                       const part_list_t *second)
{
    return part_sums_to_loops_except(tracer, first, second, NULL);
}

int part_sums_to_loops_except(outline_tracer_t *tracer, const part_list_t *first,
                              const part_list_t *second, const uint8_t *skip)
{
    tracer->loop_count = 0;
    /* The loops the sums fill, and room for their points side by side, for the walk's look at
     * the loops near each edge (without it the walk reads them from the edges, with the same
     * outcome). Only the sums the cover leaves get loops: with a cover, of two pieces of some
     * hundred parts each, that is one pair in twenty, and a loop for every pair held hundreds of
     * megabytes across the workers' tracers, cleared at each growth and freed one by one. */
    int64_t sums = 0, room = 0;
    for (int32_t i = 0; i < first->count; i++) {
        const convex_part_t *p = &first->parts[i];
        for (int32_t j = 0; j < second->count; j++) {
            const convex_part_t *q = &second->parts[j];
            if (p->count >= 1 && q->count >= 1 &&
                (skip == NULL || !skip[(int64_t)i * second->count + j])) {
                sums++;
                room += (int64_t)p->count + q->count;
            }
        }
    }
    if (sums > INT32_MAX || !tracer_loops_reserve((int32_t)sums, tracer))
        return 0;
    /* Without room in the store the loops get blocks of their own. */
    tracer_loop_store_reserve(sums, room, tracer);
    const int labelled = first->pocket_edges || second->pocket_edges;
    int32_t point_count = 0;
    const int keep_points =
        room > 0 && room <= INT32_MAX &&
        array_reserve_multiple((void **)&tracer->loop_points, &tracer->loop_point_capacity,
                               (int32_t)room, TRACER_LOOP_POINT_STEP, sizeof(point_t));
    for (int32_t i = 0; i < first->count; i++) {
        /* Pieces of thousands of parts make millions of sums: a stop ends them, as it ends the
         * walk round them. */
        if (tracer_stop_raised(tracer))
            return 0;
        const convex_part_t *p = &first->parts[i];
        for (int32_t j = 0; j < second->count; j++) {
            const convex_part_t *q = &second->parts[j];
            if (p->count < 1 || q->count < 1 ||
                (skip != NULL && skip[(int64_t)i * second->count + j]))
                continue;
            tracer_loop_t *loop = &tracer->loops[tracer->loop_count];
            const int32_t n = p->count + q->count;
            loop->prepared = 0;
            if (!tracer_loop_carve(n, loop, tracer))
                return 0;
            const sum_target_t to = {keep_points ? tracer->loop_points + point_count : NULL,
                                     labelled, keep_points && tracer->defer_starts};
            /* Every edge gets its label, 0 without labels: the hole search reads them. */
            sum_one_pair(loop, &to, p, q);
            loop->points = to.points;
            loop->starts_pending = to.deferred ? (labelled ? 1 : 2) : 0;
            point_count += loop->count;
            tracer->order[tracer->loop_count] = loop;
            tracer->loop_count++;
        }
    }
    return 1;
}

/* ---- Probe positions ------------------------------------------------------------------------- */

int32_t part_union_probe_count(double length)
{
    const double steps = length / PART_UNION_PROBE_SPACING;
    int32_t k;
    if (!(steps < (double)(PART_UNION_PROBE_MAX + 1)))
        k = PART_UNION_PROBE_MAX; /* also a length that is not a number */
    else if (!(steps >= (double)(PART_UNION_PROBE_MIN)))
        k = PART_UNION_PROBE_MIN;
    else
        k = (int32_t)steps;
    return k % 2 == 0 ? k + 1 : k;
}

void part_union_probe_fraction(int32_t k, int32_t round, int backward, fraction_t *out)
{
    assert(k > 0);
    const int64_t den = INT64_MAX;
    const int64_t step = den / k;
    const int64_t along = step * round;
    out->den = den;
    out->num = backward ? den - along : along;
}

/* ---- Records --------------------------------------------------------------------------------- */

#define PART_UNION_FIRST_MARKS 64
#define PART_UNION_FIRST_CANDIDATES 512
#define PART_UNION_FIRST_TRIED 16
#define PART_UNION_FIRST_HOLES 4
#define PART_UNION_FIRST_FOUND 128

static int edge_list_init(part_union_edge_list_t *list, int32_t capacity)
{
    list->count = 0;
    list->items = (part_union_edge_ref_t *)malloc((size_t)capacity * sizeof(part_union_edge_ref_t));
    list->capacity = list->items != NULL ? capacity : 0;
    return list->items != NULL;
}

static int edge_list_push(part_union_edge_list_t *list, tracer_loop_t *loop, int32_t edge)
{
    if (list->count == list->capacity) {
        if (list->capacity > INT32_MAX / 2)
            return 0;
        const int32_t capacity = list->capacity > 0 ? list->capacity * 2 : PART_UNION_FIRST_TRIED;
        part_union_edge_ref_t *items = (part_union_edge_ref_t *)realloc(
            list->items, (size_t)capacity * sizeof(part_union_edge_ref_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count].loop = loop;
    list->items[list->count].edge = edge;
    list->count++;
    return 1;
}

/* Grows a mark array to a multiple of 16 holding n entries (never below its first size) and
 * clears it. */
static int marks_reset(int32_t **marks, int32_t *capacity, int32_t n)
{
    if (n > *capacity) {
        const int32_t wanted = (n + 15) / 16 * 16;
        int32_t *grown = (int32_t *)realloc(*marks, (size_t)wanted * sizeof(int32_t));
        if (grown == NULL)
            return 0;
        *marks = grown;
        *capacity = wanted;
    }
    if (*capacity > 0)
        memset(*marks, 0, (size_t)*capacity * sizeof(int32_t));
    return 1;
}

/* Frees the holes' contents and empties the list (the array stays). */
static void hole_list_empty(part_union_tracer_t *t)
{
    for (int32_t i = 0; i < t->hole_count; i++)
        nfp_hole_free(&t->holes[i]);
    t->hole_count = 0;
}

int part_union_tracer_extra_init(part_union_tracer_t *t)
{
    int ok =
        marks_reset(&t->second_pocket_marks, &t->second_mark_capacity, PART_UNION_FIRST_MARKS) &&
        marks_reset(&t->first_pocket_marks, &t->first_mark_capacity, PART_UNION_FIRST_MARKS) &&
        edge_list_init(&t->candidates, PART_UNION_FIRST_CANDIDATES) &&
        edge_list_init(&t->tried, PART_UNION_FIRST_TRIED);
    if (ok) {
        t->holes = (nfp_hole_t *)calloc(PART_UNION_FIRST_HOLES, sizeof(nfp_hole_t));
        t->hole_capacity = t->holes != NULL ? PART_UNION_FIRST_HOLES : 0;
        ok = t->holes != NULL && point_array_set_length(&t->found, PART_UNION_FIRST_FOUND);
        t->found.count = 0;
    }
    if (ok) {
        t->caches.items =
            (part_side_cache_t *)calloc(PART_CACHE_LIST_FIRST_CAPACITY, sizeof(part_side_cache_t));
        t->caches.capacity = t->caches.items != NULL ? PART_CACHE_LIST_FIRST_CAPACITY : 0;
        ok = t->caches.items != NULL;
    }
    if (ok)
        touch_test_init(&t->touch);
    return ok;
}

void part_union_tracer_extra_free(part_union_tracer_t *t)
{
    free(t->second_pocket_marks);
    free(t->first_pocket_marks);
    t->second_pocket_marks = t->first_pocket_marks = NULL;
    t->second_mark_capacity = t->first_mark_capacity = 0;
    free(t->candidates.items);
    free(t->tried.items);
    memset(&t->candidates, 0, sizeof(t->candidates));
    memset(&t->tried, 0, sizeof(t->tried));
    shape_list_free(t->holes, t->hole_count);
    t->holes = NULL;
    t->hole_count = 0;
    t->hole_capacity = 0;
    point_array_free(&t->found);
    part_cache_list_free(&t->caches);
    touch_test_free(&t->touch);
}

int part_union_tracer_aim(part_union_tracer_t *t, const nfp_shape_t *shape, int32_t offset_x,
                          int32_t offset_y, const part_union_piece_t *first,
                          const part_union_piece_t *second, chain_builder_t *builder)
{
    t->shape = shape;
    t->offset_x = offset_x;
    t->offset_y = offset_y;
    t->first = *first;
    t->second = *second;
    t->builder = builder;
    t->distance = builder != NULL ? builder->clearance : 0;
    t->candidates.count = 0;
    const int32_t n1 = first->pockets != NULL ? first->pockets->count : 0;
    const int32_t n2 = second->pockets != NULL ? second->pockets->count : 0;
    if (marks_reset(&t->first_pocket_marks, &t->first_mark_capacity, n1) &&
        marks_reset(&t->second_pocket_marks, &t->second_mark_capacity, n2))
        return 1;
    marks_reset(&t->first_pocket_marks, &t->first_mark_capacity, 0);
    marks_reset(&t->second_pocket_marks, &t->second_mark_capacity, 0);
    return 0;
}

int part_union_mark_pocket(part_union_tracer_t *t, int first_piece, int32_t pocket)
{
    int32_t *marks = first_piece ? t->first_pocket_marks : t->second_pocket_marks;
    const int32_t capacity = first_piece ? t->first_mark_capacity : t->second_mark_capacity;
    if (pocket < 0 || pocket >= capacity)
        return 0;
    marks[pocket] = 1;
    return 1;
}

/* ---- Candidates ------------------------------------------------------------------------------ */

/* The overlap distance plus one: the clearance within which a point counts as lying on a
 * contour. */
static int32_t near_distance(const part_union_tracer_t *t)
{
    return t->distance < INT32_MAX ? t->distance + 1 : INT32_MAX;
}

static point_t in_shape_frame(const part_union_tracer_t *t, point_t p)
{
    point_t q;
    q.x = geom_clamp_coord((int64_t)p.x + t->offset_x);
    q.y = geom_clamp_coord((int64_t)p.y + t->offset_y);
    return q;
}

static int near_shape(const part_union_tracer_t *t, point_t p)
{
    const point_t q = in_shape_frame(t, p);
    return t->shape != NULL && shape_near_point(near_distance(t), t->shape, q.x, q.y);
}

static int near_found_hole(const part_union_tracer_t *t, point_t p)
{
    const point_t q = in_shape_frame(t, p);
    return contours_near_point(t->holes, t->hole_count, near_distance(t), q.x, q.y);
}

/* 1 when the edge's start, or else its end, lies near a hole already found; *point is that
 * end. */
static int end_near_found_hole(const part_union_tracer_t *t, point_t start, point_t end,
                               point_t *point)
{
    if (near_found_hole(t, start)) {
        *point = start;
        return 1;
    }
    *point = end;
    return near_found_hole(t, end);
}

/* 1 when the label names a marked pocket. */
static int label_marked(const part_union_tracer_t *t, uint32_t label)
{
    if (!(label & PART_EDGE_POCKET))
        return 0;
    const uint32_t pocket = PART_UNION_LABEL_POCKET(label);
    if (label & PART_UNION_LABEL_BOTH) {
        const uint32_t second = PART_UNION_LABEL_SECOND_POCKET(label);
        if (second < (uint32_t)t->second_mark_capacity && t->second_pocket_marks[second] != 0)
            return 1;
    }
    if (label & PART_UNION_LABEL_FIRST)
        return pocket < (uint32_t)t->first_mark_capacity && t->first_pocket_marks[pocket] != 0;
    return pocket < (uint32_t)t->second_mark_capacity && t->second_pocket_marks[pocket] != 0;
}

int part_union_collect_candidates(part_union_tracer_t *t)
{
    outline_tracer_t *tr = &t->tracer;
    t->candidates.count = 0;
    for (int32_t l = 0; l < tr->loop_count; l++) {
        tracer_loop_t *loop = &tr->loops[l];
        if (loop->starts_pending)
            tracer_loop_prepare(loop); /* its starts and labels are read below */
        for (int32_t k = 0; k < loop->count && loop->labels != NULL; k++) {
            if (!label_marked(t, (uint32_t)loop->labels[k]))
                continue;
            if (loop->prepared && loop->edges[k].visited != PART_UNION_EDGE_OPEN)
                continue;
            const point_t start = loop->edges[k].head.start;
            const point_t end = loop->edges[(k + 1) % loop->count].head.start;
            if (near_shape(t, start) || near_shape(t, end))
                continue;
            if (!edge_list_push(&t->candidates, loop, k)) {
                t->candidates.count = 0;
                return 0;
            }
        }
    }
    return t->candidates.count > 0;
}

/* ---- Hole search ----------------------------------------------------------------------------- */

static int found_contains(const part_union_tracer_t *t, point_t p)
{
    for (int32_t i = 0; i < t->found.count; i++) {
        if (point_equal(t->found.points[i], p))
            return 1;
    }
    return 0;
}

static int found_add(part_union_tracer_t *t, point_t p)
{
    if (t->found.count == t->found.capacity &&
        !point_array_reserve_step(&t->found, PART_UNION_FIRST_FOUND))
        return 0;
    t->found.points[t->found.count++] = p;
    return 1;
}

/* 1 when a hole was already traced from an edge that starts at p. */
static int edge_start_tried(const part_union_tracer_t *t, point_t p)
{
    for (int32_t i = 0; i < t->tried.count; i++) {
        const part_union_edge_ref_t *r = &t->tried.items[i];
        if (point_equal(r->loop->edges[r->edge].head.start, p))
            return 1;
    }
    return 0;
}

static nfp_hole_t *hole_append(part_union_tracer_t *t)
{
    if (t->hole_count == t->hole_capacity) {
        if (t->hole_capacity > INT32_MAX / 2)
            return NULL;
        const int32_t capacity =
            t->hole_capacity > 0 ? t->hole_capacity * 2 : PART_UNION_FIRST_HOLES;
        nfp_hole_t *holes = (nfp_hole_t *)realloc(t->holes, (size_t)capacity * sizeof(nfp_hole_t));
        if (holes == NULL)
            return NULL;
        memset(holes + t->hole_capacity, 0,
               (size_t)(capacity - t->hole_capacity) * sizeof(nfp_hole_t));
        t->holes = holes;
        t->hole_capacity = capacity;
    }
    return &t->holes[t->hole_count];
}

int part_union_trace_hole(part_union_tracer_t *t, const part_union_edge_ref_t *candidate,
                          const fraction_t *position)
{
    outline_tracer_t *tr = &t->tracer;
    if (!edge_list_push(&t->tried, candidate->loop, candidate->edge))
        return 0;
    tracer_loop_t *loop = candidate->loop;
    if (!loop->prepared)
        tracer_loop_prepare(loop);
    if (!tracer_start_at(tr, loop, &loop->edges[candidate->edge], position))
        return 0;
    if (t->searching && tr->walk_limit == 0)
        tr->walk_limit = tracer_walk_bound(tr);
    if (!tracer_walk(tr)) {
        /* A walk stopped short tells nothing about the hole: the search is abandoned. */
        if (tr->out_of_memory || tr->stopped)
            return 0;
        /* Given up: the walk did not close. Keeping no hole only forbids positions. */
        t->dropped_traces++;
        return 1;
    }
    polygon_t *r = &tr->result;
    int any = 0;
    for (int32_t i = 0; i < tr->mark_count; i++)
        any |= tr->marks[i];
    vertex_filter_t *filter = tr->filter != NULL ? tr->filter : &tr->own_filter;
    vertices_remove_collinear_chained(filter, r, any ? tr->marks : NULL);
    tr->mark_count = 0;
    if (r->count < 3) {
        t->dropped_traces++;
        return 1;
    }
    /* A hole is walked with the union on its right, that is counter-clockwise. A walk that went
     * clockwise ran round the outside of the union: taken as a hole it would free positions at
     * which the pieces overlap. */
    if (r->count > CHAIN_SET_MAX_POINTS || polygon_signed_area(r) <= 0) {
        t->dropped_traces++;
        return 1;
    }
    nfp_hole_t *hole = hole_append(t);
    if (hole == NULL)
        return 0;
    memset(hole, 0, sizeof(*hole));
    hole->contour.points = (point_t *)malloc((size_t)r->count * sizeof(point_t));
    if (hole->contour.points == NULL)
        return 0;
    memcpy(hole->contour.points, r->points, (size_t)r->count * sizeof(point_t));
    hole->contour.point_count = (int16_t)r->count;
    chain_set_reverse_points(&hole->contour);
    nfp_hole_set_box(hole, near_distance(t));
    t->hole_count++; /* owned by the list from here on, freed with it */
    return t->builder == NULL || nfp_hole_chains_build(t->builder, hole);
}

/* 1 when the point at the fraction lies strictly inside none of the cached parts; otherwise 0
 * and *matched is the part that holds it. The part that matched last is tried first. */
static int point_outside_parts(part_union_tracer_t *t, const edge_head_t *edge, const fraction_t *f,
                               int32_t *matched)
{
    part_cache_list_t *caches = &t->caches;
    if (*matched >= 0 && *matched < caches->count &&
        part_contains_edge_point(&caches->items[*matched], edge, f))
        return 0;
    for (int32_t i = 0; i < caches->count; i++) {
        if (i != *matched && part_contains_edge_point(&caches->items[i], edge, f)) {
            *matched = i;
            return 0;
        }
    }
    return 1;
}

typedef struct probe_state_t {
    int32_t matched;  /* the cached part that held the last point */
    int32_t reported; /* the part a probe reported last */
} probe_state_t;

/* One probe at the fraction: 2 a hole starts there, 1 the edge's end (forward) or start
 * (backward) lies inside the part holding the point, so the probes of the edge end; 0 go on. */
static int part_union_probe(part_union_tracer_t *t, const edge_head_t *edge, const fraction_t *f,
                            int backward, probe_state_t *state)
{
    if (point_outside_parts(t, edge, f, &state->matched)) {
        fraction_t further = *f;
        further.num = further.num < further.den ? further.num + 1 : further.num;
        if (!point_outside_parts(t, edge, &further, &state->matched))
            return 0;
        point_t p;
        edge_point_at_fraction(f, edge, &p);
        return near_shape(t, p) || near_found_hole(t, p) ? 0 : 2;
    }
    const int32_t part = state->matched;
    if (part == state->reported)
        return 0;
    state->reported = part;
    const part_side_cache_t *cache = &t->caches.items[part];
    /* The part holds the rest of the edge in the direction of the probes (convex: the point
     * and the far end of the edge inside it), so the edge has nothing left to find. */
    const uint8_t *sides = backward ? cache->start_sides : cache->end_sides;
    for (int32_t i = 0; i < cache->loop->count; i++) {
        if (sides[i] != 1)
            return 0;
    }
    return 1;
}

/* Probes one edge at its odd positions. A trace that keeps no hole ends the edge: the probes
 * after it would walk the same way. Result 1, 0 when memory ran out or the walk was stopped. */
static int probe_one_edge(part_union_tracer_t *t, const part_union_edge_ref_t *c)
{
    tracer_edge_t *e = &c->loop->edges[c->edge];
    if (!part_cache_list_build(&t->caches, &t->tracer, &e->head))
        return 0;
    const double length = sqrt((double)edge_head_dx64(&e->head) * (double)edge_head_dx64(&e->head) +
                               (double)edge_head_dy64(&e->head) * (double)edge_head_dy64(&e->head));
    const int32_t k = part_union_probe_count(length);
    probe_state_t state = {-1, -1};
    for (int32_t round = 1; round <= (k - 1) / 2; round++) {
        int answer = 0;
        for (int backward = 0; backward <= 1 && answer == 0; backward++) {
            fraction_t f;
            part_union_probe_fraction(k, round, backward, &f);
            answer = part_union_probe(t, &e->head, &f, backward, &state);
            const int32_t dropped = t->dropped_traces;
            if (answer == 2 && !part_union_trace_hole(t, c, &f))
                return 0;
            if (t->dropped_traces != dropped)
                answer = 1;
        }
        if (answer == 1)
            break;
    }
    e->visited = PART_UNION_EDGE_DONE;
    return 1;
}

/* 1 when the stop is raised, read at every OUTLINE_TRACER_STOP_STEPS-th candidate edge: the
 * candidates of a pair of many parts are thousands, each tested against every part. */
static int candidates_stopped(part_union_tracer_t *t, int32_t i)
{
    return i % OUTLINE_TRACER_STOP_STEPS == 0 && tracer_stop_raised(&t->tracer);
}

/* Probes every candidate edge left to be probed. Result 1, 0 when memory ran out or the search
 * was stopped. */
static int part_union_probe_edges(part_union_tracer_t *t)
{
    for (int32_t i = 0; i < t->candidates.count; i++) {
        if (candidates_stopped(t, i))
            return 0;
        const part_union_edge_ref_t *c = &t->candidates.items[i];
        if (c->loop->edges[c->edge].visited == PART_UNION_EDGE_TO_PROBE && !probe_one_edge(t, c))
            return 0;
    }
    return 1;
}

/* 1 when the second piece, moved to p and about to move along (dx, dy), touches the first with
 * that step pointing into it, or overlaps it. */
static int blocked_at(part_union_tracer_t *t, point_t p, int32_t dx, int32_t dy)
{
    t->touch.offset_x = p.x;
    t->touch.offset_y = p.y;
    t->touch.step_x = dx;
    t->touch.step_y = dy;
    if (touch_test(&t->touch) || touch_test_both(&t->touch))
        return 1;
    t->cross.fixed = t->first.parts;
    t->cross.moving = t->second.parts;
    t->cross.offset_x = p.x;
    t->cross.offset_y = p.y;
    return part_lists_cross(&t->cross);
}

static int find_holes(part_union_tracer_t *t)
{
    if (t->first.outline == NULL || t->second.outline == NULL || t->first.parts == NULL ||
        t->second.parts == NULL)
        return 1;
    if (!touch_test_set_contours(&t->touch, t->first.outline, t->second.outline))
        return 0;
    for (int32_t i = 0; i < t->candidates.count; i++) {
        if (candidates_stopped(t, i))
            return 0;
        const part_union_edge_ref_t *c = &t->candidates.items[i];
        if (!c->loop->prepared)
            tracer_loop_prepare(c->loop);
        tracer_edge_t *e = &c->loop->edges[c->edge];
        if (e->visited != PART_UNION_EDGE_OPEN)
            continue;
        const point_t start = e->head.start, end = e->head.end;
        point_t near;
        if (t->tried.count > 0 && edge_start_tried(t, start)) {
            if (!found_add(t, start))
                return 0;
            e->visited = PART_UNION_EDGE_DONE;
        } else if (t->hole_count > 0 && end_near_found_hole(t, start, end, &near)) {
            if (!found_add(t, near))
                return 0;
            e->visited = PART_UNION_EDGE_DONE;
        } else if (found_contains(t, start) || found_contains(t, end)) {
            e->visited = PART_UNION_EDGE_TO_PROBE;
        } else if (!blocked_at(t, start, e->head.dx, e->head.dy)) {
            if (!part_union_trace_hole(t, c, NULL))
                return 0;
        } else {
            if (!found_add(t, start))
                return 0;
            e->visited = PART_UNION_EDGE_TO_PROBE;
        }
    }
    return part_union_probe_edges(t);
}

int part_union_find_holes(part_union_tracer_t *t)
{
    outline_tracer_t *tr = &t->tracer;
    hole_list_empty(t);
    t->found.count = 0;
    t->tried.count = 0;
    /* The loops stay as they are for the whole search: the first trace works out their walk
     * bound for all. */
    tr->walk_limit = 0;
    t->searching = 1;
    const int ok = find_holes(t);
    t->searching = 0;
    tr->walk_limit = 0;
    if (!ok)
        hole_list_empty(t);
    return ok;
}
