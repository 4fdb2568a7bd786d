/*
 * The pair-shape record: the no-fit polygon of an ordered pair of shape variants as the pair
 * caches keep it. The shape scratch of the convex decomposition holds a contour in the same
 * record (outline only, no regions, marks or holes), so the record is declared here on its own;
 * the region and hole records it points to belong to the pair-shape module.
 */
#ifndef QRV_PAIR_SHAPE_RECORDS_H
#define QRV_PAIR_SHAPE_RECORDS_H

#include "chain_set.h"

typedef struct region_list_t region_list_t;
typedef struct nfp_hole_t nfp_hole_t;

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
} nfp_shape_t;

#endif
