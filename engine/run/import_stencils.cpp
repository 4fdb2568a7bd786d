/*
 * Stencils, instances, instance shapes and their constructions (slots 12-19). Each level has
 * a cursor; a begin operation appends its record to the current parent before checking its
 * own arguments, so a refused call leaves a half-made record behind the latched error.
 */
#include <stdlib.h>
#include <string.h>

#include "call_log.h"
#include "import_common.h"
#include "operations.h"

// Accepts exactly 0 and 1. pack_flag_triple relies on this: with 16 in the second place, 16 << 4
// is 256, the same bit a third flag of 1 sets.
static int is_flag(int32_t value)
{
    return value == 0 || value == 1;
}

/* Cursor discipline: opening a level closes every level below it. */
static void clear_instance_shape_cursor(import_state_t *state)
{
    // With the cursor at -1, current_instance_shape returns NULL, so the offset setters and the
    // construction call answer QRV_WRONG_STATE until another shape is begun.
    state->current_instance_shape = -1;
    state->declared_constructions = 0;
}

static void clear_cursors_below_stencil(import_state_t *state)
{
    // The stencil cursor is left alone on purpose: begin_instance_import calls this and then still
    // has to find its parent stencil.
    state->current_instance = -1;
    state->declared_instance_shapes = 0;
    clear_instance_shape_cursor(state);
}

int32_t reserve_stencils(int32_t n)
{
    call_log_header(reserve_stencils);
    call_log_int(n);
    // The call and its argument are logged before the state check, so calls refused here appear in
    // the log too.
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    // Only storage is requested; counts and cursors stay as they are. The call is optional,
    // because begin_stencil_import grows the array itself when it is full.
    if (!import_array_reserve((void **)&state->stencils, &state->stencil_capacity, n,
                              sizeof(import_stencil_t)))
        return import_fail(QRV_OUT_OF_MEMORY);
    return QRV_OK;
}

int32_t begin_stencil_import(int32_t instance_count)
{
    call_log_header(begin_stencil_import);
    call_log_int(instance_count);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    clear_cursors_below_stencil(state);
    // Growing may move the array, so open levels are remembered as indices, and the stencil's
    // address is taken only after this step.
    if (state->stencil_count == state->stencil_capacity &&
        !import_array_grow((void **)&state->stencils, &state->stencil_capacity,
                           state->stencil_count, sizeof(import_stencil_t), 0))
        return import_fail(QRV_OUT_OF_MEMORY);
    // The cursor takes the old count: with 3 stencils present it becomes 3 and the count 4. From
    // here on the record counts, even if instance_count is refused below.
    state->current_stencil = state->stencil_count++;
    // Stays 0 until the instance array exists, so after a failure below the room test in
    // begin_instance_import finds no place.
    state->declared_instances = 0;
    if (instance_count < 1 || instance_count > IMPORT_MAX_INSTANCES)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_stencil_t *stencil = &state->stencils[state->current_stencil];
    // Zeroed memory is required: begin_instance_import leaves shape_count and group_ids untouched,
    // and later calls expect them to start as 0 and NULL.
    stencil->instances =
        (import_instance_t *)calloc((size_t)instance_count, sizeof(import_instance_t));
    if (stencil->instances == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    // Counts instances begun so far; the number announced by the caller is kept in
    // state->declared_instances, and the two are compared when each instance begins.
    stencil->instance_count = 0;
    state->declared_instances = instance_count;
    return QRV_OK;
}

static import_stencil_t *current_stencil(import_state_t *state)
{
    return state->current_stencil >= 0 ? &state->stencils[state->current_stencil] : NULL;
}

// A cursor of 0 or more implies a non-NULL instances array, since begin_instance_import sets it
// only after checking that array, and beginning another stencil closes it first.
static import_instance_t *current_instance(import_state_t *state)
{
    import_stencil_t *stencil = current_stencil(state);
    if (stencil == NULL || state->current_instance < 0)
        return NULL;
    return &stencil->instances[state->current_instance];
}

static import_instance_shape_t *current_instance_shape(import_state_t *state)
{
    import_instance_t *instance = current_instance(state);
    if (instance == NULL || state->current_instance_shape < 0)
        return NULL;
    return &instance->shapes[state->current_instance_shape];
}

int32_t begin_instance_import(int32_t instance_shape_count, float tilt_clockwise,
                              float tilt_counter_clockwise)
{
    call_log_header(begin_instance_import);
    call_log_int(instance_shape_count);
    call_log_float(tilt_clockwise);
    call_log_float(tilt_counter_clockwise);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    // Done before anything can be refused, so a failed begin also closes the previous instance and
    // later shape calls cannot land in it.
    clear_cursors_below_stencil(state);
    import_stencil_t *stencil = current_stencil(state);
    // With 2 instances declared, counts 0 and 1 pass and a third begin, at count 2, is refused;
    // the array has a fixed size and is not regrown.
    if (stencil == NULL || stencil->instances == NULL ||
        stencil->instance_count >= state->declared_instances)
        return import_fail(QRV_WRONG_STATE);
    // Written as a negated range so that NaN, for which every comparison is false, is refused as
    // well. 0 is accepted, 360 is not. A bad tilt takes no slot, whereas a bad shape count below
    // does.
    if (!(tilt_clockwise >= 0.0f && tilt_clockwise < 360.0f) ||
        !(tilt_counter_clockwise >= 0.0f && tilt_counter_clockwise < 360.0f))
        return import_fail(QRV_INVALID_ARGUMENT);
    state->current_instance = stencil->instance_count++;
    import_instance_t *instance = &stencil->instances[state->current_instance];
    instance->tilt_clockwise = tilt_clockwise;
    instance->tilt_counter_clockwise = tilt_counter_clockwise;
    instance->reserved_1 = 1;
    if (instance_shape_count < 1 || instance_shape_count > IMPORT_MAX_INSTANCE_SHAPES)
        return import_fail(QRV_INVALID_ARGUMENT);
    instance->shapes = (import_instance_shape_t *)calloc((size_t)instance_shape_count,
                                                         sizeof(import_instance_shape_t));
    if (instance->shapes == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    // Set last, once the array exists; a failure above leaves the 0 written by
    // clear_cursors_below_stencil.
    state->declared_instance_shapes = instance_shape_count;
    return QRV_OK;
}

int32_t set_instance_groups(const int32_t *group_ids, int32_t n)
{
    call_log_header(set_instance_groups);
    call_log_int_array(group_ids, n);
    call_log_int(n);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_instance_t *instance = current_instance(import_state());
    // A non-NULL group_ids marks the groups as already given, so a second list for the same
    // instance is refused rather than leaking the first.
    if (instance == NULL || instance->group_ids != NULL)
        return import_fail(QRV_WRONG_STATE);
    if (n < 0 || (n > 0 && group_ids == NULL))
        return import_fail(QRV_INVALID_ARGUMENT);
    // An empty list stores nothing and leaves group_ids NULL, so a later call for this instance
    // can still supply groups.
    if (n == 0)
        return QRV_OK;
    instance->group_ids = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    if (instance->group_ids == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    // The ids are copied, so the caller may reuse or free its array after the call.
    memcpy(instance->group_ids, group_ids, (size_t)n * sizeof(int32_t));
    instance->group_count = n;
    return QRV_OK;
}

/* Packs three 0/1 flags as flag0 | flag1 << 4 | flag2 << 8; 0 when one is not a flag. */
static int pack_flag_triple(const int32_t *flags, uint16_t *packed)
{
    // On failure *packed is not written. Flags 1, 0, 1 pack to 1 | 0 | 256 = 0x101, one
    // hexadecimal digit per flag with the first flag lowest.
    if (flags == NULL || !is_flag(flags[0]) || !is_flag(flags[1]) || !is_flag(flags[2]))
        return 0;
    *packed = (uint16_t)(flags[0] | flags[1] << 4 | flags[2] << 8);
    return 1;
}

int32_t begin_instance_shape_import(int32_t construction_count, const int32_t *first_flags,
                                    const int32_t *second_flags, double angle,
                                    int32_t first_flip, int32_t second_flip)
{
    call_log_header(begin_instance_shape_import);
    call_log_int(construction_count);
    call_log_int_array(first_flags, 3);
    call_log_int_array(second_flags, 3);
    call_log_double(angle);
    call_log_int(first_flip);
    call_log_int(second_flip);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    // Only the shape level closes; the instance stays open, so its shapes can be begun one after
    // another.
    clear_instance_shape_cursor(state);
    import_instance_t *instance = current_instance(state);
    if (instance == NULL || instance->shapes == NULL ||
        instance->shape_count >= state->declared_instance_shapes)
        return import_fail(QRV_WRONG_STATE);
    uint16_t first = 0, second = 0;
    // All of these are tested before a slot is taken, so a refusal here leaves shape_count
    // unchanged. The angle excludes both -360 and 360, and the negated form refuses NaN.
    if (!pack_flag_triple(first_flags, &first) || !pack_flag_triple(second_flags, &second) ||
        !(angle > -360.0 && angle < 360.0) || !is_flag(first_flip) || !is_flag(second_flip))
        return import_fail(QRV_INVALID_ARGUMENT);
    state->current_instance_shape = instance->shape_count++;
    import_instance_shape_t *shape = &instance->shapes[state->current_instance_shape];
    shape->first_flags = first;
    shape->second_flags = second;
    shape->angle = angle;
    shape->first_flip = first_flip;
    shape->second_flip = second_flip;
    // The record comes zeroed from calloc, so a starting layer of -1 has to be written explicitly.
    shape->layer = -1;
    if (construction_count < 1)
        return import_fail(QRV_INVALID_ARGUMENT);
    shape->constructions = (geometric_construction_t *)calloc(
        (size_t)construction_count, sizeof(geometric_construction_t));
    if (shape->constructions == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    // Raised only after the allocation succeeds; until then
    // add_instance_shape_geometric_construction has no room to add to.
    state->declared_constructions = construction_count;
    return QRV_OK;
}

int32_t set_instance_shape_offset(int32_t x, int32_t y)
{
    call_log_header(set_instance_shape_offset);
    call_log_int(x);
    call_log_int(y);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_instance_shape_t *shape = current_instance_shape(import_state());
    if (shape == NULL)
        return import_fail(QRV_WRONG_STATE);
    // Fills the first of the three offsets; set_instance_shape_extra_offsets fills the other two.
    // The calls may come in either order, a repeat overwrites, and offsets never given stay 0, 0
    // from calloc.
    shape->offsets[0] = point_t{x, y};
    return QRV_OK;
}

int32_t set_instance_shape_extra_offsets(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    call_log_header(set_instance_shape_extra_offsets);
    call_log_int(x1);
    call_log_int(y1);
    call_log_int(x2);
    call_log_int(y2);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_instance_shape_t *shape = current_instance_shape(import_state());
    if (shape == NULL)
        return import_fail(QRV_WRONG_STATE);
    shape->offsets[1] = point_t{x1, y1};
    shape->offsets[2] = point_t{x2, y2};
    return QRV_OK;
}

int32_t add_instance_shape_geometric_construction(
    int32_t shape_id, int32_t dx, int32_t dy, double angle, int32_t first_flip,
    int32_t second_flip, int32_t grow_x, int32_t grow_y, int32_t offset_distance, double scale_x,
    double scale_y, double stretch_x, double stretch_y, int32_t leather_quality)
{
    call_log_header(add_instance_shape_geometric_construction);
    import_log_construction(shape_id, dx, dy, angle, first_flip, second_flip, grow_x, grow_y,
                            offset_distance, scale_x, scale_y, stretch_x, stretch_y);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    import_instance_shape_t *shape = current_instance_shape(state);
    if (shape == NULL || shape->constructions == NULL ||
        shape->construction_count >= state->declared_constructions)
        return import_fail(QRV_WRONG_STATE);
    // Built in a local record first, so a construction refused by import_construction_fill changes
    // neither the array nor its count.
    geometric_construction_t record;
    rc = import_construction_fill(&record, shape_id, dx, dy, angle, first_flip, second_flip,
                                  grow_x, grow_y, offset_distance, scale_x, scale_y, stretch_x,
                                  stretch_y);
    if (rc != QRV_OK)
        return import_fail(rc);
    // Marks the construction that opens the shape's list: with three added, the values are 1, 0,
    // 0. It must be read before the count is raised below.
    record.first = shape->construction_count == 0 ? 1 : 0;
    record.leather_quality = leather_quality;
    shape->constructions[shape->construction_count++] = record;
    return QRV_OK;
}
