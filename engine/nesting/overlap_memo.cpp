/*
 * The overlap measure memo of a position evaluator: a set-associative table with two entries a
 * set, the latest used first.
 */
#include "overlap_memo.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define OVERLAP_MEMO_SETS ((size_t)1 << OVERLAP_MEMO_SET_BITS)
#define OVERLAP_MEMO_ALIGN ((size_t)2 << 20) /* a huge page */

void overlap_memo_init(overlap_memo_t *memo)
{
    memo->entries = NULL;
    memo->serial = 0;
    memo->watched_count = 0;
}

void overlap_memo_free(overlap_memo_t *memo)
{
    free(memo->entries);
    overlap_memo_init(memo);
}

/* The key's set: the high bits of a multiplicative mix of its four parts. Ring addresses differ
 * in their middle bits, offsets in their low bits; the product spreads both upwards. */
static size_t memo_set_of(const edge_ring_t *moving, const edge_ring_t *fixed, int32_t x, int32_t y)
{
    uint64_t h = (uint64_t)(uintptr_t)moving * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t)(uintptr_t)fixed * 0xC2B2AE3D27D4EB4Full;
    h ^= ((uint64_t)(uint32_t)x << 32 | (uint32_t)y) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return (size_t)(h >> (64 - OVERLAP_MEMO_SET_BITS));
}

static int memo_entry_is(const overlap_memo_entry_t *e, const edge_ring_t *moving,
                         const edge_ring_t *fixed, int32_t x, int32_t y)
{
    return e->moving == moving && e->fixed == fixed && e->x == x && e->y == y;
}

/* Empties the table when the serial changed, and takes the new one. */
static void memo_adopt(overlap_memo_t *memo, uint64_t serial)
{
    if (memo->serial == serial)
        return;
    if (memo->entries != NULL)
        memset(memo->entries, 0,
               OVERLAP_MEMO_SETS * OVERLAP_MEMO_WAYS * sizeof(overlap_memo_entry_t));
    memo->serial = serial;
}

/* 1 when the watch holds exactly the ring's points. */
static int watch_holds(const overlap_memo_watch_t *watch, const edge_ring_t *ring)
{
    if (watch->count != ring->count)
        return 0;
    for (int32_t k = 0; k < ring->count; k++)
        if (watch->points[k].x != ring->edges[k].head.start.x ||
            watch->points[k].y != ring->edges[k].head.start.y)
            return 0;
    return 1;
}

static void watch_take(overlap_memo_watch_t *watch, const edge_ring_t *ring)
{
    watch->ring = ring;
    watch->count = ring->count;
    for (int32_t k = 0; k < ring->count; k++)
        watch->points[k] = ring->edges[k].head.start;
}

int overlap_memo_watch_ring(overlap_memo_t *memo, const edge_ring_t *ring)
{
    for (int32_t w = 0; w < memo->watched_count; w++) {
        overlap_memo_watch_t *watch = &memo->watched[w];
        if (watch->ring != ring)
            continue;
        if (!watch_holds(watch, ring)) {
            /* Entries against the ring's old points are anywhere in the table. */
            if (memo->entries != NULL)
                memset(memo->entries, 0,
                       OVERLAP_MEMO_SETS * OVERLAP_MEMO_WAYS * sizeof(overlap_memo_entry_t));
            watch_take(watch, ring);
        }
        return 1;
    }
    /* A ring first watched has no entries: none is stored against a ring before its watch. */
    if (ring->count > OVERLAP_MEMO_WATCH_POINTS || memo->watched_count == OVERLAP_MEMO_WATCHED)
        return 0;
    watch_take(&memo->watched[memo->watched_count++], ring);
    return 1;
}

int overlap_memo_find(overlap_memo_t *memo, uint64_t serial, const edge_ring_t *moving,
                      const edge_ring_t *fixed, int32_t x, int32_t y, int64_t *measure)
{
    memo_adopt(memo, serial);
    if (memo->entries == NULL || moving == NULL || serial == 0)
        return 0;
    overlap_memo_entry_t *set =
        &memo->entries[memo_set_of(moving, fixed, x, y) * OVERLAP_MEMO_WAYS];
    for (int w = 0; w < OVERLAP_MEMO_WAYS; w++) {
        if (!memo_entry_is(&set[w], moving, fixed, x, y))
            continue;
        const overlap_memo_entry_t found = set[w];
        /* The entry moves to the front, the ones before it one place back. */
        memmove(&set[1], &set[0], (size_t)w * sizeof *set);
        set[0] = found;
        *measure = found.measure;
        return 1;
    }
    return 0;
}

void overlap_memo_prefetch(const overlap_memo_t *memo, const edge_ring_t *moving,
                           const edge_ring_t *fixed, int32_t x, int32_t y)
{
    if (memo->entries != NULL && moving != NULL)
        __builtin_prefetch(&memo->entries[memo_set_of(moving, fixed, x, y) * OVERLAP_MEMO_WAYS]);
}

void overlap_memo_store(overlap_memo_t *memo, uint64_t serial, const edge_ring_t *moving,
                        const edge_ring_t *fixed, int32_t x, int32_t y, int64_t measure)
{
    if (moving == NULL || serial == 0)
        return;
    memo_adopt(memo, serial);
    if (memo->entries == NULL) {
        /* On huge pages where the system offers them: a find that misses the caches then
         * does not miss the address translation as well, and that second miss cost as much
         * as the first. */
        const size_t bytes = OVERLAP_MEMO_SETS * OVERLAP_MEMO_WAYS * sizeof(overlap_memo_entry_t);
        void *table = NULL;
        if (posix_memalign(&table, OVERLAP_MEMO_ALIGN, bytes) != 0)
            return;
#ifdef MADV_HUGEPAGE
        madvise(table, bytes, MADV_HUGEPAGE);
#endif
        memset(table, 0, bytes);
        memo->entries = (overlap_memo_entry_t *)table;
    }
    overlap_memo_entry_t *set =
        &memo->entries[memo_set_of(moving, fixed, x, y) * OVERLAP_MEMO_WAYS];
    int w = 0;
    while (w + 1 < OVERLAP_MEMO_WAYS && !memo_entry_is(&set[w], moving, fixed, x, y))
        w++;
    memmove(&set[1], &set[0], (size_t)w * sizeof *set);
    set[0].moving = moving;
    set[0].fixed = fixed;
    set[0].x = x;
    set[0].y = y;
    set[0].measure = measure;
}
