/*
 * The shape index: contour records keyed by width, height, diameter and area, so that the
 * search for an equal contour tests only records whose four measures lie near the reference's
 * instead of every record.
 *
 * Four nested range levels of 30 buckets each (plus one slot below and one above the range):
 * width (32-bit keys) -> height (32-bit) -> diameter (32-bit) -> area (64-bit) -> a list of
 * ids. Only the top level exists after setup; the deeper ones are made by the inserts that need
 * them. A key outside a level's range goes to its first or last slot, so nothing is ever lost;
 * such a record is merely tested more often.
 */
#ifndef QRV_SHAPE_INDEX_H
#define QRV_SHAPE_INDEX_H

#include <stdint.h>

#include "clib_bucket_level.h"
#include "engine_params.h"
#include "geometry_core.h"
#include "import_state.h"

struct model_t;
struct model_contour_t;

/* Buckets of every level. */
#define SHAPE_INDEX_BUCKETS 30

/* Where the walk stands: the current and the last slot of each level (width, height, diameter,
 * area) and the next entry of the current id list. */
typedef struct shape_index_iter_t {
    const shape_metrics_t *reference;
    int32_t slot[4];
    int32_t end[4];
    int32_t entry;
} shape_index_iter_t;

typedef struct shape_index_t {
    clib_bucket_level_t top; /* kind 0 while the index has no range (nothing to index) */
    int32_t tolerance;       /* 2 d + 1 */
    int32_t width_low;
    int32_t height_low;
    int32_t extent_high; /* high end of the width and the height ranges */
    int32_t diameter_low;
    int32_t diameter_high;
    int64_t area_low;
    int64_t area_high;
    struct model_t *model;               /* links, not owned */
    const overlap_parameters_t *overlap; /* null: the default tolerances */
    shape_index_iter_t iter;
} shape_index_t;

/* Sizes of the pieces the index is built for: every contour used by a stencil's construction. */
typedef struct piece_size_stats_t {
    int32_t count; /* constructions seen; the rest is meaningless while 0 */
    int32_t min_width;
    int32_t min_height;
    int64_t max_squared_diagonal; /* width^2 + height^2 */
    double min_diameter;
    double max_diameter;
    int64_t min_area;
    int64_t max_area;
} piece_size_stats_t;

/* Gathers the sizes over every construction of every instance shape of every instance of every
 * imported stencil, from the role-0 contour record of the construction's shape. Constructions
 * whose shape has no such record are skipped. */
void pieces_size_statistics(const import_state_t *state, const struct model_t *model,
                            piece_size_stats_t *stats);

/* Frees every level and zero-fills the ranges; the links stay. The index is then empty. */
void shape_index_clear(shape_index_t *index);

/* Clears the index, sizes it from the model's stencil pieces and creates the top level.
 * Without any stencil construction there is no top level: inserts are skipped and every walk is
 * empty. Returns QRV_OK or QRV_OUT_OF_MEMORY. */
int32_t shape_index_setup(shape_index_t *index);

/* Adds id under its measures, creating the levels on the way. Returns QRV_OK (also when the
 * index has no top level), or QRV_OUT_OF_MEMORY. */
int32_t shape_index_insert(shape_index_t *index, const shape_metrics_t *measures, int32_t id);

/* Positions the walk on the first non-empty id list among the slots within the tolerance of
 * the reference's measures (width and height +-tolerance, diameter from trunc - tolerance to
 * round + tolerance, area from trunc(0.95 A) - 1 to trunc(1.05 A) + 1). Returns 1 when
 * positioned, 0 when there is no candidate. The reference must outlive the walk. Candidates
 * are visited depth first in slot order, each list in insertion order. */
int shape_index_iter_begin(shape_index_t *index, const shape_metrics_t *reference);

/* The id the walk stands on; call only after a step that answered 1. */
int32_t shape_index_iter_id(const shape_index_t *index);

/* Steps to the next id of the walk: 1 when there is one, 0 at the end. */
int shape_index_iter_next(shape_index_t *index);

/* The four steps of the walk: to the next id list of the current area level, the next area
 * level of the current diameter level, the next diameter level of the current height level and
 * the next height level of the width range. Each moves the slot of the level that holds what it
 * steps to, and when that level is exhausted calls the step above. 1 when positioned on the
 * first entry of a non-empty list, 0 at the end of the walk. */
int shape_index_iter_next_leaf(shape_index_t *index);
int shape_index_iter_next_area(shape_index_t *index);
int shape_index_iter_next_diameter(shape_index_t *index);
int shape_index_iter_next_height(shape_index_t *index);

/* The first record in walk order equal to record (model_contours_equal with the overlap
 * tolerances); -1 when none, MODEL_NO_MEMORY when an edge table could not be made. */
int32_t shape_index_find_equal(shape_index_t *index, struct model_contour_t *record);

/* The slot of a 64-bit level that takes value; -1 for a level without a range block. */
int32_t bucket_level_find_slot64(const clib_bucket_level_t *level, int64_t value);

#endif
