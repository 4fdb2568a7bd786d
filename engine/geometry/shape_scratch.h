/*
 * The shape scratch of a geometry worker: one contour made ready for visibility questions (its
 * edge heads and its chain set), shared by the convex decomposer and the sub-contour splitter of
 * the worker, which load it in turn.
 *
 * Visibility between two vertices a and g of a clockwise contour (inside lies right of every
 * edge): g is seen from a when the segment a-g leaves a into the inside, arrives at g from the
 * inside, and touches the outline nowhere but at its two ends. A segment that passes through a
 * third vertex, or runs along an edge, is not a diagonal.
 */
#ifndef QRV_SHAPE_SCRATCH_H
#define QRV_SHAPE_SCRATCH_H

#include "clib_int_array.h"
#include "pair_shape_records.h"

/* The most reflex vertices for which the probes between them are kept (the memo holds the
 * square of the count). */
#define SHAPE_SCRATCH_MEMO_REFLEX 1024

typedef struct shape_scratch_t {
    const polygon_t *contour;    /* set by the user before loading; not owned */
    const int32_t *reflex_marks; /* one per contour vertex, 1 when reflex; set with the contour */
    chain_builder_t builder;     /* clearance 0, extent offset -1 */
    nfp_shape_t shape;           /* the contour's chain set (outline only) */
    edge_head_t *edge_heads;     /* edge k runs from vertex k to vertex k + 1 */
    int32_t edge_head_capacity;
    clib_int_array_t candidates; /* cone candidates of the last visibility question */
    clib_int_array_t visible;    /* vertices seen from the last vertex asked about */
    /* The probes between two reflex vertices, kept for the question from the other end (the
     * probe's answer does not depend on which end asks): per vertex its rank among the reflex
     * ones (-1 for the others), and per pair of ranks the probe's answer, -2 while unknown.
     * memo_side is the reflex count while the memo serves the loaded contour, 0 when it serves
     * none, -1 until the first visibility question after a load sets it up. */
    int32_t *reflex_rank;
    int32_t rank_capacity;
    int32_t *probe_memo;
    int32_t memo_capacity;
    int32_t memo_side;
} shape_scratch_t;

/* Sets up an empty scratch: the chain builder with parameter 0 (a 128-entry split list), an
 * empty shape and empty lists. Result 1; 0 when the split list could not be allocated. */
int shape_scratch_init(shape_scratch_t *scratch);

/* Frees the split list, the shape's chains and points, the edge heads, both lists and the probe
 * memo, and zero-fills the scratch. */
void shape_scratch_free(shape_scratch_t *scratch);

/* A probe memo larger than this many bytes is freed by shape_scratch_trim. */
#define SHAPE_SCRATCH_TRIM_BYTES 1048576

/* Frees the probe memo when it has grown past SHAPE_SCRATCH_TRIM_BYTES (a contour of many reflex
 * vertices), for a scratch kept between preparations; the next contour sets it up again. */
void shape_scratch_trim(shape_scratch_t *scratch);

/* Loads scratch->contour: one edge head per contour edge (the array doubles from 16 until it
 * holds them), and the contour's chain set with the contour's box minimum as reference corner
 * and the extents recorded. Result 1; 0 for a contour of more than CHAIN_SET_MAX_POINTS points or
 * when the storage could not be obtained (the shape then has no chains). */
int shape_scratch_load(shape_scratch_t *scratch);

/* Fills the candidate list with the vertices g (neither a nor its neighbours, walked from a + 2
 * round to a - 2) that pass the cone rule at both ends: a lies right (side 1 of
 * edge_point_side) of both edges at g when g is convex or straight, of at least one when g is
 * reflex; likewise g against the edges at a. */
void shape_scratch_cone_candidates(int32_t a, shape_scratch_t *scratch);

/* Fills the visible list with the cone candidates of a that the outline does not block, in
 * candidate order, followed by a's previous vertex, a itself and a's next vertex. An edge that
 * blocked a candidate is tried first against the next one (segments_intersect) before the chain
 * set is probed; a probe between two reflex vertices is made once per load and its answer kept
 * for the question from the other end (for contours of at most SHAPE_SCRATCH_MEMO_REFLEX reflex
 * vertices whose chain set takes the 64-bit probe throughout). The contour must be loaded. */
void shape_scratch_visible_from(shape_scratch_t *scratch, int32_t a);

/* Probes the loaded chain set with the segment p-q (oriented from the end with the smaller x and
 * moved into the set's frame): the point index of the start of the first chain edge it crosses
 * strictly inside itself, -1 when none (chain_set_first_crossing_edge). */
int32_t shape_scratch_first_crossing(const shape_scratch_t *scratch, point_t p, point_t q);

#endif
