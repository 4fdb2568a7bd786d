/*
 * The stencil set: the engine-side picture of what the caller imported for placement. One
 * stencil record per imported stencil (identical stencils share a master's instance shapes),
 * one fabric item per fabric of types 0 to 5 with a small stencil record of its own, and the
 * section zones of the type-6 fabrics. Created once with the engine context; every end of
 * import rebuilds its content.
 */
#ifndef QRV_STENCIL_SET_H
#define QRV_STENCIL_SET_H

#include <stdint.h>

#include "stencil_builder.h"

struct model_t;
struct engine_params_t;
struct manager_t;
typedef struct model_t model_t;
typedef struct stencil_set_t stencil_set_t;
typedef struct piece_classes_t piece_classes_t;

typedef struct fabric_item_t {
    int32_t fabric; /* its position in the import's fabric array */
    stencil_record_t record;
    int32_t min_x, min_y, max_x;
    int32_t periodic;
    int32_t type;
    /* The one-instance, one-shape stencil the record is built from. */
    import_stencil_t import;
    import_instance_t instance;
    import_instance_shape_t shape;
} fabric_item_t;

typedef struct fabric_item_list_t {
    fabric_item_t **items;
    int32_t count;
    int32_t capacity;
} fabric_item_list_t;

typedef struct section_zone_t {
    int32_t fabric;
    int32_t start;
    int32_t end;
} section_zone_t;

struct stencil_set_t {
    fabric_item_t *items;
    int32_t item_count, item_capacity;
    stencil_record_t *stencils;
    int32_t stencil_count;
    fabric_item_list_t fixed, x_patterns, y_patterns;
    section_zone_t *zones;
    int32_t zone_count, zone_capacity;
    int64_t smallest_piece_area;
    int32_t largest_piece_width;
    /* The widest variant that can be laid: no longer than the position limit and no taller than
     * the marker is wide. The length rule's step and the reach of the step-and-repeat grid
     * follow it; a piece across the whole range would lay the grid out to the range's end. */
    int32_t widest_fitting_width;
    int32_t largest_fixed_width;
    int32_t slot_total;
    int32_t largest_instance_count;
    int32_t largest_shape_count;
    int32_t largest_slot_count;
    int32_t record_count;
    int32_t type5_repeat; /* -1 none */
    stencil_builder_t *builder;
    const import_state_t *import_state;
    struct model_t *model;
    piece_classes_t *classes;
    struct engine_params_t *params;
    identical_scratch_t identical;
    /* The placement variants once the piece classes have numbered the entries, or null. */
    const struct variant_table_t *variants;
    /* The import's section groups, and its clusters, whose stencils are the last
     * cluster_group_count records; counted at every prepare. */
    int32_t section_group_count;
    int32_t cluster_group_count;
};

/* Frees the stencil records (copies first) and the array; the fabric items' records and the
 * item array. The lists are emptied. */
void stencil_list_free(stencil_set_t *set);
void stencil_items_free(stencil_set_t *set);

/* Rebuilds the set from the linked import state and model. QRV_OK; QRV_WRONG_STATE without
 * links; QRV_OUT_OF_MEMORY; QRV_INVALID_ARGUMENT when a stencil cannot be given slot ids (an
 * instance of more than 256 instance shapes, an instance shape of more than 65,536 slots). */
int32_t stencil_set_prepare(stencil_set_t *set);

/* Bounds of the pattern items (types 1 to 4) from their first orientation entry. */
void fabric_items_bounds(stencil_set_t *set);
/* The same for the fixed items, relative to their placement variants. */
void fabric_items_bounds_relative(stencil_set_t *set);
/* For every instance the sum over its instance shapes of their widest placement variant; the
 * largest such sum. */
int32_t stencil_longest_instance(const stencil_record_t *record, const stencil_set_t *set);

/* Smallest piece area and largest piece widths from the shape variants (the widest that fits
 * from the import's marker width). */
void stencil_set_scan_pieces(stencil_set_t *set);

/* The record of an imported stencil (by its position), or null. */
stencil_record_t *stencil_set_record(const stencil_set_t *set, int32_t index);
/* 1 when the slot of the record lies in a section group or the record is a cluster's. */
int stencil_slot_grouped(const stencil_set_t *set, const stencil_record_t *record,
                         uint32_t slot_id);

/* The marking walks of the model's first preparation. */
void stencil_items_mark_shapes(stencil_set_t *set, struct model_t *model);
void stencil_list_mark_shapes(stencil_set_t *set, struct model_t *model);
void stencil_list_mark_transformed(stencil_set_t *set, struct model_t *model);

stencil_set_t *stencil_set_create(void);
void stencil_set_free(stencil_set_t *set);
/* Every stencil's current group back to its group: the import's, or the section a caller set
 * for its row. */
void stencil_set_reset_groups(stencil_set_t *set);
/* The group of the engine-side stencil record of an index; 0 for an index without one. */
int32_t stencil_record_group(const struct manager_t *manager, int32_t index);
/* The stencil set's marking walks of a first preparation (fabric items, instance
 * constructions, turned instance shapes) and its rescan once the outlines exist. */
void stencil_set_mark_model_shapes(stencil_set_t *set, model_t *model);
void stencil_set_rescan_pieces(stencil_set_t *set, model_t *model);
/* The smallest piece area of the stencil set; 0 until it has pieces. */
int64_t stencil_set_smallest_piece_area(const stencil_set_t *set);

#endif
