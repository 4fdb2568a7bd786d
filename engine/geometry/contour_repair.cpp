/*
 * The contour fixer (see contour_fixer.h) and its hand-over from the vertex filters.
 */
#include "contour_fixer.h"

#include "array_steps.h"
#include "geometry_arrays.h"
#include "polygon.h"
#include "segment_predicates.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

/* ---- Storage ---------------------------------------------------------------------------------- */

/* The growth of every work array of the fixer (see array_steps.h). */
static int grow_to_step(void **items, int32_t *capacity, int32_t need, int32_t step, size_t size)
{
    return array_reserve_multiple(items, capacity, need, step, size);
}

/* Appends a value; the items grow to the next multiple of 8 above the need. Result 0 when memory
 * ran out. */
static int int_push(clib_int_array_t *a, int32_t value)
{
    if (!grow_to_step((void **)&a->items, &a->capacity, a->count + 1, 8, sizeof(int32_t)))
        return 0;
    a->items[a->count++] = value;
    return 1;
}

int int_triple_array_reserve8(int32_t n, clib_rec12_array_t *array)
{
    if (array->capacity >= n)
        return 1;
    clib_rec12_array_reserve(n, 8, array);
    return array->items != NULL;
}

static int builder_init(region_builder_t *b)
{
    memset(b, 0, sizeof(*b));
    clib_int_array_reserve(32, 32, &b->source_pairs);
    clib_rec12_array_reserve(15, 16, &b->visits);
    return grow_to_step((void **)&b->points.points, &b->points.capacity, 255, 256, sizeof(point_t)) &&
           b->source_pairs.items != NULL && b->visits.items != NULL;
}

static void builder_free(region_builder_t *b)
{
    point_array_free(&b->points);
    clib_int_array_free(&b->source_pairs);
    clib_rec12_array_free(&b->visits);
}

static void builder_clear(region_builder_t *b)
{
    b->points.count = 0;
    b->source_pairs.count = 0;
    b->visits.count = 0;
    b->measure = 0;
}

/* Appends a point; the points grow to the next multiple of 128 above the need. */
static int builder_push(region_builder_t *b, point_t p)
{
    if (b->sum != NULL) {
        walk_sum_t *sum = b->sum;
        const geom_wide_t term = ((geom_wide_t)sum->last.x - p.x) * ((geom_wide_t)sum->last.y + p.y);
        sum->twice += term;
        sum->spread += term < 0 ? -term : term;
        sum->points++;
        sum->last = p;
        return 1;
    }
    if (!grow_to_step((void **)&b->points.points, &b->points.capacity, b->points.count + 1, 128,
                      sizeof(point_t)))
        return 0;
    b->points.points[b->points.count++] = p;
    return 1;
}

/* Records a junction visit at the builder's last point. */
static int builder_visit(region_builder_t *b)
{
    if (b->points.count == 0 || b->sum != NULL)
        return 1;
    if (b->visits.count >= b->visits.capacity &&
        !int_triple_array_reserve8(b->visits.capacity + 1, &b->visits))
        return 0;
    const point_t p = b->points.points[b->points.count - 1];
    clib_rec12_t *v = &b->visits.items[b->visits.count++];
    v->words[0] = p.x;
    v->words[1] = p.y;
    v->words[2] = b->points.count - 1;
    return 1;
}

/* dst becomes a copy of src (points and visits). */
static int builder_copy(region_builder_t *dst, const region_builder_t *src)
{
    if (!grow_to_step((void **)&dst->points.points, &dst->points.capacity, src->points.count, 128,
                      sizeof(point_t)) ||
        !int_triple_array_reserve8(src->visits.count, &dst->visits))
        return 0;
    if (src->points.count > 0)
        memcpy(dst->points.points, src->points.points, (size_t)src->points.count * sizeof(point_t));
    if (src->visits.count > 0)
        memcpy(dst->visits.items, src->visits.items, (size_t)src->visits.count * sizeof(clib_rec12_t));
    dst->points.count = src->points.count;
    dst->visits.count = src->visits.count;
    dst->measure = src->measure;
    return 1;
}

/* Gives a piece record its starting buffers. Detours come to few pieces: their buffer is made
 * by the first one (a grown rippled outline splits into tens of thousands of pieces, nearly all
 * without a detour). */
static int piece_prepare(fixer_piece_t *piece)
{
    memset(piece, 0, sizeof(*piece));
    piece->live = 1;
    piece->multiplicity = 1;
    return grow_to_step((void **)&piece->edges, &piece->edge_capacity, 3, 4, sizeof(fixer_edge_t *)) &&
           grow_to_step((void **)&piece->start_list.items, &piece->start_list.capacity, 3, 4, sizeof(piece_link_t)) &&
           grow_to_step((void **)&piece->end_list.items, &piece->end_list.capacity, 3, 4, sizeof(piece_link_t));
}

static void piece_release(fixer_piece_t *piece)
{
    free(piece->edges);
    free(piece->start_list.items);
    free(piece->end_list.items);
    free(piece->detours);
}

/* Empties a prepared piece for reuse, keeping its buffers. */
static void piece_reset(fixer_piece_t *piece)
{
    piece->live = 1;
    piece->done = 0;
    piece->tag = 0;
    piece->walk_count = 0;
    piece->multiplicity = 1;
    piece->length = 0;
    piece->edge_count = 0;
    piece->start_list.count = 0;
    piece->end_list.count = 0;
    piece->detour_count = 0;
}

/* Makes room for n pieces: the array grows to the next multiple of 16 above n, each new record
 * prepared. Existing pieces move, so this runs before any link to a piece is made. */
static int pieces_reserve(contour_fixer_t *fixer, int32_t n)
{
    const int32_t old = fixer->piece_capacity;
    if (old >= n)
        return 1;
    int32_t capacity = old;
    if (!grow_to_step((void **)&fixer->pieces, &capacity, n, 16, sizeof(fixer_piece_t)))
        return 0;
    fixer->piece_capacity = capacity;
    int ok = 1;
    for (int32_t i = old; i < capacity; i++)
        ok &= piece_prepare(&fixer->pieces[i]);
    return ok;
}

static void contour_fixer_reset(contour_fixer_t *fixer)
{
    fixer->crossing_count = 0;
    for (int32_t i = 0; i < fixer->piece_count; i++)
        piece_reset(&fixer->pieces[i]);
    fixer->piece_count = 0;
    fixer->live_pieces = 0;
    fixer->total_length = 0;
    builder_clear(&fixer->best);
    builder_clear(&fixer->walk);
    builder_clear(&fixer->alternative);
    fixer->visited_count = 0;
    fixer->dropped_loops.count = 0;
    fixer->edges_mapped = 0;
}

contour_fixer_t *contour_fixer_create(void)
{
    contour_fixer_t *fixer = (contour_fixer_t *)calloc(1, sizeof(contour_fixer_t));
    if (fixer == NULL)
        return NULL;
    fixer->closed = 1;
    fixer->side = 2;
    fixer->repeat_filters = 1;
    fixer->converged = 1;
    vertex_filter_init(&fixer->filter);
    fixer->filter.owner = fixer;
    int ok = polygon_reserve(&fixer->work, 256, 256) && polygon_reserve(&fixer->loaded, 256, 256);
    ok &= grow_to_step((void **)&fixer->edges, &fixer->edge_capacity, 255, 256, sizeof(fixer_edge_t));
    ok &= grow_to_step((void **)&fixer->crossings, &fixer->crossing_capacity, 63, 64, sizeof(crossing_t));
    ok &= pieces_reserve(fixer, 31);
    ok &= builder_init(&fixer->best) & builder_init(&fixer->walk) & builder_init(&fixer->alternative);
    ok &= ptr_array_reserve16(0, &fixer->dropped_loops);
    if (!ok) {
        contour_fixer_free(fixer);
        return NULL;
    }
    return fixer;
}

void contour_fixer_free(contour_fixer_t *fixer)
{
    if (fixer == NULL)
        return;
    polygon_free(&fixer->work);
    polygon_free(&fixer->loaded);
    polygon_free(&fixer->scratch);
    vertex_filter_free(&fixer->filter);
    free(fixer->edges);
    free(fixer->crossings);
    free(fixer->dealt);
    free(fixer->fresh);
    clib_int_array_free(&fixer->edge_map);
    free(fixer->later);
    free(fixer->edge_order);
    for (int32_t g = 0; g <= CONTOUR_FIXER_MAX_SPLIT_ROUNDS; g++)
        clib_int_array_free(&fixer->generation_map[g]);
    for (int32_t i = 0; i < fixer->piece_capacity; i++)
        piece_release(&fixer->pieces[i]);
    free(fixer->pieces);
    builder_free(&fixer->best);
    builder_free(&fixer->walk);
    builder_free(&fixer->alternative);
    clib_int_array_free(&fixer->edge_first);
    ptr_array_free(&fixer->dropped_loops);
    free(fixer->links);
    for (int32_t i = 0; i < fixer->holder_capacity; i++)
        clib_int_array_free(&fixer->holders[i]);
    free(fixer->holders);
    clib_int_array_free(&fixer->walked);
    clib_int_array_free(&fixer->tagged);
    clib_int_array_free(&fixer->walk_steps);
    free(fixer->piece_sums);
    free(fixer->sum_known);
    free(fixer->on_turned_cycle);
    free(fixer->walk_next);
    free(fixer->walk_multiplicity);
    free(fixer->walk_visits);
    free(fixer->walk_stamps);
    free(fixer->walk_cycle);
    free(fixer->cycle_sums);
    free(fixer);
}

void contour_fixer_set_options(contour_fixer_t *fixer, const contour_fixer_options_t *options)
{
    fixer->closed = options->closed;
    fixer->normalise = options->closed != 0 ? options->normalise : 0;
    fixer->repeat_filters = options->repeat_filters;
    fixer->collect_loops = options->side == 2 ? options->collect_loops : 0;
    fixer->track_sources = fixer->collect_loops == 0 ? options->track_sources : 0;
    fixer->side = options->side == 1 ? 1 : 2;
}

/* ---- Load ------------------------------------------------------------------------------------- */

/* The duplicate and straight-vertex passes on work; 1 when they removed anything. */
static int clean_work(contour_fixer_t *fixer, int32_t closed, int repeat)
{
    vertex_filter_t *f = &fixer->filter;
    f->contour = &fixer->work;
    f->closed = closed;
    int removed = 0;
    if (vertices_remove_close(f, 0)) {
        vertex_filter_compact(f);
        removed = 1;
    }
    /* Each round removes at least one vertex, so the count bounds the rounds. */
    for (int32_t round = fixer->work.count; round >= 0; round--) {
        if (vertices_remove_collinear(f) == 0)
            break;
        vertex_filter_compact(f);
        removed = 1;
        if (!repeat)
            break;
        if (vertices_remove_close(f, 0))
            vertex_filter_compact(f);
    }
    return removed;
}

int contour_fixer_load(const polygon_t *contour, contour_fixer_t *fixer)
{
    fixer->input = contour;
    fixer->changed = 0;
    fixer->failed = 0;
    fixer->passes = 0;
    fixer->pieces_walked = 0;
    fixer->searches_kept = 0;
    fixer->searches_new = 0;
    fixer->gathered_apart = 0;
    memset(fixer->unbuilt_walks, 0, sizeof(fixer->unbuilt_walks));
    fixer->result_closed = fixer->closed;
    contour_fixer_reset(fixer);
    fixer->converged = 1;
    if (!polygon_reserve(&fixer->work, contour->count, 256) || !polygon_copy(&fixer->work, contour)) {
        fixer->work.count = 0;
        fixer->failed = 1;
        return 0;
    }
    if (clean_work(fixer, fixer->closed, fixer->repeat_filters))
        fixer->changed = 1;
    if (!polygon_copy_reserve(&fixer->loaded, 256, &fixer->work)) {
        fixer->failed = 1;
        return 0;
    }
    fixer->loaded.count = fixer->work.count;
    return 1;
}

/* ---- Edges and crossings ---------------------------------------------------------------------- */

static int contour_fixer_build_edges(contour_fixer_t *fixer)
{
    const polygon_t *w = &fixer->work;
    const int32_t n = w->count;
    const int32_t m = fixer->closed ? (n >= 2 ? n : 0) : (n >= 2 ? n - 1 : 0);
    if (!grow_to_step((void **)&fixer->edges, &fixer->edge_capacity, m, 256, sizeof(fixer_edge_t)))
        return 0;
    for (int32_t i = 0; i < m; i++) {
        fixer_edge_t *e = &fixer->edges[i];
        if (fixer->closed)
            edge_set_points(&e->head, w->points[i > 0 ? i - 1 : n - 1], w->points[i]);
        else
            edge_set_points(&e->head, w->points[i], w->points[i + 1]);
        const int64_t dx = edge_head_dx64(&e->head), dy = edge_head_dy64(&e->head);
        e->length = sqrt((double)geom_dot(dx, dy, dx, dy));
    }
    fixer->edge_count = m;
    return 1;
}

/* A new record at the end of the crossings; NULL when memory ran out. */
static crossing_t *next_crossing(contour_fixer_t *fixer)
{
    /* By half again, not by a fixed step: an outline grown from a finely rippled edge has
     * hundreds of thousands of crossings, and moving the array every few dozen of them took a
     * quarter of its repair. */
    if (fixer->crossing_count >= fixer->crossing_capacity &&
        !grow_to_step((void **)&fixer->crossings, &fixer->crossing_capacity,
                      fixer->crossing_capacity + fixer->crossing_capacity / 2 + 1, 32,
                      sizeof(crossing_t)))
        return NULL;
    return &fixer->crossings[fixer->crossing_count++];
}

static int add_crossing(contour_fixer_t *fixer, int32_t edge, point_t p, fraction_t position)
{
    crossing_t *c = next_crossing(fixer);
    if (c == NULL)
        return 0;
    c->edge = edge;
    c->pair = 0;
    c->point = p;
    c->distance2 = point_distance2(fixer->edges[edge].head.start, p);
    c->position = position;
    return 1;
}

/* Two collinear edges: every end of one that lies on the other is a crossing of both. */
static int add_overlap_crossings(contour_fixer_t *fixer, int32_t i, int32_t j)
{
    const edge_head_t *a = &fixer->edges[i].head, *b = &fixer->edges[j].head;
    const edge_head_t *edge[2] = {a, b};
    const int32_t index[2] = {i, j};
    for (int k = 0; k < 2; k++) {
        const edge_head_t *own = edge[k], *other = edge[1 - k];
        for (int end = 0; end < 2; end++) {
            const point_t p = end ? own->end : own->start;
            fraction_t on_other, on_own = {end ? 1 : 0, 1};
            point_edge_fraction(p, &on_other, other);
            if (fraction_outside_unit(&on_other))
                continue;
            if (!add_crossing(fixer, index[k], p, on_own) ||
                !add_crossing(fixer, index[1 - k], p, on_other))
                return 0;
        }
    }
    return 1;
}

/* Sorts count distinct pair keys i << 32 | j of edges below m into out (room for count): dealt
 * out by their first edge, then each first edge's few sorted (a grown dense outline has millions
 * of pairs in every round). Result 0, nothing written, when memory for the deal ran out. */
static int deal_pair_keys(const int64_t *keys, int32_t count, int32_t m, int64_t *out)
{
    int32_t *start = (int32_t *)calloc((size_t)m + 2, sizeof(int32_t));
    if (start == NULL)
        return 0;
    for (int32_t k = 0; k < count; k++)
        start[(keys[k] >> 32) + 2]++;
    for (int32_t i = 2; i < m + 2; i++)
        start[i] += start[i - 1];
    for (int32_t k = 0; k < count; k++)
        out[start[(keys[k] >> 32) + 1]++] = keys[k];
    for (int32_t i = 0; i < m; i++) {
        int64_t *from = out + start[i], *to = out + start[i + 1];
        if (to - from > 16) {
            std::sort(from, to);
            continue;
        }
        for (int64_t *k = from + 1; k < to; k++) {
            const int64_t key = *k;
            int64_t *j = k;
            for (; j > from && key < j[-1]; j--)
                *j = j[-1];
            *j = key;
        }
    }
    free(start);
    return 1;
}

int64_t *fixer_edge_box_pairs(const fixer_edge_t *edges, int32_t m, int32_t *count)
{
    *count = 0;
    /* The edges by the left end of their box, ties by index: min_x x 2^32 + index sorts so. The
     * boxes are then copied in that order, side by side: along a finely toothed side the sweep
     * meets thousands of edges for every edge, and each was a record fetched from elsewhere. */
    const int32_t items = m > 0 ? m : 1;
    int64_t *order = (int64_t *)malloc((size_t)items * sizeof(int64_t));
    int32_t *boxes = (int32_t *)malloc((size_t)items * 5 * sizeof(int32_t));
    int32_t capacity = 64;
    int64_t *keys = (int64_t *)malloc((size_t)capacity * sizeof(int64_t));
    if (order == NULL || boxes == NULL || keys == NULL) {
        free(order);
        free(boxes);
        free(keys);
        return NULL;
    }
    for (int32_t i = 0; i < m; i++)
        order[i] = (int64_t)edges[i].head.min_x * INT64_C(4294967296) + i;
    /* The keys are distinct: any sort puts them in the one order. */
    std::sort(order, order + m);
    int32_t *min_x = boxes, *max_x = boxes + m, *min_y = boxes + 2 * m, *max_y = boxes + 3 * m,
            *index = boxes + 4 * m;
    for (int32_t k = 0; k < m; k++) {
        const int32_t i = (int32_t)(order[k] & 0xffffffff);
        const edge_head_t *h = &edges[i].head;
        index[k] = i;
        min_x[k] = h->min_x;
        max_x[k] = h->max_x;
        min_y[k] = h->min_y;
        max_y[k] = h->max_y;
    }
    free(order);
    for (int32_t k = 0; k < m; k++) {
        const int32_t a_max_x = max_x[k], a_min_y = min_y[k], a_max_y = max_y[k];
        for (int32_t l = k + 1; l < m; l++) {
            if (min_x[l] > a_max_x)
                break;
            if (a_max_y < min_y[l] || max_y[l] < a_min_y)
                continue;
            const int32_t i = index[k] < index[l] ? index[k] : index[l];
            const int32_t j = index[k] < index[l] ? index[l] : index[k];
            if (j < i + 2)
                continue;
            if (*count >= capacity) {
                int64_t *grown = (int64_t *)realloc(keys, (size_t)capacity * 2 * sizeof(int64_t));
                if (grown == NULL) {
                    free(boxes);
                    free(keys);
                    return NULL;
                }
                keys = grown;
                capacity *= 2;
            }
            keys[(*count)++] = ((int64_t)i << 32) | (int64_t)j;
        }
    }
    free(boxes);
    /* Distinct again: each pair is met once. */
    int64_t *dealt = (int64_t *)malloc((size_t)(*count > 0 ? *count : 1) * sizeof(int64_t));
    if (dealt == NULL || !deal_pair_keys(keys, *count, m, dealt)) {
        free(dealt);
        std::sort(keys, keys + *count);
        return keys;
    }
    free(keys);
    return dealt;
}

/* The crossing records of edges i < j, in the order the search has always made them. */
static int test_pair(contour_fixer_t *fixer, int32_t i, int32_t j)
{
    const edge_head_t *a = &fixer->edges[i].head, *b = &fixer->edges[j].head;
    fraction_t t_on_b, s_on_a;
    if (edges_cross_params(&t_on_b, a, b, &s_on_a)) {
        point_t p;
        edge_point_at_fraction(&s_on_a, a, &p);
        return add_crossing(fixer, i, p, s_on_a) && add_crossing(fixer, j, p, t_on_b);
    }
    if (geom_cross(edge_head_dx64(a), edge_head_dy64(a), edge_head_dx64(b), edge_head_dy64(b)) == 0 &&
        edge_point_side(a, b->start) == 0) {
        /* Edges lying on one another: their overlap's ends become junctions, so that the
         * shared stretch turns into pieces of its own. */
        return add_overlap_crossings(fixer, i, j);
    }
    return 1;
}

/* Gives the records from `from` on the pair of edges that made them. */
static void note_pair(contour_fixer_t *fixer, int32_t from, int64_t pair)
{
    for (int32_t k = from; k < fixer->crossing_count; k++)
        fixer->crossings[k].pair = pair;
}

/* Every pair of edges (i, j), j >= i + 2, except the first against the last, whose boxes meet:
 * a crossing (touching ends included) gives one record on each edge. The pairs are taken in
 * the order of a walk over every pair, so that the records come out as that walk made them. */
static int contour_fixer_find_crossings(contour_fixer_t *fixer)
{
    fixer->crossing_count = 0;
    const int32_t m = fixer->edge_count;
    int32_t pair_count = 0;
    int64_t *pairs = fixer_edge_box_pairs(fixer->edges, m, &pair_count);
    if (pairs == NULL)
        return 0;
    int ok = 1;
    for (int32_t k = 0; ok && k < pair_count; k++) {
        const int32_t i = (int32_t)(pairs[k] >> 32), j = (int32_t)(pairs[k] & 0xffffffff);
        if (i == 0 && j == m - 1)
            continue;
        const int32_t from = fixer->crossing_count;
        ok = test_pair(fixer, i, j);
        note_pair(fixer, from, pairs[k]);
    }
    free(pairs);
    return ok;
}

/* The pairs of the search as above that hold at least one edge the split made (changed[e] 1), as
 * ascending keys in pairs: the edges sorted by the left end of their box, each made edge swept
 * against all those after it, each kept edge against the made edges after it. */
static void made_edge_pairs(contour_fixer_t *fixer, const uint8_t *changed, std::vector<int64_t> &pairs)
{
    const int32_t m = fixer->edge_count, old_m = fixer->edge_map.count;
    const fixer_edge_t *edges = fixer->edges;
    std::vector<int64_t> order;
    order.reserve((size_t)m);
    if (fixer->edges_mapped && fixer->edge_order_edges == old_m) {
        /* The last round's order under the new indices (a whole edge keeps its box, and the map
         * keeps the order of whole edges), merged with the made edges sorted. */
        const int32_t *map = fixer->edge_map.items;
        std::vector<int64_t> made;
        for (int32_t e = 0; e < m; e++) {
            if (changed[e])
                made.push_back((int64_t)edges[e].head.min_x * INT64_C(4294967296) + e);
        }
        std::sort(made.begin(), made.end());
        size_t b = 0;
        for (int32_t k = 0; k < old_m; k++) {
            const int64_t old = fixer->edge_order[k];
            const int32_t e = map[old & 0xffffffff];
            if (e < 0)
                continue;
            const int64_t key = old - (old & 0xffffffff) + e;
            for (; b < made.size() && made[b] < key; b++)
                order.push_back(made[b]);
            order.push_back(key);
        }
        order.insert(order.end(), made.begin() + (ptrdiff_t)b, made.end());
    }
    if (order.size() != (size_t)m) {
        order.resize((size_t)m);
        for (int32_t i = 0; i < m; i++)
            order[(size_t)i] = (int64_t)edges[i].head.min_x * INT64_C(4294967296) + i;
        std::sort(order.begin(), order.end());
    }
    fixer->edge_order_edges = -1;
    if (grow_to_step((void **)&fixer->edge_order, &fixer->edge_order_capacity, m, 256,
                     sizeof(int64_t))) {
        std::copy(order.begin(), order.end(), fixer->edge_order);
        fixer->edge_order_edges = m;
    }
    std::vector<int32_t> made_at; /* positions in order of the made edges */
    for (int32_t k = 0; k < m; k++) {
        if (changed[order[(size_t)k] & 0xffffffff])
            made_at.push_back(k);
    }
    auto offer = [&](int32_t a, int32_t b) {
        const edge_head_t *x = &edges[a].head, *y = &edges[b].head;
        if (x->max_y < y->min_y || y->max_y < x->min_y)
            return;
        const int32_t i = a < b ? a : b, j = a < b ? b : a;
        if (j < i + 2 || (i == 0 && j == m - 1))
            return;
        pairs.push_back(((int64_t)i << 32) | (int64_t)j);
    };
    for (int32_t c : made_at) {
        const int32_t e = (int32_t)(order[(size_t)c] & 0xffffffff);
        const int32_t max_x = edges[e].head.max_x;
        for (int32_t l = c + 1; l < m; l++) {
            const int32_t f = (int32_t)(order[(size_t)l] & 0xffffffff);
            if (edges[f].head.min_x > max_x)
                break;
            offer(e, f);
        }
    }
    size_t next_made = 0;
    for (int32_t k = 0; k < m; k++) {
        while (next_made < made_at.size() && made_at[next_made] <= k)
            next_made++;
        const int32_t e = (int32_t)(order[(size_t)k] & 0xffffffff);
        if (changed[e])
            continue;
        const int32_t max_x = edges[e].head.max_x;
        for (size_t l = next_made; l < made_at.size(); l++) {
            const int32_t f = (int32_t)(order[(size_t)made_at[l]] & 0xffffffff);
            if (edges[f].head.min_x > max_x)
                break;
            offer(e, f);
        }
    }
    std::vector<int64_t> sorted(pairs.size());
    if (deal_pair_keys(pairs.data(), (int32_t)pairs.size(), m, sorted.data()))
        pairs.swap(sorted);
    else
        std::sort(pairs.begin(), pairs.end());
}

/* Crossings by edge, then distance from the edge's start, then position, then point. */
static int crossing_order(const void *x, const void *y)
{
    const crossing_t *a = (const crossing_t *)x, *b = (const crossing_t *)y;
    if (a->edge != b->edge)
        return a->edge < b->edge ? -1 : 1;
    if (a->distance2 != b->distance2)
        return a->distance2 < b->distance2 ? -1 : 1;
    const int c = clib_fraction_compare(&a->position, &b->position);
    if (c != 0)
        return c;
    if (a->point.x != b->point.x)
        return a->point.x < b->point.x ? -1 : 1;
    return (a->point.y > b->point.y) - (a->point.y < b->point.y);
}

static bool crossing_before(const crossing_t &a, const crossing_t &b)
{
    return crossing_order(&a, &b) < 0;
}

/* The order above, and records of one key by the pair of edges that made them: the order a
 * stable sort leaves the records of a search in, which makes them pair after pair. */
static bool crossing_pair_before(const crossing_t &a, const crossing_t &b)
{
    const int c = crossing_order(&a, &b);
    return c != 0 ? c < 0 : a.pair < b.pair;
}

/* A crossing on its edge's end moves to the next edge's start (on an open contour's last edge it
 * stays); any crossing on its edge's start is at position 0/1. */
static void crossing_to_start(const contour_fixer_t *fixer, crossing_t *c)
{
    const int32_t m = fixer->edge_count;
    const edge_head_t *e = &fixer->edges[c->edge].head;
    if (point_equal(c->point, e->end) && (c->edge + 1 < m || fixer->closed)) {
        c->edge = c->edge + 1 < m ? c->edge + 1 : 0;
        c->distance2 = 0;
    } else if (!point_equal(c->point, e->start)) {
        return;
    }
    if (c->distance2 == 0) {
        c->position.num = 0;
        c->position.den = 1;
    }
}

/* A grown dense outline brings a million crossings to each of a dozen rounds: they are dealt out
 * by edge first (stable, from c into out, which has room for count), and each edge's few sorted
 * on their own. With on_start each is first moved in c as crossing_to_start moves it. 0 when the
 * table of edges could not grow (nothing is moved then). */
static int sort_records(contour_fixer_t *fixer, crossing_t *c, int32_t count, crossing_t *out,
                        int on_start)
{
    const int32_t m = fixer->edge_count;
    clib_int_array_t *first = &fixer->edge_first;
    clib_int_array_reserve(m + 2, 64, first);
    if (first->items == NULL)
        return 0;
    int32_t *start = first->items;
    memset(start, 0, (size_t)(m + 2) * sizeof(int32_t));
    for (int32_t i = 0; i < count; i++) {
        if (on_start)
            crossing_to_start(fixer, &c[i]);
        start[c[i].edge + 2]++;
    }
    for (int32_t e = 2; e < m + 2; e++)
        start[e] += start[e - 1];
    /* start[e + 1]: where edge e's crossings go next; at the end, where edge e + 1's begin. */
    for (int32_t i = 0; i < count; i++)
        out[start[c[i].edge + 1]++] = c[i];
    for (int32_t e = 0; e < m; e++) {
        crossing_t *from = out + start[e], *to = out + start[e + 1];
        if (to - from > 16) {
            std::stable_sort(from, to, crossing_before);
            continue;
        }
        for (crossing_t *k = from + 1; k < to; k++) {
            const crossing_t item = *k;
            crossing_t *j = k;
            for (; j > from && crossing_before(item, j[-1]); j--)
                *j = j[-1];
            *j = item;
        }
    }
    return 1;
}

/* Sorts the crossings as sort_records does, through the fixer's second array, which then becomes
 * the first; where that array cannot grow they are sorted in place. */
static void sort_crossings(contour_fixer_t *fixer, int on_start)
{
    const int32_t count = fixer->crossing_count;
    if (!grow_to_step((void **)&fixer->dealt, &fixer->dealt_capacity, count, 32,
                      sizeof(crossing_t)) ||
        !sort_records(fixer, fixer->crossings, count, fixer->dealt, on_start)) {
        crossing_t *c = fixer->crossings;
        for (int32_t i = 0; on_start && i < count; i++)
            crossing_to_start(fixer, &c[i]);
        std::stable_sort(c, c + count, crossing_before);
        return;
    }
    std::swap(fixer->crossings, fixer->dealt);
    std::swap(fixer->crossing_capacity, fixer->dealt_capacity);
}

void contour_fixer_sort_crossings(contour_fixer_t *fixer)
{
    sort_crossings(fixer, 0);
}

/* a + b + extra as a record count, or -1 when that passes what one array may hold. */
static int32_t record_total(int32_t a, int32_t b, int32_t extra)
{
    const int64_t total = (int64_t)a + b + extra;
    return total <= INT32_MAX - 64 ? (int32_t)total : -1;
}

/* Room for n records, growing by half again at least. */
static int records_reserve(crossing_t **records, int32_t *capacity, int32_t n)
{
    if (n <= *capacity)
        return 1;
    const int64_t grown = (int64_t)*capacity + *capacity / 2 + 1;
    return grow_to_step((void **)records, capacity,
                        grown > n && grown < INT32_MAX - 64 ? (int32_t)grown : n, 32,
                        sizeof(crossing_t));
}

/* A record of the last round's search under the edges after the split: 0 when an edge of its
 * pair was split (the record is gone), else its edge and pair under the new indices and 1, or 2
 * when it moved from the end of a closed contour's last edge to the start of the first and the
 * first was split: it then lies on the first piece of that edge, which comes last but one, out
 * of the order of the others. A record on neither edge of its pair was moved from the end of
 * one to the start of the next. */
static int remap_record(const int32_t *map, int32_t old_m, int32_t m, crossing_t *r)
{
    const int32_t i = (int32_t)(r->pair >> 32), j = (int32_t)(r->pair & 0xffffffff);
    const int32_t ni = map[i], nj = map[j];
    if (ni < 0 || nj < 0)
        return 0;
    int result = 1;
    if (r->edge == i) {
        r->edge = ni;
    } else if (r->edge == j) {
        r->edge = nj;
    } else {
        const int32_t from = (i + 1 < old_m ? i + 1 : 0) == r->edge ? ni : nj;
        result = r->edge == 0 && map[0] < 0 ? 2 : 1;
        r->edge = from + 1 < m ? from + 1 : 0;
    }
    r->pair = ((int64_t)ni << 32) | (int64_t)nj;
    return result;
}

/* The records of the pairs made_edge_pairs gives, made in the fresh array in the order of the
 * pairs (the crossings array is left as it is). Result how many, -1 when memory ran out. */
static int32_t make_new_pair_records(contour_fixer_t *fixer, const std::vector<int64_t> &pairs)
{
    const int32_t kept_count = fixer->crossing_count;
    std::swap(fixer->crossings, fixer->fresh);
    std::swap(fixer->crossing_capacity, fixer->fresh_capacity);
    fixer->crossing_count = 0;
    int ok = 1;
    for (size_t t = 0; ok && t < pairs.size(); t++) {
        const int32_t from = fixer->crossing_count;
        ok = test_pair(fixer, (int32_t)(pairs[t] >> 32), (int32_t)(pairs[t] & 0xffffffff));
        note_pair(fixer, from, pairs[t]);
    }
    const int32_t made = fixer->crossing_count;
    std::swap(fixer->crossings, fixer->fresh);
    std::swap(fixer->crossing_capacity, fixer->fresh_capacity);
    fixer->crossing_count = kept_count;
    return ok ? made : -1;
}

/* The pairs of edges with a made edge after a split (edge_map), as made_edge_pairs gives them. */
static int new_edge_pairs(contour_fixer_t *fixer, std::vector<int64_t> &pairs)
{
    const int32_t m = fixer->edge_count, old_m = fixer->edge_map.count;
    const int32_t *map = fixer->edge_map.items;
    try {
        std::vector<uint8_t> changed((size_t)m, 1);
        for (int32_t e = 0; e < old_m; e++) {
            if (map[e] >= 0)
                changed[(size_t)map[e]] = 0;
        }
        made_edge_pairs(fixer, changed.data(), pairs);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

/* The records of the newest generation (the crossings array when there is none besides it). */
static const crossing_t *newest_generation(const contour_fixer_t *fixer, int32_t *count)
{
    const int32_t g = fixer->generations;
    if (g == 0) {
        *count = fixer->crossing_count;
        return fixer->crossings;
    }
    *count = fixer->later_start[g] - fixer->later_start[g - 1];
    return fixer->later + fixer->later_start[g - 1];
}

/* The search of a split round on a closed contour, as a generation: the generations' maps follow
 * the split (edge_map), and the records of the pairs with a made edge, sorted, become the newest
 * generation. Result 0 when memory ran out. */
static int contour_fixer_find_crossings_new(contour_fixer_t *fixer)
{
    const int32_t m = fixer->edge_count, old_m = fixer->edge_map.count;
    const int32_t *map = fixer->edge_map.items;
    if (fixer->generations == 0) {
        clib_int_array_t *own = &fixer->generation_map[0];
        clib_int_array_reserve(old_m, 256, own);
        if (own->items == NULL)
            return 0;
        memcpy(own->items, map, (size_t)old_m * sizeof(int32_t));
        fixer->generation_edges[0] = old_m;
        fixer->later_start[0] = 0;
    } else {
        for (int32_t g = 0; g <= fixer->generations; g++) {
            int32_t *own = fixer->generation_map[g].items;
            for (int32_t e = 0; e < fixer->generation_edges[g]; e++)
                own[e] = own[e] < 0 ? -1 : map[own[e]];
        }
    }
    std::vector<int64_t> pairs;
    if (!new_edge_pairs(fixer, pairs))
        return 0;
    const int32_t made = make_new_pair_records(fixer, pairs);
    const int32_t g = fixer->generations + 1, start = fixer->later_start[g - 1];
    clib_int_array_t *own = &fixer->generation_map[g];
    const int32_t room = made < 0 ? -1 : record_total(start, made, 1);
    if (room < 0 || !records_reserve(&fixer->later, &fixer->later_capacity, room) ||
        !sort_records(fixer, fixer->fresh, made, fixer->later + start, 1))
        return 0;
    clib_int_array_reserve(m, 256, own);
    if (own->items == NULL)
        return 0;
    for (int32_t e = 0; e < m; e++)
        own->items[e] = e;
    fixer->later_start[g] = start + made;
    fixer->generation_edges[g] = m;
    fixer->generations = g;
    return 1;
}

/* One generation read in order under the edges now: its records of pairs of edges left whole
 * since, each as remap_record gives it (with no map: the records as they are). */
typedef struct generation_cursor_t {
    const crossing_t *records;
    int32_t count, next;
    const int32_t *map;
    int32_t edges;
    int live;
    crossing_t head;
} generation_cursor_t;

static void cursor_advance(generation_cursor_t *g, int32_t m)
{
    while (g->next < g->count) {
        g->head = g->records[g->next++];
        if (g->map == NULL || remap_record(g->map, g->edges, m, &g->head) == 1) {
            g->live = 1;
            return;
        }
    }
    g->live = 0;
}

/* The crossings of the last search built from its generations: every record of a pair of edges
 * left whole since, under the edges now, sorted by edge, distance, position, point and pair (the
 * order of the search over every pair and its sort). Each generation keeps that order under the
 * edges now (the maps keep the order of whole edges), except records moved onto the first edge
 * of its numbering once that edge was split: they stand first in it and are sorted on their own;
 * the generations are then merged. Result 0 when memory ran out. */
static int generations_gather(contour_fixer_t *fixer)
{
    const int32_t generations = fixer->generations, m = fixer->edge_count;
    if (generations == 0)
        return 1;
    generation_cursor_t cursors[CONTOUR_FIXER_MAX_SPLIT_ROUNDS + 2];
    std::vector<crossing_t> wrapped;
    const int32_t all = record_total(fixer->crossing_count, fixer->later_start[generations], 0);
    if (all < 0)
        return 0;
    for (int32_t g = 0; g <= generations; g++) {
        generation_cursor_t *cursor = &cursors[g];
        cursor->records = g == 0 ? fixer->crossings : fixer->later + fixer->later_start[g - 1];
        cursor->count =
            g == 0 ? fixer->crossing_count : fixer->later_start[g] - fixer->later_start[g - 1];
        cursor->next = 0;
        cursor->map = fixer->generation_map[g].items;
        cursor->edges = fixer->generation_edges[g];
        for (int32_t k = 0; k < cursor->count && cursor->records[k].edge == 0; k++) {
            crossing_t r = cursor->records[k];
            if (remap_record(cursor->map, cursor->edges, m, &r) != 2)
                continue;
            try {
                wrapped.push_back(r);
            } catch (const std::bad_alloc &) {
                return 0;
            }
        }
    }
    std::stable_sort(wrapped.begin(), wrapped.end(), crossing_pair_before);
    fixer->gathered_apart += (int32_t)wrapped.size();
    generation_cursor_t *extra = &cursors[generations + 1];
    extra->records = wrapped.data();
    extra->count = (int32_t)wrapped.size();
    extra->next = 0;
    extra->map = NULL;
    const int32_t sequences = generations + 2;
    for (int32_t g = 0; g < sequences; g++)
        cursor_advance(&cursors[g], m);
    if (!grow_to_step((void **)&fixer->dealt, &fixer->dealt_capacity, all, 32, sizeof(crossing_t)))
        return 0;
    crossing_t *out = fixer->dealt;
    int32_t w = 0;
    for (;;) {
        generation_cursor_t *first = NULL;
        for (int32_t g = 0; g < sequences; g++) {
            if (cursors[g].live && (first == NULL || crossing_pair_before(cursors[g].head, first->head)))
                first = &cursors[g];
        }
        if (first == NULL)
            break;
        out[w++] = first->head;
        cursor_advance(first, m);
    }
    std::swap(fixer->crossings, fixer->dealt);
    std::swap(fixer->crossing_capacity, fixer->dealt_capacity);
    fixer->crossing_count = w;
    fixer->generations = 0;
    return 1;
}

/* Whether a crossing of another point after prev on the same edge, in sorted order, runs back
 * along the edge once rounded: same distance from its start, or positions in the other order. */
static int runs_back(const crossing_t *prev, const crossing_t *c)
{
    return prev->distance2 == c->distance2 || clib_fraction_compare(&prev->position, &c->position) > 0;
}

/* Drops repeats on one edge of sorted records and merges crossings whose rounded points run back
 * (runs_back): the later point is replaced by the earlier one in every record. Result the records
 * left. */
static int32_t dedup_records(crossing_t *c, int32_t count)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        if (kept > 0 && c[kept - 1].edge == c[i].edge) {
            const crossing_t *prev = &c[kept - 1];
            if (point_equal(prev->point, c[i].point))
                continue;
            if (runs_back(prev, &c[i])) {
                const point_t from = c[i].point, to = prev->point;
                for (int32_t k = 0; k < count; k++) {
                    if (point_equal(c[k].point, from))
                        c[k].point = to;
                }
                continue;
            }
        }
        c[kept++] = c[i];
    }
    return kept;
}

/* 1 when dedup_records would merge points. Otherwise the repeats it drops follow the record they
 * repeat, and the split, which skips a point equal to the one before, reads the records as they
 * are. */
static int crossings_need_merging(const crossing_t *c, int32_t count)
{
    for (int32_t i = 1, kept = 0; i < count; i++) {
        if (c[kept].edge == c[i].edge) {
            if (point_equal(c[kept].point, c[i].point))
                continue;
            if (runs_back(&c[kept], &c[i]))
                return 1;
        }
        kept = i;
    }
    return 0;
}

/* Rebuilds work with every crossing point of the sorted records inserted as a vertex of its edge.
 * Returns the number of points inserted that were not vertices already, -1 when memory ran out. */
static int32_t insert_crossing_points(contour_fixer_t *fixer, const crossing_t *crossings,
                                      int32_t crossing_count)
{
    const polygon_t *w = &fixer->work;
    const int32_t n = w->count, m = fixer->edge_count;
    clib_int_array_t *first = &fixer->edge_first;
    clib_int_array_reserve(m + 1, 64, first);
    if (first->items == NULL || !polygon_reserve(&fixer->scratch, n + crossing_count + 1, 256))
        return -1;
    /* first[e] .. first[e + 1] - 1: the crossings of edge e (they are sorted by edge). */
    for (int32_t e = 0, k = 0; e <= m; e++) {
        while (k < crossing_count && crossings[k].edge < e)
            k++;
        first->items[e] = k;
    }
    /* Where each edge the split leaves whole goes: the edge from out[k] is k on an open contour,
     * k + 1 on a closed one (0 for the last). */
    clib_int_array_t *map = &fixer->edge_map;
    clib_int_array_reserve(m, 256, map);
    fixer->edges_mapped = 0;
    point_t *out = fixer->scratch.points;
    int32_t count = 0, inserted = 0;
    const int32_t last = fixer->closed ? n : n - 1;
    for (int32_t v = 0; v < last; v++) {
        /* The edge that leaves vertex v. */
        const int32_t e = fixer->closed ? (v + 1) % n : v;
        if (count == 0 || !point_equal(out[count - 1], w->points[v]))
            out[count++] = w->points[v];
        const int32_t at = count - 1, before = inserted;
        const edge_head_t *head = &fixer->edges[e].head;
        for (int32_t k = first->items[e]; k < first->items[e + 1]; k++) {
            const point_t p = crossings[k].point;
            if (point_equal(p, out[count - 1]) || point_equal(p, head->end))
                continue;
            out[count++] = p;
            inserted++;
        }
        if (map->items != NULL)
            map->items[e] = inserted > before ? -1 : fixer->closed ? at + 1 : at;
    }
    if (!fixer->closed && n > 0 && !point_equal(out[count - 1], w->points[n - 1]))
        out[count++] = w->points[n - 1];
    while (fixer->closed && count > 1 && point_equal(out[count - 1], out[0]))
        count--;
    fixer->scratch.count = count;
    /* The map holds when no vertex fell out as a repeat: the edges left whole then keep their
     * neighbours, so the pairs the search leaves out stay the same. */
    if (map->items != NULL && count == n + inserted) {
        if (fixer->closed && m > 0 && map->items[0] == count)
            map->items[0] = 0;
        map->count = m;
        fixer->edges_mapped = 1;
    }
    if (inserted > 0 && !polygon_copy_points(&fixer->work, &fixer->scratch))
        return -1;
    return inserted;
}

/* Splits the edges at their crossings until every crossing lies on a vertex: 1 when that was
 * reached, 0 when the rounds ran out (the crossings not on a vertex are then left out), -1 when
 * memory ran out. The crossings come from the search in the order it made them, and go back
 * sorted by edge without repeats, points merged as dedup_records merges them. Between rounds
 * they stay sorted with their repeats, for the next round's search. */
static int contour_fixer_split_edges(contour_fixer_t *fixer)
{
    fixer->generations = 0;
    fixer->edge_order_edges = -1;
    sort_crossings(fixer, 1);
    for (int32_t round = 0;; round++) {
        if (round >= CONTOUR_FIXER_MAX_SPLIT_ROUNDS) {
            if (!generations_gather(fixer))
                return -1;
            fixer->crossing_count = dedup_records(fixer->crossings, fixer->crossing_count);
            return 0;
        }
        /* Where merging moves points, the split reads a merged copy of all the crossings. */
        int32_t split_count = 0;
        const crossing_t *split = newest_generation(fixer, &split_count);
        const int merges = crossings_need_merging(split, split_count);
        if (merges) {
            if (!generations_gather(fixer) ||
                !grow_to_step((void **)&fixer->dealt, &fixer->dealt_capacity,
                              fixer->crossing_count, 32, sizeof(crossing_t)))
                return -1;
            memcpy(fixer->dealt, fixer->crossings, (size_t)fixer->crossing_count * sizeof(crossing_t));
            split = fixer->dealt;
            split_count = dedup_records(fixer->dealt, fixer->crossing_count);
        }
        const int32_t inserted = insert_crossing_points(fixer, split, split_count);
        if (inserted < 0)
            return -1;
        if (inserted == 0) {
            if (!generations_gather(fixer))
                return -1;
            fixer->crossing_count = dedup_records(fixer->crossings, fixer->crossing_count);
            return 1;
        }
        /* Records of whole edges lie on vertices, unless merging moved points (or the contour is
         * open: they may lie on the end of its last edge); otherwise the generations are gathered
         * while the edges are still those of their search. */
        const int mapped = fixer->edges_mapped && !fixer->full_crossing_search;
        const int by_generation = mapped && fixer->closed && !merges &&
                                  fixer->generations < CONTOUR_FIXER_MAX_SPLIT_ROUNDS;
        if ((mapped && !by_generation && !generations_gather(fixer)) ||
            !contour_fixer_build_edges(fixer))
            return -1;
        if (mapped) {
            /* A round over the whole array: its new records at once gathered with the rest. */
            if (!contour_fixer_find_crossings_new(fixer) ||
                (!by_generation && !generations_gather(fixer)))
                return -1;
            fixer->searches_kept++;
            fixer->searches_new += by_generation;
        } else {
            fixer->generations = 0;
            fixer->edge_order_edges = -1;
            if (!contour_fixer_find_crossings(fixer))
                return -1;
            sort_crossings(fixer, 1);
        }
    }
}

/* ---- Pieces ----------------------------------------------------------------------------------- */

static point_t piece_start(const fixer_piece_t *p)
{
    return p->edges[0]->head.start;
}

static point_t piece_end(const fixer_piece_t *p)
{
    return p->edges[p->edge_count - 1]->head.end;
}

static int piece_push_edge(fixer_piece_t *piece, fixer_edge_t *edge)
{
    if (!grow_to_step((void **)&piece->edges, &piece->edge_capacity, piece->edge_count + 1, 64,
                      sizeof(fixer_edge_t *)))
        return 0;
    piece->edges[piece->edge_count++] = edge;
    piece->length += edge->length;
    return 1;
}

/* The pieces between consecutive junction vertices (the starts of the edges that carry a
 * crossing at distance 0). */
static int contour_fixer_build_pieces(contour_fixer_t *fixer)
{
    const int32_t m = fixer->edge_count;
    clib_int_array_t *starts = &fixer->edge_first;
    clib_int_array_reserve(m + 1, 64, starts);
    if (starts->items == NULL)
        return 0;
    int32_t junctions = 0;
    for (int32_t k = 0; k < fixer->crossing_count; k++) {
        const crossing_t *c = &fixer->crossings[k];
        if (c->distance2 == 0 && (junctions == 0 || starts->items[junctions - 1] != c->edge))
            starts->items[junctions++] = c->edge;
    }
    if (junctions == 0)
        return 1;
    if (!fixer->closed && starts->items[0] != 0) {
        /* The edges before the first crossing form the first piece. */
        memmove(starts->items + 1, starts->items, (size_t)junctions * sizeof(int32_t));
        starts->items[0] = 0;
        junctions++;
    }
    if (!pieces_reserve(fixer, junctions))
        return 0;
    fixer->piece_count = junctions;
    fixer->live_pieces = junctions;
    for (int32_t k = 0; k < junctions; k++) {
        fixer_piece_t *piece = &fixer->pieces[k];
        piece_reset(piece);
        const int32_t from = starts->items[k];
        const int32_t to = k + 1 < junctions ? starts->items[k + 1] : (fixer->closed ? starts->items[0] + m : m);
        const int32_t count = to > from ? to - from : to + m - from;
        for (int32_t i = 0; i < count; i++) {
            if (!piece_push_edge(piece, &fixer->edges[(from + i) % m]))
                return 0;
        }
        fixer->total_length += piece->length;
    }
    for (int32_t k = 0; k < fixer->crossing_count; k++) {
        crossing_t *c = &fixer->crossings[k];
        if (c->distance2 != 0)
            continue;
        if (fixer->full_scans) {
            for (int32_t p = 0; p < junctions; p++) {
                if (fixer->pieces[p].edges[0] == &fixer->edges[c->edge])
                    c->piece = &fixer->pieces[p];
            }
            continue;
        }
        /* The starts ascend (the crossings are sorted by edge), and piece p begins at the edge
         * of start p. */
        int32_t lo = 0, hi = junctions;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (starts->items[mid] < c->edge)
                lo = mid + 1;
            else
                hi = mid;
        }
        assert(lo < junctions && starts->items[lo] == c->edge);
        c->piece = &fixer->pieces[lo];
    }
    return 1;
}

static int link_list_push(piece_link_list_t *list, fixer_piece_t *piece, int32_t starts_here)
{
    if (list->count >= list->capacity) {
        const int32_t capacity = list->capacity > 0 ? 2 * list->capacity : 2;
        piece_link_t *items = (piece_link_t *)realloc(list->items, (size_t)capacity * sizeof(piece_link_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count].piece = piece;
    list->items[list->count].starts_here = starts_here;
    list->count++;
    return 1;
}

typedef struct piece_end_t {
    point_t point;
    int32_t piece;
    int32_t starts_here;
} piece_end_t;

static int piece_end_order(const void *x, const void *y)
{
    const piece_end_t *a = (const piece_end_t *)x, *b = (const piece_end_t *)y;
    if (a->point.x != b->point.x)
        return a->point.x < b->point.x ? -1 : 1;
    if (a->point.y != b->point.y)
        return a->point.y < b->point.y ? -1 : 1;
    if (a->piece != b->piece)
        return a->piece < b->piece ? -1 : 1;
    return b->starts_here - a->starts_here;
}

/* Every piece holds itself, and nothing else until the pieces are linked. Result 0 when memory
 * ran out. */
static int holders_reset(contour_fixer_t *fixer)
{
    const int32_t n = fixer->piece_count, old = fixer->holder_capacity;
    if (old < n) {
        clib_int_array_t *grown =
            (clib_int_array_t *)realloc(fixer->holders, (size_t)n * sizeof(clib_int_array_t));
        if (grown == NULL)
            return 0;
        memset(grown + old, 0, (size_t)(n - old) * sizeof(clib_int_array_t));
        fixer->holders = grown;
        fixer->holder_capacity = n;
    }
    for (int32_t p = 0; p < n; p++) {
        fixer->holders[p].count = 0;
        if (!int_push(&fixer->holders[p], p))
            return 0;
    }
    return 1;
}

/* At every junction point, each piece that starts there lists the other pieces that start
 * (flag 1) or end (flag 0) there in its start list, and each piece that ends there the same in
 * its end list. */
static int contour_fixer_link_pieces(contour_fixer_t *fixer)
{
    const int32_t n = 2 * fixer->piece_count;
    if (!grow_to_step((void **)&fixer->links, &fixer->link_capacity, n, 64, sizeof(piece_end_t)))
        return 0;
    piece_end_t *ends = (piece_end_t *)fixer->links;
    for (int32_t p = 0; p < fixer->piece_count; p++) {
        ends[2 * p].point = piece_start(&fixer->pieces[p]);
        ends[2 * p].piece = p;
        ends[2 * p].starts_here = 1;
        ends[2 * p + 1].point = piece_end(&fixer->pieces[p]);
        ends[2 * p + 1].piece = p;
        ends[2 * p + 1].starts_here = 0;
    }
    qsort(ends, (size_t)n, sizeof(piece_end_t), piece_end_order);
    if (!holders_reset(fixer))
        return 0;
    for (int32_t g = 0; g < n;) {
        int32_t h = g;
        while (h < n && point_equal(ends[h].point, ends[g].point))
            h++;
        for (int32_t i = g; i < h; i++) {
            fixer_piece_t *owner = &fixer->pieces[ends[i].piece];
            piece_link_list_t *list = ends[i].starts_here ? &owner->start_list : &owner->end_list;
            for (int32_t j = g; j < h; j++) {
                if (j != i && (!link_list_push(list, &fixer->pieces[ends[j].piece], ends[j].starts_here) ||
                               !int_push(&fixer->holders[ends[j].piece], ends[i].piece)))
                    return 0;
            }
        }
        g = h;
    }
    return 1;
}

/* Removes every entry naming piece from list. */
static void link_list_remove(piece_link_list_t *list, const fixer_piece_t *piece)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (list->items[i].piece != piece)
            list->items[kept++] = list->items[i];
    }
    list->count = kept;
}

/* Takes a piece out of the figure: not live, and named in no list. */
static void piece_drop(contour_fixer_t *fixer, fixer_piece_t *piece)
{
    if (!piece->live)
        return;
    piece->live = 0;
    fixer->live_pieces--;
    if (fixer->full_scans) {
        for (int32_t p = 0; p < fixer->piece_count; p++) {
            link_list_remove(&fixer->pieces[p].start_list, piece);
            link_list_remove(&fixer->pieces[p].end_list, piece);
        }
        return;
    }
    const clib_int_array_t *holders = &fixer->holders[piece - fixer->pieces];
    for (int32_t i = 0; i < holders->count; i++) {
        fixer_piece_t *holder = &fixer->pieces[holders->items[i]];
        link_list_remove(&holder->start_list, piece);
        link_list_remove(&holder->end_list, piece);
    }
}

/* The direction of an edge head (64-bit deltas). */
static void head_delta(const edge_head_t *h, int64_t *dx, int64_t *dy)
{
    *dx = edge_head_dx64(h);
    *dy = edge_head_dy64(h);
}

static int same_direction(const edge_head_t *a, const edge_head_t *b)
{
    int64_t ax, ay, bx, by;
    head_delta(a, &ax, &ay);
    head_delta(b, &bx, &by);
    return geom_cross(ax, ay, bx, by) == 0 && geom_dot(ax, ay, bx, by) > 0;
}

/* Duplicate pieces (leaving one junction along the same ray and ending at the same point) and
 * pieces that run straight back over another piece: one is kept with its multiplicity raised. */
static void contour_fixer_drop_duplicate_pieces(contour_fixer_t *fixer)
{
    for (int32_t p = 0; p < fixer->piece_count; p++) {
        fixer_piece_t *piece = &fixer->pieces[p];
        if (!piece->live)
            continue;
        const edge_head_t *first = &piece->edges[0]->head;
        for (int32_t i = 0; i < piece->start_list.count; i++) {
            const piece_link_t link = piece->start_list.items[i];
            fixer_piece_t *other = link.piece;
            if (!link.starts_here || other == piece || !other->live)
                continue;
            if (same_direction(first, &other->edges[0]->head) &&
                point_equal(piece_end(other), piece_end(piece))) {
                piece->multiplicity += other->multiplicity;
                piece_drop(fixer, other);
                i = -1; /* the list changed */
            }
        }
        for (int32_t i = 0; i < piece->end_list.count; i++) {
            const piece_link_t link = piece->end_list.items[i];
            fixer_piece_t *other = link.piece;
            if (!link.starts_here || other == piece || !other->live ||
                !point_equal(piece_end(other), piece_start(piece)))
                continue;
            /* other's last edge starts on the line of piece's first edge, ahead of its start. */
            const point_t s = other->edges[other->edge_count - 1]->head.start;
            int64_t dx, dy;
            head_delta(first, &dx, &dy);
            if (edge_point_side(first, s) == 0 &&
                geom_dot(dx, dy, (int64_t)s.x - first->start.x, (int64_t)s.y - first->start.y) > 0) {
                piece->multiplicity += other->multiplicity;
                piece_drop(fixer, other);
                i = -1;
            }
        }
    }
}

/* 1 when every point of the piece lies on the line of its first edge. */
static int piece_is_flat(const fixer_piece_t *piece)
{
    const edge_head_t *first = &piece->edges[0]->head;
    for (int32_t i = 1; i < piece->edge_count; i++) {
        if (edge_point_side(first, piece->edges[i]->head.end) != 0)
            return 0;
    }
    return 1;
}

static int piece_add_detour(fixer_piece_t *piece, const fixer_detour_t *detour)
{
    if (piece->detour_count >= piece->detour_capacity &&
        !grow_to_step((void **)&piece->detours, &piece->detour_capacity, piece->detour_capacity + 1,
                      8, sizeof(fixer_detour_t)))
        return 0;
    piece->detours[piece->detour_count++] = *detour;
    return 1;
}

/* a takes over b's edges, detours (shifted along a), end list and length; every list that named
 * b now names a. */
static int piece_append(contour_fixer_t *fixer, fixer_piece_t *a, fixer_piece_t *b)
{
    const int32_t shift = a->edge_count;
    if (!grow_to_step((void **)&a->edges, &a->edge_capacity, a->edge_count + b->edge_count, 64,
                      sizeof(fixer_edge_t *)) ||
        !grow_to_step((void **)&a->detours, &a->detour_capacity, a->detour_count + b->detour_count,
                      8, sizeof(fixer_detour_t)))
        return 0;
    memcpy(a->edges + a->edge_count, b->edges, (size_t)b->edge_count * sizeof(fixer_edge_t *));
    a->edge_count += b->edge_count;
    for (int32_t i = 0; i < b->detour_count; i++) {
        fixer_detour_t d = b->detours[i];
        d.position += shift;
        a->detours[a->detour_count++] = d;
    }
    a->length += b->length;
    /* The end list is copied into a's own buffer; a merge reserves the next even number above
     * the need. */
    piece_link_list_t *list = &a->end_list;
    const int32_t need = b->end_list.count;
    if (list->capacity < need) {
        const int32_t capacity = (need / 2) * 2 + 2;
        piece_link_t *items = (piece_link_t *)realloc(list->items, (size_t)capacity * sizeof(piece_link_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    if (need > 0)
        memcpy(list->items, b->end_list.items, (size_t)need * sizeof(piece_link_t));
    list->count = need;
    const int32_t ai = (int32_t)(a - fixer->pieces), bi = (int32_t)(b - fixer->pieces);
    for (int32_t i = 0; i < need; i++) {
        if (!int_push(&fixer->holders[list->items[i].piece - fixer->pieces], ai))
            return 0;
    }
    b->live = 0;
    fixer->live_pieces--;
    const clib_int_array_t *holders = &fixer->holders[bi];
    for (int32_t h = 0; h < (fixer->full_scans ? fixer->piece_count : holders->count); h++) {
        fixer_piece_t *holder = &fixer->pieces[fixer->full_scans ? h : holders->items[h]];
        piece_link_list_t *lists[2] = {&holder->start_list, &holder->end_list};
        for (int k = 0; k < 2; k++) {
            for (int32_t i = 0; i < lists[k]->count; i++) {
                if (lists[k]->items[i].piece == b)
                    lists[k]->items[i].piece = a;
            }
        }
    }
    /* The lists that named b name a now. */
    for (int32_t h = 0; h < fixer->holders[bi].count; h++) {
        if (!int_push(&fixer->holders[ai], fixer->holders[bi].items[h]))
            return 0;
    }
    return 1;
}

static int detour_order(const void *x, const void *y)
{
    const int32_t a = ((const fixer_detour_t *)x)->position, b = ((const fixer_detour_t *)y)->position;
    return (a > b) - (a < b);
}

/* Turns a loop hanging at a junction with one piece arriving (a) and one leaving (b) into a
 * detour of a, and appends b to a. */
static int make_detour(contour_fixer_t *fixer, fixer_piece_t *loop, fixer_piece_t *a, fixer_piece_t *b)
{
    const edge_head_t *a_last = &a->edges[a->edge_count - 1]->head;
    const edge_head_t *b_first = &b->edges[0]->head;
    const edge_head_t *loop_first = &loop->edges[0]->head;
    const edge_head_t *loop_last = &loop->edges[loop->edge_count - 1]->head;
    const int side = fixer->side;
    const point_t second = loop_first->end;
    const int on_a = edge_point_side(a_last, second) == side;
    const int on_b = edge_point_side(b_first, second) == side;
    fixer_detour_t d;
    d.include = point_turn(a_last->start, a_last->end, b_first->end) == side ? (on_a && on_b) : (on_a || on_b);
    edge_head_t out_line, in_line;
    edge_set_points(&out_line, loop_last->start, b_first->end);
    edge_set_points(&in_line, a_last->start, loop_first->end);
    fraction_t t, s;
    d.crossing_kind = edges_cross_params(&t, &out_line, &in_line, &s) ? 1 : 0;
    d.piece = loop;
    d.position = a->edge_count;
    if (!piece_add_detour(a, &d))
        return 0;
    piece_drop(fixer, loop);
    if (a != b && !piece_append(fixer, a, b))
        return 0;
    return 1;
}

/* Loops hanging at one junction: dropped when the contour is open or the loop is flat; a short
 * loop at a junction with exactly one piece arriving and one leaving becomes a detour. Repeats
 * while anything changes and two pieces or more are live. */
static int contour_fixer_resolve_loops(contour_fixer_t *fixer, int allow_detours)
{
    const double limit = fixer->total_length / (fixer->side == 2 ? 2.0 : 3.0);
    int changed = 1;
    while (changed && fixer->live_pieces >= 2) {
        changed = 0;
        for (int32_t p = 0; p < fixer->piece_count && fixer->live_pieces >= 2; p++) {
            fixer_piece_t *loop = &fixer->pieces[p];
            if (!loop->live || !point_equal(piece_start(loop), piece_end(loop)))
                continue;
            if (!fixer->closed || piece_is_flat(loop)) {
                if (fixer->collect_loops) {
                    ptr_array_t *list = &fixer->dropped_loops;
                    if (list->count >= list->capacity && !ptr_array_reserve16(list->count + 1, list))
                        return 0;
                    list->items[list->count++] = loop;
                }
                piece_drop(fixer, loop);
                changed = 1;
                continue;
            }
            if (!allow_detours || loop->start_list.count != 3 || loop->length > limit)
                continue;
            fixer_piece_t *a = NULL, *b = NULL;
            for (int32_t i = 0; i < 3; i++) {
                const piece_link_t link = loop->start_list.items[i];
                if (link.piece == loop)
                    continue;
                if (link.starts_here)
                    b = link.piece;
                else
                    a = link.piece;
            }
            if (a == NULL || b == NULL)
                continue;
            if (!make_detour(fixer, loop, a, b))
                return 0;
            changed = 1;
        }
    }
    for (int32_t p = 0; p < fixer->piece_count; p++) {
        fixer_piece_t *piece = &fixer->pieces[p];
        if (piece->live && piece->detour_count > 1)
            qsort(piece->detours, (size_t)piece->detour_count, sizeof(fixer_detour_t), detour_order);
    }
    return 1;
}

/* ---- Junction order and region walks ----------------------------------------------------------- */

/* Where an entry of a junction list leaves the junction: along its first edge when it starts
 * there, backwards along its last edge when it ends there. */
static point_t link_leaving_point(const piece_link_t *link)
{
    const fixer_piece_t *p = link->piece;
    return link->starts_here ? p->edges[0]->head.end : p->edges[p->edge_count - 1]->head.start;
}

typedef struct junction_frame_t {
    point_t at;    /* the junction */
    int64_t bx;    /* the direction back along the arriving edge */
    int64_t by;
    int side;      /* 2: sharpest left turn first; 1: sharpest right turn first */
} junction_frame_t;

/* The turn class of a leaving direction v, measured from the backward direction b turning
 * toward the side's opposite (clockwise for side 2): 0 for a turn to the side, 1 straight on,
 * 2 a turn away from the side, 3 straight back. */
static int turn_class(const junction_frame_t *f, int64_t vx, int64_t vy)
{
    const geom_wide_t c = geom_cross(f->bx, f->by, vx, vy);
    const int toward = f->side == 2 ? c < 0 : c > 0;
    if (c == 0)
        return geom_dot(f->bx, f->by, vx, vy) < 0 ? 1 : 3;
    return toward ? 0 : 2;
}

/* -1 when entry x goes before entry y (its turn toward the fixer's side is sharper), 1 after, 0
 * for the same direction. */
static int junction_compare(const junction_frame_t *f, const piece_link_t *x, const piece_link_t *y)
{
    const point_t px = link_leaving_point(x), py = link_leaving_point(y);
    const int64_t xx = (int64_t)px.x - f->at.x, xy = (int64_t)px.y - f->at.y;
    const int64_t yx = (int64_t)py.x - f->at.x, yy = (int64_t)py.y - f->at.y;
    const int cx = turn_class(f, xx, xy), cy = turn_class(f, yx, yy);
    if (cx != cy)
        return cx < cy ? -1 : 1;
    if (cx == 1 || cx == 3)
        return 0;
    /* Both within one half-turn of b: the one nearer to b, swept toward the side's opposite,
     * comes first. */
    const geom_wide_t c = geom_cross(xx, xy, yx, yy);
    if (c == 0)
        return 0;
    return f->side == 2 ? (c < 0 ? -1 : 1) : (c > 0 ? -1 : 1);
}

/* Insertion sort (lists are short): by turn, then by the piece's place, then starting pieces
 * first, so that equal turns keep one order from run to run. */
static void junction_sort(const junction_frame_t *f, piece_link_list_t *list)
{
    for (int32_t i = 1; i < list->count; i++) {
        const piece_link_t item = list->items[i];
        int32_t j = i - 1;
        for (; j >= 0; j--) {
            const piece_link_t *prev = &list->items[j];
            int c = junction_compare(f, &item, prev);
            if (c == 0)
                c = item.piece != prev->piece ? (item.piece < prev->piece ? -1 : 1)
                                              : prev->starts_here - item.starts_here;
            if (c >= 0)
                break;
            list->items[j + 1] = list->items[j];
        }
        list->items[j + 1] = item;
    }
}

/* Orders every live piece's start and end lists so that the first entry is the sharpest turn
 * toward the fixer's side, seen from the piece arriving at the junction. */
static void contour_fixer_order_junctions(contour_fixer_t *fixer)
{
    for (int32_t p = 0; p < fixer->piece_count; p++) {
        fixer_piece_t *piece = &fixer->pieces[p];
        if (!piece->live)
            continue;
        const edge_head_t *last = &piece->edges[piece->edge_count - 1]->head;
        const edge_head_t *first = &piece->edges[0]->head;
        junction_frame_t f;
        f.side = fixer->side;
        /* Arriving at the end: back along the last edge. */
        f.at = last->end;
        f.bx = (int64_t)last->start.x - last->end.x;
        f.by = (int64_t)last->start.y - last->end.y;
        junction_sort(&f, &piece->end_list);
        /* Arriving at the start (walking backwards): back along the first edge. */
        f.at = first->start;
        f.bx = (int64_t)first->end.x - first->start.x;
        f.by = (int64_t)first->end.y - first->start.y;
        junction_sort(&f, &piece->start_list);
    }
}

/* The detours a walk looks at for one position: all of them, or, when they are sorted by
 * position, the run of those at that position (the same ones in the same order). */
typedef struct detour_range_t {
    int sorted;
    int32_t from, to; /* the run of the position last asked for */
} detour_range_t;

static void detour_range_start(detour_range_t *r, const contour_fixer_t *fixer,
                               const fixer_piece_t *piece)
{
    r->sorted = !fixer->full_scans;
    for (int32_t k = 1; r->sorted && k < piece->detour_count; k++)
        r->sorted = piece->detours[k - 1].position <= piece->detours[k].position;
    r->from = 0;
    r->to = piece->detour_count;
}

static void detour_range_at(detour_range_t *r, const fixer_piece_t *piece, int32_t position)
{
    if (!r->sorted)
        return;
    int32_t lo = 0, hi = piece->detour_count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (piece->detours[mid].position < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    r->from = lo;
    while (hi < piece->detour_count && piece->detours[hi].position == position)
        hi++;
    r->to = hi;
}

static int walk_piece(const contour_fixer_t *fixer, region_builder_t *b, const fixer_piece_t *piece,
                      int forward, int depth);

/* Walks the detours of a piece hung at one position (include 1 only). */
static int walk_detours_at(const contour_fixer_t *fixer, region_builder_t *b, const fixer_piece_t *piece,
                           detour_range_t *range, int32_t position, int forward, int depth)
{
    if (piece->detour_count == 0)
        return 1;
    detour_range_at(range, piece, position);
    for (int32_t k = range->from; k < range->to; k++) {
        const fixer_detour_t *d = &piece->detours[forward ? k : range->to - 1 - (k - range->from)];
        if (d->position != position || !d->include)
            continue;
        /* The loop leaves and rejoins the piece at the current point: both are junction
         * visits. */
        if (!builder_visit(b) || !walk_piece(fixer, b, d->piece, d->crossing_kind == 0, depth + 1) ||
            !builder_visit(b))
            return 0;
    }
    return 1;
}

/* Appends a piece's points after the current one (which is its entry point), with its detours. */
static int walk_piece(const contour_fixer_t *fixer, region_builder_t *b, const fixer_piece_t *piece,
                      int forward, int depth)
{
    if (depth > 64)
        return 1; /* detours nest only a few deep; deeper ones are left out */
    const int32_t n = piece->edge_count;
    detour_range_t range;
    detour_range_start(&range, fixer, piece);
    if (forward) {
        for (int32_t k = 0; k < n; k++) {
            if (!walk_detours_at(fixer, b, piece, &range, k, 1, depth) ||
                !builder_push(b, piece->edges[k]->head.end))
                return 0;
        }
        return walk_detours_at(fixer, b, piece, &range, n, 1, depth);
    }
    for (int32_t k = n; k > 0; k--) {
        if (!walk_detours_at(fixer, b, piece, &range, k, 0, depth) ||
            !builder_push(b, piece->edges[k - 1]->head.start))
            return 0;
    }
    return walk_detours_at(fixer, b, piece, &range, 0, 0, depth);
}

/* The measure of a walk: 0 when its closure does not match the fixer's; a closed walk of at least
 * four points (the closing copy included) measures its clockwise area, an open one its length. */
static double region_measure(const contour_fixer_t *fixer, const region_builder_t *b)
{
    const point_t *p = b->points.points;
    const int32_t n = b->points.count;
    const int closed = n >= 2 && point_equal(p[0], p[n - 1]);
    if (closed != (fixer->closed != 0))
        return 0;
    if (closed) {
        if (n < 4)
            return 0;
        double twice = 0;
        for (int32_t i = 0; i + 1 < n; i++)
            twice += ((double)p[i].x - p[i + 1].x) * ((double)p[i].y + p[i + 1].y);
        return twice < 0 ? -twice / 2 : 0;
    }
    double length = 0;
    for (int32_t i = 0; i + 1 < n; i++)
        length += point_distance(p[i], p[i + 1]);
    return length;
}

/* The point walk_piece ends on when it walks the piece from `entry`: the piece's last point in
 * the walk's direction, or where the last detour walked there ends (back on it, for a loop). */
static point_t walk_piece_last(const fixer_piece_t *piece, int forward, int depth, point_t entry)
{
    if (depth > 64)
        return entry;
    const int32_t n = piece->edge_count;
    point_t last = entry;
    if (n > 0)
        last = forward ? piece->edges[n - 1]->head.end : piece->edges[0]->head.start;
    /* The detours at the end position, in the order walk_detours_at takes them. */
    const int32_t position = forward ? n : 0;
    for (int32_t i = 0; i < piece->detour_count; i++) {
        const fixer_detour_t *d = &piece->detours[forward ? i : piece->detour_count - 1 - i];
        if (d->position == position && d->include)
            last = walk_piece_last(d->piece, d->crossing_kind == 0, depth + 1, last);
    }
    return last;
}

/* The sum of the points walk_piece appends for a piece walked from its natural entry (its
 * start forward, its end backward), worked out once per piece and direction. */
static const walk_sum_t *piece_sum(contour_fixer_t *fixer, int32_t step)
{
    if (!fixer->sum_known[step]) {
        const fixer_piece_t *piece = &fixer->pieces[step / 2];
        const int forward = step % 2;
        walk_sum_t *sum = &fixer->piece_sums[step];
        memset(sum, 0, sizeof(*sum));
        sum->last = forward ? piece_start(piece) : piece_end(piece);
        region_builder_t summing;
        memset(&summing, 0, sizeof(summing));
        summing.sum = sum;
        walk_piece(fixer, &summing, piece, forward, 0);
        fixer->sum_known[step] = 1;
    }
    return &fixer->piece_sums[step];
}

/* The tables of the region choice under way: room for the sums of both walks of every piece,
 * none known yet, no cycle marked, and each walk state's successor on either side (-1 at a
 * dead end) with every piece's multiplicity, so that a walk that is not built runs on small
 * arrays instead of the piece records. Result 0 when memory ran out (the walks then run on the
 * records and every closed walk that matches the fixer's closure is built). */
static int walk_tables_reset(contour_fixer_t *fixer)
{
    const int32_t pieces = fixer->piece_count, n = 2 * pieces;
    if (fixer->sum_capacity < n) {
        walk_sum_t *sums = (walk_sum_t *)realloc(fixer->piece_sums, (size_t)n * sizeof(walk_sum_t));
        if (sums == NULL)
            return 0;
        fixer->piece_sums = sums;
        uint8_t *known = (uint8_t *)realloc(fixer->sum_known, (size_t)n);
        if (known == NULL)
            return 0;
        fixer->sum_known = known;
        int32_t *next = (int32_t *)realloc(fixer->walk_next, 2 * (size_t)n * sizeof(int32_t));
        if (next == NULL)
            return 0;
        fixer->walk_next = next;
        int32_t *cycles = (int32_t *)realloc(fixer->walk_cycle, (size_t)n * sizeof(int32_t));
        if (cycles == NULL)
            return 0;
        fixer->walk_cycle = cycles;
        fixer->sum_capacity = n;
    }
    if (fixer->cycle_capacity < pieces) {
        uint8_t *marks = (uint8_t *)realloc(fixer->on_turned_cycle, (size_t)pieces);
        if (marks == NULL)
            return 0;
        fixer->on_turned_cycle = marks;
        int32_t *tables[3] = {fixer->walk_multiplicity, fixer->walk_visits, fixer->walk_stamps};
        for (int t = 0; t < 3; t++) {
            int32_t *grown = (int32_t *)realloc(tables[t], (size_t)pieces * sizeof(int32_t));
            if (grown == NULL)
                return 0;
            tables[t] = grown;
            fixer->walk_multiplicity = tables[0];
            fixer->walk_visits = tables[1];
            fixer->walk_stamps = tables[2];
        }
        fixer->cycle_capacity = pieces;
    }
    if (pieces == 0)
        return 1;
    memset(fixer->sum_known, 0, (size_t)n);
    memset(fixer->walk_cycle, 0, (size_t)n * sizeof(int32_t));
    fixer->cycle_sum_count = 0;
    memset(fixer->on_turned_cycle, 0, (size_t)pieces);
    memset(fixer->walk_stamps, 0, (size_t)pieces * sizeof(int32_t));
    fixer->walk_stamp = 0;
    for (int32_t p = 0; p < pieces; p++) {
        const fixer_piece_t *piece = &fixer->pieces[p];
        fixer->walk_multiplicity[p] = piece->multiplicity;
        for (int forward = 0; forward < 2; forward++) {
            const piece_link_list_t *list = forward ? &piece->end_list : &piece->start_list;
            int32_t *next = &fixer->walk_next[2 * (2 * p + forward)];
            if (list->count == 0) {
                next[0] = next[1] = -1;
                continue;
            }
            const piece_link_t *first = &list->items[0], *last = &list->items[list->count - 1];
            next[0] = 2 * (int32_t)(first->piece - fixer->pieces) + (first->starts_here != 0);
            next[1] = 2 * (int32_t)(last->piece - fixer->pieces) + (last->starts_here != 0);
        }
    }
    return 1;
}

/* The pieces of a walk from start on the tables (the choices of the loop in region_walk) into
 * walk_steps; *cycle and *turned_back as there. Result 0 when memory ran out. */
static int table_walk(contour_fixer_t *fixer, const fixer_piece_t *start, int other_side, int *cycle,
                      int *turned_back)
{
    if (++fixer->walk_stamp == INT32_MAX) {
        memset(fixer->walk_stamps, 0, (size_t)fixer->piece_count * sizeof(int32_t));
        fixer->walk_stamp = 1;
    }
    const int32_t stamp = fixer->walk_stamp, first = (int32_t)(start - fixer->pieces);
    int32_t *stamps = fixer->walk_stamps, *visits = fixer->walk_visits;
    const int32_t *multiplicity = fixer->walk_multiplicity, *next_of = fixer->walk_next;
    clib_int_array_t *steps = &fixer->walk_steps;
    int32_t state = 2 * first + 1, distinct = 0;
    *cycle = *turned_back = 0;
    for (;;) {
        if (!int_push(steps, state))
            return 0;
        const int32_t p = state / 2;
        int32_t count;
        if (stamps[p] == stamp) {
            count = ++visits[p];
        } else {
            stamps[p] = stamp;
            count = visits[p] = 1;
            distinct++;
        }
        int32_t next = next_of[2 * state + other_side];
        if (next < 0) {
            if (count >= multiplicity[p])
                break;
            next = state ^ 1;
            *turned_back = 1;
        }
        const int32_t q = next / 2;
        *cycle = q == first;
        if (q == first || (stamps[q] == stamp ? visits[q] : 0) >= multiplicity[q])
            break;
        state = next;
    }
    *cycle = *cycle && distinct == steps->count;
    return 1;
}

/* The exact sums of the closed walk of walk_steps from `first`, as the pieces' sums chain: result
 * 0 when a piece is not entered where its sum starts (or without the tables). */
static int walk_exact_sum(contour_fixer_t *fixer, point_t first, walk_sum_t *total)
{
    if (!fixer->tables_ready)
        return 0;
    total->twice = total->spread = 0;
    total->points = 1;
    total->last = first;
    for (int32_t k = 0; k < fixer->walk_steps.count; k++) {
        const int32_t step = fixer->walk_steps.items[k];
        const fixer_piece_t *piece = &fixer->pieces[step / 2];
        if (!point_equal(total->last, step % 2 ? piece_start(piece) : piece_end(piece)))
            return 0;
        const walk_sum_t *sum = piece_sum(fixer, step);
        total->twice += sum->twice;
        total->spread += sum->spread;
        total->points += sum->points;
        total->last = sum->last;
    }
    return 1;
}

/* 1 when a closed walk of these exact sums is surely counter-clockwise: its exact
 * twice signed area is positive by more than the rounding of region_measure's sum in doubles can
 * take away (each of its n terms is rounded once and each addition once: less than n + 2 units
 * of 2^-53 of the sum of the magnitudes; the bound is taken eight times over). Such a walk
 * measures 0. 0 when in doubt. */
static int sum_surely_counter_clockwise(const walk_sum_t *total)
{
    return total->twice > 0 &&
           (double)total->twice > ldexp((double)(total->points + 2), -50) * (double)total->spread;
}

/* 1 when a closed walk of these exact sums surely measures more than `floor`: its clockwise area
 * exceeds it by more than the rounding of region_measure can take away (the bound of
 * sum_surely_counter_clockwise, four times wider again for the conversions to doubles). */
static int sum_surely_measures_more(const walk_sum_t *total, double floor)
{
    if (total->twice >= 0)
        return 0;
    const double doubled = -(double)total->twice;
    return doubled - ldexp((double)(total->points + 2), -48) * (double)total->spread > 2 * floor;
}

/* Walks from the start piece, forward, choosing at every junction the first entry of the list
 * (walk side = fixer side) or the last, until a list is empty, the next piece has been walked as
 * often as its multiplicity, or the walk comes back to the start piece. Walked pieces get the
 * tag. Result 1, 0 when memory ran out.
 *
 * The pieces are chosen first and their points built afterwards, and only for a walk that may
 * measure more than 0: not for one whose closure is unlike the fixer's, nor for a closed one
 * that surely runs counter-clockwise (nor, then, for the walks from the other pieces of its
 * cycle). On a long outline cut into thousands of pieces such walks run round much of the
 * figure from every one of their pieces, and building their points made the region choice
 * grow with the square of the points. With full_scans every walk is built. */
static int region_walk(contour_fixer_t *fixer, region_builder_t *b, fixer_piece_t *start, int walk_side,
                       uint8_t tag, double wanted_below)
{
    builder_clear(b);
    fixer->walk_steps.count = 0;
    const uint8_t side_bit = walk_side == fixer->side ? 1 : 2;
    const int tables = !fixer->full_scans && fixer->tables_ready;
    if (tables && (fixer->on_turned_cycle[start - fixer->pieces] & side_bit)) {
        fixer->unbuilt_walks[2]++;
        return 1; /* measure 0 */
    }
    if (tables && fixer->closed && wanted_below < HUGE_VAL) {
        /* The walk would run round a cycle met before from another of its pieces (see below). */
        const int32_t known = fixer->walk_cycle[2 * (start - fixer->pieces) + (side_bit == 2)];
        if (known > 0 && sum_surely_measures_more(&fixer->cycle_sums[known - 1], wanted_below)) {
            fixer->unbuilt_walks[3]++;
            return 1;
        }
    }
    int cycle = 0, turned_back = 0;
    if (tables) {
        if (!table_walk(fixer, start, side_bit == 2, &cycle, &turned_back))
            return 0;
    } else {
        fixer_piece_t *piece = start;
        int forward = 1;
        int ok = 1;
        /* Each step walks a piece whose walk count is below its multiplicity, so the
         * multiplicities bound the walk. */
        while (ok) {
            ok = int_push(&fixer->walk_steps, 2 * (int32_t)(piece - fixer->pieces) + forward);
            if (piece->walk_count++ == 0 && !int_push(&fixer->walked, (int32_t)(piece - fixer->pieces)))
                ok = 0;
            if (piece->tag == 0 && !int_push(&fixer->tagged, (int32_t)(piece - fixer->pieces)))
                ok = 0;
            piece->tag |= tag; /* 15 and 240: the two walks of one try mark apart */
            const piece_link_list_t *list = forward ? &piece->end_list : &piece->start_list;
            fixer_piece_t *next;
            int next_forward;
            if (list->count == 0) {
                /* A dead end on a piece that is there twice (it ran back over itself): turn
                 * back. */
                if (piece->walk_count >= piece->multiplicity)
                    break;
                next = piece;
                next_forward = !forward;
                turned_back = 1;
            } else {
                const piece_link_t *link = &list->items[walk_side == fixer->side ? 0 : list->count - 1];
                next = link->piece;
                next_forward = link->starts_here;
            }
            cycle = next == start;
            if (next == start || next->walk_count >= next->multiplicity)
                break;
            piece = next;
            forward = next_forward;
        }
        cycle = cycle && fixer->walked.count == fixer->walk_steps.count;
        if (fixer->full_scans) {
            for (int32_t p = 0; p < fixer->piece_count; p++)
                fixer->pieces[p].walk_count = 0;
        } else {
            for (int32_t i = 0; i < fixer->walked.count; i++)
                fixer->pieces[fixer->walked.items[i]].walk_count = 0;
        }
        fixer->walked.count = 0;
        if (!ok)
            return 0;
    }
    /* Each piece once, no turn back, and back at the start (which a walk from elsewhere enters
     * only if its multiplicity allows): a cycle, which the walk from any piece of it that it
     * runs forward repeats from there. */
    cycle = cycle && !turned_back && start->multiplicity >= 1;
    const int32_t steps = fixer->walk_steps.count;
    if (!fixer->full_scans) {
        /* The closure region_measure would find: the first point against the last, when the
         * pieces give a second point. */
        const point_t first = piece_start(start);
        point_t last = first;
        int32_t edges = 0;
        for (int32_t k = 0; k < steps; k++) {
            const int32_t step = fixer->walk_steps.items[k];
            const fixer_piece_t *p = &fixer->pieces[step / 2];
            edges += p->edge_count > 0;
            if (k == steps - 1)
                last = walk_piece_last(p, step % 2, 0, last);
        }
        if (edges > 0 && point_equal(first, last) != (fixer->closed != 0)) {
            fixer->unbuilt_walks[0]++;
            return 1; /* measure 0, no points */
        }
        walk_sum_t total;
        const int exact = edges > 0 && fixer->closed && walk_exact_sum(fixer, first, &total);
        /* The walks from the cycle's other pieces sum the same terms in another order: the same
         * exact sum, spread and count. So do the walks from the pieces that a closed orbit
         * passes once, where the walk came back into its start run forward: every state has
         * one next (a dead end's being its own piece turned back), so a walk from such a piece
         * runs round the same orbit, the multiplicities allow each visit the first walk made,
         * and it stops only on coming back to its own piece. That holds at a dead end too:
         * there the orbit turns back onto the same piece, a visit that comes after the dead
         * end's from every start but that piece's own (which the orbit passes more than once),
         * so the visits before it fall short of the multiplicity as they did in the first walk.
         * A grown outline with a loop that one piece runs through twice is such an orbit, as is
         * one that runs out along a spike and back. */
        const int32_t last_state = steps > 0 ? fixer->walk_steps.items[steps - 1] : -1;
        const int orbit = cycle || (start->multiplicity >= 1 && last_state >= 0 &&
                                    fixer->walk_next[2 * last_state + (side_bit == 2)] ==
                                        2 * (int32_t)(start - fixer->pieces) + 1);
        if (exact && sum_surely_counter_clockwise(&total)) {
            /* Surely counter-clockwise from any of the orbit's pieces as well: without this
             * every one of them walked it all again. */
            for (int32_t k = 0; orbit && k < steps; k++) {
                const int32_t step = fixer->walk_steps.items[k];
                if (step % 2 && (cycle || fixer->walk_visits[step / 2] == 1))
                    fixer->on_turned_cycle[step / 2] |= side_bit;
            }
            fixer->unbuilt_walks[1]++;
            return 1;
        }
        if (exact && wanted_below < HUGE_VAL) {
            /* The caller takes this walk only below wanted_below: round a dense grown circle the
             * second walk from every piece runs round the whole outline, and building each of
             * them made the region choice grow with the square of the points. An orbit whose
             * sums chain back to its start is kept for the walks from its other pieces (those
             * marked above): they give its points in turn from their own start, so their exact
             * sums are its own. */
            if (orbit && point_equal(total.last, first) &&
                grow_to_step((void **)&fixer->cycle_sums, &fixer->cycle_sum_capacity,
                             fixer->cycle_sum_count + 1, 64, sizeof(walk_sum_t))) {
                fixer->cycle_sums[fixer->cycle_sum_count++] = total;
                for (int32_t k = 0; k < steps; k++) {
                    const int32_t step = fixer->walk_steps.items[k];
                    if (step % 2 && (cycle || fixer->walk_visits[step / 2] == 1))
                        fixer->walk_cycle[2 * (step / 2) + (side_bit == 2)] = fixer->cycle_sum_count;
                }
            }
            if (sum_surely_measures_more(&total, wanted_below)) {
                fixer->unbuilt_walks[3]++;
                return 1; /* measure 0: not taken either way */
            }
        }
    }
    if (tables) {
        /* A walk that measures 0 marks only its start done, so only a built walk tags. */
        for (int32_t k = 0; k < steps; k++) {
            fixer_piece_t *piece = &fixer->pieces[fixer->walk_steps.items[k] / 2];
            if (piece->tag == 0 && !int_push(&fixer->tagged, (int32_t)(piece - fixer->pieces)))
                return 0;
            piece->tag |= tag;
        }
    }
    int ok = builder_push(b, piece_start(start));
    for (int32_t k = 0; ok && k < steps; k++) {
        const int32_t step = fixer->walk_steps.items[k];
        ok = builder_visit(b) && walk_piece(fixer, b, &fixer->pieces[step / 2], step % 2, 0);
    }
    /* Where the walk stops is a junction too: an open walk may end on a point it passed. */
    ok = ok && builder_visit(b);
    b->measure = ok ? region_measure(fixer, b) : 0;
    return ok;
}

/* Tags are set by the region walks alone, which list every piece they tag. */
static void mark_tagged_done(contour_fixer_t *fixer, uint8_t tag)
{
    const int32_t count = fixer->full_scans ? fixer->piece_count : fixer->tagged.count;
    for (int32_t i = 0; i < count; i++) {
        fixer_piece_t *piece = &fixer->pieces[fixer->full_scans ? i : fixer->tagged.items[i]];
        if (piece->live && (piece->tag & tag))
            piece->done = 1;
    }
}

static void clear_tags(contour_fixer_t *fixer)
{
    const int32_t count = fixer->full_scans ? fixer->piece_count : fixer->tagged.count;
    for (int32_t i = 0; i < count; i++)
        fixer->pieces[fixer->full_scans ? i : fixer->tagged.items[i]].tag = 0;
    fixer->tagged.count = 0;
}

/* Chooses the region: with one live piece that piece as it is; otherwise every walk from a piece
 * not yet done, keeping the one that measures most. */
static int contour_fixer_select_region(contour_fixer_t *fixer)
{
    builder_clear(&fixer->best);
    fixer->pieces_walked = fixer->live_pieces;
    if (fixer->live_pieces == 1) {
        for (int32_t p = 0; p < fixer->piece_count; p++) {
            fixer_piece_t *piece = &fixer->pieces[p];
            if (piece->live)
                return builder_push(&fixer->best, piece_start(piece)) && builder_visit(&fixer->best) &&
                       walk_piece(fixer, &fixer->best, piece, 1, 0);
        }
    }
    contour_fixer_order_junctions(fixer);
    /* The pieces keep their points and detours through the walks below: their sums hold. */
    fixer->tables_ready = walk_tables_reset(fixer);
    fixer->visited_count = 0;
    fixer->walked.count = 0;
    fixer->tagged.count = 0;
    while (fixer->visited_count < fixer->live_pieces) {
        for (int32_t p = 0; p < fixer->piece_count; p++) {
            fixer_piece_t *piece = &fixer->pieces[p];
            if (!piece->live || piece->done)
                continue;
            if (!region_walk(fixer, &fixer->walk, piece, fixer->side, 15, HUGE_VAL))
                return 0;
            region_builder_t *walk = &fixer->walk;
            uint8_t tag = 15;
            if (fixer->side == 1) {
                if (!region_walk(fixer, &fixer->alternative, piece, 2, 240, fixer->walk.measure))
                    return 0;
                if (fixer->alternative.measure > 0.1 && fixer->alternative.measure < walk->measure) {
                    walk = &fixer->alternative;
                    tag = 240;
                }
            }
            if (walk->measure > fixer->best.measure) {
                if (!builder_copy(&fixer->best, walk))
                    return 0;
                mark_tagged_done(fixer, tag);
            } else if (walk->measure < 1.0) {
                piece->done = 1;
            } else {
                mark_tagged_done(fixer, tag);
            }
            clear_tags(fixer);
            builder_clear(&fixer->walk);
            builder_clear(&fixer->alternative);
        }
        fixer->visited_count = 0;
        for (int32_t p = 0; p < fixer->piece_count; p++)
            fixer->visited_count += fixer->pieces[p].live && fixer->pieces[p].done;
    }
    return 1;
}

/* ---- Touching points --------------------------------------------------------------------------- */

/* p moved toward q by distance (away from it when negative), rounded half away from zero. */
static point_t point_toward(point_t p, point_t q, double distance)
{
    const double length = point_distance(p, q);
    if (!(length > 0))
        return p;
    const double f = distance / length;
    point_t r;
    r.x = geom_clamp_coord(p.x + geom_round_half_away64(f * ((double)q.x - p.x)));
    r.y = geom_clamp_coord(p.y + geom_round_half_away64(f * ((double)q.y - p.y)));
    return r;
}

/* What becomes of one point of the walk: removed (count 0), moved (1) or split in two (2). */
typedef struct pinch_edit_t {
    int32_t count;
    point_t p[2];
} pinch_edit_t;

static int visit_order(const void *x, const void *y)
{
    const clib_rec12_t *a = (const clib_rec12_t *)x, *b = (const clib_rec12_t *)y;
    for (int i = 0; i < 3; i++) {
        if (a->words[i] != b->words[i])
            return a->words[i] < b->words[i] ? -1 : 1;
    }
    return 0;
}

/* Cuts back one visit of a touching point P at index i with neighbours a_point (before) and
 * b_point (after), so that the corner cut lies 25 units from P along its bisector. Result 1 when
 * the visit passed the cosine test. */
static int pinch_separate(int side, point_t previous, point_t p, point_t next, pinch_edit_t *edit)
{
    /* On side 1 the roles of the two neighbours are exchanged. */
    const point_t a = side == 1 ? next : previous, b = side == 1 ? previous : next;
    const double alpha = direction_angle(a, p), beta = direction_angle(b, p);
    double phi = alpha - beta;
    if (alpha < beta)
        phi += 2 * GEOM_PI;
    const double c = cos(phi / 2);
    if (fabs(c) <= 0.01)
        return 0; /* a straight pass-through has no corner to cut */
    if (c < 0) {
        /* A reflex corner: the cut of a convex one would move the point out along the
         * extensions of both legs, which cross each other at P. The point itself moves 25 units
         * along the bisector instead; both new edges stay inside the corner, where no other
         * visit's edges lie. */
        const double theta = direction_angle(p, b) + phi / 2;
        edit->count = 1;
        edit->p[0].x = geom_clamp_coord(p.x + geom_round_half_away64(CONTOUR_FIXER_PINCH_CUT * geom_cos(theta)));
        edit->p[0].y = geom_clamp_coord(p.y + geom_round_half_away64(CONTOUR_FIXER_PINCH_CUT * geom_sin(theta)));
        return 1;
    }
    const double t = CONTOUR_FIXER_PINCH_CUT / c;
    const double d1 = point_distance(p, a), d2 = point_distance(p, b);
    const double s = d1 > fabs(t) ? t : copysign(d1, t);
    point_t toward_a, toward_b;
    int two = 0;
    if (d2 < fabs(s)) {
        if (fabs(d1 - d2) < 1e-6) {
            edit->count = 0;
            return 1;
        }
        toward_a = point_toward(p, a, copysign(d2, s));
        toward_b = toward_a;
    } else if (d1 <= fabs(t)) {
        toward_a = toward_b = point_toward(p, b, s);
    } else {
        toward_a = point_toward(p, a, t);
        toward_b = point_toward(p, b, t);
        const int64_t dx = (int64_t)toward_a.x - toward_b.x, dy = (int64_t)toward_a.y - toward_b.y;
        two = dx > 1 || dx < -1 || dy > 1 || dy < -1;
    }
    /* In the walk's order: the point toward the previous neighbour first. */
    const point_t first = side == 1 ? toward_b : toward_a, second = side == 1 ? toward_a : toward_b;
    edit->count = two ? 2 : 1;
    edit->p[0] = two ? first : toward_a;
    edit->p[1] = second;
    return 1;
}

/* Each visit of a touching point is cut back by pinch_separate. An open walk's end point is
 * removed when it lies within 25 units of its neighbour, else moved 25 units toward it; with two
 * visits that alone separates the point. A point none of whose visits passes the cosine test
 * (a straight pass-through at every visit) is deleted from all of them. */
int contour_fixer_separate_pinches(contour_fixer_t *fixer)
{
    region_builder_t *best = &fixer->best;
    point_t *pts = best->points.points;
    const int32_t total = best->points.count;
    if (total < 3 || best->visits.count < 2)
        return 1;
    const int closed = point_equal(pts[0], pts[total - 1]);
    const int32_t n = closed ? total - 1 : total; /* the cycle without the closing copy */
    clib_rec12_t *v = best->visits.items;
    const int32_t visits = best->visits.count;
    for (int32_t i = 0; i < visits; i++) {
        if (closed && v[i].words[2] == n)
            v[i].words[2] = 0;
    }
    qsort(v, (size_t)visits, sizeof(clib_rec12_t), visit_order);
    pinch_edit_t *edits = (pinch_edit_t *)calloc((size_t)n, sizeof(pinch_edit_t));
    if (edits == NULL)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        edits[i].count = 1;
        edits[i].p[0] = pts[i];
    }
    int any = 0;
    for (int32_t g = 0; g < visits;) {
        int32_t h = g;
        while (h < visits && v[h].words[0] == v[g].words[0] && v[h].words[1] == v[g].words[1])
            h++;
        /* Distinct positions of this point. */
        int32_t k = 0;
        for (int32_t i = g; i < h; i++)
            k += i == g || v[i].words[2] != v[i - 1].words[2];
        if (k >= 2) {
            any = 1;
            int passed = 0;
            for (int32_t i = g; i < h; i++) {
                if (i > g && v[i].words[2] == v[i - 1].words[2])
                    continue;
                const int32_t at = v[i].words[2];
                if (!closed && (at == 0 || at == n - 1)) {
                    const point_t neighbour = pts[at == 0 ? 1 : n - 2];
                    if (point_distance(pts[at], neighbour) <= CONTOUR_FIXER_PINCH_CUT)
                        edits[at].count = 0;
                    else
                        edits[at].p[0] = point_toward(pts[at], neighbour, CONTOUR_FIXER_PINCH_CUT);
                    passed = 1;
                    if (k == 2)
                        break;
                    continue;
                }
                const point_t previous = pts[at > 0 ? at - 1 : n - 1];
                const point_t next = pts[at + 1 < n ? at + 1 : 0];
                passed |= pinch_separate(fixer->side, previous, pts[at], next, &edits[at]);
            }
            if (!passed) {
                for (int32_t i = g; i < h; i++)
                    edits[v[i].words[2]].count = 0;
            }
        }
        g = h;
    }
    if (any) {
        fixer->converged = 0;
        region_builder_t *out = &fixer->walk;
        builder_clear(out);
        int ok = 1;
        for (int32_t i = 0; i < n && ok; i++) {
            for (int32_t j = 0; j < edits[i].count && ok; j++)
                ok = builder_push(out, edits[i].p[j]);
        }
        if (ok && closed && out->points.count > 0)
            ok = builder_push(out, out->points.points[0]);
        if (ok) {
            best->points.count = 0;
            for (int32_t i = 0; i < out->points.count && ok; i++)
                ok = builder_push(best, out->points.points[i]);
        }
        builder_clear(out);
        if (!ok) {
            free(edits);
            return 0;
        }
    }
    free(edits);
    return 1;
}

/* Work takes the best walk; a walk that ends where it started is closed and loses the copy. */
static int contour_fixer_close_result(contour_fixer_t *fixer)
{
    region_builder_t *best = &fixer->best;
    int32_t n = best->points.count;
    fixer->result_closed = n >= 2 && point_equal(best->points.points[0], best->points.points[n - 1]);
    if (fixer->result_closed)
        n--;
    if (!polygon_reserve(&fixer->work, n, 256))
        return 0;
    if (n > 0)
        memcpy(fixer->work.points, best->points.points, (size_t)n * sizeof(point_t));
    fixer->work.count = n;
    return 1;
}

/* ---- Run -------------------------------------------------------------------------------------- */

/* 1 when some crossing lies on a vertex (a junction the pieces can start from). */
static int has_junction(const contour_fixer_t *fixer)
{
    for (int32_t k = 0; k < fixer->crossing_count; k++) {
        if (fixer->crossings[k].distance2 == 0)
            return 1;
    }
    return 0;
}

/* Pieces from the split edges to the chosen walk in best. Result 1, 0 when memory ran out. */
static int choose_region(contour_fixer_t *fixer, int allow_detours)
{
    fixer->total_length = 0;
    return contour_fixer_build_pieces(fixer) && contour_fixer_link_pieces(fixer) &&
           (contour_fixer_drop_duplicate_pieces(fixer), 1) &&
           contour_fixer_resolve_loops(fixer, allow_detours) && contour_fixer_select_region(fixer);
}

/* One pass from the edges to the chosen region. Result 1 when a pass ran, 0 when there was no
 * crossing, -1 when memory ran out. *planar is cleared when crossings were left out. */
static int run_pass(contour_fixer_t *fixer, int *planar)
{
    fixer->pieces_walked = 0;
    if (!contour_fixer_build_edges(fixer) || !contour_fixer_find_crossings(fixer))
        return -1;
    if (fixer->crossing_count == 0) {
        fixer->result_closed = fixer->closed;
        return 0;
    }
    fixer->changed = 1;
    const int split = contour_fixer_split_edges(fixer);
    if (split < 0)
        return -1;
    *planar = split == 1;
    if (!has_junction(fixer)) {
        *planar = 0;
        fixer->result_closed = fixer->closed;
        return 0;
    }
    if (!choose_region(fixer, 1))
        return -1;
    if (fixer->closed && fixer->live_pieces == 1 && region_measure(fixer, &fixer->best) <= 0) {
        /* The one piece left is not a clockwise region: a detour took the clockwise lobe away
         * from a piece that runs the other way round. Walk the loops as pieces of their own,
         * which gives a clockwise region or none. */
        if (!choose_region(fixer, 0))
            return -1;
        if (fixer->live_pieces == 1 && region_measure(fixer, &fixer->best) <= 0)
            builder_clear(&fixer->best);
    }
    if (!contour_fixer_separate_pinches(fixer) || !contour_fixer_close_result(fixer))
        return -1;
    return 1;
}

/* 1 when the contour crosses or touches itself. */
static int work_self_intersects(const contour_fixer_t *fixer)
{
    return polygon_self_intersects(&fixer->work, fixer->result_closed);
}

/* 1 when a closed result that came out of a region walk is not clockwise: the 25-unit cuts
 * turned a region smaller than themselves inside out. */
static int cuts_turned_region(contour_fixer_t *fixer)
{
    const polygon_t *w = &fixer->work;
    return fixer->closed && fixer->result_closed && w->count >= 3 &&
           (polygon_signed_area(w) > 0 || !polygon_is_clockwise(w));
}

int contour_fixer_run(contour_fixer_t *fixer)
{
    if (fixer->failed)
        return 0;
    fixer->passes = 0;
    int walked = 0;
    for (;;) {
        fixer->passes++;
        fixer->converged = 1;
        int planar = 1;
        const int r = run_pass(fixer, &planar);
        if (r < 0)
            break;
        walked |= r > 0;
        const int settled = planar && (r == 0 || fixer->converged);
        if (settled || fixer->passes >= CONTOUR_FIXER_MAX_PASSES) {
            /* Without a crossing left the result stands as it is, unless the cuts of an earlier
             * pass spoiled it; at the bound only a result free of crossings and touching points
             * is taken. */
            if (!settled && (r == 0 || work_self_intersects(fixer)))
                break;
            if (walked && cuts_turned_region(fixer))
                break;
            return 1;
        }
        /* Another pass on the result, after the clean-up the cuts call for. */
        vertex_filter_t *f = &fixer->filter;
        f->contour = &fixer->work;
        f->closed = fixer->result_closed;
        if (vertices_remove_close(f, 0))
            vertex_filter_compact(f);
        if (vertices_remove_collinear(f) > 0)
            vertex_filter_compact(f);
        contour_fixer_reset(fixer);
    }
    /* The bound was hit, the result was spoiled or memory ran out: hand back the contour as
     * loaded and say so. */
    fixer->failed = 1;
    fixer->result_closed = fixer->closed;
    polygon_copy_points(&fixer->work, &fixer->loaded);
    contour_fixer_reset(fixer);
    return 0;
}

/* ---- Hand-over from the vertex filters -------------------------------------------------------- */

int contour_repair_self_crossings(contour_fixer_t *fixer, const contour_fixer_options_t *options,
                                  const polygon_t *contour, polygon_t **result)
{
    *result = NULL;
    if (fixer == NULL)
        return 0;
    contour_fixer_set_options(fixer, options);
    if (!contour_fixer_load(contour, fixer) || !contour_fixer_run(fixer))
        return 0;
    if (fixer->work.count > 0)
        polygon_update_box(&fixer->work);
    if (!fixer->changed)
        return 0;
    *result = &fixer->work;
    return 1;
}

void outline_fixer_options(contour_fixer_options_t *options, int32_t closed, int32_t side)
{
    options->closed = closed;
    options->normalise = 0;
    options->repeat_filters = 1;
    options->collect_loops = 0;
    options->track_sources = 0;
    options->side = side;
}

/* ---- The filtering that ends in a repair check ---- */

void contour_filter_vertices(polygon_t *contour, vertex_filter_t *filter, int32_t closed,
                             int64_t threshold, int32_t keep, double tolerance)
{
    filter->contour = contour;
    filter->closed = closed;
    const int32_t original = contour->count;
    if (keep)
        polygon_copy(&filter->saved, contour);
    do {
        if (vertices_remove_close(filter, threshold))
            vertex_filter_compact(filter);
    } while (vertices_remove_straight(filter, tolerance));
    if (keep && !vertex_filter_check_repair(filter))
        contour_remove_degenerate(contour, filter, closed);
    if (contour->count != original && contour->count > 0)
        polygon_update_box(contour);
}

int vertex_filter_check_repair(vertex_filter_t *filter)
{
    contour_fixer_options_t options;
    outline_fixer_options(&options, filter->closed, 2);
    polygon_t *repaired = NULL;
    if (!contour_repair_self_crossings(filter->repair_fixer, &options, filter->contour, &repaired))
        return 1;
    return vertex_filter_take_repair(filter, repaired);
}

static int64_t absolute_area(const polygon_t *contour)
{
    const int64_t a = polygon_signed_area(contour);
    return a < 0 ? (a == INT64_MIN ? INT64_MAX : -a) : a;
}

int vertex_filter_take_repair(vertex_filter_t *filter, polygon_t *repaired)
{
    polygon_t *contour = filter->contour;
    contour_remove_degenerate(repaired, filter, filter->closed);
    filter->contour = contour;
    if (repaired->count > 2) {
        const int64_t a = absolute_area(contour), b = absolute_area(repaired);
        const int64_t smaller = a < b ? a : b, larger = a < b ? b : a;
        if (larger > 0 && (double)smaller / (double)larger >= 0.98) {
            polygon_update_box(repaired);
            polygon_copy(contour, repaired);
            return 1;
        }
    }
    polygon_copy(contour, &filter->saved);
    return 0;
}
