/*
 * Convex parts of a piece: each part is a clockwise convex ring of edge records carrying a
 * direction code, so that the no-fit region of two parts (their Minkowski sum with one part
 * reflected) can be built by merging the two rings in code order, and an edge list sorted by
 * minimum x for the crossing tests.
 *
 * Part-edge direction codes (y up), one per octant of the edge direction; along a clockwise
 * convex part the code never decreases from the edge leaving its highest vertex:
 *
 *   0 dx > 0, dy < 0    1 dx = 0, dy <= 0    2 dx < 0, dy < 0    3 dx < 0, dy = 0
 *   4 dx < 0, dy > 0    5 dx = 0, dy > 0     6 dx > 0, dy > 0    7 dx > 0, dy = 0
 *
 * These are not the codes of segment_direction_class (segment_predicates.h), which number the
 * directions from west and serve the segment shifts; never mix the two.
 */
#ifndef QRV_CONVEX_PARTS_H
#define QRV_CONVEX_PARTS_H

#include "geometry_core.h"

/* The part-edge direction codes. */
enum part_edge_direction_t {
    PART_EDGE_DOWN_RIGHT = 0,
    PART_EDGE_DOWN = 1, /* also a zero-length edge */
    PART_EDGE_DOWN_LEFT = 2,
    PART_EDGE_LEFT = 3,
    PART_EDGE_UP_LEFT = 4,
    PART_EDGE_UP = 5,
    PART_EDGE_UP_RIGHT = 6,
    PART_EDGE_RIGHT = 7
};

/* Part-edge flag bits written by the pocket labelling. */
#define PART_EDGE_POCKET 0x1u           /* the edge borders a pocket */
#define PART_EDGE_POCKET_INDEX_SHIFT 1  /* bits 1-8: the pocket's index */
#define PART_EDGE_CONTOUR_INDEX_SHIFT 9 /* bits 9-30: contour index of the edge's start */

typedef struct part_edge_t {
    int32_t dx;
    int32_t dy;
    uint8_t direction;        /* part-edge direction code */
    uint8_t opposite;         /* (direction + 4) modulo 8 */
    uint8_t axis;             /* direction & 1: vertical or horizontal */
    uint32_t flags;           /* cleared when the part is built; the pocket labels */
    struct part_edge_t *next; /* the following edge of the part; the last points to the first */
    int32_t start_x;
    int32_t start_y;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
} part_edge_t;

typedef struct convex_part_t {
    part_edge_t *edges; /* edges[k] runs from vertex k to vertex k + 1 (the last to vertex 0) */
    int32_t count;
    uint16_t lowest;  /* vertex with the smallest y, the smallest x among equals */
    uint16_t highest; /* vertex with the largest y, the largest x among equals */
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
    part_edge_t **sorted; /* the edges by min_x ascending (equal keys in edge order) */
} convex_part_t;

/* The convex parts of one piece. Slots keep their edge arrays when the list is emptied, so a
 * list that is refilled does not allocate again. */
typedef struct part_list_t {
    convex_part_t *parts;
    int32_t capacity;
    int32_t count;
    int32_t *edge_capacities; /* per slot: the edges its two arrays hold */
    int32_t pocket_edges;     /* 1 when some part edge carries a pocket label */
} part_list_t;

/* The direction code of an edge from its exact deltas. */
static inline uint8_t part_edge_direction_code(int64_t dx, int64_t dy)
{
    if (dx > 0)
        return dy < 0 ? PART_EDGE_DOWN_RIGHT : (dy == 0 ? PART_EDGE_RIGHT : PART_EDGE_UP_RIGHT);
    if (dx < 0)
        return dy < 0 ? PART_EDGE_DOWN_LEFT : (dy == 0 ? PART_EDGE_LEFT : PART_EDGE_UP_LEFT);
    return dy > 0 ? PART_EDGE_UP : PART_EDGE_DOWN;
}

/* Zero-fills a list (no storage). */
void part_list_init(part_list_t *list);

/* Frees every slot's arrays and the list's own arrays, and zero-fills the list. */
void part_list_free(part_list_t *list);

/* Empties the list (count 0, pocket flag 0); the slots keep their storage. */
void part_list_clear(part_list_t *list);

/* Fills a part from n >= 1 points of a clockwise convex ring: edges from consecutive points (the
 * last to the first) with deltas, codes, cleared flags, links and boxes, then the part's box,
 * its lowest and highest vertex and the sorted edge pointers. When *edge_capacity is below n the
 * part's two arrays grow to the next power of two at or above n (at least 4) and
 * *edge_capacity follows. Result 1; 0 when the storage could not be obtained (the part is then
 * empty, its arrays as before). */
int part_set_edges(convex_part_t *part, int32_t *edge_capacity, const point_t *points, int32_t n);

/* Appends a part built by part_set_edges from the contour's points. The slot array doubles (from
 * 8) when full, new slots zeroed. Result 1; 0 for an empty contour or without storage (the list
 * is then unchanged). */
int part_list_add(part_list_t *list, const polygon_t *contour);

/* dst becomes a deep copy of src: count, pocket flag, and every part with its edges (flags
 * included), links and sorted pointers re-pointed into dst's own arrays. dst's slots are reused
 * and grown as by part_set_edges. Result 1; 0 without storage (dst is then empty). */
int part_list_copy(part_list_t *dst, const part_list_t *src);

/* Sorts the parts by min_x, then min_y (equal keys keep their order). Result 1; 0 when the sort's
 * work array could not be obtained (the list is then unchanged). */
int part_list_sort(part_list_t *list);

/* The vertex k of a part (the start of edge k). */
static inline point_t convex_part_vertex(const convex_part_t *part, int32_t k)
{
    point_t p;
    p.x = part->edges[k].start_x;
    p.y = part->edges[k].start_y;
    return p;
}

/* In the sum of convex parts P and Q reflected, built by merging their edges in code order:
 * whether the next sum edge is taken from P's edge w (1) or from the reflected Q's edge c (0),
 * or is both at once (2): the two edges run the same way. */
static inline int part_edges_merge_choice(const part_edge_t *w, const part_edge_t *c)
{
    if (w->direction == c->opposite) {
        const int64_t left = (int64_t)w->dy * c->dx, right = (int64_t)w->dx * c->dy;
        if (w->axis || left == right)
            return 2;
        return (int64_t)c->dy * w->dx >= left ? 1 : 0;
    }
    return c->opposite > w->direction ? 1 : 0;
}

#endif
