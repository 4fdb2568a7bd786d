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

/* The factor g of the buffer tuning for a problem of S stencils, V placement variants and a
 * mean shape count M: near 0.1 for the smallest problems, 1.0 at the limits. 1 with *g set,
 * or 0 when the problem is beyond the tuning (S > 20, V > 50 or M > 150). */
int buffer_tuning_factor(int32_t stencils, int32_t variants, int32_t mean_shapes, double *g);
/* Each of the three concave values becomes g x value, rounded half away from zero and at least
 * 50. 1 with the values (and *g when given) set, or 0 when nothing is tuned. */
int buffer_tuning_apply(int32_t stencils, int32_t variants, int32_t mean_shapes, int32_t values[3],
                        double *g);

#endif
