/*
 * Orientation sets and tilt.
 */
#include "orientation_sets.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Zeroing the whole record leaves an empty list that can be pushed to or freed again.
void key_list_free(key_list_t *list)
{
    free(list->items);
    memset(list, 0, sizeof(*list));
}

int key_list_contains(const key_list_t *list, orientation_key_t key)
{
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i] == key)
            return 1;
    return 0;
}

// Appends without looking for duplicates; callers that need distinct keys ask key_list_contains
// first. Capacity goes 4, 8, 16 and so on.
int key_list_push(key_list_t *list, orientation_key_t key)
{
    if (list->count == list->capacity) {
        const int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 4;
        orientation_key_t *items =
            (orientation_key_t *)realloc(list->items, (size_t)capacity * sizeof(*items));
        // The old array is still owned by the list when realloc fails, so the keys gathered so far
        // survive.
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = key;
    return 1;
}

// Keeps the order of the list and appends only unseen keys. On failure the keys merged before it
// stay in the list.
int key_list_merge(key_list_t *list, const key_list_t *other)
{
    for (int32_t i = 0; i < other->count; i++)
        if (!key_list_contains(list, other->items[i]) && !key_list_push(list, other->items[i]))
            return 0;
    return 1;
}

int32_t angle_to_tenths(double degrees)
{
    const double tenths = degrees * 10.0;
    // Only NaN differs from itself; it reads as angle 0.
    if (!(tenths == tenths))
        return 0;
    const double rounded = tenths < 0 ? ceil(tenths - 0.5) : floor(tenths + 0.5);
    // The limits are tested while the value is still a double, because converting one outside the
    // int32_t range is undefined.
    if (rounded >= 2147483647.0)
        return INT32_MAX;
    if (rounded <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)rounded;
}

/* The flip combinations of a flip type, in list order: none, first, second, both. */
static int flip_combinations(int32_t flip_type, int flips[4][2])
{
    int n = 0;
    flips[n][0] = 0, flips[n][1] = 0, n++;
    if (flip_type & 1)
        flips[n][0] = 1, flips[n][1] = 0, n++;
    if (flip_type & 2)
        flips[n][0] = 0, flips[n][1] = 1, n++;
    // Both flips together need both bits, so types 0 to 3 give 1, 2, 2 and 4 combinations.
    if (flip_type == 3)
        flips[n][0] = 1, flips[n][1] = 1, n++;
    return n;
}

// Adds the angle once per flip combination. Different flips and angles can make the same key, so
// each is looked up before it is pushed.
static int append_angle(key_list_t *list, int64_t angle, int32_t flip_type)
{
    int flips[4][2];
    const int n = flip_combinations(flip_type, flips);
    for (int i = 0; i < n; i++) {
        const orientation_key_t key = make_orientation_key(flips[i][0], flips[i][1], angle);
        if (!key_list_contains(list, key) && !key_list_push(list, key))
            return 0;
    }
    return 1;
}

int orientation_keys_free_rotation(key_list_t *list, int32_t step, int32_t range, int32_t flip_type)
{
    if (step <= 0 || range <= 0)
        return append_angle(list, 0, flip_type);
    // A partial range includes its end angle, while on a full circle 3600 would repeat 0. With
    // step 900, range 1800 gives 0, 900 and 1800, and range 3600 gives 0 to 2700.
    const int32_t n = range / step + (range != 3600 ? 1 : 0);
    for (int32_t k = 0; k < n; k++)
        if (!append_angle(list, (int64_t)k * step, flip_type))
            return 0;
    return 1;
}

void orientation_set_free(orientation_set_t *set)
{
    for (int k = 0; k < ORIENTATION_ROTATION_KINDS; k++)
        for (int t = 0; t < ORIENTATION_FLIP_TYPES; t++)
            key_list_free(&set->lists[k][t]);
    key_list_free(&set->zero);
    key_list_free(&set->base);
    key_list_free(&set->expanded);
    memset(set, 0, sizeof(*set));
}

int orientation_set_create(orientation_set_t *set, int32_t step, int32_t tilt_mode,
                           int32_t tilt_step, int32_t tilt_max)
{
    // Frees what the set held, so the record must be zeroed or already in use before the first
    // call.
    orientation_set_free(set);
    set->step = step;
    set->range = 3600;
    set->tilt_mode = tilt_mode;
    set->tilt_step = tilt_step;
    set->tilt_max = tilt_max;
    // Tenths of a degree between the angles of rotation kinds 0 to 3, which gives 1, 2, 4 and 8
    // angles. Kind 4 takes the caller's step instead.
    static const int32_t fixed_step[4] = {3600, 1800, 900, 450};
    int ok = key_list_push(&set->zero, 0);
    for (int32_t t = 0; ok && t < ORIENTATION_FLIP_TYPES; t++) {
        for (int32_t k = 0; ok && k < 4; k++)
            for (int32_t angle = 0; ok && angle < 3600; angle += fixed_step[k])
                ok = append_angle(&set->lists[k][t], angle, t);
        if (ok)
            ok = orientation_keys_free_rotation(&set->lists[4][t], step, set->range, t);
    }
    if (!ok) {
        orientation_set_free(set);
        return 0;
    }
    return 1;
}

const key_list_t *orientation_set_keys(const orientation_set_t *set, int32_t kind,
                                       int32_t flip_type)
{
    // Kinds and flip types out of range get this shared empty list, so callers can loop over the
    // result without a null check.
    static const key_list_t empty = {NULL, 0, 0};
    if (kind < 0 || kind >= ORIENTATION_ROTATION_KINDS || flip_type < 0 ||
        flip_type >= ORIENTATION_FLIP_TYPES)
        return &empty;
    return &set->lists[kind][flip_type];
}

void orientation_tilt_count(const orientation_set_t *set, int32_t tilt, int32_t *count,
                            int32_t *step)
{
    *count = 0;
    *step = 0;
    if (set->tilt_mode == 0 || tilt <= 0)
        return;
    if (set->tilt_mode == 1) {
        *count = 1;
        *step = tilt;
        return;
    }
    /* Without a step the count is undefined: such a side gets no tilt, as a tilt of 0 would. */
    if (set->tilt_step <= 0)
        return;
    // A step wider than the tilt shrinks to it, so the side still gets one tilted key.
    int32_t s = set->tilt_step < tilt ? set->tilt_step : tilt;
    int32_t n = tilt / s;
    // Mode 2 caps the count and widens the step to spread over the same tilt: tilt 100, step 10
    // and a maximum of 4 give 4 steps of 25. The new step cannot reach 0, since the count exceeded
    // the maximum.
    if (set->tilt_mode == 2 && set->tilt_max > 0 && n > set->tilt_max) {
        n = set->tilt_max;
        s = tilt / set->tilt_max;
    }
    *count = n;
    *step = s;
}

// Puts each base key first, then its clockwise tilts (angle reduced), then its counter-clockwise
// ones (angle increased). The result lives in the set and lasts until the next expansion, and the
// base must not be that same list, as it is emptied first. NULL means out of memory.
const key_list_t *orientation_tilt_expand(orientation_set_t *set, int32_t clockwise,
                                          const key_list_t *base, int32_t counter_clockwise)
{
    int32_t cw_count, cw_step, ccw_count, ccw_step;
    orientation_tilt_count(set, clockwise, &cw_count, &cw_step);
    orientation_tilt_count(set, counter_clockwise, &ccw_count, &ccw_step);
    set->expanded.count = 0;
    for (int32_t i = 0; i < base->count; i++) {
        const orientation_key_t key = base->items[i];
        const int a = (int)(key & 1), b = (int)((key >> 1) & 1);
        const int64_t angle = orientation_key_angle(key);
        if (!key_list_push(&set->expanded, key))
            return NULL;
        for (int32_t k = 1; k <= cw_count; k++)
            if (!key_list_push(&set->expanded,
                               make_orientation_key(a, b, angle - (int64_t)k * cw_step)))
                return NULL;
        for (int32_t k = 1; k <= ccw_count; k++)
            if (!key_list_push(&set->expanded,
                               make_orientation_key(a, b, angle + (int64_t)k * ccw_step)))
                return NULL;
    }
    return &set->expanded;
}

// Replaces the list's content but reuses its array; asking for both flips yields four keys at the
// one angle.
int orientation_keys_at_angle(int first_flip, int second_flip, double degrees, key_list_t *list)
{
    list->count = 0;
    const int32_t flip_type = (first_flip ? 1 : 0) | (second_flip ? 2 : 0);
    int flips[4][2];
    const int n = flip_combinations(flip_type, flips);
    const int32_t angle = angle_to_tenths(degrees);
    for (int i = 0; i < n; i++)
        if (!key_list_push(list, make_orientation_key(flips[i][0], flips[i][1], angle)))
            return 0;
    return 1;
}

/* A key with a signed angle as it is: negative flag and magnitude, not made canonical. */
static orientation_key_t raw_key(int32_t flips, int64_t angle)
{
    const uint32_t magnitude = (uint32_t)(angle < 0 ? -angle : angle);
    // Flips sit in bits 0 and 1, the sign in bit 2 and the magnitude above: flips 3 at -900 give
    // 7207.
    return (magnitude << 3) | (angle < 0 ? 4u : 0u) | (uint32_t)(flips & 3);
}

// Pairs a key with the other spelling of the same orientation: flipping both axes equals a half
// turn, so toggling both flips and moving the angle by 1800 changes nothing on the fabric.
orientation_pair_t orientation_pair_make(orientation_key_t key)
{
    const int32_t c = orientation_key_angle(key);
    const int64_t other_angle = c <= 0 ? (int64_t)c + 1800 : (int64_t)c - 1800;
    const orientation_key_t other = raw_key((int32_t)((key & 3) ^ 3), other_angle);
    // The unflipped spelling goes first, otherwise the one with its angle below 1800. Flips 1 at
    // 2000 therefore come after flips 2 at 200.
    const int other_first =
        (key & 3) != 0 && ((other & 3) == 0 || (c >= 1800 && other_angle < 1800));
    orientation_pair_t pair;
    pair.first = other_first ? other : key;
    pair.second = other_first ? key : other;
    return pair;
}

static int key_allowed(orientation_key_t key, int32_t rotation_kind, int32_t flip_type)
{
    if ((key & 1) && !(flip_type & 1))
        return 0;
    if ((key & 2) && !(flip_type & 2))
        return 0;
    // The remainder tests hold for negative angles too, as -900 % 900 is 0.
    const int32_t angle = orientation_key_angle(key);
    switch (rotation_kind) {
    case 0:
        return angle == 0;
    case 1:
        return angle % 1800 == 0;
    case 2:
        return angle % 900 == 0;
    case 3:
        return angle % 450 == 0;
    default:
        return 1;
    }
}

// Judges each spelling by itself and marks a forbidden one as not set, keeping its place in the
// pair. With kind 0 and flip type 3, a half turn fails as angle 1800 but passes as both flips at
// angle 0.
void orientation_pair_filter(orientation_pair_t *pair, int32_t rotation_kind, int32_t flip_type)
{
    if (!key_allowed(pair->first, rotation_kind, flip_type))
        pair->first |= ORIENTATION_KEY_NOT_SET_BITS;
    if (!key_allowed(pair->second, rotation_kind, flip_type))
        pair->second |= ORIENTATION_KEY_NOT_SET_BITS;
}
