/*
 * Overlap, buffer and import options (slots 41-49) and the geometry check level (slot 99). They
 * only store values; the values take effect when the import is closed.
 */
#include "call_log.h"
#include "import_common.h"
#include "operations.h"

// Checks the caller's settings and writes them into the import state, over the defaults that
// begin_import put there. Overlap and buffer distances are forgiving: a negative value is refused,
// but others are clamped into range. The remaining options are refused outright when out of range.
// The setters that need an open import share one pattern, a state check, an argument check that
// latches the error, then the store, so a later call simply replaces an earlier one.
#define OVERLAP_MIN 40
#define OVERLAP_MAX 20030
// The lower bound equals the floor that the buffer tuning applies in import_run.cpp, so tuned and
// untuned values share the same minimum.
#define CONCAVE_MIN 50
#define CONCAVE_MAX 10000
#define OVERLAP_BASE 30

static int32_t clamp32(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

int32_t set_overlap(int32_t value)
{
    call_log_header(set_overlap);
    call_log_int(value);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    if (value < 0)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    // Zero is accepted and raised to 40. The stored value is half of what exceeds the base of 30,
    // in whole units: 200 gives 85, the default of begin_import, 40 gives 5 and 20030 gives 10000.
    int32_t limited = clamp32(value, OVERLAP_MIN, OVERLAP_MAX);
    state->base_distance = OVERLAP_BASE;
    for (int32_t level = 0; level < 3; level++)
        state->overlap_values[IMPORT_CONVEX(level)] = (limited - OVERLAP_BASE) / 2;
    return QRV_OK;
}

/* Sets the concave value of the levels first..last, then the tuning mode when `mode` is
 * not NULL; a bad mode is refused after the values are set. */
static int32_t set_concave(int32_t value, int32_t first, int32_t last, const int32_t *mode)
{
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    if (value < 0)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    // Levels run from 0 to 2 and both ends are included. A value of 0 is stored as 50 and 20000 as
    // 10000.
    for (int32_t level = first; level <= last; level++)
        state->overlap_values[IMPORT_CONCAVE(level)] = clamp32(value, CONCAVE_MIN, CONCAVE_MAX);
    // Without a mode the tuning flag stays as it was, so after begin_import it is still 1 unless
    // another call changed it.
    if (mode == NULL)
        return QRV_OK;
    if ((uint32_t)*mode > 1)
        return import_fail(QRV_INVALID_ARGUMENT);
    // With 1, the preparation run may scale all three concave values down for a small problem,
    // including levels set by separate calls; with 0 they are used as stored.
    state->buffer_tuning = *mode;
    return QRV_OK;
}

int32_t set_buffer(int32_t value, int32_t mode)
{
    call_log_header(set_buffer);
    call_log_int(value);
    call_log_int(mode);
    return set_concave(value, 0, 2, &mode);
}

int32_t set_buffer_0(int32_t value, int32_t mode)
{
    call_log_header(set_buffer_0);
    call_log_int(value);
    call_log_int(mode);
    return set_concave(value, 0, 0, &mode);
}

int32_t set_buffer_1(int32_t value)
{
    call_log_header(set_buffer_1);
    call_log_int(value);
    return set_concave(value, 1, 1, NULL);
}

int32_t set_buffer_2(int32_t value)
{
    call_log_header(set_buffer_2);
    call_log_int(value);
    return set_concave(value, 2, 2, NULL);
}

int32_t set_import_options(int32_t a, int32_t b, int32_t c)
{
    call_log_header(set_import_options);
    call_log_int(a);
    call_log_int(b);
    call_log_int(c);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    // c matters only when b is 1, and must then not be negative; with b at 0 any c is accepted.
    if ((uint32_t)a > 1 || (uint32_t)b > 1 || (b == 1 && c < 0))
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    state->option_a = a;
    state->option_b = b;
    // Storing -1 when b is 0 keeps an ignored c from being mistaken for a real one, since accepted
    // values start at 0.
    state->option_c = b == 1 ? c : -1;
    return QRV_OK;
}

/* Stores an unsigned option of 0..max into the import state's field. */
static int32_t set_small_option(int32_t value, uint32_t max, int32_t import_state_t::*field)
{
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    // The unsigned comparison also refuses negative values, so each caller needs to give only its
    // upper limit.
    if ((uint32_t)value > max)
        return import_fail(QRV_INVALID_ARGUMENT);
    // The member pointer selects the field, letting options with different limits share the same
    // checks.
    import_state()->*field = value;
    return QRV_OK;
}

int32_t set_tilt_attribute(int32_t attribute)
{
    call_log_header(set_tilt_attribute);
    call_log_int(attribute);
    return set_small_option(attribute, 3, &import_state_t::tilt_attribute);
}

int32_t set_free_rotation_angle(int32_t level)
{
    call_log_header(set_free_rotation_angle);
    call_log_int(level);
    return set_small_option(level, 10, &import_state_t::free_rotation_level);
}

int32_t set_angle_option(int32_t mode, double first_angle, double second_angle)
{
    call_log_header(set_angle_option);
    call_log_int(mode);
    call_log_double(first_angle);
    call_log_double(second_angle);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    // The angles must lie from 0 up to but not including 360, in both modes. The negated form also
    // refuses NaN, and testing everything before storing leaves the earlier settings whole after a
    // refusal.
    if ((uint32_t)mode > 1 || !(first_angle >= 0.0 && first_angle < 360.0) ||
        !(second_angle >= 0.0 && second_angle < 360.0))
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    state->angle_option_mode = mode;
    state->first_angle = first_angle;
    state->second_angle = second_angle;
    return QRV_OK;
}

/* Unlike the options above, the level may be set outside an open import and latches nothing: it
 * only needs the import state to exist. */
int32_t set_geometry_check_level(int32_t level)
{
    call_log_header(set_geometry_check_level);
    call_log_int(level);
    if (!engine_context.initialised || engine_context.import_state == NULL)
        return QRV_WRONG_STATE;
    // Levels 0, 1 and 2 pass. A refused level leaves the stored one as it was.
    if ((uint32_t)level > 2)
        return QRV_INVALID_ARGUMENT;
    engine_context.import_state->check_level = (uint32_t)level;
    return QRV_OK;
}
