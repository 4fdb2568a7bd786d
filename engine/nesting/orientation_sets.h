/*
 * Orientation sets: for every rotation kind (0 to 4) and flip type (0 to 3) of an instance the
 * orientation keys its shapes may take, and the tilt expansion that adds slightly turned keys
 * around each base key. Also the small key operations of the layout pass and the group states:
 * a key paired with its half-turned form, and the pair filtered by what an instance shape
 * allows.
 *
 * Rotation kinds: 0 none, 1 half turns, 2 quarter turns, 3 eighth turns, 4 free rotation by the
 * set's step. Flip types: bit 0 the first flip allowed, bit 1 the second.
 */
#ifndef QRV_ORIENTATION_SETS_H
#define QRV_ORIENTATION_SETS_H

#include <stdint.h>

#include "orientation_key.h"

#define ORIENTATION_ROTATION_KINDS 5
#define ORIENTATION_FLIP_TYPES 4
/* Bits 3-31 of a key that is not set. */
#define ORIENTATION_KEY_NOT_SET_BITS 0xFFFFFFF8u

/* 1 when a key of a key pair is set: marking a key not set keeps its flip and sign bits, so any
 * of eight words means "not set". */
static inline int key_pair_key_set(orientation_key_t key)
{
    return (key | 7u) != 0xFFFFFFFFu;
}

typedef struct key_list_t {
    orientation_key_t *items;
    int32_t count;
    int32_t capacity;
} key_list_t;

typedef struct orientation_set_t {
    key_list_t lists[ORIENTATION_ROTATION_KINDS][ORIENTATION_FLIP_TYPES];
    int32_t step;  /* free rotation, tenths */
    int32_t range; /* 3600 */
    int32_t tilt_mode;
    int32_t tilt_step;
    int32_t tilt_max;    /* <= 0: no maximum */
    key_list_t zero;     /* the one key 0 */
    key_list_t base;     /* work list of the builder */
    key_list_t expanded; /* what the tilt expansion made */
} orientation_set_t;

/* Frees the set's lists and zero-fills it (so it has tilt mode 0); a zero-filled set is
 * accepted. */
void orientation_set_free(orientation_set_t *set);

/* Fills the 20 lists. A free-rotation step of 0 or less gives kind 4 the angle 0 alone. Returns
 * 1, or 0 out of memory (the set is then freed). */
int orientation_set_create(orientation_set_t *set, int32_t step, int32_t tilt_mode,
                           int32_t tilt_step, int32_t tilt_max);

/* The list of a rotation kind and flip type; the empty list for values outside the table. */
const key_list_t *orientation_set_keys(const orientation_set_t *set, int32_t kind,
                                       int32_t flip_type);

/* Appends the keys of free rotation by step over range (n = range / step angles from 0, one
 * more when the range is not a whole turn) with the flip combinations of flip_type, skipping
 * keys already listed. A step of 0 or less gives the angle 0 alone. 1, or 0 out of memory. */
int orientation_keys_free_rotation(key_list_t *list, int32_t step, int32_t range,
                                   int32_t flip_type);

/* The base keys with their tilted neighbours, into the set's expanded list: per base key, the
 * key, then the clockwise keys, then the counter-clockwise ones. Null out of memory. */
const key_list_t *orientation_tilt_expand(orientation_set_t *set, int32_t clockwise,
                                          const key_list_t *base, int32_t counter_clockwise);

/* Tilt keys and their step on one side (0 keys for no tilt). */
void orientation_tilt_count(const orientation_set_t *set, int32_t tilt, int32_t *count,
                            int32_t *step);

/* The canonical keys at the angle (degrees) without flips, then with the first flip, the
 * second, both, as allowed; replaces the list's content. 1, or 0 out of memory. */
int orientation_keys_at_angle(int first_flip, int second_flip, double degrees, key_list_t *list);

typedef struct orientation_pair_t {
    orientation_key_t first, second;
} orientation_pair_t;

/* A key and its other encoding (half turn with both flips inverted), the preferred one first;
 * not made canonical. */
orientation_pair_t orientation_pair_make(orientation_key_t key);

/* Marks not set each key of the pair that the rotation kind and flip type do not allow. */
void orientation_pair_filter(orientation_pair_t *pair, int32_t rotation_kind, int32_t flip_type);

int key_list_contains(const key_list_t *list, orientation_key_t key);
/* Appends a key (the capacity doubles when full). 1, or 0 out of memory. */
int key_list_push(key_list_t *list, orientation_key_t key);
/* Appends the keys of other that list lacks. 1, or 0 out of memory. */
int key_list_merge(key_list_t *list, const key_list_t *other);
void key_list_free(key_list_t *list);

/* Degrees x 10, rounded half away from zero (saturating; NaN gives 0). */
int32_t angle_to_tenths(double degrees);

#endif
