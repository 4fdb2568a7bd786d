/*
 * Counts the layouts a search builds and tells new ones from repeated ones by a 64-bit hash of
 * their placements. Each layout is hashed and then looked up in an open-addressing table that
 * outlives the counters. search_tally_next resets the counters alone, so a layout from before the
 * last log line still counts as repeated, while search_tally_clear empties the table too. A zeroed
 * struct is a valid empty table, but best_efficiency starts at -1.0 only after one of those two
 * calls.
 */
#include "search_tally.h"

#include <stdlib.h>
#include <string.h>

uint64_t search_tally_digest(const placement_list_t *layout)
{
    uint64_t h = 14695981039346656037ull;
    // Hashes the eight bytes from the lowest up, as FNV-1a does, so the digest does not depend on
    // the machine's byte order.
    auto add = [&h](uint64_t v) {
        for (int i = 0; i < 8; i++) {
            h ^= (v >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    add((uint64_t)(uint32_t)layout->count);
    for (int32_t i = 0; i < layout->count; i++) {
        const placement_t *p = &layout->items[i];
        add(p->slot_id);
        // The casts to uint32_t keep a negative x from spreading its sign bits over y.
        add((uint64_t)(uint32_t)p->x | (uint64_t)(uint32_t)p->y << 32);
    }
    return h != 0 ? h : 1;
}

/* 1 when the digest was new and is now held, 0 when it was held already, -1 when there is no
 * room. */
static int digest_insert(search_tally_t *tally, uint64_t digest)
{
    /* The table doubles at half full, so a probe ends at a free slot. */
    const int full = tally->digest_count >= SEARCH_TALLY_DIGEST_LIMIT;
    // With 512 digests in 1024 slots the next call doubles the table first, since 2 * 513 > 1024.
    // This comes before the lookup, so a repeated layout can cause the growth as well.
    if (!full && 2 * (tally->digest_count + 1) > tally->digest_capacity) {
        const int64_t capacity = tally->digest_capacity > 0 ? 2 * tally->digest_capacity : 1024;
        uint64_t *grown = (uint64_t *)calloc((size_t)capacity, sizeof(uint64_t));
        if (grown == NULL)
            return -1;
        for (int64_t i = 0; i < tally->digest_capacity; i++) {
            const uint64_t d = tally->digests[i];
            if (d == 0)
                continue;
            int64_t k = (int64_t)(d & (uint64_t)(capacity - 1));
            while (grown[k] != 0)
                k = (k + 1) & (capacity - 1);
            grown[k] = d;
        }
        free(tally->digests);
        tally->digests = grown;
        tally->digest_capacity = capacity;
    }
    if (tally->digest_capacity <= 0)
        return -1;
    int64_t k = (int64_t)(digest & (uint64_t)(tally->digest_capacity - 1));
    while (tally->digests[k] != 0) {
        if (tally->digests[k] == digest)
            return 0;
        k = (k + 1) & (tally->digest_capacity - 1);
    }
    // Tested after the probe, so that at the limit the digests already held are still recognised
    // as repeated.
    if (full)
        return -1;
    tally->digests[k] = digest;
    tally->digest_count++;
    return 1;
}

void search_tally_layout(search_tally_t *tally, const placement_list_t *layout)
{
    tally->layouts++;
    if (layout->efficiency > tally->best_efficiency)
        tally->best_efficiency = layout->efficiency;
    const int inserted = digest_insert(tally, search_tally_digest(layout));
    if (inserted > 0)
        tally->new_layouts++;
    else if (inserted == 0)
        tally->repeated_layouts++;
}

void search_tally_compaction(search_tally_t *tally, double before, double after)
{
    tally->compactions++;
    if (after > before)
        tally->compaction_gain += after - before;
}

void search_tally_next(search_tally_t *tally)
{
    tally->layouts = tally->new_layouts = tally->repeated_layouts = 0;
    tally->best_efficiency = -1.0;
    tally->compactions = 0;
    tally->compaction_gain = 0.0;
}

void search_tally_clear(search_tally_t *tally)
{
    if (tally->digests != NULL)
        memset(tally->digests, 0, (size_t)tally->digest_capacity * sizeof(uint64_t));
    tally->digest_count = 0;
    search_tally_next(tally);
}

void search_tally_free(search_tally_t *tally)
{
    free(tally->digests);
    memset(tally, 0, sizeof(*tally));
}
