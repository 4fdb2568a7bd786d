/*
 * Contact tests of the part-union tracer.
 */
#include "part_contact.h"

#include "contour_operations.h"

#include <stdlib.h>
#include <string.h>

/* The growth rule of the caches' and the touch sides' arrays: doubling from 2 (or from the
 * current capacity) until n fits. */
static int32_t doubled_capacity(int32_t capacity, int32_t n)
{
    // Doubling from 0 would never end, so an empty array starts at 2; n = 5 then goes 2, 4, 8.
    capacity = capacity > 0 ? capacity : 2;
    while (capacity < n)
        capacity *= 2;
    return capacity;
}

/* ---- Part side caches --------------------------------------------------------------------- */

int part_cache_bind(part_side_cache_t *cache, tracer_loop_t *loop)
{
    const int32_t n = loop->count;
    // The arrays never shrink here, so binding to a smaller loop reuses them and only resets the
    // part it needs.
    if (n > cache->capacity) {
        const int32_t capacity = doubled_capacity(cache->capacity, n);
        // All three new arrays are obtained before an old one is freed, so a failure leaves the
        // old arrays and their capacity matching. Nothing is copied, because every entry in use is
        // reset below.
        uint8_t *start_sides = (uint8_t *)malloc((size_t)capacity);
        uint8_t *end_sides = (uint8_t *)malloc((size_t)capacity);
        fraction_t *crossings = (fraction_t *)malloc((size_t)capacity * sizeof(fraction_t));
        if (start_sides == NULL || end_sides == NULL || crossings == NULL) {
            free(start_sides);
            free(end_sides);
            free(crossings);
            // With no loop bound, part_contains_edge_point answers 0 for this cache.
            cache->loop = NULL;
            return 0;
        }
        free(cache->start_sides);
        free(cache->end_sides);
        free(cache->crossings);
        cache->start_sides = start_sides;
        cache->end_sides = end_sides;
        cache->crossings = crossings;
        cache->capacity = capacity;
    }
    cache->loop = loop;
    // A cache bound first to an empty loop still has NULL arrays, which memset must not be given.
    if (n > 0) {
        // Sides from an earlier edge or loop would be taken as current. Real sides are 0 to 2, so
        // 255 cannot be mistaken for one.
        memset(cache->start_sides, PART_SIDE_UNKNOWN, (size_t)n);
        memset(cache->end_sides, PART_SIDE_UNKNOWN, (size_t)n);
        memset(cache->crossings, 0, (size_t)n * sizeof(fraction_t));
    }
    return 1;
}

static int boxes_meet(int32_t a_min_x, int32_t a_min_y, int32_t a_max_x, int32_t a_max_y,
                      const edge_head_t *e)
{
    // The boxes are closed, so boxes that share just a border or a corner meet.
    return a_min_x <= e->max_x && e->min_x <= a_max_x && a_min_y <= e->max_y && e->min_y <= a_max_y;
}

int part_cache_list_build(part_cache_list_t *list, outline_tracer_t *tracer,
                          const edge_head_t *edge)
{
    list->count = 0;
    for (int32_t i = 0; i < tracer->loop_count; i++) {
        tracer_loop_t *loop = tracer->order[i];
        // With the loops in order of min_x, every later one starts at least as far right. A loop
        // starting exactly at the edge's max_x can be left out although the boxes touch: no point
        // of the edge lies right of that x, so none is strictly inside.
        if (loop->min_x >= edge->max_x)
            break;
        if (!boxes_meet(loop->min_x, loop->min_y, loop->max_x, loop->max_y, edge))
            continue;
        if (list->count == list->capacity) {
            const int32_t capacity =
                list->capacity > 0 ? list->capacity * 2 : PART_CACHE_LIST_FIRST_CAPACITY;
            // The entries own their arrays through pointers, and realloc carries those over;
            // pointers to the entries themselves do not outlive this call.
            part_side_cache_t *items = (part_side_cache_t *)realloc(
                list->items, (size_t)capacity * sizeof(part_side_cache_t));
            // The list still holds its old block and capacity here, so part_cache_list_free can
            // release everything.
            if (items == NULL)
                return 0;
            // part_cache_bind reads an entry's capacity and frees its old arrays, so a new entry
            // must start with capacity 0 and NULL pointers.
            memset(items + list->capacity, 0,
                   (size_t)(capacity - list->capacity) * sizeof(part_side_cache_t));
            list->items = items;
            list->capacity = capacity;
        }
        // The count rises only after a successful bind, so an entry left without a loop stays
        // outside the list.
        if (!part_cache_bind(&list->items[list->count], loop))
            return 0;
        list->count++;
    }
    return 1;
}

void part_cache_free(part_side_cache_t *cache)
{
    free(cache->start_sides);
    free(cache->end_sides);
    free(cache->crossings);
    memset(cache, 0, sizeof(*cache));
}

void part_cache_list_free(part_cache_list_t *list)
{
    // This runs to the capacity, not the count, because entries past the count may still own
    // arrays from an earlier, longer build.
    for (int32_t i = 0; i < list->capacity; i++)
        part_cache_free(&list->items[i]);
    free(list->items);
    memset(list, 0, sizeof(*list));
}

/* The cached side of p relative to loop edge i, computed on first use. */
static int cached_side(uint8_t *sides, int32_t i, const edge_head_t *loop_edge, point_t p)
{
    // The value is stored by loop edge alone, so one array must be asked about one point p only
    // until the next bind resets it.
    if (sides[i] == PART_SIDE_UNKNOWN)
        sides[i] = (uint8_t)edge_point_side(loop_edge, p);
    return sides[i];
}

/* The fraction along the edge where it crosses the line of the loop edge; the edge's ends lie on
 * different sides of that line, so the denominator is not 0. Stored with a positive
 * denominator. */
static const fraction_t *cached_crossing(part_side_cache_t *cache, int32_t i,
                                         const edge_head_t *loop_edge, const edge_head_t *edge)
{
    fraction_t *f = &cache->crossings[i];
    if (f->num == 0 && f->den == 0) {
        // The cross product changes linearly along the edge, from c0 at its start to c1 at its
        // end, so it is zero at c0 / (c0 - c1). For a loop edge (0,0) to (0,10) and an edge (2,5)
        // to (-6,5), c0 = -20 and c1 = 60, giving -20 / -80, stored as 20 / 80: a quarter of the
        // way.
        const int64_t lx = edge_head_dx64(loop_edge), ly = edge_head_dy64(loop_edge);
        const geom_wide_t c0 = geom_cross(lx, ly, (int64_t)edge->start.x - loop_edge->start.x,
                                          (int64_t)edge->start.y - loop_edge->start.y);
        const geom_wide_t c1 = geom_cross(lx, ly, (int64_t)edge->end.x - loop_edge->start.x,
                                          (int64_t)edge->end.y - loop_edge->start.y);
        geom_wide_t num = c0, den = c0 - c1;
        // This happens when the edge starts on the inner side, where c0 is negative and c1
        // positive. Flipping both signs keeps the value.
        if (den < 0) {
            num = -num;
            den = -den;
        }
        fraction_from_wide(f, num, den);
    }
    return f;
}

int part_contains_edge_point(part_side_cache_t *cache, const edge_head_t *edge,
                             const fraction_t *fraction)
{
    tracer_loop_t *loop = cache->loop;
    // Without the count test an empty loop would pass the edge loop below unchallenged and count
    // as containing the point.
    if (loop == NULL || loop->count == 0)
        return 0;
    if (!loop->prepared)
        tracer_loop_prepare(loop);
    /* The very ends of the edge are judged by their own sides only. */
    const int at_start = fraction_at_or_before_start(fraction);
    const int at_end = !at_start && fraction_at_or_past_end(fraction);
    // A convex loop is the common part of the inner sides of its edges' lines, so the point must
    // be strictly inner to every one, and the first edge that fails decides.
    for (int32_t i = 0; i < loop->count; i++) {
        const edge_head_t *loop_edge = &loop->edges[i].head;
        if (at_start) {
            if (cached_side(cache->start_sides, i, loop_edge, edge->start) != 1)
                return 0;
            continue;
        }
        if (at_end) {
            if (cached_side(cache->end_sides, i, loop_edge, edge->end) != 1)
                return 0;
            continue;
        }
        const int s = cached_side(cache->start_sides, i, loop_edge, edge->start);
        const int e = cached_side(cache->end_sides, i, loop_edge, edge->end);
        // With both ends on the line or outside it, no point between them can be strictly inner.
        if (s != 1 && e != 1)
            return 0;
        // One end is inner and the other inner or on the line, so every point strictly between
        // them is inner. What remains is one inner and one outer end, which is what
        // cached_crossing needs for a denominator other than 0.
        if ((s == 1 && e != 2) || (s == 0 && e == 1))
            continue;
        /* One end inner, the other outer: the point must lie before the crossing when the
         * start is the inner end, after it otherwise. */
        const fraction_t *crossing = cached_crossing(cache, i, loop_edge, edge);
        const int order = clib_fraction_compare(fraction, crossing);
        // Equality means the point is on the line, hence not strictly inside. With the start inner
        // and the crossing at 1/4, a point at 1/8 passes, while 1/4 and 1/2 fail.
        if (s == 1 ? order >= 0 : order <= 0)
            return 0;
    }
    return 1;
}

/* ---- Touch test ---------------------------------------------------------------------------- */

void touch_test_init(touch_test_t *test)
{
    memset(test, 0, sizeof(*test));
}

static void touch_side_free(touch_side_t *side)
{
    // The contour is only borrowed, so it is not freed.
    free(side->heads);
    free(side->sorted);
    memset(side, 0, sizeof(*side));
}

void touch_test_free(touch_test_t *test)
{
    touch_side_free(&test->a);
    touch_side_free(&test->b);
    memset(test, 0, sizeof(*test));
}

/* Room for the contour's edge heads: the first power of two (from 2) at least its count. */
static int touch_side_set(touch_side_t *side, const polygon_t *contour)
{
    // The side is cleared first, so a failed reservation leaves it aimed at nothing. The heads
    // still describe the previous contour, hence the reset of sorted_ready.
    side->contour = NULL;
    side->count = 0;
    side->sorted_ready = 0;
    const int32_t n = contour->count;
    if (n > side->capacity) {
        const int32_t capacity = doubled_capacity(side->capacity, n);
        edge_head_t *heads = (edge_head_t *)malloc((size_t)capacity * sizeof(edge_head_t));
        edge_head_t **sorted = (edge_head_t **)malloc((size_t)capacity * sizeof(edge_head_t *));
        if (heads == NULL || sorted == NULL) {
            free(heads);
            free(sorted);
            return 0;
        }
        free(side->heads);
        free(side->sorted);
        side->heads = heads;
        side->sorted = sorted;
        side->capacity = capacity;
    }
    side->contour = contour;
    side->count = n;
    return 1;
}

int touch_test_set_contours(touch_test_t *test, const polygon_t *a, const polygon_t *b)
{
    if (!touch_side_set(&test->a, a) || !touch_side_set(&test->b, b)) {
        // When one side fails, the other may hold a new or an earlier contour, so both are cleared
        // to keep a mismatched pair from being tested.
        test->a.contour = test->b.contour = NULL;
        test->a.count = test->b.count = 0;
        return 0;
    }
    return 1;
}

/* Side of the point (x, y) relative to the edge, for points that may lie beyond the 32-bit
 * range. */
static int side_of_wide(const edge_head_t *edge, int64_t x, int64_t y)
{
    const geom_wide_t c = geom_cross(edge_head_dx64(edge), edge_head_dy64(edge), x - edge->start.x,
                                     y - edge->start.y);
    return c > 0 ? 2 : (c < 0 ? 1 : 0);
}

int touch_test(touch_test_t *test)
{
    touch_side_t *a = &test->a;
    const touch_side_t *b = &test->b;
    if (a->contour == NULL || b->contour == NULL || a->count < 2)
        return 0;
    // Only A's heads are needed here. B's are built when touch_test_both puts B in A's place.
    if (!a->sorted_ready) {
        edge_heads_build_sorted(a->heads, a->contour, a->sorted);
        a->sorted_ready = 1;
    }
    const polygon_t *box = a->contour;
    const int32_t n = a->count;
    for (int32_t k = 0; k < b->count; k++) {
        const int64_t x = (int64_t)b->contour->points[k].x + test->offset_x;
        const int64_t y = (int64_t)b->contour->points[k].y + test->offset_y;
        // Passing this test also puts x and y within the 32-bit range of the box, so the casts
        // below lose nothing.
        if (x < box->min_x || x > box->max_x || y < box->min_y || y > box->max_y)
            continue;
        const int64_t ex = x + test->step_x, ey = y + test->step_y;
        test->moved.x = (int32_t)x;
        test->moved.y = (int32_t)y;
        test->step_end.x = geom_clamp_coord(ex);
        test->step_end.y = geom_clamp_coord(ey);
        // The edges are sorted by min_x, so the first one starting right of x ends the search.
        for (int32_t s = 0; s < n && a->sorted[s]->min_x <= x; s++) {
            const edge_head_t *edge = a->sorted[s];
            if (y < edge->min_y || y > edge->max_y || x > edge->max_x)
                continue;
            // A point in the edge's box and on its line is on the edge itself. A corner is judged
            // once, as the start of the edge that leaves it.
            if (side_of_wide(edge, x, y) != 0 || point_equal(test->moved, edge->end))
                continue;
            int inward;
            if (point_equal(test->moved, edge->start)) {
                const int32_t index = (int32_t)(edge - a->heads);
                // The heads stand in contour order, so the edge before the first is the last.
                const edge_head_t *previous = &a->heads[index > 0 ? index - 1 : n - 1];
                const int right_of_edge = side_of_wide(edge, ex, ey) == 1;
                const int right_of_previous = side_of_wide(previous, ex, ey) == 1;
                // On a clockwise contour the corner is convex when the previous edge starts right
                // of this one. For (0,0) to (0,10) to (10,10), a step of (1,-1) from (0,10) is
                // right of both edges and points inward; (-1,-1) is right of the second only and
                // does not.
                if (edge_point_side(edge, previous->start) == 1)
                    inward = right_of_edge && right_of_previous;
                else
                    inward = right_of_edge || right_of_previous;
            } else {
                // A step along the edge, or of zero length, ends on the line and does not count as
                // inward.
                inward = side_of_wide(edge, ex, ey) == 1;
            }
            if (inward)
                return 1;
        }
    }
    return 0;
}

int touch_test_both(touch_test_t *test)
{
    const int32_t offset_x = test->offset_x, offset_y = test->offset_y;
    const int32_t step_x = test->step_x, step_y = test->step_y;
    // The whole side is swapped, so its heads and its sorted_ready flag stay with their contour.
    const touch_side_t a = test->a;
    test->a = test->b;
    test->b = a;
    /* An offset at the low end of the range has no negation: it saturates, and the test's own
     * values come back unchanged afterwards. */
    test->offset_x = geom_clamp_coord(-(int64_t)offset_x);
    test->offset_y = geom_clamp_coord(-(int64_t)offset_y);
    test->step_x = geom_clamp_coord(-(int64_t)step_x);
    test->step_y = geom_clamp_coord(-(int64_t)step_y);
    const int touched = touch_test(test);
    // The sides are swapped back from the record, not from the earlier copy, so heads just built
    // for B stay marked as ready. The moved and step_end fields keep what the exchanged test left
    // there.
    const touch_side_t swapped = test->a;
    test->a = test->b;
    test->b = swapped;
    test->offset_x = offset_x;
    test->offset_y = offset_y;
    test->step_x = step_x;
    test->step_y = step_y;
    return touched;
}

/* ---- Part lists crossing ------------------------------------------------------------------ */

/* 1 when the part has area, clockwise. */
static int part_has_area(const convex_part_t *part)
{
    if (part->count < 3)
        return 0;
    // The sum is twice the signed area, negative for clockwise order: (0,0), (0,2), (2,2) gives
    // -4. A counter-clockwise part is therefore rejected along with a flat one.
    geom_wide_t sum = 0;
    for (int32_t k = 0; k < part->count; k++) {
        const point_t u = convex_part_vertex(part, k);
        const point_t v = convex_part_vertex(part, k + 1 < part->count ? k + 1 : 0);
        sum += (geom_wide_t)u.x * v.y - (geom_wide_t)u.y * v.x;
    }
    return sum < 0;
}

/* 1 when a line through an edge of part e (moved by (ex, ey)) has every vertex of part v (moved
 * by (vx, vy)) on its closed outer side. */
static int separated_by_edge_of(const convex_part_t *e, int64_t ex, int64_t ey,
                                const convex_part_t *v, int64_t vx, int64_t vy)
{
    for (int32_t k = 0; k < e->count; k++) {
        const point_t s = convex_part_vertex(e, k);
        const point_t t = convex_part_vertex(e, k + 1 < e->count ? k + 1 : 0);
        const int64_t dx = (int64_t)t.x - s.x, dy = (int64_t)t.y - s.y;
        // An edge without length gives 0 for every vertex and would wrongly pass as a separating
        // line.
        if (dx == 0 && dy == 0)
            continue;
        int32_t m = 0;
        for (; m < v->count; m++) {
            const point_t p = convex_part_vertex(v, m);
            const geom_wide_t c =
                geom_cross(dx, dy, (int64_t)p.x + vx - (s.x + ex), (int64_t)p.y + vy - (s.y + ey));
            // A negative value is strictly on the inner side; 0 is allowed, so touching parts
            // count as separated. For the edge (10,10) to (10,0), a vertex at x = 10 gives 0 and
            // one at x = 9 gives -10.
            if (c < 0)
                break;
        }
        if (m == v->count)
            return 1;
    }
    return 0;
}

/* Two convex parts have interior points in common exactly when no edge line of either has the
 * other wholly on its closed outer side. */
static int parts_overlap(const convex_part_t *moving, int64_t ox, int64_t oy,
                         const convex_part_t *fixed)
{
    // Both directions are needed, since the separating line may run along an edge of just one of
    // the parts.
    return !separated_by_edge_of(moving, ox, oy, fixed, 0, 0) &&
           !separated_by_edge_of(fixed, 0, 0, moving, ox, oy);
}

int part_lists_cross(part_cross_test_t *test)
{
    // The reset comes first because the outer loop's condition reads the result and would stop at
    // once on an earlier 1.
    test->result = 0;
    const part_list_t *fixed = test->fixed, *moving = test->moving;
    const int64_t ox = test->offset_x, oy = test->offset_y;
    for (int32_t i = 0; i < moving->count && !test->result; i++) {
        const convex_part_t *p = &moving->parts[i];
        // The moved box is kept in 64 bits, since a coordinate plus the offset can leave the
        // 32-bit range.
        const int64_t p_min_x = p->min_x + ox, p_max_x = p->max_x + ox;
        const int64_t p_min_y = p->min_y + oy, p_max_y = p->max_y + oy;
        // The separation test takes the left of each edge as outside, which holds only for
        // clockwise parts with area.
        if (!part_has_area(p))
            continue;
        for (int32_t j = 0; j < fixed->count; j++) {
            const convex_part_t *q = &fixed->parts[j];
            /* Interiors can only meet where the boxes overlap with some area. */
            if (p_max_x <= q->min_x || q->max_x <= p_min_x || p_max_y <= q->min_y ||
                q->max_y <= p_min_y || !part_has_area(q))
                continue;
            if (parts_overlap(p, ox, oy, q)) {
                test->result = 1;
                break;
            }
        }
    }
    return test->result;
}
