/*
 * Groups and clusters (slots 32-40). Plain groups with the same property are one group; a
 * shared group also ties its members together when they are placed.
 */
#include <stdlib.h>
#include <string.h>

#include "call_log.h"
#include "import_common.h"
#include "operations.h"

// Fills the import state's group and cluster tables, where an id is simply a position in the
// array. A group operation checks the state and its arguments, then answers with the id of an
// existing plain group or appends a record through group_append. The nine built-in groups made by
// begin_import must come first, because mode 0 of the rotation and flip operations computes their
// ids instead of searching. Clusters take two stages: begin_cluster_import opens one with a
// declared size and makes it current, then add_cluster_member fills it in call order.
int32_t reserve_groups(int32_t n)
{
    call_log_header(reserve_groups);
    call_log_int(n);
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    if (!import_array_reserve((void **)&state->groups, &state->group_capacity, n,
                              sizeof(import_group_t)))
        return import_fail(QRV_OUT_OF_MEMORY);
    return QRV_OK;
}

/* Appends a group {kind, shared, value} and writes its id at once; NULL when out of memory
 * (the error is then latched). */
static import_group_t *group_append(int32_t kind, int32_t shared, int32_t value, int32_t *id)
{
    import_state_t *state = import_state();
    // Storage grows only when full, and growing may move the array, so a group pointer taken
    // before another append must not be used after it.
    if (state->group_count == state->group_capacity &&
        !import_array_grow((void **)&state->groups, &state->group_capacity, state->group_count,
                           sizeof(import_group_t), 0)) {
        import_fail(QRV_OUT_OF_MEMORY);
        return NULL;
    }
    *id = state->group_count;
    // The id is the count before this increment: the first group after the nine built-ins gets id
    // 9. The data pointer is not set here; step and section groups attach theirs after the append.
    import_group_t *group = &state->groups[state->group_count++];
    group->kind = kind;
    group->shared = shared;
    group->value = value;
    return group;
}

/* The entry checks of every add operation: state, then mode 0 or 1 and an out id. */
static int32_t group_call_check(int32_t mode, const int32_t *id)
{
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    // As unsigned, a negative mode becomes a huge number, so one comparison refuses both -1 and 2.
    if ((uint32_t)mode > 1 || id == NULL)
        return import_fail(QRV_INVALID_ARGUMENT);
    return QRV_OK;
}

int32_t add_rotation_group(int32_t mode, int32_t code, int32_t *group_id)
{
    call_log_header(add_rotation_group);
    call_log_int(mode);
    call_log_int(code);
    call_log_output(CALL_LOG_INT, group_id);
    int32_t rc = group_call_check(mode, group_id);
    if (rc != QRV_OK)
        return rc;
    if ((uint32_t)code > 4)
        return import_fail(QRV_INVALID_ARGUMENT);
    // Built-in groups 0 to 4 hold rotation codes 0 to 4 in that order, so the code is already the
    // id and nothing is added.
    if (mode == 0) {
        *group_id = code;
        return QRV_OK;
    }
    // group_append has latched any failure itself, so only the code is returned. begin_import also
    // uses this path to create the built-ins, and clears their shared flag afterwards.
    return group_append(GROUP_KIND_ROTATION, 1, code, group_id) ? QRV_OK : QRV_OUT_OF_MEMORY;
}

/* Degrees to tenths, rounded half away from zero; 0 when the value is far out of range. */
static int tenths(double degrees, int32_t *out)
{
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // bound also keeps the scaled value within a million either way.
    if (!(degrees > -100000.0 && degrees < 100000.0))
        return 0;
    *out = round_half_away(degrees * 10.0);
    return 1;
}

int32_t add_rotation_step_group(int32_t mode, double step, double range, int32_t *group_id)
{
    call_log_header(add_rotation_step_group);
    call_log_int(mode);
    call_log_double(step);
    call_log_double(range);
    call_log_output(CALL_LOG_INT, group_id);
    int32_t rc = group_call_check(mode, group_id);
    if (rc != QRV_OK)
        return rc;
    int32_t step10 = 0, range10 = 0;
    // The limits apply after rounding to tenths: a step of 0.04 becomes 0 and is refused, while
    // step 90 with range 360 becomes 900 and 3600 and passes. The range may be 0.1 to 360 degrees,
    // and the step may not exceed it.
    if (!tenths(step, &step10) || !tenths(range, &range10) || range10 < 1 || range10 > 3600 ||
        step10 <= 0 || step10 > range10)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    // Only plain groups are looked up; a shared one must stay distinct even when its numbers
    // repeat, since its members are tied together.
    if (mode == 0) {
        for (int32_t id = IMPORT_BUILTIN_GROUP_COUNT - 1; id < state->group_count; id++) {
            const import_group_t *group = &state->groups[id];
            // Equality is judged on the stored tenths, so steps 45.01 and 45.0 with the same range
            // share one group. The data test passes over an entry that has no numbers attached.
            if (group->kind == GROUP_KIND_ROTATION_STEP && !group->shared &&
                group->data != NULL && group->data[0] == step10 && group->data[1] == range10) {
                *group_id = id;
                return QRV_OK;
            }
        }
    }
    import_group_t *group = group_append(GROUP_KIND_ROTATION_STEP, mode, 0, group_id);
    if (group == NULL)
        return QRV_OUT_OF_MEMORY;
    group->data = (int32_t *)malloc(2 * sizeof(int32_t));
    // By now the group is counted and its id handed out; the failure is latched but the entry is
    // not taken back.
    if (group->data == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    group->data[0] = step10;
    group->data[1] = range10;
    return QRV_OK;
}

/* Flip groups: mode 0 names a built-in group, mode 1 makes a shared one. */
static int32_t add_flip_group(int32_t kind, int32_t builtin_for_1, int32_t mode, int32_t value,
                              int32_t *group_id)
{
    int32_t rc = group_call_check(mode, group_id);
    if (rc != QRV_OK)
        return rc;
    if ((uint32_t)value > 1)
        return import_fail(QRV_INVALID_ARGUMENT);
    // Each built-in pair stores value 1 first and value 0 right after it, so the id for 0 is one
    // higher. This must match the order in which begin_import creates the flips.
    if (mode == 0) {
        *group_id = value == 1 ? builtin_for_1 : builtin_for_1 + 1;
        return QRV_OK;
    }
    return group_append(kind, 1, value, group_id) ? QRV_OK : QRV_OUT_OF_MEMORY;
}

int32_t add_first_flip_group(int32_t mode, int32_t value, int32_t *group_id)
{
    call_log_header(add_first_flip_group);
    call_log_int(mode);
    call_log_int(value);
    call_log_output(CALL_LOG_INT, group_id);
    // Value 1 maps to built-in group 5 and value 0 to group 6.
    return add_flip_group(GROUP_KIND_FIRST_FLIP, 5, mode, value, group_id);
}

int32_t add_second_flip_group(int32_t mode, int32_t value, int32_t *group_id)
{
    call_log_header(add_second_flip_group);
    call_log_int(mode);
    call_log_int(value);
    call_log_output(CALL_LOG_INT, group_id);
    // Value 1 maps to built-in group 7 and value 0 to group 8.
    return add_flip_group(GROUP_KIND_SECOND_FLIP, 7, mode, value, group_id);
}

int32_t add_matching_group(int32_t mode, int32_t fabric_index, int32_t *group_id)
{
    call_log_header(add_matching_group);
    call_log_int(mode);
    call_log_int(fabric_index);
    call_log_output(CALL_LOG_INT, group_id);
    int32_t rc = group_call_check(mode, group_id);
    if (rc != QRV_OK)
        return rc;
    if (fabric_index < 0)
        return import_fail(QRV_INVALID_ARGUMENT);
    // The mode becomes the shared flag directly. Nothing is looked up first, so repeating a call
    // with the same index gives a new id.
    return group_append(GROUP_KIND_MATCHING, mode, fabric_index, group_id) ? QRV_OK
                                                                          : QRV_OUT_OF_MEMORY;
}

int32_t add_section_group(int32_t mode, const int32_t *section_ids, int32_t n, int32_t *group_id)
{
    call_log_header(add_section_group);
    call_log_int(mode);
    call_log_int_array(section_ids, n);
    call_log_int(n);
    call_log_output(CALL_LOG_INT, group_id);
    int32_t rc = group_call_check(mode, group_id);
    if (rc != QRV_OK)
        return rc;
    if (n < 1 || section_ids == NULL)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_group_t *group = group_append(GROUP_KIND_SECTION, mode, 0, group_id);
    if (group == NULL)
        return QRV_OUT_OF_MEMORY;
    // The extra element holds the count. Widening n before adding 1 keeps the sum from overflowing
    // int32_t.
    group->data = (int32_t *)malloc(((size_t)n + 1) * sizeof(int32_t));
    if (group->data == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    // Layout is the count, then the ids: sections 4 and 7 are stored as 2, 4, 7. The ids are
    // copied, so the caller keeps ownership of its array, and they are not checked here.
    group->data[0] = n;
    memcpy(group->data + 1, section_ids, (size_t)n * sizeof(int32_t));
    return QRV_OK;
}

int32_t begin_cluster_import(int32_t member_count)
{

    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    if (member_count < 1)
        return import_fail(QRV_INVALID_ARGUMENT);
    import_state_t *state = import_state();
    if (state->cluster_count == state->cluster_capacity &&
        !import_array_grow((void **)&state->clusters, &state->cluster_capacity,
                           state->cluster_count, sizeof(import_cluster_t), 1))
        return import_fail(QRV_OUT_OF_MEMORY);
    // The current cluster is kept as an index, not a pointer, because the cluster array may move
    // when it grows. Opening another cluster redirects later members to it, whether or not the
    // previous one is full.
    state->current_cluster = state->cluster_count++;
    import_cluster_t *cluster = &state->clusters[state->current_cluster];
    cluster->members =
        (cluster_member_t *)calloc((size_t)member_count, sizeof(cluster_member_t));
    // On failure the cluster stays current without member storage, which add_cluster_member tests
    // for before writing.
    if (cluster->members == NULL)
        return import_fail(QRV_OUT_OF_MEMORY);
    // The declared size is the fixed capacity of the member array, and count is how many entries
    // are filled; count never passes declared.
    cluster->declared = member_count;
    cluster->count = 0;
    return QRV_OK;
}

int32_t add_cluster_member(int32_t stencil_index, int32_t instance_index,
                           int32_t instance_shape_index, int32_t x, int32_t y, double first_angle,
                           double second_angle, int32_t flip_a, int32_t flip_b)
{

    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    // A negative index means no cluster is open. Unlike a full cluster below, this latches the
    // error.
    if (state->current_cluster < 0)
        return import_fail(QRV_WRONG_STATE);
    import_cluster_t *cluster = &state->clusters[state->current_cluster];
    if (cluster->members == NULL || cluster->count >= cluster->declared)
        return QRV_WRONG_STATE; /* a full cluster: the caller may go on importing */
    // Members keep the order of the calls; with 3 declared, the calls fill entries 0, 1 and 2 and
    // a fourth is turned away above.
    cluster_member_t *member = &cluster->members[cluster->count++];
    member->stencil_index = stencil_index;
    member->instance_index = instance_index;
    member->shape_index = instance_shape_index;
    // The position is grouped with the first angle and the two flips with the second angle.
    // Everything is stored as given, without range checks on the indices, angles or flips.
    member->values_a[0] = x;
    member->values_a[1] = y;
    member->angle_a = first_angle;
    member->values_b[0] = flip_a;
    member->values_b[1] = flip_b;
    member->angle_b = second_angle;
    return QRV_OK;
}
