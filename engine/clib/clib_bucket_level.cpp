/*
 * Builds, searches and frees one level of a bucketed range index. Init computes the bounds in 128
 * bits, checks them against the number type of the level's kind and allocates a block with its
 * slot array; lookup turns a value into a slot index by one division. Freeing is mutually
 * recursive: a level frees its slots, and each slot is a level again. The kind must be set before
 * init and decides how `data` is read everywhere.
 */
#include "clib_bucket_level.h"

#include "qrv_interface.h"

#include <limits>
#include <stdlib.h>

/* Start, end and width of a level over low..high in n buckets, computed wide enough that no
 * input can overflow; the caller checks that they fit its numbers. */
static int range_bounds(int64_t low, int64_t high, int32_t n, __int128 *start, __int128 *end,
                        __int128 *width)
{
    // Also keeps the division below from dividing by zero.
    if (n <= 0)
        return 0;
    *start = (__int128)low - 1;
    *width = ((__int128)high - low + 2) / n + 1;
    if (*width <= 0)
        return 0;
    *end = *start + *width * n;
    // For low 0, high 99 and n 10 the start is -1, the width 101 / 10 + 1 = 11 and the end 109, so
    // the last bucket reaches past high.
    return 1;
}

static int slots_create(clib_bucket_slots_t *slots, int32_t n)
{
    int32_t count = n + 2;
    // Zeroed memory makes each slot an empty level with null data, which the free functions
    // accept.
    slots->items = (clib_bucket_level_t *)calloc((size_t)count, sizeof(*slots->items));
    if (slots->items == NULL)
        return 0;
    slots->count = count;
    slots->capacity = count;
    return 1;
}

/* Fills a range block of either width once the bounds are known to fit its numbers. */
template <typename block_t, typename number_t>
static int range_block_create(clib_bucket_level_t *level, __int128 start, __int128 end,
                              __int128 width, int32_t n)
{
    const __int128 min = std::numeric_limits<number_t>::min();
    const __int128 max = std::numeric_limits<number_t>::max();
    // The width needs its own check: -2000000000..2000000000 in one bucket gives 32-bit start and
    // end, but a width of 4000000003.
    if (start < min || end > max || width > max)
        return QRV_INVALID_ARGUMENT;
    block_t *block = (block_t *)calloc(1, sizeof(block_t));
    if (block == NULL || !slots_create(&block->slots, n)) {
        free(block);
        return QRV_OUT_OF_MEMORY;
    }
    block->start = (number_t)start;
    block->end = (number_t)end;
    block->width = (number_t)width;
    // Set last, so a failed call leaves the null that init stored.
    level->data = block;
    return QRV_OK;
}

int clib_bucket_level_init(clib_bucket_level_t *level, int64_t low, int64_t high, int32_t n)
{
    __int128 start, end, width;
    level->data = NULL;
    /* n + 2 slots must be countable in 32 bits. */
    if (n > INT32_MAX - 2 || !range_bounds(low, high, n, &start, &end, &width))
        return QRV_INVALID_ARGUMENT;
    if (level->kind == CLIB_BUCKET_RANGE32)
        return range_block_create<clib_range_level32_t, int32_t>(level, start, end, width, n);
    if (level->kind == CLIB_BUCKET_RANGE64)
        return range_block_create<clib_range_level64_t, int64_t>(level, start, end, width, n);
    return QRV_INVALID_ARGUMENT;
}

void clib_bucket_slots_free(clib_bucket_slots_t *slots)
{
    // Empty slots return non-zero from this call, which is ignored here.
    for (int32_t i = 0; i < slots->count; i++)
        clib_bucket_level_free(&slots->items[i]);
    free(slots->items);
    slots->items = NULL;
    slots->count = 0;
    slots->capacity = 0;
}

int clib_bucket_level_free(clib_bucket_level_t *level)
{
    switch (level->kind) {
    case CLIB_BUCKET_RANGE32:
        if (level->data != NULL)
            clib_bucket_slots_free(&((clib_range_level32_t *)level->data)->slots);
        break;
    case CLIB_BUCKET_RANGE64:
        if (level->data != NULL)
            clib_bucket_slots_free(&((clib_range_level64_t *)level->data)->slots);
        break;
    case CLIB_BUCKET_IDS:
        if (level->data != NULL)
            clib_int_array_free((clib_int_array_t *)level->data);
        break;
    default:
        return 1;
    }
    // The slot array's address lies inside the block, so the block goes after its contents.
    free(level->data);
    level->data = NULL;
    return 0;
}

template <typename block_t>
static int32_t range_block_slot(const block_t *block, int64_t value)
{
    if (value < block->start)
        return 0;
    if (value >= block->end)
        return block->slots.count - 1;
    /* value - start may exceed the signed range; it is never negative here. */
    uint64_t offset = (uint64_t)value - (uint64_t)(int64_t)block->start;
    // With start -1 and width 11, value 99 has offset 100 and gets 100 / 11 + 1 = slot 10. Since
    // value is below end, the result is at most n.
    return (int32_t)(offset / (uint64_t)(int64_t)block->width) + 1;
}

int32_t clib_bucket_level_find_slot(const clib_bucket_level_t *level, int64_t value)
{
    if (level->data == NULL)
        return -1;
    if (level->kind == CLIB_BUCKET_RANGE32)
        return range_block_slot((const clib_range_level32_t *)level->data, value);
    if (level->kind == CLIB_BUCKET_RANGE64)
        return range_block_slot((const clib_range_level64_t *)level->data, value);
    return -1;
}
