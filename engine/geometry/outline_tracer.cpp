/*
 * The outline tracer (see outline_tracer.h).
 */
#include "outline_tracer.h"

#include "array_steps.h"
#include "polygon.h"
#include "segment_predicates.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

/* ---- Records ---------------------------------------------------------------------------------- */

static void tracer_grid_free(tracer_grid_t *grid);

/* Candidate lists double from 2. */
static int candidates_push(tracer_candidates_t *list, const tracer_candidate_t *c)
{
    if (list->count >= list->capacity) {
        const int32_t capacity = list->capacity > 0 ? 2 * list->capacity : 2;
        tracer_candidate_t *items =
            (tracer_candidate_t *)realloc(list->items, (size_t)capacity * sizeof(tracer_candidate_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = *c;
    return 1;
}

/* A loop's edges, order and labels share one block, in that order: a union of two large pieces
 * fills hundreds of thousands of loops, and each block is one allocation to make and to free. */
static_assert(sizeof(tracer_edge_t) % alignof(tracer_edge_t *) == 0, "order after the edges");
static_assert(sizeof(tracer_edge_t *) % alignof(int32_t) == 0, "labels after the order");
static const size_t TRACER_LOOP_ENTRY =
    sizeof(tracer_edge_t) + sizeof(tracer_edge_t *) + sizeof(int32_t);

/* The capacity a loop of n edges is given: a multiple of 2 above n below 9, of 8 above that. */
static int64_t loop_capacity_for(int32_t n)
{
    const int32_t step = n < 9 ? 2 : 8;
    return (int64_t)step * (n / step + 1);
}

/* The bytes of a loop block of c entries, rounded up so that a block carved after it from the
 * loop store starts aligned for its edges. */
static size_t loop_block_bytes(size_t c)
{
    const size_t align = alignof(tracer_edge_t);
    return (c * TRACER_LOOP_ENTRY + align - 1) / align * align;
}

/* Points the loop at a block of c entries, the old entries copied over; a block of the loop's
 * own that it leaves is freed. */
static void loop_take_block(tracer_loop_t *loop, char *block, size_t c, int carved)
{
    tracer_edge_t *edges = (tracer_edge_t *)block;
    tracer_edge_t **sorted = (tracer_edge_t **)(block + c * sizeof(tracer_edge_t));
    int32_t *labels = (int32_t *)(block + c * (sizeof(tracer_edge_t) + sizeof(tracer_edge_t *)));
    const size_t old = (size_t)loop->capacity;
    if (loop->edges != NULL) {
        memcpy(edges, loop->edges, old * sizeof(tracer_edge_t));
        memcpy(sorted, loop->sorted, old * sizeof(tracer_edge_t *));
        memcpy(labels, loop->labels, old * sizeof(int32_t));
        if (!loop->carved)
            free(loop->edges);
    }
    loop->edges = edges;
    loop->sorted = sorted;
    loop->labels = labels;
    loop->capacity = (int32_t)c;
    loop->carved = carved;
    loop->prepared = 0; /* the edges have moved */
}

int tracer_loop_reserve(int32_t n, tracer_loop_t *loop)
{
    if (loop->capacity >= n)
        return 1;
    const int64_t wanted = loop_capacity_for(n);
    if (wanted > INT32_MAX)
        return 0;
    char *block = (char *)malloc((size_t)wanted * TRACER_LOOP_ENTRY);
    if (block == NULL)
        return 0;
    loop_take_block(loop, block, (size_t)wanted, 0);
    return 1;
}

/* Loops carved from the store are left empty; the store itself stays. */
static void loop_store_take_back(outline_tracer_t *tracer)
{
    const int32_t n = std::min(tracer->carved_loops, tracer->loop_capacity);
    for (int32_t i = 0; i < n; i++) {
        tracer_loop_t *loop = &tracer->loops[i];
        if (!loop->carved)
            continue;
        loop->edges = NULL;
        loop->sorted = NULL;
        loop->labels = NULL;
        loop->capacity = 0;
        loop->count = 0;
        loop->carved = 0;
        loop->prepared = 0;
        loop->sorted_ready = 0;
        loop->tree_ready = 0;
    }
    tracer->carved_loops = 0;
    tracer->loop_store_used = 0;
}

int tracer_loop_store_reserve(int64_t loops, int64_t edges, outline_tracer_t *tracer)
{
    loop_store_take_back(tracer);
    if (loops < 0 || edges < 0 || loops > INT32_MAX || edges > ((int64_t)1 << 40))
        return 0;
    /* Each loop's capacity is at most 8 entries above its count, its block at most one
     * alignment above that. */
    const int64_t size = (edges + 8 * loops) * (int64_t)TRACER_LOOP_ENTRY +
                         loops * (int64_t)alignof(tracer_edge_t);
    if (size <= tracer->loop_store_size)
        return 1;
    /* Nothing in the old store is kept: it is replaced rather than grown. */
    free(tracer->loop_store);
    tracer->loop_store_size = 0;
    if ((uint64_t)size > SIZE_MAX)
        return 0;
    tracer->loop_store = (char *)malloc((size_t)size);
    if (tracer->loop_store == NULL)
        return 0;
    tracer->loop_store_size = size;
    return 1;
}

int tracer_loop_carve(int32_t n, tracer_loop_t *loop, outline_tracer_t *tracer)
{
    if (loop->capacity >= n)
        return 1;
    const int64_t wanted = loop_capacity_for(n);
    const size_t bytes = loop_block_bytes((size_t)wanted);
    if (wanted > INT32_MAX || tracer->loop_store == NULL ||
        (int64_t)bytes > tracer->loop_store_size - tracer->loop_store_used)
        return tracer_loop_reserve(n, loop);
    loop_take_block(loop, tracer->loop_store + tracer->loop_store_used, (size_t)wanted, 1);
    tracer->loop_store_used += (int64_t)bytes;
    const int32_t place = (int32_t)(loop - tracer->loops) + 1;
    tracer->carved_loops = std::max(tracer->carved_loops, place);
    return 1;
}

/* The loop's storage, not the record. */
static void tracer_loop_free(tracer_loop_t *loop)
{
    if (!loop->carved)
        free(loop->edges); /* with the order and the labels */
    free(loop->ranks);
    box_tree_free(&loop->tree);
}

void tracer_loop_cleanup(tracer_loop_t *loop)
{
    tracer_loop_free(loop);
    memset(loop, 0, sizeof(*loop));
}

int tracer_loops_reserve(int32_t n, outline_tracer_t *tracer)
{
    tracer->loop_tree_loops = 0;
    if (tracer->loop_capacity >= n)
        return 1;
    const int32_t old = tracer->loop_capacity;
    const int32_t step = n < 128 ? 4 : 128;
    const int64_t wanted = (int64_t)step * (n / step + 1);
    if (wanted > INT32_MAX || tracer_stop_raised(tracer))
        return 0;
    /* The loops of two pieces of a thousand parts each are millions: a zero-filled block comes
     * from the system already clear, where clearing grown storage took a pass over gigabytes.
     * The records are moved bitwise, as a reallocation would. */
    tracer_loop_t *loops = (tracer_loop_t *)calloc((size_t)wanted, sizeof(tracer_loop_t));
    if (loops == NULL)
        return 0;
    if (old > 0)
        memcpy((void *)loops, (const void *)tracer->loops, (size_t)old * sizeof(tracer_loop_t));
    free(tracer->loops);
    tracer->loops = loops;
    tracer->loop_capacity = (int32_t)wanted;
    int32_t c1 = old;
    if (!array_reserve_multiple((void **)&tracer->order, &c1, n, step, sizeof(tracer_loop_t *)))
        return 0;
    return 1;
}

int outline_tracer_init(outline_tracer_t *tracer)
{
    memset(tracer, 0, sizeof(*tracer));
    vertex_filter_init(&tracer->own_filter);
    tracer->filter = &tracer->own_filter;
    int ok = tracer_loops_reserve(2, tracer);
    for (int32_t i = 0; ok && i < 2; i++)
        ok = tracer_loop_reserve(255, &tracer->loops[i]);
    ok = ok && polygon_reserve(&tracer->result, 255, 256) &&
         array_reserve_multiple((void **)&tracer->marks, &tracer->mark_capacity, 255, 256, sizeof(int32_t)) &&
         array_reserve_multiple((void **)&tracer->ahead.items, &tracer->ahead.capacity, 31, 32,
                                sizeof(tracer_candidate_t)) &&
         array_reserve_multiple((void **)&tracer->right.items, &tracer->right.capacity, 31, 32,
                                sizeof(tracer_candidate_t));
    return ok;
}

void outline_tracer_release(outline_tracer_t *tracer)
{
    for (int32_t i = 0; i < tracer->loop_capacity; i++)
        tracer_loop_free(&tracer->loops[i]);
    free(tracer->loops);
    free(tracer->order);
    free(tracer->loop_store);
    tracer->loops = NULL;
    tracer->order = NULL;
    tracer->loop_store = NULL;
    tracer->loop_store_size = 0;
    tracer->loop_store_used = 0;
    tracer->carved_loops = 0;
    tracer->loop_count = 0;
    tracer->loop_capacity = 0;
}

void outline_tracer_cleanup(outline_tracer_t *tracer)
{
    outline_tracer_release(tracer);
    polygon_free(&tracer->copy);
    polygon_free(&tracer->result);
    free(tracer->marks);
    free(tracer->found);
    free(tracer->tree_places);
    free(tracer->tree_found);
    free(tracer->tree_seen);
    free(tracer->edge_seen);
    box_tree_free(&tracer->loop_tree);
    free(tracer->loop_boxes);
    key_sort_free(&tracer->loop_sort);
    free(tracer->loop_points);
    box_tree_free(&tracer->edge_tree);
    free(tracer->edge_tree_first);
    free(tracer->edge_tree_edges);
    free(tracer->edge_tree_places);
    free(tracer->edge_tree_found);
    free(tracer->edge_tree_seen);
    free(tracer->edge_tree_runs);
    free(tracer->edge_tree_ways);
    free(tracer->edge_tree_prepared);
    free(tracer->ahead.items);
    free(tracer->right.items);
    tracer_grid_free(tracer->grid);
    vertex_filter_free(&tracer->own_filter);
    memset(tracer, 0, sizeof(*tracer));
}

outline_tracer_t *outline_tracer_create(void)
{
    outline_tracer_t *tracer = (outline_tracer_t *)malloc(sizeof(outline_tracer_t));
    if (tracer == NULL)
        return NULL;
    if (!outline_tracer_init(tracer)) {
        outline_tracer_free(tracer);
        return NULL;
    }
    return tracer;
}

void outline_tracer_free(outline_tracer_t *tracer)
{
    if (tracer == NULL)
        return;
    outline_tracer_cleanup(tracer);
    free(tracer);
}

/* ---- Loops ------------------------------------------------------------------------------------ */

int tracer_loop_from_polygon(tracer_loop_t *loop, const polygon_t *polygon)
{
    const int32_t n = polygon->count;
    if (!tracer_loop_reserve(n, loop))
        return 0;
    for (int32_t i = 0; i < n; i++)
        loop->edges[i].head.start = polygon->points[i];
    loop->count = n;
    loop->prepared = 0;
    loop->points = NULL;
    loop->starts_pending = 0;
    /* The box from the points: the order of the loops and the box tests rely on it. */
    loop->min_x = loop->min_y = INT32_MAX;
    loop->max_x = loop->max_y = INT32_MIN;
    for (int32_t i = 0; i < n; i++) {
        const point_t p = polygon->points[i];
        loop->min_x = p.x < loop->min_x ? p.x : loop->min_x;
        loop->min_y = p.y < loop->min_y ? p.y : loop->min_y;
        loop->max_x = p.x > loop->max_x ? p.x : loop->max_x;
        loop->max_y = p.y > loop->max_y ? p.y : loop->max_y;
    }
    return 1;
}

int tracer_loop_to_polygon(const tracer_loop_t *loop, polygon_t *polygon)
{
    if (!polygon_reserve(polygon, loop->count, 32))
        return 0;
    for (int32_t i = 0; i < loop->count; i++)
        polygon->points[i] = loop->points != NULL ? loop->points[i] : loop->edges[i].head.start;
    polygon->count = loop->count;
    polygon->min_x = loop->min_x;
    polygon->min_y = loop->min_y;
    polygon->max_x = loop->max_x;
    polygon->max_y = loop->max_y;
    return 1;
}

/* Edges and loops are both ordered by their box minimum; ties by place, so that two traces of
 * one input take the same path. A strict total order: any sort gives the same sequence. */
static bool edge_before(const tracer_edge_t *a, const tracer_edge_t *b)
{
    if (a->head.min_x != b->head.min_x)
        return a->head.min_x < b->head.min_x;
    if (a->head.min_y != b->head.min_y)
        return a->head.min_y < b->head.min_y;
    return a < b;
}

static bool loop_before(const tracer_loop_t *a, const tracer_loop_t *b)
{
    if (a->min_x != b->min_x)
        return a->min_x < b->min_x;
    if (a->min_y != b->min_y)
        return a->min_y < b->min_y;
    return a < b;
}

/* The edge order of a prepared loop, derived on its first use: most loops of a union are only
 * ever searched by their points (offer_loop), which needs no order. */
static void loop_sort_edges(tracer_loop_t *loop)
{
    if (loop->sorted_ready)
        return;
    const int32_t n = loop->count;
    for (int32_t i = 0; i < n; i++)
        loop->sorted[i] = &loop->edges[i];
    std::sort(loop->sorted, loop->sorted + n, edge_before);
    loop->sorted_ready = 1;
}

void tracer_loop_prepare(tracer_loop_t *loop)
{
    const int32_t n = loop->count;
    if (loop->starts_pending) {
        /* Each record written once, whole, from the points: the records of a loop first met by
         * the walk are mostly out of cache, and a second pass over them would wait for them
         * again. */
        const point_t *points = loop->points;
        tracer_edge_t *edges = loop->edges;
        for (int32_t i = 0; i < n; i++) {
            const int32_t k = i + 1 < n ? i + 1 : 0;
            edge_set_points(&edges[i].head, points[i], points[k]);
            edges[i].visited = 0;
            edges[i].next = &edges[k];
        }
        if (loop->starts_pending == 2)
            memset(loop->labels, 0, (size_t)n * sizeof(int32_t));
        loop->starts_pending = 0;
    } else {
        for (int32_t i = 0; i < n; i++) {
            tracer_edge_t *e = &loop->edges[i];
            e->next = &loop->edges[i + 1 < n ? i + 1 : 0];
            e->head.end = e->next->head.start;
            edge_update_head(&e->head);
            e->visited = 0;
        }
    }
    loop->prepared = 1;
    loop->sorted_ready = 0;
    loop->tree_ready = 0;
    if (n < OUTLINE_TRACER_TREE_EDGES)
        return;
    loop_sort_edges(loop);
    if (
        !array_reserve_multiple((void **)&loop->ranks, &loop->rank_capacity, n, 64, sizeof(int32_t)) ||
        !box_tree_build_heads(&loop->tree, loop->edges, n, sizeof(tracer_edge_t)))
        return;
    for (int32_t k = 0; k < n; k++)
        loop->ranks[loop->sorted[k] - loop->edges] = k;
    loop->tree_ready = 1;
}

/* The loop tree over the loops' boxes (their reach boxes with use_reach), clustered in the
 * plane: the loops in their order lie side by side along x only, and a tree in that order has
 * unions as tall as the whole union that nearly every query enters. A query's items map back to
 * places in the order through tree_places. Without memory there is no tree (loop_tree_loops 0). */
static void loop_tree_build(outline_tracer_t *tracer)
{
    tracer->loop_tree_loops = 0;
    tracer->edge_tree_ready = 0;
    tracer->edge_tree_tried = 0;
    tracer->loop_tree_idle = 0;
    const int32_t n = tracer->loop_count;
    const int reach = tracer->use_reach;
    if (n < OUTLINE_TRACER_TREE_LOOPS || tracer->self_mode ||
        !array_reserve_multiple((void **)&tracer->loop_boxes, &tracer->loop_box_capacity, n, 256,
                                sizeof(tree_box_t)) ||
        !array_reserve_multiple((void **)&tracer->tree_places, &tracer->tree_place_capacity, n, 256,
                                sizeof(int32_t)) ||
        !array_reserve_multiple((void **)&tracer->tree_found, &tracer->tree_found_capacity, n, 256,
                                sizeof(int32_t)) ||
        !array_reserve_multiple((void **)&tracer->tree_seen, &tracer->tree_seen_capacity,
                                (n + 63) / 64, 64, sizeof(uint64_t)))
        return;
    memset(tracer->tree_seen, 0, (size_t)((n + 63) / 64) * sizeof(uint64_t));
    for (int32_t i = 0; i < n; i++) {
        const tracer_loop_t *loop = tracer->order[i];
        tree_box_t *box = &tracer->loop_boxes[i];
        box->min_x = reach ? loop->reach_min_x : loop->min_x;
        box->min_y = reach ? loop->reach_min_y : loop->min_y;
        box->max_x = reach ? loop->reach_max_x : loop->max_x;
        box->max_y = reach ? loop->reach_max_y : loop->max_y;
    }
    if (box_tree_build_clustered(&tracer->loop_tree, tracer->loop_boxes, n, tracer->tree_places,
                                 &tracer->loop_sort))
        tracer->loop_tree_loops = n;
}

void tracer_sort_loops(outline_tracer_t *tracer)
{
    const int32_t n = tracer->loop_count;
    if (n > 1 && key_sort_reserve(&tracer->loop_sort, n)) {
        /* The loop_before order: the box minimum as one key, min_x above min_y, each offset to
         * unsigned; the stable sort keeps loops of one minimum in their array order. */
        key_sort_t *sort = &tracer->loop_sort;
        for (int32_t i = 0; i < n; i++) {
            const tracer_loop_t *loop = &tracer->loops[i];
            sort->keys[i] = (uint64_t)((uint32_t)loop->min_x ^ 0x80000000u) << 32 |
                            ((uint32_t)loop->min_y ^ 0x80000000u);
            sort->items[i] = i;
        }
        key_sort_run(sort, n);
        for (int32_t i = 0; i < n; i++)
            tracer->order[i] = &tracer->loops[sort->items[i]];
    } else {
        for (int32_t i = 0; i < n; i++)
            tracer->order[i] = &tracer->loops[i];
        if (n > 1)
            std::sort(tracer->order, tracer->order + n, loop_before);
    }
    loop_tree_build(tracer);
}

/* ---- Walk ------------------------------------------------------------------------------------- */

static int heads_meet(const edge_head_t *a, const edge_head_t *b)
{
    return a->min_x <= b->max_x && b->min_x <= a->max_x && a->min_y <= b->max_y && b->min_y <= a->max_y;
}

/* Appends a point and its mark. */
static int result_push(outline_tracer_t *tracer, point_t p, int32_t mark)
{
    polygon_t *r = &tracer->result;
    if (!polygon_reserve(r, r->count + 1, 256) ||
        !array_reserve_multiple((void **)&tracer->marks, &tracer->mark_capacity, r->count + 1, 256,
                                sizeof(int32_t)))
        return 0;
    r->points[r->count++] = p;
    tracer->marks[tracer->mark_count++] = mark;
    return 1;
}

int tracer_start(outline_tracer_t *tracer)
{
    tracer->result.count = 0;
    tracer->mark_count = 0;
    tracer->current_edge = NULL;
    if (tracer->loop_count <= 0)
        return 0;
    const int32_t x0 = tracer->order[0]->min_x;
    for (int32_t i = 0; i < tracer->loop_count && tracer->order[i]->min_x == x0; i++) {
        if (!tracer->order[i]->prepared)
            tracer_loop_prepare(tracer->order[i]);
        loop_sort_edges(tracer->order[i]);
    }
    tracer_edge_t *best = NULL;
    tracer_loop_t *best_loop = NULL;
    for (int32_t l = 0; l < tracer->loop_count && tracer->order[l]->min_x == x0; l++) {
        tracer_loop_t *loop = tracer->order[l];
        for (int32_t i = 0; i < loop->count && loop->sorted[i]->head.min_x == x0; i++) {
            tracer_edge_t *e = loop->sorted[i];
            const edge_head_t *h = &e->head;
            if (h->start.x != x0)
                continue;
            int take = best == NULL || h->start.y > best->head.start.y;
            if (!take && point_equal(h->start, best->head.start)) {
                const edge_head_t *b = &best->head;
                const int side = edge_point_side(b, h->end);
                if (side == 2)
                    take = 1;
                else if (side == 0 && b->dx != 0)
                    take = h->end.x > b->end.x;
                else if (side == 0)
                    take = h->end.y > h->start.y && (b->end.y <= b->start.y || h->end.y > b->end.y);
            }
            if (take) {
                best = e;
                best_loop = loop;
            }
        }
    }
    if (best == NULL)
        return 0;
    tracer->current_edge = best;
    tracer->current_loop = best_loop;
    tracer->current_position.num = 0;
    tracer->current_position.den = 1;
    best->visited = 1;
    return result_push(tracer, best->head.start, 0);
}

/* 1 when candidate c leaves more counter-clockwise than the chosen one: its end lies to the left
 * of the chosen edge's line, or on it and farther along. */
static int more_counter_clockwise(const tracer_candidate_t *c, const tracer_candidate_t *chosen)
{
    const edge_head_t *a = &chosen->edge->head, *b = &c->edge->head;
    const int side = edge_point_side(a, b->end);
    if (side != 0)
        return side == 2;
    const int64_t dx = edge_head_dx64(a), dy = edge_head_dy64(a);
    return geom_dot((int64_t)b->end.x - a->end.x, (int64_t)b->end.y - a->end.y, dx, dy) > 0;
}

static const tracer_candidate_t *most_counter_clockwise(const tracer_candidates_t *list)
{
    const tracer_candidate_t *chosen = &list->items[0];
    for (int32_t i = 1; i < list->count; i++) {
        if (more_counter_clockwise(&list->items[i], chosen))
            chosen = &list->items[i];
    }
    return chosen;
}

/* An ahead candidate at crossing position `crossing`: the list keeps only the nearest. */
static int ahead_offer(outline_tracer_t *tracer, const tracer_candidate_t *c)
{
    tracer_candidates_t *ahead = &tracer->ahead;
    if (ahead->count > 0) {
        const int order = clib_fraction_compare(&c->crossing, &ahead->items[0].crossing);
        if (order > 0)
            return 1;
        if (order < 0)
            ahead->count = 0;
    }
    return candidates_push(ahead, c);
}

/* What a walk step learns while it offers edges: the current edge, its deltas and how far the
 * best collinear continuation reaches along it. */
typedef struct gather_step_t {
    tracer_edge_t *current;
    const edge_head_t *e;
    int64_t ex, ey;
    geom_wide_t same_reach;
} gather_step_t;

/* Offers one edge of a searched loop as a continuation of the current edge: a crossing that
 * leaves to the left, a collinear edge running on, or a right turn at the current end. Edges
 * whose boxes do not meet the current one's offer nothing. Result 0 when memory ran out. */
static int offer_edge(outline_tracer_t *tracer, gather_step_t *step, tracer_loop_t *loop,
                      tracer_edge_t *edge)
{
    const edge_head_t *e = step->e, *f = &edge->head;
    const int64_t ex = step->ex, ey = step->ey;
    const fraction_t at_end = {1, 1}, at_start = {0, 1};
    if (edge == step->current || edge == step->current->next || !heads_meet(e, f))
        return 1;
    tracer_candidate_t c;
    c.loop = loop;
    c.edge = edge;
    const int side = edge_point_side(e, f->end);
    const int64_t fx = edge_head_dx64(f), fy = edge_head_dy64(f);
    if (geom_cross(ex, ey, fx, fy) == 0) {
        /* Parallel: only a collinear edge running on past the current end counts. */
        if (side != 0 || tracer->ahead.count > 0)
            return 1;
        const geom_wide_t starts = geom_dot((int64_t)f->start.x - e->end.x,
                                            (int64_t)f->start.y - e->end.y, ex, ey);
        const geom_wide_t reach = geom_dot((int64_t)f->end.x - e->start.x,
                                           (int64_t)f->end.y - e->start.y, ex, ey);
        const geom_wide_t beyond = geom_dot((int64_t)f->end.x - e->end.x,
                                            (int64_t)f->end.y - e->end.y, ex, ey);
        if (starts > 0 || beyond <= 0 || (tracer->same_edge != NULL && reach < step->same_reach))
            return 1;
        tracer->same_edge = edge;
        tracer->same_loop = loop;
        point_edge_fraction(e->end, &tracer->same_position, f);
        step->same_reach = reach;
    } else if (side == 1) {
        if (tracer->same_edge == NULL && tracer->ahead.count == 0 && point_equal(f->start, e->end)) {
            c.position = at_start;
            c.crossing = at_end;
            if (!candidates_push(&tracer->right, &c))
                return 0;
        }
    } else if (side == 2) {
        if (point_equal(f->start, e->end)) {
            c.position = at_start;
            c.crossing = at_end;
        } else {
            fraction_t u, t;
            if (!edges_cross_params(&u, e, f, &t) ||
                clib_fraction_compare(&t, &tracer->current_position) <= 0)
                return 1;
            c.position = u;
            c.crossing = t;
        }
        if (!ahead_offer(tracer, &c))
            return 0;
    }
    return 1;
}

/* Replaces the n items of found by their keys, ascending. The keys are distinct: set as bits
 * in seen and read back from the words they span, which are left clear again, they come out
 * sorted without a comparison sort's guesses. */
static void sort_by_bits(uint64_t *seen, const int32_t *keys, int32_t *found, int32_t n)
{
    int32_t low = INT32_MAX, high = -1;
    for (int32_t k = 0; k < n; k++) {
        const int32_t key = keys[found[k]];
        seen[key >> 6] |= (uint64_t)1 << (key & 63);
        low = std::min(low, key >> 6);
        high = std::max(high, key >> 6);
    }
    int32_t sorted = 0;
    for (int32_t w = low; w <= high; w++) {
        uint64_t word = seen[w];
        seen[w] = 0;
        for (; word != 0; word &= word - 1)
            found[sorted++] = w * 64 + __builtin_ctzll(word);
    }
    assert(sorted == n);
}

/* Queries that find this many edges or more are put in order through their bits. */
#define FOUND_SORT_BY_BITS 48

/* The ranks of the loop's edges whose boxes meet the box into tracer->found, ascending: the edges
 * a scan of the sorted edges would not skip, in the order it meets them. Result 0 when memory
 * ran out. */
static int find_near_edges(outline_tracer_t *tracer, const tracer_loop_t *loop, const edge_head_t *e)
{
    tracer->found_count = 0;
    if (!array_reserve_multiple((void **)&tracer->found, &tracer->found_capacity, loop->tree.count,
                                64, sizeof(int32_t)))
        return 0;
    const int32_t words = (loop->count + 63) / 64;
    if (tracer->edge_seen_capacity < words) {
        if (!array_reserve_multiple((void **)&tracer->edge_seen, &tracer->edge_seen_capacity, words,
                                    64, sizeof(uint64_t)))
            return 0;
        memset(tracer->edge_seen, 0, (size_t)tracer->edge_seen_capacity * sizeof(uint64_t));
    }
    int32_t *found = tracer->found;
    const int32_t n = box_tree_collect(&loop->tree, e->min_x, e->min_y, e->max_x, e->max_y, found);
    tracer->found_count = n;
    if (n < FOUND_SORT_BY_BITS) {
        for (int32_t k = 0; k < n; k++)
            found[k] = loop->ranks[found[k]];
        std::sort(found, found + n);
        return 1;
    }
    /* Along a long grown outline whose edges crowd one another (a finely pinked edge grown by
     * far more than its teeth) a query finds hundreds of edges at every step, and sorting them
     * took more time than the walk. */
    sort_by_bits(tracer->edge_seen, loop->ranks, found, n);
    return 1;
}

/* Where a point lies against the box, one bit per side it lies beyond: the box of an edge meets
 * the box unless both its ends lie beyond one side, that is unless their codes share a bit. */
static inline int32_t point_outcode(point_t p, const tree_box_t *box)
{
    return (int32_t)(p.x < box->min_x) | (int32_t)(p.x > box->max_x) << 1 |
           (int32_t)(p.y < box->min_y) << 2 | (int32_t)(p.y > box->max_y) << 3;
}

/* The point that starts a loop's edge i (i below its count). */
static inline point_t loop_point(const tracer_loop_t *loop, int32_t i)
{
    return loop->points != NULL ? loop->points[i] : loop->edges[i].head.start;
}

/* Offers the given edges of a loop of fewer than OUTLINE_TRACER_TREE_EDGES edges (count of
 * them, in their loop order, at least one) in the order of the loop's sorted edges, the loop
 * prepared first. Result 0 when memory ran out. */
static int offer_near_edges(outline_tracer_t *tracer, gather_step_t *step, tracer_loop_t *loop,
                            tracer_edge_t **near, int32_t count)
{
    if (!loop->prepared)
        tracer_loop_prepare(loop);
    for (int32_t i = 1; i < count; i++) {
        tracer_edge_t *edge = near[i];
        int32_t j = i - 1;
        for (; j >= 0 && edge_before(edge, near[j]); j--)
            near[j + 1] = near[j];
        near[j + 1] = edge;
    }
    for (int32_t i = 0; i < count; i++)
        if (!offer_edge(tracer, step, loop, near[i]))
            return 0;
    return 1;
}

/* Offers the edges of a loop of fewer than OUTLINE_TRACER_TREE_EDGES edges whose boxes meet the
 * current edge's, in the loop's edge order: the edges its sorted scan would offer to any effect
 * (offer_edge passes over the others), in that scan's order. They are found from the loop's
 * points, so a loop none of whose edges meet the box is not prepared. Result 0 when memory ran
 * out. */
static int offer_short_loop(outline_tracer_t *tracer, gather_step_t *step, tracer_loop_t *loop)
{
    const edge_head_t *e = step->e;
    tracer_edge_t *near[OUTLINE_TRACER_TREE_EDGES];
    int32_t codes[OUTLINE_TRACER_TREE_EDGES + 1];
    int32_t count = 0;
    const int32_t n = loop->count;
    if (n == 0)
        return 1;
    const tree_box_t box = {e->min_x, e->min_y, e->max_x, e->max_y};
    /* Each point's code once, then each edge from its two ends' codes, without branches: which
     * edges of a loop meet follows no pattern a branch could learn. */
    if (loop->points != NULL) {
        const point_t *points = loop->points;
        for (int32_t i = 0; i < n; i++)
            codes[i] = point_outcode(points[i], &box);
        codes[n] = point_outcode(points[0], &box);
    } else {
        for (int32_t i = 0; i < n; i++)
            codes[i] = point_outcode(loop->edges[i].head.start, &box);
        codes[n] = point_outcode(loop->edges[0].head.start, &box);
    }
    /* Edges that cannot lie on the outline are never its continuation: with use_reach they are
     * not offered. */
    const uint64_t reach = tracer->use_reach ? loop->reach_edges : ~(uint64_t)0;
    for (int32_t i = 0; i < n; i++) {
        near[count] = &loop->edges[i];
        count += (int32_t)((codes[i] & codes[i + 1]) == 0) & (int32_t)(reach >> i);
    }
    if (count == 0) {
        tracer->loop_tree_idle++;
        return 1;
    }
    return offer_near_edges(tracer, step, loop, near, count);
}

/* 0 when the loop offers no edge to the current edge e: outside self mode the current loop and
 * a loop whose box does not meet e's, with use_reach a loop whose reach box does not. */
static inline int loop_may_offer(const outline_tracer_t *tracer, const tracer_loop_t *loop,
                                 const edge_head_t *e)
{
    if (!tracer->self_mode && (loop == tracer->current_loop || loop->max_x < e->min_x ||
                               loop->min_x > e->max_x || loop->max_y < e->min_y ||
                               loop->min_y > e->max_y))
        return 0;
    return !tracer->use_reach || !(loop->reach_max_x < e->min_x || loop->reach_min_x > e->max_x ||
                                   loop->reach_max_y < e->min_y || loop->reach_min_y > e->max_y);
}

/* Offers the edges of one loop whose boxes meet the current edge's (a loop_may_offer refuses
 * offers none). Result 0 when memory ran out. */
static int offer_loop(outline_tracer_t *tracer, gather_step_t *step, tracer_loop_t *loop)
{
    const edge_head_t *e = step->e;
    if (!loop_may_offer(tracer, loop, e)) {
        tracer->loop_tree_idle++;
        return 1;
    }
    if (loop->count < OUTLINE_TRACER_TREE_EDGES && !tracer->scan_every_edge)
        return offer_short_loop(tracer, step, loop);
    if (!loop->prepared)
        tracer_loop_prepare(loop);
    if (loop->tree_ready && !tracer->scan_every_edge) {
        if (!find_near_edges(tracer, loop, e))
            return 0;
        for (int32_t k = 0; k < tracer->found_count; k++) {
            if (!offer_edge(tracer, step, loop, loop->sorted[tracer->found[k]]))
                return 0;
        }
        return 1;
    }
    loop_sort_edges(loop);
    for (int32_t i = 0; i < loop->count; i++) {
        tracer_edge_t *edge = loop->sorted[i];
        if (edge->head.min_x > e->max_x)
            break;
        if (!offer_edge(tracer, step, loop, edge))
            return 0;
    }
    return 1;
}

static int use_loop_tree(const outline_tracer_t *tracer)
{
    return !tracer->self_mode && !tracer->scan_every_edge && tracer->loop_tree_loops > 0 &&
           tracer->loop_tree_loops == tracer->loop_count;
}

/* Offers the loops whose boxes meet the current edge's, found in the loop tree, in their order:
 * the loops the scan of the order offers to any effect, in its order. Result 0 when memory ran
 * out. */
static int offer_tree_loops(outline_tracer_t *tracer, gather_step_t *step)
{
    const edge_head_t *e = step->e;
    /* Tree items in the order's places, ascending, as the scan of the order would meet them.
     * The found list holds every loop (loop_tree_build reserved it). */
    int32_t *found = tracer->tree_found;
    const int32_t n = box_tree_collect(&tracer->loop_tree, e->min_x, e->min_y, e->max_x, e->max_y, found);
    sort_by_bits(tracer->tree_seen, tracer->tree_places, found, n);
    /* The loops lie apart in memory and most are met only a few times per walk: each loop
     * record is fetched two loops ahead and its edges one loop ahead. */
    tracer_loop_t **order = tracer->order;
    if (n > 0)
        __builtin_prefetch(order[found[0]]);
    if (n > 1)
        __builtin_prefetch(order[found[1]]);
    for (int32_t k = 0; k < n; k++) {
        if (k + 2 < n)
            __builtin_prefetch(order[found[k + 2]]);
        if (k + 1 < n) {
            const tracer_loop_t *next = order[found[k + 1]];
            if (next->points != NULL) {
                const point_t *p = next->points;
                __builtin_prefetch(p);
                __builtin_prefetch(p + next->count - 1);
            } else {
                const char *edges = (const char *)next->edges;
                const size_t bytes = (size_t)next->count * sizeof(tracer_edge_t);
                for (size_t b = 0; b < bytes; b += 64)
                    __builtin_prefetch(edges + b);
            }
        }
        if (!offer_loop(tracer, step, order[found[k]]))
            return 0;
    }
    return 1;
}

/* The edges of a loop of fewer than OUTLINE_TRACER_TREE_EDGES edges that a step may offer, one
 * bit per edge. */
static uint64_t loop_offered_edges(const outline_tracer_t *tracer, const tracer_loop_t *loop)
{
    const uint64_t all = ((uint64_t)1 << loop->count) - 1;
    return tracer->use_reach ? loop->reach_edges & all : all;
}

/* The items of the edge tree that stand for a loop: one per edge it may offer while it is short,
 * else one for the whole loop. */
static int32_t edge_tree_loop_items(const outline_tracer_t *tracer, const tracer_loop_t *loop)
{
    return loop->count < OUTLINE_TRACER_TREE_EDGES
               ? __builtin_popcountll(loop_offered_edges(tracer, loop))
               : 1;
}

/* Builds the edge tree (see outline_tracer_t) over the loops in the loop array. Result 1, 0 when
 * memory ran out, the items would be too many or the stop was raised (the walk then keeps to the
 * loop tree, and sees the stop at its next look). */
static int edge_tree_build(outline_tracer_t *tracer)
{
    tracer->edge_tree_tried = 1;
    const int32_t n = tracer->loop_count;
    if (n > INT32_MAX - 1024)
        return 0;
    /* The loop records and their points are read in the array's order, one after another: in
     * the loop order they lie scattered over gigabytes. Each loop's keys start where its place
     * in the order puts them. */
    int32_t *place_of = (int32_t *)malloc((size_t)(n > 0 ? n : 1) * sizeof(int32_t));
    if (place_of == NULL ||
        !array_reserve_multiple((void **)&tracer->edge_tree_first, &tracer->edge_tree_first_capacity,
                                n + 1, 256, sizeof(int32_t))) {
        free(place_of);
        return 0;
    }
    int32_t *first = tracer->edge_tree_first;
    for (int32_t i = 0; i < n; i++)
        place_of[tracer->order[i] - tracer->loops] = i;
    for (int32_t l = 0; l < n; l++)
        first[place_of[l]] = edge_tree_loop_items(tracer, &tracer->loops[l]);
    int64_t items = 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t count = first[i];
        first[i] = (int32_t)std::min<int64_t>(items, INT32_MAX);
        items += count;
    }
    if (items > INT32_MAX - 1024 || tracer_stop_raised(tracer)) {
        free(place_of);
        return 0;
    }
    const int32_t m = (int32_t)items, words = (m + 63) / 64;
    first[n] = m;
    tree_box_t *boxes = (tree_box_t *)malloc((size_t)(m > 0 ? m : 1) * sizeof(tree_box_t));
    uint8_t *key_ways = (uint8_t *)malloc((size_t)(m > 0 ? m : 1));
    if (boxes == NULL || key_ways == NULL ||
        !array_reserve_multiple((void **)&tracer->edge_tree_ways, &tracer->edge_tree_way_capacity,
                                m, 256, sizeof(uint8_t)) ||
        !array_reserve_multiple((void **)&tracer->edge_tree_prepared,
                                &tracer->edge_tree_prepared_capacity, words, 64, sizeof(uint64_t)) ||
        !array_reserve_multiple((void **)&tracer->edge_tree_edges, &tracer->edge_tree_edge_capacity,
                                m, 256, sizeof(uint8_t)) ||
        !array_reserve_multiple((void **)&tracer->edge_tree_places,
                                &tracer->edge_tree_place_capacity, m, 256, sizeof(int32_t)) ||
        !array_reserve_multiple((void **)&tracer->edge_tree_found, &tracer->edge_tree_found_capacity,
                                m, 256, sizeof(int32_t)) ||
        !array_reserve_multiple((void **)&tracer->edge_tree_seen, &tracer->edge_tree_seen_capacity,
                                words, 64, sizeof(uint64_t))) {
        free(boxes);
        free(key_ways);
        free(place_of);
        return 0;
    }
    memset(tracer->edge_tree_seen, 0, (size_t)words * sizeof(uint64_t));
    memset(tracer->edge_tree_prepared, 0, (size_t)words * sizeof(uint64_t));
    for (int32_t l = 0; l < n; l++) {
        const tracer_loop_t *loop = &tracer->loops[l];
        /* Millions of loops take a while: the stop is read between blocks of them. */
        if (l % OUTLINE_TRACER_CLEAR_BLOCK == OUTLINE_TRACER_CLEAR_BLOCK - 1 &&
            tracer_stop_raised(tracer)) {
            free(boxes);
            free(key_ways);
            free(place_of);
            return 0;
        }
        int32_t k = first[place_of[l]];
        if (loop->count >= OUTLINE_TRACER_TREE_EDGES) {
            const int reach = tracer->use_reach;
            boxes[k].min_x = reach ? loop->reach_min_x : loop->min_x;
            boxes[k].min_y = reach ? loop->reach_min_y : loop->min_y;
            boxes[k].max_x = reach ? loop->reach_max_x : loop->max_x;
            boxes[k].max_y = reach ? loop->reach_max_y : loop->max_y;
            key_ways[k] = EDGE_TREE_WHOLE;
            tracer->edge_tree_edges[k] = EDGE_TREE_WHOLE_LOOP;
            continue;
        }
        for (uint64_t bits = loop_offered_edges(tracer, loop); bits != 0; bits &= bits - 1) {
            const int32_t i = __builtin_ctzll(bits);
            const point_t a = loop_point(loop, i), b = loop_point(loop, i + 1 < loop->count ? i + 1 : 0);
            boxes[k].min_x = std::min(a.x, b.x);
            boxes[k].min_y = std::min(a.y, b.y);
            boxes[k].max_x = std::max(a.x, b.x);
            boxes[k].max_y = std::max(a.y, b.y);
            key_ways[k] = (uint8_t)((a.x > b.x ? EDGE_TREE_FROM_MAX_X : 0) |
                                    (a.y > b.y ? EDGE_TREE_FROM_MAX_Y : 0));
            tracer->edge_tree_edges[k++] = (uint8_t)i;
        }
    }
    free(place_of);
    const int built = box_tree_build_clustered(&tracer->edge_tree, boxes, m,
                                               tracer->edge_tree_places, &tracer->loop_sort);
    for (int32_t i = 0; built && i < m; i++)
        tracer->edge_tree_ways[i] = key_ways[tracer->edge_tree_places[i]];
    free(boxes);
    free(key_ways);
    tracer->edge_tree_ready = built;
    tracer->edge_tree_reach = tracer->use_reach;
    return built;
}

/* 1 when a step offers through the edge tree, which it builds first once the loop tree has
 * handed the walks OUTLINE_TRACER_EDGE_TREE_IDLE idle loops per loop (the loop tree in use). */
static int use_edge_tree(outline_tracer_t *tracer)
{
    if (tracer->edge_tree_ready)
        return tracer->edge_tree_reach == tracer->use_reach;
    return !tracer->edge_tree_tried &&
           (tracer->edge_tree_at_once ||
            tracer->loop_tree_idle > OUTLINE_TRACER_EDGE_TREE_IDLE * (int64_t)tracer->loop_count) &&
           edge_tree_build(tracer);
}

/* The place in the loop order of the loop holding key, at or after place l (first[l] at most
 * key): the keys of a query come in ascending order and mostly lie a few loops apart, so the
 * search runs forward from the last loop in steps that double before it halves them. */
static int32_t edge_tree_loop_of(const int32_t *first, int32_t loops, int32_t l, int32_t key)
{
    int64_t step = 1, high = (int64_t)l + 1;
    while (high <= loops && first[high] <= key) {
        l = (int32_t)high;
        high = l + step;
        step *= 2;
    }
    if (high > loops)
        high = loops;
    /* first[l] <= key < first[high] */
    while (high - l > 1) {
        const int32_t mid = (int32_t)(l + (high - l) / 2);
        if (first[mid] <= key)
            l = mid;
        else
            high = mid;
    }
    return l;
}

#define EDGE_TREE_LOOP_AHEAD 8

/* Keeps of the tree items in found (n of them, in order) those a step along e must hand on:
 * every longer loop's, every item of a loop not yet seen prepared (its preparation is the step's
 * to do), and the edges that may offer something: an edge that crosses e's line from its right
 * to its left or ends on it from there, one lying on it, one leaving e's end. Any other edge
 * offer_edge passes over (its two ends on one side, or it leaves the line to the right from
 * elsewhere than e's end). Result the number kept, in their order. */
static int32_t edge_tree_keep_offering(const outline_tracer_t *tracer, const edge_head_t *e,
                                       int32_t *found, int32_t n)
{
    const tree_box_t *items = tracer->edge_tree.items;
    const uint8_t *ways = tracer->edge_tree_ways;
    const int32_t *places = tracer->edge_tree_places;
    const uint64_t *prepared = tracer->edge_tree_prepared;
    int32_t kept = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t i = found[k];
        const uint8_t way = ways[i];
        int keep = 1;
        if (!(way & EDGE_TREE_WHOLE)) {
            const tree_box_t *b = &items[i];
            const point_t s = {way & EDGE_TREE_FROM_MAX_X ? b->max_x : b->min_x,
                               way & EDGE_TREE_FROM_MAX_Y ? b->max_y : b->min_y};
            const point_t t = {way & EDGE_TREE_FROM_MAX_X ? b->min_x : b->max_x,
                               way & EDGE_TREE_FROM_MAX_Y ? b->min_y : b->max_y};
            const int ss = edge_point_side(e, s), st = edge_point_side(e, t);
            keep = (st == 2 && ss != 2) || (st == 0 && ss == 0) || point_equal(s, e->end);
            if (!keep) {
                const int32_t key = places[i];
                keep = !((prepared[key >> 6] >> (key & 63)) & 1);
            }
        }
        found[kept] = i;
        kept += keep;
    }
    return kept;
}

/* Offers what offer_tree_loops offers, from the items of the edge tree that meet the current
 * edge's box: a loop's edges found there are those offer_short_loop finds, and a longer loop is
 * offered whole, the loops in their order. Result 0 when memory ran out. */
static int offer_tree_edges(outline_tracer_t *tracer, gather_step_t *step)
{
    const edge_head_t *e = step->e;
    int32_t *found = tracer->edge_tree_found;
    int32_t n = box_tree_collect(&tracer->edge_tree, e->min_x, e->min_y, e->max_x, e->max_y, found);
    if (n == 0)
        return 1;
    if (!array_reserve_multiple((void **)&tracer->edge_tree_runs, &tracer->edge_tree_run_capacity,
                                n, 64, sizeof(tracer_edge_run_t)))
        return 0;
    n = edge_tree_keep_offering(tracer, e, found, n);
    if (n == 0)
        return 1;
    /* Keys ascending: the loops in their order (keys are numbered so), each loop's items
     * together in its edge order. */
    sort_by_bits(tracer->edge_tree_seen, tracer->edge_tree_places, found, n);
    const int32_t *first = tracer->edge_tree_first;
    const int32_t loops = tracer->loop_count;
    tracer_edge_run_t *runs = tracer->edge_tree_runs;
    int32_t run_count = 0;
    for (int32_t k = 0, l = 0; k < n;) {
        l = edge_tree_loop_of(first, loops, l, found[k]);
        int32_t end = k + 1;
        while (end < n && found[end] < first[l + 1])
            end++;
        runs[run_count].loop = tracer->order[l];
        runs[run_count].place = l;
        runs[run_count].from = k;
        runs[run_count].to = end;
        run_count++;
        k = end;
    }
    /* The loops lie apart in memory and a run offers only an edge or two: each loop record is
     * fetched EDGE_TREE_LOOP_AHEAD runs ahead and its first found edge half as far ahead. */
    for (int32_t r = 0; r < run_count && r < EDGE_TREE_LOOP_AHEAD; r++)
        __builtin_prefetch(runs[r].loop);
    for (int32_t r = 0; r < run_count; r++) {
        if (r + EDGE_TREE_LOOP_AHEAD < run_count)
            __builtin_prefetch(runs[r + EDGE_TREE_LOOP_AHEAD].loop);
        if (r + EDGE_TREE_LOOP_AHEAD / 2 < run_count) {
            const tracer_edge_run_t *ahead = &runs[r + EDGE_TREE_LOOP_AHEAD / 2];
            const uint8_t i = tracer->edge_tree_edges[found[ahead->from]];
            if (i != EDGE_TREE_WHOLE_LOOP)
                __builtin_prefetch(&ahead->loop->edges[i]);
        }
        tracer_loop_t *loop = runs[r].loop;
        const int32_t from = runs[r].from, to = runs[r].to;
        if (tracer->edge_tree_edges[found[from]] == EDGE_TREE_WHOLE_LOOP) {
            if (!offer_loop(tracer, step, loop))
                return 0;
        } else if (loop_may_offer(tracer, loop, e)) {
            tracer_edge_t *near[OUTLINE_TRACER_TREE_EDGES];
            for (int32_t j = from; j < to; j++)
                near[j - from] = &loop->edges[tracer->edge_tree_edges[found[j]]];
            if (!offer_near_edges(tracer, step, loop, near, to - from))
                return 0;
        }
        const int32_t key = found[from];
        if (loop->prepared && !((tracer->edge_tree_prepared[key >> 6] >> (key & 63)) & 1)) {
            const int32_t *first_key = &tracer->edge_tree_first[runs[r].place];
            for (int32_t key = first_key[0]; key < first_key[1]; key++)
                tracer->edge_tree_prepared[key >> 6] |= (uint64_t)1 << (key & 63);
        }
    }
    return 1;
}

/* The step's start: no candidates but the current loop's next edge at the current end. Result 0
 * when memory ran out. */
static int gather_start(outline_tracer_t *tracer, gather_step_t *step)
{
    tracer_edge_t *current = tracer->current_edge;
    const edge_head_t *e = &current->head;
    step->current = current;
    step->e = e;
    step->ex = edge_head_dx64(e);
    step->ey = edge_head_dy64(e);
    step->same_reach = 0;
    const fraction_t at_end = {1, 1}, at_start = {0, 1};
    tracer->ahead.count = 0;
    tracer->right.count = 0;
    tracer->same_edge = NULL;

    tracer_candidate_t c;
    c.loop = tracer->current_loop;
    c.edge = current->next;
    c.position = at_start;
    c.crossing = at_end;
    const edge_head_t *n = &c.edge->head;
    const int turn = edge_point_side(e, n->end);
    if (turn == 2) {
        if (!candidates_push(&tracer->ahead, &c))
            return 0;
    } else if (turn == 1 || geom_dot(edge_head_dx64(n), edge_head_dy64(n), step->ex, step->ey) <= 0) {
        /* A right turn, or straight back (the sharpest right turn). */
        if (!candidates_push(&tracer->right, &c))
            return 0;
    } else {
        tracer->same_edge = c.edge;
        tracer->same_loop = c.loop;
        tracer->same_position = at_start;
        step->same_reach = geom_dot((int64_t)n->end.x - e->start.x,
                                    (int64_t)n->end.y - e->start.y, step->ex, step->ey);
    }
    return 1;
}

/* ---- Edge grid -------------------------------------------------------------------------------- */

/* An outline with fine teeth grown by far more than their depth (a pinked edge grown by
 * centimetres) is a raw join of tens of thousands of long edges lying across one another: the box
 * of each meets thousands of others, and every walk step offered them all, though the walk only
 * ever goes on to the nearest crossing a short way ahead. The grid lists in each square cell the
 * edges of the traced contour that pass through it, and a step first offers only the edges that
 * pass near a stretch of the current edge ahead of its position. When one of them crosses that
 * stretch to the left, every edge whose crossing is as near was offered too, in the search's own
 * order, and the step comes to the search's answer; otherwise the stretch grows, and at last the
 * step searches as before. The edges of the reversed copy are those of the contour, run the other
 * way: the grid holds the contour's only. */
struct tracer_grid_t {
    int64_t x0, y0; /* the corner of cell 0 */
    int64_t cell;   /* the side of a cell */
    int32_t cols, rows;
    int32_t edges; /* of the contour */
    int32_t *starts; /* per cell (column by column), where its edges begin in items; one more */
    int32_t starts_capacity;
    int32_t *items; /* edge numbers */
    int32_t item_capacity;
    int32_t *stamps; /* per edge: the query that last found it */
    int32_t stamp_capacity;
    int32_t *found; /* the edges a query found */
    int32_t found_capacity;
    int32_t *ranks; /* their ranks in one loop's order */
    int32_t rank_capacity;
    int32_t stamp;
};

/* Cells a grid may have per edge, and entries (edges in cells) per edge beyond a base. */
#define TRACER_GRID_CELLS_PER_EDGE 4
#define TRACER_GRID_ENTRIES_PER_EDGE 128
#define TRACER_GRID_ENTRIES_BASE 65536
/* A stretch is first about a cell long and grows fourfold this many times before the step
 * searches as before; a stretch that would run through more cells is not looked at. */
#define TRACER_GRID_ROUNDS 4
#define TRACER_GRID_MAX_CELLS 512

static void tracer_grid_free(tracer_grid_t *g)
{
    if (g == NULL)
        return;
    free(g->starts);
    free(g->items);
    free(g->stamps);
    free(g->found);
    free(g->ranks);
    free(g);
}

/* Calls visit with every cell that the segment from (ax, ay) to (bx, by) may pass through, the
 * ends and the arithmetic allowed `margin` of error: column by column, the rows of the segment's
 * y-range over the column's x-range, both widened by the margin. No cell is visited twice. */
template <typename Visit>
static void grid_cells(const tracer_grid_t *g, double ax, double ay, double bx, double by,
                       double margin, Visit visit)
{
    const double cell = (double)g->cell, x0 = (double)g->x0, y0 = (double)g->y0;
    const double min_x = std::min(ax, bx), max_x = std::max(ax, bx);
    const double min_y = std::min(ay, by), max_y = std::max(ay, by);
    const int64_t c0 = std::max((int64_t)0, (int64_t)floor((min_x - margin - x0) / cell));
    const int64_t c1 = std::min((int64_t)g->cols - 1, (int64_t)floor((max_x + margin - x0) / cell));
    const double slope = bx != ax ? (by - ay) / (bx - ax) : 0;
    for (int64_t c = c0; c <= c1; c++) {
        double lo = min_y, hi = max_y;
        if (bx != ax) {
            const double xl = std::min(std::max(x0 + (double)c * cell - margin, min_x), max_x);
            const double xh = std::min(std::max(x0 + (double)(c + 1) * cell + margin, min_x), max_x);
            const double yl = ay + (xl - ax) * slope, yh = ay + (xh - ax) * slope;
            lo = std::max(std::min(yl, yh), min_y);
            hi = std::min(std::max(yl, yh), max_y);
        }
        const int64_t r0 = std::max((int64_t)0, (int64_t)floor((lo - margin - y0) / cell));
        const int64_t r1 = std::min((int64_t)g->rows - 1, (int64_t)floor((hi + margin - y0) / cell));
        for (int64_t r = r0; r <= r1; r++)
            visit((int32_t)(c * g->rows + r));
    }
}

/* How many cells grid_cells visits for the segment, without visiting them. */
static int64_t grid_cell_count(const tracer_grid_t *g, double ax, double ay, double bx, double by,
                               double margin)
{
    int64_t cells = 0;
    grid_cells(g, ax, ay, bx, by, margin, [&](int32_t) { cells++; });
    return cells;
}

/* The grid of the contour (the tracer's loop 0, its points in `points`), its cells sized so that
 * there are about TRACER_GRID_CELLS_PER_EDGE per edge and no more entries than the bound. Result
 * 0 when memory ran out or the contour is too large for the bound: the walk then searches as
 * before. */
static int tracer_grid_build(outline_tracer_t *tracer, const point_t *points, int32_t n)
{
    const tracer_loop_t *loop = &tracer->loops[0];
    if (tracer->grid == NULL) {
        tracer->grid = (tracer_grid_t *)calloc(1, sizeof(tracer_grid_t));
        if (tracer->grid == NULL)
            return 0;
    }
    tracer_grid_t *g = tracer->grid;
    const int64_t width = (int64_t)loop->max_x - loop->min_x + 1;
    const int64_t height = (int64_t)loop->max_y - loop->min_y + 1;
    double length = 0;
    for (int32_t i = 0; i < n; i++) {
        const point_t a = points[i], b = points[i + 1 < n ? i + 1 : 0];
        length += hypot((double)b.x - a.x, (double)b.y - a.y);
    }
    const double area = (double)width * (double)height;
    int64_t cell = (int64_t)ceil(std::max(sqrt(area / ((double)TRACER_GRID_CELLS_PER_EDGE * n)),
                                          length / ((double)TRACER_GRID_ENTRIES_PER_EDGE / 2 * n)));
    cell = std::max(cell, (int64_t)1);
    const int64_t entry_bound = (int64_t)TRACER_GRID_ENTRIES_PER_EDGE * n + TRACER_GRID_ENTRIES_BASE;
    if (!array_reserve_multiple((void **)&g->stamps, &g->stamp_capacity, n, 1024, sizeof(int32_t)) ||
        !array_reserve_multiple((void **)&g->found, &g->found_capacity, n, 1024, sizeof(int32_t)) ||
        !array_reserve_multiple((void **)&g->ranks, &g->rank_capacity, n, 1024, sizeof(int32_t)))
        return 0;
    for (int attempt = 0;; attempt++, cell *= 2) {
        if (attempt == 8)
            return 0;
        const int64_t cols = (width - 1) / cell + 1, rows = (height - 1) / cell + 1;
        if (cols * rows > (int64_t)TRACER_GRID_CELLS_PER_EDGE * 4 * n + 1024)
            continue;
        g->x0 = loop->min_x;
        g->y0 = loop->min_y;
        g->cell = cell;
        g->cols = (int32_t)cols;
        g->rows = (int32_t)rows;
        const int32_t cells = (int32_t)(cols * rows);
        if (!array_reserve_multiple((void **)&g->starts, &g->starts_capacity, cells + 1, 4096,
                                    sizeof(int32_t)))
            return 0;
        memset(g->starts, 0, (size_t)(cells + 1) * sizeof(int32_t));
        int64_t entries = 0;
        for (int32_t i = 0; i < n && entries <= entry_bound; i++) {
            const point_t a = points[i], b = points[i + 1 < n ? i + 1 : 0];
            grid_cells(g, a.x, a.y, b.x, b.y, 1.0, [&](int32_t k) {
                g->starts[k + 1]++;
                entries++;
            });
        }
        if (entries > entry_bound)
            continue;
        if (!array_reserve_multiple((void **)&g->items, &g->item_capacity, (int32_t)entries + 1,
                                    65536, sizeof(int32_t)))
            return 0;
        for (int32_t k = 0; k < cells; k++)
            g->starts[k + 1] += g->starts[k];
        /* Filled through the starts as cursors, each then holding the next cell's start. */
        for (int32_t i = 0; i < n; i++) {
            const point_t a = points[i], b = points[i + 1 < n ? i + 1 : 0];
            grid_cells(g, a.x, a.y, b.x, b.y, 1.0, [&](int32_t k) { g->items[g->starts[k]++] = i; });
        }
        memmove(g->starts + 1, g->starts, (size_t)cells * sizeof(int32_t));
        g->starts[0] = 0;
        break;
    }
    memset(g->stamps, 0, (size_t)n * sizeof(int32_t));
    g->stamp = 0;
    g->edges = n;
    return 1;
}

static double fraction_value(const fraction_t *f)
{
    return (double)f->num / (double)f->den;
}

/* Offers the edges that may pass through the current edge's stretch from its position to `to`,
 * loop by loop in the order and each loop's in its sorted order, as offer_loop offers them.
 * Result -1 when the stretch runs through more than TRACER_GRID_MAX_CELLS cells (nothing was
 * offered), 0 when memory ran out, else 1. */
static int grid_offer_stretch(outline_tracer_t *tracer, gather_step_t *step, const fraction_t *to)
{
    tracer_grid_t *g = tracer->grid;
    const edge_head_t *e = step->e;
    const double from_t = fraction_value(&tracer->current_position), to_t = fraction_value(to);
    const double ax = e->start.x + from_t * (double)step->ex, ay = e->start.y + from_t * (double)step->ey;
    const double bx = e->start.x + to_t * (double)step->ex, by = e->start.y + to_t * (double)step->ey;
    if (grid_cell_count(g, ax, ay, bx, by, 1.0) > TRACER_GRID_MAX_CELLS)
        return -1;
    if (++g->stamp == INT32_MAX) {
        memset(g->stamps, 0, (size_t)g->edges * sizeof(int32_t));
        g->stamp = 1;
    }
    const int32_t stamp = g->stamp;
    int32_t count = 0;
    grid_cells(g, ax, ay, bx, by, 1.0, [&](int32_t k) {
        for (int32_t i = g->starts[k]; i < g->starts[k + 1]; i++) {
            const int32_t edge = g->items[i];
            if (g->stamps[edge] != stamp) {
                g->stamps[edge] = stamp;
                g->found[count++] = edge;
            }
        }
    });
    const int32_t n = g->edges;
    for (int32_t l = 0; l < tracer->loop_count; l++) {
        tracer_loop_t *loop = tracer->order[l];
        /* Edge i of the contour is edge n - 2 - i (mod n) of its reversed copy. */
        const int reversed = loop != &tracer->loops[0];
        for (int32_t k = 0; k < count; k++) {
            const int32_t i = g->found[k];
            g->ranks[k] = reversed ? (2 * n - 2 - i) % n : i;
        }
        if (count >= FOUND_SORT_BY_BITS) {
            const int32_t words = (n + 63) / 64;
            if (tracer->edge_seen_capacity < words) {
                if (!array_reserve_multiple((void **)&tracer->edge_seen, &tracer->edge_seen_capacity,
                                            words, 64, sizeof(uint64_t)))
                    return 0;
                memset(tracer->edge_seen, 0, (size_t)tracer->edge_seen_capacity * sizeof(uint64_t));
            }
            sort_by_bits(tracer->edge_seen, loop->ranks, g->ranks, count);
        } else {
            for (int32_t k = 0; k < count; k++)
                g->ranks[k] = loop->ranks[g->ranks[k]];
            std::sort(g->ranks, g->ranks + count);
        }
        for (int32_t k = 0; k < count; k++)
            if (!offer_edge(tracer, step, loop, loop->sorted[g->ranks[k]]))
                return 0;
    }
    return 1;
}

/* The continuations of the current edge from the edges near the stretches ahead of its position
 * (see tracer_grid_t), each stretch about four times as long as the last. Result 1 when the
 * candidates are those of the whole search, 0 when the step must search as before (the
 * candidates are then to be gathered again), -1 when memory ran out. */
static int gather_near(outline_tracer_t *tracer, gather_step_t *step)
{
    const tracer_grid_t *g = tracer->grid;
    const double length = hypot((double)step->ex, (double)step->ey);
    const double from = fraction_value(&tracer->current_position);
    double reach = (double)g->cell;
    const fraction_t end = {1, 1};
    for (int round = 0; round < TRACER_GRID_ROUNDS; round++, reach *= 4) {
        if (round > 0 && !gather_start(tracer, step))
            return -1;
        /* A stretch to a position of 2^-30 steps short of the end; one that would reach the end
         * is the rest of the edge. */
        const double t = from + reach / length;
        fraction_t to = end;
        if (t < 1 - 1.0 / 1024) {
            to.den = (int64_t)1 << 30;
            to.num = (int64_t)ceil(t * (double)to.den);
            if (clib_fraction_compare(&to, &tracer->current_position) <= 0 ||
                clib_fraction_compare(&to, &end) >= 0)
                to = end;
        }
        const int offered = grid_offer_stretch(tracer, step, &to);
        if (offered < 0)
            return 0;
        if (offered == 0)
            return -1;
        /* The rest of the edge holds every continuation; a stretch, the nearest crossing when
         * one lies on it. */
        if (to.num == to.den)
            return 1;
        if (tracer->ahead.count > 0 &&
            clib_fraction_compare(&tracer->ahead.items[0].crossing, &to) <= 0)
            return 1;
    }
    return 0;
}

/* The continuations of the current edge: its loop's next edge at its end, and every edge of the
 * searched loops that crosses it further on or leaves from its end. The edges are offered in the
 * order of the loops and of their sorted edges, which decides between continuations that tie. */
static int gather_candidates(outline_tracer_t *tracer)
{
    gather_step_t step;
    if (!gather_start(tracer, &step))
        return 0;
    if (tracer->grid_active) {
        const int near = gather_near(tracer, &step);
        if (near != 0)
            return near > 0;
        if (!gather_start(tracer, &step))
            return 0;
    }
    const edge_head_t *e = step.e;
    if (use_loop_tree(tracer))
        return use_edge_tree(tracer) ? offer_tree_edges(tracer, &step) : offer_tree_loops(tracer, &step);
    for (int32_t l = 0; l < tracer->loop_count; l++) {
        tracer_loop_t *loop = tracer->order[l];
        if (loop->min_x > e->max_x)
            break;
        if (!offer_loop(tracer, &step, loop))
            return 0;
    }
    return 1;
}

static int64_t tracer_edge_count(const outline_tracer_t *tracer)
{
    int64_t edges = 0;
    for (int32_t l = 0; l < tracer->loop_count; l++)
        edges += tracer->order[l]->count;
    return edges;
}

int tracer_stop_raised(const outline_tracer_t *tracer)
{
    return tracer->stop_flag != NULL && tracer->stop_flag->load(std::memory_order_relaxed) != 0 &&
           (tracer->stop_gate == NULL || tracer->stop_gate->load(std::memory_order_relaxed) != 0);
}

int64_t tracer_walk_bound(outline_tracer_t *tracer)
{
    for (int32_t i = 0; i < tracer->loop_count; i++) {
        if (!tracer->order[i]->prepared)
            tracer_loop_prepare(tracer->order[i]);
        loop_sort_edges(tracer->order[i]);
    }
    const int64_t edges = tracer_edge_count(tracer);
    int64_t crossings = 0;
    /* Crossings by a sweep over each pair of loops in x order (every pair meets at most once
     * per pair of edges). */
    for (int32_t a = 0; a < tracer->loop_count; a++) {
        const tracer_loop_t *la = tracer->order[a];
        for (int32_t b = a; b < tracer->loop_count; b++) {
            const tracer_loop_t *lb = tracer->order[b];
            if (lb->min_x > la->max_x)
                break;
            const int tree = lb->prepared && lb->tree_ready && !tracer->scan_every_edge;
            for (int32_t i = 0; i < la->count; i++) {
                if (i % OUTLINE_TRACER_STOP_STEPS == 0 && tracer_stop_raised(tracer))
                    return 0;
                const edge_head_t *ei = &la->sorted[i]->head;
                if (tree) {
                    /* The same pairs as the sweep: of one loop, each pair once. */
                    box_tree_cursor_t cursor;
                    box_tree_query(&cursor, &lb->tree, ei->min_x, ei->min_y, ei->max_x, ei->max_y);
                    for (int32_t j = box_tree_next(&cursor); j >= 0; j = box_tree_next(&cursor)) {
                        if (la != lb || lb->ranks[j] > i)
                            crossings += segments_intersect(ei, &lb->edges[j].head);
                    }
                    continue;
                }
                for (int32_t j = la == lb ? i + 1 : 0; j < lb->count; j++) {
                    const edge_head_t *ej = &lb->sorted[j]->head;
                    if (ej->min_x > ei->max_x)
                        break;
                    crossings += heads_meet(ei, ej) && segments_intersect(ei, ej);
                }
            }
        }
    }
    return OUTLINE_TRACER_STEPS_PER_EVENT * (edges + crossings) + 16;
}

/* round_half_away(start + num x delta / den), exactly. The absolute coordinate is rounded, not
 * the step from the start, so that the result does not depend on which end the edge starts at. */
static int32_t round_at(int32_t start, int64_t delta, const fraction_t *f)
{
    geom_wide_t d = f->den;
    geom_wide_t v = (geom_wide_t)start * d + (geom_wide_t)f->num * delta;
    if (d < 0) {
        v = -v;
        d = -d;
    }
    geom_wide_t q = v / d;
    const geom_wide_t r = v % d;
    if (2 * (r < 0 ? -r : r) >= d)
        q += v < 0 ? -1 : 1;
    return q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : (int32_t)q);
}

/* The point at a position on an edge, rounded half away from zero from the exact rational value:
 * one crossing reached along either of its two edges gives the same point, so a walk that passes
 * a crossing twice meets itself there exactly. */
static point_t tracer_point_at(const edge_head_t *edge, const fraction_t *f)
{
    if (f->num == 0 || f->den == 0)
        return edge->start;
    if (f->num == f->den)
        return edge->end;
    point_t p;
    p.x = round_at(edge->start.x, edge_head_dx64(edge), f);
    p.y = round_at(edge->start.y, edge_head_dy64(edge), f);
    return p;
}

int tracer_start_at(outline_tracer_t *tracer, tracer_loop_t *loop, tracer_edge_t *edge,
                    const fraction_t *position)
{
    tracer->result.count = 0;
    tracer->mark_count = 0;
    tracer->current_edge = NULL;
    for (int32_t i = 0; i < tracer->loop_count; i++) {
        if (!tracer->order[i]->prepared)
            tracer_loop_prepare(tracer->order[i]);
    }
    if (edge == NULL || loop == NULL || !loop->prepared)
        return 0;
    tracer->current_edge = edge;
    tracer->current_loop = loop;
    tracer->current_position.num = position != NULL ? position->num : 0;
    tracer->current_position.den = position != NULL ? position->den : 1;
    edge->visited = 1;
    return result_push(tracer, tracer_point_at(&edge->head, &tracer->current_position), 0);
}

/* 1 when the walk chose a continuation it has taken before: it runs in a circle from there. */
static int same_state(const tracer_edge_t *edge, const fraction_t *position,
                      const tracer_edge_t *seen_edge, const fraction_t *seen_position)
{
    return edge == seen_edge && clib_fraction_compare(position, seen_position) == 0;
}

int tracer_walk(outline_tracer_t *tracer)
{
    tracer->failed = 1;
    tracer->out_of_memory = 0;
    tracer->stopped = 0;
    if (tracer->current_edge == NULL)
        return 0;
    /* The crossing count of the full bound is an all-pairs sweep, far dearer than a walk that
     * closes as most do: it is worked out only once the walk has taken as many steps as the
     * edges alone allow. */
    int64_t bound = tracer->walk_limit;
    int full_bound = bound > 0;
    if (!full_bound)
        bound = OUTLINE_TRACER_STEPS_PER_EVENT * tracer_edge_count(tracer) + 16;
    polygon_t *r = &tracer->result;
    /* The walk is closed when it takes the start again, or the first continuation after it:
     * a walk that starts inside an edge never passes its first point again. */
    const tracer_edge_t *const start_edge = tracer->current_edge;
    const fraction_t start_position = tracer->current_position;
    const tracer_edge_t *first_edge = NULL;
    fraction_t first_position = {0, 1};
    const tracer_edge_t *saved_edge = NULL;
    fraction_t saved_position = {0, 1};
    int64_t save_every = 1, since_saved = 0;
    for (int64_t step = 0;; step++) {
        if (step % OUTLINE_TRACER_STOP_STEPS == 0 && tracer_stop_raised(tracer)) {
            tracer->stopped = 1;
            return 0;
        }
        if (step >= bound) {
            if (full_bound)
                break;
            bound = tracer_walk_bound(tracer);
            full_bound = 1;
            if (step >= bound) {
                /* A bound cut short by the stop gives the walk up for the stop. */
                tracer->stopped = tracer_stop_raised(tracer);
                break;
            }
        }
        if (!gather_candidates(tracer)) {
            tracer->out_of_memory = 1;
            return 0;
        }
        tracer_candidate_t chosen;
        int straight_on = 0;
        if (tracer->ahead.count > 0) {
            chosen = *most_counter_clockwise(&tracer->ahead);
        } else if (tracer->same_edge != NULL) {
            chosen.edge = tracer->same_edge;
            chosen.loop = tracer->same_loop;
            chosen.position = tracer->same_position;
            straight_on = 1;
        } else if (tracer->right.count > 0) {
            chosen = *most_counter_clockwise(&tracer->right);
        } else {
            return 0; /* a loop always offers its next edge; only a broken loop gets here */
        }
        if (same_state(chosen.edge, &chosen.position, start_edge, &start_position) ||
            (first_edge != NULL &&
             same_state(chosen.edge, &chosen.position, first_edge, &first_position))) {
            if (r->count > 1 && point_equal(r->points[r->count - 1], r->points[0])) {
                r->count--; /* came back to the first point by another edge */
                tracer->mark_count--;
            }
            tracer->failed = 0;
            return 1;
        }
        if (first_edge == NULL) {
            first_edge = chosen.edge;
            first_position = chosen.position;
        }
        tracer->current_edge = chosen.edge;
        tracer->current_loop = chosen.loop;
        tracer->current_position = chosen.position;
        chosen.edge->visited = 1;
        const point_t p = tracer_point_at(&chosen.edge->head, &chosen.position);
        const int repeat = r->count > 0 && point_equal(p, r->points[r->count - 1]);
        if (!result_push(tracer, p, straight_on || repeat)) {
            tracer->out_of_memory = 1;
            return 0;
        }
        const int32_t n = r->count;
        if (n > 3 && point_equal(r->points[n - 1], r->points[1]) &&
            point_equal(r->points[n - 2], r->points[0])) {
            r->count -= 2;
            tracer->mark_count -= 2;
            tracer->failed = 0;
            return 1;
        }
        /* A step depends on nothing but the edge and position it leaves from, so a walk that
         * takes a continuation it took before runs in that circle for ever. Once the walk has
         * gone round it whole, every state and every pair of points it will ever test has been
         * tested: it cannot close, and the edges it marks are marked already. It is given up
         * as the bound would give it up, without the tens of thousands of steps up to it that
         * a walk caught in a small circle among outlines spanning the coordinate range took. */
        if (saved_edge != NULL && same_state(chosen.edge, &chosen.position, saved_edge, &saved_position))
            return 0;
        /* The saved state moves on at every power of two steps (Brent): a circle of p states
         * entered after k steps is found within 2 max(k, p) + p steps. */
        if (++since_saved == save_every) {
            saved_edge = chosen.edge;
            saved_position = chosen.position;
            save_every *= 2;
            since_saved = 0;
        }
    }
    return 0;
}

/* ---- Single-contour mode ---------------------------------------------------------------------- */

/* Points within squared distance 2 merged and straight vertices removed, until the straight
 * pass finds nothing. */
static void clean_closed(vertex_filter_t *filter, polygon_t *contour)
{
    filter->contour = contour;
    filter->closed = 1;
    const int32_t original = contour->count;
    /* Each round removes at least one vertex, so the count bounds the rounds. */
    for (int32_t round = contour->count; round >= 0; round--) {
        if (vertices_remove_close(filter, 2))
            vertex_filter_compact(filter);
        if (vertices_remove_collinear(filter) == 0)
            break;
        vertex_filter_compact(filter);
    }
    if (contour->count != original && contour->count != 0)
        polygon_update_box(contour);
}

/* result = contour, clockwise, with its box. */
static int result_from_contour(outline_tracer_t *tracer, const polygon_t *contour)
{
    polygon_t *r = &tracer->result;
    if (!polygon_reserve(r, contour->count, 256) || !polygon_copy_points(r, contour))
        return 0;
    if (polygon_signed_area(r) > 0)
        polygon_reverse(r);
    if (r->count > 0)
        polygon_update_box(r);
    tracer->mark_count = 0;
    return 1;
}

int outline_tracer_trace(polygon_t *contour, outline_tracer_t *tracer)
{
    vertex_filter_t *filter = tracer->filter != NULL ? tracer->filter : &tracer->own_filter;
    tracer->failed = 0;
    clean_closed(filter, contour);
    if (contour->count < 4) {
        tracer->failed = !result_from_contour(tracer, contour);
        return !tracer->failed;
    }
    int ok = polygon_reserve(&tracer->copy, contour->count, 32) &&
             polygon_copy_points(&tracer->copy, contour);
    if (ok) {
        polygon_reverse(&tracer->copy);
        ok = tracer_loops_reserve(2, tracer) && tracer_loop_from_polygon(&tracer->loops[0], contour) &&
             tracer_loop_from_polygon(&tracer->loops[1], &tracer->copy);
    }
    if (ok) {
        tracer->loop_count = 2;
        tracer_sort_loops(tracer);
        tracer->self_mode = 1;
        ok = tracer_start(tracer);
        /* The grid serves a long contour whose loops both have their edge order (tracer_start
         * prepared them: they share their box). */
        const int32_t grid_edges =
            tracer->grid_min_edges > 0 ? tracer->grid_min_edges : OUTLINE_TRACER_GRID_EDGES;
        tracer->grid_active = ok && contour->count >= grid_edges && !tracer->use_reach &&
                              !tracer->scan_every_edge && tracer->loops[0].tree_ready &&
                              tracer->loops[1].tree_ready &&
                              tracer_grid_build(tracer, contour->points, contour->count);
        ok = ok && tracer_walk(tracer);
        tracer->grid_active = 0;
        /* A long contour's grid runs to tens of megabytes: a worker's tracer does not keep it. */
        tracer_grid_free(tracer->grid);
        tracer->grid = NULL;
        tracer->self_mode = 0;
    }
    if (!ok) {
        /* Given up: the cleaned contour, the right way round, is the best there is. */
        result_from_contour(tracer, contour);
        tracer->failed = 1;
        return 0;
    }
    int any = 0;
    for (int32_t i = 0; i < tracer->mark_count; i++)
        any |= tracer->marks[i];
    vertices_remove_collinear_chained(filter, &tracer->result, any ? tracer->marks : NULL);
    tracer->mark_count = 0;
    clean_closed(filter, &tracer->result);
    if (tracer->result.count > 0)
        polygon_update_box(&tracer->result);
    return 1;
}
