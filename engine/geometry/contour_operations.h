/*
 * Contour operations that are neither filters, chains nor decompositions: the comparison of two
 * contours, extreme vertices, spans of a contour (extracting one, its area, its deviation from
 * its chord), nearest points and first crossings along a run of edges, the area left of a
 * vertical line, sorted edge heads, and lists of contours.
 *
 * A span from one vertex index to another wraps past the contour's end when the second index is
 * the smaller; a run of edges never wraps (see the runs below).
 */
#ifndef QRV_CONTOUR_OPERATIONS_H
#define QRV_CONTOUR_OPERATIONS_H

#include "geometry_core.h"

/* An array of contours with exactly count records. */
typedef struct polygon_list_t {
    polygon_t *items;
    int32_t count;
} polygon_list_t;

/* An edge-head array and an int array sharing one count. */
typedef struct edge_head_buffers_t {
    edge_head_t *heads;
    int32_t *values;
    int32_t count;
} edge_head_buffers_t;

/* ---- Comparing contours ------------------------------------------------------------------- */

/* 1 when the two contours coincide vertex by vertex within tolerance once b is moved so that
 * its box centre falls on a's: with dx = ((a.max_x + a.min_x) - (b.max_x + b.min_x)) >> 1 and
 * dy likewise, vertices p of a and q of b match when |q.x + dx - p.x| <= tolerance and
 * |q.y + dy - p.y| <= tolerance. Both boxes must be set.
 *
 * With from_first_match set, b is read from its first vertex that matches a's vertex 0. Without
 * it, b's vertex 0 must match a's vertex 0 (b is then read forwards), or else b's last vertex
 * (b is then read backwards, so a contour matches its own reverse); otherwise the answer is 0.
 * Neither contour is changed, so a shared contour may be compared from several threads. 0 when
 * the point counts differ or the contours are empty. */
int contours_match(const polygon_t *a, const polygon_t *b, int from_first_match, int32_t tolerance);

/* ---- Extreme vertices and spans ----------------------------------------------------------- */

/* lowest: the smallest y, among equal y the smallest x; highest: the largest y, among equal y
 * the largest x; the first found wins full ties. Both 0 for an empty contour. */
void polygon_extreme_y_indices(const polygon_t *contour, int32_t *lowest, int32_t *highest);

/* dst becomes a span of src closed by four points on the box corners p (lower) and q (upper).
 * With flag set the span runs from src[i] backwards to src[j], followed by (src[j].x, q.y),
 * (q.x, q.y), (q.x, p.y), (src[i].x, p.y); without it from src[j] backwards to src[i], followed
 * by (src[i].x, p.y), (p.x, p.y), (p.x, q.y), (src[j].x, q.y). Called with the lowest and the
 * highest vertex, the two flags give the regions of the box on either side of the contour's path
 * between them. The box is set. Result 1; 0 without storage or with an index outside src. */
int polygon_extract_span(polygon_t *dst, const polygon_t *src, int32_t i, int32_t j, point_t p,
                         point_t q, int flag);

/* The area of the part of the contour left of the vertical line x = a (truncated, never
 * negative): the contour's absolute area when it lies wholly left of the line, 0 when it lies
 * right of it. */
int64_t polygon_area_left_of(const polygon_t *contour, int32_t a);

/* The absolute area of the polygon made of the vertices from index `from` to index `to` (wrapping)
 * closed by the chord; the whole contour's absolute area when from equals to. */
int64_t polygon_span_area(int32_t to, const polygon_t *contour, int32_t from);

/* The largest distance (truncated) of the vertices from `from` to `to` (inclusive, wrapping) to
 * the right of the directed chord from vertex `from` to vertex `to`; 0 when none lies to its
 * right or when from equals to. When the chord has no length the distances are taken to its
 * point. */
int64_t polygon_span_max_deviation(int32_t from, int32_t to, const polygon_t *contour);

/* ---- Runs of edges -------------------------------------------------------------------------
 * A run visits the edges (k, k + 1) for k = from, from + step, ... while k has not passed to:
 * k <= to for a positive step, k >= to for a negative one; both ends are included. The edge from
 * the last vertex leads to vertex 0. A step of 0 or a k outside the contour ends the run. */

/* The point of the run nearest to p (segment_nearest_point on each edge) into *point and the
 * edge's k into *index; a later edge replaces an earlier one at equal distance. Result 1; 0 for
 * an empty run (the outputs are then not written). */
int contour_run_nearest_point(const polygon_t *contour, int32_t from, int32_t to, int32_t step,
                              point_t p, int32_t *index, point_t *point);

/* The first edge of the run that the line of the given edge crosses at a parameter in [0, 1)
 * along the run's edge (the parameter along the given edge is not restricted): its k into *index
 * and the crossing into *point (edge_point_at_fraction). Result 1; 0 when no edge qualifies. */
int contour_run_first_line_crossing(const polygon_t *contour, int32_t from, int32_t to,
                                    int32_t step, const edge_head_t *line, int32_t *index,
                                    point_t *point);

/* ---- Edge heads and lists ------------------------------------------------------------------ */

/* heads[k] becomes the edge from vertex k to vertex k + 1 (the last to vertex 0) and pointers
 * the heads sorted by min_x (edge_ptrs_sort_min_x). Both arrays hold the contour's count. */
void edge_heads_build_sorted(edge_head_t *heads, const polygon_t *contour, edge_head_t **pointers);

/* The list holds exactly n contours: new records are zeroed, dropped ones freed. Result 1, 0
 * without storage or for a negative n (the list is then unchanged). */
int polygon_list_resize(int32_t n, polygon_list_t *list);

/* Frees every contour's points, then the array, and zero-fills the list. */
void polygon_list_free(polygon_list_t *list);

/* Both arrays to exactly n entries (freed at 0). Result 1, 0 without storage or for a negative n
 * (the count is then unchanged, and either array may already have its new size). */
int edge_head_array_resize(int32_t n, edge_head_buffers_t *buffers);

/* Frees both arrays and zero-fills the record. */
void edge_head_buffers_free(edge_head_buffers_t *buffers);

#endif
