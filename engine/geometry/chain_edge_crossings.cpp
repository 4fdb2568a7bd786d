/*
 * Exact crossings of chain edges, the crossing test of any edge pair, and the band test.
 */
#include "chain_edge_crossings.h"

#include "geometry_arrays.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Room is made before the clip test, so a full list grows, or fails, even for a point that is then
// clipped away.
int chain_hits_append(chain_hits_t *hits, int64_t x, int64_t y)
{
    chain_hit_list_t *list = &hits->hits;
    if (list->count >= list->capacity) {
        // Keeps capacity + 16 from overflowing int32.
        if (list->capacity > INT32_MAX - 16)
            return 0;
        const int32_t capacity = list->capacity + 16;
        // The result goes to a separate pointer, so on failure the old array is still owned by the
        // list and its hits stay valid.
        chain_hit_t *items =
            (chain_hit_t *)realloc(list->items, (size_t)capacity * sizeof(chain_hit_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    // The offset is added in 64 bits, before the coordinates are narrowed; the clip box is
    // therefore compared in offset coordinates.
    if (hits->offset != NULL) {
        x += hits->offset->x;
        y += hits->offset->y;
    }
    const int32_t cx = geom_clamp_coord(x), cy = geom_clamp_coord(y);
    const hit_clip_t *clip = hits->clip;
    // A point outside the clip box (bounds included) still gives 1 although nothing is stored, so
    // the sums the crossing tests return can exceed the growth of the list's count.
    if (clip != NULL &&
        (cx < clip->min_x || cx > clip->max_x || cy < clip->min_y || cy > clip->max_y))
        return 1;
    chain_hit_t *hit = &list->items[list->count++];
    hit->x = cx;
    hit->y = cy;
    hit->tag = hits->tag;
    return 1;
}

void chain_hits_free(chain_hits_t *hits)
{
    free(hits->hits.items);
    // With the pointer NULL and the capacity 0, a later append allocates afresh.
    memset(&hits->hits, 0, sizeof(hits->hits));
}

/* Exact deltas of a chain edge, from its start, end x and y range. */
static int64_t chain_dx64(const chain_edge_t *e)
{
    // Widened before subtracting, because the difference of two int32 coordinates can need 33
    // bits.
    return (int64_t)e->end_x - e->start->x;
}

static int64_t chain_dy64(const chain_edge_t *e)
{
    // Taken from the edge's end point, since min_y and max_y no longer tell whether the edge rises
    // or falls.
    return (int64_t)chain_edge_end(e).y - e->start->y;
}

int chain_edge_point_at(const chain_edge_t *edge, double t, chain_hits_t *hits)
{
    const double dx = (double)chain_dx64(edge), dy = (double)chain_dy64(edge);
    // Only the displacement is truncated, so it shrinks toward the start: t = 0.5 with deltas 5
    // and -5 moves by 2 and -2.
    return chain_hits_append(hits, edge->start->x + (int64_t)trunc(t * dx),
                             edge->start->y + (int64_t)trunc(t * dy));
}

/* num / den truncated toward zero, for a quotient that fits 64 bits: one 64-bit division where
 * both operands fit, as they nearly always do, instead of the library's 128-bit division. */
static inline int64_t wide_quotient(geom_wide_t num, geom_wide_t den)
{
    // INT64_MIN is left out for num because INT64_MIN / -1 overflows. den must not be 0.
    if (num > INT64_MIN && num <= INT64_MAX && den >= INT64_MIN && den <= INT64_MAX)
        return (int64_t)num / (int64_t)den;
    return (int64_t)(num / den);
}

int chain_edges_cross(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b)
{
    // Example: a from (0,0) to (4,4) and b from (0,4) to (4,0) give d = -32 and ta = tb = -16,
    // both one half; the point is x = 0 + (-16 * 4) / -32 = 2, y = 4 + (-16 * -4) / -32 = 2.
    const int64_t adx = chain_dx64(a), ady = chain_dy64(a);
    const int64_t bdx = chain_dx64(b), bdy = chain_dy64(b);
    const int64_t gx = (int64_t)b->start->x - a->start->x;
    const int64_t gy = (int64_t)b->start->y - a->start->y;
    const geom_wide_t d = geom_cross(adx, ady, bdx, bdy);
    const geom_wide_t ta = geom_cross(gx, gy, bdx, bdy);
    if (d != 0) {
        const geom_wide_t tb = geom_cross(gx, gy, adx, ady);
        // Both parameters are tested as numerator against denominator, before anything is rounded;
        // d may be negative.
        if (!geom_wide_in_unit(ta, d) || !geom_wide_in_unit(tb, d))
            return 0;
        if (ta == 0)
            return chain_hits_append(hits, a->start->x, a->start->y);
        if (tb == 0)
            return chain_hits_append(hits, b->start->x, b->start->y);
        /* The exact point at tb, truncated toward zero (an integer crossing stays exact). */
        return chain_hits_append(hits, b->start->x + wide_quotient(tb * bdx, d),
                                 b->start->y + wide_quotient(tb * bdy, d));
    }
    // The directions are parallel, so a nonzero ta means that b's start lies off a's line.
    if (ta != 0)
        return 0;
    // Relies on the boxes meeting: collinear edges that are apart would still get a hit here. With
    // a over x 0..10 and b over 4..6, b starts the overlap and also ends first, giving hits at x =
    // 4 and x = 6.
    const chain_edge_t *first = b->start->x > a->start->x ? b : a;
    const chain_edge_t *other = first == b ? a : b;
    int n = chain_hits_append(hits, first->start->x, first->start->y);
    // Equal x means the edges only touch end to start, and a second hit would repeat the first.
    if (first->start->x != other->end_x) {
        const chain_edge_t *ends_first = a->end_x <= b->end_x ? a : b;
        const point_t end = chain_edge_end(ends_first);
        n += chain_hits_append(hits, end.x, end.y);
    }
    return n;
}

/* The two ends of the overlap of [lo1, hi1] and [lo2, hi2] on the line at `level` (x = level
 * for a vertical line, else y = level): one point when the overlap is a single value. */
static int append_overlap_ends(chain_hits_t *hits, int32_t lo1, int32_t hi1, int32_t lo2,
                               int32_t hi2, int32_t level, int vertical)
{
    const int32_t lo = lo1 > lo2 ? lo1 : lo2, hi = hi1 < hi2 ? hi1 : hi2;
    if (lo > hi)
        return 0;
    int n = vertical ? chain_hits_append(hits, level, lo) : chain_hits_append(hits, lo, level);
    if (lo != hi)
        n += vertical ? chain_hits_append(hits, level, hi) : chain_hits_append(hits, hi, level);
    return n;
}

int chain_edges_cross_horizontal_pair(const chain_edge_t *a, chain_hits_t *hits,
                                      const chain_edge_t *b)
{
    if (b->start->y != a->start->y)
        return 0;
    // The x ranges go in unsorted, which needs start->x <= end_x on both edges.
    return append_overlap_ends(hits, a->start->x, a->end_x, b->start->x, b->end_x, a->start->y, 0);
}

int chain_edges_cross_vertical_pair(const chain_edge_t *a, chain_hits_t *hits,
                                    const chain_edge_t *b)
{
    if (b->start->x != a->start->x)
        return 0;
    return append_overlap_ends(hits, a->min_y, a->max_y, b->min_y, b->max_y, a->start->x, 1);
}

int chain_edges_cross_horizontal_sloped(const chain_edge_t *h, chain_hits_t *hits,
                                        const chain_edge_t *s)
{
    const int32_t y = h->start->y;
    if (y < s->min_y || y > s->max_y)
        return 0;
    const int64_t x0 = s->start->x, y0 = s->start->y;
    const int64_t sdy = chain_dy64(s);
    // Keeps the divisor below from being 0.
    if (sdy == 0)
        return 0;
    /* Exact crossing x = x0 + num / den with den > 0 and 0 <= num / den <= dx. */
    geom_wide_t num = (geom_wide_t)(y - y0) * chain_dx64(s);
    geom_wide_t den = sdy;
    // With den positive, the range tests below can be multiplied through by it without turning the
    // inequalities.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Decided on the exact crossing, not the truncated one: s from (0,0) to (3,2) meets y = 1 at x
    // = 1.5. For an h ending at x = 1, (0 - 1) * 2 + 3 = 1 > 0 rejects it, although 1.5 truncates
    // to 1.
    if ((geom_wide_t)(x0 - h->start->x) * den + num < 0 ||
        (geom_wide_t)(x0 - h->end_x) * den + num > 0)
        return 0;
    return chain_hits_append(hits, x0 + wide_quotient(num, den), y);
}

int chain_edges_cross_sloped_vertical(const chain_edge_t *s, chain_hits_t *hits,
                                      const chain_edge_t *v)
{
    const int32_t x = v->start->x;
    const int64_t x0 = s->start->x, y0 = s->start->y;
    if (x < x0 || x > s->end_x)
        return 0;
    const int64_t sdx = chain_dx64(s);
    // The range test above leaves start->x <= end_x, so once 0 is excluded sdx is positive and no
    // sign change is needed.
    if (sdx == 0)
        return 0;
    /* Exact crossing y = y0 + num / sdx with sdx > 0. */
    const geom_wide_t num = (geom_wide_t)(x - x0) * chain_dy64(s);
    if ((geom_wide_t)(y0 - v->min_y) * sdx + num < 0 ||
        (geom_wide_t)(y0 - v->max_y) * sdx + num > 0)
        return 0;
    return chain_hits_append(hits, x, y0 + wide_quotient(num, sdx));
}

int chain_edges_cross_horizontal(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b)
{
    if (chain_dx64(b) == 0)
        return chain_hits_append(hits, b->start->x, a->start->y);
    if (chain_dy64(b) == 0)
        return chain_edges_cross_horizontal_pair(a, hits, b);
    return chain_edges_cross_horizontal_sloped(a, hits, b);
}

int chain_edges_cross_vertical(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b)
{
    if (chain_dy64(a) == 0)
        return chain_hits_append(hits, b->start->x, a->start->y);
    if (chain_dx64(a) == 0)
        return chain_edges_cross_vertical_pair(a, hits, b);
    return chain_edges_cross_sloped_vertical(a, hits, b);
}

int chain_scratch_reset(chain_scratch_t *scratch, int32_t n)
{
    // Both arrays share one capacity, so they must grow together.
    if (n < 0 || !array_pair_reserve_step((void **)&scratch->marked_points, sizeof(int32_t),
                                          (void **)&scratch->marks, sizeof(int32_t),
                                          &scratch->capacity, n, 64))
        return 0;
    scratch->count = 0;
    // With n = 0 the marks may never have been allocated, and memset must not get a null pointer.
    if (n > 0)
        memset(scratch->marks, 0, (size_t)n * sizeof(int32_t));
    return 1;
}

void chain_scratch_free(chain_scratch_t *scratch)
{
    free(scratch->marked_points);
    free(scratch->marks);
    memset(scratch, 0, sizeof(*scratch));
}

int chain_compare_min_x(const void *a, const void *b)
{
    const int32_t x = ((const chain_t *)a)->min_x, y = ((const chain_t *)b)->min_x;
    // Comparing instead of subtracting avoids overflow for values far apart.
    return (x > y) - (x < y);
}

/* ---- Edge-pair crossings -------------------------------------------------------------------- */

enum { EDGE_VERTICAL, EDGE_HORIZONTAL, EDGE_SLOPED };

static int chain_edge_kind(const chain_edge_t *e)
{
    // Tested first, so a zero-length edge counts as vertical.
    if (e->end_x == e->start->x)
        return EDGE_VERTICAL;
    return e->min_y == e->max_y ? EDGE_HORIZONTAL : EDGE_SLOPED;
}

int chain_edge_pair_hits(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b)
{
    // The single points of the vertical-horizontal cases below are right only because the boxes
    // meet.
    if (!chain_edges_boxes_meet(a, b))
        return 0;
    const int ka = chain_edge_kind(a), kb = chain_edge_kind(b);
    // Numbers the ordered pair uniquely from 0 to 8: horizontal a with sloped b is 1 * 3 + 2 = 5.
    switch (ka * 3 + kb) {
    case EDGE_VERTICAL * 3 + EDGE_VERTICAL:
        return chain_edges_cross_vertical_pair(a, hits, b);
    case EDGE_VERTICAL * 3 + EDGE_HORIZONTAL:
        return chain_hits_append(hits, a->start->x, b->start->y);
    case EDGE_VERTICAL * 3 + EDGE_SLOPED:
        // The arguments are swapped because the callee takes the sloped edge first.
        return chain_edges_cross_sloped_vertical(b, hits, a);
    case EDGE_HORIZONTAL * 3 + EDGE_VERTICAL:
        return chain_hits_append(hits, b->start->x, a->start->y);
    case EDGE_HORIZONTAL * 3 + EDGE_HORIZONTAL:
        return chain_edges_cross_horizontal_pair(a, hits, b);
    case EDGE_HORIZONTAL * 3 + EDGE_SLOPED:
        return chain_edges_cross_horizontal_sloped(a, hits, b);
    case EDGE_SLOPED * 3 + EDGE_VERTICAL:
        return chain_edges_cross_sloped_vertical(a, hits, b);
    case EDGE_SLOPED * 3 + EDGE_HORIZONTAL:
        return chain_edges_cross_horizontal_sloped(b, hits, a);
    default:
        return chain_edges_cross(a, hits, b);
    }
}

int band_point_within(point_t p, const chain_edge_t *band)
{
    // c is the distance from the line times the length of (dx, dy), so the tolerance must carry
    // that factor too. The ends are not tested: with start (0,0), direction (10,0) and tolerance
    // 30, (500,3) gives 30 and passes, (500,4) gives 40 and fails.
    const geom_wide_t c = (geom_wide_t)((int64_t)p.y - band->start->y) * band->dx +
                          (geom_wide_t)((int64_t)band->start->x - p.x) * band->dy;
    const geom_wide_t m = c < 0 ? -c : c;
    const float t = band->weighted_length;
    // The negated comparison also sends NaN to 0, which leaves only points exactly on the line.
    // The upper limit lies just under 2^63, so the cast cannot overflow.
    const int64_t tolerance = !(t > 0) ? 0 : (t >= 9.2e18f ? INT64_MAX : (int64_t)t);
    return m <= tolerance;
}
