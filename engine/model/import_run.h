/*
 * The preparation run of end_import: turns a validated import into the problem the nesting
 * works on (parameters, model, stencil set, formulas, group states, piece classes, caches,
 * manager, job set-up).
 */
#ifndef QRV_IMPORT_RUN_H
#define QRV_IMPORT_RUN_H

#include <stdint.h>

#include "import_state.h"

/* Answers of run_import. */
enum {
    IMPORT_RUN_FAILED = 0,
    IMPORT_RUN_PREPARED = 1,
    IMPORT_RUN_TUNED = 2 /* the buffer values were tuned: run again with them */
};

/* Prepares the engine's modules from the validated import; IMPORT_RUN_* above. */
int32_t run_import(import_state_t *state);

#endif
