/*
 * Small exact queries on a contour held as a chain set: the crossing points of two chain edges
 * with their positions along both edges, which contour edges meet a box, the nearest edge to a
 * point, the distance to the contour along one axis, and squared distances from a point to a
 * segment with the nearest position as a fraction. The plain crossings of an edge pair and the
 * tolerance test of a contact band sit one level down, in chain_edge_crossings.h (included
 * here), where the chain set itself can use them.
 *
 * Contour edge index: the edge from contour point k to point k + 1 (the last edge closes the
 * contour) has index k. A chain edge of a forward chain that starts at point k is contour edge k;
 * one of a backward chain that starts at point k is contour edge k - 1, or the last edge when
 * k = 0.
 */
#ifndef QRV_CHAIN_QUERIES_H
#define QRV_CHAIN_QUERIES_H

#include "chain_edge_crossings.h"
#include "chain_set.h"
#include "clib_int_array.h"
#include "pair_shape_records.h"

/* An edge head with its squared length (set only when dx and dy are both non-zero, else 0):
 * the segment record of the offset and pattern-line searches. */
typedef struct offset_edge_sq_t {
    edge_head_t head;
    int64_t squared_length;
} offset_edge_sq_t;

/* One crossing point of two chain edges with its position along each as a fraction (0/1 at the
 * edge's start, which for a chain edge is its end with the smaller x, 1/1 at its end). */
typedef struct chain_crossing_t {
    point_t point;   /* exact when it is a vertex, else truncated toward zero */
    fraction_t on_a; /* along the first edge */
    fraction_t on_b; /* along the second edge */
} chain_crossing_t;

/* ---- Edge-pair crossings --------------------------------------------------------------------
 * Edge kinds: vertical (dx = 0, a zero-length edge included), horizontal (dy = 0), sloped. */

/* The crossings of two chain edges with their positions: 0, 1 or 2 points written to out (two
 * for a collinear overlap: its two ends, ordered along a). Positions are exact: a crossing inside
 * both edges keeps the exact parameters, an overlap end that is a vertex gives 0/1 or 1/1 on its
 * own edge. */
int chain_edges_cross_fractions(const chain_edge_t *a, const chain_edge_t *b,
                                chain_crossing_t out[2]);

/* ---- Chain-set queries ---------------------------------------------------------------------- */

/* The contour edge index of a chain edge (see the header comment). */
int32_t chain_set_contour_edge(const chain_set_t *set, const chain_t *chain,
                               const chain_edge_t *edge);

/* Appends to list the contour edge index of every edge that meets the closed box
 * [box_min, box_max]. A list that cannot grow leaves its items NULL (see clib_int_array.h). */
void chain_set_box_hits(const chain_set_t *set, point_t box_min, point_t box_max,
                        clib_int_array_t *list);

/* The contour edge index of the edge nearest to p (the first found on a tie), -1 when the set
 * has no edge; *distance receives the distance (1e30 when there is none). The search looks in a
 * window around p that shrinks with every better edge and is widened until it holds an edge, so
 * the nearest edge is always found. */
int32_t chain_set_nearest_edge(const chain_set_t *set, point_t p, double *distance);

/* The contour edge nearest to p along one axis: horizontal set, along x at p's height (a
 * horizontal edge on that line holding p.x answers 0 at once); horizontal clear, along y at
 * p's x (a vertical edge on that line holding p.y answers 0 at once). *distance receives the
 * distance, 1e30 with result 0 when no edge reaches the line. */
int32_t chain_set_axis_distance(const chain_set_t *set, point_t p, double *distance,
                                int horizontal);

/* Point index of the start of the first chain edge (chains in min_x order, edges in x order)
 * that the segment crosses strictly inside itself (at a position along the segment that is
 * neither 0 nor 1, for either point of a collinear overlap); -1 when none. The segment is a chain
 * edge in the set's frame. */
int32_t chain_set_first_crossing_edge(const chain_set_t *set, const chain_edge_t *segment);

/* 1 when every chain of the set lies within the coordinates for which
 * chain_set_first_crossing_edge tests in 64 bits (below 2^30 in magnitude): then every probe
 * between two points of the set takes that path. */
int chain_set_probes_narrow(const chain_set_t *set);

/* ---- Segments and points -------------------------------------------------------------------- */

/* Squared distance from p to the chain edge: |p - a|^2 when (p - a) . d <= 0, |p - a - d|^2 when
 * (p - a - d) . d >= 0, else cross(d, p - a)^2 / |d|^2, in extended precision. */
long double segment_point_distance_sq(const chain_edge_t *edge, point_t p);

/* Squared distance (saturating) from p to the point of the segment a..b at *fraction: taken as
 * it is when 0 < t < 1 (numerator not 0, both parts of one sign, |num| < |den|), else clamped
 * in place to 0/1 (a zero numerator or parts of different signs) or 1/1. */
int64_t segment_project_point(fraction_t *fraction, point_t a, point_t b, point_t p);

/* Fills the edge head from a to b and its squared length. */
void offset_edge_set(offset_edge_sq_t *edge, point_t a, point_t b);

/* Squared distance from p to the edge and, when fraction is not NULL, the nearest position on
 * it. A zero-length edge gives the distance to its start at 0/1. */
int64_t offset_edge_distance_sq(fraction_t *fraction, const offset_edge_sq_t *edge, point_t p);

/* 1 when the segment meets the closed box [box_min, box_max]. */
int segment_meets_box(const chain_edge_t *edge, point_t box_min, point_t box_max);

/* ---- Pair shapes and their holes ------------------------------------------------------------ */

/* 1 when (x, y) lies near the shape's outline or one of its hole contours in the sense of
 * chain_set_point_near. */
int shape_near_point(int32_t distance, const nfp_shape_t *shape, int32_t x, int32_t y);

/* 1 when (x, y) lies strictly inside the box of one of the holes grown by distance and near
 * its contour in the sense of chain_set_point_near. */
int contours_near_point(const nfp_hole_t *holes, int32_t count, int32_t distance, int32_t x,
                        int32_t y);

/* 1 when (x, y) lies in the closed margin box of a hole and chain_set_classify_point puts it
 * inside that hole or near its boundary. */
int point_in_any_hole(const nfp_hole_t *holes, int32_t count, chain_scratch_t *scratch, int32_t x,
                      int32_t y);

#endif
