/*
 * The main fabric and the further fabrics with their constructions (slots 20-26).
 */
#include <stdlib.h>
#include <string.h>

#include "call_log.h"
#include "import_common.h"
#include "operations.h"

int32_t set_main_fabric(int32_t width)
{
    call_log_header(set_main_fabric);
    // Arguments are logged before the state check, so a refused call appears in the log too.
    call_log_int(width);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    if (width < 1)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    state->main_fabric_word = 0;
    state->marker_width = width;
    return QRV_OK;
}

int32_t set_main_fabric_length(int32_t length)
{
    call_log_header(set_main_fabric_length);
    call_log_int(length);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    // Unlike the width, a length of 0 is accepted.
    if (length < 0)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state()->marker_length = length;
    return QRV_OK;
}

int32_t set_main_fabric_limits(uint32_t first_limit, uint32_t second_limit)
{
    call_log_header(set_main_fabric_limits);
    // The log takes signed numbers, so a limit above INT32_MAX shows up there as negative.
    call_log_int((int32_t)first_limit);
    call_log_int((int32_t)second_limit);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    // Both limits are tested before either is stored, so a refusal leaves the earlier pair in
    // place. Being unsigned, they need no lower test.
    if (first_limit > IMPORT_LIMIT_MAX || second_limit > IMPORT_LIMIT_MAX)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    state->fabric_limit_1 = (int32_t)first_limit;
    state->fabric_limit_2 = (int32_t)second_limit;
    return QRV_OK;
}

int32_t reserve_fabrics(int32_t n)
{
    call_log_header(reserve_fabrics);
    call_log_int(n);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    // The array pointer and the capacity are both passed by address and may change, so pointers
    // into the fabrics array must be taken again after this call.
    if (!import_array_reserve((void **)&state->fabrics, &state->fabric_capacity, n,
                              sizeof(import_fabric_t)))
        return import_fail(QRV_OUT_OF_MEMORY);
    return QRV_OK;
}

int32_t begin_fabric_import(int32_t type, int32_t construction_count, int32_t *fabric_id)
{
    call_log_header(begin_fabric_import);
    call_log_int(type);
    call_log_int(construction_count);
    call_log_output(CALL_LOG_INT, fabric_id);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    // Closes the previous fabric before anything can fail; until a new one is set up, no
    // construction can be added to it by mistake.
    state->current_fabric = -1;
    state->declared_fabric_constructions = 0;
    if (state->fabric_count > state->fabric_capacity)
        return import_fail(QRV_WRONG_STATE);
    if (state->fabric_count == state->fabric_capacity) {
        // Capacities of 0, 2 and 6 ask for 2, 6 and 14. The sum is made in 64 bits so that a large
        // capacity is refused instead of overflowing.
        int64_t wanted = 2 * (int64_t)state->fabric_capacity + 2;
        if (wanted > INT32_MAX)
            return import_fail(QRV_OUT_OF_MEMORY);
        rc = reserve_fabrics((int32_t)wanted);
        if (rc != QRV_OK)
            return import_fail(rc);
    }
    // The slot is taken before the arguments are tested, so a refused call still counts a fabric.
    // The latch set by that refusal stops the later operations that check the state.
    int32_t id = state->fabric_count++;
    if (fabric_id != NULL)
        *fabric_id = id;
    state->current_fabric = id;
    import_fabric_t *fabric = &state->fabrics[id];
    fabric->type = type;
    fabric->layer = -1;
    // Types 0 and 5 take exactly one construction, so type 5 with a count of 2 is refused.
    int single = type == 0 || type == 5;
    if (fabric_id == NULL || construction_count < 1 || type < 0 ||
        type >= IMPORT_FABRIC_TYPE_COUNT || (single && construction_count != 1))
        return import_fail(QRV_INVALID_ARGUMENT);
    fabric->constructions = (geometric_construction_t *)calloc(
        (size_t)construction_count, sizeof(geometric_construction_t));
    if (fabric->constructions == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    // Set only once the array exists, because add_fabric_geometric_construction uses this number
    // as the limit for writing into it.
    state->declared_fabric_constructions = construction_count;
    return QRV_OK;
}

int32_t add_fabric_geometric_construction(int32_t shape_id, int32_t dx, int32_t dy, double angle,
                                          int32_t first_flip, int32_t second_flip, int32_t grow_x,
                                          int32_t grow_y, int32_t offset_distance, double scale_x,
                                          double scale_y, double stretch_x, double stretch_y,
                                          int32_t x_repeat, int32_t y_repeat)
{
    call_log_header(add_fabric_geometric_construction);
    import_log_construction(shape_id, dx, dy, angle, first_flip, second_flip, grow_x, grow_y,
                            offset_distance, scale_x, scale_y, stretch_x, stretch_y);
    call_log_int(x_repeat);
    call_log_int(y_repeat);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    import_fabric_t *fabric =
        state->current_fabric >= 0 ? &state->fabrics[state->current_fabric] : NULL;
    // Refuses a call with no fabric begun, and one construction more than was declared, which
    // would be written past the end of the array.
    if (fabric == NULL || fabric->constructions == NULL ||
        fabric->construction_count >= state->declared_fabric_constructions)
        return import_fail(QRV_WRONG_STATE);
    // Built on the side, so the fabric's array and count change only after the last test has
    // passed.
    geometric_construction_t record;
    rc = import_construction_fill(&record, shape_id, dx, dy, angle, first_flip, second_flip,
                                  grow_x, grow_y, offset_distance, scale_x, scale_y, stretch_x,
                                  stretch_y);
    if (rc == QRV_OK && (x_repeat < 0 || y_repeat < 0))
        rc = QRV_INVALID_ARGUMENT;
    if (rc != QRV_OK)
        return import_fail(rc);
    record.x_repeat = x_repeat;
    record.y_repeat = y_repeat;
    // The caller has no say in these two fields: constructions added to a fabric get the same
    // fixed values.
    record.first = 1;
    record.leather_quality = -1;
    fabric->constructions[fabric->construction_count++] = record;
    return QRV_OK;
}

int32_t add_fabric_geometric_construction_simple(int32_t shape_id, int32_t dx, int32_t dy,
                                                 int32_t x_repeat, int32_t y_repeat)
{
    call_log_header(add_fabric_geometric_construction_simple);
    call_log_int(shape_id);
    call_log_int(dx);
    call_log_int(dy);
    call_log_int(x_repeat);
    call_log_int(y_repeat);
    // The full operation logs its own header and fifteen arguments. Logging is suspended around it
    // so that the log shows only the short call, and it must be resumed before returning, whatever
    // the answer.
    call_log_suspend();
    // The defaults mean no rotation, flip, growth or offset. A scale of 1.0 is stored as 1000 and
    // a stretch of 0.0 as 0; a scale of 0 would be refused.
    int32_t rc = add_fabric_geometric_construction(shape_id, dx, dy, 0.0, 0, 0, 0, 0, 0, 1.0, 1.0,
                                                   0.0, 0.0, x_repeat, y_repeat);
    call_log_resume();
    return rc;
}
