/*
 * Guards the import operations through the shared engine context and turns construction arguments
 * into the integer record that is stored. An operation asks import_check_state whether it may go
 * on and leaves through import_fail when it must refuse, which sets a latch that makes each later
 * check refuse too. The construction conversion reports a bad argument without latching; that step
 * is left to its caller.
 */
#include "import_common.h"

#include "call_log.h"

#include <stdlib.h>
#include <string.h>

int32_t import_check_state(void)
{
    if (!engine_context.initialised || engine_context.import_state == NULL)
        return QRV_WRONG_STATE;
    import_state_t *state = engine_context.import_state;
    if (state->latched)
        return QRV_WRONG_STATE;
    if (!state->import_open || state->import_closed)
        return import_fail(QRV_WRONG_STATE);
    return QRV_OK;
}

int32_t import_fail(int32_t code)
{
    if (engine_context.import_state != NULL)
        engine_context.import_state->latched = 1;
    return code;
}

static int is_flag(int32_t value)
{
    return value == 0 || value == 1;
}

/* Per-mille form of a scale or stretch: ratio x 1000 truncated; 0 when it would not fit. */
static int per_mille(double value, int32_t *out)
{
    // 1.2345 gives 1234.5 and is stored as 1234. The range test comes before the cast because
    // converting a double that does not fit is undefined.
    double scaled = value * 1000.0;
    if (!import_double_fits(scaled))
        return 0;
    *out = (int32_t)scaled;
    return 1;
}

static int stretch_value(double value, int32_t *out)
{
    // Only positive values are ratios: 1.5 becomes 1500, while -2.7 becomes -2 and 0 stays 0. NaN
    // fails this comparison and is then refused by the range test below.
    if (value > 0.0)
        return per_mille(value, out);
    if (!import_double_fits(value))
        return 0;
    *out = (int32_t)value;
    return 1;
}

int32_t import_construction_fill(geometric_construction_t *record, int32_t shape_id, int32_t dx,
                                 int32_t dy, double angle, int32_t first_flip,
                                 int32_t second_flip, int32_t grow_x, int32_t grow_y,
                                 int32_t offset_distance, double scale_x, double scale_y,
                                 double stretch_x, double stretch_y)
{
    // The comparisons are written in negated form so that a NaN angle is refused; the scale tests
    // below do the same.
    if (!(angle > -360.0 && angle < 360.0) || !is_flag(first_flip) || !is_flag(second_flip))
        return QRV_INVALID_ARGUMENT;
    if (grow_x < 0 || grow_y < 0 || offset_distance < 0)
        return QRV_INVALID_ARGUMENT;
    if (!(scale_x > 0.0) || !(scale_y > 0.0))
        return QRV_INVALID_ARGUMENT;
    // Filled locally and copied at the end, so a refused argument leaves the caller's record
    // untouched.
    geometric_construction_t c;
    memset(&c, 0, sizeof(c));
    if (!per_mille(scale_x, &c.scale_x) || !per_mille(scale_y, &c.scale_y) ||
        !stretch_value(stretch_x, &c.stretch_x) || !stretch_value(stretch_y, &c.stretch_y))
        return QRV_INVALID_ARGUMENT;
    /* The set-up divides by the scale: one below 0.001 would be 0. */
    if (c.scale_x == 0 || c.scale_y == 0)
        return QRV_INVALID_ARGUMENT;
    c.shape_id = shape_id;
    c.dx = dx;
    c.dy = dy;
    // 12.34 degrees becomes 123. An angle just under the limit, such as 359.99, rounds up to 3600.
    c.angle = round_half_away(angle * 10.0);
    c.first_flip = first_flip;
    c.second_flip = second_flip;
    c.grow_x = grow_x;
    c.grow_y = grow_y;
    c.offset_distance = offset_distance;
    *record = c;
    return QRV_OK;
}

void import_log_construction(int32_t shape_id, int32_t dx, int32_t dy, double angle,
                             int32_t first_flip, int32_t second_flip, int32_t grow_x,
                             int32_t grow_y, int32_t offset_distance, double scale_x,
                             double scale_y, double stretch_x, double stretch_y)
{
    call_log_int(shape_id);
    call_log_int(dx);
    call_log_int(dy);
    call_log_double(angle);
    call_log_int(first_flip);
    call_log_int(second_flip);
    call_log_int(grow_x);
    call_log_int(grow_y);
    call_log_int(offset_distance);
    call_log_double(scale_x);
    call_log_double(scale_y);
    call_log_double(stretch_x);
    call_log_double(stretch_y);
}
