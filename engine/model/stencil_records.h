/*
 * The records of a stencil's instance shapes: each construction as imported, and per orientation
 * an entry with what its constructions became in the model. The stencil builder makes them; the
 * model's instance-shape set-up reads an entry's constructions to build its contour records.
 */
#ifndef QRV_STENCIL_RECORDS_H
#define QRV_STENCIL_RECORDS_H

#include <stdint.h>

#include "geometry_core.h"
#include "orientation_key.h"

/* One construction of an instance shape, as imported (a duplicate follows a construction with
 * an offset when the import options ask for it). */
typedef struct construction_record_t {
    int32_t contour; /* the record of its shape, -1 until the model assigns it */
    orientation_key_t key;
    int32_t counts[3]; /* grow x, grow y, offset distance */
    int32_t scale_x, scale_y;
    int32_t stretch_x, stretch_y;
    int32_t x, y;
    int32_t x_repeat, y_repeat;
    int16_t duplicate;
    int16_t flag; /* 1 on the instance shape's outline */
    int32_t shape_id;
} construction_record_t;

/* What a construction became in one orientation. */
typedef struct entry_construction_t {
    int32_t contour;
    int32_t x_repeat, y_repeat;
    int32_t x, y;
    int32_t data_offsets[3]; /* below, left, above */
    int32_t grow_offsets[3];
} entry_construction_t;

typedef struct orientation_entry_t {
    int32_t variant; /* placement variant, -1 until numbered */
    int32_t construction_count;
    entry_construction_t *constructions;
    orientation_key_t key;
    orientation_key_t base_key;
    uint8_t flags;
    /* 1 when a construction's turn left the coordinate range: the entry is never laid */
    uint8_t beyond_range;
    const construction_record_t *source;
    point_t offsets[3];
} orientation_entry_t;

typedef struct instance_shape_t {
    orientation_entry_t *entries;
    int32_t entry_count;
    construction_record_t *constructions;
    int32_t construction_count;
    point_t offsets[3];
    uint8_t flags; /* bits 0-2 the first triple, 4-6 the second */
    orientation_key_t key;
    int32_t agreement_count, x_matching_count, y_matching_count;
    int16_t rotation_kind;
    int16_t flip_type;
    int32_t tilt_clockwise, tilt_counter_clockwise; /* tenths */
    int32_t first_slot;
    int32_t slot_count;
    int32_t *ranges; /* [from, to] pairs, tenths */
    int32_t range_count;
    int32_t layer;
    int32_t alternative; /* its second and third offset points differ */
} instance_shape_t;

typedef struct record_instance_t {
    instance_shape_t *shapes;
    int32_t count;
} record_instance_t;

#endif
