/*
 * Owns the heap array behind a placement list and duplicates layouts between lists. Assigning
 * grows the target through the reserve step, then runs the plain copy, which checks no capacity
 * itself. The scratch record embeds one such list.
 */
#include "placement.h"

#include <stdlib.h>
#include <string.h>

int placement_list_reserve(int32_t n, placement_list_t *list)
{
    if (n < 0)
        return 0;
    // Strictly above n: 511 gives 512, but 512 gives 640.
    int64_t capacity = ((int64_t)n / 128 + 1) * 128;
    // From n = 2147483520 the rounded size is 2147483648, which int32_t cannot hold.
    if (capacity > INT32_MAX)
        return 0;
    if (list->items != NULL && list->capacity >= capacity)
        return 1; /* never shrinks: the items in use stay */
    // A separate pointer keeps the old array reachable if realloc fails.
    placement_t *items =
        (placement_t *)realloc(list->items, (size_t)capacity * sizeof(placement_t));
    if (items == NULL)
        return 0;
    list->items = items;
    list->capacity = (int32_t)capacity;
    return 1;
}

void placement_list_free(placement_list_t *list)
{
    free(list->items);
    list->items = NULL;
    list->count = 0;
    list->capacity = 0;
}

shared_layout_scratch_t *shared_layout_scratch_create(struct manager_t *manager)
{
    shared_layout_scratch_t *scratch =
        (shared_layout_scratch_t *)calloc(1, sizeof(shared_layout_scratch_t));
    if (scratch == NULL)
        return NULL;
    scratch->list.items = (placement_t *)calloc(512, sizeof(placement_t));
    // A failed array still yields a scratch; capacity 0 makes a later assign allocate.
    scratch->list.capacity = scratch->list.items != NULL ? 512 : 0;
    scratch->manager = manager;
    return scratch;
}

// The manager is only borrowed and stays alive.
void shared_layout_scratch_free(shared_layout_scratch_t *scratch)
{
    if (scratch == NULL)
        return;
    free(scratch->list.items);
    free(scratch);
}

void placement_list_copy(const placement_list_t *source, placement_list_t *target)
{
    // An empty source may have NULL items, which memcpy must not receive.
    if (source->count > 0)
        memcpy(target->items, source->items, (size_t)source->count * sizeof(placement_t));
    // The attached record is not carried over; target keeps its own.
    target->count = source->count;
    target->limit = source->limit;
    target->length = source->length;
    target->efficiency = source->efficiency;
    target->area_total = source->area_total;
    target->area_placed = source->area_placed;
    target->unplaced = source->unplaced;
}

int placement_list_assign(const placement_list_t *source, placement_list_t *target)
{
    // An exact fit skips reserve, which would grow it.
    if (source->count > target->capacity && !placement_list_reserve(source->count, target))
        return 0;
    placement_list_copy(source, target);
    return 1;
}
