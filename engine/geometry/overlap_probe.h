/*
 * The overlap probe: where a moving piece touches something, found in the space of its reference
 * position. Each placed piece contributes a pair shape moved to that piece's position; the
 * crossings of such a shape's boundary with another placed pair shape, with the window lines of
 * the marker or with one line, and the shape's special vertices, are the candidate positions.
 *
 * A crossing that lies on a stretch of boundary covered by a contact band stands for a position
 * where two edges lie flush; it is held back as a candidate and reported only when none of its
 * bands is itself crossed by the other contour (a crossed band means the flush contact is cut
 * short by something else, and the crossing would not be a real touching position).
 *
 * Every operation reports its points into the crossing list in marker coordinates: the point in
 * the frame it was computed in plus that frame's position. All points carry the owner tag except
 * window crossings, which carry 0. The list grows by 16 entries at a time and accumulates over
 * calls until the owner empties it.
 *
 * One probe belongs to one worker slot and thread; the shapes and band lists it reads are shared
 * read-only.
 */
#ifndef QRV_OVERLAP_PROBE_H
#define QRV_OVERLAP_PROBE_H

#include <stdint.h>

#include "chain_records.h"
#include "chain_set.h"
#include "pair_shape.h"

/* Which special vertices the probe adds. */
typedef struct probe_options_t {
    int32_t add_marked_vertices;
    int32_t add_hole_extremes;
    int32_t add_chain_starts;
} probe_options_t;

/* A crossing held back because it lies in one or more bands: the indices of those bands. */
typedef struct probe_candidate_t {
    int32_t x;
    int32_t y;
    int32_t *items;
    int32_t count;
    int32_t capacity;
} probe_candidate_t;

typedef struct overlap_probe_t {
    uint32_t tag;                  /* the owner tag */
    chain_hit_list_t *crossings;   /* where points go; the probe's own list after init */
    const point_t *offset;         /* the probe's position record; each operation adds the
                                    * position of the frame it computed in itself */
    point_t origin;                /* (0, 0): the outline's box minimum */
    const probe_options_t *options;
    int32_t x; /* position of the shape frame's origin in marker coordinates */
    int32_t y;
    const nfp_shape_t *shape;
    const shape_band_lists_t *bands; /* or NULL */
    probe_candidate_t *candidates;
    int32_t candidate_count;
    int32_t candidate_capacity;
    int32_t *band_scratch;
    int32_t band_scratch_count;
    int32_t band_scratch_capacity;
    int32_t *band_hits; /* one flag per band of the two contours in hand */
    int32_t band_hit_capacity;
    int32_t margin; /* -(d + 1) */
    /* Beyond the fields above. */
    const void *placed;      /* the placed relation the probe works for; its owner sets it */
    chain_hit_list_t own;    /* the crossing list after init */
    chain_hits_t scratch;    /* band crossings, only counted */
    point_t position;        /* (x, y) of the frame in use, the target of offset */
    int32_t out_of_memory;   /* set when a list could not grow and a point was lost */
    const hit_clip_t *clip;  /* where reported points are kept; NULL: everywhere (init) */
} overlap_probe_t;

/* Clears the probe and creates its lists (8 candidates, 16 band indices, 32 band flags); the
 * crossing list is the probe's own, the options are kept (not copied). margin = -(d + 1).
 * Result 1, 0 when memory ran out (overlap_probe_free then frees what was obtained). */
int overlap_probe_init(overlap_probe_t *probe, int32_t d, const probe_options_t *options);

/* Frees every candidate's band index storage and the candidate array. */
void probe_candidates_free(overlap_probe_t *probe);

/* Frees the candidates, the band lists and flags, the own crossing list and the scratch, and
 * zero-fills the probe. */
void overlap_probe_free(overlap_probe_t *probe);

/* Crossings of the probe's shape (outline and holes) with other (outline and holes) placed with
 * its frame at (x, y). */
void probe_shape_pair(overlap_probe_t *probe, const nfp_shape_t *other,
                      const shape_band_lists_t *other_bands, int32_t x, int32_t y);

/* The same for the two outlines only. */
void probe_outline_pair(overlap_probe_t *probe, const nfp_shape_t *other,
                        const shape_band_lists_t *other_bands, int32_t x, int32_t y);

/* probe_outline_pair for a probe and another shape that both have no bands, straight to the
 * crossing sweep of the two outlines. */
void probe_outlines_plain(overlap_probe_t *probe, const nfp_shape_t *other, int32_t x, int32_t y);

/* The crossing sweep of two contours, each with its box minimum, band list (or NULL) and the
 * position of its frame. Without band lists it is the plain chain-set test; with one, crossings
 * inside bands become candidates, then the band step decides which of them are reported. Both
 * sets must carry their box maxima in their extents. */
void probe_chain_set_pair(overlap_probe_t *probe, const chain_set_t *first,
                          const point_t *first_min, const band_list_t *first_bands,
                          const point_t *first_offset, const chain_set_t *second,
                          const point_t *second_min, const band_list_t *second_bands,
                          const point_t *second_offset);

/* Crossings with the lines y = a, x = b and y = c in the shape's frame, tag 0: of the outline
 * and of every hole whose box reaches past one of the lines. */
void probe_shape_window(overlap_probe_t *probe, int32_t a, int32_t b, int32_t c);
void probe_chain_set_window(overlap_probe_t *probe, const chain_set_t *contour,
                            const band_list_t *bands, int32_t a, int32_t b, int32_t c);

/* Crossings with one line of the shape's frame, as a ray from the margin level upward (x = a) or
 * to the right (y = a): the outline and every hole whose range holds the line. */
void probe_shape_line(overlap_probe_t *probe, int32_t a, int vertical);
void probe_vertical_line(overlap_probe_t *probe, int32_t a, const chain_set_t *contour);
void probe_horizontal_line(overlap_probe_t *probe, const chain_set_t *contour, int32_t a);

/* Crossings of one edge, given in marker coordinates, with the probe's shape. */
void probe_edge_against_shape(overlap_probe_t *probe, const chain_edge_t *edge);

/* Special vertices, each when its option is set: both extremes of every hole, every marked
 * vertex, and the first point of every forward chain of the outline. */
void probe_add_hole_extremes(overlap_probe_t *probe);
void probe_add_marked_vertices(overlap_probe_t *probe);
void probe_add_chain_starts(overlap_probe_t *probe);

/* 1 when a crossing at fraction f (0 at the edge's smaller-x end) of edge index edge of chain
 * lies in the clip entry, including the ends of the neighbouring edges just outside a valid end. */
int band_clip_holds(const band_clip_t *clip, const chain_t *chain, int32_t edge,
                    const fraction_t *f);

#endif
