/*
 * Reflex and hull lists of an outline.
 */
#include "contour_hull.h"

#include "index_list.h"

#include <stdlib.h>
#include <string.h>

void hull_list_free(hull_list_t *hull)
{
    index_list_free(&hull->indices);
    hull->reference_area = 0;
}

int contour_reflex_list(const polygon_t *contour, index_list_t *reflex)
{
    const int32_t n = contour->count;
    if (n > INDEX_LIST_MAX_POINTS) {
        index_list_free(reflex);
        return 0;
    }
    const point_t *p = contour->points;
    int32_t count = 0;
    for (int32_t i = 0; i < n && n >= 3; i++)
        count += point_turn(p[i == 0 ? n - 1 : i - 1], p[i], p[i + 1 < n ? i + 1 : 0]) == 2;
    if (!index_list_resize(reflex, count)) {
        index_list_free(reflex);
        return 0;
    }
    int32_t k = 0;
    for (int32_t i = 0; i < n && count > 0; i++) {
        if (point_turn(p[i == 0 ? n - 1 : i - 1], p[i], p[i + 1 < n ? i + 1 : 0]) == 2)
            reflex->items[k++] = (int16_t)i;
    }
    return 1;
}

/* +1 when c lies left of the line a->b, -1 right, 0 on it. */
static int side_of(point_t a, point_t b, point_t c)
{
    const int turn = point_turn(a, b, c);
    return turn == 2 ? 1 : (turn == 1 ? -1 : 0);
}

/* Melkman's hull of the outline walked from vertex start (a corner of the hull). The deque holds
 * outline indices counter-clockwise, its two ends both the last point added. Writes the corners
 * into out (any order) and returns their count.
 *
 * A point on the closed wedge at the deque's ends is skipped: a simple polyline that reaches
 * the wedge's boundary from its apex can only do so on the hull itself, so such a point is at
 * most a collinear boundary vertex, which the caller adds back. */
static int32_t melkman_corners(const point_t *p, int32_t n, int32_t start, int32_t *deque,
                               int32_t *out)
{
#define Q(t) (((start) + (t)) % n)
    /* A collinear run leaving the start lies on one ray (the outline is simple), so only its far
     * end can be a corner. */
    int32_t m = 2;
    while (m < n && side_of(p[Q(0)], p[Q(m - 1)], p[Q(m)]) == 0)
        m++;
    if (m >= n) {
        int32_t far = Q(1);
        for (int32_t t = 2; t < n; t++) {
            if (point_distance2(p[Q(0)], p[Q(t)]) > point_distance2(p[Q(0)], p[far]))
                far = Q(t);
        }
        out[0] = Q(0);
        out[1] = far;
        return far == Q(0) ? 1 : 2;
    }
    int32_t bot = n + 1, top = bot + 3;
    deque[bot] = deque[top] = Q(m);
    if (side_of(p[Q(0)], p[Q(m - 1)], p[Q(m)]) > 0) {
        deque[bot + 1] = Q(0);
        deque[bot + 2] = Q(m - 1);
    } else {
        deque[bot + 1] = Q(m - 1);
        deque[bot + 2] = Q(0);
    }
    for (int32_t t = m + 1; t < n; t++) {
        const point_t v = p[Q(t)];
        if (side_of(p[deque[bot]], p[deque[bot + 1]], v) >= 0 &&
            side_of(p[deque[top - 1]], p[deque[top]], v) >= 0)
            continue;
        /* The bounds only matter for a polyline that is not simple. */
        while (bot + 1 < top && side_of(p[deque[bot]], p[deque[bot + 1]], v) <= 0)
            bot++;
        deque[--bot] = Q(t);
        while (top - 1 > bot && side_of(p[deque[top - 1]], p[deque[top]], v) <= 0)
            top--;
        deque[++top] = Q(t);
    }
#undef Q
    int32_t count = 0;
    for (int32_t k = bot; k < top; k++)
        out[count++] = deque[k];
    return count;
}

static int compare_int32(const void *a, const void *b)
{
    const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return (x > y) - (x < y);
}

/* 1 when c lies on the closed segment a-b. */
static int on_segment(point_t a, point_t b, point_t c)
{
    if (point_turn(a, b, c) != 0)
        return 0;
    const int32_t lox = a.x < b.x ? a.x : b.x, hix = a.x < b.x ? b.x : a.x;
    const int32_t loy = a.y < b.y ? a.y : b.y, hiy = a.y < b.y ? b.y : a.y;
    return lox <= c.x && c.x <= hix && loy <= c.y && c.y <= hiy;
}

int contour_hull_list(const polygon_t *contour, hull_list_t *hull)
{
    const int32_t n = contour->count;
    hull->reference_area = 1;
    if (n > INDEX_LIST_MAX_POINTS) {
        index_list_free(&hull->indices);
        return 0;
    }
    const point_t *p = contour->points;
    if (n < 3) {
        if (!index_list_resize(&hull->indices, n)) {
            index_list_free(&hull->indices);
            return 0;
        }
        for (int32_t i = 0; i < n; i++)
            hull->indices.items[i] = (int16_t)i;
        return 1;
    }
    /* deque of 2n + 4 entries, corners and the final list of n each */
    int32_t *work = (int32_t *)malloc((size_t)(4 * n + 4) * sizeof(int32_t));
    if (work == NULL) {
        index_list_free(&hull->indices);
        return 0;
    }
    int32_t *deque = work, *corners = work + 2 * n + 4, *list = corners + n;
    int32_t lowest = 0;
    for (int32_t i = 1; i < n; i++) {
        if (p[i].y < p[lowest].y || (p[i].y == p[lowest].y && p[i].x < p[lowest].x))
            lowest = i;
    }
    const int32_t h = melkman_corners(p, n, lowest, deque, corners);
    qsort(corners, (size_t)h, sizeof(int32_t), compare_int32);

    geom_wide_t twice = 0;
    for (int32_t k = 0; k < h; k++) {
        const point_t a = p[corners[k]], b = p[corners[k + 1 < h ? k + 1 : 0]];
        twice += (geom_wide_t)a.x * b.y - (geom_wide_t)a.y * b.x;
    }
    if (twice < 0)
        twice = -twice;
    const int64_t area = geom_saturate64(twice / 2);
    hull->reference_area = area > 0 ? area : 1;

    /* The vertices between two consecutive corners, walked in contour order, that lie on the
     * side joining them; the last corner's run wraps past the end of the contour. */
    int32_t count = 0;
    for (int32_t k = 0; k < h; k++) {
        const int32_t u = corners[k], v = corners[k + 1 < h ? k + 1 : 0];
        list[count++] = u;
        if (h < 2)
            break;
        for (int32_t w = u + 1 < n ? u + 1 : 0; w != v; w = w + 1 < n ? w + 1 : 0) {
            if (on_segment(p[u], p[v], p[w]))
                list[count++] = w;
        }
    }
    /* The wrapped run may have added indices below the first corner: turn them to the front. */
    int32_t drop = 1;
    while (drop < count && list[drop] > list[drop - 1])
        drop++;
    int ok = index_list_resize(&hull->indices, count);
    if (ok) {
        int32_t k = 0;
        for (int32_t i = drop; i < count; i++)
            hull->indices.items[k++] = (int16_t)list[i];
        for (int32_t i = 0; i < drop; i++)
            hull->indices.items[k++] = (int16_t)list[i];
    } else {
        index_list_free(&hull->indices);
    }
    free(work);
    return ok;
}

int reflex_list_fits(const int16_t *items, int32_t count, int32_t n)
{
    for (int32_t k = 0; k < count; k++) {
        if (items[k] < 0 || items[k] >= n || (k > 0 && items[k] <= items[k - 1]))
            return 0;
    }
    return 1;
}

static void reverse_items(int16_t *v, int32_t lo, int32_t hi)
{
    for (; lo < hi; lo++, hi--) {
        const int16_t t = v[lo];
        v[lo] = v[hi];
        v[hi] = t;
    }
}

void index_items_rotate(int16_t *items, int32_t count, int32_t k)
{
    if (k <= 0 || k >= count)
        return;
    reverse_items(items, 0, k - 1);
    reverse_items(items, k, count - 1);
    reverse_items(items, 0, count - 1);
}
