/*
 * Contours: filling, growth, copies, measures and transforms.
 */
#include "polygon.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

void polygon_init(polygon_t *polygon)
{
    memset(polygon, 0, sizeof(*polygon));
}

void polygon_free(polygon_t *polygon)
{
    free(polygon->points);
    memset(polygon, 0, sizeof(*polygon));
}

/* Sets the capacity to exactly `capacity` points (never used to shrink). */
static int polygon_set_capacity(polygon_t *polygon, int32_t capacity)
{
    point_t *points = (point_t *)realloc(polygon->points, (size_t)capacity * sizeof(point_t));
    if (points == NULL)
        return 0;
    polygon->points = points;
    polygon->capacity = capacity;
    return 1;
}

/* The setters' and copies' rule: when the capacity is below n, exactly n. */
static int polygon_grow_exact(polygon_t *polygon, int32_t n)
{
    if (n < 0)
        return 0;
    if (polygon->capacity >= n)
        return 1;
    return polygon_set_capacity(polygon, n);
}

/* One coordinate from the caller's value: integers as given, floating values truncated toward
 * zero. */
static int32_t to_coordinate(int32_t v)
{
    return v;
}
static int32_t to_coordinate(double v)
{
    return geom_trunc_coord(v);
}

/* The setters from separate x and y arrays share this body; only the element type differs. */
template <typename T>
static int polygon_set_from_arrays(polygon_t *polygon, int32_t n, const T *xs, const T *ys)
{
    if (!polygon_grow_exact(polygon, n))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        polygon->points[i].x = to_coordinate(xs[i]);
        polygon->points[i].y = to_coordinate(ys[i]);
    }
    polygon->count = n;
    return 1;
}

/* The same from interleaved pairs x0, y0, x1, y1, ... */
template <typename T> static int polygon_set_from_pairs(polygon_t *polygon, int32_t n, const T *xy)
{
    if (!polygon_grow_exact(polygon, n))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        polygon->points[i].x = to_coordinate(xy[2 * i]);
        polygon->points[i].y = to_coordinate(xy[2 * i + 1]);
    }
    polygon->count = n;
    return 1;
}

int polygon_set_from_int_arrays(polygon_t *polygon, int32_t n, const int32_t *xs, const int32_t *ys)
{
    return polygon_set_from_arrays(polygon, n, xs, ys);
}

int polygon_set_from_float_arrays(polygon_t *polygon, int32_t n, const float *xs, const float *ys)
{
    return polygon_set_from_arrays(polygon, n, xs, ys);
}

int polygon_set_from_double_arrays(polygon_t *polygon, int32_t n, const double *xs,
                                   const double *ys)
{
    return polygon_set_from_arrays(polygon, n, xs, ys);
}

int polygon_set_from_points(polygon_t *polygon, int32_t n, const int32_t *xy)
{
    return polygon_set_from_pairs(polygon, n, xy);
}

int polygon_set_from_float_pairs(polygon_t *polygon, int32_t n, const float *xy)
{
    return polygon_set_from_pairs(polygon, n, xy);
}

int polygon_set_from_double_pairs(polygon_t *polygon, int32_t n, const double *xy)
{
    return polygon_set_from_pairs(polygon, n, xy);
}

int polygon_set_points(polygon_t *polygon, int32_t n, const point_t *points)
{
    if (n < 1 || !polygon_grow_exact(polygon, n))
        return 0;
    int32_t min_x = points[0].x, max_x = points[0].x;
    int32_t min_y = points[0].y, max_y = points[0].y;
    for (int32_t i = 0; i < n; i++) {
        const point_t p = points[i];
        polygon->points[i] = p;
        if (p.x < min_x)
            min_x = p.x;
        if (p.x > max_x)
            max_x = p.x;
        if (p.y < min_y)
            min_y = p.y;
        if (p.y > max_y)
            max_y = p.y;
    }
    polygon->count = n;
    polygon->min_x = min_x;
    polygon->min_y = min_y;
    polygon->max_x = max_x;
    polygon->max_y = max_y;
    return 1;
}

point_t *polygon_push_point(polygon_t *polygon)
{
    if (polygon->count >= polygon->capacity) {
        /* Growth: 2 at first, then doubled. */
        int32_t capacity = polygon->capacity < 2 ? 2 : polygon->capacity;
        if (polygon->capacity >= 2) {
            if (capacity > INT32_MAX / 2)
                return NULL;
            capacity *= 2;
        }
        if (!polygon_set_capacity(polygon, capacity))
            return NULL;
    }
    return &polygon->points[polygon->count++];
}

int polygon_reserve(polygon_t *polygon, int32_t n, int32_t step)
{
    if (polygon->capacity >= n)
        return 1;
    if (step <= 0)
        return polygon_set_capacity(polygon, n);
    const int64_t capacity = (int64_t)step * (n / step + 1);
    if (capacity > INT32_MAX)
        return 0;
    return polygon_set_capacity(polygon, (int32_t)capacity);
}

int polygon_copy(polygon_t *dst, const polygon_t *src)
{
    if (src->count <= 0) {
        dst->count = 0;
        return 1;
    }
    if (!polygon_copy_points(dst, src))
        return 0;
    dst->min_x = src->min_x;
    dst->min_y = src->min_y;
    dst->max_x = src->max_x;
    dst->max_y = src->max_y;
    return 1;
}

int polygon_copy_reserve(polygon_t *dst, int32_t step, const polygon_t *src)
{
    if (!polygon_reserve(dst, src->count, step))
        return 0;
    return polygon_copy(dst, src);
}

int polygon_copy_points(polygon_t *dst, const polygon_t *src)
{
    if (dst == src)
        return 1;
    if (!polygon_grow_exact(dst, src->count))
        return 0;
    if (src->count > 0)
        memcpy(dst->points, src->points, (size_t)src->count * sizeof(point_t));
    dst->count = src->count;
    return 1;
}

int polygon_pick_points(const polygon_t *src, polygon_t *dst, const int32_t *indices, int32_t n)
{
    if (src == dst)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        if (indices[i] < 0 || indices[i] >= src->count)
            return 0;
    }
    if (!polygon_grow_exact(dst, n))
        return 0;
    for (int32_t i = 0; i < n; i++)
        dst->points[i] = src->points[indices[i]];
    dst->count = n;
    dst->min_x = src->min_x;
    dst->min_y = src->min_y;
    dst->max_x = src->max_x;
    dst->max_y = src->max_y;
    return 1;
}

void polygon_remove_point(polygon_t *polygon, int32_t i)
{
    if (i < 0 || i >= polygon->count)
        return;
    memmove(&polygon->points[i], &polygon->points[i + 1],
            (size_t)(polygon->count - i - 1) * sizeof(point_t));
    polygon->count--;
}

void polygon_reverse(polygon_t *polygon)
{
    point_t *p = polygon->points;
    for (int32_t i = 0, j = polygon->count - 1; i < j; i++, j--) {
        const point_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

int point_list_insert(polygon_t *list, point_t point, int32_t i)
{
    if (i < 0 || i > list->count)
        return 0;
    if (list->count >= list->capacity) {
        if (list->count == INT32_MAX || !polygon_set_capacity(list, list->count + 1))
            return 0;
    }
    memmove(&list->points[i + 1], &list->points[i], (size_t)(list->count - i) * sizeof(point_t));
    list->points[i] = point;
    list->count++;
    return 1;
}

void polygon_update_box(polygon_t *polygon)
{
    if (polygon->count < 1)
        return;
    const point_t *p = polygon->points;
    int32_t min_x = p[0].x, max_x = p[0].x, min_y = p[0].y, max_y = p[0].y;
    for (int32_t i = 1; i < polygon->count; i++) {
        if (p[i].x < min_x)
            min_x = p[i].x;
        if (p[i].x > max_x)
            max_x = p[i].x;
        if (p[i].y < min_y)
            min_y = p[i].y;
        if (p[i].y > max_y)
            max_y = p[i].y;
    }
    polygon->min_x = min_x;
    polygon->min_y = min_y;
    polygon->max_x = max_x;
    polygon->max_y = max_y;
}

int64_t polygon_signed_area(const polygon_t *polygon)
{
    const point_t *p = polygon->points;
    const int32_t n = polygon->count;
    geom_wide_t twice = 0;
    for (int32_t i = 0; i < n; i++) {
        const point_t a = p[i];
        const point_t b = p[i + 1 < n ? i + 1 : 0];
        twice += (geom_wide_t)((int64_t)a.x - b.x) * ((int64_t)a.y + b.y);
    }
    return geom_saturate64(twice / 2);
}

int polygon_is_clockwise(const polygon_t *polygon)
{
    const int32_t n = polygon->count;
    if (n < 3)
        return 1;
    const point_t *p = polygon->points;
    int32_t low = 0;
    for (int32_t i = 1; i < n; i++) {
        if (p[i].y < p[low].y || (p[i].y == p[low].y && p[i].x < p[low].x))
            low = i;
    }
    const point_t l = p[low];
    const point_t next = p[low + 1 < n ? low + 1 : 0];
    const point_t prev = p[low > 0 ? low - 1 : n - 1];
    const geom_wide_t c = geom_cross((int64_t)next.x - l.x, (int64_t)next.y - l.y,
                                     (int64_t)prev.x - l.x, (int64_t)prev.y - l.y);
    return c > 0 ? 0 : 1;
}

int polygon_is_convex_cw(const polygon_t *polygon)
{
    const int32_t n = polygon->count;
    if (n <= 3)
        return 1;
    const point_t *p = polygon->points;
    for (int32_t i = 0; i < n; i++) {
        const point_t a = p[(i + n - 2) % n];
        const point_t b = p[(i + n - 1) % n];
        if (point_turn(a, b, p[i]) == 2)
            return 0;
    }
    return 1;
}

double polygon_perimeter(const polygon_t *polygon)
{
    const int32_t n = polygon->count;
    const point_t *p = polygon->points;
    double sum = 0;
    for (int32_t i = 0; i < n; i++) {
        const point_t a = p[i];
        const point_t b = p[i + 1 < n ? i + 1 : 0];
        const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
        sum += sqrt((double)geom_dot(dx, dy, dx, dy));
    }
    return sum;
}

/* Below this many points the walk over every pair is cheaper than sorting them for the hull. */
#define POLYGON_DIAMETER_WALK 48

/* A point of a sum or difference of two contours' points: past the coordinate range until it is
 * clamped at the end. */
typedef struct wide_point_t {
    int64_t x, y;
} wide_point_t;

template <typename P> static int point_order(const void *x, const void *y)
{
    const P *a = (const P *)x, *b = (const P *)y;
    if (a->x != b->x)
        return a->x < b->x ? -1 : 1;
    return (a->y > b->y) - (a->y < b->y);
}

/* 1 when o -> a -> b turns counter-clockwise. The coordinates lie within 2^34 of each other, so
 * the cross product is exact in 128 bits. */
template <typename P> static int turns_left(const P &o, const P &a, const P &b)
{
    return geom_cross((int64_t)a.x - o.x, (int64_t)a.y - o.y, (int64_t)b.x - o.x,
                      (int64_t)b.y - o.y) > 0;
}

/* The strict convex hull of n sorted points, counter-clockwise from the first, into hull (room
 * for n + 1 points): Andrew's monotone chain, dropping collinear and repeated points. Returns its
 * size. */
template <typename P> static int32_t hull_of_sorted(const P *p, int32_t n, P *hull)
{
    int32_t m = 0;
    for (int32_t i = 0; i < n; i++) {
        while (m >= 2 && !turns_left(hull[m - 2], hull[m - 1], p[i]))
            m--;
        hull[m++] = p[i];
    }
    for (int32_t i = n - 2, lower = m + 1; i >= 0; i--) {
        while (m >= lower && !turns_left(hull[m - 2], hull[m - 1], p[i]))
            m--;
        hull[m++] = p[i];
    }
    return m > 1 ? m - 1 : m; /* the first point closes the chain */
}

/* The strict hull of the points, counter-clockwise from its lowest vertex (least y, then least
 * x), into hull (room for n + 1); p is sorted. Returns its size. */
static int32_t lowest_first_hull(wide_point_t *p, int32_t n, wide_point_t *hull)
{
    qsort(p, (size_t)n, sizeof(wide_point_t), point_order<wide_point_t>);
    const int32_t m = hull_of_sorted(p, n, hull);
    int32_t low = 0;
    for (int32_t i = 1; i < m; i++)
        if (hull[i].y < hull[low].y || (hull[i].y == hull[low].y && hull[i].x < hull[low].x))
            low = i;
    std::rotate(hull, hull + low, hull + m);
    return m;
}

int32_t points_difference_hull(const point_t *a, int32_t na, const point_t *b, int32_t nb,
                               point_t *out)
{
    if (na <= 0 || nb <= 0)
        return 0;
    const size_t room = (size_t)na + nb + 2;
    wide_point_t *work = (wide_point_t *)malloc(room * sizeof(wide_point_t));
    wide_point_t *ha = (wide_point_t *)malloc(((size_t)na + 1) * sizeof(wide_point_t));
    wide_point_t *hb = (wide_point_t *)malloc(((size_t)nb + 1) * sizeof(wide_point_t));
    wide_point_t *sum = (wide_point_t *)malloc(room * sizeof(wide_point_t));
    point_t *sorted = (point_t *)malloc(room * sizeof(point_t));
    point_t *ccw = (point_t *)malloc(room * sizeof(point_t));
    int32_t count = -1;
    if (work != NULL && ha != NULL && hb != NULL && sum != NULL && sorted != NULL && ccw != NULL) {
        for (int32_t i = 0; i < na; i++)
            work[i] = {a[i].x, a[i].y};
        const int32_t ma = lowest_first_hull(work, na, ha);
        for (int32_t j = 0; j < nb; j++)
            work[j] = {-(int64_t)b[j].x, -(int64_t)b[j].y};
        const int32_t mb = lowest_first_hull(work, nb, hb);
        /* The hull of the differences is the sum of A's hull and B's mirrored through the origin:
         * both walked counter-clockwise from their lowest vertices, taking at each step the edge
         * that turns least (both when they are parallel). */
        int32_t i = 0, j = 0, k = 0;
        while (i < ma || j < mb) {
            const wide_point_t p = ha[i % ma], q = hb[j % mb];
            sum[k++] = {p.x + q.x, p.y + q.y};
            const wide_point_t pn = ha[(i + 1) % ma], qn = hb[(j + 1) % mb];
            const geom_wide_t turn =
                geom_cross(pn.x - p.x, pn.y - p.y, qn.x - q.x, qn.y - q.y);
            const int step_a = j >= mb || (i < ma && turn >= 0);
            const int step_b = i >= ma || (j < mb && turn <= 0);
            i += step_a;
            j += step_b;
        }
        /* Clamped into the range, where collinear or repeated points may appear: hulled again,
         * then read clockwise from the least x (then y). */
        for (int32_t s = 0; s < k; s++)
            sorted[s] = point_t{geom_clamp_coord(sum[s].x), geom_clamp_coord(sum[s].y)};
        qsort(sorted, (size_t)k, sizeof(point_t), point_order<point_t>);
        const int32_t m = hull_of_sorted(sorted, k, ccw);
        for (int32_t s = 0; s < m; s++)
            out[s] = ccw[s == 0 ? 0 : m - s];
        count = m;
    }
    free(work);
    free(ha);
    free(hb);
    free(sum);
    free(sorted);
    free(ccw);
    return count;
}

int64_t polygon_max_squared_distance(const polygon_t *polygon)
{
    const int32_t n = polygon->count;
    if (n < POLYGON_DIAMETER_WALK)
        return polygon_max_squared_distance_all_pairs(polygon);
    point_t *sorted = (point_t *)malloc((size_t)n * sizeof(point_t));
    point_t *hull = (point_t *)malloc((size_t)(n + 1) * sizeof(point_t));
    if (sorted == NULL || hull == NULL) {
        free(sorted);
        free(hull);
        return polygon_max_squared_distance_all_pairs(polygon);
    }
    memcpy(sorted, polygon->points, (size_t)n * sizeof(point_t));
    qsort(sorted, (size_t)n, sizeof(point_t), point_order<point_t>);
    const int32_t m = hull_of_sorted(sorted, n, hull);
    /* The farthest pair of a point set is a pair of hull vertices, and one of the antipodal
     * pairs the calipers meet: for each hull edge, the vertex farthest from its line. */
    int64_t best = 0;
    if (m == 2) {
        best = point_distance2(hull[0], hull[1]);
    } else if (m > 2) {
        int32_t j = 1;
        for (int32_t i = 0; i < m; i++) {
            const point_t a = hull[i], b = hull[(i + 1) % m];
            const int64_t ex = (int64_t)b.x - a.x, ey = (int64_t)b.y - a.y;
            for (;;) {
                const point_t c = hull[j], d = hull[(j + 1) % m];
                if (geom_cross(ex, ey, (int64_t)d.x - c.x, (int64_t)d.y - c.y) <= 0)
                    break;
                j = (j + 1) % m;
            }
            const int64_t da = point_distance2(a, hull[j]), db = point_distance2(b, hull[j]);
            best = da > best ? da : best;
            best = db > best ? db : best;
        }
    }
    free(sorted);
    free(hull);
    return best;
}

int64_t polygon_max_squared_distance_all_pairs(const polygon_t *polygon)
{
    const int32_t n = polygon->count;
    const point_t *p = polygon->points;
    int64_t best = 0;
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = i + 1; j < n; j++) {
            const int64_t d = point_distance2(p[i], p[j]);
            if (d > best)
                best = d;
        }
    }
    return best;
}

int32_t polygon_measure(shape_metrics_t *metrics, const polygon_t *polygon)
{
    const int64_t area = polygon_signed_area(polygon);
    metrics->area = area < 0 ? (area == INT64_MIN ? INT64_MAX : -area) : area;
    metrics->max_squared_distance = polygon_max_squared_distance(polygon);
    metrics->diameter = sqrt((double)metrics->max_squared_distance);
    metrics->width = geom_clamp_coord((int64_t)polygon->max_x - polygon->min_x);
    metrics->height = geom_clamp_coord((int64_t)polygon->max_y - polygon->min_y);
    metrics->perimeter = geom_trunc_coord(polygon_perimeter(polygon));
    return metrics->height;
}

void polygon_translate(polygon_t *polygon, int32_t dx, int32_t dy)
{
    if (dx == 0 && dy == 0)
        return;
    for (int32_t i = 0; i < polygon->count; i++) {
        point_t *p = &polygon->points[i];
        p->x = geom_clamp_coord((int64_t)p->x + dx);
        p->y = geom_clamp_coord((int64_t)p->y + dy);
    }
    polygon->min_x = geom_clamp_coord((int64_t)polygon->min_x + dx);
    polygon->min_y = geom_clamp_coord((int64_t)polygon->min_y + dy);
    polygon->max_x = geom_clamp_coord((int64_t)polygon->max_x + dx);
    polygon->max_y = geom_clamp_coord((int64_t)polygon->max_y + dy);
}

/* The point where the edge from p to q, whose ends lie on either side of the line at `at` of
 * the axis, crosses it. The product of two 32-bit spans needs 65 bits. */
static point_t cut_crossing(point_t p, point_t q, int axis, int32_t at)
{
    const int64_t pc = axis ? p.y : p.x, qc = axis ? q.y : q.x;
    const int64_t po = axis ? p.x : p.y, qo = axis ? q.x : q.y;
    const geom_wide_t num = (geom_wide_t)(qo - po) * (at - pc);
    const geom_wide_t den = qc - pc;
    /* half away from zero: the quotient of |num| + |den| / 2 by |den|, signed */
    const geom_wide_t abs_num = num < 0 ? -num : num, abs_den = den < 0 ? -den : den;
    const geom_wide_t step = (abs_num + abs_den / 2) / abs_den;
    const int64_t other = po + (int64_t)(((num < 0) != (den < 0)) ? -step : step);
    point_t r;
    r.x = axis ? (int32_t)other : at;
    r.y = axis ? at : (int32_t)other;
    return r;
}

/* The part on the kept side of the line: on or above it when keep_high, else on or below. */
static int polygon_cut(polygon_t *polygon, int axis, int32_t at, int form, int keep_high)
{
    const int32_t n = polygon->count;
    /* A run below the line of one point becomes two crossings: at most half as many again. */
    const int64_t room = (int64_t)n + n / 2 + 1;
    point_t *kept = room <= INT32_MAX ? (point_t *)malloc((size_t)room * sizeof(point_t)) : NULL;
    if (kept == NULL)
        return 0;
    int32_t m = 0;
    const int32_t edges = form == POLYGON_CUT_CLOSED ? n : form == POLYGON_CUT_OPEN ? n - 1 : 0;
    for (int32_t i = 0; i < n; i++) {
        const point_t p = polygon->points[i];
        const int32_t pc = axis ? p.y : p.x;
        const int p_in = keep_high ? pc >= at : pc <= at;
        if (p_in)
            kept[m++] = p;
        if (i >= edges)
            continue;
        const point_t q = polygon->points[i + 1 < n ? i + 1 : 0];
        const int32_t qc = axis ? q.y : q.x;
        const int q_in = keep_high ? qc >= at : qc <= at;
        /* An end on the line is its own crossing, kept as a point of its own. */
        if (p_in != q_in && (axis ? (p_in ? p.y : q.y) : (p_in ? p.x : q.x)) != at)
            kept[m++] = cut_crossing(p, q, axis, at);
    }
    free(polygon->points);
    polygon->points = kept;
    polygon->capacity = (int32_t)room;
    polygon->count = m;
    polygon_update_box(polygon);
    return 1;
}

int polygon_cut_below(polygon_t *polygon, int axis, int32_t at, int form)
{
    return polygon_cut(polygon, axis, at, form, 1);
}

int polygon_cut_above(polygon_t *polygon, int axis, int32_t at, int form)
{
    return polygon_cut(polygon, axis, at, form, 0);
}

void point_transform(point_t *point, const orientation_transform_t *transform)
{
    const double x = point->x, y = point->y;
    const double c = transform->cosine, s = transform->sine;
    point->x = round_half_away(x * c - y * s + transform->dx);
    point->y = round_half_away(y * c + x * s + transform->dy);
}

void polygon_rotate(const orientation_transform_t *transform, polygon_t *polygon)
{
    for (int32_t i = 0; i < polygon->count; i++)
        point_transform(&polygon->points[i], transform);
}

int polygon_mirror(polygon_t *polygon, const orientation_transform_t *transform)
{
    point_t *p = polygon->points;
    const int32_t n = polygon->count;
    const int64_t rx = transform->reflect_x, ry = transform->reflect_y;
    if (transform->flip_x == transform->flip_y) {
        if (!transform->flip_x)
            return 0;
        for (int32_t i = 0; i < n; i++) {
            p[i].x = geom_clamp_coord(rx - p[i].x);
            p[i].y = geom_clamp_coord(ry - p[i].y);
        }
        return 0;
    }
    /* A single mirror turns the contour's sense; reversing the order keeps outlines clockwise. */
    polygon_reverse(polygon);
    for (int32_t i = 0; i < n; i++) {
        if (transform->flip_x)
            p[i].x = geom_clamp_coord(rx - p[i].x);
        else
            p[i].y = geom_clamp_coord(ry - p[i].y);
    }
    return 1;
}

void polygon_scale_about(int32_t cx, int32_t cy, double sx, double sy, polygon_t *polygon)
{
    /* trunc(s c) once, as a double: the sum is formed in double and saturated at the end. */
    const double tcx = trunc(sx * cx), tcy = trunc(sy * cy);
    for (int32_t i = 0; i < polygon->count; i++) {
        point_t *p = &polygon->points[i];
        p->x = geom_trunc_coord(cx + trunc(sx * p->x) - tcx);
        p->y = geom_trunc_coord(cy + trunc(sy * p->y) - tcy);
    }
}

double angle_wrap360(double degrees)
{
    if (!isfinite(degrees))
        return 0.0;
    if (degrees > 360.0 * 64 || degrees < -360.0 * 64) {
        /* The same result as the subtraction loop below, without walking a huge angle down. */
        const double r = fmod(degrees, 360.0);
        if (degrees > 0)
            return r == 0 ? 360.0 : r;
        return r == 0 ? -360.0 : r;
    }
    while (degrees > 360.0)
        degrees -= 360.0;
    while (degrees < -360.0)
        degrees += 360.0;
    return degrees;
}
