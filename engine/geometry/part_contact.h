/*
 * Exact contact tests of the part-union tracer, which traces the union of the no-fit regions of
 * convex part pairs and searches it for enclosed holes (the places where one piece fits into a
 * pocket of the other):
 *  - whether the point at a given fraction along an outline edge lies strictly inside a convex
 *    loop of the tracer (a part sum), with per-loop caches of side values that stay valid while
 *    the probes run along one edge;
 *  - which loops need that test for the current edge;
 *  - whether a moved piece touches another contour with its step pointing inward;
 *  - whether two part lists overlap when one is moved.
 *
 * Sides are those of edge_point_side: 1 right, which is the inner side of a clockwise contour, 2
 * left (outer), 0 on the line. All decisions are exact.
 */
#ifndef QRV_PART_CONTACT_H
#define QRV_PART_CONTACT_H

#include "convex_parts.h"
#include "geometry_core.h"
#include "outline_tracer.h"

/* A side not computed yet. */
#define PART_SIDE_UNKNOWN 255

/* The side values of one part sum (a convex clockwise tracer loop) for the current outline edge:
 * per loop edge the side of the current edge's start and of its end, and the fraction along the
 * current edge where it crosses the loop edge's line (0/0 while not computed). */
typedef struct part_side_cache_t {
    tracer_loop_t *loop;
    uint8_t *start_sides;
    uint8_t *end_sides;
    fraction_t *crossings;
    int32_t capacity; /* a power of two, at least the loop's edge count; from 2, doubling */
} part_side_cache_t;

/* The first size of a part-cache list's array. */
#define PART_CACHE_LIST_FIRST_CAPACITY 32

/* The caches for the current outline edge. Entries past count keep their arrays for reuse. */
typedef struct part_cache_list_t {
    part_side_cache_t *items;
    int32_t count;
    int32_t capacity; /* doubles from 32; new entries zeroed */
} part_cache_list_t;

/* Sizes the cache for the loop and resets every side to PART_SIDE_UNKNOWN and every fraction to
 * 0/0. Result 1, 0 without storage (the cache is then bound to no loop). */
int part_cache_bind(part_side_cache_t *cache, tracer_loop_t *loop);

/* Empties the list and binds a cache to each of the tracer's loops, in its loop order, whose box
 * meets the edge's box, stopping at the first loop that starts at or right of the edge's max_x.
 * The order must be sorted (tracer_sort_loops). Result 1, 0 without storage (the list then holds
 * the caches bound so far). */
int part_cache_list_build(part_cache_list_t *list, outline_tracer_t *tracer,
                          const edge_head_t *edge);

/* Frees the cache's arrays and zero-fills it. */
void part_cache_free(part_side_cache_t *cache);

/* Frees every cache's arrays, then the array, and zero-fills the list. */
void part_cache_list_free(part_cache_list_t *list);

/* 1 when the point at the fraction along the edge lies strictly inside the cache's loop; 0 when
 * it lies outside or on its boundary. The edge is the current edge the cache was bound for; a
 * fraction at or before 0 stands for its start and one at or past 1 for its end. Prepares the
 * loop when it is not prepared. */
int part_contains_edge_point(part_side_cache_t *cache, const edge_head_t *edge,
                             const fraction_t *fraction);

/* ---- Touch test -------------------------------------------------------------------------------
 */

/* One side of the touch test: a clockwise contour with its box, and its edge heads sorted by
 * min_x, built on first use. */
typedef struct touch_side_t {
    const polygon_t *contour;
    edge_head_t *heads;
    edge_head_t **sorted;
    int32_t capacity;
    int32_t count;
    int32_t sorted_ready;
} touch_side_t;

typedef struct touch_test_t {
    touch_side_t a;
    touch_side_t b;
    int32_t offset_x; /* B's points are moved by the offset */
    int32_t offset_y;
    int32_t step_x; /* the direction in which B is about to move */
    int32_t step_y;
    point_t moved;    /* the last point tested, moved */
    point_t step_end; /* and moved once more by the step */
} touch_test_t;

/* Zero-fills the record. */
void touch_test_init(touch_test_t *test);

/* Frees both sides' arrays and zero-fills the record. */
void touch_test_free(touch_test_t *test);

/* Aims the test at two clockwise contours with their boxes (kept by pointer; their points must
 * not change while the test is aimed at them) and reserves their edge heads. Result 1, 0 without
 * storage (the test then has no contours). */
int touch_test_set_contours(touch_test_t *test, const polygon_t *a, const polygon_t *b);

/* 1 when a point of B, moved by the offset and lying in A's closed box, lies on an edge of A and
 * the step from it points into A: at an edge's interior, the step's end lies right of the edge;
 * at an edge's start, right of both it and the previous edge where A's corner is convex, right of
 * either where it is reflex (a point at an edge's end is left to the next edge). */
int touch_test(touch_test_t *test);

/* touch_test with the roles exchanged: A's points, moved by the negated offset and stepping the
 * other way, against B. Sides and offsets are as before afterwards. */
int touch_test_both(touch_test_t *test);

/* ---- Part lists crossing ------------------------------------------------------------------ */

typedef struct part_cross_test_t {
    const part_list_t *fixed;  /* the parts of the piece that stays */
    const part_list_t *moving; /* the parts of the piece that is moved by the offset */
    int32_t offset_x;
    int32_t offset_y;
    int32_t result; /* 1 when the last test found the pieces overlapping */
} part_cross_test_t;

/* Sets result to 1 and returns 1 as soon as a part of the moving list, moved by the offset, and a
 * part of the fixed list have interior points in common (the two pieces overlap); sets it to 0
 * and returns 0 otherwise. Parts that only touch, at a vertex or along an edge, do not count,
 * nor do parts without area. */
int part_lists_cross(part_cross_test_t *test);

#endif
