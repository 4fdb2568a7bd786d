/*
 * Instance-shape set-up: every construction of an instance shape is turned into a contour record
 * exactly as it will be placed (oriented, grown, stretched, offset, scaled), merged with an equal
 * record when the model has one, and related to its source when it is only a turned copy of it.
 * Also the small operations on placed shapes: the placement records with their outlines, the
 * merge of several placed shapes into one list, and the wedge test.
 */
#ifndef QRV_INSTANCE_SHAPES_H
#define QRV_INSTANCE_SHAPES_H

#include <stdint.h>

#include "geometry_core.h"
#include "model.h"
#include "orientation_key.h"

struct contour_offsetter_t;

/* What a construction does to its shape. Scales are per mille (1000 unchanged); a stretch is a
 * per-mille ratio when positive, an absolute amount when negative, nothing when 0 (or 1000). */
typedef struct instance_modifier_t {
    orientation_key_t key;
    int32_t grow_x, grow_y;
    int32_t offset;
    int32_t scale_x, scale_y;
    int32_t stretch_x, stretch_y;
    int32_t dx, dy;
} instance_modifier_t;

/* Where a construction landed: its record and the offsets the placement code reads. */
typedef struct instance_output_t {
    int32_t contour;
    int32_t dx, dy; /* box centre of the construction less that of the record */
    int32_t data_below, data_left, data_above; /* what the offset stage added */
    int32_t grow_below, grow_left, grow_above; /* what grow, stretch and offset added */
    int32_t shift_x, shift_y;                  /* how far the box minimum moved */
    int32_t offset;
    int32_t half_grow_x[2], half_grow_y[2];
    int32_t scale_x, scale_y, stretch_x, stretch_y;
} instance_output_t;

typedef struct instance_entry_t {
    int32_t shape;    /* the shape id; the contour record once resolved */
    int32_t resolved; /* 1 once shape holds the record */
    instance_modifier_t modifier;
    instance_output_t output;
    model_contour_t work;
} instance_entry_t;

/* One per model: the constructions of the instance shape being set up, and the work polygons. */
typedef struct instance_setup_t {
    int32_t role; /* the row slot the constructions' shapes are read from */
    instance_entry_t *entries;
    int32_t count, capacity;
    polygon_t *extra_points; /* carried along with the first entry, or null */
    polygon_t buffer;
    orientation_key_t group_key;
    orientation_transform_t group_transform;
    int32_t has_group_transform;
    polygon_t before_grow;   /* the contour before the grow stage */
    polygon_t before_offset; /* the contour before the offset stage */
    model_t *model;
    struct contour_offsetter_t *offsetter;
    vertex_filter_t *filter;
} instance_setup_t;

/* Links the record to the model and its main worker's offsetter and filter; no entries. */
void instance_setup_init(instance_setup_t *setup, model_t *model, int32_t role);
/* Frees the entries and the work polygons and zero-fills the record. */
void instance_setup_free(instance_setup_t *setup);
/* Makes room for n entries, zero-filled and unresolved, with count n. 1, or 0 out of memory. */
int instance_setup_resize(instance_setup_t *setup, int32_t n);

/* 1 when the modifier leaves its shape as it is (dx and dy are not looked at). */
int transform_is_identity(const instance_modifier_t *modifier);

/* Resolves every entry into its contour record. QRV_OK; QRV_OUT_OF_MEMORY; QRV_INVALID_ARGUMENT
 * for a shape id without a record in the set-up's role. */
int32_t shape_variant_setup(instance_setup_t *setup);

/* 0, 1 or 2: where P lies against the wedge of the two bands through p0, p2 along p1 - p0 and
 * through p2, p3 along p2 - p1: 2 outside, 1 strictly inside, 0 on a side. */
int point_wedge_side(point_t p0, point_t p1, point_t p2, point_t p3, point_t p);

#endif
