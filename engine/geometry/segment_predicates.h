/*
 * Segment and point predicates: sides, parallels, crossings of edge heads with exact parameters,
 * distances, corners and point lists.
 *
 * Decisions are exact (see geometry_core.h); a parameter along an edge is a fraction_t that is
 * compared by signs and products and divided only when a point must be produced. Where an
 * operation hands back both parameters of one crossing, the parameter along the second edge B
 * comes first and the parameter along the first edge A last, as in edges_cross_params.
 */
#ifndef QRV_SEGMENT_PREDICATES_H
#define QRV_SEGMENT_PREDICATES_H

#include "geometry_core.h"

/* ---- Sides and parallels -------------------------------------------------------------------- */

/* 1 when both edges are vertical; when a is horizontal, 1 when b is too; otherwise 1 when
 * a.dy b.dx = a.dx b.dy. */
int edge_parallel(const edge_head_t *a, const edge_head_t *b);

/* Direction code 0..7 of a segment: 0 west, 1 south-west, 2 south (also a zero-length
 * segment), 3 south-east, 4 east, 5 north-east, 6 north, 7 north-west (y up). */
int segment_direction_class(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

/* ---- Points on edges ------------------------------------------------------------------------ */

/* t of a point on the edge's line by one coordinate: (p.x - start.x) / dx when dx is not 0, else
 * (p.y - start.y) / dy. */
void point_edge_fraction(point_t p, fraction_t *fraction, const edge_head_t *edge);

/* start + (round_half_away(t dx), round_half_away(t dy)). */
void edge_point_at(const edge_head_t *edge, double t, point_t *out);

/* The start for num = 0, the end for num = den, otherwise edge_point_at with num / den. */
void edge_point_at_fraction(const fraction_t *fraction, const edge_head_t *edge, point_t *out);

/* The point of the segment nearest to p: clamped per axis for a vertical or horizontal segment,
 * otherwise the projection with t = ((p - start) . d) / |d|^2 as an exact fraction, the start for
 * t <= 0, the end for t >= 1, else start + (trunc(t dx), trunc(t dy)) (truncated, not rounded).
 * dx and dy must be end - start; the exact deltas are taken from the points. */
void segment_nearest_point(point_t start, point_t end, int32_t dx, int32_t dy, point_t p,
                           point_t *out);

/* The squared distance from p to that nearest point (saturating). */
int64_t point_segment_distance2(point_t start, point_t end, int32_t dx, int32_t dy, point_t p);

/* ---- Crossings of two edge heads A and B ---------------------------------------------------
 * With den = A.dy B.dx - A.dx B.dy and g = A.start - B.start, the parameter along B is
 * t = (g.x A.dy - g.y A.dx) / den and the parameter along A is s = (g.x B.dy - g.y B.dx) / den.
 * Both are decided exactly; a parameter whose parts exceed 64 bits is stored scaled
 * (fraction_from_wide). */

/* 0 for parallel edges; 0 when t lies outside [0, 1]; otherwise 1 when s lies in [0, 1] (touching
 * at an end counts), else 0. */
int edges_cross_params(fraction_t *t_on_b, const edge_head_t *a, const edge_head_t *b,
                       fraction_t *s_on_a);

/* The two parameters without range test: 1 when the lines cross; for parallel lines 0 when B's
 * start lies on A's line and -1 otherwise (the parameters are then not written). */
int edges_line_params(fraction_t *t_on_b, fraction_t *s_on_a, const edge_head_t *a,
                      const edge_head_t *b);

/* When the lines cross, the point at s on A and the point at t on B are both computed: -2 when
 * they differ by more than 2 in x or in y, or when the crossing lies outside the coordinate
 * range, else 1 with the point on A. Otherwise the answer of edges_line_params. */
int edges_intersection_point(fraction_t *t_on_b, point_t *point, fraction_t *s_on_a,
                             const edge_head_t *a, const edge_head_t *b);

/* 1 when the closed segments share a point (touching included), else 0. */
int segments_intersect(const edge_head_t *a, const edge_head_t *b);

/* 1 when two edges of the contour that share no vertex intersect (touching included); the
 * closing edge takes part only when closed. 0 for two points or fewer. */
int polygon_self_intersects(const polygon_t *contour, int closed);

/* The pairs of edges of the closed contour that share no vertex and intersect (touching and
 * overlapping included), counted up to limit + 1: the count stops there, so a contour that
 * crosses itself everywhere costs little more than one that does not. Edges are swept in the
 * order of their left ends against those still reaching them. -1 when out of memory. */
int32_t polygon_count_self_crossings(const polygon_t *contour, int32_t limit);

/* The acute angle (0 to pi/2 radians) between two crossing segments, measured from the crossing
 * towards the end of each that is not the crossing itself; 0 when edges_intersection_point does
 * not give 1. */
double segments_crossing_angle(const edge_head_t *a, const edge_head_t *b);

/* The line from q towards p meets the line through r and s at q + (num / den)(p - q), with
 * den = (p - q) x (r - s) and num = (r - q) x (r - s), both negated when den is negative. */
void lines_intersection_fraction(point_t p, point_t q, int64_t *den, int64_t *num, point_t r,
                                 point_t s);

/* Cuts segment back to the nearer of its line crossings with first and with second (absolute
 * parameters along segment, first's on a tie; only the other when one is parallel): its end
 * becomes the point at that parameter and its head is updated. A segment parallel to both is
 * left unchanged. */
void segment_clip_nearer_crossing(const edge_head_t *first, edge_head_t *segment,
                                  const edge_head_t *second);

/* ---- Edge heads and corners ----------------------------------------------------------------- */

/* dx, dy = p - q; the start is q moved by distance to the left of (dx, dy), each coordinate
 * rounded half away from zero (exactly by distance for an axis-parallel segment); the end is the
 * start plus dx, dy; the box follows. A zero-length segment is not moved. */
void edge_set_offset(point_t p, edge_head_t *head, point_t q, int32_t distance);

/* Codes 0 to 3 add a to both x values, codes 4 to 7 subtract b; y values copied. */
void segment_shift_x_by_direction(int32_t a, const edge_head_t *segment, edge_head_t *out,
                                  int32_t b);

/* Codes 2 to 5 add a to both y values, codes 0, 1, 6 and 7 subtract b; x values copied. */
void segment_shift_y_by_direction(int32_t a, const edge_head_t *segment, edge_head_t *out,
                                  int32_t b);

/* The bisector of the corner previous-vertex-next: out_start is the vertex; out_point the
 * midpoint of the two points 10000 units along the legs (mirrored through the vertex for a
 * clockwise turn), or, at a straight corner or when that midpoint is the vertex, the vertex plus
 * the first leg turned 90 degrees counter-clockwise. */
void corner_bisector(point_t vertex, point_t *out_start, point_t *out_point, point_t previous,
                     point_t next);

/* The edge head from the vertex to the second point of corner_bisector. */
void edge_set_bisector(point_t next, point_t previous, point_t vertex, edge_head_t *out);

/* ---- Angles --------------------------------------------------------------------------------- */

/* Direction of the vector from a to b in [0, 2 pi): pi/2 or 3 pi/2 when a.x = b.x (3 pi/2 also
 * for a = b), else atan2(a.y - b.y, a.x - b.x) + pi reduced modulo 2 pi. */
double direction_angle(point_t a, point_t b);

/* The acute angle in [0, pi/2] between the rays from o through p and from o through q. */
double rays_acute_angle(point_t o, point_t p, point_t q);

/* ---- Point lists ---------------------------------------------------------------------------- */

/* The first index whose point equals p, -1 when none. */
int32_t point_list_index(const point_t *points, int32_t count, point_t p);

/* The first index with |x - p.x| <= 2 and |y - p.y| <= 2, -1 when none. */
int32_t point_list_find_near(const point_t *points, int32_t count, point_t p);

/* The index with the smallest squared distance to p (the first on ties), -1 for an empty list;
 * distance receives it (INT64_MAX for an empty list). */
int32_t point_list_nearest(point_t p, const point_t *points, int32_t count, int64_t *distance);

/* The point at the given length along the closed contour from point 0. The length is taken
 * modulo the perimeter; a length within 0.001 of a vertex gives that vertex; a zero-perimeter
 * contour gives point 0 and an empty one (0, 0). */
void polygon_point_at_length(const polygon_t *contour, point_t *out, double length);

/* Sorts pointers to edge heads by min_x ascending (order among equal keys not fixed). */
void edge_ptrs_sort_min_x(edge_head_t **pointers, int32_t n);

#endif
