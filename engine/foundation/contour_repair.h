/*
 * The hand-over from the vertex filters to the contour fixer, which turns a contour that crosses
 * or touches itself into one simple contour.
 */
#ifndef QRV_CONTOUR_REPAIR_H
#define QRV_CONTOUR_REPAIR_H

#include "geometry_core.h"

typedef struct contour_fixer_t contour_fixer_t;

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

#endif
