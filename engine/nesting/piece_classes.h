/*
 * The records of the piece-class module that the placement variants and the shape classes
 * read: the piece records collected from the orientation entries, the kind records with their
 * occurrence lists, the variant table, and the module's links and class count.
 */
#ifndef QRV_PIECE_CLASSES_H
#define QRV_PIECE_CLASSES_H

#include <stdint.h>

#include "clib_int_array.h"

struct model_t;
struct stencil_set_t;
struct stencil_record_t;
struct instance_shape_t;
struct record_instance_t;
struct orientation_entry_t;
struct placement_variant_t;
struct group_state_set_t;
struct overlap_parameters_t;
struct marker_params_t;
struct manager_t;
typedef struct model_t model_t;
typedef struct stencil_set_t stencil_set_t;
typedef struct piece_classes_t piece_classes_t;
typedef struct piece_pair_cache_t piece_pair_cache_t;
typedef struct pair_cache_t pair_cache_t;
typedef struct group_state_set_t group_state_set_t;

/* One per orientation entry collected. */
typedef struct piece_record_t {
    struct orientation_entry_t *entry;
    struct instance_shape_t *shape;
    struct record_instance_t *instance;
    struct stencil_record_t *stencil;
    int32_t min_x, min_y, max_x, max_y; /* the entry's constructions, moved by their offsets */
    int32_t width, height;
    int32_t largest; /* the largest construction that is not a duplicate, -1 when none */
} piece_record_t;

/* Where a piece variant occurs: a stencil record and its slot id in the record's slot list. */
typedef struct variant_occurrence_t {
    struct stencil_record_t *stencil;
    uint32_t *slot;
} variant_occurrence_t;

/* One per piece variant. */
typedef struct variant_kind_t {
    int32_t number;
    struct placement_variant_t *variant;
    variant_occurrence_t *occurrences;
    variant_occurrence_t **available;
    int32_t occurrence_count, occurrence_capacity;
    int32_t classified_count;
    int32_t available_count;
    int32_t count;
    int32_t limits[3];
    int32_t candidates_done; /* cleared by the placement code before it computes candidates */
    int32_t linked;          /* 1 once linked to its variant */
} variant_kind_t;

typedef struct variant_table_t {
    struct placement_variant_t *primary;
    int32_t primary_count;
    struct placement_variant_t *pool;
    int32_t pool_used, pool_capacity;
    struct placement_variant_t **index; /* primary records, then pool records */
    struct placement_variant_t *container; /* owns row 0 of the pair cache */
    int32_t total_used;
    int32_t primary_used;
    double largest_measure;
    int64_t smallest_area, largest_area;
} variant_table_t;

/* What the module links and keeps for the variants and the classes. */
typedef struct piece_class_links_t {
    struct model_t *model;
    struct stencil_set_t *stencil_set;
    piece_pair_cache_t *pair_cache;
    struct group_state_set_t *group_states;
    const struct overlap_parameters_t *overlap;
    const struct marker_params_t *marker;
    variant_table_t variants;
    int32_t class_count;
} piece_class_links_t;

/* What the two record-equality tests of the numbering read. */
typedef struct piece_compare_links_t {
    clib_int_array_t scratch;
    struct model_t *model;
    const struct overlap_parameters_t *overlap;
} piece_compare_links_t;

typedef struct piece_record_list_t {
    piece_record_t *items;
    int32_t count, capacity;
} piece_record_list_t;

/* One kind record per piece variant, with a spare pool like the variant table's. */
typedef struct variant_kind_table_t {
    variant_kind_t *primary;
    int32_t primary_count;
    variant_kind_t *pool;
    int32_t pool_used, pool_capacity;
    variant_kind_t **index;
    int32_t total_used;
} variant_kind_table_t;

struct class_params_t;

struct piece_classes_t {
    piece_record_list_t fixed;   /* fixed-item records */
    piece_record_list_t pieces;  /* piece records */
    piece_record_list_t added;   /* records made by the layout pass */
    piece_record_list_t *current; /* the list being numbered */
    variant_kind_table_t kinds;
    int32_t table_size;
    int32_t tilt;
    piece_compare_links_t compare;
    struct class_params_t *params;
    /* Links, the variant table and the class count, as the variants and classes read them. */
    piece_class_links_t links;
    struct manager_t *manager;
    pair_cache_t *relations; /* the pair cache, whose pool rows it drops and grows */
    clib_int_array_t section_groups, section_indices;
    int32_t next_number; /* the numbering's next variant number */
};

/* The module's parameter block, for the parameter set. */
struct class_params_t *piece_classes_params(piece_classes_t *classes);
/* Frees the variant and kind tables; with shrink, arrays grown past their limits go back to
 * their first capacities. */
void piece_classes_reset(piece_classes_t *classes, int shrink);
/* Numbers the piece records and the fixed-item records of the linked stencil set. QRV_OK,
 * QRV_OUT_OF_MEMORY or QRV_WRONG_STATE without links. */
int32_t piece_classes_prepare(piece_classes_t *classes);
/* Sets up the variants, their data, weights, occurrence lists and classes. */
int32_t piece_classes_classify(piece_classes_t *classes);
/* Numbers the added records and sets up the variants they need in the spare pools. */
int32_t piece_classes_add_records(piece_classes_t *classes);
/* Member data and weight of every piece variant again, with the given mode. */
void piece_classes_reweight(piece_classes_t *classes, int32_t mode);
void piece_classes_weights_reset(piece_classes_t *classes);
/* weight = class weights[class index] (1.0 outside the classes) and value = weight x base. */
void piece_classes_apply_class_weights(struct placement_variant_t *const *variants, int32_t count,
                                       const double *class_weights, int32_t class_count);
int32_t piece_classes_mean_shape_count(const piece_classes_t *classes);
/* A piece record of an orientation entry: bounds and largest construction from the model. */
void piece_record_fill(piece_record_t *record, struct model_t *model);
/* The second record-equality test: construction by construction, then the anchors of the
 * largest construction. */
int piece_records_match_constructions(const piece_record_t *a, const piece_record_t *b,
                                      const piece_compare_links_t *links);

/* The first record-equality test of the numbering: A numbered, B a candidate. Same construction
 * count and layer, sizes within twice the base distance, the first offset points within the
 * base distance when the instance shape has matching groups, and the same matching-group lists.
 * 1 or 0. */
int piece_records_match(const piece_record_t *a, const piece_record_t *b,
                        const piece_compare_links_t *links);

piece_classes_t *piece_classes_create(void);
void piece_classes_free(piece_classes_t *classes);

#endif
