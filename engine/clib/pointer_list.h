/*
 * A list of pointers to separately allocated blocks, freed entry by entry.
 */
#ifndef QRV_POINTER_LIST_H
#define QRV_POINTER_LIST_H

#include <stdint.h>

typedef struct pointer_list_t {
    void **items;
    int32_t count;
} pointer_list_t;

/* Frees the entries from the last to the first, then the array itself; the list is left empty. */
void pointer_array_free(pointer_list_t *list);

#endif
