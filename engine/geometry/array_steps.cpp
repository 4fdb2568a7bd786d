/*
 * The growth steps shared by the geometry's work arrays.
 */
#include "array_steps.h"

#include <stdlib.h>

// Two growth policies for raw arrays: one extends through realloc and keeps the records, the other
// swaps in a fresh block.
int array_reserve_multiple(void **items, int32_t *capacity, int32_t need, int32_t step, size_t size)
{
    // Pointer and capacity change only after the allocation succeeds.
    if (*capacity >= need)
        return 1;
    // With step 64, need 63 gives 64 and need 64 gives 128.
    const int64_t wanted = (int64_t)step * (need / step + 1);
    if (step <= 0 || wanted > INT32_MAX)
        return 0;
    void *grown = realloc(*items, (size_t)wanted * size);
    if (grown == NULL)
        return 0;
    *items = grown;
    *capacity = (int32_t)wanted;
    return 1;
}

int buffer_reserve(void **items, int64_t *capacity, int64_t n, size_t size)
{
    if (n <= *capacity)
        return 1;
    int64_t grown = *capacity > 0 ? *capacity : 64;
    while (grown < n)
        grown *= 2;
    // Dividing avoids overflowing the product.
    if ((uint64_t)grown > SIZE_MAX / size)
        return 0;
    void *p = malloc((size_t)grown * size);
    if (p == NULL)
        return 0;
    free(*items);
    *items = p;
    *capacity = grown;
    return 1;
}
