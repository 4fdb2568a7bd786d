/*
 * Common area of two contours held as edge rings or edge arrays.
 */
#include "edge_ring_overlap.h"

#include <assert.h>
#include <math.h>
#include <stddef.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* The terms are written once for two number types: long double, whose sum is the measure, and
 * double, whose sum comes with a bound on its distance from the long double one and so settles
 * most measures taken at a coarse scale without the slower type (edge_rings_overlap_measure).
 * Both walks take the same terms; the long double one in the ring order that fixes its sum,
 * the double one in whatever order is cheapest, as its bound holds for any. Where the double
 * form of a step differs from the generic one, it is to keep a branch or a call out of the
 * walk; the operations and their roundings stay those the bound counts. */

/* The same value as the plain conversion: an integer within 64 bits is exact in long double
 * either way, and the 64-bit conversion is one instruction where the 128-bit one is a library
 * call, taken for nearly every term. */
template <typename Real> static inline Real wide_to_real(geom_wide_t v)
{
    if (v >= (geom_wide_t)INT64_MIN && v <= (geom_wide_t)INT64_MAX)
        return (Real)(int64_t)v;
    return (Real)v;
}

/* The double walk is only taken on rings within QUICK_COORD_LIMIT of the origin (see
 * edge_rings_overlap_quick_measure), where every numerator and denominator fits 64 bits: no
 * range test, and no call of the 128-bit conversion, which would spill the walk's sums around
 * it. */
template <> inline double wide_to_real<double>(geom_wide_t v)
{
    return (double)(int64_t)v;
}

template <typename Real> static inline Real positive_part(Real v)
{
    return v > 0 ? v : 0;
}

/* The compiler makes a branch of the conditional in double, on a value just out of a division,
 * where a maximum instruction gives the same value without one. */
template <> inline double positive_part<double>(double v)
{
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()));
#else
    return v > 0 ? v : 0;
#endif
}

/* The positive part of x on the edge's line at p's height minus p's x (of p's x minus that x
 * when `west` is set), for an edge that is not horizontal. The numerator is exact; only the
 * quotient is rounded. Its sign is the numerator's sign times dy's, and a non-zero quotient does
 * not round to zero, so the division is made only when the part is positive: about half of the
 * terms need none, and the value is the one the full quotient would give. A vertical edge's
 * quotient is the integer x difference itself, exact in long double as long as the numerator
 * was. */
template <typename Real>
static inline Real line_offset_part(const edge_head_t *e, point_t p, int west)
{
    const int64_t dx = edge_head_dx64(e), dy = edge_head_dy64(e);
    const geom_wide_t num = (geom_wide_t)((int64_t)e->start.x - p.x) * dy +
                            (geom_wide_t)((int64_t)p.y - e->start.y) * dx;
    const int east = num == 0 || dy == 0 ? 0 : ((num > 0) == (dy > 0) ? 1 : -1);
    if (dy != 0 && (east == 0 || (east > 0) == (west != 0)))
        return 0;
    Real offset;
    if (dx == 0 && num >= (geom_wide_t)INT64_MIN && num <= (geom_wide_t)INT64_MAX)
        offset = (Real)((int64_t)e->start.x - p.x); /* the exact quotient */
    else
        offset = wide_to_real<Real>(num) / (Real)dy;
    return positive_part<Real>(west ? -offset : offset);
}

/* In double the division is cheap enough to take for every part, and a branch on the
 * numerator's sign, which half of the terms mispredict, costs more: the quotient's sign is the
 * exact one all the same (the conversion keeps the numerator's sign, and no quotient of these
 * integers is small enough to round to zero), so clipping it gives the same zeros. A vertical
 * edge's quotient is rounded here like any other when the numerator is beyond 2^53. */
template <> inline double line_offset_part<double>(const edge_head_t *e, point_t p, int west)
{
    const int64_t dx = edge_head_dx64(e), dy = edge_head_dy64(e);
    const geom_wide_t num = (geom_wide_t)((int64_t)e->start.x - p.x) * dy +
                            (geom_wide_t)((int64_t)p.y - e->start.y) * dx;
    /* West of the line, the quotient by -dy: the negated quotient, exactly. */
    const int64_t flip = -(int64_t)(west != 0);
    return positive_part<double>(wide_to_real<double>(num) / (double)((dy ^ flip) - flip));
}

/* The doubled integral of (x_a(y) - x_b(y))+ over the common y-range of two non-horizontal
 * edges when a does not cross b strictly inside that range: a trapezoid from the widths at the
 * range's two ends, each taken at the end point that bounds it. Unsigned. */
template <typename Real>
static inline Real trapezoid_term(const edge_head_t *a, int a_rising, const edge_head_t *b,
                                  int b_rising)
{
    const point_t a_low = a_rising ? a->start : a->end, a_high = a_rising ? a->end : a->start;
    const point_t b_low = b_rising ? b->start : b->end, b_high = b_rising ? b->end : b->start;
    const int bottom_on_a = a->min_y >= b->min_y, top_on_a = a->max_y <= b->max_y;
    const int32_t lo = bottom_on_a ? a->min_y : b->min_y;
    const int32_t hi = top_on_a ? a->max_y : b->max_y;
    const Real p_lo =
        bottom_on_a ? line_offset_part<Real>(b, a_low, 1) : line_offset_part<Real>(a, b_low, 0);
    const Real p_hi =
        top_on_a ? line_offset_part<Real>(b, a_high, 1) : line_offset_part<Real>(a, b_high, 0);
    return (p_lo + p_hi) * (Real)((int64_t)hi - lo);
}

/* x when `pick` (0 or 1) is 1, else y, by masks: the compiler turns a plain conditional of the
 * double walk into a branch, and these choices follow no pattern. */
template <typename T> static inline T *pick_ptr(int pick, T *x, T *y)
{
    const uintptr_t mask = (uintptr_t)0 - (uintptr_t)pick;
    return (T *)(((uintptr_t)x & mask) | ((uintptr_t)y & ~mask));
}

static inline int32_t pick_i32(int pick, int32_t x, int32_t y)
{
    const int32_t mask = -pick;
    return (x & mask) | (y & ~mask);
}

/* -v when `negate` is set, else v. In double the sign bit is flipped by a mask: the compiler
 * makes a branch of a conditional negation. */
template <typename Real> static inline Real negated_if(int negate, Real v)
{
    return negate ? -v : v;
}

template <> inline double negated_if<double>(int negate, double v)
{
    const uint64_t sign = (uint64_t)(negate != 0) << 63;
#if defined(__SSE2__)
    /* The mask is made apart from the value: the value stays in its register. */
    return _mm_cvtsd_f64(
        _mm_xor_pd(_mm_set_sd(v), _mm_castsi128_pd(_mm_cvtsi64_si128((int64_t)sign))));
#else
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    bits ^= sign;
    memcpy(&v, &bits, sizeof v);
    return v;
#endif
}

static_assert(offsetof(edge_head_t, end) == offsetof(edge_head_t, start) + sizeof(point_t),
              "an edge's end follows its start");

/* trapezoid_term in double, with the choices of each end made without a branch: which edge's
 * line and which end point give a width follows the two edges' order in y, which a branch
 * predicts no better than a coin. The same operations on the same values. */
template <>
inline double trapezoid_term<double>(const edge_head_t *a, int a_rising, const edge_head_t *b,
                                     int b_rising)
{
    const point_t *a_ends = &a->start, *b_ends = &b->start; /* start, then end */
    const int bottom_on_a = a->min_y >= b->min_y, top_on_a = a->max_y <= b->max_y;
    const int32_t lo = pick_i32(bottom_on_a, a->min_y, b->min_y);
    const int32_t hi = pick_i32(top_on_a, a->max_y, b->max_y);
    const edge_head_t *lo_line = pick_ptr(bottom_on_a, b, a), *hi_line = pick_ptr(top_on_a, b, a);
    const point_t *lo_point = pick_ptr(bottom_on_a, &a_ends[!a_rising], &b_ends[!b_rising]);
    const point_t *hi_point = pick_ptr(top_on_a, &a_ends[!!a_rising], &b_ends[!!b_rising]);
    const double p_lo = line_offset_part<double>(lo_line, *lo_point, bottom_on_a);
    const double p_hi = line_offset_part<double>(hi_line, *hi_point, top_on_a);
    return (p_lo + p_hi) * (double)((int64_t)hi - lo);
}

/* The doubled integral of (x_a(y) - x_b(y))+ over the common y-range of two non-horizontal
 * edges, signed: negative when both rise or both fall. The caller has checked that the y-ranges
 * overlap in more than a point and that b starts west of a's east end (b.min_x < a.max_x).
 * With `Spread`, a crossing term adds its width times the largest |y| of b to *spread: the
 * crossing height is found in absolute coordinates, so its rounding is bounded by that
 * magnitude and not by the term. */
template <typename Real, bool Spread>
static inline __attribute__((always_inline)) Real
pair_term(const edge_head_t *a, int a_rising, const edge_head_t *b, int b_rising, double *spread)
{
    /* edge_point_side values: east of a rising edge is its right side (1), of a falling edge
     * its left side (2). */
    const int east_of_b = b_rising ? 1 : 2, west_of_b = 3 - east_of_b;
    const int east_of_a = a_rising ? 1 : 2, west_of_a = 3 - east_of_a;
    const point_t a_low = a_rising ? a->start : a->end, a_high = a_rising ? a->end : a->start;
    const point_t b_low = b_rising ? b->start : b->end, b_high = b_rising ? b->end : b->start;
    int crossing = 0;
    geom_wide_t den = 0;
    if (a->min_x < b->max_x) {
        den =
            geom_cross(edge_head_dx64(a), edge_head_dy64(a), edge_head_dx64(b), edge_head_dy64(b));
        if (den == 0) {
            if (edge_point_side(b, a->start) != east_of_b)
                return 0;
        } else {
            const int s0 = edge_point_side(b, a->start), s1 = edge_point_side(b, a->end);
            if (s0 != east_of_b && s1 != east_of_b)
                return 0;
            if (s0 == west_of_b || s1 == west_of_b) {
                const int t0 = edge_point_side(a, b->start), t1 = edge_point_side(a, b->end);
                if (t0 != west_of_a && t1 != west_of_a)
                    return 0;
                crossing = t0 == east_of_a || t1 == east_of_a;
            }
        }
    }
    Real term;
    if (!crossing) {
        term = trapezoid_term<Real>(a, a_rising, b, b_rising);
    } else {
        const int bottom_on_a = a->min_y >= b->min_y, top_on_a = a->max_y <= b->max_y;
        const int32_t lo = bottom_on_a ? a->min_y : b->min_y;
        const int32_t hi = top_on_a ? a->max_y : b->max_y;
        /* The edges cross strictly inside the common range: a lies east of b on one side of
         * the crossing only, decided exactly at the bottom end. */
        const int below = bottom_on_a ? edge_point_side(b, a_low) == east_of_b
                                      : edge_point_side(a, b_low) == west_of_a;
        const Real width = below ? (bottom_on_a ? line_offset_part<Real>(b, a_low, 1)
                                                : line_offset_part<Real>(a, b_low, 0))
                                 : (top_on_a ? line_offset_part<Real>(b, a_high, 1)
                                             : line_offset_part<Real>(a, b_high, 0));
        if (width > 0) {
            /* The crossing's parameter along b. */
            const geom_wide_t num =
                geom_cross((int64_t)b->start.x - a->start.x, (int64_t)b->start.y - a->start.y,
                           edge_head_dx64(a), edge_head_dy64(a));
            const Real t = wide_to_real<Real>(num) / wide_to_real<Real>(den);
            const Real y_c = (Real)b->start.y + t * (Real)edge_head_dy64(b);
            term = width * (below ? positive_part<Real>(y_c - (Real)lo)
                                  : positive_part<Real>((Real)hi - y_c));
            if (Spread) {
                const double b_low_y = fabs((double)b->min_y), b_high_y = fabs((double)b->max_y);
                *spread += (double)width * (b_low_y > b_high_y ? b_low_y : b_high_y);
            }
        } else {
            /* A zero width times a height that is never negative. */
            term = 0;
        }
    }
    return a_rising == b_rising ? -term : term;
}

/* pair_term for any pair the walks pass to it. Most such pairs have a wholly east of b: no
 * crossing to decide, only the trapezoid, and that case is kept out of the larger routine. */
template <typename Real, bool Spread>
static inline Real edge_pair_term(const edge_head_t *a, int a_rising, const edge_head_t *b,
                                  int b_rising, double *spread)
{
    if (a->min_x >= b->max_x)
        return negated_if<Real>(a_rising == b_rising,
                                trapezoid_term<Real>(a, a_rising, b, b_rising));
    return pair_term<Real, Spread>(a, a_rising, b, b_rising, spread);
}

/* The sum that is the measure. */
typedef struct exact_sum_t {
    static const bool follows_links = true;
    long double sum;
    void pair(const edge_head_t *a, int a_rising, const edge_head_t *b, int b_rising)
    {
        sum += edge_pair_term<long double, false>(a, a_rising, b, b_rising, NULL);
    }
} exact_sum_t;

/* The same sum in double, with what bounds its distance from the long double one (see
 * edge_rings_overlap_quick_measure). */
typedef struct quick_sum_t {
    /* A ring with more edges meeting the other's box than the walk holds goes to the long
     * double walk: a call in the walk's loop would spill its sums. */
    static const bool follows_links = false;
    double sum;
    /* The error bound before its unit: 4 |term| + |partial sum| for every term, and 11 width
     * max|y| more for a crossing term. */
    double spread;
    int64_t count; /* of terms */
    /* A bound on the sum of |term| over the terms that quick_trapezoids_finish summed, which
     * are not in spread: the long double walk's error counts them. */
    double other_terms;
    inline __attribute__((always_inline)) void add(double term, double crossing)
    {
        sum += term;
        spread += 4.0 * fabs(term) + fabs(sum) + 11.0 * crossing;
        count++;
    }
    inline __attribute__((always_inline)) void pair(const edge_head_t *a, int a_rising,
                                                    const edge_head_t *b, int b_rising)
    {
        double crossing = 0;
        const double term = edge_pair_term<double, true>(a, a_rising, b, b_rising, &crossing);
        add(term, crossing);
    }
} quick_sum_t;

/* The doubled sum rounded to an integer; 0 when not positive. */
static int64_t rounded_sum(long double sum)
{
    if (!(sum > 0))
        return 0;
    if (sum >= (long double)INT64_MAX)
        return INT64_MAX;
    return (int64_t)llroundl(sum);
}

/* The linked edges of the first ring are copied, in ring order, into local arrays of their
 * box sides, with a box for every run of OVERLAP_RUN_EDGES of them: the walk for each edge of
 * the second ring then reads consecutive memory instead of following links. The runs that meet
 * the edge, and within such a run the edges that do, are marked in bit masks first, four boxes
 * to a vector compare and without a branch for each, and their terms are then taken in
 * ascending order: the long double sum is still taken in exactly the order of the walk along
 * the links, so the result does not change. The arrays are filled up to whole groups of four
 * runs with boxes that meet nothing. A ring with more edges than the arrays hold is walked
 * along its links. */
#define OVERLAP_RUN_EDGES 8
#define OVERLAP_LOCAL_EDGES 512
#define OVERLAP_LOCAL_RUNS (OVERLAP_LOCAL_EDGES / OVERLAP_RUN_EDGES)

typedef struct overlap_edges_t {
    int32_t count;
    int32_t run_count;
    int32_t box_min_y, box_max_y, box_max_x; /* the box sides of all the edges */
    alignas(16) int32_t min_y[OVERLAP_LOCAL_EDGES];
    alignas(16) int32_t max_y[OVERLAP_LOCAL_EDGES];
    alignas(16) int32_t max_x[OVERLAP_LOCAL_EDGES];
    const edge_t *edges[OVERLAP_LOCAL_EDGES];
    alignas(16) int32_t run_min_y[OVERLAP_LOCAL_RUNS];
    alignas(16) int32_t run_max_y[OVERLAP_LOCAL_RUNS];
    alignas(16) int32_t run_max_x[OVERLAP_LOCAL_RUNS];
} overlap_edges_t;

/* Bit i set when box i of the four from `at` (16-byte aligned) meets the edge: common y-range
 * longer than a point and the edge's west end west of the box's east side. */
static inline uint32_t boxes_meeting4(const int32_t *min_y, const int32_t *max_y,
                                      const int32_t *max_x, int32_t at, int32_t b_min_y,
                                      int32_t b_max_y, int32_t b_min_x)
{
#if defined(__SSE2__)
    const __m128i low = _mm_load_si128((const __m128i *)(min_y + at));
    const __m128i high = _mm_load_si128((const __m128i *)(max_y + at));
    const __m128i east = _mm_load_si128((const __m128i *)(max_x + at));
    const __m128i meet =
        _mm_and_si128(_mm_and_si128(_mm_cmplt_epi32(low, _mm_set1_epi32(b_max_y)),
                                    _mm_cmpgt_epi32(high, _mm_set1_epi32(b_min_y))),
                      _mm_cmpgt_epi32(east, _mm_set1_epi32(b_min_x)));
    return (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(meet));
#else
    uint32_t bits = 0;
    for (int32_t i = 0; i < 4; i++)
        bits |= (uint32_t)((min_y[at + i] < b_max_y) & (b_min_y < max_y[at + i]) &
                           (b_min_x < max_x[at + i]))
                << i;
    return bits;
#endif
}

/* Fills `local` from the ring's links with the edges that can meet an edge inside `other`'s
 * box; 0 when they do not fit. The others meet no edge of that ring: leaving them out leaves
 * the terms and their order as they were. */
static int overlap_edges_collect(overlap_edges_t *local, const edge_ring_t *ring,
                                 const edge_ring_t *other)
{
    int32_t n = 0;
    const edge_t *first = ring->first_non_horizontal, *e = first;
    const int32_t low = other->min_y, high = other->max_y, west = other->min_x;
    local->count = 0;
    local->run_count = 0;
    /* Each edge is written at the next place and kept by counting it or not: whether an edge
     * meets the box follows no pattern a branch could learn. */
    do {
        const int meets = (e->head.min_y < high) & (low < e->head.max_y) & (west < e->head.max_x);
        if (n == OVERLAP_LOCAL_EDGES) {
            if (meets)
                return 0;
        } else {
            local->min_y[n] = e->head.min_y;
            local->max_y[n] = e->head.max_y;
            local->max_x[n] = e->head.max_x;
            local->edges[n] = e;
            n += meets;
        }
        e = e->next;
    } while (e != NULL && e != first);
    local->count = n;
    local->run_count = (n + OVERLAP_RUN_EDGES - 1) / OVERLAP_RUN_EDGES;
    local->box_min_y = INT32_MAX;
    local->box_max_y = INT32_MIN;
    local->box_max_x = INT32_MIN;
    const int32_t runs = (local->run_count + 3) & ~3;
    for (int32_t i = n; i < local->run_count * OVERLAP_RUN_EDGES; i++) {
        local->min_y[i] = INT32_MAX;
        local->max_y[i] = INT32_MIN;
        local->max_x[i] = INT32_MIN;
    }
    for (int32_t r = 0; r < local->run_count; r++) {
        const int32_t from = r * OVERLAP_RUN_EDGES;
        int32_t min_y = local->min_y[from], max_y = local->max_y[from], max_x = local->max_x[from];
        for (int32_t i = from + 1; i < from + OVERLAP_RUN_EDGES; i++) {
            min_y = local->min_y[i] < min_y ? local->min_y[i] : min_y;
            max_y = local->max_y[i] > max_y ? local->max_y[i] : max_y;
            max_x = local->max_x[i] > max_x ? local->max_x[i] : max_x;
        }
        local->run_min_y[r] = min_y;
        local->run_max_y[r] = max_y;
        local->run_max_x[r] = max_x;
        local->box_min_y = min_y < local->box_min_y ? min_y : local->box_min_y;
        local->box_max_y = max_y > local->box_max_y ? max_y : local->box_max_y;
        local->box_max_x = max_x > local->box_max_x ? max_x : local->box_max_x;
    }
    for (int32_t r = local->run_count; r < runs; r++) {
        local->run_min_y[r] = INT32_MAX;
        local->run_max_y[r] = INT32_MIN;
        local->run_max_x[r] = INT32_MIN;
    }
    return 1;
}

/* Passes every pair of edges of the two rings that the doubled common area needs to sum->pair,
 * in the ring order that fixes the long double sum. Both rings have a non-horizontal edge. 0
 * when the edges of a that meet b's box do not fit the local arrays and the sum does not follow
 * links, else 1. */
template <typename Sum>
static int overlap_walk(const edge_ring_t *a, const edge_ring_t *b, Sum *result)
{
    /* A local whose address never leaves the walk: its sums can stay in registers. */
    Sum local_sum = *result, *sum = &local_sum;
    const edge_t *first_a = a->first_non_horizontal, *first_b = b->first_non_horizontal;
    overlap_edges_t local;
    const int collected = overlap_edges_collect(&local, a, b);
    if (!collected && !Sum::follows_links)
        return 0;
    if (collected && local.count == 0)
        return 1;
    /* The box of the edges of a that can meet one of b. */
    const int32_t a_min_y = collected ? local.box_min_y : a->min_y;
    const int32_t a_max_y = collected ? local.box_max_y : a->max_y;
    const int32_t a_max_x = collected ? local.box_max_x : a->max_x;
    const edge_t *eb = first_b;
    do {
        const edge_head_t *hb = &eb->head;
        if (!(hb->max_y <= a_min_y || hb->min_y >= a_max_y || hb->min_x >= a_max_x)) {
            if (!collected) {
                const edge_t *ea = first_a;
                do {
                    const edge_head_t *ha = &ea->head;
                    if (ha->min_y < hb->max_y && hb->min_y < ha->max_y && hb->min_x < ha->max_x)
                        sum->pair(ha, ea->rising, hb, eb->rising);
                    ea = ea->next;
                } while (ea != NULL && ea != first_a);
            } else {
                const int32_t b_min_y = hb->min_y, b_max_y = hb->max_y, b_min_x = hb->min_x;
                uint64_t runs = 0;
                for (int32_t r = 0; r < local.run_count; r += 4)
                    runs |= (uint64_t)boxes_meeting4(local.run_min_y, local.run_max_y,
                                                     local.run_max_x, r, b_min_y, b_max_y, b_min_x)
                            << r;
                while (runs != 0) {
                    const int32_t from = __builtin_ctzll(runs) * OVERLAP_RUN_EDGES;
                    runs &= runs - 1;
                    uint32_t hits = boxes_meeting4(local.min_y, local.max_y, local.max_x, from,
                                                   b_min_y, b_max_y, b_min_x) |
                                    boxes_meeting4(local.min_y, local.max_y, local.max_x, from + 4,
                                                   b_min_y, b_max_y, b_min_x)
                                        << 4;
                    while (hits != 0) {
                        const edge_t *ea = local.edges[from + __builtin_ctz(hits)];
                        hits &= hits - 1;
                        sum->pair(&ea->head, ea->rising, hb, eb->rising);
                    }
                }
            }
        }
        eb = eb->next;
    } while (eb != NULL && eb != first_b);
    *result = local_sum;
    return 1;
}

int64_t edge_rings_overlap_amount(const edge_ring_t *a, const edge_ring_t *b)
{
    if (a->first_non_horizontal == NULL || b->first_non_horizontal == NULL)
        return 0;
    exact_sum_t sum = {0};
    overlap_walk(a, b, &sum);
    return rounded_sum(sum.sum) >> 1;
}

/* The measure (rounded_sum(s) >> 1) >> shift that a long double sum s would give, for a double
 * x standing for s. rounded_sum rounds half away from zero, so it reaches an integer n exactly
 * when s >= n - 0.5, and the measure is k on [k 2^(shift+1) - 0.5, (k+1) 2^(shift+1) - 0.5);
 * below 2^(shift+1) - 0.5 it is 0, whatever the sign. |x| < 2^50 keeps x + 0.5 exact. */
static int64_t quick_measure_band(double x, int shift)
{
    const int64_t width = (int64_t)1 << (shift + 1);
    if (!(x >= (double)width - 0.5))
        return 0;
    /* x + 0.5 is positive here and, below the walk's bound on the sum, exact: truncation is
     * the floor, and the shift divides by the band's width. */
    return (int64_t)(x + 0.5) >> (shift + 1);
}

/* The double walk: the pairs of overlap_walk, in another order where that saves branches, as
 * its bound does not depend on the order. On rings with few edges that meet the other's box,
 * as the evaluation's coarse shapes mostly are, the edges of a that meet each edge of b are
 * found four to a vector compare, and the trapezoid terms are summed by their integer parts
 * (quick_trapezoid_add); otherwise overlap_walk. 0 when the walk is not taken. */
#define QUICK_LIST_EDGES 32

/* The exact walk's rows in vectors of eight where the processor has them (x86-64). */
#if defined(__x86_64__) && defined(__GNUC__)
#define QUICK_WIDE 1
#include <immintrin.h>
#else
#define QUICK_WIDE 0
#endif

/* Rings whose common box is narrower and lower than this have their trapezoid terms' integer
 * parts summed exactly in 64 bits (quick_trapezoid_add). */
#define QUICK_EXACT_EXTENT ((int64_t)1 << 25)

/* Bit i set when edge i of the four from `at` (16-byte aligned) lies wholly east of x (its
 * west end at x or east of it). */
static inline uint32_t edges_east4(const int32_t *min_x, int32_t at, int32_t x)
{
#if defined(__SSE2__)
    const __m128i west = _mm_load_si128((const __m128i *)(min_x + at));
    const __m128i at_x = _mm_set1_epi32(x);
    return (uint32_t)_mm_movemask_ps(
        _mm_castsi128_ps(_mm_or_si128(_mm_cmplt_epi32(at_x, west), _mm_cmpeq_epi32(at_x, west))));
#else
    uint32_t bits = 0;
    for (int32_t i = 0; i < 4; i++)
        bits |= (uint32_t)(min_x[at + i] >= x) << i;
    return bits;
#endif
}

/* How pair_term takes a pair whose a does not lie wholly east of b. */
enum { QUICK_NO_TERM, QUICK_TRAPEZOID, QUICK_CROSSING };

/* u x v in 64 bits: exact for the components of the double walk's rings, each below 2^31. */
static inline int64_t quick_cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy)
{
    return ux * vy - uy * vx;
}

/* Positive when p lies east of the edge's line, negative west of it, 0 on it (the sides of
 * edge_point_side, east being the right side of a rising edge and the left of a falling one). */
static inline int64_t quick_east_of(const edge_head_t *e, int rising, point_t p)
{
    const int64_t c = quick_cross(edge_head_dx64(e), edge_head_dy64(e), (int64_t)p.x - e->start.x,
                                  (int64_t)p.y - e->start.y);
    return rising ? -c : c;
}

/* pair_term's decisions for a pair it is passed, in 64 bits. */
static inline int quick_pair_kind(const edge_head_t *a, int a_rising, const edge_head_t *b,
                                  int b_rising)
{
    const int64_t s0 = quick_east_of(b, b_rising, a->start);
    if (quick_cross(edge_head_dx64(a), edge_head_dy64(a), edge_head_dx64(b), edge_head_dy64(b)) ==
        0)
        return s0 > 0 ? QUICK_TRAPEZOID : QUICK_NO_TERM;
    const int64_t s1 = quick_east_of(b, b_rising, a->end);
    if (s0 <= 0 && s1 <= 0)
        return QUICK_NO_TERM;
    if (s0 < 0 || s1 < 0) {
        const int64_t t0 = quick_east_of(a, a_rising, b->start);
        const int64_t t1 = quick_east_of(a, a_rising, b->end);
        if (t0 >= 0 && t1 >= 0)
            return QUICK_NO_TERM;
        if (t0 > 0 || t1 > 0)
            return QUICK_CROSSING;
    }
    return QUICK_TRAPEZOID;
}

/* pair_term's term in double for a pair that quick_pair_kind finds crossing: the same
 * operations on the same values, its decisions and integer products in 64 bits. Sets
 * *crossing to the width times the largest |y| of b. */
static inline double quick_crossing_term(const edge_head_t *a, int a_rising, const edge_head_t *b,
                                         int b_rising, double *crossing)
{
    const point_t a_low = a_rising ? a->start : a->end, a_high = a_rising ? a->end : a->start;
    const point_t b_low = b_rising ? b->start : b->end, b_high = b_rising ? b->end : b->start;
    const int bottom_on_a = a->min_y >= b->min_y, top_on_a = a->max_y <= b->max_y;
    const int32_t lo = bottom_on_a ? a->min_y : b->min_y;
    const int32_t hi = top_on_a ? a->max_y : b->max_y;
    const int below =
        bottom_on_a ? quick_east_of(b, b_rising, a_low) > 0 : quick_east_of(a, a_rising, b_low) < 0;
    const double width = below ? (bottom_on_a ? line_offset_part<double>(b, a_low, 1)
                                              : line_offset_part<double>(a, b_low, 0))
                               : (top_on_a ? line_offset_part<double>(b, a_high, 1)
                                           : line_offset_part<double>(a, b_high, 0));
    double term = 0;
    *crossing = 0;
    if (width > 0) {
        const int64_t num =
            quick_cross((int64_t)b->start.x - a->start.x, (int64_t)b->start.y - a->start.y,
                        edge_head_dx64(a), edge_head_dy64(a));
        const int64_t den =
            quick_cross(edge_head_dx64(a), edge_head_dy64(a), edge_head_dx64(b), edge_head_dy64(b));
        const double t = (double)num / (double)den;
        const double y_c = (double)b->start.y + t * (double)edge_head_dy64(b);
        term = width * (below ? positive_part<double>(y_c - (double)lo)
                              : positive_part<double>((double)hi - y_c));
        const double b_low_y = fabs((double)b->min_y), b_high_y = fabs((double)b->max_y);
        *crossing = width * (b_low_y > b_high_y ? b_low_y : b_high_y);
    }
    return a_rising == b_rising ? -term : term;
}

/* The trapezoid terms, summed without a division for each. A pair that pair_term takes as a
 * trapezoid has a's edge east of b's line or b's west of a's line, so the width
 * x_a(y) - x_b(y) is never negative over their common range and the term is
 * s h (x_a(lo) + x_a(hi) - x_b(lo) - x_b(hi)) with s the term's sign and h = hi - lo. With
 * x_e(y) = x_e0 + (y - y_e0) dx_e / dy_e from an edge's start, that is
 *   2 s h (x_a0 - x_b0) + [s h (lo + hi - 2 y_a0)] dx_a / dy_a
 *                       - [s h (lo + hi - 2 y_b0)] dx_b / dy_b.
 * The first part and the brackets are integers, summed exactly: per edge, the sums of s h and
 * of s h (lo + hi), from which the edge's bracket and its share of the first part follow once
 * its pairs are done; each edge then takes one product and one division. Coordinates are
 * taken from the rings' common corner (x0, y0): within a common box under QUICK_EXACT_EXTENT
 * every sum stays below 2^62. */
typedef struct quick_trapezoids_t {
    int32_t x0, y0;
    int64_t count;
    int64_t x_part; /* the first part's sum, halved */
    int64_t a_heights[QUICK_LIST_EDGES], a_ends[QUICK_LIST_EDGES]; /* sums of s h, s h (lo + hi) */
} quick_trapezoids_t;

/* Adds the value of one edge's bracket, sign s h summed to `heights` and s h (lo + hi) to
 * `ends`, to result->sum (negated for an edge of b) and its rounding to result->spread: 4 |value|,
 * as it is three roundings off, and |partial sum| for the addition. Adds the edge's share of the
 * first part to sums->x_part. An edge with both sums 0, mostly one without trapezoid terms,
 * adds nothing. The edge starts at (start_x, start_y). */
static inline __attribute__((always_inline)) void
quick_edge_finish(quick_trapezoids_t *sums, const edge_head_t *h, int32_t start_x, int32_t start_y,
                  int of_b, int64_t heights, int64_t ends, quick_sum_t *result)
{
    if ((heights | ends) == 0)
        return;
    const int64_t bracket = ends - 2 * ((int64_t)start_y - sums->y0) * heights;
    const int64_t share = ((int64_t)start_x - sums->x0) * heights;
    sums->x_part += of_b ? -share : share;
    const double value = (double)bracket * (double)edge_head_dx64(h) / (double)edge_head_dy64(h);
    result->sum += of_b ? -value : value;
    result->spread += 4.0 * fabs(value) + fabs(result->sum);
}

/* The edges of a that meet b's box, in ring order, their boxes where the walk reads them. The
 * edges lie at their ring's place moved by (ox, oy), and so does the box of a. */
typedef struct quick_list_t {
    int32_t count;
    alignas(32) int32_t min_y[QUICK_LIST_EDGES];
    alignas(32) int32_t max_y[QUICK_LIST_EDGES];
    alignas(32) int32_t max_x[QUICK_LIST_EDGES];
    alignas(32) int32_t min_x[QUICK_LIST_EDGES];
    alignas(32) int32_t falls[QUICK_LIST_EDGES]; /* -1 for a falling edge, else 0 */
    const edge_t *edges[QUICK_LIST_EDGES];
    int32_t ox, oy;
    int32_t min_x_box, min_y_box, max_x_box, max_y_box;
} quick_list_t;

/* The head of a's listed edge i where the walk takes it: moved by the list's offset when MOVED,
 * the operations of edge_ring_translate on a ring in range. */
template <int MOVED>
static inline __attribute__((always_inline)) const edge_head_t *
quick_head(const quick_list_t *list, int32_t i, edge_head_t *moved)
{
    const edge_head_t *h = &list->edges[i]->head;
    if (!MOVED)
        return h;
    const int32_t ox = list->ox, oy = list->oy;
    moved->start.x = h->start.x + ox;
    moved->start.y = h->start.y + oy;
    moved->end.x = h->end.x + ox;
    moved->end.y = h->end.y + oy;
    moved->min_x = h->min_x + ox;
    moved->min_y = h->min_y + oy;
    moved->max_x = h->max_x + ox;
    moved->max_y = h->max_y + oy;
    moved->dx = h->dx;
    moved->dy = h->dy;
    return moved;
}

/* One trapezoid pair's share, added to the sums of a's listed edge i and of b's edge (the
 * edge's y-range and direction, -1 falling): s h and s h (lo + hi) with s -1 when both edges
 * rise or both fall. */
static inline __attribute__((always_inline)) void
quick_trapezoid_add(const quick_list_t *list, int32_t i, int32_t b_min_y, int32_t b_max_y,
                    int64_t b_falling, int64_t y0_2, quick_trapezoids_t *sums, int64_t *b_heights,
                    int64_t *b_ends)
{
    const int32_t lo = list->min_y[i] > b_min_y ? list->min_y[i] : b_min_y;
    const int32_t hi = list->max_y[i] < b_max_y ? list->max_y[i] : b_max_y;
    const int64_t same = ~((int64_t)list->falls[i] ^ b_falling);
    const int64_t sh = (((int64_t)hi - lo) ^ same) - same;
    const int64_t she = sh * ((int64_t)lo + hi - y0_2);
    sums->a_heights[i] += sh;
    sums->a_ends[i] += she;
    *b_heights += sh;
    *b_ends += she;
    sums->count++;
}

/* The pairs of b's edge with a's listed edges in `partly`, which do not lie wholly east of it,
 * each decided on its own in list order: a trapezoid's share goes to the sums, a crossing's
 * term to the walk's sum. */
template <int MOVED>
static inline __attribute__((always_inline)) void
quick_partly_pairs(const quick_list_t *list, uint32_t partly, const edge_t *eb, int64_t y0_2,
                   quick_trapezoids_t *sums, int64_t *b_heights, int64_t *b_ends, quick_sum_t *sum)
{
    const edge_head_t *hb = &eb->head;
    while (partly != 0) {
        const int32_t i = __builtin_ctz(partly);
        partly &= partly - 1;
        edge_head_t moved;
        const edge_head_t *ha = quick_head<MOVED>(list, i, &moved);
        const int a_rising = list->edges[i]->rising;
        const int kind = quick_pair_kind(ha, a_rising, hb, eb->rising);
        if (kind == QUICK_TRAPEZOID) {
            quick_trapezoid_add(list, i, hb->min_y, hb->max_y, (int64_t)eb->rising - 1, y0_2, sums,
                                b_heights, b_ends);
        } else if (kind == QUICK_CROSSING) {
            double crossing;
            const double term = quick_crossing_term(ha, a_rising, hb, eb->rising, &crossing);
            sum->add(term, crossing);
        }
    }
}

int quick_walk_wide_rows = 1;

#if QUICK_WIDE
/* 1 when the processor runs the wide rows' instructions; asked once. */
static int quick_wide_available()
{
    static const int available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    }();
    return available;
}

/* The rows of the exact walk for b's listed edges with a's edges in GROUPS vectors of eight: the
 * trapezoid pairs of a row are summed in all lanes at once, the other pairs taken as the walk
 * takes them. The integer sums are the walk's in any order; the terms in double are added in the
 * walk's order. a's sums land in sums->a_heights and sums->a_ends. */
template <int MOVED, int GROUPS>
__attribute__((target("avx2"))) static void
quick_rows_wide(const quick_list_t *list, const edge_t *const *b_edges, int32_t b_count,
                quick_trapezoids_t *sums, quick_sum_t *sum)
{
    __m256i a_low[GROUPS], a_high[GROUPS], a_east[GROUPS], a_west[GROUPS], a_falls[GROUPS];
    __m256i a_heights[GROUPS], a_ends_even[GROUPS], a_ends_odd[GROUPS];
    for (int g = 0; g < GROUPS; g++) {
        a_low[g] = _mm256_load_si256((const __m256i *)(list->min_y + 8 * g));
        a_high[g] = _mm256_load_si256((const __m256i *)(list->max_y + 8 * g));
        a_east[g] = _mm256_load_si256((const __m256i *)(list->max_x + 8 * g));
        a_west[g] = _mm256_load_si256((const __m256i *)(list->min_x + 8 * g));
        a_falls[g] = _mm256_load_si256((const __m256i *)(list->falls + 8 * g));
        a_heights[g] = a_ends_even[g] = a_ends_odd[g] = _mm256_setzero_si256();
    }
    const __m256i base = _mm256_set1_epi32(sums->y0);
    const __m256i ones = _mm256_set1_epi32(-1);
    const int64_t y0_2 = 2 * (int64_t)sums->y0;
    for (int32_t j = 0; j < b_count; j++) {
        const edge_t *eb = b_edges[j];
        const edge_head_t *hb = &eb->head;
        const __m256i low = _mm256_set1_epi32(hb->min_y), high = _mm256_set1_epi32(hb->max_y);
        const __m256i west = _mm256_set1_epi32(hb->min_x), east = _mm256_set1_epi32(hb->max_x);
        const __m256i b_falls = _mm256_xor_si256(_mm256_set1_epi32((int32_t)eb->rising - 1), ones);
        uint32_t partly = 0;
        __m256i row_h = _mm256_setzero_si256(), row_e = _mm256_setzero_si256();
        for (int g = 0; g < GROUPS; g++) {
            /* boxes_meeting4 and edges_east4 of eight edges */
            const __m256i meet =
                _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(high, a_low[g]),
                                                  _mm256_cmpgt_epi32(a_high[g], low)),
                                 _mm256_cmpgt_epi32(a_east[g], west));
            const __m256i west_of = _mm256_cmpgt_epi32(east, a_west[g]);
            const __m256i wholly = _mm256_andnot_si256(west_of, meet);
            partly |=
                (uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(west_of, meet)))
                << (8 * g);
            /* QUICK_TRAPEZOID_ADD in every lane, 0 outside the wholly east pairs: h and
             * lo + hi - 2 y0 stay below 2^26 in a common box under QUICK_EXACT_EXTENT. */
            const __m256i lo = _mm256_max_epi32(a_low[g], low);
            const __m256i hi = _mm256_min_epi32(a_high[g], high);
            const __m256i h = _mm256_and_si256(_mm256_sub_epi32(hi, lo), wholly);
            const __m256i f =
                _mm256_add_epi32(_mm256_sub_epi32(lo, base), _mm256_sub_epi32(hi, base));
            const __m256i same = _mm256_xor_si256(a_falls[g], b_falls);
            const __m256i sh = _mm256_sub_epi32(_mm256_xor_si256(h, same), same);
            const __m256i even = _mm256_mul_epi32(sh, f);
            const __m256i odd =
                _mm256_mul_epi32(_mm256_srli_epi64(sh, 32), _mm256_srli_epi64(f, 32));
            a_heights[g] = _mm256_add_epi32(a_heights[g], sh);
            a_ends_even[g] = _mm256_add_epi64(a_ends_even[g], even);
            a_ends_odd[g] = _mm256_add_epi64(a_ends_odd[g], odd);
            row_h = _mm256_add_epi32(row_h, sh);
            row_e = _mm256_add_epi64(row_e, _mm256_add_epi64(even, odd));
            sums->count +=
                __builtin_popcount((uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(wholly)));
        }
        /* The row's own sums, over its lanes. */
        const __m128i h4 =
            _mm_add_epi32(_mm256_castsi256_si128(row_h), _mm256_extracti128_si256(row_h, 1));
        const __m128i h2 = _mm_add_epi32(h4, _mm_shuffle_epi32(h4, 0x4e));
        const __m128i h1 = _mm_add_epi32(h2, _mm_shuffle_epi32(h2, 0xb1));
        const __m128i e2 =
            _mm_add_epi64(_mm256_castsi256_si128(row_e), _mm256_extracti128_si256(row_e, 1));
        int64_t b_heights = (int64_t)_mm_cvtsi128_si32(h1);
        int64_t b_ends = _mm_cvtsi128_si64(_mm_add_epi64(e2, _mm_unpackhi_epi64(e2, e2)));
        quick_partly_pairs<MOVED>(list, partly, eb, y0_2, sums, &b_heights, &b_ends, sum);
        quick_edge_finish(sums, hb, hb->start.x, hb->start.y, 1, b_heights, b_ends, sum);
    }
    alignas(32) int32_t heights[8];
    alignas(32) int64_t ends_even[4], ends_odd[4];
    for (int g = 0; g < GROUPS; g++) {
        _mm256_store_si256((__m256i *)heights, a_heights[g]);
        _mm256_store_si256((__m256i *)ends_even, a_ends_even[g]);
        _mm256_store_si256((__m256i *)ends_odd, a_ends_odd[g]);
        for (int32_t k = 0; k < 8 && 8 * g + k < list->count; k++) {
            sums->a_heights[8 * g + k] += heights[k];
            sums->a_ends[8 * g + k] += (k & 1) ? ends_odd[k >> 1] : ends_even[k >> 1];
        }
    }
}
#endif

static uint32_t quick_ring_meeting(const quick_ring_t *quick, int32_t ox, int32_t oy, int32_t min_y,
                                   int32_t max_y, int32_t min_x);
static uint32_t quick_ring_reaching(const quick_ring_t *quick, int32_t min_y, int32_t max_y,
                                    int32_t max_x);

/* The walk over a's listed edges and the edges of b that meet a's box, those listed in b_quick
 * when it is given (b's edges, in the order of its links). 0 when b has more of them than the
 * walk lists: overlap_walk then takes the pairs when a's ring is given (a_ring at the place of
 * the list), and the walk is not taken otherwise. */
template <int MOVED>
static int quick_walk_listed(quick_list_t *list, const edge_ring_t *a_ring, const edge_ring_t *b,
                             const quick_ring_t *b_quick, quick_sum_t *result)
{
    const int32_t a_count = list->count;
    const int32_t *a_min_y = list->min_y, *a_max_y = list->max_y;
    const int32_t *a_max_x = list->max_x, *a_min_x = list->min_x;
    const int32_t a_box_min_x = list->min_x_box, a_box_min_y = list->min_y_box;
    const int32_t a_box_max_x = list->max_x_box, a_box_max_y = list->max_y_box;
    int32_t b_count = 0;
    const edge_t *b_edges[QUICK_LIST_EDGES];
    quick_trapezoids_t trapezoids;
    for (int32_t i = 0; i < a_count; i++) {
        trapezoids.a_heights[i] = 0;
        trapezoids.a_ends[i] = 0;
    }
    if (b_quick != NULL && b_quick->count >= 0) {
        static_assert(QUICK_RING_EDGES <= QUICK_LIST_EDGES, "a quick ring fits the walk's list");
        uint32_t reaching = quick_ring_reaching(b_quick, a_box_min_y, a_box_max_y, a_box_max_x);
        while (reaching != 0) {
            b_edges[b_count++] = b_quick->edges[__builtin_ctz(reaching)];
            reaching &= reaching - 1;
        }
    } else {
        /* The edges of b that meet a's box, written at the next place and kept by counting them
         * or not. */
        const edge_t *first = b->first_non_horizontal, *e = first;
        do {
            if (b_count == QUICK_LIST_EDGES)
                return a_ring != NULL ? overlap_walk(a_ring, b, result) : 0;
            b_edges[b_count] = e;
            b_count += (e->head.min_y < a_box_max_y) & (a_box_min_y < e->head.max_y) &
                       (e->head.min_x < a_box_max_x);
            e = e->next;
        } while (e != NULL && e != first);
    }
    /* a's edges up to a whole group of eight, the last ones meeting nothing. */
    for (int32_t i = a_count; i < ((a_count + 7) & ~7); i++) {
        list->min_y[i] = INT32_MAX;
        list->max_y[i] = INT32_MIN;
        list->max_x[i] = INT32_MIN;
        list->min_x[i] = INT32_MIN;
        list->falls[i] = 0;
    }
    quick_sum_t sum = *result;
    const int32_t x0 = a_box_min_x < b->min_x ? a_box_min_x : b->min_x;
    const int32_t y0 = a_box_min_y < b->min_y ? a_box_min_y : b->min_y;
    const int64_t width = (int64_t)(a_box_max_x > b->max_x ? a_box_max_x : b->max_x) - x0;
    const int64_t height = (int64_t)(a_box_max_y > b->max_y ? a_box_max_y : b->max_y) - y0;
    const int exact = width < QUICK_EXACT_EXTENT && height < QUICK_EXACT_EXTENT;
    const int64_t y0_2 = 2 * (int64_t)y0;
    trapezoids.x0 = x0;
    trapezoids.y0 = y0;
    trapezoids.count = 0;
    trapezoids.x_part = 0;
#if QUICK_WIDE
    /* Up to sixteen edges of a, which nearly all walks list, go in two vectors at most. */
    const int wide =
        exact && a_count > 0 && a_count <= 16 && quick_walk_wide_rows && quick_wide_available();
    if (wide && a_count <= 8)
        quick_rows_wide<MOVED, 1>(list, b_edges, b_count, &trapezoids, &sum);
    else if (wide)
        quick_rows_wide<MOVED, 2>(list, b_edges, b_count, &trapezoids, &sum);
    for (int32_t j = 0; j < (wide ? 0 : b_count); j++) {
#else
    for (int32_t j = 0; j < b_count; j++) {
#endif
        const edge_t *eb = b_edges[j];
        const edge_head_t *hb = &eb->head;
        /* The edges of a that meet b's edge, wholly east of it or not. */
        uint32_t wholly = 0, partly = 0;
        for (int32_t i = 0; i < a_count; i += 4) {
            const uint32_t meet =
                boxes_meeting4(a_min_y, a_max_y, a_max_x, i, hb->min_y, hb->max_y, hb->min_x);
            const uint32_t east4 = edges_east4(a_min_x, i, hb->max_x);
            wholly |= (meet & east4) << i;
            partly |= (meet & ~east4) << i;
        }
        if (exact) {
            const int32_t b_min_y = hb->min_y, b_max_y = hb->max_y;
            const int64_t b_falling = (int64_t)eb->rising - 1;
            int64_t b_heights = 0, b_ends = 0;
            while (wholly != 0) {
                const int32_t i = __builtin_ctz(wholly);
                wholly &= wholly - 1;
                quick_trapezoid_add(list, i, b_min_y, b_max_y, b_falling, y0_2, &trapezoids,
                                    &b_heights, &b_ends);
            }
            quick_partly_pairs<MOVED>(list, partly, eb, y0_2, &trapezoids, &b_heights, &b_ends,
                                      &sum);
            quick_edge_finish(&trapezoids, hb, hb->start.x, hb->start.y, 1, b_heights, b_ends,
                              &sum);
        } else {
            wholly |= partly;
            while (wholly != 0) {
                const int32_t i = __builtin_ctz(wholly);
                wholly &= wholly - 1;
                edge_head_t moved;
                sum.pair(quick_head<MOVED>(list, i, &moved), list->edges[i]->rising, hb,
                         eb->rising);
            }
        }
    }
    if (exact) {
        for (int32_t i = 0; i < a_count; i++) {
            const edge_head_t *h = &list->edges[i]->head;
            quick_edge_finish(&trapezoids, h, MOVED ? h->start.x + list->ox : h->start.x,
                              MOVED ? h->start.y + list->oy : h->start.y, 0,
                              trapezoids.a_heights[i], trapezoids.a_ends[i], &sum);
        }
        const double x_value = (double)(2 * trapezoids.x_part);
        sum.sum += x_value;
        sum.spread += fabs(x_value) + fabs(sum.sum);
        sum.count += trapezoids.count;
        /* Each trapezoid term is at most 2 (common height) (a's east side - b's west side). */
        const int64_t common = (int64_t)(a_box_max_y < b->max_y ? a_box_max_y : b->max_y) -
                               (a_box_min_y > b->min_y ? a_box_min_y : b->min_y);
        sum.other_terms += 2.0 * (double)trapezoids.count * (double)common *
                           (double)((int64_t)a_box_max_x - b->min_x);
    }
    *result = sum;
    return 1;
}

static int quick_walk(const edge_ring_t *a, const edge_ring_t *b, quick_sum_t *result)
{
    quick_list_t list;
    int32_t a_count = 0;
    /* The edges of a that meet b's box, written at the next place and kept by counting them or
     * not. */
    const edge_t *first = a->first_non_horizontal, *e = first;
    do {
        if (a_count == QUICK_LIST_EDGES)
            return overlap_walk(a, b, result);
        list.min_y[a_count] = e->head.min_y;
        list.max_y[a_count] = e->head.max_y;
        list.max_x[a_count] = e->head.max_x;
        list.min_x[a_count] = e->head.min_x;
        list.falls[a_count] = (int32_t)e->rising - 1;
        list.edges[a_count] = e;
        a_count +=
            (e->head.min_y < b->max_y) & (b->min_y < e->head.max_y) & (b->min_x < e->head.max_x);
        e = e->next;
    } while (e != NULL && e != first);
    list.count = a_count;
    list.ox = list.oy = 0;
    list.min_x_box = a->min_x;
    list.min_y_box = a->min_y;
    list.max_x_box = a->max_x;
    list.max_y_box = a->max_y;
    return quick_walk_listed<0>(&list, a, b, NULL, result);
}

/* Points within 2^30 - 1 of the origin on both axes: differences of coordinates then stay below
 * 2^31, and the sum of two products of two differences below 2^63. */
#define QUICK_COORD_LIMIT ((1 << 30) - 1)

/* 1 when the ring moved by (x, y) lies within QUICK_COORD_LIMIT. */
static int quick_rings_in_range(const edge_ring_t *r, int64_t x = 0, int64_t y = 0)
{
    return r->min_x + x >= -QUICK_COORD_LIMIT && r->max_x + x <= QUICK_COORD_LIMIT &&
           r->min_y + y >= -QUICK_COORD_LIMIT && r->max_y + y <= QUICK_COORD_LIMIT;
}

void quick_ring_build(quick_ring_t *quick, const edge_ring_t *ring)
{
    quick->ring = ring;
    quick->count = 0;
    const edge_t *first = ring->first_non_horizontal, *e = first;
    if (first == NULL)
        return;
    do {
        if (quick->count == QUICK_RING_EDGES) {
            quick->count = -1;
            return;
        }
        const int32_t k = quick->count++;
        quick->min_y[k] = e->head.min_y;
        quick->max_y[k] = e->head.max_y;
        quick->max_x[k] = e->head.max_x;
        quick->min_x[k] = e->head.min_x;
        quick->falls[k] = (int32_t)e->rising - 1;
        quick->edges[k] = e;
        e = e->next;
    } while (e != NULL && e != first);
    /* Up to a whole group of four: the walk masks the lanes past the count. */
    for (int32_t k = quick->count; k < ((quick->count + 3) & ~3); k++) {
        quick->min_y[k] = quick->max_y[k] = quick->max_x[k] = quick->min_x[k] = 0;
        quick->falls[k] = 0;
        quick->edges[k] = NULL;
    }
}

/* Bit k set when edge k of the quick ring, moved by (ox, oy), meets the box: common y-range
 * longer than a point and the box's west side west of the edge's east end. */
static uint32_t quick_ring_meeting(const quick_ring_t *quick, int32_t ox, int32_t oy, int32_t min_y,
                                   int32_t max_y, int32_t min_x)
{
    uint32_t bits = 0;
#if defined(__SSE2__)
    const __m128i x_by = _mm_set1_epi32(ox), y_by = _mm_set1_epi32(oy);
    const __m128i low = _mm_set1_epi32(min_y), high = _mm_set1_epi32(max_y);
    const __m128i west = _mm_set1_epi32(min_x);
    for (int32_t k = 0; k < quick->count; k += 4) {
        const __m128i e_low =
            _mm_add_epi32(_mm_load_si128((const __m128i *)(quick->min_y + k)), y_by);
        const __m128i e_high =
            _mm_add_epi32(_mm_load_si128((const __m128i *)(quick->max_y + k)), y_by);
        const __m128i e_east =
            _mm_add_epi32(_mm_load_si128((const __m128i *)(quick->max_x + k)), x_by);
        const __m128i meet =
            _mm_and_si128(_mm_and_si128(_mm_cmplt_epi32(e_low, high), _mm_cmpgt_epi32(e_high, low)),
                          _mm_cmpgt_epi32(e_east, west));
        bits |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(meet)) << k;
    }
#else
    for (int32_t k = 0; k < quick->count; k++) {
        const int32_t e_low = quick->min_y[k] + oy, e_high = quick->max_y[k] + oy;
        bits |= (uint32_t)((e_low < max_y) & (min_y < e_high) & (min_x < quick->max_x[k] + ox))
                << k;
    }
#endif
    /* The lanes past the count hold no edge. */
    return quick->count == 32 ? bits : bits & ((1u << quick->count) - 1);
}

/* Bit k set when edge k of the quick ring meets the box: common y-range longer than a point and
 * the edge's west end west of the box's east side. */
static uint32_t quick_ring_reaching(const quick_ring_t *quick, int32_t min_y, int32_t max_y,
                                    int32_t max_x)
{
    uint32_t bits = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(min_y), high = _mm_set1_epi32(max_y);
    const __m128i east = _mm_set1_epi32(max_x);
    for (int32_t k = 0; k < quick->count; k += 4) {
        const __m128i e_low = _mm_load_si128((const __m128i *)(quick->min_y + k));
        const __m128i e_high = _mm_load_si128((const __m128i *)(quick->max_y + k));
        const __m128i e_west = _mm_load_si128((const __m128i *)(quick->min_x + k));
        const __m128i meet =
            _mm_and_si128(_mm_and_si128(_mm_cmplt_epi32(e_low, high), _mm_cmpgt_epi32(e_high, low)),
                          _mm_cmplt_epi32(e_west, east));
        bits |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(meet)) << k;
    }
#else
    for (int32_t k = 0; k < quick->count; k++)
        bits |= (uint32_t)((quick->min_y[k] < max_y) & (min_y < quick->max_y[k]) &
                           (quick->min_x[k] < max_x))
                << k;
#endif
    return quick->count == 32 ? bits : bits & ((1u << quick->count) - 1);
}

/* quick_walk for a the quick ring's ring moved by (ox, oy), its edges listed from the quick
 * ring: the walk takes the same pairs in the same order and computes the same terms as on the
 * moved ring, whose points are the ring's plus the offset. The quick ring lists no more edges
 * than the walk holds. */
static int quick_walk_at(const quick_ring_t *quick, int32_t ox, int32_t oy, const edge_ring_t *b,
                         const quick_ring_t *b_quick, quick_sum_t *result)
{
    static_assert(QUICK_RING_EDGES <= QUICK_LIST_EDGES, "a quick ring fits the walk's list");
    static_assert(QUICK_RING_EDGES <= 32, "a quick ring's edges fit a mask");
    quick_list_t list;
    int32_t a_count = 0;
    uint32_t meeting = quick_ring_meeting(quick, ox, oy, b->min_y, b->max_y, b->min_x);
    while (meeting != 0) {
        const int32_t k = __builtin_ctz(meeting);
        meeting &= meeting - 1;
        list.min_y[a_count] = quick->min_y[k] + oy;
        list.max_y[a_count] = quick->max_y[k] + oy;
        list.max_x[a_count] = quick->max_x[k] + ox;
        list.min_x[a_count] = quick->min_x[k] + ox;
        list.falls[a_count] = quick->falls[k];
        list.edges[a_count] = quick->edges[k];
        a_count++;
    }
    list.count = a_count;
    list.ox = ox;
    list.oy = oy;
    list.min_x_box = quick->ring->min_x + ox;
    list.min_y_box = quick->ring->min_y + oy;
    list.max_x_box = quick->ring->max_x + ox;
    list.max_y_box = quick->ring->max_y + oy;
    return quick_walk_listed<1>(&list, NULL, b, b_quick, result);
}

/* The measure from the walk's sum: 1 with *measure set when the sum's bounded distance from the
 * long double sum leaves one answer, else 0. */
static int quick_sum_measure(const quick_sum_t &sum, int shift, int64_t *measure);

int edge_rings_overlap_quick_measure_at(const quick_ring_t *a, int32_t x, int32_t y,
                                        const edge_ring_t *b, const quick_ring_t *b_quick,
                                        int shift, int64_t *measure)
{
    assert(shift >= 0 && shift < 62);
    if (a->count < 0)
        return -1;
    if (a->count == 0 || b->first_non_horizontal == NULL) {
        *measure = 0;
        return 1;
    }
    if (!quick_rings_in_range(a->ring, x, y) || !quick_rings_in_range(b))
        return -1;
    quick_sum_t sum = {0, 0, 0, 0};
    if (!quick_walk_at(a, x, y, b, b_quick != NULL && b_quick->ring == b ? b_quick : NULL, &sum))
        return -1;
    return quick_sum_measure(sum, shift, measure);
}

int edge_rings_overlap_quick_measure(const edge_ring_t *a, const edge_ring_t *b, int shift,
                                     int64_t *measure)
{
    assert(shift >= 0 && shift < 62);
    if (a->first_non_horizontal == NULL || b->first_non_horizontal == NULL) {
        *measure = 0;
        return 1;
    }
    if (!quick_rings_in_range(a) || !quick_rings_in_range(b))
        return 0;
    quick_sum_t sum = {0, 0, 0, 0};
    if (!quick_walk(a, b, &sum))
        return 0;
    return quick_sum_measure(sum, shift, measure);
}

static int quick_sum_measure(const quick_sum_t &sum, int shift, int64_t *measure)
{
    /* With u the unit roundoff, each term is off its exact value by at most 4u |term| (the
     * numerator's conversion, the division, the sum of the two widths, the product by the
     * height), and a crossing term by 3u |term| plus
     * 11u width max|y of b|: 8u for t dy (t's numerator, denominator and quotient, the
     * product), u for adding b's start and 2u for taking the height from an end of the common
     * range, all against magnitudes up to max|y| because the height cancels. Each addition is
     * off by u |partial sum|. The long double walk has the same bound with u = 2^-64, 2^11
     * times smaller, but its partial sums are another order's: each is at most the sum of
     * all |terms|, n of them, which adds 2^-64 n terms. So the two sums differ by at most
     * 2^-53 ((1 + 2^-11) (4 terms + 11 spread + partials) + 2^-11 n terms), second-order
     * terms aside, and with terms <= spread / 4 the bound taken is about 8 times that. The
     * trapezoid terms the walk sums in its own way are not in the spread: its own roundings
     * are, and the long double walk's on those terms, 2^-64 (n + 4) terms, are added with the
     * same margin. */
    const double error = (sum.spread * (1.0 + (double)sum.count * 0x1p-13) +
                          sum.other_terms * (double)(sum.count + 4) * 0x1p-11) *
                         0x1p-50;
    if (!(error < 0x1p40) || !(fabs(sum.sum) < 0x1p49))
        return 0;
    /* The quarter covers the rounding of sum -+ reach below 2^50. */
    const double reach = error + 0.25;
    const int64_t low = quick_measure_band(sum.sum - reach, shift);
    if (low != quick_measure_band(sum.sum + reach, shift))
        return 0;
    *measure = low;
    return 1;
}

int64_t edge_rings_overlap_measure(const edge_ring_t *a, const edge_ring_t *b, int shift)
{
    int64_t measure;
    if (edge_rings_overlap_quick_measure(a, b, shift, &measure))
        return measure;
    return edge_rings_overlap_amount(a, b) >> shift;
}

/* Edge i of an edge array: from its start to the next edge's start. */
static void array_edge(const edge_t *edges, int32_t count, int32_t i, edge_head_t *out)
{
    edge_set_points(out, edges[i].head.start, edges[i + 1 < count ? i + 1 : 0].head.start);
}

int64_t edge_arrays_overlap_area2(const edge_arrays_pair_t *pair)
{
    exact_sum_t sum = {0};
    for (int32_t j = 0; j < pair->b_count; j++) {
        edge_head_t hb;
        array_edge(pair->b, pair->b_count, j, &hb);
        if (hb.min_y == hb.max_y)
            continue;
        const int b_rising = hb.end.y > hb.start.y;
        for (int32_t i = 0; i < pair->a_count; i++) {
            edge_head_t ha;
            array_edge(pair->a, pair->a_count, i, &ha);
            if (ha.min_y == ha.max_y)
                continue;
            if (ha.min_y < hb.max_y && hb.min_y < ha.max_y && hb.min_x < ha.max_x)
                sum.pair(&ha, ha.end.y > ha.start.y, &hb, b_rising);
        }
    }
    return rounded_sum(sum.sum);
}

int32_t edge_x_offset(const edge_head_t *edge, point_t p)
{
    const int64_t dx = edge_head_dx64(edge), dy = edge_head_dy64(edge);
    int64_t x = edge->start.x;
    if (dx != 0 && dy != 0) {
        const double along = (double)((int64_t)p.y - edge->start.y) / (double)dy * (double)dx;
        x += (int64_t)geom_trunc_coord(along);
    }
    return geom_clamp_coord(x - p.x);
}
