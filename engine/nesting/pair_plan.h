/*
 * Pair-cache memory planning. Before the first layout of a job the variants that may meet are
 * grouped into clusters of alike pieces, the memory of one representative pair relation per pair
 * of clusters is measured on the worker pool, and the memory of all relations is estimated. When
 * the estimate does not fit the memory budget, optional variants (those that do not carry their
 * piece's own orientation) lose their keep flag, cluster by cluster, until it does; the layout
 * pass then leaves the dropped variants out of placement.
 *
 * Use: pair_plan_create, fill the items and the piece records' classes (pair_plan_collect does it
 * from the job), pair_plan_run, read the keep flags, pair_plan_free.
 *
 * Threads: the workers share only the fetch position, under the plan's lock; each writes the
 * size entries of the pairs it was handed, and each pair is handed out once.
 */
#ifndef QRV_PAIR_PLAN_H
#define QRV_PAIR_PLAN_H

#include <stdint.h>

#include "clib_pool.h"
#include "os_threads.h"

/* Declared, not included: the layout pass keeps the planning's answer, and the module list
 * includes the layout pass. */
struct manager_t;
struct model_t;
struct pair_cache_t;
struct piece_classes_t;
struct placement_variant_t;
struct pair_context_t;

/* Bytes the cache may take at most, and what is left to the rest of the machine. */
#define PAIR_PLAN_MEMORY_CAP 3221225472LL
#define PAIR_PLAN_MEMORY_RESERVE 524288000LL

/* One placeable variant of the job. */
typedef struct pair_plan_item_t {
    struct placement_variant_t *variant;
    int32_t number; /* the variant's number, as the layout pass knows it */
    int32_t piece_class;
    int32_t level;            /* of its class */
    uint8_t base_orientation; /* carries its piece's own orientation: never dropped */
    uint8_t keep;             /* 1 until the plan drops it */
} pair_plan_item_t;

typedef struct pair_plan_cluster_t {
    pair_plan_item_t **kept;
    int32_t kept_count, kept_capacity; /* 8 first, then the next multiple of 8 */
    pair_plan_item_t **optional;
    int32_t optional_count, optional_capacity; /* 16 first, then the next multiple of 16 */
    int32_t item_count;                        /* items still counted */
    int32_t related_count;
    double share;
    int32_t drop_weight, drop_allowance;
    int64_t *sizes; /* per cluster index */
    int32_t size_capacity;
    struct placement_variant_t *representative;
    int32_t representative_class;
    int32_t index; /* in the size matrix: its number, or its class's level */
} pair_plan_cluster_t;

struct pair_plan_t;

/* One per pool task and one for the master. The task header comes first. */
typedef struct pair_plan_worker_t {
    clib_pool_task_t task;
    struct pair_plan_t *plan;
    struct pair_context_t *front; /* its own pair-cache front, or NULL */
    int32_t *pairs;               /* (row, column) pairs handed out */
    int32_t pair_count, pair_capacity;
} pair_plan_worker_t;

/* The byte size of the relation between two clusters' representatives. */
typedef int64_t (*pair_plan_measure_t)(pair_plan_worker_t *worker, const pair_plan_cluster_t *a,
                                       const pair_plan_cluster_t *b);

typedef struct pair_plan_t {
    pair_plan_cluster_t *clusters;
    int32_t cluster_count, cluster_capacity; /* 16 first, then the next multiple of 16 */
    int32_t exact;       /* every pair of clusters measured, else one pair per pair of levels */
    int32_t matrix_size; /* clusters, or levels + 1 */
    int64_t memory_budget;
    int64_t estimated_cost;
    clib_pool_holder_t pool;
    int32_t pool_ready;
    int32_t thread_count;
    int32_t batch_size;
    int32_t fetch_row, fetch_column;
    os_critical_section_t *lock;
    struct manager_t *manager;
    struct model_t *model;
    struct pair_cache_t *pair_cache;
    struct piece_classes_t *classes;

    /* The job: its variant items and the class of every piece record. */
    pair_plan_item_t *items;
    int32_t item_count, item_capacity;
    int32_t *record_classes;
    int32_t record_count, record_capacity;
    /* Per class: its family (classes of one family are related) and its level; NULL: every
     * class is its own family at level 0. */
    int32_t *class_families, *class_levels;
    int32_t class_count;

    pair_plan_worker_t *workers; /* [0] the master's */
    int32_t worker_count;
    int32_t *order; /* clusters by share, smallest first */
    /* Level mode: one size per pair of levels, and a cluster standing for each level. */
    int64_t *level_sizes;
    int32_t *level_clusters;
    pair_plan_measure_t measure;
    /* Free physical memory in bytes; -1: read the machine's. */
    int64_t free_memory;
    /* 1 when the run's stop cut the measuring short: the sizes are incomplete, nothing is
     * dropped. */
    int32_t stopped;
} pair_plan_t;

/* Zeroes the plan, links the manager's modules (NULL: none), sets up the pool holder with one
 * worker record per pool task plus the master's (each front's walks watch the run's stop), the
 * cluster array and the lock. 1, or 0 when out of memory (the plan is then safe to free). */
int pair_plan_create(struct manager_t *manager, pair_plan_t *plan);
/* Frees the worker records, the clusters, the job lists, the pool holder and the lock. */
void pair_plan_free(pair_plan_t *plan);

/* Appends a variant item (keep 1) and a piece record's class. 1, or 0 when out of memory. */
int pair_plan_add_item(pair_plan_t *plan, struct placement_variant_t *variant, int32_t number,
                       int32_t piece_class, int32_t level, int base_orientation);
int pair_plan_add_record(pair_plan_t *plan, int32_t piece_class);
/* The job's items and records from the manager's piece classes: one item per distinct
 * placement variant of the piece records, in order. 1, or 0 when out of memory. */
int pair_plan_collect(pair_plan_t *plan);

/* The whole planning. 1, or 0 when out of memory (keep flags then stay as they were). When the
 * run's stop comes during the measuring, stopped is set and the keep flags stay as they were. */
int pair_plan_run(pair_plan_t *plan);

/* The steps of the planning, for the run and for tests. */
int pair_plan_make_clusters(pair_plan_t *plan);
void pair_plan_weigh(pair_plan_t *plan);
int pair_plan_prepare_measuring(pair_plan_t *plan);
/* Hands out the next batch into the worker's buffer under the lock; 1 when any pair was. */
int pair_plan_fetch(pair_plan_worker_t *worker);
/* The pool task: fetches and measures until nothing is left or the run's stop is requested;
 * a pair whose relation was abandoned for the stop keeps size 0 and is not cached. */
void pair_plan_worker(clib_pool_task_t *task);
/* The cost from the measured sizes (in level mode each cluster pair first takes the size of its
 * levels); raised by a tenth in level mode; saturates. */
void pair_plan_estimate(pair_plan_t *plan);
void pair_plan_reduce(pair_plan_t *plan);
void pair_plan_drop(pair_plan_t *plan);
/* The size entry of two clusters. */
int64_t pair_plan_size(const pair_plan_t *plan, int32_t a, int32_t b);

/* Runs the planning for the manager's job once: when the job has two distinct variants or more,
 * the plan is made, run and its keep flags copied into `kept` (one byte per variant number,
 * 1 = kept; the array is grown to `*count`). 1 on success (also when nothing needed planning:
 * every byte 1), 0 when out of memory, -1 when the run's stop cut the planning short (every
 * byte 1: nothing planned). */
int pair_plan_for_job(struct manager_t *manager, uint8_t **kept, int32_t *count);
/* The free memory the plans of pair_plan_for_job see from now on, in bytes; -1 (the start):
 * the machine's. For tests. */
void pair_plan_set_free_memory(int64_t bytes);

/* ---- the layout pass's planning step ---- */

struct stencil_set_t;
struct stencil_record_t;
struct orientation_entry_t;

/* Tells whether a slot of a record's slot list is done (or its piece needs no more copies):
 * such slots are passed over. */
typedef int (*pair_plan_slot_done_t)(void *data, const struct stencil_record_t *record,
                                     int32_t slot);

/* Walks, in order, every stencil record of the set and every slot of its slot list that is not
 * done, with the orientation entry the slot names; a slot reserved for a dynamic entry that has
 * not been made names none and is passed over. */
typedef struct pair_plan_slot_iterator_t {
    struct stencil_set_t *set;
    pair_plan_slot_done_t done;
    void *data;
    int32_t record_index; /* in the set's stencil records */
    int32_t slot;         /* in the record's slot list */
    struct stencil_record_t *record;
    struct orientation_entry_t *entry;
} pair_plan_slot_iterator_t;

void pair_plan_slots_begin(pair_plan_slot_iterator_t *it, struct stencil_set_t *set,
                           pair_plan_slot_done_t done, void *data);
/* 1 with the iterator at the next open slot that names an entry; 0 when none is left. */
int pair_plan_slots_next(pair_plan_slot_iterator_t *it);

/* What the planning left for the rest of the job: whether it ran, and which variants it kept
 * (one byte per variant number, 1 = kept; numbers past count were never planned and are kept). */
typedef struct pair_plan_keep_t {
    int32_t planned;
    uint8_t *kept;
    int32_t count;
} pair_plan_keep_t;

/* A new job: nothing planned, every variant kept. */
void pair_plan_keep_clear(pair_plan_keep_t *keep);
void pair_plan_keep_free(pair_plan_keep_t *keep);

/*
 * The layout pass's planning step. Once per job (keep->planned records it), when the open slots
 * name two distinct placement variants, the plan runs and its keep flags go into keep. Then, on
 * this and every later call for the job, every open slot of a dropped variant is handed to
 * mark_done (which marks it done and lowers its class's count): a layout started again from the
 * job's base reopens every slot, and what did not fit the memory once does not fit it later.
 * 1, or 0 when out of memory (nothing is marked then, and the planning is tried again next time).
 * A planning cut short by the run's stop marks nothing, counts as not planned and returns 1.
 */
int pair_plan_step(struct manager_t *manager, pair_plan_slot_done_t done,
                   void (*mark_done)(void *data, struct stencil_record_t *record, int32_t slot),
                   void *data, pair_plan_keep_t *keep);

#endif
