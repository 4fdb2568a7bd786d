/*
 * A memo of overlap measures for one position evaluator. The search lays out many layouts from
 * the same pieces, and a good part of the measures it takes repeat an earlier one exactly: the
 * same two scoring rings at the same offset from each other, because candidates come from the
 * pair relations' contact positions. The memo keeps the latest measures, keyed by the two rings'
 * addresses and the offset, and answers a repeat without the ring walk.
 *
 * The key is only sound for rings whose points do not change while their entries live: the
 * frame's variant shapes, made once each and freed together. Every set of them gets a serial
 * (evaluation_frame_shape_serial) that no later set reuses, and the memo forgets everything
 * when it is asked under another serial, so a ring freed with its frame and a new one at the
 * same address never meet. Each evaluator owns its memo; nothing in it is shared between
 * threads.
 */
#ifndef QRV_OVERLAP_MEMO_H
#define QRV_OVERLAP_MEMO_H

#include <stdint.h>

#include "geometry_core.h"

/* Two entries (most recently used first) in each of 2^16 sets: a 4 MB table per evaluator,
 * which holds most of the repeats that a longer table would find in the benchmark jobs. */
#define OVERLAP_MEMO_SET_BITS 16
#define OVERLAP_MEMO_WAYS 2

typedef struct overlap_memo_entry_t {
    const edge_ring_t *moving; /* NULL: an empty entry */
    const edge_ring_t *fixed;
    int32_t x, y; /* the moving ring's offset from the fixed ring's reference point */
    int64_t measure;
} overlap_memo_entry_t;

/* Rings other than the frame's shapes, the marker's border zones, may be remade in place: the
 * memo keys measures against such a ring by its address only while it watches the ring's
 * points (overlap_memo_watch_ring). */
#define OVERLAP_MEMO_WATCHED 4
#define OVERLAP_MEMO_WATCH_POINTS 8

typedef struct overlap_memo_watch_t {
    const edge_ring_t *ring;
    int32_t count;
    point_t points[OVERLAP_MEMO_WATCH_POINTS];
} overlap_memo_watch_t;

typedef struct overlap_memo_t {
    overlap_memo_entry_t *entries; /* made on the first store; NULL before */
    uint64_t serial;               /* the shape serial the entries belong to; 0 for none */
    int32_t watched_count;
    overlap_memo_watch_t watched[OVERLAP_MEMO_WATCHED];
} overlap_memo_t;

/* An empty memo without storage. */
void overlap_memo_init(overlap_memo_t *memo);
/* Frees the table; the memo is empty again and may be used on. */
void overlap_memo_free(overlap_memo_t *memo);

/* 1 with the stored measure when the memo holds the key under `serial`, else 0. A serial other
 * than the memo's empties it first. */
int overlap_memo_find(overlap_memo_t *memo, uint64_t serial, const edge_ring_t *moving,
                      const edge_ring_t *fixed, int32_t x, int32_t y, int64_t *measure);

/* Asks the processor to fetch the key's set ahead of a find for it: a table this size misses
 * the caches on most finds, and a walk that knows its next key hides the wait behind the
 * current measure. Nothing else changes. */
void overlap_memo_prefetch(const overlap_memo_t *memo, const edge_ring_t *moving,
                           const edge_ring_t *fixed, int32_t x, int32_t y);

/* Stores the key's measure under `serial`, replacing the set's least recently used entry (or
 * the key's own entry). Out of memory the memo stays empty and stores nothing: it is only a
 * shortcut. A null moving ring or serial 0 stores nothing. */
void overlap_memo_store(overlap_memo_t *memo, uint64_t serial, const edge_ring_t *moving,
                        const edge_ring_t *fixed, int32_t x, int32_t y, int64_t measure);

/* 1 when measures against `ring` may be keyed by its address although it is none of the frame's
 * shapes: the memo watches the ring's points from the first call on, and when a later call finds
 * them changed it forgets every entry before answering 1. 0 (nothing changes) for a ring with
 * more points than a watch holds, or a new ring when every watch is taken. */
int overlap_memo_watch_ring(overlap_memo_t *memo, const edge_ring_t *ring);

#endif
