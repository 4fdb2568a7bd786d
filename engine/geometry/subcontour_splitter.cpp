/*
 * Sub-contour splitting: passes, candidate cuts and the cutting of one record.
 */
#include "subcontour_splitter.h"

#include "contour_hull.h"
#include "index_list.h"
#include "polygon.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

subcontour_splitter_t *subcontour_splitter_create(void)
{
    subcontour_splitter_t *s = (subcontour_splitter_t *)calloc(1, sizeof(subcontour_splitter_t));
    if (s == NULL)
        return NULL;
    vertex_filter_init(&s->own_filter);
    s->filter = &s->own_filter;
    s->scratch = &s->own_scratch;
    s->records = (subcontour_t *)calloc(8, sizeof(subcontour_t));
    s->candidates = (cut_candidate_t *)malloc(64 * sizeof(cut_candidate_t));
    if (!shape_scratch_init(&s->own_scratch) || s->records == NULL || s->candidates == NULL) {
        subcontour_splitter_free(s);
        return NULL;
    }
    s->capacity = 8;
    s->candidate_capacity = 64;
    s->cut_batch = SUBCONTOUR_CUT_BATCH;
    return s;
}

void subcontour_splitter_free(subcontour_splitter_t *s)
{
    if (s == NULL)
        return;
    for (int32_t i = 0; i < s->capacity; i++) {
        polygon_free(&s->records[i].contour);
        free(s->records[i].reflex);
    }
    free(s->records);
    free(s->reflex_marks);
    free(s->weight_before);
    free(s->candidates);
    shape_scratch_free(&s->own_scratch);
    vertex_filter_free(&s->own_filter);
    free(s);
}

void subcontour_splitter_link(subcontour_splitter_t *s, vertex_filter_t *filter,
                              shape_scratch_t *scratch)
{
    s->filter = filter != NULL ? filter : &s->own_filter;
    s->scratch = scratch != NULL ? scratch : &s->own_scratch;
}

/* The record array grows to exactly k records, the new ones zeroed. */
static int splitter_reserve_records(subcontour_splitter_t *s, int32_t k)
{
    if (s->capacity >= k)
        return 1;
    subcontour_t *records = (subcontour_t *)realloc(s->records, (size_t)k * sizeof(subcontour_t));
    if (records == NULL)
        return 0;
    memset(records + s->capacity, 0, (size_t)(k - s->capacity) * sizeof(subcontour_t));
    s->records = records;
    s->capacity = k;
    return 1;
}

/* A record's reflex list holds at least n entries afterwards (exactly n when it grows). */
static int record_reserve_reflex(subcontour_t *record, int32_t n)
{
    if (record->reflex_capacity >= n)
        return 1;
    int16_t *items = (int16_t *)realloc(record->reflex, (size_t)n * sizeof(int16_t));
    if (items == NULL)
        return 0;
    record->reflex = items;
    record->reflex_capacity = n;
    return 1;
}

/* Appends an empty record: the half that could not be cut off. */
static void splitter_add_empty(subcontour_splitter_t *s)
{
    subcontour_t *record = &s->records[s->count++];
    record->contour.count = 0;
    record->reflex_count = 0;
}

/* The marks grow to the next multiple of 64 above the point count. */
static int splitter_mark_reflex(subcontour_splitter_t *s, const subcontour_t *record)
{
    const int32_t n = record->contour.count;
    if (s->mark_capacity < n) {
        const int32_t capacity = (n / 64 + 1) * 64;
        int32_t *marks = (int32_t *)realloc(s->reflex_marks, (size_t)capacity * sizeof(int32_t));
        if (marks == NULL)
            return 0;
        s->reflex_marks = marks;
        int32_t *before =
            (int32_t *)realloc(s->weight_before, (size_t)(capacity + 1) * sizeof(int32_t));
        if (before == NULL)
            return 0;
        s->weight_before = before;
        s->mark_capacity = capacity;
    }
    memset(s->reflex_marks, 0, (size_t)n * sizeof(int32_t));
    for (int32_t k = 0; k < record->reflex_count; k++)
        s->reflex_marks[record->reflex[k]] = 1;
    s->weight_before[0] = 0;
    for (int32_t i = 0; i < n; i++)
        s->weight_before[i + 1] = s->weight_before[i] + (s->reflex_marks[i] ? 2 : 1);
    s->mark_count = n;
    return 1;
}

int cut_sees_inside(const polygon_t *contour, int32_t a, int32_t b)
{
    const int32_t n = contour->count;
    const point_t *p = contour->points;
    edge_head_t in_a, out_a, in_b, out_b;
    edge_set_points(&in_a, p[a == 0 ? n - 1 : a - 1], p[a]);
    edge_set_points(&out_a, p[a], p[a + 1 < n ? a + 1 : 0]);
    edge_set_points(&in_b, p[b == 0 ? n - 1 : b - 1], p[b]);
    edge_set_points(&out_b, p[b], p[b + 1 < n ? b + 1 : 0]);
    return edge_point_side(&in_a, p[b]) == 1 && edge_point_side(&out_a, p[b]) == 1 &&
           edge_point_side(&in_b, p[a]) == 1 && edge_point_side(&out_b, p[a]) == 1;
}

int cut_is_clear(const shape_scratch_t *scratch, int32_t a, int32_t b)
{
    const point_t *p = scratch->contour->points;
    return shape_scratch_first_crossing(scratch, p[a], p[b]) < 0;
}

/* 1 when a point of the closed edge u -> w lies strictly inside the segment p -> q: the crossing
 * that cut_is_clear looks for, told exactly from the edge alone. */
static int edge_meets_open_segment(point_t p, point_t q, point_t u, point_t w)
{
    const int64_t dx = (int64_t)q.x - p.x, dy = (int64_t)q.y - p.y;
    const int64_t ex = (int64_t)w.x - u.x, ey = (int64_t)w.y - u.y;
    const int64_t gx = (int64_t)u.x - p.x, gy = (int64_t)u.y - p.y;
    geom_wide_t den = geom_cross(dx, dy, ex, ey);
    if (den != 0) {
        geom_wide_t t = geom_cross(gx, gy, ex, ey), s = geom_cross(gx, gy, dx, dy);
        if (den < 0) {
            den = -den;
            t = -t;
            s = -s;
        }
        return t > 0 && t < den && s >= 0 && s <= den;
    }
    if (geom_cross(dx, dy, gx, gy) != 0)
        return 0; /* parallel, apart */
    const geom_wide_t length = geom_dot(dx, dy, dx, dy);
    const geom_wide_t tu = geom_dot(gx, gy, dx, dy);
    const geom_wide_t tw = geom_dot((int64_t)w.x - p.x, (int64_t)w.y - p.y, dx, dy);
    const geom_wide_t lo = tu < tw ? tu : tw, hi = tu < tw ? tw : tu;
    return length > 0 && hi > 0 && lo < length;
}

/* 1 when the walk of cut_is_clear reads the contour exactly: it reads it moved to its box's
 * corner, which clamps nothing while the box's sides fit the range. */
static int walk_reads_exactly(const polygon_t *contour)
{
    int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
    for (int32_t k = 0; k < contour->count; k++) {
        const point_t p = contour->points[k];
        min_x = p.x < min_x ? p.x : min_x;
        max_x = p.x > max_x ? p.x : max_x;
        min_y = p.y < min_y ? p.y : min_y;
        max_y = p.y > max_y ? p.y : max_y;
    }
    return (int64_t)max_x - min_x <= INT32_MAX && (int64_t)max_y - min_y <= INT32_MAX;
}

/* 1 when the cut a -> b crosses an edge of the contour within SUBCONTOUR_NEAR_EDGES of either end
 * along it. On a ragged outline nearly every short cut fails so, against the teeth beside its
 * ends: the few edges answer what the walk over the whole outline would (when it reads the
 * contour exactly), far sooner. */
static int cut_crosses_near_ends(const polygon_t *contour, int32_t a, int32_t b)
{
    const int32_t n = contour->count;
    const point_t *pts = contour->points;
    const point_t p = pts[a], q = pts[b];
    for (int end = 0; end < 2; end++) {
        const int32_t v = end == 0 ? a : b;
        for (int32_t k = -SUBCONTOUR_NEAR_EDGES; k < SUBCONTOUR_NEAR_EDGES; k++) {
            const int32_t i = (int32_t)(((int64_t)v + k % n + n) % n);
            if (edge_meets_open_segment(p, q, pts[i], pts[i + 1 < n ? i + 1 : 0]))
                return 1;
        }
    }
    return 0;
}

/* The candidate array doubles (from 64) when full. */
static int splitter_push_candidate(subcontour_splitter_t *s, int32_t a, int32_t b, int64_t length)
{
    if (s->candidate_count >= s->candidate_capacity) {
        const int32_t capacity = s->candidate_capacity > 0 ? s->candidate_capacity * 2 : 64;
        cut_candidate_t *items =
            (cut_candidate_t *)realloc(s->candidates, (size_t)capacity * sizeof(cut_candidate_t));
        if (items == NULL)
            return 0;
        s->candidates = items;
        s->candidate_capacity = capacity;
    }
    cut_candidate_t *c = &s->candidates[s->candidate_count++];
    c->from = a;
    c->to = b;
    c->squared_length = length;
    return 1;
}

/* The first step of the walk from a that can lie in the window, with *run the weight of the
 * run a..b up to the step before it. The walk before it is skipped: there the run is so light
 * that even the lightest other run (total - run + 3) outweighs it by more than 10 %, and the
 * run only grows. Without weights for this contour, step 1. */
static int32_t window_first_step(const subcontour_splitter_t *s, int32_t n, int64_t total,
                                 int32_t a, int64_t *run)
{
    if (s->mark_count != n || s->weight_before == NULL)
        return 1;
    const int32_t *before = s->weight_before;
    /* the weight of the vertices a + 1 .. a + step, round the end */
    const auto run_after = [&](int32_t step) {
        const int32_t end = a + step + 1;
        const int64_t upto = end <= n ? before[end] : total + before[end - n];
        return 2 + upto - before[a + 1];
    };
    const auto too_light = [&](int64_t r) { return 9 * (total - r + 3) > 10 * r; };
    int32_t lo = 0, hi = n - 1; /* too light up to lo; hi the last step */
    if (!too_light(run_after(1)))
        return 1;
    lo = 1;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (too_light(run_after(mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    *run = run_after(lo);
    return lo + 1;
}

/* The walk from reflex vertex a through the balance window: offer(b, squared length) for every
 * reflex b in it, in walk order. */
template <typename Offer>
static void walk_cut_window(const subcontour_splitter_t *s, const polygon_t *contour,
                            int32_t reflex_count, int32_t a, Offer offer)
{
    const int32_t n = contour->count;
    const int32_t *marks = s->reflex_marks;
    const int64_t total = (int64_t)n + reflex_count; /* 1 per vertex, 2 per reflex vertex */
    const int64_t weight_a = 2;                      /* a is reflex */
    int64_t run = weight_a;                          /* weight of a..b */
    int inside = 0;
    const int32_t first = window_first_step(s, n, total, a, &run);
    for (int32_t step = first; step < n; step++) {
        const int32_t b = a + step < n ? a + step : a + step - n;
        const int64_t weight_b = marks[b] ? 2 : 1;
        run += weight_b;
        /* the run b..a: everything outside a..b, plus both ends again */
        const int64_t other = total - run + weight_a + weight_b;
        /* 0.9 <= run / other <= 1.1, exactly */
        const int in_window = 9 * other <= 10 * run && 10 * run <= 11 * other;
        if (!inside) {
            if (!in_window)
                continue;
            inside = 1;
        } else if (!in_window) {
            return;
        }
        if (marks[b] && !offer(b, point_distance2(contour->points[a], contour->points[b])))
            return;
    }
}

void subcontour_cut_candidates(subcontour_splitter_t *s, const polygon_t *contour,
                               int32_t reflex_count, int32_t a)
{
    walk_cut_window(s, contour, reflex_count, a, [&](int32_t b, int64_t length) {
        return !cut_sees_inside(contour, a, b) || splitter_push_candidate(s, a, b, length);
    });
}

/* The order in which cuts are tried: shortest first, then by their ends. No two candidates of
 * one record share both ends in order, so the order is total. */
static bool candidate_before(const cut_candidate_t &a, const cut_candidate_t &b)
{
    if (a.squared_length != b.squared_length)
        return a.squared_length < b.squared_length;
    if (a.from != b.from)
        return a.from < b.from;
    return a.to < b.to;
}

/* Gathers into the splitter's candidates the first `limit` cuts of the record in the trial
 * order that come after `after` (from the first when NULL), sorted. Only a cut that would be
 * kept is tested for seeing inside: on a long outline millions of cuts are in the window and
 * all but the shortest few are never tried. Result 0 without storage. */
static int gather_first_cuts(subcontour_splitter_t *s, const subcontour_t *record,
                             const cut_candidate_t *after, int32_t limit)
{
    if (s->candidate_capacity < limit) {
        cut_candidate_t *items =
            (cut_candidate_t *)realloc(s->candidates, (size_t)limit * sizeof(cut_candidate_t));
        if (items == NULL)
            return 0;
        s->candidates = items;
        s->candidate_capacity = limit;
    }
    /* a heap with the last of the kept cuts on top */
    cut_candidate_t *heap = s->candidates;
    int32_t kept = 0;
    for (int32_t k = 0; k < record->reflex_count; k++) {
        const int32_t a = record->reflex[k];
        walk_cut_window(s, &record->contour, record->reflex_count, a,
                        [&](int32_t b, int64_t length) {
                            const cut_candidate_t cut = {a, b, length};
                            if ((after != NULL && !candidate_before(*after, cut)) ||
                                (kept == limit && !candidate_before(cut, heap[0])) ||
                                !cut_sees_inside(&record->contour, a, b))
                                return true;
                            if (kept == limit)
                                std::pop_heap(heap, heap + kept--, candidate_before);
                            heap[kept++] = cut;
                            std::push_heap(heap, heap + kept, candidate_before);
                            return true;
                        });
    }
    std::sort_heap(heap, heap + kept, candidate_before);
    s->candidate_count = kept;
    return 1;
}

/* Turns a record so that its first reflex vertex becomes vertex 0 and rebases its list. */
static void record_turn_to_first_reflex(subcontour_splitter_t *s, subcontour_t *record)
{
    if (record->reflex_count == 0 || record->reflex[0] == 0)
        return;
    const int32_t start = record->reflex[0];
    point_array_rotate_start(&record->contour, s->filter, start);
    index_list_t view;
    view.items = record->reflex;
    view.count = record->reflex_count;
    index_list_rebase(&view, start, record->contour.count);
}

static int32_t reflex_position(const subcontour_t *record, int32_t v)
{
    for (int32_t k = 0; k < record->reflex_count; k++) {
        if (record->reflex[k] == v)
            return k;
    }
    return -1;
}

int subcontour_cut(subcontour_splitter_t *s, int32_t index, const cut_candidate_t *cut)
{
    subcontour_t *old_record = &s->records[index];
    const int32_t n = old_record->contour.count, r = old_record->reflex_count;
    const int32_t from = cut->from < cut->to ? cut->from : cut->to;
    const int32_t to = cut->from < cut->to ? cut->to : cut->from;
    const int32_t pf = reflex_position(old_record, from), pt = reflex_position(old_record, to);
    if (pf < 0 || pt < 0 || s->count >= s->capacity)
        return 0;
    const int32_t between = pt - pf - 1;
    if (between <= 0 || between >= r - 2)
        return 0;
    subcontour_t *new_record = &s->records[s->count];
    if (!vertex_filter_reserve16(n, s->filter) || !record_reserve_reflex(new_record, between) ||
        !polygon_set_points(&new_record->contour, to - from + 1, old_record->contour.points + from))
        return 0;
    s->count++;

    for (int32_t k = 0; k < between; k++)
        new_record->reflex[k] = (int16_t)(old_record->reflex[pf + 1 + k] - from);
    new_record->reflex_count = between;
    record_turn_to_first_reflex(s, new_record);

    /* The old record keeps to .. end, 0 .. from: its list is the entries after to's position,
     * then those before from's, each rebased by to. Turning the list left by pt + 1 puts them
     * in that order at its front. */
    index_items_rotate(old_record->reflex, r, pt + 1);
    old_record->reflex_count = r - between - 2;
    index_list_t view;
    view.items = old_record->reflex;
    view.count = old_record->reflex_count;
    index_list_rebase(&view, to, n);
    point_array_rotate_start(&old_record->contour, s->filter, to);
    old_record->contour.count = n + from - to + 1;
    record_turn_to_first_reflex(s, old_record);
    polygon_update_box(&old_record->contour);
    return 1;
}

/* Halves record index, or adds an empty record for it. Result 0 without storage. */
static int splitter_halve(subcontour_splitter_t *s, int32_t index)
{
    subcontour_t *record = &s->records[index];
    if (record->contour.count == 0) {
        splitter_add_empty(s);
        return 1;
    }
    shape_scratch_t *scratch = s->scratch;
    if (!splitter_mark_reflex(s, record))
        return 0;
    scratch->contour = &record->contour;
    scratch->reflex_marks = s->reflex_marks;
    if (!shape_scratch_load(scratch)) {
        splitter_add_empty(s);
        return 1;
    }
    /* The cuts are tried in batches, each gathered afresh after the last one tried: the first
     * clear cut is nearly always among the shortest few. */
    cut_candidate_t last;
    const cut_candidate_t *after = NULL;
    const int near_first = walk_reads_exactly(&record->contour);
    for (int32_t limit = s->cut_batch > 0 ? s->cut_batch : 1;;
         limit = limit < (1 << 24) ? limit * 4 : limit) {
        if (!gather_first_cuts(s, record, after, limit))
            return 0;
        for (int32_t c = 0; c < s->candidate_count; c++) {
            if (!(near_first && cut_crosses_near_ends(&record->contour, s->candidates[c].from,
                                                      s->candidates[c].to)) &&
                cut_is_clear(scratch, s->candidates[c].from, s->candidates[c].to)) {
                const cut_candidate_t cut = s->candidates[c];
                if (subcontour_cut(s, index, &cut))
                    return 1;
                splitter_add_empty(s);
                return 1;
            }
        }
        if (s->candidate_count < limit)
            break;
        last = s->candidates[s->candidate_count - 1];
        after = &last;
    }
    splitter_add_empty(s);
    return 1;
}

int subcontour_split(subcontour_splitter_t *s, const polygon_t *contour, const index_list_t *reflex,
                     int32_t k)
{
    if ((k != 2 && k != 4 && k != 8 && k != 16 && k != 32) ||
        !reflex_list_fits(reflex->items, reflex->count, contour->count))
        return 0;
    s->count = 0;
    if (!splitter_reserve_records(s, k))
        return 0;
    subcontour_t *first = &s->records[0];
    if (contour->count > 0) {
        if (!polygon_copy(&first->contour, contour))
            return 0;
        polygon_update_box(&first->contour);
    } else {
        first->contour.count = 0;
    }
    if (!record_reserve_reflex(first, reflex->count))
        return 0;
    if (reflex->count > 0)
        memcpy(first->reflex, reflex->items, (size_t)reflex->count * sizeof(int16_t));
    first->reflex_count = reflex->count;
    s->count = 1;
    while (s->count < k) {
        const int32_t existing = s->count;
        for (int32_t index = 0; index < existing; index++) {
            if (!splitter_halve(s, index))
                return 0;
        }
    }
    return 1;
}
