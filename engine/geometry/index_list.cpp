/*
 * Lists of 16-bit vertex indices.
 */
#include "index_list.h"

#include <stdlib.h>
#include <string.h>

void index_list_free(index_list_t *list)
{
    free(list->items);
    list->items = NULL;
    list->count = 0;
}

int index_list_resize(index_list_t *list, int32_t n)
{
    if (n < 0)
        return 0;
    // Storage holds exactly count entries, so equal counts leave nothing to resize.
    if (n == list->count)
        return 1;
    if (n == 0) {
        index_list_free(list);
        return 1;
    }
    int16_t *items = (int16_t *)realloc(list->items, (size_t)n * sizeof(int16_t));
    if (items == NULL)
        return 0;
    // The new tail is found from the old count, so the record's count is updated only afterwards.
    // A failed realloc has returned by now with the old block and count untouched.
    if (n > list->count)
        memset(items + list->count, 0, (size_t)(n - list->count) * sizeof(int16_t));
    list->items = items;
    list->count = n;
    return 1;
}

int index_list_copy(index_list_t *dst, const index_list_t *src)
{
    if (dst == src)
        return 1;
    if (!index_list_resize(dst, src->count))
        return 0;
    if (src->count > 0)
        memcpy(dst->items, src->items, (size_t)src->count * sizeof(int16_t));
    return 1;
}

void index_list_mirror(int32_t m, index_list_t *list)
{
    int16_t *v = list->items;
    int32_t i = 0, j = list->count - 1;
    for (; i < j; i++, j--) {
        const int16_t t = v[i];
        v[i] = (int16_t)(m - v[j]);
        v[j] = (int16_t)(m - t);
    }
    // An odd count leaves a middle entry that the swaps do not reach: with m = 5, {1, 2, 4}
    // becomes {1, 3, 4}.
    if (i == j)
        v[i] = (int16_t)(m - v[i]);
}

void index_list_rebase(index_list_t *list, int32_t start, int32_t n)
{
    for (int32_t i = 0; i < list->count; i++) {
        // With start 3 and n 5, entry 4 becomes 1 and entry 1 becomes -2 + 5 = 3.
        int32_t v = list->items[i] - start;
        if (v < 0)
            v += n;
        list->items[i] = (int16_t)v;
    }
}
