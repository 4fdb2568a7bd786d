/*
 * Vertex filters: thinning of outlines that arrive with duplicated points, runs of collinear
 * points, tiny zig-zags and points too close together.
 *
 * Every filter first marks vertices (judging each against its neighbours as they stood before
 * the pass, or against the last kept vertex where stated) and then compacts the contour in one
 * pass. No filter leaves a closed contour with fewer than 3 points or an open one with fewer
 * than 2: when a pass would, the vertices that stand out most are kept. The tests are exact
 * except the angle filter's.
 */
#ifndef QRV_VERTEX_FILTERS_H
#define QRV_VERTEX_FILTERS_H

#include "geometry_core.h"

/* The fixer that a filter works for or repairs with (contour_repair.h). */
typedef struct contour_fixer_t contour_fixer_t;

typedef struct vertex_filter_t {
    polygon_t *contour; /* the contour being filtered, not owned */
    int32_t closed;     /* 1 closed contour, 0 open polyline */
    point_t *scratch;   /* capacity entries */
    int32_t *marks;     /* one per vertex, 1 = remove; capacity entries */
    int32_t capacity;
    int32_t marked;                /* marks set by the last collinear pass */
    polygon_t saved;               /* the input, taken before filtering when asked to keep it */
    contour_fixer_t *owner;        /* the fixer this filter works for, or NULL */
    contour_fixer_t *repair_fixer; /* the fixer used by vertex_filter_check_repair, or NULL */
} vertex_filter_t;

/* Zero-fills a filter (no contour, no buffers). */
void vertex_filter_init(vertex_filter_t *filter);

/* Frees the buffers and the saved copy and zero-fills the filter (the fixers are not owned). */
void vertex_filter_free(vertex_filter_t *filter);

/* When the capacity is below n, both buffers grow to the next multiple of 16 above n. Result 1,
 * 0 when the storage could not grow. */
int vertex_filter_reserve16(int32_t n, vertex_filter_t *filter);

/* Marks every vertex exactly collinear with its two neighbours (all vertices of a closed
 * contour, all but the two ends of an open one; a vertex where the contour doubles back counts).
 * When every vertex was marked, the first and the last are kept, and on a closed contour also the
 * vertex farthest from the first. Returns the marked count (also left in filter->marked); 0 for
 * fewer than three points. Does not compact. */
int32_t vertices_remove_collinear(vertex_filter_t *filter);

/* Marks vertices within the threshold (a squared distance) of the last kept vertex, walking once
 * round from the first vertex that lies farther than the threshold from its predecessor (from
 * vertex 1 on an open polyline, whose vertex 0 is always kept). At most count - 3 vertices of a
 * closed contour and count - 2 of an open one are marked. Returns 1 when a vertex was marked.
 * Does not compact. */
int vertices_remove_close(vertex_filter_t *filter, int64_t threshold);

/* Removes vertices whose outline deflects by at most tolerance radians, judged against their
 * neighbours as they stand before each pass, repeating while a pass removes anything; a pass
 * never removes two neighbouring vertices, so a gentle arc keeps its sag. The two ends of an open
 * polyline are kept. Returns 1 when anything was removed; 0 for fewer than three
 * points. */
int vertices_remove_straight(vertex_filter_t *filter, double tolerance);

/* Starting from a copy of marks (or none when NULL), walks the closed contour from vertex 1 round
 * to vertex 0, marking each unmarked vertex exactly collinear with the previous kept vertex and
 * the next unmarked one; vertex 0 last, against the last and the first unmarked vertex. Compacts
 * when any mark is set. The filter takes contour as its contour. */
void vertices_remove_collinear_chained(vertex_filter_t *filter, polygon_t *contour,
                                       const int32_t *marks);

/* Drops the marked vertices, keeping the order of the others. The box is not updated. */
void vertex_filter_compact(vertex_filter_t *filter);

/* Repeats until a pass marks nothing: mark every vertex where the turn from its previous to its
 * next neighbour is counter-clockwise or straight, then compact. A clockwise contour becomes
 * convex; a counter-clockwise or flat one may become empty. The box is not updated. */
void polygon_convexify(vertex_filter_t *filter, polygon_t *contour);

/* Moves the first k points to the end (point k becomes point 0), through the scratch buffer.
 * Result 1, 0 when the scratch could not grow or k is outside 0..count. */
int point_array_rotate_start(polygon_t *points, vertex_filter_t *filter, int32_t k);

/* Repeats { exact duplicates (close filter with threshold 0), compacting when it marked;
 * collinear pass, compacting } until the collinear pass marks nothing. The box is not updated. */
void contour_remove_degenerate(polygon_t *contour, vertex_filter_t *filter, int32_t closed);

#endif
