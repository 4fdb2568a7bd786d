/*
 * The area common to two contours held as edges: the measure behind the overlap evaluation of
 * the nesting runs and the pocket-fit scores of the pair shapes.
 *
 * The common area of two clockwise contours is the integral over y of the length common to their
 * horizontal cross-sections. A cross-section is a set of intervals, each bounded by a rising edge
 * on the west and a falling edge on the east, and for intervals [a1, a2] and [b1, b2] the common
 * length is (a2 - b1)+ - (a1 - b1)+ - (a2 - b2)+ + (a1 - b2)+. So the doubled area is a sum over
 * pairs (edge a of A, edge b of B) of the doubled integral of (x_a(y) - x_b(y))+ over their
 * common y-range, counted positive when one edge rises and the other falls and negative when
 * both rise or both fall. Each integral is a trapezoid, or a triangle when the edges cross.
 *
 * Which case applies, and on which side of a crossing the triangle lies, is decided exactly;
 * the widths and the crossing height are rational, and are taken in long double without
 * truncation, so the result stays within one unit of the true area however many edges cross.
 */
#ifndef QRV_EDGE_RING_OVERLAP_H
#define QRV_EDGE_RING_OVERLAP_H

#include "geometry_core.h"

/* Two contours as plain edge arrays: only the start points are read, each edge ending at the
 * next edge's start (the last at the first). Horizontal edges may be present. */
typedef struct edge_arrays_pair_t {
    const edge_t *a;
    int32_t a_count;
    const edge_t *b;
    int32_t b_count;
} edge_arrays_pair_t;

/* The area common to the two contours (squared micrometres, truncated), 0 when they do not
 * overlap or only touch. Both rings must be clockwise, derived by edge_ring_update and already
 * at their relative position. The overlap evaluation scales the result by 2^-20. */
int64_t edge_rings_overlap_amount(const edge_ring_t *a, const edge_ring_t *b);

/* edge_rings_overlap_amount(a, b) >> shift (0 <= shift < 62), the scale the overlap
 * evaluation takes. */
int64_t edge_rings_overlap_measure(const edge_ring_t *a, const edge_ring_t *b, int shift);

/* The same measure from a walk in double, without the long double one: 1 with *measure set when
 * the double sum's bounded distance from the long double sum leaves one answer, 0 when it does
 * not (the sum lies close to a step of the measure or beyond 2^49) or the walk is not taken (a
 * ring reaches 2^30 or more from the origin, or has more than 512 edges that meet the other's
 * box). */
int edge_rings_overlap_quick_measure(const edge_ring_t *a, const edge_ring_t *b, int shift,
                                     int64_t *measure);

/* A ring's non-horizontal edges in ring order with their boxes, for measures of the ring moved to
 * many places: edge_rings_overlap_quick_measure_at lists the edges from here, at an offset,
 * instead of following the links of a ring moved there. The ring must stay as it was built. */
#define QUICK_RING_EDGES 32

typedef struct quick_ring_t {
    const edge_ring_t *ring;
    int32_t count; /* of the edges; -1 for a ring with more than QUICK_RING_EDGES */
    alignas(16) int32_t min_y[QUICK_RING_EDGES];
    alignas(16) int32_t max_y[QUICK_RING_EDGES];
    alignas(16) int32_t max_x[QUICK_RING_EDGES];
    alignas(16) int32_t min_x[QUICK_RING_EDGES];
    int32_t falls[QUICK_RING_EDGES]; /* -1 for a falling edge, else 0 */
    const edge_t *edges[QUICK_RING_EDGES];
} quick_ring_t;

/* Lists the ring's edges in `quick`, which then refers to the ring. */
void quick_ring_build(quick_ring_t *quick, const edge_ring_t *ring);

/* edge_rings_overlap_quick_measure with a the quick ring's ring moved by (x, y) (its points plus
 * (x, y), where they stay in the 32-bit range), the same answer from the same walk; b's edges are
 * listed from b_quick when it is given and lists b. 1 with *measure set, 0 where the walk
 * declines (edge_rings_overlap_quick_measure on the moved ring declines too), -1 where it is not
 * taken: a ring with more edges than the quick ring lists, b with more edges meeting a's box
 * than the walk lists (where the moved ring's walk takes the pairs one by one), a place out of
 * the walk's reach. */
int edge_rings_overlap_quick_measure_at(const quick_ring_t *a, int32_t x, int32_t y,
                                        const edge_ring_t *b, const quick_ring_t *b_quick,
                                        int shift, int64_t *measure);

/* 1 (the default) lets the double walk take its rows eight edges to a vector where the processor
 * has such vectors; 0 keeps it to four, for tests that compare the two. */
extern int quick_walk_wide_rows;

/* Twice the area common to the two contours of the record (rounded to an integer), 0 when it is
 * not positive. Both contours must be clockwise. */
int64_t edge_arrays_overlap_area2(const edge_arrays_pair_t *pair);

/* x on the edge's line at p's height minus p's x:
 * start.x + trunc((p.y - start.y) / dy x dx) - p.x in floating point, or start.x - p.x for a
 * vertical edge; a horizontal edge gives start.x - p.x as well. */
int32_t edge_x_offset(const edge_head_t *edge, point_t p);

#endif
