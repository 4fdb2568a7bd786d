/*
 * The hand-over from the vertex filters to the contour fixer, which turns a contour that crosses
 * or touches itself into one simple contour.
 */
#ifndef QRV_CONTOUR_REPAIR_H
#define QRV_CONTOUR_REPAIR_H

#include "geometry_core.h"

typedef struct contour_fixer_t contour_fixer_t;
typedef struct vertex_filter_t vertex_filter_t;

/* The six switches of the fixer, in this order. Every caller passes
 * {closed flag, 0, 1, 0, 0, side}. */
typedef struct contour_fixer_options_t {
    int32_t closed;
    int32_t normalise;
    int32_t repeat_filters;
    int32_t collect_loops;
    int32_t track_sources;
    int32_t side;
} contour_fixer_options_t;

/* Copies the options into the fixer: closed as given; normalise only for a closed contour;
 * repeat filters as given; collect loops only on side 2; track sources only without collect
 * loops; side as given (any value but 1 means 2). */
void contour_fixer_set_options(contour_fixer_t *fixer, const contour_fixer_options_t *options);

/* Sets the fixer's options, loads contour into it and runs it. Result 1 when the fixer changed
 * the contour: *result then points to the repaired contour (owned by the fixer, box set, valid
 * until the fixer's next use). Result 0 when there was nothing to repair, when the repair failed
 * (the fixer's failed flag is then set) or when there is no fixer: *result is NULL. */
int contour_repair_self_crossings(contour_fixer_t *fixer, const contour_fixer_options_t *options,
                                  const polygon_t *contour, polygon_t **result);

/* The fixer options of every outline repair: {closed, 0, 1, 0, 0, side}. */
void outline_fixer_options(contour_fixer_options_t *options, int32_t closed, int32_t side);

/* ---- The filtering that ends in a repair check (the filters of vertex_filters.h, then the
 * fixer). ---- */

/* Repeats { close filter with threshold, compacting when it marked; angle filter with tolerance }
 * until the angle filter removes nothing. With keep set, the input is saved first, and when the
 * repair check answers 0 the degenerate vertices of the restored input are removed instead. The
 * box is recomputed when the count changed. */
void contour_filter_vertices(polygon_t *contour, vertex_filter_t *filter, int32_t closed,
                             int64_t threshold, int32_t keep, double tolerance);

/* Runs the contour fixer on the filtered contour (options {closed, 0, 1, 0, 0, 2}). Nothing to
 * repair: 1. Otherwise the repaired contour goes through vertex_filter_take_repair. */
int vertex_filter_check_repair(vertex_filter_t *filter);

/* Takes a repaired version of the filtered contour: its degenerate vertices are removed; when it
 * still has more than two points and the smaller of the two absolute areas (filtered contour and
 * repair) is at least 0.98 of the larger, it replaces the contour (answer 1); otherwise the saved
 * input replaces the contour (answer 0). repaired is changed. */
int vertex_filter_take_repair(vertex_filter_t *filter, polygon_t *repaired);

#endif
