/*
 * The contour offsetter: moves an outline sideways by a distance, or dilates it by independent
 * amounts along the two axes.
 *
 * Every edge is moved parallel to itself and consecutive moved edges are joined at each vertex
 * by a rule that depends on the turn there: a straight vertex gets the midpoint of the two moved
 * ends, a concave one both ends (a small loop for an outward offset), a convex one the mitre
 * point, or a three-point bevel when the mitre would lie beyond the mitre limit. The loops are
 * then cleaned away by the outline tracer (outward offsets of closed contours) or the contour
 * fixer (everything else).
 *
 * A positive distance moves every edge to the left of its direction, which is outward for the
 * clockwise outlines the engine keeps. One offsetter belongs to each geometry worker, which links
 * it to its vertex filter state, tracer and fixer; the result stays valid until the next
 * operation on the same offsetter.
 */
#ifndef QRV_CONTOUR_OFFSET_H
#define QRV_CONTOUR_OFFSET_H

#include "contour_repair.h"
#include "geometry_core.h"
#include "vertex_filters.h"

struct outline_tracer_t;

/* A moved edge: the head of edge_t. */
typedef edge_head_t offset_edge_t;

typedef struct contour_offsetter_t {
    polygon_t *input;       /* the contour being offset: the cleaned copy made by the load */
    int32_t closed;         /* 1 closed contour, 0 open polyline */
    int32_t *edge_flags;    /* per edge: marked convex (the convex-run offset only) */
    offset_edge_t *edges;   /* the moved edges */
    int32_t edge_count;     /* edges made by the axis shift */
    int32_t capacity;       /* edges and flags allocated */
    int32_t distance;       /* signed micrometres */
    int32_t first_amount;   /* of an axis shift: subtracted on the low side */
    int32_t second_amount;  /* added on the high side */
    int64_t mitre_limit;    /* largest squared distance of a kept mitre point; 0 bevels every one */
    polygon_t result;       /* the offset contour */
    polygon_t previous;     /* the result as it was before the last repair or trace */
    polygon_t intermediate; /* the first pass of contour_grow_xy */
    int32_t done;           /* set by every driver after the join */
    vertex_filter_t *filter;           /* the worker's, not owned */
    struct outline_tracer_t *tracer;   /* the worker's, not owned */
    contour_fixer_t *fixer;            /* the worker's, not owned */
    polygon_t cleaned; /* the loaded copy: loading leaves the caller's contour as it was */
} contour_offsetter_t;

/* ---- Points -------------------------------------------------------------------------------- */

/* The point moved by distance along the left normal (-dy, dx) of the direction (dx, dy): exactly
 * by distance for an axis-parallel direction (a zero-length direction moves x by +distance),
 * otherwise by distance x (-dy, dx) / length with each coordinate rounded half away from zero.
 * Coordinates saturate at the 32-bit range. */
point_t point_offset_left(int64_t dx, int64_t dy, point_t point, int32_t distance);

/* a + (b - a) t per coordinate, rounded half away from zero (saturating). */
point_t point_lerp(point_t a, double t, point_t b);

/* ---- Records ------------------------------------------------------------------------------- */

/* Sets up a zero-filled offsetter: capacity 128, edges and flags for 128, result, previous and
 * intermediate for 384 points, counts 0. The links are left for the worker to set. Result 1, 0
 * when memory ran out (contour_offsetter_free releases what was obtained). */
int contour_offsetter_init(contour_offsetter_t *offsetter);

/* Frees the buffers and zero-fills the record (the links are not owned). */
void contour_offsetter_free(contour_offsetter_t *offsetter);

/* ---- Steps --------------------------------------------------------------------------------- */

/* Copies the contour, removes the copy's degenerate vertices (repeated and straight points,
 * with the closed flag), grows the buffers (the edge capacity doubles until it holds the copy;
 * result, previous and intermediate hold three times that) and makes the copy the input. The
 * caller's contour is not changed. The caller sets closed, distance, amounts and mitre limit
 * first. Result 1, 0 when memory ran out (the input is then empty). */
int contour_offsetter_load(const polygon_t *contour, contour_offsetter_t *offsetter);

/* One moved edge per edge of the input (n when closed, n - 1 when open): the start is the vertex
 * moved by point_offset_left, the end the start plus the edge's direction. */
void contour_offsetter_offset_edges(contour_offsetter_t *offsetter);

/* Builds the result from the moved edges, joining them at each vertex by its turn: straight, the
 * midpoint of the two moved ends; counter-clockwise, both ends; clockwise, the intersection of
 * the two moved lines when it lies within the mitre limit of the vertex, else a bevel of three
 * points (the first edge's end, the point at the offset distance from the vertex on the
 * bisector, the second edge's start). When the lines give no trusted crossing the corner takes
 * the midpoint of the two moved ends if it turns by 90 degrees or less, else the bevel. An open
 * contour keeps the outer ends of its first and last moved edges. */
void contour_offsetter_join_edges(contour_offsetter_t *offsetter);

/* The moved edges of the convex-run offset: an edge whose both ends turn clockwise or run
 * straight (the ends of an open contour count as clockwise) is marked; a marked edge is moved when
 * a neighbouring edge is marked too or when it is the first or last edge of an open contour; every
 * other edge stays where it is. */
void contour_offsetter_offset_convex_runs(contour_offsetter_t *offsetter);

/* The plain join of the convex-run offset: the start and end of every edge in order, preceded
 * (open contour) by the first input vertex when it differs from the first edge's start and
 * followed by the last input vertex when it differs from the last edge's end. */
void contour_offsetter_join_as_pairs(contour_offsetter_t *offsetter);

/* Copies result to previous, runs the fixer on the result (walking on side 1 for a negative
 * distance, else side 2), copies the fixer's contour with a fresh box into the result and removes
 * its degenerate vertices. Result 1, 0 when memory ran out (the result is then empty). */
int contour_offsetter_repair(contour_offsetter_t *offsetter);

/* Recomputes the result's box, copies result to previous and replaces the result by the outer
 * outline traced by the tracer (box set). The tracer rounds the crossings it passes, which at a
 * very flat crossing can leave the outline meeting itself; such an outline is repaired by the
 * fixer. Result 1, 0 when memory ran out (the result is then empty). */
int contour_offsetter_trace(contour_offsetter_t *offsetter);

/* Copies every edge of the closed input and moves it by its direction class: horizontally
 * (horizontal 1) the west-going classes 0 to 3 by +second amount in x and the others by -first
 * amount; vertically the classes 2 to 5 by +second amount in y and the others by -first amount.
 * For a clockwise contour this is a dilation by an axis-parallel segment. */
void contour_offsetter_shift_edges(contour_offsetter_t *offsetter, int32_t horizontal);

/* Joins the shifted edges: for each edge, the end of the edge before it and, when it differs,
 * its own start. */
void contour_offsetter_join_shifted(contour_offsetter_t *offsetter);

/* When the contour crosses or touches itself, replaces it by the fixer's repair (side 2; storage
 * grown to the next multiple of step above the count), removes its degenerate vertices and
 * recomputes its box: result 2. Otherwise leaves it as it is: result 1. Result 0 when memory ran
 * out (the contour is then empty). */
int outline_repair_crossings(polygon_t *contour, contour_fixer_t *fixer, vertex_filter_t *filter,
                             int32_t closed, int32_t step);

/* ---- Drivers ------------------------------------------------------------------------------- */

/* The mitred closed offset: mitre limit trunc(1.25 distance) squared, so a corner keeps its mitre
 * point up to 1.25 times the distance from the vertex (a 120 degree corner does, a right angle is
 * bevelled); the loops are traced away. The result is in offsetter->result. Result 1, 0 when
 * memory ran out. */
int contour_offset_mitred(contour_offsetter_t *offsetter, const polygon_t *contour,
                          int32_t distance);

/* The bevelled offset: every convex corner gets the three-point bevel. A closed contour grown by
 * a distance of 0 or more is traced, everything else repaired. Result 1, 0 when memory ran
 * out. */
int contour_offset_bevelled(contour_offsetter_t *offsetter, const polygon_t *contour,
                            int32_t closed, int32_t distance);

/* The convex-run offset: only runs of at least two convex edges are moved; isolated convex edges
 * and concave stretches keep their place, and the repair removes the steps this leaves. Result 1,
 * 0 when memory ran out. */
int contour_offset_convex_runs(contour_offsetter_t *offsetter, const polygon_t *contour,
                               int32_t closed, int32_t distance);

/* Dilates a closed contour by a rectangle: its low-x side moves left by first_x, its high-x side
 * right by second_x, its low-y side down by first_y and its high-y side up by second_y (for a
 * clockwise contour). A pass runs for each axis whose amounts are not both 0, each traced; with
 * all four amounts 0 the result is the cleaned contour. Result 1, 0 when memory ran out. */
int contour_grow_xy(int32_t first_x, int32_t second_x, contour_offsetter_t *offsetter,
                    const polygon_t *contour, int32_t first_y, int32_t second_y);

#endif
