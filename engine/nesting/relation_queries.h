/*
 * Questions about pair relations: is a relative position of the moving piece allowed, and where
 * do the parts of a placed relation cross a line, a window, an edge or the parts of another
 * placed relation. The position tests walk the relation's combination tree; the probe drivers
 * hand each part to the overlap probe at the part's position.
 *
 * Also here: the column lists of placed items that the placement sweep keeps and prunes as it
 * advances, and the growth of relation lists.
 *
 * Queries only read relations and shapes and run on many threads at once; a query record and a
 * probe belong to the calling thread, a column list to one placement context.
 */
#ifndef QRV_RELATION_QUERIES_H
#define QRV_RELATION_QUERIES_H

#include <stdint.h>

#include "chain_records.h"
#include "overlap_probe.h"
#include "pair_caches.h"

/* A pair relation with the position of its frame. */
typedef struct placed_relation_t {
    const pair_relation_t *relation;
    int32_t x;
    int32_t y;
} placed_relation_t;

/* The caller's query record. */
typedef struct relation_query_t {
    int32_t clearance; /* c: positions this close to a shape's outline do not collide */
    int32_t margin;    /* e: the lower bound of a box part */
    const pair_relation_t *relation;
    chain_scratch_t scratch; /* the classification's; its clearance is set from c per test */
} relation_query_t;

/* Frees the query's scratch (the relation is not touched). */
void relation_query_free(relation_query_t *query);

/* 1 when the moving piece may lie at (x, y) of the relation's frame: the empty relation allows
 * everything, a single one tests its shape, a combined one evaluates its root by kind (the
 * always-colliding relation allows nothing). */
int relation_position_test(relation_query_t *query, const pair_relation_t *relation, int32_t x,
                           int32_t y);

/* An all-node: 1 when every child holds at (x, y). */
int relation_position_allowed(relation_query_t *query, const relation_node_t *node, int32_t x,
                              int32_t y);

/* An any-node: 1 when some part child is clear or some all/any child holds. */
int relation_position_any(relation_query_t *query, const relation_node_t *node, int32_t x,
                          int32_t y);

/* 1 when (x, y) of the shape's frame collides with the shape: strictly inside its outline beyond
 * the clearance, in none of its holes and on none of its bands. */
int part_contains_position(int32_t x, int32_t y, relation_query_t *query,
                           const nfp_shape_t *shape, const shape_band_lists_t *bands);

/* One part of a placed relation, in either form, in marker coordinates. */
typedef struct placed_part_t {
    const nfp_shape_t *shape;
    const shape_band_lists_t *bands;
    int64_t x;
    int64_t y;
} placed_part_t;

/* The parts of a placed relation: 1 for a single one with a shape, the combined record's count,
 * 0 for an empty relation. */
int32_t placed_part_count(const placed_relation_t *placed);
/* Part i; 0 when it has no outline point. */
int placed_part(const placed_relation_t *placed, int32_t i, placed_part_t *out);

/* ---- Probe drivers: the probe's placed link names the relation probed for. ------------------ */

void relation_probe_relation(overlap_probe_t *probe, const placed_relation_t *other);
/* These walk the parts array of a combined record (a single relation is the caller's to set into
 * the probe and probe with the one-part forms). */
void relation_probe_window(overlap_probe_t *probe, int32_t a, int32_t b, int32_t c);
void relation_probe_line(overlap_probe_t *probe, int32_t a, int vertical);
void relation_probe_points(overlap_probe_t *probe);
void relation_probe_edge(overlap_probe_t *probe, const chain_edge_t *edge);
/* The positions in a hole that the relation lets the moving piece into where it touches the
 * hole on two sides: the crossings of the outside parts that stand beside a box part under one
 * all-node (the hole's two inner records against the piece). Nothing for a single relation. */
void relation_probe_inside_parts(overlap_probe_t *probe);
/* The window and line rules for the shape and position already set into the probe; marker
 * coordinates. */
void relation_probe_window_part(overlap_probe_t *probe, int32_t a, int32_t b, int32_t c);
void relation_probe_line_part(overlap_probe_t *probe, int32_t a, int vertical);

/* ---- What a clipped relation probe can keep ------------------------------------------------ */

/* An edge of a placed relation's part with the position the probe draws the part at. */
typedef struct clip_edge_t {
    const chain_edge_t *edge;
    point_t at;
} clip_edge_t;

/* A part of a placed relation: where it is drawn and its edges in the record. */
typedef struct clip_part_t {
    point_t at;
    int32_t edge_from, edge_count;
} clip_part_t;

/* The edges of a placed relation's parts (outlines and holes) that can hold a crossing a clip
 * keeps, part by part. usable 0: a part has bands, or one with such an edge is drawn where the
 * clip's frame reaches an end of the coordinate range; nothing can then be told. */
typedef struct relation_clip_t {
    clip_edge_t *edges;
    int32_t edge_count, edge_capacity;
    clip_part_t *parts;
    int32_t part_count, part_capacity;
    point_t part_min, part_max; /* the box of the parts' positions */
    /* CLIP_SPANS_Y when every edge is vertical and runs from below the clip to above it,
     * CLIP_SPANS_X when every edge is horizontal and runs from left of it to right of it */
    int32_t spans;
    int64_t part_points; /* the points of the parts' contours: what a probe of them sweeps */
    int32_t usable;
} relation_clip_t;

enum { CLIP_SPANS_Y = 1, CLIP_SPANS_X = 2 };

/* Fills the record for the placed relation and the clip. 1, or 0 out of memory (the record is
 * then not usable). */
int relation_clip_collect(relation_clip_t *out, const placed_relation_t *placed,
                          const hit_clip_t *clip);
/* 0 when relation_probe_relation, for the placed relations the two records were collected from
 * (own the probe's) and the probe's clip, keeps no crossing: every crossing it keeps is one of
 * a pair of edges that both reach the clip (chain_edges_clip_hit), as long as the shift of a
 * part pair with such an edge fits the 32-bit range and each frame with one leaves the clamping
 * of moved edges without effect on which edges reach the clip; a part pair without one keeps
 * nothing, whatever its shift. 1 when it may keep one or when that cannot be told. A relation clamped to the coordinate range, placed for every copy of a
 * step-and-repeat grid, met thousands of copies per placement, and each probe of two such
 * relations swept their huge parts for the few edges near the piece's bounds. */
int relation_clip_possible(const relation_clip_t *own, const relation_clip_t *other,
                           const hit_clip_t *clip);
/* The edge pairs relation_clip_possible plays for the two records at most: none when the records
 * settle the answer at once (one not usable, the part shifts fit and a record has no edge or
 * both have only edges across the clip along one axis), else the product of their edge counts. */
int64_t relation_clip_pairs(const relation_clip_t *own, const relation_clip_t *other);
void relation_clip_free(relation_clip_t *record);

/* ---- Lists ----------------------------------------------------------------------------------- */

typedef struct relation_list_t {
    placed_relation_t *items;
    int32_t count;
    int32_t capacity;
} relation_list_t;

/* Capacity 4 at first, doubled while below 8, then raised to the next multiple of 4 above it.
 * 1, or 0 out of memory (the list is unchanged). */
int relation_list_grow(relation_list_t *list);

/* The width and height of a filed item's relation, kept beside the item: the contact search
 * tests the box of every item of a slot it passes, and reading the extents through the relation
 * and its shape cost two cache misses an item, most of the search's own time. */
typedef struct slot_extent_t {
    int32_t width;
    int32_t height;
} slot_extent_t;

typedef struct column_slot_t {
    placed_relation_t *items;
    slot_extent_t *extents; /* null or one per item, as placed_relation_width/height give them */
    int32_t count;
    int32_t capacity;
    int32_t min_y;
    int32_t max_y;
} column_slot_t;

#define COLUMN_SLOTS 3

typedef struct column_t {
    column_slot_t slots[COLUMN_SLOTS];
    int32_t slot_count;
} column_t;

typedef struct column_list_t {
    column_t *columns;
    int32_t count;
    int32_t capacity;
} column_list_t;

/* The width and height of a placed item: its relation's extent. Inline, as the contact search
 * reads them for every neighbour of every candidate point. */
static inline int32_t placed_relation_width(const placed_relation_t *item)
{
    const pair_relation_t *r = item->relation;
    if (r == NULL || pair_relation_is_empty(r))
        return 0;
    if (r->single)
        return r->shape != NULL ? r->shape->outline.extent_x : 0;
    return r->combined->extent_x;
}

static inline int32_t placed_relation_height(const placed_relation_t *item)
{
    const pair_relation_t *r = item->relation;
    if (r == NULL || pair_relation_is_empty(r))
        return 0;
    if (r->single)
        return r->shape != NULL ? r->shape->outline.extent_y : 0;
    return r->combined->extent_y;
}

/* Removes, keeping the order, every item that ends left of sweep_x, and recomputes the slot's
 * y range when something went. */
void column_prune(column_slot_t *slot, int32_t sweep_x);
/* Prunes every slot, then drops trailing empty slots and trailing empty columns. */
void column_list_prune(column_list_t *list, int32_t sweep_x);
/* Capacity = step x (n / step + 1), new columns zeroed. 1, or 0 out of memory. */
int column_list_reserve(int32_t n, int32_t step, column_list_t *list);
/* destination becomes a copy of source (items copied into its own arrays). 1, or 0 out of
 * memory. */
int column_list_copy(column_list_t *destination, const column_list_t *source);
/* Frees every slot's items and the columns, and zero-fills the list. */
void column_list_free(column_list_t *list);

#endif
