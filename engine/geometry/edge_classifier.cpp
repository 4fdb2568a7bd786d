/*
 * Turns an outline into a table of merged edges, each with its end vertices, deltas, undirected
 * angle, hull interval and usable flag, plus an order by angle. classify_edges first marks outline
 * edges by length, then raises to 2 the marks of those that follow the contour, singly or as a
 * pair around a reflex vertex. Next it drops vertices that are nearly straight and builds one
 * table edge between each two neighbouring kept vertices. A classify_state_t carries the input and
 * a cache of vertex matches through the helpers. The caller owns the returned record and gives it
 * back to edge_class_record_release.
 */
#include "edge_classifier.h"
#include "contour_hull.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "segment_predicates.h"

#define DEGREES_PER_RADIAN 57.29577951308232

void edge_class_record_release(edge_class_record_t *r)
{
    // NULL is accepted, and so is a partly built record: classify_edges zeroes the record first,
    // so arrays that were not obtained are NULL here.
    if (r == NULL)
        return;
    free(r->start);
    free(r->end);
    free(r->usable);
    free(r->direction);
    free(r->dx);
    free(r->dy);
    free(r->order);
    free(r->hull_interval);
    free(r);
}

/* Saturating: the squared span of the whole coordinate range does not fit 64 bits. */
static int64_t dist2(point_t a, point_t b)
{
    return point_distance2(a, b);
}

/* Distance of p from the line through a and b (the distance to a when they coincide). */
static double line_distance(point_t a, point_t b, point_t p)
{
    const double len = sqrt((double)dist2(a, b));
    if (len == 0)
        return sqrt((double)dist2(a, p));
    // The cross product is the base length times the height, so dividing by the length leaves the
    // height. For a (0,0), b (10,0), p (4,3): 30 / 10 = 3.
    const double c = (double)geom_cross((int64_t)b.x - a.x, (int64_t)b.y - a.y, (int64_t)p.x - a.x,
                                        (int64_t)p.y - a.y);
    return fabs(c) / len;
}

typedef struct classify_state_t {
    const edge_classifier_input_t *in;
    int32_t *match; /* per outline vertex: its contour vertex, -1 none, -2 unknown */
} classify_state_t;

static int32_t match_of(classify_state_t *s, int32_t v)
{
    // Looked up on first use and remembered, a miss included, so the contour is searched at most
    // once per outline vertex.
    if (s->match[v] == -2) {
        const polygon_t *r = s->in->contour;
        s->match[v] = r != NULL ? point_list_find_near(r->points, r->count, s->in->outline->points[v])
                                : -1;
    }
    return s->match[v];
}

/* The chord from outline vertex p to n runs along the contour record's outline. */
static int chord_follows(classify_state_t *s, int32_t p, int32_t n)
{
    const int32_t mp = match_of(s, p), mn = match_of(s, n);
    // Without a contour every match is -1, so this test also keeps the code below from using a
    // null contour.
    if (mp < 0 || mn < 0)
        return 0;
    const polygon_t *r = s->in->contour;
    // Neighbouring contour vertices have nothing between them to check.
    if (mn == (mp + 1) % r->count)
        return 1;
    const point_t a = s->in->outline->points[p], b = s->in->outline->points[n];
    // Walks the contour forward from mp to mn, both included, wrapping at the end: with 10
    // vertices, mp 8 and mn 1 it visits 8, 9, 0, 1. One vertex too far from the chord's line
    // rejects the chord.
    for (int32_t k = mp;; k = (k + 1) % r->count) {
        if (line_distance(a, b, r->points[k]) > EDGE_CLASS_FOLLOW_DISTANCE)
            return 0;
        if (k == mn)
            return 1;
    }
}

/* Insertion sort of the order by direction; the directions are the call's own, never shared
 * between threads. */
static void sort_order(int16_t *order, int32_t n, const double *dirs)
{
    for (int32_t i = 1; i < n; i++) {
        const int16_t e = order[i];
        int32_t j = i;
        while (j > 0 && dirs[order[j - 1]] > dirs[e]) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = e;
    }
}

edge_class_record_t *classify_edges(const edge_classifier_input_t *in)
{
    const polygon_t *o = in->outline;
    const int32_t n = o->count;
    /* The record's vertex indices are 16-bit: a grown or resampled variant outline may pass the
     * limit its imported contour keeps, and then has no table (the pair contacts do without). */
    if (n < 3 || n > INDEX_LIST_MAX_POINTS)
        return NULL;
    // Lengths are compared as squares, which spares a square root per edge.
    const int64_t L = (int64_t)in->threshold * in->threshold;
    // One mark per outline edge, indexed by its start vertex: 0 short, 1 long, 2 accepted as
    // following the contour.
    uint8_t *mark = (uint8_t *)calloc((size_t)n, 1);
    int32_t *match = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    int16_t *kept = (int16_t *)malloc((size_t)n * sizeof(int16_t));
    edge_class_record_t *r = (edge_class_record_t *)calloc(1, sizeof(edge_class_record_t));
    if (mark == NULL || match == NULL || kept == NULL || r == NULL) {
        free(mark);
        free(match);
        free(kept);
        free(r);
        return NULL;
    }
    classify_state_t s = {in, match};
    for (int32_t i = 0; i < n; i++) {
        match[i] = -2;
        mark[i] = dist2(o->points[i], o->points[(i + 1) % n]) >= L ? 1 : 0;
    }
    // Judges the two edges meeting at a reflex vertex as one chord from p to nx. Both can be short
    // on their own and still be accepted when the chord is long enough. Indices outside the
    // outline are skipped.
    for (int32_t k = 0; in->reflex != NULL && k < in->reflex->count; k++) {
        const int32_t v = in->reflex->items[k];
        if (v < 0 || v >= n)
            continue;
        const int32_t p = (v + n - 1) % n, nx = (v + 1) % n;
        // An edge belongs to at most one pair: if reflex vertex 4 has taken edges 3 and 4, reflex
        // vertex 5 is passed over.
        if (mark[v] == 2 || mark[p] == 2)
            continue;
        if (dist2(o->points[p], o->points[nx]) >= L &&
            line_distance(o->points[p], o->points[nx], o->points[v]) <= EDGE_CLASS_CHORD_DISTANCE &&
            chord_follows(&s, p, nx))
            mark[p] = mark[v] = 2;
    }
    // Single edges come after the pairs, since a mark of 2 set here first would keep the pair pass
    // from joining that edge with its neighbour.
    for (int32_t i = 0; i < n; i++)
        if (mark[i] == 1 && chord_follows(&s, i, (i + 1) % n))
            mark[i] = 2;
    /* Merge nearly straight runs. */
    int32_t m = 0;
    // Each vertex is tested against its direct outline neighbours, not the kept ones, so dropping
    // one does not influence the next.
    for (int32_t v = 0; v < n; v++) {
        const point_t p = o->points[(v + n - 1) % n], c = o->points[v], q = o->points[(v + 1) % n];
        const int64_t ix = (int64_t)c.x - p.x, iy = (int64_t)c.y - p.y;
        const int64_t ox = (int64_t)q.x - c.x, oy = (int64_t)q.y - c.y;
        const double cross = (double)geom_cross(ix, iy, ox, oy);
        const double lengths = sqrt((double)ix * ix + (double)iy * iy) *
                               sqrt((double)ox * ox + (double)oy * oy);
        // The cross product over both lengths is the sine of the turn. For (0,0), (1000,-4),
        // (2000,0) it is about 0.008 and the middle vertex goes; with -5 it is about 0.01 and the
        // vertex stays. A negative cross product or a zero-length edge also keeps the vertex, and
        // the length test precedes the division.
        const int dropped = cross >= 0 && line_distance(p, q, c) <= EDGE_CLASS_MERGE_DISTANCE &&
                            lengths > 0 && cross / lengths <= EDGE_CLASS_MERGE_SINE;
        if (!dropped)
            kept[m++] = (int16_t)v;
    }
    // A single kept vertex would give an edge from a vertex to itself, so the table falls back to
    // all outline vertices.
    if (m < 2) {
        m = 0;
        for (int32_t v = 0; v < n; v++)
            kept[m++] = (int16_t)v;
    }
    r->count = m;
    r->start = (int16_t *)malloc((size_t)m * sizeof(int16_t));
    r->end = (int16_t *)malloc((size_t)m * sizeof(int16_t));
    r->usable = (uint8_t *)malloc((size_t)m);
    r->direction = (double *)malloc((size_t)m * sizeof(double));
    r->dx = (int32_t *)malloc((size_t)m * sizeof(int32_t));
    r->dy = (int32_t *)malloc((size_t)m * sizeof(int32_t));
    r->order = (int16_t *)malloc((size_t)m * sizeof(int16_t));
    r->hull_interval = (int16_t *)malloc((size_t)m * sizeof(int16_t));
    const int ok = r->start && r->end && r->usable && r->direction && r->dx && r->dy && r->order &&
                   r->hull_interval;
    for (int32_t e = 0; ok && e < m; e++) {
        const int32_t a = kept[e], b = kept[(e + 1) % m];
        r->start[e] = (int16_t)a;
        r->end[e] = (int16_t)b;
        const point_t pa = o->points[a], pb = o->points[b];
        r->dx[e] = geom_clamp_coord((int64_t)pb.x - pa.x);
        r->dy[e] = geom_clamp_coord((int64_t)pb.y - pa.y);
        // The angle ignores which way the edge runs, so opposite edges share a direction: deltas
        // (10,-10) and (-10,10) both give -45 + 180 = 135. Vertical edges keep 90 and avoid the
        // division by zero.
        double deg = 90.0;
        if (r->dx[e] != 0) {
            deg = atan((double)r->dy[e] / (double)r->dx[e]) * DEGREES_PER_RADIAN;
            if (deg < 0)
                deg += 180.0;
        }
        r->direction[e] = deg;
        /* The hull vertex at or before the start. */
        int32_t lo = 0, hi = in->hull != NULL ? in->hull->count - 1 : -1, at = hi;
        // Binary search for the last hull entry not above a. With hull vertices 0, 4, 9 and a = 6
        // it ends at interval 1.
        while (lo <= hi) {
            const int32_t mid = (lo + hi) / 2;
            if (in->hull->items[mid] <= a) {
                at = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        if (in->hull != NULL && in->hull->count > 0 && in->hull->items[0] > a)
            at = in->hull->count - 1; /* before the first hull vertex: the last interval wraps */
        r->hull_interval[e] = (int16_t)(at < 0 ? 0 : at);
        uint8_t usable = 0;
        // One accepted outline edge anywhere between a and b is enough to make the whole table
        // edge usable.
        for (int32_t k = a; k != b && !usable; k = (k + 1) % n)
            usable = mark[k] == 2;
        r->usable[e] = usable;
        r->order[e] = (int16_t)e;
    }
    free(mark);
    free(match);
    free(kept);
    if (!ok) {
        edge_class_record_release(r);
        return NULL;
    }
    // Only order is rearranged; the other arrays stay in outline order and are reached through it.
    // Equal directions keep ascending edge numbers.
    sort_order(r->order, m, r->direction);
    return r;
}
