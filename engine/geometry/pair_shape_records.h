/*
 * The pair-shape record: the no-fit polygon of an ordered pair of shape variants as the pair
 * caches keep it, with its holes (enclosed regions where one piece lies free inside a pocket of
 * the other) and the outline regions the pair clusters derive. The shape scratch of the convex
 * decomposition holds a contour in the same record (outline only, no regions, marks or holes).
 */
#ifndef QRV_PAIR_SHAPE_RECORDS_H
#define QRV_PAIR_SHAPE_RECORDS_H

#include "chain_set.h"

/* An inclusive run of outline vertex indices. */
typedef struct vertex_span_t {
    int16_t first;
    int16_t last;
} vertex_span_t;

/* One region of an outline: its spans sorted by first index. */
typedef struct span_list_t {
    vertex_span_t *spans;
    int32_t span_count;
    int32_t vertex_total; /* the outline vertices the spans cover */
} span_list_t;

typedef struct region_list_t {
    span_list_t *items;
    int32_t count;
    int32_t capacity;
} region_list_t;

/* One enclosed free region of a pair shape. Its points stay in the shape's frame. */
typedef struct nfp_hole_t {
    /* The hole contour; here the extents hold the hole's maximum x and y, and the limits those
     * plus the margin. */
    chain_set_t contour;
    region_list_t *regions; /* NULL for a traced hole */
    int32_t min_x;
    int32_t min_y;
    int32_t low_x; /* minimum minus the margin */
    int32_t low_y;
    uint16_t first_extreme; /* the two vertices farthest apart along x or along y */
    uint16_t second_extreme;
} nfp_hole_t;

typedef struct nfp_shape_t {
    /* The outer contour, moved so that its box starts at the origin; the extents hold the box
     * width and height. */
    chain_set_t outline;
    region_list_t *regions; /* NULL until the pair clusters derive them */
    uint16_t *marked;       /* outline point indices where one piece nests into the other */
    uint8_t marked_count;   /* at most 255 */
    uint8_t marked_capacity;
    uint16_t reference_count; /* cached relations that use the shape */
    nfp_hole_t *holes;
    int32_t hole_count;
    /* A closed box inside the outline that no outline edge's closed box meets (inner_box_set):
     * every point of it lies farther than a clearance from the outline where the box shrunk by
     * the clearance plus one holds it. All zero when there is none: the box of the one point at
     * the origin, which lies on the outline's box and is emptied by any shrinking. */
    int32_t inner_min_x;
    int32_t inner_min_y;
    int32_t inner_max_x;
    int32_t inner_max_y;
} nfp_shape_t;

/* Frees every region's spans, the item array and the record itself (NULL is ignored). */
void index_list_set_free(region_list_t *regions);

/* Frees the hole's chains, points and regions and zero-fills the record. */
void nfp_hole_free(nfp_hole_t *hole);

/* Frees, for each of the count holes, its chains, points and regions, then the array itself. */
void shape_list_free(nfp_hole_t *holes, int32_t count);

/* The hole's box and extreme vertices from its points (in the frame they are in): the leftmost
 * (ties lowest), rightmost (ties highest), lowest (ties leftmost) and highest (ties rightmost)
 * points, the first found on equal keys; the extremes are leftmost and rightmost when they lie
 * strictly farther apart than lowest and highest, else lowest and highest. The box goes to
 * min_x/min_y and the contour's extents, the margin box to low_x/low_y and the limits. A hole
 * without points gets a zero box. */
void nfp_hole_set_box(nfp_hole_t *hole, int32_t margin);

/* Sets the shape's inner box from its built outline (box starts at the origin, extents
 * recorded): around the centre of the outline's box, when that point classifies inside, the
 * largest box of the outline box's proportions that no edge's closed box meets, found by
 * bisection, then each side pushed out by bisection in turn; all zero when the centre does not
 * classify inside, an edge's box holds it, or the outline has no point. Every builder of a
 * shape's outline calls this or clears the box. */
void inner_box_set(nfp_shape_t *shape);

/* 1 when the shape's inner box, shrunk by the clearance plus one on every side, holds the
 * closed box [x0, x1] x [y0, y1] (a point when x0 = x1 and y0 = y1), for a clearance of 0 or
 * more. The outline's point classification with that clearance then answers inside (1) for every
 * point of that box, and chain_set_visit_box of the box grown by the clearance plus one meets no
 * edge. */
static inline int inner_box_holds(const nfp_shape_t *shape, int32_t clearance, int64_t x0,
                                  int64_t y0, int64_t x1, int64_t y1)
{
    const int64_t g = (int64_t)clearance + 1;
    return clearance >= 0 && x0 - g >= shape->inner_min_x && y0 - g >= shape->inner_min_y &&
           x1 + g <= shape->inner_max_x && y1 + g <= shape->inner_max_y;
}

/* Builds the hole's chains with the builder's current reference corner and without extents,
 * then moves the hole's stored boxes by minus that corner, so that the hole shares the frame of
 * the shape the builder last built. The builder's target and options are restored. Result 1, 0
 * without storage. */
int nfp_hole_chains_build(chain_builder_t *builder, nfp_hole_t *hole);

#endif
