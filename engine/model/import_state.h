/*
 * The import state: what a caller has imported since begin_import, and the latched import
 * error. The import operations fill in the rest of the record as they land.
 */
#ifndef QRV_IMPORT_STATE_H
#define QRV_IMPORT_STATE_H

#include <stdint.h>

typedef struct import_state_t {
    int32_t context_index;
    int32_t check_level; /* geometry check level, 1 after initialisation */
    int32_t latched;     /* an import operation failed: every import call answers 1 */
    int32_t error_index; /* index into the error texts, chosen by validation */

    /* Read by the parameter blocks at every preparation run (params_prepare_run); the import
     * operations set them and place them in the record's final order. */
    int32_t marker_width;
    int32_t marker_length;
    int32_t fabric_limit_1;
    int32_t fabric_limit_2;
    int32_t base_distance;
    int32_t overlap_values[6]; /* convex 0, concave 0, convex 1, concave 1, convex 2, concave 2 */
    int32_t option_a;
    int32_t option_b;
    int32_t tilt_attribute;
    int32_t free_rotation_level;
    double second_angle; /* of the angle option */
    uint32_t dump_flag;
} import_state_t;

/* Allocates a zeroed import state with check level 1; NULL when out of memory. */
import_state_t *import_state_create(int32_t context_index);
void import_state_free(import_state_t *state);

#endif
