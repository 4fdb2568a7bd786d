/*
 * A memo of relation probes for one position evaluator. The search lays out many layouts that
 * share most of their placements, so the contact search meets the same pair of placed relations
 * at the same positions under the same clip again and again (about half of its probes on the
 * benchmark jobs). The memo keeps the crossings of the latest probes and replays a repeat's
 * crossings, in their order and with their tags, without walking the relations' parts.
 *
 * The key is what relation_probe_relation reads: the two relations, where each is placed, the
 * probe's clip, its tag and its margin. A relation's parts and shapes do not change while it
 * lives, but its address can be taken by a later relation once it is freed; the memo therefore
 * forgets everything whenever pair_relation_generation moves (a relation was released or the
 * piece-pair shapes were cleared). A relation changed in place or freed without
 * pair_relation_release must not meet a memo that has seen it (the pair cache frees without it
 * only relations it never handed out).
 *
 * Each evaluator owns its memo, and the evaluator is used by one thread at a time: nothing in it
 * is shared.
 */
#ifndef QRV_PROBE_MEMO_H
#define QRV_PROBE_MEMO_H

#include <stdint.h>

#include "overlap_probe.h"
#include "relation_queries.h"

/* Two entries in each of 2^14 sets: a 4 MB table per evaluator, which keeps four in five of the
 * repeats an unbounded one finds on the benchmark jobs. Twice the sets saved a further 1 % of
 * their instructions at most; half of them cost 1 to 2 %. */
#define PROBE_MEMO_SET_BITS 14
#define PROBE_MEMO_WAYS 2
/* A probe with more crossings is not kept: one in a thousand has more. */
#define PROBE_MEMO_HITS 6

typedef struct probe_memo_entry_t {
    const pair_relation_t *own; /* NULL: an empty entry */
    const pair_relation_t *other;
    int32_t own_x, own_y;
    int32_t other_x, other_y;
    hit_clip_t clip; /* zero without a clip */
    uint32_t used;   /* the memo's clock when last found or stored: the set's oldest goes */
    int16_t clipped;
    int16_t count;
    chain_hit_t hits[PROBE_MEMO_HITS];
} probe_memo_entry_t;

typedef struct probe_memo_t {
    probe_memo_entry_t *entries; /* made on the first store; NULL before */
    int32_t set_bits;            /* 0: the memo keeps nothing */
    /* What the entries were made under; another value empties them. */
    uint64_t generation;
    uint32_t tag;
    int32_t margin;
    uint32_t clock;
    int64_t hits; /* probes answered from the memo: a count for tests and benchmarks */
} probe_memo_t;

/* An empty memo of 2^set_bits sets (0 to 20; 0 keeps nothing), without storage yet. */
void probe_memo_init(probe_memo_t *memo, int32_t set_bits);
/* Frees the table; the memo is empty again, of the same size, and may be used on. */
void probe_memo_free(probe_memo_t *memo);

/* relation_probe_relation(probe, other): the same crossings appended to the probe's list in the
 * same order, from the memo for a repeat of a kept probe. A probe that lost a point for want of
 * memory, or had more than PROBE_MEMO_HITS crossings, is not kept; out of memory the memo stays
 * empty (it is only a shortcut), and a replay that cannot grow the list marks the probe as a
 * probe that lost points does. A replay leaves the probe's part (shape, bands, x, y) where the
 * last probe drawn put it: every probe driver sets the part before it reads it. */
void probe_memo_relation(probe_memo_t *memo, overlap_probe_t *probe,
                         const placed_relation_t *other);

#endif
