/*
 * The pair cache: one pair relation per ordered pair of placement variants, kept for the whole
 * run and shared by every nesting thread. Row 0 is the container's; the variant of table entry
 * i - 1 (primary records, then the spare pool) owns row i. The relation of (A, B) lives in B's
 * row at A's row number.
 *
 * A relation is a tree of tests whose leaves are pair shapes at offsets. Its pair shapes belong
 * to the piece-pair cache and count the relations that use them; a shape without outline points
 * is never cached and belongs to the relation that made it.
 */
#ifndef QRV_PAIR_CACHES_H
#define QRV_PAIR_CACHES_H

#include <stdint.h>

struct model_t;
typedef struct model_t model_t;
typedef struct piece_pair_cache_t piece_pair_cache_t;
typedef struct pair_cache_t pair_cache_t;

#include "clib_avl.h"
#include "os_threads.h"
#include "pair_shape.h"
#include "placement_variant.h"

/* Kinds of the combination-tree nodes. */
#define RELATION_NODE_PART 0       /* B must lie outside the part's pair shape */
#define RELATION_NODE_BOX 2        /* B must lie inside the part's box */
#define RELATION_NODE_ALL 3        /* every child holds */
#define RELATION_NODE_ANY 4        /* one child holds */
#define RELATION_NODE_IMPOSSIBLE 5 /* never holds */

/* The 12-bit part index of a node caps a tree's parts. */
#define RELATION_MAX_PARTS 4096

typedef struct relation_node_t {
    uint16_t word; /* low 4 bits the kind, the other 12 a part index */
    uint16_t child_count;
    struct relation_node_t *children;
} relation_node_t;

#define RELATION_NODE_KIND(node) ((node)->word & 0xfu)
#define RELATION_NODE_PART_INDEX(node) ((node)->word >> 4)
#define RELATION_NODE_WORD(kind, part) ((uint16_t)(((unsigned)(part) << 4) | (unsigned)(kind)))

typedef struct relation_part_t {
    nfp_shape_t *shape;
    int32_t dx, dy;
} relation_part_t;

typedef struct relation_combined_t {
    relation_node_t root;
    relation_part_t *parts;
    int32_t extent_x, extent_y;
} relation_combined_t;

typedef struct pair_relation_t {
    union {
        nfp_shape_t *shape;            /* single */
        relation_combined_t *combined; /* otherwise; none for the empty relation */
    };
    union {
        shape_band_lists_t *bands;       /* single */
        shape_band_lists_t **part_bands; /* otherwise: one per part */
    };
    int32_t reference_dx, reference_dy;
    uint16_t part_count; /* 0 with no combined record: the pair never collides */
    uint8_t single;
    uint8_t computed;
} pair_relation_t;

/* 1 for the relation of a pair that never collides. A relation without parts but with a
 * combined record is the opposite: the pair collides wherever B lies. Inline: the contact
 * search asks it for every neighbour of every candidate point. */
static inline int pair_relation_is_empty(const pair_relation_t *relation)
{
    return relation->part_count == 0 && relation->combined == NULL;
}
/* Makes a zero-filled relation the one that always collides: a combined record without parts
 * whose root requires an impossible leaf. 1, or 0 out of memory. */
int pair_relation_make_colliding(pair_relation_t *relation);

/* Counts the relation as a user of its pair shapes (saturating at 65535). */
void pair_relation_retain(pair_relation_t *relation);
/* The reverse, and frees what the relation owns; the record itself stays the caller's. */
void pair_relation_release(pair_relation_t *relation);
uint64_t pair_relation_byte_size(const pair_relation_t *relation);
/* Frees the node's children, their subtrees first. */
void relation_node_free_children(relation_node_t *node);

struct pair_cache_t {
    int32_t row_count;
    int32_t largest_count;
    int32_t dense; /* rows allocated when prepared; else on first store */
    int32_t shared;
    os_critical_section_t *lock;
    int32_t lock_ready;
    variant_table_t *variants; /* the piece classes' table */
    /* Counts the clears, drops and row growths: a record holding relations of the cache (a
     * context's learnt start) is good only while the count is the one it was taken at. */
    uint32_t drops;
};

/* Zeroed; when shared, with its lock. Null out of memory. */
pair_cache_t *pair_cache_create(int shared);
/* Empties the cache, deletes its lock and frees it. */
void pair_cache_free(pair_cache_t *cache);
void pair_cache_link(pair_cache_t *cache, variant_table_t *variants);
/* Releases and frees every relation and every row; row count, largest count and dense flag
 * become 0. */
void pair_cache_clear(pair_cache_t *cache);
/* Sizes the rows for the primary variants and the pool's capacity. 1, or 0 out of memory. */
int pair_cache_prepare(pair_cache_t *cache);
/* After the pool grew: every row reaches the new count. 1, or 0 out of memory. */
int pair_cache_resize(pair_cache_t *cache);
/* Drops every relation that involves a pool record. No other thread may use the cache. */
void pair_cache_drop_new(pair_cache_t *cache);
/* Drops every relation between the container and a variant. No other thread may use it. */
void pair_cache_drop_container(pair_cache_t *cache);
/* The variant that owns a row number; null outside the cache. */
placement_variant_t *pair_cache_row_variant(const pair_cache_t *cache, int32_t number);

/* ---- the piece-pair cache: one pair shape per ordered pair of shape variants ---- */

/* A row of a large cache is a tree keyed by the first variant's row number; nodes never move,
 * so their shapes are handed out. A node is complete once its shape has outline points. */
typedef struct pair_shape_node_t {
    clib_avl_node_t header;
    int32_t key;
    nfp_shape_t shape;
} pair_shape_node_t;

struct piece_pair_cache_t {
    int32_t row_count;
    int32_t shared;
    os_critical_section_t *lock;
    int32_t lock_ready;
    int32_t tree_mode;     /* above 1024 rows when prepared */
    int32_t dense_at_once; /* at most 512 rows when prepared */
    pair_shape_node_t *walk_node;
    pair_shape_node_t **walk_stack;
    int32_t walk_capacity;
    struct model_t *model;
};

/* Shared caches take a lock around look-ups and stores; only with more than one thread. */
piece_pair_cache_t *piece_pair_cache_create(int shared);
void piece_pair_cache_free(piece_pair_cache_t *cache);
/* Rows of the piece-pair cache and its growth (1, or 0 out of memory). */
int32_t piece_pair_cache_row_count(const piece_pair_cache_t *cache);
int piece_pair_cache_resize(piece_pair_cache_t *cache, int32_t rows);
/* The model whose shape variants hold the piece-pair cache's rows. */
void piece_pair_cache_link(piece_pair_cache_t *cache, model_t *model);
/* Frees every cached pair shape and every row; the row count stays. */
void piece_pair_cache_clear(piece_pair_cache_t *cache);
/* Clears and sizes the rows for the model's variant capacity, choosing the row mode. 1, or 0
 * out of memory. */
int piece_pair_cache_prepare(piece_pair_cache_t *cache);

struct pair_context_t;
/* The pair shape of the shape variants (a, b): cached, else built by the context with no lock
 * held (from the reverse pair's shape when that is known). A shape without outline points is
 * not cached and belongs to the caller. Null out of memory or for a variant beyond the rows. */
nfp_shape_t *piece_pair_get_dense(struct pair_context_t *context, piece_pair_cache_t *cache,
                                  int32_t a, int32_t b);
nfp_shape_t *piece_pair_get_tree(piece_pair_cache_t *cache, int32_t a, int32_t b,
                                 struct pair_context_t *context);
/* The cached pair shape of the shape variants (a, b), looked up under the cache's lock; NULL when
 * none is stored yet. Never builds one. */
nfp_shape_t *piece_pair_find(piece_pair_cache_t *cache, int32_t a, int32_t b);
/* Chooses by b's tree flag. */
nfp_shape_t *piece_pair_get(struct pair_context_t *context, piece_pair_cache_t *cache, int32_t a,
                            int32_t b);

/* The relation of (first, second): from the cache, else computed by the context with no lock
 * held and stored unless another thread stored one meanwhile. Null out of memory or for a
 * variant whose row number the cache was not sized for. */
pair_relation_t *pair_cache_get(struct pair_context_t *context, pair_cache_t *cache,
                                placement_variant_t *first, placement_variant_t *second);

#endif
