/*
 * The layout pool: a bounded number of good layouts of a run for the search to draw on.
 * Layouts are offered after every placement step that produced a new one and by the search,
 * which also fills and reads the score list and the two slot-pointer lists.
 *
 * The search creates the pool and links it both ways with the manager (owner). No lock of its
 * own: with several placement contexts the manager offers layouts under its lock.
 */
#ifndef QRV_LAYOUT_POOL_H
#define QRV_LAYOUT_POOL_H

#include <stdint.h>

#include "placement.h"

struct manager_t;

#define LAYOUT_POOL_LIST_START 32
#define LAYOUT_POOL_SCORE_START 32
/* The slot count is LAYOUT_POOL_BUDGET / room, clamped to the two limits below. */
#define LAYOUT_POOL_BUDGET 524288
#define LAYOUT_POOL_MIN_SLOTS 2
#define LAYOUT_POOL_MAX_SLOTS 512

typedef struct layout_slot_list_t {
    placement_list_t **items;
    int32_t count;
    int32_t capacity;
    int32_t cursor;
} layout_slot_list_t;

typedef struct layout_score_t {
    double value;
    double efficiency; /* of the layout the score was given for */
    int32_t kind;      /* of the record attached to that layout; 8 when none */
} layout_score_t;

typedef struct layout_pool_t {
    placement_list_t *slots;
    int32_t used;
    int32_t slot_count;
    double threshold; /* lowest efficiency still admitted */
    layout_slot_list_t list_a, list_b;
    layout_score_t *scores;
    int32_t score_count;
    int32_t score_capacity;
    double selection_cut;     /* the search's */
    placement_list_t *best;   /* the search's */
    struct manager_t *owner;
} layout_pool_t;

/* A zeroed pool with room for 32 scores and two slot-pointer lists of 32; no slots until
 * layout_pool_resize. NULL when out of memory. The caller links the owner. */
layout_pool_t *layout_pool_create(void);

/*
 * Sizes the slots to the run: m = the owner's stencil-set record count (0 without owner or
 * set), room b = the smallest power of two at least max(m, 2), slot count = 524288 / b clamped
 * to 2 .. 512, every slot with room for b placements (fresh slots allocated, kept slots
 * reallocated, surplus slots freed). Used count, score count and threshold become 0. 1; 0 when
 * out of memory or b does not fit a placement count: every slot is then freed and the pool
 * keeps nothing until a later resize succeeds.
 */
int layout_pool_resize(layout_pool_t *pool);

/* Appends { value, the layout's efficiency, the kind number that the record attached to the
 * layout starts with (8 when none is attached) }, doubling the list when full. 1; 0 when out
 * of memory. */
int layout_pool_add_score(double value, layout_pool_t *pool, const placement_list_t *layout);

/*
 * May keep a copy of the layout. Nothing is kept when the owner's pool switch (the first word of
 * its time block) is 0, when the pool has no slots, or when the efficiency is below the
 * threshold (or not a number). When every slot is used, the slots are ordered by efficiency,
 * best first (equal ones keep their order), the better half is kept and the threshold becomes
 * at least the efficiency of the last slot kept. The copy goes into the next slot, whose room
 * is doubled until it holds the layout. 1 when kept, 0 when not (also when out of memory).
 */
int layout_pool_offer(const placement_list_t *layout, layout_pool_t *pool);

/* Empties the pool for a new run: used count, score count, both lists and the threshold back
 * to 0; the slots keep their storage. */
void layout_pool_clear(layout_pool_t *pool);

/* Frees every slot's placements, the slots, the scores, both lists and the pool; NULL is
 * accepted. */
void layout_pool_free(layout_pool_t *pool);

#endif
