/*
 * Contours (polygon_t): filling from the caller's arrays, growth, copies, measures and the
 * transforms that turn a piece into its orientation variants.
 *
 * Storage comes from the C allocation functions and is released with polygon_free; nothing here
 * frees on shrinking. A transformed piece is built in this order: polygon_mirror when a flip is
 * set, polygon_rotate when the angle is not 0, then polygon_update_box.
 */
#ifndef QRV_POLYGON_H
#define QRV_POLYGON_H

#include "geometry_core.h"

/* Zero-fills a contour record (no storage). */
void polygon_init(polygon_t *polygon);

/* Frees the points and zero-fills the record. */
void polygon_free(polygon_t *polygon);

/* ---- Filling and copying ---------------------------------------------------------------------
 * The setters grow the storage to exactly n points when it is smaller, set the count to n and
 * copy; they do not set the box. float and double values are truncated toward zero (values
 * beyond the coordinate range saturate, NaN gives 0). Result 1, or 0 when the storage could not
 * be obtained or n is negative (the contour is then unchanged). */
int polygon_set_from_int_arrays(polygon_t *polygon, int32_t n, const int32_t *xs,
                                const int32_t *ys);
int polygon_set_from_float_arrays(polygon_t *polygon, int32_t n, const float *xs, const float *ys);
int polygon_set_from_double_arrays(polygon_t *polygon, int32_t n, const double *xs,
                                   const double *ys);
/* Interleaved pairs x0, y0, x1, y1, ... */
int polygon_set_from_points(polygon_t *polygon, int32_t n, const int32_t *xy);
int polygon_set_from_float_pairs(polygon_t *polygon, int32_t n, const float *xy);
int polygon_set_from_double_pairs(polygon_t *polygon, int32_t n, const double *xy);

/* Copies n >= 1 points and computes the box in the same pass. Result 1, 0 without storage. */
int polygon_set_points(polygon_t *polygon, int32_t n, const point_t *points);

/* Appends one uninitialised slot and returns it; the caller writes the point, the box is not
 * touched. Capacity starts at 2 and doubles whenever full. NULL when the storage could not
 * grow. */
point_t *polygon_push_point(polygon_t *polygon);

/* When the capacity is below n it becomes the next multiple of step above n,
 * step x (n / step + 1). Result 1, 0 without storage. */
int polygon_reserve(polygon_t *polygon, int32_t n, int32_t step);

/* dst becomes a copy of src (points grown to exactly the count, box copied). When src is empty
 * only dst's count becomes 0. Result 1, 0 without storage. */
int polygon_copy(polygon_t *dst, const polygon_t *src);

/* polygon_reserve to src's count with the given step, then polygon_copy. */
int polygon_copy_reserve(polygon_t *dst, int32_t step, const polygon_t *src);

/* Count and points only; dst's box is left as it was. */
int polygon_copy_points(polygon_t *dst, const polygon_t *src);

/* dst gets the points src[indices[i]] in list order and src's box (not recomputed). Result 0,
 * with dst unchanged, when an index lies outside src, dst is src, or storage runs out. */
int polygon_pick_points(const polygon_t *src, polygon_t *dst, const int32_t *indices, int32_t n);

/* Removes point i, shifting the later points down (nothing for an index outside the contour). */
void polygon_remove_point(polygon_t *polygon, int32_t i);

/* Reverses the point order in place. */
void polygon_reverse(polygon_t *polygon);

/* Grows the contour to exactly one more point when full, moves points i .. count - 1 up by one
 * and writes point at i (0 <= i <= count). Result 1, 0 without storage or for another i. */
int point_list_insert(polygon_t *list, point_t point, int32_t i);

/* ---- Measures ------------------------------------------------------------------------------- */

/* The box from the points; an empty contour keeps its box. */
void polygon_update_box(polygon_t *polygon);

/* Half the sum over the closed contour of (x[i] - x[i+1]) (y[i] + y[i+1]), truncated toward
 * zero: positive counter-clockwise (y up), negative clockwise. */
int64_t polygon_signed_area(const polygon_t *polygon);

/* Orientation from the lowest vertex L (smallest y, then smallest x, the first in index order):
 * 0 when (successor - L) x (predecessor - L) is positive (counter-clockwise), 1 otherwise, also
 * for a collinear or empty contour. */
int polygon_is_clockwise(const polygon_t *polygon);

/* 1 for three points or fewer; 0 as soon as a vertex, taken with its two predecessors, turns
 * counter-clockwise; 1 when none does. */
int polygon_is_convex_cw(const polygon_t *polygon);

/* Sum of the edge lengths of the closed contour; 0 when empty. */
double polygon_perimeter(const polygon_t *polygon);

/* Largest squared distance between two vertices (saturating); 0 for fewer than two. Above a few
 * dozen points it is found on the convex hull by rotating calipers, with exact predicates; when
 * memory for the hull runs out, by the walk over every pair. */
int64_t polygon_max_squared_distance(const polygon_t *polygon);

/* The same by the walk over every pair of vertices (the reference of the tests). */
int64_t polygon_max_squared_distance_all_pairs(const polygon_t *polygon);

/* The convex hull of every difference a[i] - b[j], clockwise from its vertex of least x (then
 * least y), without collinear or repeated vertices, into out (room for na + nb points). Found as
 * the sum of the two hulls, so its time grows with na + nb, not with their product. The caller
 * keeps the differences within the coordinate range; past it the hull's vertices are clamped.
 * Returns its size: 0 when a set is empty, -1 out of memory. */
int32_t points_difference_hull(const point_t *a, int32_t na, const point_t *b, int32_t nb,
                               point_t *out);

/* Fills metrics from the box already set and the measures above; returns the height. A
 * perimeter beyond the 32-bit range saturates. */
int32_t polygon_measure(shape_metrics_t *metrics, const polygon_t *polygon);

/* ---- Transforms ----------------------------------------------------------------------------- */

/* Moves points and box; nothing when both are 0. Coordinates saturate at the 32-bit range. */
void polygon_translate(polygon_t *polygon, int32_t dx, int32_t dy);

/* x' = round_half_away(x cos - y sin + dx), y' = round_half_away(y cos + x sin + dy) with the
 * transform's rotation; the box is not updated. */
void polygon_rotate(const orientation_transform_t *transform, polygon_t *polygon);

/* The same rotation for one point. */
void point_transform(point_t *point, const orientation_transform_t *transform);

/* Call only when flip_x or flip_y is set. Both set: every point becomes
 * (reflect_x - x, reflect_y - y), result 0. One set: that coordinate is mirrored and the point
 * order reversed so that a clockwise contour stays clockwise, result 1. Box not updated. */
int polygon_mirror(polygon_t *polygon, const orientation_transform_t *transform);

/* x' = cx + trunc(sx x) - trunc(sx cx), y' likewise; the box is not updated. */
void polygon_scale_about(int32_t cx, int32_t cy, double sx, double sy, polygon_t *polygon);

/* How polygon_cut_below reads the points: a closed contour, an open chain, or loose points. */
enum { POLYGON_CUT_CLOSED = 0, POLYGON_CUT_OPEN = 1, POLYGON_CUT_POINTS = 2 };

/* Keeps the part on or above the line at `at` of one axis (0 x, 1 y): every run of points below
 * it gives way to the points where the edges into and out of the run cross the line (rounded
 * half away from zero); loose points below it are dropped. A contour or chain that leaves and
 * comes back several times stays one: its kept parts are joined along the line by edges of no
 * width. The box is updated unless nothing is left. Result 1, 0 without storage (the contour is
 * then unchanged). */
int polygon_cut_below(polygon_t *polygon, int axis, int32_t at, int form);
/* The same keeping the part on or below the line. */
int polygon_cut_above(polygon_t *polygon, int axis, int32_t at, int form);

/* Subtracts 360 while above 360 and adds 360 while below -360 (an infinite or NaN angle gives
 * 0). */
double angle_wrap360(double degrees);

#endif
