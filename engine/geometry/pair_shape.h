/*
 * Pair shapes and the pair workspace. A pair shape is the no-fit polygon of a moving piece B
 * around a fixed piece A, each a shape variant in one orientation: frame point p stands for B
 * moved by p + A's box minimum - B's box maximum, so that the outline's box starts at the origin.
 * The outline encloses the positions where B overlaps A, the holes the enclosed positions where
 * one piece lies free in a pocket of the other, and the marked vertices the positions where one
 * piece nests well into a hull pocket of the other.
 *
 * A workspace belongs to one thread and keeps its buffers from pair to pair, so that building a
 * shape allocates only the shape's own arrays.
 */
#ifndef QRV_PAIR_SHAPE_H
#define QRV_PAIR_SHAPE_H

#include <stdint.h>

#include "chain_set.h"
#include "convex_parts.h"
#include "hull_pockets.h"
#include "pair_shape_records.h"
#include "part_sum_cover.h"
#include "part_union_tracer.h"
#include "pockets.h"
#include "vertex_filters.h"

/* Byte accounting of the pair caches. */
#define PAIR_REGION_LIST_BYTES 12
#define PAIR_REGION_BYTES 12
#define PAIR_SPAN_BYTES 4
#define PAIR_HOLE_BYTES 52
#define PAIR_SHAPE_BYTES 48
#define PAIR_MARK_BYTES 2
#define PAIR_BAND_LIST_BYTES 12
#define PAIR_HOLE_BAND_LIST_BYTES 8
#define PAIR_BAND_BYTES 64
#define PAIR_BAND_CLIP_BYTES 48

/* An outline of more points than this cannot be held with 16-bit point counts. */
#define PAIR_SHAPE_MAX_POINTS 32767

/* A place on a pair shape's boundary: an edge of one of its chains and a position along it. */
typedef struct boundary_position_t {
    const chain_t *chain;
    int16_t edge;
    int16_t valid; /* 1 when set */
    fraction_t position;
} boundary_position_t;

/* A stretch of the shape's boundary that lies inside a band. */
typedef struct band_clip_t {
    boundary_position_t start;
    boundary_position_t end;
} band_clip_t;

/* A contact band. The head describes the contact segment: start points to the band's own origin
 * (the end with the smaller x), dx is never negative, min_y/end_x/max_y its box, and the
 * weighted-length field holds the tolerance (base overlap distance x segment length). */
typedef struct band_t {
    chain_edge_t segment;
    band_clip_t *clips;
    int32_t clip_count;
} band_t;

typedef struct band_list_t {
    band_t *items;
    int32_t count;
} band_list_t;

/* The bands of a pair shape's outline, and one list per hole (or none). */
typedef struct shape_band_lists_t {
    band_list_t outline;
    band_list_t *holes;
} shape_band_lists_t;

/* A contour with holes, in the caller's coordinates: the outline and holes of the reverse pair,
 * or of the same two pieces both turned by quarter turns. */
typedef struct pair_contour_record_t {
    const polygon_t *outline;
    const region_list_t *regions;
    const polygon_t *holes;
    const region_list_t *const *hole_regions; /* per hole, or NULL for none */
    int32_t hole_count;
    int32_t extra_turns; /* counter-clockwise quarter turns after the reflection; 0 for a reverse */
} pair_contour_record_t;

/* One piece of the pair as the hole search sees it. */
typedef struct pair_hole_piece_t {
    const polygon_t *outline; /* its box is read */
    const pocket_list_t *pockets;
    const part_list_t *parts;
} pair_hole_piece_t;

typedef struct pair_workspace_t {
    part_union_tracer_t union_tracer; /* its outline tracer holds the sums */
    part_union_tracer_t *link;
    part_sum_cover_t cover; /* the sums other sums cover, left out of the trace */
    polygon_t scratch_contour;
    polygon_t scratch[2];
    point_array_t points;
    int32_t *ints;
    int32_t int_capacity;
    chain_builder_t builder;
    vertex_filter_t filter;
    /* Hole-search set-up: the caller fills first (A) and second (B) before building. */
    pair_hole_piece_t first;
    pair_hole_piece_t second;
    /* The pieces' parts for the sums of a shape without hole search (contour_sum_parts), NULL
     * or empty when their parts serve; read only while first.parts and second.parts are the
     * lists the shape is built from. */
    const part_list_t *sum_parts[2];
    const pocket_list_t *host_pockets;
    int32_t guest_width;
    int32_t guest_height;
    int32_t host_chosen; /* 0 none, 1 A hosts, 2 B hosts */
    pocket_fit_state_t fit;
    nfp_shape_t *shape;
    int32_t hole_margin; /* d + 1 */
    int32_t distance;
    int32_t fallbacks; /* outlines replaced by the hull of the vertex differences, since init */
} pair_workspace_t;

/* Clears the workspace and creates its buffers for overlap distance d. Result 1, 0 when memory
 * ran out (pair_workspace_free then frees what was obtained). */
int pair_workspace_init(pair_workspace_t *workspace, int32_t d);
void pair_workspace_free(pair_workspace_t *workspace);

/* Builds shape from the convex parts of A and B (the workspace's first and second pieces, and
 * their sum_parts, set by the caller; a shape without hole search sums the sum_parts where
 * given). A shape the part union cannot trace becomes the convex hull of the pairwise
 * vertex differences, which forbids more than the true shape but never lets the pieces overlap.
 * The shape is the same wherever in the coordinate range the two pieces lie; a pair whose
 * extent passes the range on an axis gets its box, cut at the range's end.
 * Result 1; 0 when memory ran out for the shape's own arrays, or a walk was given up for the
 * union tracer's stop flag (the shape is then incomplete: the caller frees it and keeps none). */
int pair_shape_from_parts(pair_workspace_t *workspace, const part_list_t *first,
                          const part_list_t *second, nfp_shape_t *shape);

/* Builds shape from the reverse pair's contour with holes: every point reflected through the
 * contour's maximum corner, then turned by the record's extra quarter turns (a reflection is two
 * of them), and the outline's box moved to start at the origin. A shape whose two pieces are
 * those of the record's shape turned by q quarter turns is got with extra turns q + 2 (mod 4).
 * Result 1; 0 when memory ran out. */
int pair_shape_from_contour(const pair_contour_record_t *record, pair_workspace_t *workspace,
                            nfp_shape_t *shape);

/* Builds the chains of every hole of shape with the builder that built its outline, in the
 * outline's frame. Result 1, 0 without storage. */
int pair_shape_hole_chains(chain_builder_t *builder, nfp_shape_t *shape);

/* Frees everything the shape owns and zero-fills it (the reference count included). */
void pair_shape_free(nfp_shape_t *shape);

/* Deep copies; the destination's reference count is kept. Result 1, 0 without storage (the
 * destination is then empty). */
int shape_copy(nfp_shape_t *dst, const nfp_shape_t *src);
int hole_list_copy(nfp_hole_t **dst, const nfp_hole_t *src, int32_t count);

/* Region lists: a copy holds capacity == count; growth doubles from 1; a clear keeps the array. */
region_list_t *region_list_copy(const region_list_t *src);
void region_list_clear(region_list_t *regions);
int region_list_grow(region_list_t *regions);

/* Frees the band lists of shape (as many hole lists as it has holes), each band's origin and
 * clips, and zero-fills the record. */
void shape_band_lists_free(shape_band_lists_t *bands, const nfp_shape_t *shape);
void band_list_free(band_list_t *list);

uint64_t index_list_set_byte_size(const region_list_t *regions);
uint64_t shape_list_byte_size(const nfp_hole_t *holes, int32_t count);
uint64_t shape_byte_size(const nfp_shape_t *shape);
uint64_t shape_band_lists_byte_size(const shape_band_lists_t *bands, const nfp_shape_t *shape);

/* 1 when some band of the list holds the point: strictly inside its box grown by dist, and then
 * either the band is axis-parallel or the point lies within its tolerance of its line. */
int band_list_contains_point(const band_list_t *list, int32_t dist, int32_t x, int32_t y);

/* 1 when the outline list or one of the hole lists holds the point. */
int shape_bands_contain_point(int32_t dist, const shape_band_lists_t *bands,
                              const nfp_shape_t *shape, int32_t x, int32_t y);

#endif
