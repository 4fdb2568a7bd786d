/*
 * Contour comparison, spans, runs, sorted edge heads and contour lists.
 */
#include "contour_operations.h"

#include "polygon.h"
#include "segment_predicates.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* ---- Comparing contours -----------------------------------------------------------------------
 */

static int vertices_match(point_t p, point_t q, int64_t dx, int64_t dy, int32_t tolerance)
{
    // Widened to 64 bits because the shifted 32-bit coordinates can leave the int range. The
    // tolerance applies per axis and is inclusive, so the match window is a square, not a disc.
    const int64_t ex = (int64_t)q.x + dx - p.x, ey = (int64_t)q.y + dy - p.y;
    return (ex < 0 ? -ex : ex) <= tolerance && (ey < 0 ? -ey : ey) <= tolerance;
}

// Compares shape regardless of position: b is shifted so that the box centres coincide, then
// vertices are paired one by one. Both boxes must be current, since the shift comes from them
// alone. Empty contours never match, not even each other.
int contours_match(const polygon_t *a, const polygon_t *b, int from_first_match, int32_t tolerance)
{
    const int32_t n = a->count;
    if (n == 0 || b->count != n)
        return 0;
    // Half the difference of the box sums is the centre shift: boxes 0..10 and 100..110 give (10 -
    // 210) >> 1 = -100, which takes b's 100 to a's 0.
    const int64_t dx = (((int64_t)a->max_x + a->min_x) - ((int64_t)b->max_x + b->min_x)) >> 1;
    const int64_t dy = (((int64_t)a->max_y + a->min_y) - ((int64_t)b->max_y + b->min_y)) >> 1;
    const point_t *pa = a->points, *pb = b->points;
    int32_t d = 0, direction = 1;
    if (from_first_match) {
        // The first vertex of b that matches a's vertex 0 fixes the rotation; the walk from there
        // runs forward only.
        while (d < n && !vertices_match(pa[0], pb[d], dx, dy, tolerance))
            d++;
        if (d == n)
            return 0;
    } else if (!vertices_match(pa[0], pb[0], dx, dy, tolerance)) {
        if (!vertices_match(pa[0], pb[n - 1], dx, dy, tolerance))
            return 0;
        /* b read from its end backwards, as if reversed; b itself may be shared and stays. */
        d = n - 1;
        direction = -1;
    }
    for (int32_t i = 1; i < n; i++) {
        int32_t k = d + direction * i;
        // One correction is enough, as d + i is at most 2n - 2.
        k = k >= n ? k - n : (k < 0 ? k + n : k);
        if (!vertices_match(pa[i], pb[k], dx, dy, tolerance))
            return 0;
    }
    return 1;
}

/* ---- Extreme vertices and spans ---------------------------------------------------------------
 */

void polygon_extreme_y_indices(const polygon_t *contour, int32_t *lowest, int32_t *highest)
{
    const point_t *p = contour->points;
    int32_t lo = 0, hi = 0;
    for (int32_t i = 1; i < contour->count; i++) {
        // Ties go to the leftmost lowest vertex and the rightmost highest one; among identical
        // points the earliest index stays.
        if (p[i].y < p[lo].y || (p[i].y == p[lo].y && p[i].x < p[lo].x))
            lo = i;
        if (p[i].y > p[hi].y || (p[i].y == p[hi].y && p[i].x > p[hi].x))
            hi = i;
    }
    *lowest = lo;
    *highest = hi;
}

// Cuts out the vertices between i and j, walking down the indices, and closes them with four
// points through the levels and sides given by p and q. A dst equal to src is refused because the
// copy would overwrite, or the realloc move, the vertices still being read.
int polygon_extract_span(polygon_t *dst, const polygon_t *src, int32_t i, int32_t j, point_t p,
                         point_t q, int flag)
{
    const int32_t n = src->count;
    if (i < 0 || i >= n || j < 0 || j >= n || dst == src)
        return 0;
    const int32_t from = flag ? i : j, to = flag ? j : i;
    // Counts both ends and wraps: with n = 10, from 2 to 8 gives (2 - 8 + 10) % 10 + 1 = 5, the
    // vertices 2, 1, 0, 9, 8.
    const int32_t span = (from - to + n) % n + 1;
    if (dst->capacity < span + 4) {
        point_t *points = (point_t *)realloc(dst->points, (size_t)(span + 4) * sizeof(point_t));
        if (points == NULL)
            return 0;
        dst->points = points;
        dst->capacity = span + 4;
    }
    int32_t count = 0;
    for (int32_t k = 0, v = from; k<span; k++, v = v> 0 ? v - 1 : n - 1)
        dst->points[count++] = src->points[v];
    const point_t si = src->points[i], sj = src->points[j];
    point_t closing[4];
    // The closing points must start at the vertex copied last and end at the one copied first: j
    // then i with flag set, i then j without. Swapping the branches would make the outline cross
    // over.
    if (flag) {
        closing[0].x = sj.x, closing[0].y = q.y;
        closing[1].x = q.x, closing[1].y = q.y;
        closing[2].x = q.x, closing[2].y = p.y;
        closing[3].x = si.x, closing[3].y = p.y;
    } else {
        closing[0].x = si.x, closing[0].y = p.y;
        closing[1].x = p.x, closing[1].y = p.y;
        closing[2].x = p.x, closing[2].y = q.y;
        closing[3].x = sj.x, closing[3].y = q.y;
    }
    for (int32_t k = 0; k < 4; k++)
        dst->points[count++] = closing[k];
    dst->count = count;
    polygon_update_box(dst);
    return 1;
}

/* Half of a doubled area taken toward zero, made non-negative and narrowed. */
static int64_t half_absolute(geom_wide_t doubled)
{
    if (doubled < 0)
        doubled = -doubled;
    return geom_saturate64(doubled / 2);
}

// Area of the part with x at most a, whichever way the contour turns. Edges lying wholly at or
// beyond the line add nothing, because their clamped x does not change.
int64_t polygon_area_left_of(const polygon_t *contour, int32_t a)
{
    const int32_t n = contour->count;
    const point_t *p = contour->points;
    /* x is clamped to a along every edge, not only at the vertices: an edge crossing the line
     * contributes the trapezoid up to its crossing, whose height is rational. The integer part of
     * the doubled area is summed exactly, the rest in long double. */
    geom_wide_t whole = 0;
    long double part = 0;
    for (int32_t k = 0; k < n; k++) {
        const point_t u = p[k], v = p[k + 1 < n ? k + 1 : 0];
        if (u.x <= a && v.x <= a) {
            whole += (geom_wide_t)((int64_t)u.x - v.x) * ((int64_t)u.y + v.y);
        } else if (u.x < a || v.x < a) {
            /* w is the end left of the line, o the one right of it. */
            const point_t w = u.x < a ? u : v, o = u.x < a ? v : u;
            // The other end lies strictly beyond a here, so the divisor is never 0. For w = (0,
            // 0), o = (10, 20) and a = 4, rise is 4 * 4 * 20 / 10 = 32, the doubled trapezoid up
            // to the crossing at y = 8.
            const int64_t gap = (int64_t)a - w.x;
            const long double rise =
                (long double)gap * gap * ((int64_t)o.y - w.y) / (long double)((int64_t)o.x - w.x);
            if (u.x < a) {
                whole -= (geom_wide_t)gap * 2 * u.y;
                part -= rise;
            } else {
                whole += (geom_wide_t)gap * 2 * v.y;
                part += rise;
            }
        }
    }
    const long double half = fabsl((long double)whole + part) / 2;
    const long double nearest = roundl(half);
    // Rounding in the fractional sum can leave a whole area just below its integer, where plain
    // truncation would lose a unit; values that close are snapped, the rest truncated.
    const long double area = fabsl(half - nearest) < 1e-6L ? nearest : truncl(half);
    return area >= (long double)INT64_MAX ? INT64_MAX : (int64_t)area;
}

int64_t polygon_span_area(int32_t to, const polygon_t *contour, int32_t from)
{
    const int32_t n = contour->count;
    if (n == 0 || from < 0 || from >= n || to < 0 || to >= n)
        return 0;
    // Equal ends mean the whole contour, not a single vertex. Otherwise the span runs forward with
    // wrap: n = 6, from 4 to 1 gives 4 vertices.
    const int32_t count = from == to ? n : (to - from + n) % n + 1;
    const point_t *p = contour->points;
    geom_wide_t sum = 0;
    for (int32_t k = 0, i = from; k < count; k++, i = i + 1 < n ? i + 1 : 0) {
        // The last vertex is joined back to from, so the area is that between the span and its
        // chord.
        const point_t u = p[i], v = p[k + 1 < count ? (i + 1 < n ? i + 1 : 0) : from];
        sum += (geom_wide_t)((int64_t)u.x - v.x) * ((int64_t)u.y + v.y);
    }
    return half_absolute(sum);
}

// Largest distance of the span's vertices from the chord, on its right side only, truncated to an
// integer.
int64_t polygon_span_max_deviation(int32_t from, int32_t to, const polygon_t *contour)
{
    const int32_t n = contour->count;
    if (from == to || from < 0 || from >= n || to < 0 || to >= n)
        return 0;
    const point_t *p = contour->points;
    const point_t f = p[from], t = p[to];
    const double length = point_distance(f, t);
    double best = 0;
    for (int32_t i = from;; i = i + 1 < n ? i + 1 : 0) {
        double d;
        if (length > 0) {
            // Signed cross product over the chord length: for a chord from (0, 0) to (10, 0), the
            // point (5, -3) gives 3 and (5, 3) gives -3, which never beats the starting 0.
            d = (((double)f.x - t.x) * ((double)p[i].y - f.y) +
                 ((double)t.y - f.y) * ((double)p[i].x - f.x)) /
                length;
        } else {
            // Coincident ends define no line, so plain distance from that point is used.
            d = point_distance(f, p[i]);
        }
        if (d > best)
            best = d;
        if (i == to)
            break;
    }
    // Converting a double beyond the 64-bit range is undefined, hence the cap before the cast.
    return best >= 9.2e18 ? INT64_MAX : (int64_t)best;
}

/* ---- Runs of edges ----------------------------------------------------------------------------
 */

/* The next k of a run, or -1 when the run is over. */
static int32_t run_next(int32_t k, int32_t to, int32_t step, int32_t n)
{
    if (step == 0)
        return -1;
    // Added in 64 bits so a large step cannot overflow. Runs do not wrap: from 2 to 9 by 3 visits
    // 2, 5, 8 and stops, and leaving 0..n-1 ends the run as well.
    const int64_t next = (int64_t)k + step;
    if ((step > 0 && next > to) || (step < 0 && next < to) || next < 0 || next >= n)
        return -1;
    return (int32_t)next;
}

static void run_edge(const polygon_t *contour, int32_t k, edge_head_t *edge)
{
    const int32_t n = contour->count;
    // Edge n - 1 is the closing one, back to vertex 0.
    edge_set_points(edge, contour->points[k], contour->points[k + 1 < n ? k + 1 : 0]);
}

// Returns 0 and leaves index and point unwritten when the run holds no edge.
int contour_run_nearest_point(const polygon_t *contour, int32_t from, int32_t to, int32_t step,
                              point_t p, int32_t *index, point_t *point)
{
    const int32_t n = contour->count;
    if (step == 0 || from < 0 || from >= n)
        return 0;
    int found = 0;
    int64_t best = 0;
    for (int32_t k = from; k >= 0; k = run_next(k, to, step, n)) {
        // Matters for the first k only, when from already lies past to; run_next checks the later
        // ones.
        if ((step > 0 && k > to) || (step < 0 && k < to))
            break;
        edge_head_t e;
        run_edge(contour, k, &e);
        point_t q;
        segment_nearest_point(e.start, e.end, e.dx, e.dy, p, &q);
        const int64_t d = point_distance2(p, q);
        // On equal distances the later edge of the run wins, so the step direction decides which
        // edge is reported when p is nearest to a shared vertex.
        if (!found || d <= best) {
            found = 1;
            best = d;
            *index = k;
            *point = q;
        }
    }
    return found;
}

/* 0 <= f < 1 for an exact fraction with a non-zero denominator. */
static int fraction_in_half_open_unit(const fraction_t *f)
{
    if (f->den == 0)
        return 0;
    // The sign test avoids dividing and allows a negative denominator.
    const int non_negative = f->num == 0 || (f->num > 0) == (f->den > 0);
    return non_negative && !fraction_at_or_past_end(f);
}

// Stops at the first crossing in step order, not the one nearest to the line's start. Without a
// crossing it returns 0 and writes neither output.
int contour_run_first_line_crossing(const polygon_t *contour, int32_t from, int32_t to,
                                    int32_t step, const edge_head_t *line, int32_t *index,
                                    point_t *point)
{
    const int32_t n = contour->count;
    if (step == 0 || from < 0 || from >= n)
        return 0;
    for (int32_t k = from; k >= 0; k = run_next(k, to, step, n)) {
        if ((step > 0 && k > to) || (step < 0 && k < to))
            break;
        edge_head_t e;
        run_edge(contour, k, &e);
        fraction_t on_line, on_edge;
        if (edges_line_params(&on_line, &on_edge, &e, line) != 1)
            continue;
        // Only the position on the edge is tested, so line counts as unbounded. The half-open
        // range gives a crossing at a shared vertex to the edge starting there, not to both.
        if (!fraction_in_half_open_unit(&on_edge))
            continue;
        *index = k;
        edge_point_at_fraction(&on_edge, &e, point);
        return 1;
    }
    return 0;
}

/* ---- Edge heads and lists ---------------------------------------------------------------------
 */

void edge_heads_build_sorted(edge_head_t *heads, const polygon_t *contour, edge_head_t **pointers)
{
    const int32_t n = contour->count;
    for (int32_t k = 0; k < n; k++) {
        // The heads stay in contour order, so heads[k] remains edge k; only the pointers are
        // sorted. They point into heads, which must therefore outlive them and not move.
        edge_set_points(&heads[k], contour->points[k], contour->points[k + 1 < n ? k + 1 : 0]);
        pointers[k] = &heads[k];
    }
    edge_ptrs_sort_min_x(pointers, n);
}

// May move the records, so pointers to items taken earlier are stale after a change of size. A
// failed growth leaves the list as it was.
int polygon_list_resize(int32_t n, polygon_list_t *list)
{
    if (n < 0)
        return 0;
    if (n == list->count)
        return 1;
    if (n == 0) {
        polygon_list_free(list);
        return 1;
    }
    // Dropped polygons must release their points before the array shrinks, as their records are
    // gone afterwards.
    for (int32_t i = n; i < list->count; i++)
        polygon_free(&list->items[i]);
    polygon_t *items = (polygon_t *)realloc(list->items, (size_t)n * sizeof(polygon_t));
    if (items == NULL) {
        if (n > list->count)
            return 0;
        /* The dropped records are freed already; the array just stays larger. */
        list->count = n;
        return 1;
    }
    // New records start zeroed because polygon_list_free runs polygon_free on each one, filled or
    // not.
    if (n > list->count)
        memset(items + list->count, 0, (size_t)(n - list->count) * sizeof(polygon_t));
    list->items = items;
    list->count = n;
    return 1;
}

void polygon_list_free(polygon_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        polygon_free(&list->items[i]);
    free(list->items);
    // Resetting the fields leaves an empty list that polygon_list_resize can grow again, since
    // realloc of a null pointer allocates.
    list->items = NULL;
    list->count = 0;
}

int edge_head_array_resize(int32_t n, edge_head_buffers_t *buffers)
{
    if (n < 0)
        return 0;
    if (n == buffers->count)
        return 1;
    if (n == 0) {
        edge_head_buffers_free(buffers);
        return 1;
    }
    // Both new arrays are obtained before either old one is released, so a failure keeps the old
    // pair and its count intact.
    edge_head_t *heads = (edge_head_t *)malloc((size_t)n * sizeof(edge_head_t));
    int32_t *values = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    if (heads == NULL || values == NULL) {
        free(heads);
        free(values);
        return 0;
    }
    // Entries past the kept ones are left uninitialised when growing; the caller has to fill them.
    const int32_t kept = n < buffers->count ? n : buffers->count;
    if (kept > 0) {
        memcpy(heads, buffers->heads, (size_t)kept * sizeof(edge_head_t));
        memcpy(values, buffers->values, (size_t)kept * sizeof(int32_t));
    }
    free(buffers->heads);
    free(buffers->values);
    buffers->heads = heads;
    buffers->values = values;
    buffers->count = n;
    return 1;
}

void edge_head_buffers_free(edge_head_buffers_t *buffers)
{
    free(buffers->heads);
    free(buffers->values);
    // With null pointers and count 0 the record can be resized or freed again.
    buffers->heads = NULL;
    buffers->values = NULL;
    buffers->count = 0;
}
