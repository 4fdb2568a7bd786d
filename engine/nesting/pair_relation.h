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

typedef struct pair_context_t {
    pair_workspace_t workspace;
    int32_t first_shape, second_shape; /* shape variants of the pair shape being built */
    const nfp_shape_t *reverse;
    nfp_shape_t *building;
    int32_t d_plus_1;
    const void *formulas;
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
     * from reverse when it is set. 1, or 0 out of memory. */
    int (*build_shape)(struct pair_context_t *context);
} pair_context_t;

#endif
