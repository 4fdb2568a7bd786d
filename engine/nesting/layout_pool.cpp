/*
 * Stores copies of placement layouts in a bounded array of slots, of which the first `used` hold
 * layouts and the rest keep storage for reuse. Resizing reads the stencil count through the owner,
 * so the owner is linked first, and offers are refused until a resize has made slots. An offer
 * appends a copy; when the array is full it first drops the weaker half and raises the admission
 * threshold. Scores grow in a separate list that copies values and keeps no pointer to a slot.
 */
#include "layout_pool.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "run_state.h"
#include "stencil_set.h"

static int slot_list_init(layout_slot_list_t *list)
{
    list->items = (placement_list_t **)calloc(LAYOUT_POOL_LIST_START, sizeof(placement_list_t *));
    list->capacity = list->items != NULL ? LAYOUT_POOL_LIST_START : 0;
    return list->items != NULL;
}

layout_pool_t *layout_pool_create(void)
{
    layout_pool_t *pool = (layout_pool_t *)calloc(1, sizeof(layout_pool_t));
    if (pool == NULL)
        return NULL;
    pool->scores = (layout_score_t *)calloc(LAYOUT_POOL_SCORE_START, sizeof(layout_score_t));
    pool->score_capacity = LAYOUT_POOL_SCORE_START;
    // The zeroed pool leaves the pointers of steps not reached null, so the ordinary free also
    // handles a half-built pool.
    if (pool->scores == NULL || !slot_list_init(&pool->list_a) || !slot_list_init(&pool->list_b)) {
        layout_pool_free(pool);
        return NULL;
    }
    return pool;
}

static void slots_free(layout_pool_t *pool)
{
    // Walks slot_count, not used, because slots without a current layout still own storage.
    for (int32_t i = 0; i < pool->slot_count; i++)
        free(pool->slots[i].items);
    free(pool->slots);
    pool->slots = NULL;
    pool->slot_count = 0;
    pool->used = 0;
}

void layout_pool_free(layout_pool_t *pool)
{
    if (pool == NULL)
        return;
    slots_free(pool);
    free(pool->scores);
    free(pool->list_a.items);
    free(pool->list_b.items);
    free(pool);
}

void layout_pool_clear(layout_pool_t *pool)
{
    pool->used = 0;
    pool->score_count = 0;
    pool->threshold = 0.0;
    pool->list_a.count = pool->list_a.cursor = 0;
    pool->list_b.count = pool->list_b.cursor = 0;
}

/* Gives the slot room for exactly n placements, keeping those in use. */
static int slot_set_room(placement_list_t *slot, int32_t n)
{
    // Both callers pass a positive n, so null means out of memory, and the slot then keeps its old
    // array.
    placement_t *items = (placement_t *)realloc(slot->items, (size_t)n * sizeof(placement_t));
    if (items == NULL)
        return 0;
    slot->items = items;
    slot->capacity = n;
    if (slot->count > n)
        slot->count = n;
    return 1;
}

int layout_pool_resize(layout_pool_t *pool)
{
    const manager_t *owner = pool->owner;
    const int64_t m = owner != NULL && owner->stencil_set != NULL ? owner->stencil_set->record_count
                                                                  : 0;
    // With 3000 records room becomes 4096 and the count 128; with 100 records room is 128 and the
    // quotient 4096 is cut to 512.
    int64_t room = 2;
    while (room < m)
        room *= 2;
    int64_t count = LAYOUT_POOL_BUDGET / room;
    count = std::min<int64_t>(std::max<int64_t>(count, LAYOUT_POOL_MIN_SLOTS),
                              LAYOUT_POOL_MAX_SLOTS);
    pool->used = 0;
    pool->score_count = 0;
    pool->threshold = 0.0;
    if (room > INT32_MAX / (int64_t)sizeof(placement_t)) {
        slots_free(pool);
        return 0;
    }
    // Surplus storage is freed before the array shrinks, while its pointers can still be reached;
    // slot_count drops next so a failure below cannot free it twice.
    for (int32_t i = (int32_t)count; i < pool->slot_count; i++)
        free(pool->slots[i].items);
    if (pool->slot_count > count)
        pool->slot_count = (int32_t)count;
    placement_list_t *slots =
        (placement_list_t *)realloc(pool->slots, (size_t)count * sizeof(placement_list_t));
    if (slots == NULL) {
        slots_free(pool);
        return 0;
    }
    pool->slots = slots;
    // Zeroed slots have null items, so the realloc below allocates them and slots_free can run if
    // a later one fails.
    memset(slots + pool->slot_count, 0, (size_t)(count - pool->slot_count) * sizeof(*slots));
    pool->slot_count = (int32_t)count;
    for (int32_t i = 0; i < pool->slot_count; i++) {
        slots[i].count = 0;
        if (!slot_set_room(&slots[i], (int32_t)room)) {
            slots_free(pool);
            return 0;
        }
    }
    return 1;
}

/* The score list doubles when full. */
int layout_pool_add_score(double value, layout_pool_t *pool, const placement_list_t *layout)
{
    if (pool->score_count == pool->score_capacity) {
        const int32_t capacity = pool->score_capacity > 0 ? pool->score_capacity * 2 : 1;
        layout_score_t *grown =
            (layout_score_t *)realloc(pool->scores, (size_t)capacity * sizeof(layout_score_t));
        if (grown == NULL)
            return 0;
        pool->scores = grown;
        pool->score_capacity = capacity;
    }
    layout_score_t *score = &pool->scores[pool->score_count++];
    score->value = value;
    score->efficiency = layout->efficiency;
    /* The records attached to layouts begin with their kind number. */
    score->kind = layout->attached != NULL ? *(const int32_t *)layout->attached
                                           : PLACEMENT_LIST_NO_RECORD_KIND;
    return 1;
}

/* A slot's room doubles (from 1 when it has none) until it holds the layout. */
static int slot_hold(placement_list_t *slot, int32_t n)
{
    if (slot->capacity >= n)
        return 1;
    // From capacity 0, n = 5 gives 1, 2, 4, 8; the 64-bit value cannot wrap, and past INT32_MAX
    // the exact n is used.
    int64_t room = slot->capacity > 0 ? slot->capacity : 1;
    while (room < n)
        room *= 2;
    if (room > INT32_MAX)
        room = n;
    return slot_set_room(slot, (int32_t)room);
}

int layout_pool_offer(const placement_list_t *layout, layout_pool_t *pool)
{
    const manager_t *owner = pool->owner;
    const time_block_t *time = owner != NULL ? owner->params.time_block : NULL;
    if (time != NULL && time->pool_switch == 0)
        return 0;
    // The negated comparison also turns away NaN, while an efficiency equal to the threshold
    // passes.
    if (pool->slot_count <= 0 || !(layout->efficiency >= pool->threshold))
        return 0;
    if (pool->used >= pool->slot_count) {
        /* Best first; equal efficiencies keep their slot order, so an older layout of the same
         * efficiency is never pushed out by a younger one. */
        std::stable_sort(pool->slots, pool->slots + pool->used,
                         [](const placement_list_t &a, const placement_list_t &b) {
                             return a.efficiency > b.efficiency;
                         });
        // Four slots at 0.9, 0.8, 0.7 and 0.6 leave two and a threshold of 0.8. The layout being
        // offered passed the old threshold and is not tested again, so 0.65 would still be stored.
        pool->used /= 2;
        if (pool->used > 0 && pool->slots[pool->used - 1].efficiency > pool->threshold)
            pool->threshold = pool->slots[pool->used - 1].efficiency;
    }
    placement_list_t *slot = &pool->slots[pool->used];
    const int32_t n = layout->count > 0 ? layout->count : 0;
    if (!slot_hold(slot, n))
        return 0;
    if (n > 0)
        memcpy(slot->items, layout->items, (size_t)n * sizeof(placement_t));
    slot->count = n;
    slot->limit = layout->limit;
    slot->length = layout->length;
    slot->efficiency = layout->efficiency;
    slot->area_total = layout->area_total;
    slot->area_placed = layout->area_placed;
    // Only the pointer is copied: the slot shares the attached record, and the pool never frees
    // it.
    slot->attached = layout->attached;
    slot->unplaced = layout->unplaced;
    // Counted last, so a failed allocation above leaves the slot unused.
    pool->used++;
    return 1;
}
