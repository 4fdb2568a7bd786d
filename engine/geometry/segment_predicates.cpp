/*
 * Segment and point predicates.
 */
#include "segment_predicates.h"

#include <stdlib.h>

#include <algorithm>

#include "polygon.h"

/* The exact terms of the crossing of two edge heads (see the header). */
typedef struct crossing_terms_t {
    // Both parameters share this denominator, which may be negative, so a range test has to take
    // its sign into account. It is 0 when the edges are parallel or one has no length.
    geom_wide_t den;
    geom_wide_t t_num; /* along B */
    geom_wide_t s_num; /* along A */
} crossing_terms_t;

// Solves A.start + s·a = B.start + t·b by crossing both sides with a to get t and with b to get s.
// For A (0,0)-(4,4) and B (0,4)-(4,0), g is (0,-4), den is 32 and both numerators are 16, so t = s
// = 1/2 and the crossing is (2,2).
static void crossing_terms(const edge_head_t *a, const edge_head_t *b, crossing_terms_t *c)
{
    const int64_t adx = edge_head_dx64(a), ady = edge_head_dy64(a);
    const int64_t bdx = edge_head_dx64(b), bdy = edge_head_dy64(b);
    // The cast comes before the subtraction because the difference of two 32-bit coordinates can
    // need 33 bits.
    const int64_t gx = (int64_t)a->start.x - b->start.x;
    const int64_t gy = (int64_t)a->start.y - b->start.y;
    // Products of two such deltas can exceed 64 bits, so one factor is widened before each
    // multiplication.
    c->den = (geom_wide_t)ady * bdx - (geom_wide_t)adx * bdy;
    c->t_num = (geom_wide_t)gx * ady - (geom_wide_t)gy * adx;
    c->s_num = (geom_wide_t)gx * bdy - (geom_wide_t)gy * bdx;
}

int edge_parallel(const edge_head_t *a, const edge_head_t *b)
{
    const int64_t adx = edge_head_dx64(a), ady = edge_head_dy64(a);
    const int64_t bdx = edge_head_dx64(b), bdy = edge_head_dy64(b);
    // This case and the next give the same answer as the product test at the end and merely spare
    // the wide multiplications. A zero-length edge counts as parallel to whatever it is compared
    // with, since both products are 0.
    if (adx == 0 && bdx == 0)
        return 1;
    if (adx != 0 && ady == 0)
        return bdy == 0;
    return (geom_wide_t)ady * bdx == (geom_wide_t)adx * bdy;
}

// The numbering matters to the shift functions below, which pick a side by code ranges (0 to 3,
// and 2 to 5). For (0,0) to (5,-3), x grows and y falls, which gives 3.
int segment_direction_class(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (x0 == x1)
        return y0 < y1 ? 6 : 2;
    if (y0 == y1)
        return x0 < x1 ? 4 : 0;
    if (x0 < x1)
        return y0 < y1 ? 5 : 3;
    return y0 < y1 ? 7 : 1;
}

// Nothing checks that p lies on the edge's line; one coordinate decides. The denominator keeps the
// edge's sign: from x = 10 to x = 4 with p.x = 7 the result is -3/-6. A zero-length edge yields
// denominator 0, so callers must exclude it.
void point_edge_fraction(point_t p, fraction_t *fraction, const edge_head_t *edge)
{
    const int64_t dx = edge_head_dx64(edge);
    if (dx != 0) {
        fraction->num = (int64_t)p.x - edge->start.x;
        fraction->den = dx;
    } else {
        fraction->num = (int64_t)p.y - edge->start.y;
        fraction->den = edge_head_dy64(edge);
    }
}

// The offset is rounded before the start is added, so rounding is symmetric about the start and
// not about the origin. A t outside [0, 1] extrapolates along the line, and a result beyond the
// coordinate range is clamped to its border.
void edge_point_at(const edge_head_t *edge, double t, point_t *out)
{
    const double dx = (double)edge_head_dx64(edge), dy = (double)edge_head_dy64(edge);
    out->x = geom_clamp_coord(edge->start.x + geom_round_half_away64(t * dx));
    out->y = geom_clamp_coord(edge->start.y + geom_round_half_away64(t * dy));
}

// The ends are copied instead of computed, so a crossing at a vertex reproduces that vertex
// exactly, without floating-point error. Testing num = 0 first also keeps 0/0 away from the
// division.
void edge_point_at_fraction(const fraction_t *fraction, const edge_head_t *edge, point_t *out)
{
    if (fraction->num == 0)
        *out = edge->start;
    else if (fraction->num == fraction->den)
        *out = edge->end;
    else
        edge_point_at(edge, (double)fraction->num / (double)fraction->den, out);
}

void segment_nearest_point(point_t start, point_t end, int32_t dx, int32_t dy, point_t p,
                           point_t *out)
{
    (void)dx;
    (void)dy;
    const int64_t ex = (int64_t)end.x - start.x, ey = (int64_t)end.y - start.y;
    // A zero-length segment lands here too: lo equals hi, so the clamp returns its single point.
    if (ex == 0) {
        const int32_t lo = start.y < end.y ? start.y : end.y;
        const int32_t hi = start.y < end.y ? end.y : start.y;
        out->x = start.x;
        out->y = p.y < lo ? lo : (p.y > hi ? hi : p.y);
        return;
    }
    if (ey == 0) {
        const int32_t lo = start.x < end.x ? start.x : end.x;
        const int32_t hi = start.x < end.x ? end.x : start.x;
        out->y = start.y;
        out->x = p.x < lo ? lo : (p.x > hi ? hi : p.x);
        return;
    }
    // Both deltas are non-zero from here on, so den is positive and comparing num with 0 and den
    // places the projection without dividing.
    const geom_wide_t num = geom_dot((int64_t)p.x - start.x, (int64_t)p.y - start.y, ex, ey);
    const geom_wide_t den = geom_dot(ex, ey, ex, ey);
    if (num >= den) {
        *out = end;
    } else if (num <= 0) {
        *out = start;
    } else {
        /* 0 < t < 1, so the truncated steps stay within the segment's deltas. */
        out->x = (int32_t)(start.x + (int64_t)(num * ex / den));
        out->y = (int32_t)(start.y + (int64_t)(num * ey / den));
    }
}

// The distance is taken to the truncated grid point, not to the true projection. For (0,0)-(10,5)
// and p = (4,6) the nearest point is (5,2) and the result 17, while the exact squared distance is
// 12.8.
int64_t point_segment_distance2(point_t start, point_t end, int32_t dx, int32_t dy, point_t p)
{
    point_t nearest;
    segment_nearest_point(start, end, dx, dy, p, &nearest);
    return point_distance2(nearest, p);
}

int edges_cross_params(fraction_t *t_on_b, const edge_head_t *a, const edge_head_t *b,
                       fraction_t *s_on_a)
{
    crossing_terms_t c;
    crossing_terms(a, b, &c);
    if (c.den == 0)
        return 0;
    // Both fractions are written before the range test, so they are filled in even when the result
    // is 0 because the crossing lies beyond an end. For parallel edges they stay untouched.
    fraction_from_wide(t_on_b, c.t_num, c.den);
    fraction_from_wide(s_on_a, c.s_num, c.den);
    // The test uses the wide terms and not the stored fractions, which may have been scaled to fit
    // 64 bits.
    return geom_wide_in_unit(c.t_num, c.den) && geom_wide_in_unit(c.s_num, c.den);
}

int edges_line_params(fraction_t *t_on_b, fraction_t *s_on_a, const edge_head_t *a,
                      const edge_head_t *b)
{
    crossing_terms_t c;
    crossing_terms(a, b, &c);
    // With den = 0 the lines either coincide or never meet, and the side of one point of B
    // relative to A tells which.
    if (c.den == 0)
        return edge_point_side(a, b->start) == 0 ? 0 : -1;
    fraction_from_wide(t_on_b, c.t_num, c.den);
    fraction_from_wide(s_on_a, c.s_num, c.den);
    return 1;
}

/* edge_point_at_fraction, but 0 when the point lies outside the coordinate range. */
static int edge_point_at_fraction_checked(const fraction_t *f, const edge_head_t *edge,
                                          point_t *out)
{
    // The start and end are valid coordinates already, so they skip the check, which also avoids
    // dividing 0 by 0.
    if (f->num != 0 && f->num != f->den) {
        const double t = (double)f->num / (double)f->den;
        const double x = edge->start.x + t * (double)edge_head_dx64(edge);
        const double y = edge->start.y + t * (double)edge_head_dy64(edge);
        // The limits are the int32 range widened by half a unit, excluded themselves because they
        // would round away from zero to a value outside it. Without this check edge_point_at would
        // clamp the point to the border and hide the overflow.
        const double lo = -2147483648.5, hi = 2147483647.5;
        // Written as a negated conjunction so that a NaN coordinate is rejected as well.
        if (!(x > lo && x < hi && y > lo && y < hi))
            return 0;
    }
    edge_point_at_fraction(f, edge, out);
    return 1;
}

// The point is computed twice, once along each edge, so that the two results check each other. On
// -2 both fractions have been written but the point has not.
int edges_intersection_point(fraction_t *t_on_b, point_t *point, fraction_t *s_on_a,
                             const edge_head_t *a, const edge_head_t *b)
{
    const int r = edges_line_params(t_on_b, s_on_a, a, b);
    if (r != 1)
        return r;
    point_t on_a, on_b;
    if (!edge_point_at_fraction_checked(s_on_a, a, &on_a) ||
        !edge_point_at_fraction_checked(t_on_b, b, &on_b))
        return -2;
    // Each point is rounded separately, so they may differ slightly even for a sound crossing. A
    // larger gap shows that precision was lost in the division or the multiplication by long
    // deltas.
    const int64_t ddx = (int64_t)on_a.x - on_b.x, ddy = (int64_t)on_a.y - on_b.y;
    if (ddx > 2 || ddx < -2 || ddy > 2 || ddy < -2)
        return -2;
    *point = on_a;
    return 1;
}

/* p on the closed segment: on its line and within its box. */
static int point_on_segment(point_t p, const edge_head_t *segment)
{
    // The box test is needed because the side test alone would accept points on the line beyond
    // the ends.
    return edge_point_side(segment, p) == 0 && p.x >= segment->min_x && p.x <= segment->max_x &&
           p.y >= segment->min_y && p.y <= segment->max_y;
}

/* p within the segment by its parameter on one coordinate (the segment is not a point). */
static int point_within_collinear(point_t p, const edge_head_t *segment)
{
    fraction_t f;
    point_edge_fraction(p, &f, segment);
    return !fraction_outside_unit(&f);
}

// Cases run from cheap to special: disjoint boxes, a proper crossing, then parallel edges. The
// parallel part must deal with zero-length edges before it uses point_within_collinear, which
// would otherwise get a denominator of 0.
int segments_intersect(const edge_head_t *a, const edge_head_t *b)
{
    // The comparisons are strict, so boxes that merely touch go on to the exact test.
    if (a->max_x < b->min_x || b->max_x < a->min_x || a->max_y < b->min_y || b->max_y < a->min_y)
        return 0;
    crossing_terms_t c;
    crossing_terms(a, b, &c);
    if (c.den != 0)
        return geom_wide_in_unit(c.t_num, c.den) && geom_wide_in_unit(c.s_num, c.den);
    if ((point_equal(a->start, b->start) && point_equal(a->end, b->end)) ||
        (point_equal(a->start, b->end) && point_equal(a->end, b->start)))
        return 1;
    /* A zero-length edge is parallel to everything; its one point decides. */
    if (point_equal(a->start, a->end))
        return point_on_segment(a->start, b);
    if (point_equal(b->start, b->end))
        return point_on_segment(b->start, a);
    // The edges are parallel and both have length here; if B's start is off A's line, the two
    // lines are distinct.
    if (edge_point_side(a, b->start) != 0)
        return 0;
    // Both directions are tested because one segment may contain the other. With A (2,0)-(4,0)
    // inside B (0,0)-(10,0), neither end of B lies within A, but A's start lies within B.
    return point_within_collinear(b->start, a) || point_within_collinear(b->end, a) ||
           point_within_collinear(a->start, b) || point_within_collinear(a->end, b);
}

// Compares pairs directly, in quadratic time, and returns at the first hit. Neighbouring edges are
// not compared, so an edge folding back over its neighbour is not reported.
int polygon_self_intersects(const polygon_t *contour, int closed)
{
    const int32_t n = contour->count;
    if (n <= 2)
        return 0;
    const point_t *p = contour->points;
    /* Edge e runs from point e - 1 to point e; edge 0 is the closing edge. */
    const int32_t first = closed ? 0 : 1;
    for (int32_t i = first; i < n; i++) {
        edge_head_t ei;
        edge_set_points(&ei, p[i > 0 ? i - 1 : n - 1], p[i]);
        // Starting at i + 2 skips the next edge, which shares point i.
        for (int32_t j = i + 2; j < n; j++) {
            if (closed && i == 0 && j == n - 1)
                continue; /* they share the last point */
            edge_head_t ej;
            edge_set_points(&ej, p[j - 1], p[j]);
            if (segments_intersect(&ei, &ej))
                return 1;
        }
    }
    return 0;
}

// A sweep in x: edges enter by ascending min_x and are tested against the active ones, so a pair
// is tested at most once, when its later edge enters. With limit 0 the count ends at the first
// crossing found and the result is 1.
int32_t polygon_count_self_crossings(const polygon_t *contour, int32_t limit)
{
    const int32_t n = contour->count;
    // In a triangle or smaller contour every two edges share a vertex.
    if (n <= 3)
        return 0;
    const point_t *p = contour->points;
    /* Edge e runs from point e to point e + 1, the last one back to point 0. Each edge's head is
     * set up once: along a finely toothed side every edge stays active for thousands of others. */
    int32_t *order = (int32_t *)malloc((size_t)n * 2 * sizeof(int32_t));
    edge_head_t *heads = (edge_head_t *)malloc((size_t)n * sizeof(edge_head_t));
    if (order == NULL || heads == NULL) {
        free(order);
        free(heads);
        return -1;
    }
    int32_t *active = order + n;
    for (int32_t e = 0; e < n; e++) {
        order[e] = e;
        edge_set_points(&heads[e], p[e], p[e + 1 < n ? e + 1 : 0]);
    }
    // Ties may come out in either order without changing the result, because edges with equal
    // min_x still meet in the active list.
    std::sort(order, order + n,
              [heads](int32_t a, int32_t b) { return heads[a].min_x < heads[b].min_x; });
    int32_t count = 0, active_count = 0;
    for (int32_t k = 0; k < n && count <= limit; k++) {
        const int32_t e = order[k];
        const edge_head_t *edge = &heads[e];
        int32_t kept = 0;
        // Expired edges are removed by compacting the list in place; kept never passes a, so
        // unread entries are not overwritten. Stopping early leaves the compaction incomplete, but
        // the outer loop then ends on the same condition.
        for (int32_t a = 0; a < active_count && count <= limit; a++) {
            const int32_t f = active[a];
            const edge_head_t *other = &heads[f];
            // Later edges start no further left, so dropping this one is final. The strict
            // comparison keeps edges that touch at exactly this x.
            if (other->max_x < edge->min_x)
                continue; /* no edge from here on reaches it */
            active[kept++] = f;
            // Index distance 1 means consecutive edges, and n - 1 means the first and last edge,
            // which share point 0. With n = 5 that is the pair 0 and 4.
            const int32_t apart = e > f ? e - f : f - e;
            if (apart == 1 || apart == n - 1 || other->max_y < edge->min_y ||
                edge->max_y < other->min_y)
                continue;
            count += segments_intersect(edge, other);
        }
        active_count = kept;
        active[active_count++] = e;
    }
    free(heads);
    free(order);
    return count;
}

// The parameters are not range-tested, so edges whose lines meet beyond their ends also get an
// angle.
double segments_crossing_angle(const edge_head_t *a, const edge_head_t *b)
{
    fraction_t t, s;
    point_t crossing;
    if (edges_intersection_point(&t, &crossing, &s, a, b) != 1)
        return 0.0;
    // When the crossing is the start itself, a ray to the start would have no direction, so the
    // end is used.
    const point_t pa = s.num != 0 ? a->start : a->end;
    const point_t pb = t.num != 0 ? b->start : b->end;
    return rays_acute_angle(crossing, pa, pb);
}

// For p = (10,0), q = (0,0), r = (4,-1) and s = (4,1), d is -20 and n is -8. Flipped to 20 and 8,
// they give 0.4, the point (4,0). Parallel lines have d = 0 and are not reported separately, so
// the caller must look at den before dividing.
void lines_intersection_fraction(point_t p, point_t q, int64_t *den, int64_t *num, point_t r,
                                 point_t s)
{
    const int64_t rsx = (int64_t)r.x - s.x, rsy = (int64_t)r.y - s.y;
    geom_wide_t d = geom_cross((int64_t)p.x - q.x, (int64_t)p.y - q.y, rsx, rsy);
    geom_wide_t n = geom_cross((int64_t)r.x - q.x, (int64_t)r.y - q.y, rsx, rsy);
    if (d < 0) {
        d = -d;
        n = -n;
    }
    fraction_t f;
    fraction_from_wide(&f, n, d);
    *den = f.den;
    *num = f.num;
}

void segment_clip_nearer_crossing(const edge_head_t *first, edge_head_t *segment,
                                  const edge_head_t *second)
{
    fraction_t t_first, s_first, t_second, s_second;
    // The segment is passed as edge A, so its own parameter is the s value; the t values along the
    // cutting edges are not used. Comparing with 1 rejects both parallel answers, for which
    // nothing was written.
    const int has_first = edges_line_params(&t_first, &s_first, segment, first) == 1;
    const int has_second = edges_line_params(&t_second, &s_second, segment, second) == 1;
    const fraction_t *chosen;
    if (has_first && has_second) {
        fraction_abs(&s_first);
        fraction_abs(&s_second);
        chosen = clib_fraction_compare(&s_second, &s_first) < 0 ? &s_second : &s_first;
    } else if (has_first) {
        chosen = &s_first;
    } else if (has_second) {
        chosen = &s_second;
    } else {
        return;
    }
    point_t end;
    edge_point_at_fraction(chosen, segment, &end);
    // The box still describes the old end until edge_update_head runs, so the two steps belong
    // together. Parameters above 1 are not excluded, so the end can also move outwards.
    segment->end = end;
    edge_update_head(segment);
}

// The left normal of (dx, dy) is (-dy, dx), scaled to the distance. For q = (0,0), p = (30,40) and
// distance 10 the length is 50 and the move (-8,6), giving (-8,6) to (22,46). A negative distance
// moves to the right.
void edge_set_offset(point_t p, edge_head_t *head, point_t q, int32_t distance)
{
    const int64_t dx = (int64_t)p.x - q.x, dy = (int64_t)p.y - q.y;
    int64_t mx = 0, my = 0;
    // Axis-parallel segments bypass the square root, so their offset is exact.
    if (dy == 0 && dx != 0) {
        my = dx > 0 ? distance : -(int64_t)distance;
    } else if (dx == 0 && dy != 0) {
        mx = dy > 0 ? -(int64_t)distance : distance;
    } else if (dx != 0) {
        const double length = sqrt((double)geom_dot(dx, dy, dx, dy));
        mx = geom_round_half_away64(distance * (double)-dy / length);
        my = geom_round_half_away64(distance * (double)dx / length);
    }
    point_t start, end;
    start.x = geom_clamp_coord(q.x + mx);
    start.y = geom_clamp_coord(q.y + my);
    // The end is built from the moved start with the original integer deltas, so length and
    // direction survive rounding exactly unless a coordinate is clamped.
    end.x = geom_clamp_coord(start.x + dx);
    end.y = geom_clamp_coord(start.y + dy);
    edge_set_points(head, start, end);
}

void segment_shift_x_by_direction(int32_t a, const edge_head_t *segment, edge_head_t *out,
                                  int32_t b)
{
    const int code =
        segment_direction_class(segment->start.x, segment->start.y, segment->end.x, segment->end.y);
    // With non-negative amounts a slanted or vertical segment moves towards its left side:
    // southward ones gain x, northward ones lose x. A zero-length segment has code 2 and so moves
    // by a.
    const int64_t shift = code <= 3 ? (int64_t)a : -(int64_t)b;
    point_t start = segment->start, end = segment->end;
    start.x = geom_clamp_coord(start.x + shift);
    end.x = geom_clamp_coord(end.x + shift);
    edge_set_points(out, start, end);
}

void segment_shift_y_by_direction(int32_t a, const edge_head_t *segment, edge_head_t *out,
                                  int32_t b)
{
    const int code =
        segment_direction_class(segment->start.x, segment->start.y, segment->end.x, segment->end.y);
    // The same left-hand rule for y: segments heading east move up and those heading west move
    // down. Due south (2) goes with the first group and due north (6) with the second.
    const int64_t shift = (code >= 2 && code <= 5) ? (int64_t)a : -(int64_t)b;
    point_t start = segment->start, end = segment->end;
    start.y = geom_clamp_coord(start.y + shift);
    end.y = geom_clamp_coord(end.y + shift);
    edge_set_points(out, start, end);
}

/* The point 10000 units from the vertex towards leg_end (deltas rounded half away). */
static point_t leg_point(point_t vertex, point_t leg_end)
{
    const int64_t dx = (int64_t)leg_end.x - vertex.x, dy = (int64_t)leg_end.y - vertex.y;
    // The leg must have non-zero length, as it is the divisor below. A leg of (3,4) has length 5
    // and becomes (6000,8000).
    const double length = sqrt((double)geom_dot(dx, dy, dx, dy));
    point_t r;
    r.x = geom_clamp_coord(vertex.x + geom_round_half_away64((double)dx * 10000.0 / length));
    r.y = geom_clamp_coord(vertex.y + geom_round_half_away64((double)dy * 10000.0 / length));
    return r;
}

// In each case the second point lies to the left of the path previous-vertex-next. For (0,0),
// (100,0), (100,100) the leg points are (-9900,0) and (100,10000), and their midpoint is
// (-4900,5000).
void corner_bisector(point_t vertex, point_t *out_start, point_t *out_point, point_t previous,
                     point_t next)
{
    *out_start = vertex;
    const int turn = point_turn(previous, vertex, next);
    if (turn != 0) {
        /* A non-straight turn has two legs of non-zero length. */
        const point_t a = leg_point(vertex, previous), b = leg_point(vertex, next);
        // Legs of equal length make the midpoint fall on the bisector. The shift rounds down for
        // negative sums too, so -3 gives -2, where / 2 would give -1.
        int64_t mx = ((int64_t)a.x + b.x) >> 1, my = ((int64_t)a.y + b.y) >> 1;
        if (turn == 1) {
            mx = 2 * (int64_t)vertex.x - mx;
            my = 2 * (int64_t)vertex.y - my;
        }
        point_t mid;
        mid.x = geom_clamp_coord(mx);
        mid.y = geom_clamp_coord(my);
        // Nearly opposite legs can round to a midpoint equal to the vertex, which gives no
        // direction; the perpendicular below replaces it.
        if (!point_equal(mid, vertex)) {
            *out_point = mid;
            return;
        }
    }
    // This fallback is as long as the first leg, not scaled to 10000. If previous equals the
    // vertex, the result is the vertex itself.
    out_point->x = geom_clamp_coord((int64_t)vertex.x + previous.y - vertex.y);
    out_point->y = geom_clamp_coord((int64_t)vertex.y + vertex.x - previous.x);
}

// The corner points come in a different order than in corner_bisector. They share one type, so the
// compiler will not notice a swap.
void edge_set_bisector(point_t next, point_t previous, point_t vertex, edge_head_t *out)
{
    point_t start, second;
    corner_bisector(vertex, &start, &second, previous, next);
    edge_set_points(out, start, second);
}

double direction_angle(point_t a, point_t b)
{
    if (a.x == b.x)
        return a.y < b.y ? GEOM_PI / 2 : 3 * GEOM_PI / 2;
    // Taking atan2 of the reversed vector and adding pi maps its range to 0 to 2 pi without a sign
    // test. Due east gives pi + pi, which the next step reduces to 0.
    double angle = geom_atan2((double)a.y - b.y, (double)a.x - b.x) + GEOM_PI;
    if (angle >= 2 * GEOM_PI)
        angle -= 2 * GEOM_PI;
    return angle;
}

double rays_acute_angle(point_t o, point_t p, point_t q)
{
    // Both directions run towards o, which turns both rays by pi and leaves their difference
    // unchanged.
    const double alpha = direction_angle(p, o), beta = direction_angle(q, o);
    double c = alpha - beta;
    if (beta > alpha)
        c += 2 * GEOM_PI;
    // Two folds follow, first to the smaller angle between the rays, then to its supplement if
    // obtuse. A difference of 220 degrees becomes 140 and then 40.
    if (c > GEOM_PI)
        c = 2 * GEOM_PI - c;
    if (c > GEOM_PI / 2)
        c = GEOM_PI - c;
    return c;
}

int32_t point_list_index(const point_t *points, int32_t count, point_t p)
{
    for (int32_t i = 0; i < count; i++) {
        if (point_equal(points[i], p))
            return i;
    }
    return -1;
}

int32_t point_list_find_near(const point_t *points, int32_t count, point_t p)
{
    for (int32_t i = 0; i < count; i++) {
        const int64_t dx = (int64_t)points[i].x - p.x, dy = (int64_t)points[i].y - p.y;
        // The first match wins, not the closest: an earlier point 2 units away is returned before
        // a later exact one.
        if (dx <= 2 && dx >= -2 && dy <= 2 && dy >= -2)
            return i;
    }
    return -1;
}

int32_t point_list_nearest(point_t p, const point_t *points, int32_t count, int64_t *distance)
{
    int32_t best = -1;
    *distance = INT64_MAX;
    for (int32_t i = 0; i < count; i++) {
        const int64_t d = point_distance2(points[i], p);
        // The strict comparison keeps the earlier index when distances are equal.
        if (d < *distance) {
            *distance = d;
            best = i;
        }
    }
    return best;
}

// Reduces the length to one lap, then adds up edge lengths until the sum reaches it. On a 10 by 10
// square, length 25 is passed when the sum is 30, so t = 1 - 5/10 puts the point halfway along the
// third edge.
void polygon_point_at_length(const polygon_t *contour, point_t *out, double length)
{
    const int32_t n = contour->count;
    const point_t *p = contour->points;
    if (n <= 0) {
        out->x = 0;
        out->y = 0;
        return;
    }
    *out = p[0];
    if (fabs(length) < 0.001 || !isfinite(length))
        return;
    /* Beyond one lap the walk would only repeat itself; without a perimeter it would never end. */
    const double perimeter = polygon_perimeter(contour);
    if (!(perimeter > 0))
        return;
    // fmod keeps the sign of its first argument, so a negative length counts backwards: -30 on a
    // perimeter of 100 becomes 70.
    double wanted = fmod(length, perimeter);
    if (wanted < 0)
        wanted += perimeter;
    if (fabs(wanted) < 0.001)
        return;
    double sum = 0;
    for (int32_t i = 0; i < n; i++) {
        edge_head_t edge;
        edge_set_points(&edge, p[i], p[i + 1 < n ? i + 1 : 0]);
        const int64_t dx = edge_head_dx64(&edge), dy = edge_head_dy64(&edge);
        const double edge_length = sqrt((double)geom_dot(dx, dy, dx, dy));
        sum += edge_length;
        // This test precedes the next one so that a length close to a vertex returns the vertex
        // itself and not an interpolated, rounded point.
        if (fabs(sum - wanted) < 0.001) {
            *out = edge.end;
            return;
        }
        if (sum > wanted) {
            // The division is by a non-zero length: the sum passes the wanted length on this edge,
            // so the edge must have added something.
            edge_point_at(&edge, 1.0 - (sum - wanted) / edge_length, out);
            return;
        }
    }
    /* Rounding left the wanted length a hair beyond the summed edges: the lap's end. */
    *out = p[0];
}

/* ---- Sorting edge pointers by min_x ---------------------------------------------------------- */

static void swap_edge_ptrs(edge_head_t **a, edge_head_t **b)
{
    edge_head_t *t = *a;
    *a = *b;
    *b = t;
}

// A quicksort that moves the pointers and leaves the heads in place. With n of 0 or 1 neither loop
// does anything.
void edge_ptrs_sort_min_x(edge_head_t **pointers, int32_t n)
{
    int32_t lo = 0, hi = n - 1;
    while (hi - lo + 1 > 8) {
        /* Median of three as pivot; recurse into the smaller side, loop on the larger. */
        const int32_t mid = lo + (hi - lo) / 2;
        if (pointers[mid]->min_x < pointers[lo]->min_x)
            swap_edge_ptrs(&pointers[mid], &pointers[lo]);
        if (pointers[hi]->min_x < pointers[lo]->min_x)
            swap_edge_ptrs(&pointers[hi], &pointers[lo]);
        if (pointers[hi]->min_x < pointers[mid]->min_x)
            swap_edge_ptrs(&pointers[hi], &pointers[mid]);
        // The key is copied because the swaps below may move the pivot's pointer elsewhere.
        const int32_t pivot = pointers[mid]->min_x;
        int32_t i = lo, j = hi;
        while (i <= j) {
            // The scans need no bounds check: the median step leaves a key no greater than the
            // pivot at lo and one no smaller at hi, and swapped elements stop later scans.
            while (pointers[i]->min_x < pivot)
                i++;
            while (pointers[j]->min_x > pivot)
                j--;
            // Keys equal to the pivot are swapped as well, which keeps the split balanced when
            // many edges share one min_x.
            if (i <= j) {
                swap_edge_ptrs(&pointers[i], &pointers[j]);
                i++;
                j--;
            }
        }
        // The recursive call gets at most half of the range, so the recursion depth stays
        // logarithmic even for poor pivots.
        if (j - lo < hi - i) {
            edge_ptrs_sort_min_x(pointers + lo, j - lo + 1);
            lo = i;
        } else {
            edge_ptrs_sort_min_x(pointers + i, hi - i + 1);
            hi = j;
        }
    }
    /* Short ranges: selection sort. */
    for (int32_t i = lo; i < hi; i++) {
        int32_t least = i;
        for (int32_t k = i + 1; k <= hi; k++) {
            if (pointers[k]->min_x < pointers[least]->min_x)
                least = k;
        }
        swap_edge_ptrs(&pointers[i], &pointers[least]);
    }
}
