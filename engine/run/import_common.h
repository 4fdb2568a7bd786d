/*
 * Rules shared by the import operations: the state checks and the error latch (the growth of the
 * import arrays is the import state's).
 */
#ifndef QRV_IMPORT_COMMON_H
#define QRV_IMPORT_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "engine_context.h"
#include "import_state.h"

/*
 * The state check every import operation makes after its call-log record: 1 when the engine
 * is not initialised or an error is latched (nothing changes), 1 with the latch set when no
 * import is open; 0 when the operation may go on.
 */
int32_t import_check_state(void);

/* Latches the import error and returns `code`. */
int32_t import_fail(int32_t code);

/* The current import state; only valid after import_check_state answered 0. */
static inline import_state_t *import_state(void)
{
    return engine_context.import_state;
}

/* A double that converts to a 32-bit integer without overflow. */
static inline int import_double_fits(double value)
{
    return value > -2147483648.0 && value < 2147483648.0;
}



/* Call-log records of the thirteen arguments shared by both kinds of construction. */
void import_log_construction(int32_t shape_id, int32_t dx, int32_t dy, double angle,
                             int32_t first_flip, int32_t second_flip, int32_t grow_x,
                             int32_t grow_y, int32_t offset_distance, double scale_x,
                             double scale_y, double stretch_x, double stretch_y);

/*
 * Checks and converts the arguments shared by instance-shape and fabric constructions into
 * `record`: angle in (-360, 360) to tenths rounded half away from zero, flips 0 or 1, grows
 * and offset distance at least 0, scales above 0 to per mille (truncated), stretches to per
 * mille when positive, else truncated. Values whose conversion would not fit 32 bits are
 * refused like any other bad argument. Returns QRV_OK or QRV_INVALID_ARGUMENT.
 */
int32_t import_construction_fill(geometric_construction_t *record, int32_t shape_id, int32_t dx,
                                 int32_t dy, double angle, int32_t first_flip,
                                 int32_t second_flip, int32_t grow_x, int32_t grow_y,
                                 int32_t offset_distance, double scale_x, double scale_y,
                                 double stretch_x, double stretch_y);
#endif
