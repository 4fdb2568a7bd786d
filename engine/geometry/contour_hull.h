/*
 * The two vertex lists that a piece outline carries into its preparation: the reflex list (where
 * the outline turns against its own direction) read by the convex decomposition, and the hull
 * list (the outline's vertices on its convex hull, with the hull's area) read by the pocket
 * finder, the hull pockets and the growth-distance rule.
 *
 * Both lists hold 16-bit indices, so they exist only for outlines of at most 32767 points.
 */
#ifndef QRV_CONTOUR_HULL_H
#define QRV_CONTOUR_HULL_H

#include "geometry_core.h"

/* The largest outline whose vertices a 16-bit index list can name. */
#define INDEX_LIST_MAX_POINTS 32767

/* The convex-hull vertices of an outline and the area the pocket percentages are taken
 * against. indices begins with an index_list_t, so the list operations of index_list.h (copy,
 * mirror, rebase) apply to &hull->indices. */
typedef struct hull_list_t {
    index_list_t indices;   /* ascending: contour order from the lowest index */
    int64_t reference_area; /* the hull's area in squared micrometres, never below 1 */
} hull_list_t;

/* Frees the indices and zero-fills the record. */
void hull_list_free(hull_list_t *hull);

/* Fills reflex with the indices, in increasing order, of the vertices of a clockwise outline at
 * which it turns counter-clockwise (point_turn of previous, vertex, next gives 2). A vertex where
 * the outline runs straight on, or doubles back, is not reflex. Result 1; 0, with the list
 * emptied, for an outline of more than INDEX_LIST_MAX_POINTS points or when the storage could
 * not be obtained. */
int contour_reflex_list(const polygon_t *contour, index_list_t *reflex);

/* Fills hull with the indices, in increasing order, of every outline vertex that lies on the
 * boundary of the outline's convex hull: its corners and the vertices lying on a hull side
 * between two corners, so that a convex outline lists all of its vertices. The corners come from
 * Melkman's hull of a simple polyline (linear time); the outline must be simple, of either
 * orientation. The reference area is the hull's area (128-bit shoelace, halved and truncated,
 * saturating), raised to 1 when it is 0 so that it can always serve as a denominator. An outline
 * of fewer than three points lists all of them. Result 1; 0, with the list emptied and the area
 * 1, for an outline of more than INDEX_LIST_MAX_POINTS points or when the storage could not be
 * obtained. */
int contour_hull_list(const polygon_t *contour, hull_list_t *hull);

/* 1 when every entry of the list lies in 0..n - 1 and the entries increase strictly: the form in
 * which the decomposition and the splitter accept a reflex list. */
int reflex_list_fits(const int16_t *items, int32_t count, int32_t n);

/* Turns count entries left by k in place (entry k becomes entry 0), 0 <= k <= count. */
void index_items_rotate(int16_t *items, int32_t count, int32_t k);

#endif
