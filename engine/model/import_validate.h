/*
 * Validation of a closed import: the structural and geometry checks that choose the error
 * text, the formula ids of instance shapes and fabrics with the matrix of combination-formula
 * texts, and the angle option. end_import runs it once, before anything is built from the
 * import.
 */
#ifndef QRV_IMPORT_VALIDATE_H
#define QRV_IMPORT_VALIDATE_H

#include <stdint.h>

#include "import_state.h"

struct cluster_grouping_t;
struct result_t;

/* Error indexes that validation chooses (the texts are the engine's error table). */
enum {
    IMPORT_ERROR_NONE = 0,
    IMPORT_ERROR_OVERLAP_VALUES = 2,
    IMPORT_ERROR_MARKER_WIDTH = 3,
    IMPORT_ERROR_MARKER_LENGTH = 4,
    IMPORT_ERROR_NO_SHAPE = 5,
    IMPORT_ERROR_FABRIC_EMPTY = 6,
    IMPORT_ERROR_FABRIC_REPEAT = 7,
    IMPORT_ERROR_FABRIC_SHAPE = 8,
    IMPORT_ERROR_FABRIC_LAYER = 10,
    IMPORT_ERROR_STENCIL_EMPTY = 11,
    IMPORT_ERROR_INSTANCE_EMPTY = 12,
    IMPORT_ERROR_INSTANCE_SHAPE_EMPTY = 13,
    IMPORT_ERROR_INSTANCE_SHAPE_SHAPE = 14,
    IMPORT_ERROR_LEATHER_QUALITY = 15,
    IMPORT_ERROR_GROUP = 16,
    IMPORT_ERROR_INSTANCE_SHAPE_LAYER = 17,
    IMPORT_ERROR_SELF_INTERSECTION = 18,
    IMPORT_ERROR_TOO_SMALL = 19,
    IMPORT_ERROR_TANGLED = 20
};

/* A closed outline whose edges meet one another more often than this cannot be cleaned in a
 * time a job may take before it starts (a thousand random points in a box cross some 10^5
 * times and took seconds to tens of seconds; a square walked round a thousand times is as
 * slow): it is refused at every check level. Traced and drawn outlines cross themselves a few
 * times at most. */
#define IMPORT_CROSSING_LIMIT 2000

/* Closed contours below this area (square micrometres, one square millimetre) are refused at
 * check level 2. */
#define IMPORT_MIN_CLOSED_AREA 1000000

/*
 * Checks the import at its check level and prepares what the preparation run reads from it.
 * In order: the import arrays are cut to their counts; at level 1 or 2 the structural checks
 * (a failure sets the error index and gives 3); a marker width below 1 at any level (index 3:
 * the width is a divisor later); at any level, a closed outline of a stencil or a fabric that
 * crosses itself more than IMPORT_CROSSING_LIMIT times (index 20 with a text naming the stencil
 * or fabric and the shape, 3); at level 2 the geometry of every shape (index 18 or 19, 3);
 * the formula ids and the formula-text matrix (2 when out of memory, error index unchanged);
 * the grouping of the clusters into stencils of their own by `grouping` (its 2 or 3, error index
 * unchanged; 2 when there are clusters and no grouping), `result` being the context's result
 * record (may be null) as cluster_grouping_run takes it; the angle option. 0 when the import may
 * be prepared.
 */
int32_t validate_import(import_state_t *state, struct cluster_grouping_t *grouping,
                        struct result_t *result);

/* 1 when some imported fabric has type 3 or 4 (patterns and lines along y). */
int fabrics_have_type_3_or_4(const import_state_t *state);
/* 1 when some instance shape of the instance has extra offsets 1 and 2 that differ. */
int instance_has_unequal_extra_offsets(const import_instance_t *instance);
/* 1 when some instance of some stencil has unequal extra offsets. */
int stencils_have_unequal_extra_offsets(const import_state_t *state);

#endif
