/*
 * Instance-shape set-up: every construction of an instance shape is turned into a contour record
 * exactly as it will be placed (oriented, grown, stretched, offset, scaled), merged with an equal
 * record when the model has one, and related to its source when it is only a turned copy of it;
 * a batch builds the contours of many set-ups side by side and registers them in order.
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
struct orientation_entry_t;

/* What a construction does to its shape. Scales are per mille (1000 unchanged); a stretch is a
 * per-mille ratio when positive, an absolute amount when negative, nothing when 0 (or 1000). */
typedef struct instance_modifier_t {
    orientation_key_t key;
    int32_t grow_x, grow_y;
    int32_t offset; /* signed: negative moves every edge inward (an inner contour) */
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
    int32_t offset; /* signed: negative moves every edge inward (an inner contour) */
    int32_t half_grow_x[2], half_grow_y[2];
    int32_t scale_x, scale_y, stretch_x, stretch_y;
    /* 1 when a turn of the construction, its own or its orientation's, carried a vertex beyond
     * the coordinate range: the record is not the construction's shape and must not be laid */
    int32_t beyond_range;
    /* 1 when the contour was cut (cut_axes of the set-up): the record is no turned or offset
     * copy of its source */
    int32_t cut;
} instance_output_t;

typedef struct instance_entry_t {
    int32_t shape;    /* the shape id; the contour record once resolved */
    int32_t resolved; /* 1 once shape holds the record */
    instance_modifier_t modifier;
    instance_output_t output;
    model_contour_t work;
    /* Points of the material carried along with the contour: given in the coordinates of the
     * shape as imported, they come back in those of the built construction (its record's
     * outline moved by the output's dx, dy), through every flip, turn, move, grow and scale. */
    point_t carried[3];
    int32_t carried_count;
} instance_entry_t;

/* Where the contours of fixed fabric items are cut at the lowest (cut_axes of the set-up): no
 * piece reaches this far left of or below 0, and from here the range still reaches past the
 * placement's position limit, the right end of every piece laid. */
#define INSTANCE_CUT_LOW (-(INT32_C(1) << 29))

/* Where the contours of fixed fabric items are cut at the highest along x: pieces end before the
 * placement's position limit, so no piece meets the part beyond. Cut there and at
 * INSTANCE_CUT_LOW, an item's relation with a piece up to 2^26 units long (67 m) spans less
 * than the range; an item left 2^31 - 1 long had its relations replaced by their boxes, which
 * cover the cloth beside a slanted edge. */
#define INSTANCE_CUT_HIGH_X ((INT32_C(1) << 30) + (INT32_C(1) << 29) - (INT32_C(1) << 26) - 1)

/* One per model: the constructions of the instance shape being set up, and the work polygons. */
typedef struct instance_setup_t {
    int32_t role; /* the row slot the constructions' shapes are read from */
    /* For the constructions of a fixed fabric item, the axes (bit 0 x, bit 1 y) along which
     * its contour is cut to the part at or above both INSTANCE_CUT_LOW and its top (right end)
     * less 2^31 - 1: the placement code keeps an outline as 32-bit distances from its box
     * corner, and a relation of the item with a piece spans both their extents. An item is not
     * cut along an axis it repeats on: its copies would lose parts that lie on the marker. */
    int32_t cut_axes;
    instance_entry_t *entries;
    int32_t count, capacity;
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

/* ---- batches ---- */

/* The constructions of many set-ups queued for later: their contours are built side by side on
 * the model's preparation threads (each with its worker's offsetter and filter), then registered
 * one after another in the order they were queued, which gives the same records, record numbers
 * and relations as setting each up at once. Nothing registered in between may be a source:
 * the sources are the records the rows name. */
typedef struct instance_batch_item_t {
    instance_entry_t entry;      /* resolved when queued; its output complete once registered */
    orientation_key_t group_key; /* of the set-up it came from */
    int32_t role;
    int32_t cut_axes;
    int32_t row_dx, row_dy;
    int32_t direct; /* 1: needs no record of its own, the output was set when queued */
    int32_t status; /* QRV_OK, or what building its contour ran into */
} instance_batch_item_t;

typedef struct instance_batch_t {
    instance_batch_item_t *items;
    int32_t count, capacity;
    int32_t registered; /* items registered so far: the first ones */
    model_t *model;
} instance_batch_t;

void instance_batch_init(instance_batch_t *batch, model_t *model);
/* Drops every item (registered or not); the storage stays. */
void instance_batch_clear(instance_batch_t *batch);
void instance_batch_free(instance_batch_t *batch);
/* Queues the set-up's entries as shape_variant_setup would set them up; *first is the index of the
 * first. QRV_OK; QRV_OUT_OF_MEMORY; QRV_INVALID_ARGUMENT for a shape id without a record in the
 * set-up's role (the entries before it stay queued). */
int32_t instance_batch_add(instance_batch_t *batch, instance_setup_t *setup, int32_t *first);
/* Builds the contours of the items not registered yet: on the preparation threads when the
 * model's pool runs, else on the calling thread. QRV_OK or QRV_OUT_OF_MEMORY. */
int32_t instance_batch_build(instance_batch_t *batch);
/* Registers item i, which must be the first one not registered yet, and frees its contour; its
 * entry's output is then what shape_variant_setup gives. QRV_OK; QRV_OUT_OF_MEMORY;
 * QRV_WRONG_STATE out of order. */
int32_t instance_batch_register(instance_batch_t *batch, int32_t i);

/* ---- instance shape lists ---- */

#define INSTANCE_LIST_NO_INNER 0xFFFFu
#define INSTANCE_MARK_CONSTRUCTION (-2)
#define INSTANCE_MARK_INNER (-1)

typedef struct instance_list_entry_t {
    int32_t variant;
    int32_t x, y;
    uint16_t outline;     /* the construction's first flag: 1 on the instance shape's outline */
    uint16_t first_inner; /* index of its first inner entry, INSTANCE_LIST_NO_INNER when none */
    int32_t mark;         /* INSTANCE_MARK_CONSTRUCTION or INSTANCE_MARK_INNER */
    int32_t offset_link;  /* the offset distance when the construction's duplicate follows */
} instance_list_entry_t;

typedef struct instance_shape_list_t {
    instance_list_entry_t *entries;
    int32_t count, capacity;
    instance_list_entry_t **mains; /* the entries of constructions that are not duplicates */
    int32_t main_count, main_capacity;
    instance_list_entry_t *largest; /* the main entry of the largest area */
    int32_t min_x, min_y, max_x, max_y;
    /* Box of the main entries; its minimum less the list's minimum corner, its maximum less
     * the list's maximum corner. */
    int32_t main_min_x, main_min_y, main_max_x, main_max_y;
    int32_t flag; /* the largest main construction has offset-stage growth */
    int32_t formula_id; /* row and column of the piece's formulas */
} instance_shape_list_t;

void instance_shape_list_free(instance_shape_list_t *list);

/* The list of an orientation entry's constructions and their inner records. QRV_OK or
 * QRV_OUT_OF_MEMORY. */
int32_t instance_build_shape_list(instance_shape_list_t *list, const model_t *model,
                                  const struct orientation_entry_t *entry);
/* Moves every entry by its variant's box minimum less the list's minimum corner. */
void instance_shape_list_rebase(instance_shape_list_t *list, const model_t *model);
/* The construction of the largest variant among those without the duplicate mark, or -1. */
int32_t instance_find_largest_shape(const model_t *model, const struct orientation_entry_t *entry);
/* How far the box of the entries that are not inner lies inside the list's corners: left,
 * below, right, above (each at least 0). */
void instance_box_margins(const model_t *model, const instance_shape_list_t *list,
                          int32_t margins[4]);
/* Sum of the record areas of the main entries that are closed outlines. */
int64_t instance_sum_shape_areas(const instance_shape_list_t *list, const model_t *model);

/* A placed instance shape: its list at (x, y) and the outline of its largest shape there. */
typedef struct placement_record_t {
    instance_shape_list_t *list;
    int32_t x, y;
    polygon_t outline;
} placement_record_t;

typedef struct placement_group_t {
    placement_record_t *items;
    int32_t count, capacity;
    int32_t entry_count, main_count;    /* totals over the records' lists */
    int32_t min_x, min_y, max_x, max_y; /* common corners */
} placement_group_t;

/* Copies the outline of the largest shape of the record's list to the record's position. 1, or
 * 0 out of memory. */
int placement_sync_outline(const model_t *model, placement_record_t *record);
/* One list of the lists of the group's records, each moved to its place from the common
 * minimum. QRV_OK or QRV_OUT_OF_MEMORY. */
int32_t overlap_items_merge(instance_shape_list_t *out, const placement_group_t *group);
/* Frees the outlines of the group's records over the whole capacity, then the array. */
void placed_shapes_free(placement_group_t *group);

/* 0, 1 or 2: where P lies against the wedge of the two bands through p0, p2 along p1 - p0 and
 * through p2, p3 along p2 - p1: 2 outside, 1 strictly inside, 0 on a side. */
int point_wedge_side(point_t p0, point_t p1, point_t p2, point_t p3, point_t p);

#endif
