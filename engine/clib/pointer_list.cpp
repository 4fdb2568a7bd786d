/*
 * Pointer lists.
 */
#include "pointer_list.h"

#include <stdlib.h>

void pointer_array_free(pointer_list_t *list)
{
    for (int32_t i = list->count - 1; i >= 0; i--)
        free(list->items[i]);
    free(list->items);
    // Clearing both fields makes a second call harmless, since free(NULL) does nothing.
    list->items = NULL;
    list->count = 0;
}
