/*
 * Pair contact parts and bands. Where a fixed piece A and a moving piece B can lie with a pair of
 * opposite edges flush against each other, sliding along that contact traces a segment in the
 * space of B's positions: a contact part. The parts are cut where a neighbouring edge would
 * collide, trimmed and cleaned, and each of their segments becomes a contact band kept beside
 * the pair shape, with the stretches of the shape's boundary that lie at the pair's distance
 * from it.
 */
#ifndef QRV_PAIR_CONTACTS_H
#define QRV_PAIR_CONTACTS_H

#include <stdint.h>

#include "geometry_core.h"
#include "pair_shape.h"

/* Contact points closer than this to their predecessor are dropped; the band half-width beyond
 * the pair's distance. */
#define PAIR_CONTACT_MIN_STEP 40
/* Directions within this many degrees are tried as a contact. */
#define PAIR_CONTACT_WINDOW 1.0
/* Nearly parallel: |cross| at most this many times either edge's length. */
#define PAIR_CONTACT_PARALLEL 100.0

/* The edge-class record of a shape variant: its merged outline edges, their directions and the
 * order by direction. */
typedef struct edge_class_record_t {
    int16_t *start;     /* outline vertex indices of each table edge */
    int16_t *end;
    uint8_t *usable;    /* 1 when the table edge holds a long edge of the contour */
    double *direction;  /* degrees in [0, 180) */
    int32_t *dx;
    int32_t *dy;
    int16_t *order;     /* table edges by ascending direction */
    int16_t *hull_interval; /* position in the hull list of the hull vertex at or before start */
    int32_t count;
} edge_class_record_t;

typedef edge_class_record_t edge_angle_table_t;

/* A line by a point and a direction; also the corner result of one edge. */
typedef struct clip_line_t {
    int32_t dx;
    int32_t dy;
    int32_t x;
    int32_t y;
} clip_line_t;

/* One side of the pair as the contacts read it. */
typedef struct pair_contact_side_t {
    const polygon_t *outline; /* clockwise, box set */
    const edge_angle_table_t *table;
    const int16_t *hull; /* hull vertex indices, ascending */
    int32_t hull_count;
} pair_contact_side_t;

/* The terms of the frame translation F: dx = extent + reference offset + (c2 - c1) + (m1 - m2)
 * + (r2 - s2), dy alike. A contact point is o + F, where o is the offset of the second piece
 * (in its variant's coordinates) against the first (in its own): the frame of pair shapes, whose
 * point p stands for the second piece moved by p + A's box minimum - B's box maximum, has
 * F = B's box maximum - A's box minimum when the pieces are taken as they are. */
typedef struct pair_frame_terms_t {
    point_t extent;           /* of the relation's shape */
    point_t reference_offset; /* of the relation */
    point_t first_contour;    /* c1, c2: positions of the two contact contour records */
    point_t second_contour;
    point_t first_min; /* m1, m2: box minima of the two outlines */
    point_t second_min;
    point_t second_contour_reference; /* r2, s2: the second placement variant's references */
    point_t second_offset_reference;
} pair_frame_terms_t;

typedef struct pair_contact_context_t {
    const void *relation;
    int32_t t; /* the pair's distance */
    const void *records[4];
    pair_contact_side_t side[2];
    pair_frame_terms_t frame;
    int64_t trim_length2; /* squared trim length: t x t of the classifier threshold */
    int32_t base_distance; /* the base overlap distance: band tolerances */
    int32_t frame_dx;
    int32_t frame_dy;
    polygon_t **parts;
    int32_t part_count;
    int32_t part_capacity;
    clip_line_t *clips;
    int32_t clip_count;
    int32_t clip_capacity;
} pair_contact_context_t;

void pair_contact_context_init(pair_contact_context_t *context);
void pair_contact_context_free(pair_contact_context_t *context);

/* Stores the relation, t, the four contour records, both sides and the frame terms, and frees
 * the previous contact parts. */
void nfp_bind_pair(pair_contact_context_t *context, const void *relation, int32_t t,
                   const void *const records[4], const pair_contact_side_t *first,
                   const pair_contact_side_t *second, const pair_frame_terms_t *frame);

/* The frame translation of the bound pair. */
point_t nfp_frame_translation(const pair_frame_terms_t *frame);

/* Computes every contact part of the bound pair. Result 1, 0 when memory ran out. */
int nfp_match_edges(pair_contact_context_t *context);

/* Appends one band per segment of every contact part (moved by (dx, dy) during the call) to the
 * outline list of bands, with the stretches of shape's outline inside each band. Result 1, 0
 * when memory ran out. */
int nfp_parts_to_bands(const nfp_shape_t *shape, shape_band_lists_t *bands,
                       pair_contact_context_t *context, int32_t dx, int32_t dy);

void nfp_clear_parts(pair_contact_context_t *context);

/* Part list and clip lines: removal by index (later entries shift down) and appends growing to
 * 2 x capacity + 1. Results 1, 0 without storage. */
void pair_contact_remove_part(pair_contact_context_t *context, int32_t index);
int pair_contact_append_part(pair_contact_context_t *context, polygon_t *part);
int pair_contact_append_clip(pair_contact_context_t *context, const clip_line_t *line);

/* The corner of table edge n of a side: a polyline of up to four points (previous neighbour,
 * edge start, edge end, next neighbour) and the clip line of a reflex neighbour. Result the
 * index of the edge start in the polyline, -1 when the corner fails. */
int32_t pair_contact_corner(const pair_contact_side_t *side, int32_t n, point_t polyline[4],
                            int32_t *count, clip_line_t *clip);

/* Cuts part `index` of the context by a clip line, appending the pieces beyond it. Result 1, 0
 * without storage. */
int pair_contact_cut(pair_contact_context_t *context, int32_t index, const clip_line_t *line);

#endif
