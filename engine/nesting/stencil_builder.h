/*
 * Stencil records and the stencil builder. The builder turns one imported stencil into a
 * stencil record: for every instance shape the orientations it may take (from its instance's
 * groups, the free-rotation step and the tilts) and, per orientation, the constructions set up
 * in the model as they will be placed. Identical stencils get copies that share a master's
 * instance shapes and keep only their own states.
 */
#ifndef QRV_STENCIL_BUILDER_H
#define QRV_STENCIL_BUILDER_H

#include <stdint.h>

#include "clib_int_array.h"
#include "geometry_core.h"
#include "import_state.h"
#include "instance_shapes.h"
#include "orientation_sets.h"
#include "stencil_records.h"

struct model_t;

/* Packed slot ids: instance in bits 24-31, instance shape in 16-23, slot in 0-15. */
#define STENCIL_SLOT_INSTANCES 256
#define STENCIL_SLOT_SHAPES 256
#define STENCIL_SLOT_SLOTS 65536

typedef struct instance_shape_state_t {
    clib_int_array_t agreement;
    clib_int_array_t x_matching;
    clib_int_array_t y_matching;
    int32_t section_group; /* -1 none */
    orientation_entry_t *dynamic;
    int32_t dynamic_count;
    orientation_pair_t *key_pairs; /* one per slot */
    int32_t key_pair_count;
} instance_shape_state_t;

typedef struct stencil_record_t {
    int32_t id;
    int32_t index;
    record_instance_t *instances;
    int32_t instance_count;
    int32_t master_id;
    int32_t largest_shape_count;
    uint32_t *slots;
    int32_t slot_count;
    instance_shape_state_t **states; /* per instance, one per instance shape */
    int32_t group, current_group, initial_group;
    const import_stencil_t *import;
    int32_t is_copy;
} stencil_record_t;

/* Slot ids: bits 24-31 the instance, 16-23 the instance shape, 0-15 the slot within it. */
#define SLOT_ID(instance, shape, slot)                                                          \
    (((uint32_t)(instance) << 24) | ((uint32_t)(shape) << 16) | (uint32_t)(slot))
/* The orientation a shape's material is laid in by an entry's key: the flips and turns of the
 * key and of the shape's own key added, canonical (a half turn reads as both flips). */
orientation_key_t shape_applied_key(orientation_key_t expanded, orientation_key_t own);

/* The orientation entry a slot id of the record's slot list names: a regular entry of its
 * instance shape, or past those a dynamic entry of the shape's state. */
orientation_entry_t *placement_variant_get(uint32_t slot_id, const stencil_record_t *record);
/* The same entry when the slot names one: NULL for a slot outside the record, or one reserved for
 * a dynamic entry not made yet. */
orientation_entry_t *placement_variant_find(uint32_t slot_id, const stencil_record_t *record);

/* An orientation entry whose constructions wait in the builder's batch, from item `first` on. */
typedef struct pending_entry_t {
    orientation_entry_t *entry;
    const instance_shape_t *shape;
    int32_t first;
} pending_entry_t;

typedef struct stencil_builder_t {
    int32_t mode; /* 0 stencils, 1 fabric items */
    int32_t cut_axes; /* while a fixed fabric item is built: its set-up's cut_axes */
    const import_stencil_t *stencil;
    const import_instance_t *instance;
    /* Per instance. */
    int32_t agreement_count, x_matching_count, y_matching_count;
    int32_t rotation_kind, flip_type;
    int32_t tilt_clockwise, tilt_counter_clockwise;
    int32_t code_low_seen, code_four_seen, step_seen;
    stencil_record_t *target;
    key_list_t base;
    key_list_t expanded;
    int32_t third_count_seen;  /* some construction has an offset */
    int32_t duplicate_offsets; /* constructions with an offset get a duplicate */
    struct model_t *model;
    const import_state_t *import_state;
    instance_setup_t setup;
    /* While deferring, the entries built queue their constructions into the batch and wait
     * in `pending`, in build order, for stencil_builder_finish. */
    int32_t deferring;
    instance_batch_t batch;
    pending_entry_t *pending;
    int32_t pending_count, pending_capacity;
    orientation_set_t normal;
    orientation_set_t alternative;
    /* For dynamic entries: the instance shape and its state. */
    instance_shape_t *shape;
    instance_shape_state_t *state;
    double angle; /* degrees */
} stencil_builder_t;

/* Zero-filled builder linked to the model (which may be null until the first build). */
stencil_builder_t *stencil_builder_create(void);
void stencil_builder_free(stencil_builder_t *builder);
void stencil_builder_link(stencil_builder_t *builder, struct model_t *model,
                          const import_state_t *state);

/* The two orientation sets from the model's parameters and the import. 1, or 0 out of
 * memory. */
int orientation_sets_refresh(stencil_builder_t *builder);

/* Builds builder->target as a master from builder->stencil. QRV_OK, QRV_OUT_OF_MEMORY, or
 * QRV_INVALID_ARGUMENT when the stencil cannot be given slot ids or names a shape without a
 * record. */
int32_t stencil_build(stencil_builder_t *builder);

/* From deferring 1 until stencil_builder_finish, the entries of stencil_build get their
 * constructions' records only at the finish: their contours are built side by side there, then
 * registered in build order, as stencil_build would have registered them one by one. Either call
 * drops what is queued. */
void stencil_builder_defer(stencil_builder_t *builder, int deferring);
/* Builds and registers what was queued since deferring began and fills the waiting entries;
 * ends deferring. QRV_OK, QRV_OUT_OF_MEMORY, or what a construction's set-up ran into (the
 * entries after it stay unfilled). */
int32_t stencil_builder_finish(stencil_builder_t *builder);
/* Makes builder->target a copy of master for builder->stencil: shared instance shapes, own
 * states. QRV_OK or QRV_OUT_OF_MEMORY. */
int32_t stencil_copy(stencil_builder_t *builder, const stencil_record_t *master);

/* Rebuilds the dynamic entries of builder->shape / builder->state for builder->angle and
 * prepares the shape variants of new records. 1 when all were built. */
int orientation_entries_for_key(stencil_builder_t *builder);

/* The angle, in degrees, to set as builder->angle so that the dynamic entries of the shape
 * include key. A canonical key holds a turn of half a turn or more as both flips; a shape whose
 * flips cannot make up that pair takes it as a turn by 180 degrees more. A mirror the shape's
 * flips cannot give answers the key's own angle, and no entry will carry the key. */
double orientation_entries_angle(const instance_shape_t *shape, orientation_key_t key);

/* The regular entry of the instance shape with exactly this key, or null. */
orientation_entry_t *orientation_entry_find(const instance_shape_t *shape, orientation_key_t key);

/* Frees a record: a copy only its states, a master everything. Zero-fills it. */
void stencil_record_free(stencil_record_t *record);

/* The earlier imported stencil of which this one is a copy, or null; keeps the stencil's
 * signature in the scratch when it is a master. */
typedef struct identical_scratch_t {
    struct signature_t *items;
    int32_t count, capacity;
    int32_t *marks;
    int32_t mark_capacity;
    int32_t has_x_patterns, has_y_patterns;
    const import_state_t *import_state;
    const struct model_t *model;
} identical_scratch_t;
const import_stencil_t *stencil_find_identical(const import_stencil_t *stencil,
                                               identical_scratch_t *scratch);
void identical_scratch_free(identical_scratch_t *scratch);

#endif
