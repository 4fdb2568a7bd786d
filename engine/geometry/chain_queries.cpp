/*
 * Distances and hits on chain sets, and the edge-pair crossings with their positions.
 */
#include "chain_queries.h"

#include "chain_edge_crossings.h"
#include "segment_predicates.h"

#include <float.h>

/* ---- Edge-pair crossings -------------------------------------------------------------------- */

/* The position of point q on the line of segment s0..s1 by one coordinate: x when the segment
 * is not vertical, else y; 0/1 for a zero-length segment. */
static fraction_t position_on(point_t s0, point_t s1, point_t q)
{
    fraction_t f;
    if (s1.x != s0.x) {
        f.num = (int64_t)q.x - s0.x;
        f.den = (int64_t)s1.x - s0.x;
    } else if (s1.y != s0.y) {
        f.num = (int64_t)q.y - s0.y;
        f.den = (int64_t)s1.y - s0.y;
    } else {
        f.num = 0;
        f.den = 1;
    }
    /* The ends written the way the crossing tests write them. */
    if (f.num == 0)
        f.den = 1;
    else if (f.num == f.den)
        f.num = f.den = 1;
    return f;
}

/* q lies on the closed segment s0..s1 (exact). */
static int on_segment(point_t s0, point_t s1, point_t q)
{
    if (q.x < (s0.x < s1.x ? s0.x : s1.x) || q.x > (s0.x < s1.x ? s1.x : s0.x) ||
        q.y < (s0.y < s1.y ? s0.y : s1.y) || q.y > (s0.y < s1.y ? s1.y : s0.y))
        return 0;
    return point_turn(s0, s1, q) == 0;
}

/* The crossing point of a proper crossing at ta = num / den along a0..a1, truncated toward
 * zero. */
static point_t point_at_wide(point_t a0, point_t a1, geom_wide_t num, geom_wide_t den)
{
    point_t p;
    p.x = geom_clamp_coord(a0.x + (int64_t)(num * ((int64_t)a1.x - a0.x) / den));
    p.y = geom_clamp_coord(a0.y + (int64_t)(num * ((int64_t)a1.y - a0.y) / den));
    return p;
}

int chain_edges_cross_fractions(const chain_edge_t *a, const chain_edge_t *b,
                                chain_crossing_t out[2])
{
    if (!chain_edges_boxes_meet(a, b))
        return 0;
    const point_t a0 = *a->start, a1 = chain_edge_end(a);
    const point_t b0 = *b->start, b1 = chain_edge_end(b);
    const int64_t adx = (int64_t)a1.x - a0.x, ady = (int64_t)a1.y - a0.y;
    const int64_t bdx = (int64_t)b1.x - b0.x, bdy = (int64_t)b1.y - b0.y;
    const int64_t gx = (int64_t)b0.x - a0.x, gy = (int64_t)b0.y - a0.y;
    const geom_wide_t d = geom_cross(adx, ady, bdx, bdy);
    if (d != 0) {
        const geom_wide_t ta = geom_cross(gx, gy, bdx, bdy);
        const geom_wide_t tb = geom_cross(gx, gy, adx, ady);
        if (!geom_wide_in_unit(ta, d) || !geom_wide_in_unit(tb, d))
            return 0;
        chain_crossing_t *c = &out[0];
        fraction_from_wide(&c->on_a, ta, d);
        fraction_from_wide(&c->on_b, tb, d);
        if (ta == 0)
            c->point = a0;
        else if (ta == d)
            c->point = a1;
        else if (tb == 0)
            c->point = b0;
        else if (tb == d)
            c->point = b1;
        else
            c->point = point_at_wide(a0, a1, ta, d);
        if (ta == 0)
            c->on_a.num = 0, c->on_a.den = 1;
        else if (ta == d)
            c->on_a.num = c->on_a.den = 1;
        if (tb == 0)
            c->on_b.num = 0, c->on_b.den = 1;
        else if (tb == d)
            c->on_b.num = c->on_b.den = 1;
        return 1;
    }
    /* Parallel (or a zero-length edge): only shared points of one line count; they are ends of
     * one edge or the other. Take the ends that lie on both, ordered along a. */
    const point_t ends[4] = {a0, a1, b0, b1};
    int n = 0;
    for (int i = 0; i < 4; i++) {
        const point_t q = ends[i];
        if (!on_segment(a0, a1, q) || !on_segment(b0, b1, q))
            continue;
        chain_crossing_t c;
        c.point = q;
        c.on_a = position_on(a0, a1, q);
        c.on_b = position_on(b0, b1, q);
        int duplicate = 0;
        for (int k = 0; k < n; k++)
            duplicate |= point_equal(out[k].point, q);
        if (duplicate)
            continue;
        if (n < 2) {
            out[n++] = c;
        } else {
            /* Keep the two extremes along a (a third shared end lies between them). */
            if (clib_fraction_compare(&c.on_a, &out[0].on_a) < 0)
                out[0] = c;
            else if (clib_fraction_compare(&c.on_a, &out[1].on_a) > 0)
                out[1] = c;
        }
        if (n == 2 && clib_fraction_compare(&out[0].on_a, &out[1].on_a) > 0) {
            const chain_crossing_t t = out[0];
            out[0] = out[1];
            out[1] = t;
        }
    }
    return n;
}

/* ---- Chain-set queries ---------------------------------------------------------------------- */

int32_t chain_set_contour_edge(const chain_set_t *set, const chain_t *chain,
                               const chain_edge_t *edge)
{
    const int32_t k = chain_set_point_index(set, edge);
    if (chain->forward)
        return k;
    return k > 0 ? k - 1 : set->point_count - 1;
}

static int64_t side_of(const chain_edge_t *e, int64_t x, int64_t y)
{
    const point_t end = chain_edge_end(e);
    return geom_sign(geom_cross((int64_t)end.x - e->start->x, (int64_t)end.y - e->start->y,
                                x - e->start->x, y - e->start->y));
}

int segment_meets_box(const chain_edge_t *edge, point_t box_min, point_t box_max)
{
    if (edge->end_x < box_min.x || edge->start->x > box_max.x || edge->max_y < box_min.y ||
        edge->min_y > box_max.y)
        return 0;
    /* With the boxes meeting, the segment misses the box only when all four corners lie strictly
     * on one side of its line. */
    const int64_t s0 = side_of(edge, box_min.x, box_min.y), s1 = side_of(edge, box_max.x, box_min.y);
    const int64_t s2 = side_of(edge, box_max.x, box_max.y), s3 = side_of(edge, box_min.x, box_max.y);
    return !((s0 > 0 && s1 > 0 && s2 > 0 && s3 > 0) || (s0 < 0 && s1 < 0 && s2 < 0 && s3 < 0));
}

typedef struct box_hits_context_t {
    const chain_set_t *set;
    point_t box_min;
    point_t box_max;
    clib_int_array_t *list;
} box_hits_context_t;

static int visit_box_hit(void *context, const chain_t *chain, const chain_edge_t *edge)
{
    const box_hits_context_t *c = (const box_hits_context_t *)context;
    if (!segment_meets_box(edge, c->box_min, c->box_max))
        return 0;
    int_array_push(c->list, chain_set_contour_edge(c->set, chain, edge));
    return c->list->items == NULL; /* out of memory: stop */
}

void chain_set_box_hits(const chain_set_t *set, point_t box_min, point_t box_max,
                        clib_int_array_t *list)
{
    box_hits_context_t context = {set, box_min, box_max, list};
    chain_set_visit_box(set, box_min.x, box_min.y, box_max.x, box_max.y, visit_box_hit, &context);
}

long double segment_point_distance_sq(const chain_edge_t *edge, point_t p)
{
    const point_t a = *edge->start, b = chain_edge_end(edge);
    const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
    const int64_t px = (int64_t)p.x - a.x, py = (int64_t)p.y - a.y;
    if (geom_dot(px, py, dx, dy) <= 0)
        return (long double)px * px + (long double)py * py;
    const int64_t qx = (int64_t)p.x - b.x, qy = (int64_t)p.y - b.y;
    if (geom_dot(qx, qy, dx, dy) >= 0)
        return (long double)qx * qx + (long double)qy * qy;
    const long double c = (long double)geom_cross(dx, dy, px, py);
    return c * c / ((long double)dx * dx + (long double)dy * dy);
}

/* The initial search radius of the nearest-edge search: per chain, the distance measured per
 * axis to the box's farther side when the point lies outside the box's range on that axis, to
 * the nearer side when inside; the smallest over all chains, plus 1. */
static int64_t nearest_initial_radius(const chain_set_t *set, point_t p)
{
    double best = DBL_MAX;
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *c = &set->chains[k];
        double ax, ay;
        const double lx = (double)p.x - c->min_x, hx = (double)c->max_x - p.x;
        const double ly = (double)p.y - c->min_y, hy = (double)c->max_y - p.y;
        if (lx < 0 || hx < 0)
            ax = fabs(lx) > fabs(hx) ? fabs(lx) : fabs(hx);
        else
            ax = lx < hx ? lx : hx;
        if (ly < 0 || hy < 0)
            ay = fabs(ly) > fabs(hy) ? fabs(ly) : fabs(hy);
        else
            ay = ly < hy ? ly : hy;
        const double d = sqrt(ax * ax + ay * ay);
        if (d < best)
            best = d;
    }
    return (int64_t)(best + 1);
}

/* One windowed pass: the nearest edge among those whose boxes meet the square of half-size
 * *radius around p; the window shrinks to every better edge found. */
static int32_t nearest_pass(const chain_set_t *set, point_t p, int64_t radius, long double *best)
{
    int32_t found = -1;
    int64_t w = radius;
    *best = LDBL_MAX;
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *chain = &set->chains[k];
        if (chain->min_x > p.x + w)
            break;
        if (chain->max_x < p.x - w || chain->min_y > p.y + w || chain->max_y < p.y - w)
            continue;
        const int32_t last = chain->edge_count - 1;
        for (int32_t i = chain_edge_search(chain, 0, last, geom_clamp_coord(p.x - w));
             i <= last && chain->edges[i].start->x <= p.x + w; i++) {
            const chain_edge_t *edge = &chain->edges[i];
            if (edge->end_x < p.x - w || edge->min_y > p.y + w || edge->max_y < p.y - w)
                continue;
            const long double d2 = segment_point_distance_sq(edge, p);
            if (d2 < *best) {
                *best = d2;
                found = chain_set_contour_edge(set, chain, edge);
                w = (int64_t)sqrtl(d2) + 1;
            }
        }
    }
    return found;
}

int32_t chain_set_nearest_edge(const chain_set_t *set, point_t p, double *distance)
{
    *distance = 1e30;
    if (set->chain_count <= 0)
        return -1;
    /* A window that holds every chain box whole, so a pass with it finds some edge. */
    int64_t cover = 0;
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *c = &set->chains[k];
        const int64_t spans[4] = {(int64_t)p.x - c->min_x, (int64_t)c->max_x - p.x,
                                  (int64_t)p.y - c->min_y, (int64_t)c->max_y - p.y};
        for (int i = 0; i < 4; i++)
            cover = spans[i] > cover ? spans[i] : cover;
    }
    int64_t radius = nearest_initial_radius(set, p);
    if (radius < 1)
        radius = 1;
    for (;;) {
        long double best;
        const int32_t found = nearest_pass(set, p, radius, &best);
        if (found >= 0) {
            /* An edge skipped while the window was still `radius` wide lies farther than radius;
             * once the best lies within it, no skipped edge can be nearer. */
            if (best <= (long double)radius * radius) {
                *distance = (double)sqrtl(best);
                return found;
            }
            radius = (int64_t)sqrtl(best) + 1;
        } else {
            if (radius > cover)
                return -1; /* unreachable: a window holding every box meets some edge */
            radius = radius > cover / 2 ? cover + 1 : radius * 2;
        }
    }
}

int32_t chain_set_axis_distance(const chain_set_t *set, point_t p, double *distance,
                                int horizontal)
{
    double best = 1e30;
    int32_t result = 0;
    if (horizontal) {
        const int32_t n = set->point_count;
        for (int32_t i = 0; i < n; i++) {
            const point_t prev = set->points[i > 0 ? i - 1 : n - 1], cur = set->points[i];
            const int32_t edge = i > 0 ? i - 1 : n - 1;
            const int crosses = (prev.y < p.y && cur.y > p.y) || (prev.y > p.y && cur.y < p.y);
            if (!crosses && cur.y != p.y)
                continue;
            double d;
            if (prev.y == p.y && cur.y == p.y) {
                const int32_t lo = prev.x < cur.x ? prev.x : cur.x;
                const int32_t hi = prev.x < cur.x ? cur.x : prev.x;
                if (lo <= p.x && p.x <= hi) {
                    *distance = 0;
                    return edge;
                }
                d = p.x < lo ? (double)lo - p.x : (double)p.x - hi;
            } else if (cur.y == p.y) {
                d = fabs((double)p.x - cur.x);
            } else {
                const double x = prev.x + ((double)p.y - prev.y) * ((double)cur.x - prev.x) /
                                              ((double)cur.y - prev.y);
                d = fabs((double)p.x - x);
            }
            if (d < best) {
                best = d;
                result = edge;
            }
        }
        *distance = best;
        return result;
    }
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *chain = &set->chains[k];
        if (chain->min_x > p.x)
            break;
        if (chain->max_x < p.x)
            continue;
        const int32_t last = chain->edge_count - 1;
        const int32_t lo = chain_edge_search(chain, 0, last, p.x);
        const int32_t hi = chain_edge_search_last(chain, lo, last, p.x);
        for (int32_t i = lo; i <= hi; i++) {
            const chain_edge_t *e = &chain->edges[i];
            if (e->end_x < p.x || e->start->x > p.x)
                continue;
            double d;
            if (e->end_x == e->start->x) {
                if (e->min_y <= p.y && p.y <= e->max_y) {
                    *distance = 0;
                    return chain_set_contour_edge(set, chain, e);
                }
                d = p.y < e->min_y ? (double)e->min_y - p.y : (double)p.y - e->max_y;
            } else {
                const point_t end = chain_edge_end(e);
                const double y = e->start->y + ((double)p.x - e->start->x) *
                                                   ((double)end.y - e->start->y) /
                                                   ((double)end.x - e->start->x);
                d = fabs(y - p.y);
            }
            if (d < best) {
                best = d;
                result = chain_set_contour_edge(set, chain, e);
            }
        }
    }
    *distance = best;
    return result;
}

/* 1 when the segment crosses the edge strictly inside itself. */
static int edge_crossed_inside(const chain_edge_t *segment, const chain_edge_t *edge)
{
    chain_crossing_t c[2];
    const int n = chain_edges_cross_fractions(segment, edge, c);
    for (int j = 0; j < n; j++) {
        if (!fraction_at_or_before_start(&c[j].on_a) && !fraction_at_or_past_end(&c[j].on_a))
            return 1;
    }
    return 0;
}

/* Coordinates below this in magnitude keep every cross product of two differences within 64 bits
 * (each difference below 2^31, each product below 2^62). */
#define NARROW_COORD_LIMIT ((int32_t)1 << 30)

static inline int narrow_coord(int32_t v)
{
    return v > -NARROW_COORD_LIMIT && v < NARROW_COORD_LIMIT;
}

/* 1 when the closed box lies in the narrow range. */
static inline int narrow_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return narrow_coord(x0) && narrow_coord(y0) && narrow_coord(x1) && narrow_coord(y1);
}

/* The sign of (b - a) x (q - a) in 64 bits (every coordinate narrow). */
static inline int narrow_side(int64_t ax, int64_t ay, int64_t dx, int64_t dy, int64_t qx,
                              int64_t qy)
{
    const int64_t c = dx * (qy - ay) - dy * (qx - ax);
    return (c > 0) - (c < 0);
}

/* edge_crossed_inside's answer for an edge whose box meets the segment's, both narrow: the
 * products fit in 64 bits and the fractions need no narrowing, so a crossing counts exactly when
 * both parameters lie in [0, 1] and the segment's is neither end. Parallel pairs take the general
 * test. */
static int narrow_edge_crossed(const chain_edge_t *segment, const chain_edge_t *edge)
{
    const point_t a1 = chain_edge_end(segment), b1 = chain_edge_end(edge);
    const int64_t a0x = segment->start->x, a0y = segment->start->y;
    const int64_t adx = a1.x - a0x, ady = a1.y - a0y;
    const int64_t bdx = (int64_t)b1.x - edge->start->x, bdy = (int64_t)b1.y - edge->start->y;
    const int64_t d = adx * bdy - ady * bdx;
    if (d == 0)
        return edge_crossed_inside(segment, edge);
    const int64_t gx = edge->start->x - a0x, gy = edge->start->y - a0y;
    const int64_t ta = gx * bdy - gy * bdx;
    if (ta == 0 || ta == d || !geom_wide_in_unit(ta, d))
        return 0;
    return geom_wide_in_unit(gx * ady - gy * adx, d);
}

int chain_set_probes_narrow(const chain_set_t *set)
{
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *chain = &set->chains[k];
        if (!narrow_box(chain->min_x, chain->min_y, chain->max_x, chain->max_y))
            return 0;
    }
    return 1;
}

int32_t chain_set_first_crossing_edge(const chain_set_t *set, const chain_edge_t *segment)
{
    const int32_t x0 = segment->start->x, y0 = segment->min_y;
    const int32_t x1 = segment->end_x, y1 = segment->max_y;
    /* The segment's ends (its start and chain_edge_end) lie in its box. */
    const int segment_narrow = narrow_box(x0, y0, x1, y1);
    const point_t s1 = chain_edge_end(segment);
    const int64_t sx = segment->start->x, sy = segment->start->y;
    const int64_t sdx = (int64_t)s1.x - sx, sdy = (int64_t)s1.y - sy;
    /* The walk of chain_set_visit_box, edge for edge in its order, with two exact shortcuts where
     * the segment and the chain are narrow: a chain whose box lies wholly on one side of the
     * segment's line holds no crossing, and the crossing test runs in 64 bits. The walk asks
     * about a chain before it visits the chain's edges, so the answer is kept for them. */
    bool chain_narrow = false;
    auto apart = [&](const chain_t *chain) {
        chain_narrow = segment_narrow &&
                       narrow_box(chain->min_x, chain->min_y, chain->max_x, chain->max_y);
        if (!chain_narrow)
            return false;
        const int c0 = narrow_side(sx, sy, sdx, sdy, chain->min_x, chain->min_y);
        const int c1 = narrow_side(sx, sy, sdx, sdy, chain->max_x, chain->min_y);
        const int c2 = narrow_side(sx, sy, sdx, sdy, chain->max_x, chain->max_y);
        const int c3 = narrow_side(sx, sy, sdx, sdy, chain->min_x, chain->max_y);
        return (c0 > 0 && c1 > 0 && c2 > 0 && c3 > 0) || (c0 < 0 && c1 < 0 && c2 < 0 && c3 < 0);
    };
    auto crossed = [&](const chain_t *, const chain_edge_t *e) {
        const int hit =
            chain_narrow ? narrow_edge_crossed(segment, e) : edge_crossed_inside(segment, e);
        return hit ? chain_set_point_index(set, e) + 1 : 0;
    };
    return chain_set_walk_box(set, x0, y0, x1, y1, apart, crossed) - 1;
}

/* ---- Segments and points -------------------------------------------------------------------- */

int64_t segment_project_point(fraction_t *fraction, point_t a, point_t b, point_t p)
{
    const int64_t num = fraction->num, den = fraction->den;
    const uint64_t mn = num < 0 ? 0 - (uint64_t)num : (uint64_t)num;
    const uint64_t md = den < 0 ? 0 - (uint64_t)den : (uint64_t)den;
    if (num != 0 && (num > 0) == (den > 0) && mn < md) {
        edge_head_t edge;
        edge_set_points(&edge, a, b);
        point_t q;
        edge_point_at(&edge, (double)num / (double)den, &q);
        return point_distance2(q, p);
    }
    if (num == 0 || (num > 0) != (den > 0)) {
        fraction->num = 0;
        fraction->den = 1;
        return point_distance2(a, p);
    }
    fraction->num = 1;
    fraction->den = 1;
    return point_distance2(b, p);
}

void offset_edge_set(offset_edge_sq_t *edge, point_t a, point_t b)
{
    edge_set_points(&edge->head, a, b);
    const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
    edge->squared_length = dx != 0 && dy != 0 ? geom_saturate64(geom_dot(dx, dy, dx, dy)) : 0;
}

/* Squared distance to an axis-parallel edge, in coordinates taken along the edge (a) and
 * across it (c): before the edge's range the nearest point is the box minimum corner, after it
 * the maximum corner, within it the foot of the perpendicular. */
static int64_t axis_edge_distance_sq(fraction_t *f, int64_t pa, int64_t pc, int64_t sa,
                                     int64_t sc, int64_t da, int64_t lo_a, int64_t lo_c,
                                     int64_t hi_a, int64_t hi_c)
{
    int64_t ea, ec;
    f->den = 1;
    if (pa < lo_a) {
        f->num = da <= 0 ? 1 : 0;
        ea = pa - lo_a;
        ec = pc - lo_c;
    } else if (pa <= hi_a) {
        f->num = pa - sa;
        f->den = da;
        ea = 0;
        ec = pc - sc;
    } else {
        f->num = da > 0 ? 1 : 0;
        ea = pa - hi_a;
        ec = pc - hi_c;
    }
    return geom_saturate64(geom_dot(ea, ec, ea, ec));
}

int64_t offset_edge_distance_sq(fraction_t *fraction, const offset_edge_sq_t *edge, point_t p)
{
    const edge_head_t *h = &edge->head;
    const int64_t dx = edge_head_dx64(h), dy = edge_head_dy64(h);
    fraction_t f;
    int64_t d2;
    if (dx == 0 && dy == 0) {
        f.num = 0;
        f.den = 1;
        d2 = point_distance2(h->start, p);
    } else if (dx != 0 && dy != 0) {
        const geom_wide_t length = edge->squared_length > 0 ? edge->squared_length
                                                            : geom_dot(dx, dy, dx, dy);
        fraction_from_wide(&f, geom_dot((int64_t)p.x - h->start.x, (int64_t)p.y - h->start.y, dx, dy),
                           length);
        d2 = segment_project_point(&f, h->start, h->end, p);
    } else if (dy == 0) {
        d2 = axis_edge_distance_sq(&f, p.x, p.y, h->start.x, h->start.y, dx, h->min_x, h->min_y,
                                   h->max_x, h->max_y);
    } else {
        d2 = axis_edge_distance_sq(&f, p.y, p.x, h->start.y, h->start.x, dy, h->min_y, h->min_x,
                                   h->max_y, h->max_x);
    }
    if (fraction != NULL)
        *fraction = f;
    return d2;
}

/* ---- Pair shapes and their holes ------------------------------------------------------------ */

int shape_near_point(int32_t distance, const nfp_shape_t *shape, int32_t x, int32_t y)
{
    if (chain_set_point_near(&shape->outline, distance, x, y))
        return 1;
    for (int32_t i = 0; i < shape->hole_count; i++) {
        if (chain_set_point_near(&shape->holes[i].contour, distance, x, y))
            return 1;
    }
    return 0;
}

int contours_near_point(const nfp_hole_t *holes, int32_t count, int32_t distance, int32_t x,
                        int32_t y)
{
    for (int32_t i = 0; i < count; i++) {
        const nfp_hole_t *h = &holes[i];
        if ((int64_t)h->min_x - distance < x && x < (int64_t)h->contour.extent_x + distance &&
            (int64_t)h->min_y - distance < y && y < (int64_t)h->contour.extent_y + distance &&
            chain_set_point_near(&h->contour, distance, x, y))
            return 1;
    }
    return 0;
}

int point_in_any_hole(const nfp_hole_t *holes, int32_t count, chain_scratch_t *scratch, int32_t x,
                      int32_t y)
{
    for (int32_t i = 0; i < count; i++) {
        const nfp_hole_t *h = &holes[i];
        if (h->low_x <= x && x <= h->contour.limit_x && h->low_y <= y && y <= h->contour.limit_y &&
            chain_set_classify_point(scratch, &h->contour, x, y) != 2)
            return 1;
    }
    return 0;
}
