/*
 * Vertex filters and contour clean-up.
 */
#include "vertex_filters.h"

#include "geometry_arrays.h"
#include "polygon.h"
#include "segment_predicates.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

void vertex_filter_init(vertex_filter_t *filter)
{
    memset(filter, 0, sizeof(*filter));
}

void vertex_filter_free(vertex_filter_t *filter)
{
    free(filter->scratch);
    free(filter->marks);
    polygon_free(&filter->saved);
    memset(filter, 0, sizeof(*filter));
}

int vertex_filter_reserve16(int32_t n, vertex_filter_t *filter)
{
    return array_pair_reserve_step((void **)&filter->scratch, sizeof(point_t),
                                   (void **)&filter->marks, sizeof(int32_t), &filter->capacity, n,
                                   16);
}

/* Sizes the buffers for the filter's contour and clears the marks. 0 when they could not grow. */
static int filter_clear_marks(vertex_filter_t *filter)
{
    const int32_t n = filter->contour->count;
    if (!vertex_filter_reserve16(n, filter))
        return 0;
    if (n > 0)
        memset(filter->marks, 0, (size_t)n * sizeof(int32_t));
    return 1;
}

/* The fewest points a filter may leave. */
static int32_t filter_min_points(const vertex_filter_t *filter)
{
    return filter->closed ? 3 : 2;
}

/* A pass of a collinearity filter marked so much that fewer than the minimum would stay. Every
 * marked vertex is straight, so none stands out by its turn: keep the first and the last, then
 * those farthest from the first, which keeps the extent of the outline. Returns the new marked
 * count. */
static int32_t keep_minimum_by_extent(vertex_filter_t *filter, int32_t marked, int32_t wanted)
{
    const int32_t n = filter->contour->count;
    const point_t *p = filter->contour->points;
    int32_t *marks = filter->marks;
    if (wanted > n)
        wanted = n;
    while (n - marked < wanted) {
        int32_t pick = -1;
        if (marks[0])
            pick = 0;
        else if (marks[n - 1])
            pick = n - 1;
        else {
            int64_t best = -1;
            for (int32_t i = 1; i < n - 1; i++) {
                const int64_t d = point_distance2(p[0], p[i]);
                if (marks[i] && d > best) {
                    best = d;
                    pick = i;
                }
            }
        }
        assert(pick >= 0);
        marks[pick] = 0;
        marked--;
    }
    return marked;
}

int32_t vertices_remove_collinear(vertex_filter_t *filter)
{
    polygon_t *contour = filter->contour;
    const int32_t n = contour->count;
    filter->marked = 0;
    if (n < 3 || !filter_clear_marks(filter))
        return 0;
    const point_t *p = contour->points;
    int32_t *marks = filter->marks;
    const int32_t first = filter->closed ? 0 : 1, last = filter->closed ? n - 1 : n - 2;
    int32_t marked = 0;
    for (int32_t i = first; i <= last; i++) {
        const point_t prev = p[i > 0 ? i - 1 : n - 1], next = p[i + 1 < n ? i + 1 : 0];
        if (point_turn(prev, p[i], next) == 0) {
            marks[i] = 1;
            marked++;
        }
    }
    if (marked == n) {
        marks[0] = 0;
        marks[n - 1] = 0;
        marked -= 2;
    }
    if (n - marked < filter_min_points(filter))
        marked = keep_minimum_by_extent(filter, marked, filter_min_points(filter));
    filter->marked = marked;
    return marked;
}

int vertices_remove_close(vertex_filter_t *filter, int64_t threshold)
{
    polygon_t *contour = filter->contour;
    const int32_t n = contour->count;
    int32_t budget = filter->closed ? n - 3 : n - 2;
    if (budget <= 0 || !filter_clear_marks(filter))
        return 0;
    const point_t *p = contour->points;
    int32_t start = 0;
    for (int32_t i = filter->closed ? 0 : 1; i < n; i++) {
        if (point_distance2(p[i], p[i > 0 ? i - 1 : n - 1]) > threshold) {
            start = i;
            break;
        }
    }
    int any = 0;
    int32_t anchor = start;
    for (int32_t j = (start + 1) % n; j != start; j = (j + 1) % n) {
        if (point_distance2(p[j], p[anchor]) > threshold || (!filter->closed && j == 0)) {
            anchor = j;
            continue;
        }
        /* Source tracking (per-vertex lists of the owning fixer) is never switched on. */
        filter->marks[j] = 1;
        any = 1;
        if (--budget == 0)
            break;
    }
    return any;
}

/* |angle at vertex i - pi|: how far the outline turns at i, with the neighbours in the contour
 * as it stands. */
static double vertex_deflection(const point_t *p, int32_t n, int32_t i)
{
    const point_t v = p[i];
    const double previous = direction_angle(p[i > 0 ? i - 1 : n - 1], v);
    const double next = direction_angle(p[i + 1 < n ? i + 1 : 0], v);
    const double angle = previous >= next ? previous - next : previous + (2 * GEOM_PI - next);
    return fabs(angle - GEOM_PI);
}

int vertices_remove_straight(vertex_filter_t *filter, double tolerance)
{
    polygon_t *contour = filter->contour;
    int removed = 0;
    for (;;) {
        const int32_t n = contour->count;
        if (n < 3 || !filter_clear_marks(filter))
            break;
        const point_t *p = contour->points;
        int32_t *marks = filter->marks;
        /* The ends of an open polyline have one neighbour only: they are kept. */
        const int32_t first = filter->closed ? 0 : 1, last = filter->closed ? n - 1 : n - 2;
        /* A vertex is judged against its neighbours, so two neighbours must not go in one
         * pass: along a finely divided gentle arc every vertex bends the outline by less than
         * the tolerance, and dropping them all at once would straighten the arc and move its
         * middle by the arc's whole sag. The next pass judges the survivors against the
         * neighbours they are left with. */
        int32_t marked = 0;
        for (int32_t i = first; i <= last; i++) {
            const int neighbour_marked =
                (i > 0 && marks[i - 1]) || (filter->closed && i == n - 1 && marks[0]);
            if (!neighbour_marked && vertex_deflection(p, n, i) <= tolerance) {
                marks[i] = 1;
                marked++;
            }
        }
        /* A finely divided round outline is straight within the tolerance at every vertex: keep
         * the vertices that turn most rather than none. */
        while (marked > 0 && n - marked < filter_min_points(filter)) {
            int32_t pick = -1;
            double most = -1;
            for (int32_t i = 0; i < n; i++) {
                if (marks[i]) {
                    const double d = vertex_deflection(p, n, i);
                    if (d > most) {
                        most = d;
                        pick = i;
                    }
                }
            }
            marks[pick] = 0;
            marked--;
        }
        if (marked == 0)
            break;
        vertex_filter_compact(filter);
        removed = 1;
    }
    return removed;
}

/* The next unmarked vertex after i (wrapping); i itself when no other is unmarked. */
static int32_t next_unmarked(const int32_t *marks, int32_t n, int32_t i)
{
    int32_t j = i;
    do {
        j = j + 1 < n ? j + 1 : 0;
    } while (j != i && marks[j]);
    return j;
}

/* The previous unmarked vertex before i (wrapping); i itself when no other is unmarked. */
static int32_t previous_unmarked(const int32_t *marks, int32_t n, int32_t i)
{
    int32_t j = i;
    do {
        j = j > 0 ? j - 1 : n - 1;
    } while (j != i && marks[j]);
    return j;
}

void vertices_remove_collinear_chained(vertex_filter_t *filter, polygon_t *contour,
                                       const int32_t *marks)
{
    filter->contour = contour;
    const int32_t n = contour->count;
    if (!filter_clear_marks(filter))
        return;
    int32_t *m = filter->marks;
    int32_t marked = 0;
    if (marks != NULL) {
        for (int32_t i = 0; i < n; i++) {
            m[i] = marks[i] != 0;
            marked += m[i];
        }
    }
    const point_t *p = contour->points;
    if (n >= 3) {
        int32_t previous = previous_unmarked(m, n, 1 % n);
        for (int32_t i = 1; i < n; i++) {
            if (m[i])
                continue;
            const int32_t next = next_unmarked(m, n, i);
            if (previous != i && next != i && point_turn(p[previous], p[i], p[next]) == 0) {
                m[i] = 1;
                marked++;
            } else {
                previous = i;
            }
        }
        if (!m[0]) {
            const int32_t before = previous_unmarked(m, n, 0), after = next_unmarked(m, n, 0);
            if (before != 0 && after != 0 && point_turn(p[before], p[0], p[after]) == 0) {
                m[0] = 1;
                marked++;
            }
        }
        /* The chained walk follows a straight line all the way round a flat contour. */
        if (n - marked < 3)
            marked = keep_minimum_by_extent(filter, marked, 3);
    }
    if (marked > 0)
        vertex_filter_compact(filter);
}

void vertex_filter_compact(vertex_filter_t *filter)
{
    polygon_t *contour = filter->contour;
    const int32_t *marks = filter->marks;
    int32_t kept = 0;
    for (int32_t i = 0; i < contour->count; i++) {
        if (!marks[i])
            contour->points[kept++] = contour->points[i];
    }
    contour->count = kept;
}

void polygon_convexify(vertex_filter_t *filter, polygon_t *contour)
{
    filter->contour = contour;
    for (;;) {
        const int32_t n = contour->count;
        if (n == 0 || !filter_clear_marks(filter))
            return;
        const point_t *p = contour->points;
        int32_t marked = 0;
        for (int32_t i = 0; i < n; i++) {
            const point_t prev = p[i > 0 ? i - 1 : n - 1], next = p[i + 1 < n ? i + 1 : 0];
            if (point_turn(prev, p[i], next) != 1) {
                filter->marks[i] = 1;
                marked++;
            }
        }
        if (marked == 0)
            return;
        vertex_filter_compact(filter);
    }
}

int point_array_rotate_start(polygon_t *points, vertex_filter_t *filter, int32_t k)
{
    const int32_t n = points->count;
    if (k < 0 || k > n || !vertex_filter_reserve16(n, filter))
        return 0;
    if (k == 0 || k == n)
        return 1;
    memcpy(filter->scratch, points->points, (size_t)k * sizeof(point_t));
    memmove(points->points, points->points + k, (size_t)(n - k) * sizeof(point_t));
    memcpy(points->points + (n - k), filter->scratch, (size_t)k * sizeof(point_t));
    return 1;
}

void contour_remove_degenerate(polygon_t *contour, vertex_filter_t *filter, int32_t closed)
{
    filter->contour = contour;
    filter->closed = closed;
    for (;;) {
        if (vertices_remove_close(filter, 0))
            vertex_filter_compact(filter);
        if (vertices_remove_collinear(filter) == 0)
            return;
        vertex_filter_compact(filter);
    }
}
