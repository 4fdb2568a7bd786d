/*
 * The relation probe memo of a position evaluator: a set-associative table with two entries a
 * set, the one used longest ago replaced. An entry is a key of 56 bytes and the crossings of
 * the common probes (most have two) after it: 128 bytes, the key in the first cache line.
 */
#include "probe_memo.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "pair_caches.h"

#define PROBE_MEMO_ALIGN ((size_t)2 << 20) /* a huge page */

static_assert(sizeof(probe_memo_entry_t) == 128, "an entry fills two cache lines");

static size_t memo_sets(const probe_memo_t *memo)
{
    return (size_t)1 << memo->set_bits;
}

static size_t memo_bytes(const probe_memo_t *memo)
{
    return memo_sets(memo) * PROBE_MEMO_WAYS * sizeof(probe_memo_entry_t);
}

void probe_memo_init(probe_memo_t *memo, int32_t set_bits)
{
    memset(memo, 0, sizeof *memo);
    memo->set_bits = set_bits < 0 ? 0 : set_bits > 20 ? 20 : set_bits;
}

void probe_memo_free(probe_memo_t *memo)
{
    free(memo->entries);
    probe_memo_init(memo, memo->set_bits);
}

/* The probe's key, in the key fields of an entry. */
static void key_of(probe_memo_entry_t *key, const placed_relation_t *own,
                   const placed_relation_t *other, const hit_clip_t *clip)
{
    key->own = own->relation;
    key->other = other->relation;
    key->own_x = own->x;
    key->own_y = own->y;
    key->other_x = other->x;
    key->other_y = other->y;
    if (clip != NULL) {
        key->clip = *clip;
        key->clipped = 1;
    } else {
        memset(&key->clip, 0, sizeof key->clip);
        key->clipped = 0;
    }
}

static void key_copy(probe_memo_entry_t *e, const probe_memo_entry_t *key)
{
    e->own = key->own;
    e->other = key->other;
    e->own_x = key->own_x;
    e->own_y = key->own_y;
    e->other_x = key->other_x;
    e->other_y = key->other_y;
    e->clip = key->clip;
    e->clipped = key->clipped;
}

static int key_is(const probe_memo_entry_t *e, const probe_memo_entry_t *key)
{
    return e->own == key->own && e->other == key->other && e->own_x == key->own_x &&
           e->own_y == key->own_y && e->other_x == key->other_x && e->other_y == key->other_y &&
           e->clipped == key->clipped && e->clip.min_x == key->clip.min_x &&
           e->clip.min_y == key->clip.min_y && e->clip.max_x == key->clip.max_x &&
           e->clip.max_y == key->clip.max_y;
}

/* The key's set: the high bits of a multiplicative mix of its parts. The clip changes with the
 * moving piece only, so the relations and positions carry most of the spread. */
static size_t set_of(const probe_memo_t *memo, const probe_memo_entry_t *key)
{
    uint64_t h = (uint64_t)(uintptr_t)key->own * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t)(uintptr_t)key->other * 0xC2B2AE3D27D4EB4Full;
    h ^= ((uint64_t)(uint32_t)key->own_x << 32 | (uint32_t)key->own_y) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h ^= ((uint64_t)(uint32_t)key->other_x << 32 | (uint32_t)key->other_y) * 0xD6E8FEB86659FD93ull;
    h ^= ((uint64_t)(uint32_t)key->clip.min_x << 32 | (uint32_t)key->clip.min_y) ^
         ((uint64_t)(uint32_t)key->clip.max_x << 32 | (uint32_t)key->clip.max_y);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return (size_t)(h >> (64 - memo->set_bits));
}

/* Empties the table when anything the entries were made under changed, and takes the new
 * values. */
static void memo_adopt(probe_memo_t *memo, const overlap_probe_t *probe)
{
    const uint64_t generation = pair_relation_generation();
    if (memo->generation == generation && memo->tag == probe->tag &&
        memo->margin == probe->margin)
        return;
    if (memo->entries != NULL)
        memset(memo->entries, 0, memo_bytes(memo));
    memo->generation = generation;
    memo->tag = probe->tag;
    memo->margin = probe->margin;
}

/* Appends the entry's crossings to the probe's list, which grows by 16 entries at a time as
 * the probe's own appends grow it. */
static void replay(overlap_probe_t *probe, const probe_memo_entry_t *e)
{
    chain_hit_list_t *list = probe->crossings;
    if (e->count == 0)
        return;
    if (list->count > INT32_MAX - e->count) {
        probe->out_of_memory = 1;
        return;
    }
    if (list->count + e->count > list->capacity) {
        int64_t capacity = list->capacity;
        while (capacity < (int64_t)list->count + e->count)
            capacity += 16;
        if (capacity > INT32_MAX) {
            probe->out_of_memory = 1;
            return;
        }
        chain_hit_t *items =
            (chain_hit_t *)realloc(list->items, (size_t)capacity * sizeof(chain_hit_t));
        if (items == NULL) {
            probe->out_of_memory = 1;
            return;
        }
        list->items = items;
        list->capacity = (int32_t)capacity;
    }
    memcpy(&list->items[list->count], e->hits, (size_t)e->count * sizeof(chain_hit_t));
    list->count += e->count;
}

/* The table, made on first use: on huge pages where the system offers them, as a find that
 * misses the caches would otherwise miss the address translation too. NULL out of memory. */
static probe_memo_entry_t *memo_table(probe_memo_t *memo)
{
    if (memo->entries != NULL)
        return memo->entries;
    const size_t bytes = memo_bytes(memo);
    void *table = NULL;
    if (posix_memalign(&table, PROBE_MEMO_ALIGN, bytes) != 0)
        return NULL;
#ifdef MADV_HUGEPAGE
    madvise(table, bytes, MADV_HUGEPAGE);
#endif
    memset(table, 0, bytes);
    memo->entries = (probe_memo_entry_t *)table;
    return memo->entries;
}

void probe_memo_relation(probe_memo_t *memo, overlap_probe_t *probe,
                         const placed_relation_t *other)
{
    const placed_relation_t *own = (const placed_relation_t *)probe->placed;
    if (memo->set_bits == 0 || own == NULL || other == NULL || own->relation == NULL ||
        probe->crossings == NULL) {
        relation_probe_relation(probe, other);
        return;
    }
    memo_adopt(memo, probe);
    probe_memo_entry_t key;
    key_of(&key, own, other, probe->clip);
    probe_memo_entry_t *set = NULL;
    if (memo->entries != NULL) {
        set = &memo->entries[set_of(memo, &key) * PROBE_MEMO_WAYS];
        for (int w = 0; w < PROBE_MEMO_WAYS; w++) {
            if (!key_is(&set[w], &key))
                continue;
            set[w].used = ++memo->clock;
            memo->hits++;
            replay(probe, &set[w]);
            return;
        }
    }
    const int32_t from = probe->crossings->count;
    const int32_t lost_before = probe->out_of_memory;
    relation_probe_relation(probe, other);
    const int32_t count = probe->crossings->count - from;
    if (lost_before || probe->out_of_memory || count > PROBE_MEMO_HITS)
        return;
    if (set == NULL) {
        if (memo_table(memo) == NULL)
            return;
        set = &memo->entries[set_of(memo, &key) * PROBE_MEMO_WAYS];
    }
    /* An empty entry has time 0; the clock's wrap skews which entry goes, never an answer. */
    probe_memo_entry_t *victim = &set[0];
    for (int w = 1; w < PROBE_MEMO_WAYS; w++)
        if (set[w].used < victim->used)
            victim = &set[w];
    key_copy(victim, &key);
    victim->used = ++memo->clock;
    victim->count = (int16_t)count;
    if (count > 0)
        memcpy(victim->hits, &probe->crossings->items[from], (size_t)count * sizeof(chain_hit_t));
}
