/*
 * Shape variants: the contour records that the stencils use, made ready for nesting. A variant
 * holds the simplified outline of its record, its measures, its convex parts and pockets, its
 * derived data, and the list of its siblings (the same outline in other orientations). A
 * variant whose sibling was prepared in the same pass with a smaller index is derived from it
 * instead of being computed again.
 *
 * Variants are made by the first preparation at the end of every import and again by the
 * incremental preparation whenever an instance shape appears in a new orientation. They live
 * until the next model reset; the variant array moves when it grows, so whatever outlives a
 * preparation keeps variant indices.
 */
#ifndef QRV_SHAPE_VARIANTS_H
#define QRV_SHAPE_VARIANTS_H

#include <stdint.h>

#include "contour_hull.h"
#include "convex_parts.h"
#include "geometry_core.h"
#include "orientation_key.h"
#include "pockets.h"
#include "vertex_filters.h"

struct model_t;
struct worker_t;
struct contour_fixer_t;
struct hull_pocket_list_t;
struct edge_class_record_t;

/* A sibling: the key that turns this variant's outline into the sibling's, and its index. */
typedef struct sibling_entry_t {
    orientation_key_t key;
    int32_t variant;
} sibling_entry_t;

/* Pair data of one pair of amounts. The ring's count is -1 while pending. */
typedef struct pair_data_entry_t {
    edge_ring_t ring;
    int32_t a;
    int32_t b;
    int64_t area;
} pair_data_entry_t;

typedef struct shape_variant_t {
    int32_t contour; /* its contour record */
    int32_t kind;    /* copied from the record by the outline job; 0 closed */
    polygon_t outline; /* clockwise */
    shape_metrics_t measures;
    index_list_t reflex;
    hull_list_t hull;
    part_list_t parts;
    part_list_t sum_parts; /* finer parts for pair shapes; empty when parts serve */
    pocket_list_t pockets;
    /* Derived data; a ring count (or the reach area) of 0 is not requested, -1 pending. */
    edge_ring_t simplified;
    edge_ring_t grown;
    int64_t grown_area;
    int64_t reach_area;
    int32_t grown_distance;
    pair_data_entry_t *pairs;
    int32_t pair_count;
    struct hull_pocket_list_t *hull_pockets;
    struct edge_class_record_t *edge_classes;
    /* Sorted by variant index. */
    sibling_entry_t *siblings;
    int32_t sibling_count;
    int32_t sibling_capacity;
    void *pair_cache_row;
    int32_t pair_cache_tree;
    int32_t pair_cache_row_number;
    int32_t base; /* the variant it is derived from, -1 when prepared from its own record */
    int32_t plain_rotation;
    int32_t inner_first; /* variants of its two inner records, 0 when none */
    int32_t inner_second;
    int32_t class_words[2];
} shape_variant_t;

/* Derives one variant from another on the calling thread. */
typedef struct variant_builder_t {
    int32_t target;
    int32_t base;
    sibling_entry_t entry; /* the base's entry for the target */
    polygon_t work;        /* the base's contour record, turned along */
    struct model_t *model;
    struct contour_fixer_t *fixer;
    vertex_filter_t *filter;
} variant_builder_t;

/* A construction as the marking sees it: the contour record it names and its duplicate mark. */
typedef struct model_construction_t {
    int32_t contour;
    int32_t duplicate;
} model_construction_t;

typedef struct model_construction_list_t {
    const model_construction_t *items;
    int32_t count;
    int32_t formula_id;
} model_construction_list_t;

/* Where a preparation reaches the stencil set, the formulas and the piece-pair cache. A model
 * without preparation hooks of its own goes through its model hooks (model.h) and its formulas. */
typedef struct model_prepare_hooks_t {
    /* The stencil set marks its fabric items, instance constructions and turned instance
     * shapes (model_mark_needed_shapes and model_mark_needed_shapes_turned). */
    void (*mark_shapes)(struct model_t *model, void *context);
    /* The stencil set rescans its pieces once the outlines exist. */
    void (*rescan_pieces)(struct model_t *model, void *context);
    /* 1 when contour number `number` of formula `formula_id` can receive pieces. */
    int (*part_receives)(struct model_t *model, int32_t formula_id, int32_t number, void *context);
    /* Rows of the piece-pair cache, and its resize. 1, or 0 out of memory. */
    int32_t (*pair_cache_rows)(struct model_t *model, void *context);
    int (*resize_pair_cache)(struct model_t *model, int32_t rows, void *context);
    void *context;
} model_prepare_hooks_t;

/* Frees everything the variant owns and zero-fills it. */
void shape_variant_free(shape_variant_t *variant);

/* The entry of variant for sibling index, or null (binary search on the variant index). */
sibling_entry_t *sibling_find(const shape_variant_t *variant, int32_t index);

/* Inserts {key, index} in variant-index order (an index already listed keeps its entry).
 * Returns 1, or 0 when memory ran out. */
int sibling_insert(shape_variant_t *variant, orientation_key_t key, int32_t index);

variant_builder_t *variant_builder_create(struct model_t *model);
void variant_builder_free(variant_builder_t *builder);

/* Mark the contour records a list of constructions uses, or an instance shape's in a turned
 * orientation (nothing for a neutral key). */
void model_mark_needed_shapes(const model_construction_list_t *list, struct model_t *model);
void model_mark_needed_shapes_turned(const model_construction_list_t *list, orientation_key_t key,
                                     struct model_t *model);

/* The first preparation of a run: marks, assigns, links and builds every variant the stencils
 * need. Returns 1, or 0 when memory ran out or a closed variant ended with fewer than three
 * outline points or without parts (the end of import then fails). */
int model_prepare(struct model_t *model);

/* The incremental preparation after an instance shape added contour records (from the model's
 * preparation start on): the constructions of the list are marked and only new records get
 * variants. Returns as model_prepare. */
int model_prepare_instance_shapes(struct model_t *model, const model_construction_list_t *list);

/* Derives builder->target from builder->base with the base's sibling entry. Returns 1, or 0
 * when memory ran out. */
int model_derive_variant(variant_builder_t *builder);

/* Frees the decomposition table of every worker whose table holds more than 1 MiB. */
void model_trim_workers(struct model_t *model);

/* The outline job: the variant's outline from its contour record. */
void build_variant_outline(struct worker_t *worker, shape_variant_t *variant);

/* The decomposition job: convex parts and pockets of a closed variant. */
void build_variant_decomposition(shape_variant_t *variant, struct worker_t *worker);

#endif
