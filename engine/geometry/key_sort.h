/*
 * key_sort: a stable sort of items by 64-bit keys, a byte at a time from the lowest (a byte that
 * every key shares is passed over). The orders a walk and its trees need are rebuilt for every
 * pair shape over thousands of loops; compared sorts through pointers to the loops cost more
 * than the walk's own steps there. The buffers are kept from sort to sort.
 */
#ifndef QRV_KEY_SORT_H
#define QRV_KEY_SORT_H

#include <stdint.h>

typedef struct key_sort_t {
    uint64_t *keys;  /* the caller's keys, in their items' order */
    int32_t *items;  /* the caller's items */
    uint64_t *spare_keys;
    int32_t *spare_items;
    int32_t capacity;
} key_sort_t;

/* Room for count keys and items (count >= 0). Result 1, 0 without storage (what was there stays,
 * with the capacity it had). */
int key_sort_reserve(key_sort_t *sort, int32_t count);

/* Sorts the first count keys (count within the capacity) ascending and moves the items with
 * them; items of equal keys keep their order. */
void key_sort_run(key_sort_t *sort, int32_t count);

/* Frees the buffers and zero-fills the record (a zero-filled record holds none). */
void key_sort_free(key_sort_t *sort);

#endif
