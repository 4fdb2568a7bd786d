/*
 * Records of the x-monotone chain decomposition that the crossing primitives work on: the chain
 * edge, the chain, and the collector of crossing points. The chain set and its builder live with
 * the chain tests.
 */
#ifndef QRV_CHAIN_RECORDS_H
#define QRV_CHAIN_RECORDS_H

#include "geometry_core.h"

/* One edge of a chain. Chain edges run in increasing x (dx >= 0); the end point is the start's
 * neighbour in the contour, and is (end_x, the one of min_y and max_y that is not the start's
 * y). */
typedef struct chain_edge_t {
    point_t *start; /* the edge's first point, in the chain set's point array */
    int32_t dx;     /* end x - start x, never negative */
    int32_t dy;
    int32_t min_y;
    int32_t end_x;
    int32_t max_y;
    float weighted_length; /* clearance x length for a sloped edge; 0 when axis-parallel */
} chain_edge_t;

/* A maximal run of contour edges along which x never turns back. */
typedef struct chain_t {
    chain_edge_t *edges;
    uint16_t edge_count;
    uint16_t forward; /* 1 when the edges were taken in the contour's order */
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
} chain_t;

typedef struct chain_hit_t {
    int32_t x;
    int32_t y;
    uint32_t tag;
} chain_hit_t;

typedef struct chain_hit_list_t {
    chain_hit_t *items;
    int32_t count;
    int32_t capacity;
} chain_hit_list_t;

/* A closed box in the frame of the reported points. */
typedef struct hit_clip_t {
    int32_t min_x, min_y, max_x, max_y;
} hit_clip_t;

/* Collects crossing points: each is reported plus *offset and carries tag. With a clip, a point
 * that lands outside it is not kept, and the edge sweeps skip the edges that cannot give one
 * inside it: for a caller that drops such points anyway, whose shapes may be far larger than
 * the region it asks about. */
typedef struct chain_hits_t {
    uint32_t tag;
    chain_hit_list_t hits;
    const point_t *offset;   /* NULL counts as (0, 0) */
    const hit_clip_t *clip;  /* NULL keeps every point */
} chain_hits_t;

/* The scratch of the point classification: the clearance, the marked points (count entries)
 * and one mark per point of the set. */
typedef struct chain_scratch_t {
    int32_t clearance;
    int32_t *marked_points;
    int32_t *marks;
    int32_t count;
    int32_t capacity;
} chain_scratch_t;

/* The exact end point of a chain edge. */
static inline point_t chain_edge_end(const chain_edge_t *edge)
{
    point_t end;
    end.x = edge->end_x;
    end.y = edge->start->y == edge->min_y ? edge->max_y : edge->min_y;
    return end;
}

#endif
