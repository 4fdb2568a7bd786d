/*
 * Growth rules of the geometry's plain arrays.
 */
#include "geometry_arrays.h"

#include <stdlib.h>
#include <string.h>

/* realloc of count records, refusing sizes that do not fit. */
static void *grow_records(void *items, int64_t count, size_t record_size)
{
    // A -1 from next_multiple_above ends up here and is refused, so the growth functions need no
    // overflow test of their own. A zero count is refused too, because realloc to size zero may
    // release the block.
    if (count <= 0 || count > INT32_MAX)
        return NULL;
    // When realloc fails the old block stays valid, so callers store the result only after testing
    // it for NULL.
    return realloc(items, (size_t)count * record_size);
}

/* The next multiple of step above value, or -1 when it would not fit in 32 bits. */
static int32_t next_multiple_above(int32_t value, int32_t step)
{
    // The result is strictly above value: with step 32, 31 gives 32 but 32 gives 64. The sum is
    // taken in 64 bits so that it cannot wrap before the range test.
    const int64_t next = ((int64_t)value / step + 1) * step;
    return next > INT32_MAX ? -1 : (int32_t)next;
}

void point_array_free(point_array_t *array)
{
    free(array->points);
    memset(array, 0, sizeof(*array));
}

int point_array_set_length(point_array_t *array, int32_t n)
{
    if (n < 0)
        return 0;
    // Storage is not shrunk for a smaller n, and points gained by a larger one are left unset for
    // the caller to write.
    if (array->capacity < n) {
        point_t *points = (point_t *)grow_records(array->points, n, sizeof(point_t));
        if (points == NULL)
            return 0;
        array->points = points;
        array->capacity = n;
    }
    array->count = n;
    return 1;
}

int point_array_reserve_step(point_array_t *array, int32_t step)
{
    if (step <= 0)
        return 0;
    // The count is not looked at: each call grows the array, so the caller decides when it is
    // full. With step 8, a capacity of 10 becomes 16.
    const int32_t capacity =
        array->capacity <= 0 ? step : next_multiple_above(array->capacity, step);
    point_t *points = (point_t *)grow_records(array->points, capacity, sizeof(point_t));
    if (points == NULL)
        return 0;
    array->points = points;
    array->capacity = capacity;
    return 1;
}

int ptr_array_grow4(void ***items, int32_t *capacity)
{
    const int32_t next = *capacity <= 0 ? 4 : next_multiple_above(*capacity, 4);
    void **grown = (void **)grow_records(*items, next, sizeof(void *));
    if (grown == NULL)
        return 0;
    *items = grown;
    *capacity = next;
    return 1;
}

int edge_array_reserve32(edge_t **edges, int32_t *capacity, int32_t n)
{
    if (*capacity >= n)
        return 1;
    const int32_t next = next_multiple_above(n, 32);
    edge_t *grown = (edge_t *)grow_records(*edges, next, sizeof(edge_t));
    if (grown == NULL)
        return 0;
    *edges = grown;
    *capacity = next;
    return 1;
}

edge_t *edge_array_append_zeroed(edge_t **edges, int32_t *count)
{
    // No capacity is kept, so each append reallocates. Pointers into the array, next links
    // included, are stale once the block moves.
    edge_t *grown = (edge_t *)grow_records(*edges, (int64_t)*count + 1, sizeof(edge_t));
    if (grown == NULL)
        return NULL;
    *edges = grown;
    edge_t *added = &grown[(*count)++];
    memset(added, 0, sizeof(*added));
    return added;
}

int32_t array_grow_zeroed(void **items, int32_t capacity, int32_t step, size_t record_size)
{
    if (step <= 0 || capacity < 0)
        return capacity;
    const int32_t next = next_multiple_above(capacity, step);
    char *grown = (char *)grow_records(*items, next, record_size);
    if (grown == NULL)
        return capacity;
    // realloc leaves the added tail undefined, so just that part is cleared: growing 8 records by
    // step 8 clears records 8 to 15.
    memset(grown + (size_t)capacity * record_size, 0, (size_t)(next - capacity) * record_size);
    *items = grown;
    return next;
}

int array_resize_zeroed(void **items, int32_t old_count, int32_t new_count, size_t record_size)
{
    char *grown = (char *)grow_records(*items, new_count, record_size);
    if (grown == NULL)
        return 0;
    // new_count must be at least old_count, since their difference is the length cleared.
    memset(grown + (size_t)old_count * record_size, 0,
           (size_t)(new_count - old_count) * record_size);
    *items = grown;
    return 1;
}

int array_pair_reserve_step(void **first, size_t first_size, void **second, size_t second_size,
                            int32_t *capacity, int32_t n, int32_t step)
{
    if (*capacity >= n)
        return 1;
    if (step <= 0 || n < 0)
        return 0;
    const int32_t next = next_multiple_above(n, step);
    void *a = grow_records(*first, next, first_size);
    if (a == NULL)
        return 0;
    *first = a;
    // The first array is stored before this call because its old block may already be gone. If
    // this one fails, the old capacity still holds for both.
    void *b = grow_records(*second, next, second_size);
    if (b == NULL)
        return 0;
    *second = b;
    *capacity = next;
    return 1;
}

int record_array_grow_pow2(void **items, int32_t *capacity, int32_t n)
{
    if (*capacity >= n)
        return 1;
    // Doubling in 64 bits cannot wrap; a result past 32 bits is refused by grow_records. From
    // capacity 2, n = 5 gives 8.
    int64_t next = *capacity < 2 ? 2 : *capacity;
    while (next < n)
        next *= 2;
    void *grown = grow_records(*items, next, 16);
    if (grown == NULL)
        return 0;
    *items = grown;
    *capacity = (int32_t)next;
    return 1;
}

int int_array_reserve_pow2(int32_t **items, int32_t *capacity, int32_t n, int32_t first)
{
    if (*capacity >= n)
        return 1;
    // first must be above zero, as doubling zero would not reach n. With first 16, n = 40 gives
    // 64.
    int64_t next = *capacity > 0 ? *capacity : first;
    while (next < n)
        next *= 2;
    int32_t *grown = (int32_t *)grow_records(*items, next, sizeof(int32_t));
    if (grown == NULL)
        return 0;
    *items = grown;
    *capacity = (int32_t)next;
    return 1;
}
