/*
 * key_sort (see key_sort.h).
 */
#include "key_sort.h"

#include <stdlib.h>
#include <string.h>

int key_sort_reserve(key_sort_t *sort, int32_t count)
{
    if (count <= sort->capacity)
        return 1;
    const int32_t capacity = count < INT32_MAX / 2 ? 2 * count : INT32_MAX;
    // All four buffers are obtained before the old ones are freed, so a failure leaves the record
    // as it was. Keys and items already stored are not carried over to the new buffers: reserve
    // first, then fill.
    uint64_t *keys = (uint64_t *)malloc((size_t)capacity * sizeof(uint64_t));
    uint64_t *spare_keys = (uint64_t *)malloc((size_t)capacity * sizeof(uint64_t));
    int32_t *items = (int32_t *)malloc((size_t)capacity * sizeof(int32_t));
    int32_t *spare_items = (int32_t *)malloc((size_t)capacity * sizeof(int32_t));
    if (keys == NULL || spare_keys == NULL || items == NULL || spare_items == NULL) {
        free(keys);
        free(spare_keys);
        free(items);
        free(spare_items);
        return 0;
    }
    key_sort_free(sort);
    sort->keys = keys;
    sort->spare_keys = spare_keys;
    sort->items = items;
    sort->spare_items = spare_items;
    sort->capacity = capacity;
    return 1;
}

void key_sort_run(key_sort_t *sort, int32_t count)
{
    if (count < 2)
        return;
    uint64_t all = 0, none = ~(uint64_t)0;
    for (int32_t i = 0; i < count; i++) {
        all |= sort->keys[i];
        none &= sort->keys[i];
    }
    // all collects the bits set in at least one key, none the bits set in every key. Keys 0x0102
    // and 0x0002 give all = 0x0102, none = 0x0002 and differ = 0x0100, so only the second byte
    // gets a pass.
    const uint64_t differ = all ^ none; /* the bits in which some keys differ */
    uint64_t *keys = sort->keys, *to_keys = sort->spare_keys;
    int32_t *items = sort->items, *to_items = sort->spare_items;
    for (int shift = 0; shift < 64; shift += 8) {
        if (((differ >> shift) & 0xffu) == 0)
            continue;
        int32_t start[256];
        memset(start, 0, sizeof(start));
        for (int32_t i = 0; i < count; i++)
            start[(keys[i] >> shift) & 0xffu]++;
        int32_t sum = 0;
        // Turns the counts into the first slot of each byte value: counts 2, 0, 3 become starts 0,
        // 2, 2.
        for (int b = 0; b < 256; b++) {
            const int32_t n = start[b];
            start[b] = sum;
            sum += n;
        }
        // Reading forward and filling each value's slots upward keeps items with equal bytes in
        // their order. Each later pass depends on this to preserve the order that the lower bytes
        // gave.
        for (int32_t i = 0; i < count; i++) {
            const int32_t to = start[(keys[i] >> shift) & 0xffu]++;
            to_keys[to] = keys[i];
            to_items[to] = items[i];
        }
        uint64_t *k = keys;
        keys = to_keys;
        to_keys = k;
        int32_t *t = items;
        items = to_items;
        to_items = t;
    }
    /* The sorted run is in whichever pair of buffers the last pass wrote: it becomes the
     * caller's. */
    sort->spare_keys = to_keys;
    sort->spare_items = to_items;
    sort->keys = keys;
    sort->items = items;
}

void key_sort_free(key_sort_t *sort)
{
    free(sort->keys);
    free(sort->spare_keys);
    free(sort->items);
    free(sort->spare_items);
    memset(sort, 0, sizeof(*sort));
}
