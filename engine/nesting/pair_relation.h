/*
 * Pair relations are computed by one context per thread. The context carries the pair the
 * accessor hands it and the CPU-time record of the computations.
 */
#ifndef QRV_PAIR_RELATION_H
#define QRV_PAIR_RELATION_H

#include <stdint.h>

#include "os_threads.h"
#include "pair_caches.h"
#include "pair_shape.h"

struct model_t;
struct formula_table_t;

typedef struct pair_context_t {
    pair_workspace_t workspace;
    int32_t first_shape, second_shape; /* shape variants of the pair shape being built */
    const nfp_shape_t *reverse;
    /* Else, when set: the shape of two variants whose outlines, turned counter-clockwise by
     * `turns` quarter turns, are exactly those of this pair's but for a move. */
    const nfp_shape_t *turned;
    int32_t turns;
    nfp_shape_t *building;
    int32_t d_plus_1;
    piece_pair_cache_t *piece_pairs;
    struct model_t *model;
    placement_variant_t *a, *b;
    int32_t min_x, min_y, max_x, max_y;
    relation_part_t *parts;
    int32_t part_count, part_capacity;
    relation_node_t root;
    int32_t impossible;
    thread_cpu_time_t time;
    int32_t timing;
    /* Computes the relation of (a, b) as a new record owned by the caller; null out of
     * memory. */
    pair_relation_t *(*compute)(struct pair_context_t *context);
    /* Builds the pair shape of the shape variants (first_shape, second_shape) into building,
     * from reverse or turned when one is set. 1, or 0 out of memory. */
    int (*build_shape)(struct pair_context_t *context);
    /* Options: a record with a duplicate meets the other's duplicate (the larger offset
     * distance applies between the two instead of their sum). */
    int32_t duplicate_pairing;
    /* Options: a relation of one 'o' term between offset outlines keeps the contact bands where
     * the pieces themselves touch edge to edge. */
    int32_t bands;
    const struct formula_table_t *formula_table;
} pair_context_t;

struct manager_t;

/* Links the context to the manager's model, formulas and piece-pair cache, with the overlap
 * distance d of the manager's parameters and the duplicate pairing of its options. 1, or 0 out
 * of memory. */
int pair_context_init(pair_context_t *context, struct manager_t *manager);
/* 1 when the manager's import asked for the duplicate pairing (option a), else 0. Every context
 * that computes relations into the run's caches follows it: one cache must not hold relations
 * made under both settings. */
int32_t manager_duplicate_pairing(const struct manager_t *manager);
/* Sets the context's duplicate pairing from the manager's options, for a context kept across
 * imports. */
void pair_context_follow_options(pair_context_t *context, const struct manager_t *manager);
/* Has the context's pair shapes give up their walks once the manager's run in progress is asked
 * to stop: the shape is then neither kept nor cached, and the relation asked for is not made
 * (pair_compute gives NULL). A stop left raised by an ended run gives up nothing. The context must
 * not outlive the manager's placement pool, whose master holds the flag. */
void pair_context_follow_run_stop(pair_context_t *context, const struct manager_t *manager);
/* The same for a caller that holds the parts itself. */
int pair_context_init_with(pair_context_t *context, struct model_t *model,
                           const struct formula_table_t *formulas, piece_pair_cache_t *piece_pairs,
                           int32_t d);
void pair_context_release(pair_context_t *context);

/* The relation of the context's a (fixed) and b (moving), owned by the caller. Null only out of
 * memory. */
pair_relation_t *pair_compute(pair_context_t *context);
/* The pairings of B's record y and A's record x: into la (A side) and lb, returning 1 or 2. */
int32_t pair_select_contours(const instance_list_entry_t *y, const instance_list_entry_t *x,
                             const pair_context_t *context, const instance_list_entry_t *la[2],
                             const instance_list_entry_t *lb[2]);
/* Fills one part for records x (of A) and y (of B), its offset measured from B's list corner.
 * Mode 0 the pair shape from the piece-pair cache, 1 a box of y inside x, 2 a box of x inside y.
 * 1 made, 0 no box (the inner piece does not fit), -1 out of memory. */
int32_t pair_part_make(relation_part_t *part, pair_context_t *context,
                       const instance_list_entry_t *x, const instance_list_entry_t *y, int mode);
/* The pairing of the relation of (a, b) whose pair shape is target: the relation's pairings, as
 * pair_compute makes them from the two variants' formula, are looked up in the piece-pair cache
 * (never built). 1 with the shape variants of the pairing's A and B records; 0 when no pairing
 * has the target as its cached shape. */
int pair_find_pairing(const pair_context_t *context, const placement_variant_t *a,
                      const placement_variant_t *b, const nfp_shape_t *target,
                      int32_t *first_shape, int32_t *second_shape);
/* Builds the pair shape of the shape variants (first_shape, second_shape): from the reverse
 * pair's shape when known, else from the two variants' convex parts. */
int pair_build_shape(pair_context_t *context);

#endif
