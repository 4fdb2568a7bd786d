/*
 * Interval lists.
 */
#include "interval_list.h"

#include <stdlib.h>
#include <string.h>

void interval_list_free(interval_list_t *list)
{
    free(list->items);
    memset(list, 0, sizeof(*list));
}

/* The doubling rule: the capacity doubles, at least once, until it holds n (from 2 when the list
 * has none). */
static int interval_list_grow(interval_list_t *list, int32_t n)
{
    // Counting in 64 bits lets the doubling pass the 32-bit range without overflow: 2^30 becomes
    // 2^31, which the check below refuses. A list without storage starts from 1, so n = 5 gives 2,
    // 4, 8.
    int64_t capacity = list->capacity < 1 ? 1 : list->capacity;
    do {
        capacity *= 2;
    } while (capacity < n);
    if (capacity > INT32_MAX)
        return 0;
    interval_t *items = (interval_t *)realloc(list->items, (size_t)capacity * sizeof(interval_t));
    // A failed realloc leaves the old block valid, and the list still points to it with its old
    // capacity.
    if (items == NULL)
        return 0;
    list->items = items;
    list->capacity = (int32_t)capacity;
    return 1;
}

int interval_lists_intersect(interval_list_t *out, const interval_list_t *a,
                             const interval_list_t *b)
{
    out->count = 0;
    for (int32_t i = 0; i < a->count; i++) {
        const interval_t x = a->items[i];
        for (int32_t j = 0; j < b->count; j++) {
            const interval_t y = b->items[j];
            // Both ends are included, so [1,5] and [5,9] meet in [5,5], while [1,4] and [5,9] give
            // lo 5 above hi 4 and add nothing.
            const int32_t lo = x.start > y.start ? x.start : y.start;
            const int32_t hi = x.end < y.end ? x.end : y.end;
            if (lo > hi)
                continue;
            if (out->count >= out->capacity && !interval_list_grow(out, out->count + 1))
                return 0;
            out->items[out->count].start = lo;
            out->items[out->count].end = hi;
            out->count++;
            if (lo == x.start && hi == x.end)
                break;
        }
    }
    return 1;
}

int interval_list_copy(interval_list_t *dst, const interval_list_t *src)
{
    if (dst == src)
        return 1;
    if (dst->capacity < src->count && !interval_list_grow(dst, src->count))
        return 0;
    // An empty src may have a null items pointer, which memcpy must not be given even for zero
    // bytes.
    if (src->count > 0)
        memcpy(dst->items, src->items, (size_t)src->count * sizeof(interval_t));
    dst->count = src->count;
    return 1;
}
