/*
 * The growth step shared by the contour fixer's and the outline tracer's work arrays.
 */
#include "array_steps.h"

#include <stdlib.h>

int array_reserve_multiple(void **items, int32_t *capacity, int32_t need, int32_t step, size_t size)
{
    if (*capacity >= need)
        return 1;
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
