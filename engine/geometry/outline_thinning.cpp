#include "outline_thinning.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "box_tree.h"
#include "polygon.h"

/* The outline read from its kept first vertex: ring[i] is vertex first + i, and ring index n
 * (ring_point) is ring[0] again. */
typedef struct thinning_t {
    const point_t *ring;
    int32_t n;
    double inward, outward;
    int inside_left; /* the outline's inside lies left of its walk */
    box_tree_t edges; /* edge i from ring[i] to ring[i + 1] */
    int32_t *found;   /* room for every edge */
} thinning_t;

static point_t ring_point(const thinning_t *t, int32_t i)
{
    return t->ring[i < t->n ? i : i - t->n];
}

/* Every vertex strictly between a and e lies beside the edge a -> e (its foot on the edge, not
 * beyond an end) and within the tolerance of its side: a vertex on the outer side is one the
 * edge would cut off. The old outline between a and e then lies within those distances of the
 * new edge, and the new edge within them of the old outline. */
static int span_within_tolerance(const thinning_t *t, int32_t a, int32_t e)
{
    const point_t p = ring_point(t, a), q = ring_point(t, e);
    const int64_t dx = (int64_t)q.x - p.x, dy = (int64_t)q.y - p.y;
    if (dx == 0 && dy == 0)
        return 0;
    const double length = sqrt((double)dx * dx + (double)dy * dy);
    const double inward = t->inward * length, outward = t->outward * length;
    for (int32_t k = a + 1; k < e; k++) {
        const point_t v = ring_point(t, k);
        const int64_t vx = (int64_t)v.x - p.x, vy = (int64_t)v.y - p.y;
        const geom_wide_t along = geom_dot(dx, dy, vx, vy);
        if (along < 0 || along > geom_dot(dx, dy, dx, dy))
            return 0;
        const double c = (double)geom_cross(dx, dy, vx, vy);
        const int outer = t->inside_left ? c < 0 : c > 0;
        if (fabs(c) > (outer ? inward : outward))
            return 0;
    }
    return 1;
}

/* 1 when v lies on the segment u -> w (ends included). */
static int on_segment(point_t u, point_t w, point_t v)
{
    if (point_turn(u, w, v) != 0)
        return 0;
    const int32_t lo_x = u.x < w.x ? u.x : w.x, hi_x = u.x < w.x ? w.x : u.x;
    const int32_t lo_y = u.y < w.y ? u.y : w.y, hi_y = u.y < w.y ? w.y : u.y;
    return v.x >= lo_x && v.x <= hi_x && v.y >= lo_y && v.y <= hi_y;
}

/* 1 when v lies inside or on the polygon ring[a], ..., ring[e] (closed by e -> a): a non-zero
 * winding number, or a point of its boundary. */
static int inside_or_on_sliver(const thinning_t *t, int32_t a, int32_t e, point_t v)
{
    int winding = 0;
    for (int32_t k = a; k <= e; k++) {
        const point_t u = ring_point(t, k), w = ring_point(t, k < e ? k + 1 : a);
        if (on_segment(u, w, v))
            return 1;
        if (u.y <= v.y) {
            if (w.y > v.y && point_turn(u, w, v) == 2)
                winding++;
        } else if (w.y <= v.y && point_turn(u, w, v) == 1) {
            winding--;
        }
    }
    return winding != 0;
}

/* 1 when the vertex at ring index j is one of a .. e (e may be n, which is vertex 0). */
static int in_span(const thinning_t *t, int32_t a, int32_t e, int32_t j)
{
    return (j >= a && j <= e) || (e == t->n && j == 0);
}

/* No vertex outside a .. e lies inside or on the sliver between the edge a -> e and the
 * vertices it replaces. A straight edge cannot pass through the sliver without a vertex in it
 * unless it crosses the outline, so the new edge crosses no edge of a simple outline, and two
 * new edges cross neither each other. */
static int sliver_empty(const thinning_t *t, int32_t a, int32_t e)
{
    int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = INT64_MIN, max_y = INT64_MIN;
    for (int32_t k = a; k <= e; k++) {
        const point_t p = ring_point(t, k);
        min_x = p.x < min_x ? p.x : min_x;
        max_x = p.x > max_x ? p.x : max_x;
        min_y = p.y < min_y ? p.y : min_y;
        max_y = p.y > max_y ? p.y : max_y;
    }
    const int32_t found = box_tree_collect(&t->edges, min_x, min_y, max_x, max_y, t->found);
    for (int32_t f = 0; f < found; f++) {
        const int32_t ends[2] = {t->found[f], t->found[f] + 1 < t->n ? t->found[f] + 1 : 0};
        for (int k = 0; k < 2; k++)
            if (!in_span(t, a, e, ends[k]) && inside_or_on_sliver(t, a, e, t->ring[ends[k]]))
                return 0;
    }
    return 1;
}

/* Index (into the outline) of the vertex lowest in x, then in y: a corner of the outline's hull,
 * which no new edge could replace without leaving the outline's box. */
static int32_t lowest_leftmost(const polygon_t *outline)
{
    int32_t best = 0;
    for (int32_t i = 1; i < outline->count; i++) {
        const point_t p = outline->points[i], b = outline->points[best];
        if (p.x < b.x || (p.x == b.x && p.y < b.y))
            best = i;
    }
    return best;
}

int32_t outline_thin(polygon_t *outline, double inward, double outward)
{
    const int32_t n = outline->count;
    if (n <= 3 || !(inward >= 0) || !(outward >= 0))
        return 0;
    const int32_t first = lowest_leftmost(outline);
    point_t *ring = (point_t *)malloc((size_t)n * sizeof(point_t));
    int32_t *kept = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    thinning_t t;
    memset(&t, 0, sizeof(t));
    t.found = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    int32_t removed = -1;
    if (ring != NULL && kept != NULL && t.found != NULL) {
        memcpy(ring, outline->points + first, (size_t)(n - first) * sizeof(point_t));
        memcpy(ring + (n - first), outline->points, (size_t)first * sizeof(point_t));
        t.ring = ring;
        t.n = n;
        t.inward = inward;
        t.outward = outward;
        t.inside_left = polygon_signed_area(outline) > 0;
        polygon_t view;
        memset(&view, 0, sizeof(view));
        view.points = ring;
        view.count = n;
        if (box_tree_build_contour(&t.edges, &view)) {
            int32_t count = 0;
            for (int32_t a = 0; a < n;) {
                kept[count++] = a;
                int32_t reach = a + 1;
                const int32_t last = a + OUTLINE_THIN_MAX_SPAN < n ? a + OUTLINE_THIN_MAX_SPAN : n;
                for (int32_t e = a + 2; e <= last; e++) {
                    if (!span_within_tolerance(&t, a, e) || !sliver_empty(&t, a, e))
                        break;
                    reach = e;
                }
                a = reach;
            }
            removed = 0;
            if (count >= 3 && count < n) {
                /* Back in the outline's own order, from its lowest kept index. */
                const int32_t wrap = n - first;
                int32_t start = 0;
                while (start < count && kept[start] < wrap)
                    start++;
                point_t *out = outline->points;
                int32_t w = 0;
                for (int32_t k = 0; k < count; k++)
                    out[w++] = ring[kept[(start + k) % count]];
                outline->count = count;
                polygon_update_box(outline);
                removed = n - count;
            }
        }
    }
    box_tree_free(&t.edges);
    free(t.found);
    free(kept);
    free(ring);
    return removed;
}

int outline_thin_to(polygon_t *outline, int32_t bound, double inward, double outward_most)
{
    if (outline->count <= bound)
        return 1;
    polygon_t given;
    memset(&given, 0, sizeof(given));
    if (!polygon_copy(&given, outline))
        return -1;
    double outward = inward;
    int answer = 0;
    for (;;) {
        if (outline_thin(outline, inward, outward) < 0) {
            answer = -1;
            polygon_copy(outline, &given);
            break;
        }
        if (outline->count <= bound) {
            answer = 1;
            break;
        }
        if (!(outward < outward_most))
            break;
        outward = outward > 0 && 2 * outward < outward_most ? 2 * outward : outward_most;
        polygon_copy(outline, &given);
    }
    polygon_free(&given);
    return answer;
}
