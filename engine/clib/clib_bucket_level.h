/*
 * clib_bucket_level: one level of a bucketed range index. A value range is cut into n equal
 * buckets plus one slot below and one above it; each slot holds a deeper level or a list of ids.
 * Users fill the slots themselves (kind and data) and find a value's slot with
 * clib_bucket_level_find_slot.
 */
#ifndef QRV_CLIB_BUCKET_LEVEL_H
#define QRV_CLIB_BUCKET_LEVEL_H

#include "clib_int_array.h"

#include <stdint.h>

/* Kinds of a level; 0 marks a slot nobody has filled. */
#define CLIB_BUCKET_EMPTY 0
#define CLIB_BUCKET_RANGE32 1
#define CLIB_BUCKET_RANGE64 2
#define CLIB_BUCKET_IDS 3

typedef struct clib_bucket_level_t {
    int32_t kind;
    void *data; /* the level's block (by kind), null until created */
} clib_bucket_level_t;

typedef struct clib_bucket_slots_t {
    clib_bucket_level_t *items;
    int32_t count;
    int32_t capacity;
} clib_bucket_slots_t;

/* Block of a kind-1 level. Slot 0 takes values below start, slot k (1..n) values v with
 * start + (k - 1) * width <= v < start + k * width, slot n + 1 values at or above end. */
typedef struct clib_range_level32_t {
    int32_t start; /* low - 1 */
    int32_t end;   /* start + width * n */
    int32_t width; /* (high - low + 2) / n + 1 */
    clib_bucket_slots_t slots;
} clib_range_level32_t;

/* Block of a kind-2 level: the same with 64-bit numbers. */
typedef struct clib_range_level64_t {
    int64_t start;
    int64_t end;
    int64_t width;
    clib_bucket_slots_t slots;
} clib_range_level64_t;

/* The block of a kind-3 level is a clib_int_array_t of ids. */

/* Creates the block of a range level whose kind (1 or 2) is already set, for values low..high
 * in n buckets, with n + 2 empty slots; a level that already had a block gets a new one (free
 * it first). Returns QRV_OK, QRV_OUT_OF_MEMORY, or QRV_INVALID_ARGUMENT for another kind,
 * n <= 0, a range that gives no positive bucket width, or bounds whose start or end do not fit
 * the level's numbers; the level then has no block. */
int clib_bucket_level_init(clib_bucket_level_t *level, int64_t low, int64_t high, int32_t n);
/* Frees the level's block by its kind, range levels with all their slots; data becomes null and
 * the kind is kept. Returns 0, or non-zero for a kind other than 1, 2 or 3. */
int clib_bucket_level_free(clib_bucket_level_t *level);
/* Frees every slot's level and the slot array. */
void clib_bucket_slots_free(clib_bucket_slots_t *slots);
/* Index of the slot of a range level (kind 1 or 2, created) that takes value; -1 for a level
 * without range block. */
int32_t clib_bucket_level_find_slot(const clib_bucket_level_t *level, int64_t value);

#endif
