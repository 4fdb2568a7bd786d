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
} import_state_t;

/* Allocates a zeroed import state with check level 1; NULL when out of memory. */
import_state_t *import_state_create(int32_t context_index);
void import_state_free(import_state_t *state);

#endif
