/*
 * Sub-contour splitting: before a long outline is decomposed into convex parts it is cut into
 * 2, 4, 8, 16 or 32 sub-contours, so that the decomposition table (points x reflex vertices
 * cells) stays small. Every cut is a diagonal between two reflex vertices that splits both
 * reflex corners into convex ones and halves the outline's weight (non-reflex vertices count 1,
 * reflex ones 2) to within 10 percent. Each sub-contour starts at a reflex vertex and carries its
 * own reflex list, as the decomposer requires.
 */
#ifndef QRV_SUBCONTOUR_SPLITTER_H
#define QRV_SUBCONTOUR_SPLITTER_H

#include "shape_scratch.h"
#include "vertex_filters.h"

/* One sub-contour; count 0 stands for a half that could not be cut off. */
typedef struct subcontour_t {
    polygon_t contour;
    int16_t *reflex; /* increasing indices of its reflex vertices */
    int32_t reflex_count;
    int32_t reflex_capacity;
} subcontour_t;

typedef struct cut_candidate_t {
    int32_t from;
    int32_t to;
    int64_t squared_length;
} cut_candidate_t;

#define SUBCONTOUR_CUT_BATCH 1024

/* Edges on either side of a cut's ends that are tried before the walk over the whole outline. */
#define SUBCONTOUR_NEAR_EDGES 16

typedef struct subcontour_splitter_t {
    subcontour_t *records;
    int32_t count;
    int32_t capacity;
    int32_t *reflex_marks; /* one per point of the sub-contour being examined */
    int32_t mark_count;
    int32_t mark_capacity;
    /* weight_before[i]: the weight of vertices 0 .. i - 1 by the marks (mark_count + 1 of them,
     * the mark capacity + 1 allocated) */
    int32_t *weight_before;
    cut_candidate_t *candidates;
    int32_t candidate_count;
    int32_t candidate_capacity;
    /* the cuts of a record tried in the first batch (SUBCONTOUR_CUT_BATCH); each further batch
     * gathers four times as many */
    int32_t cut_batch;
    shape_scratch_t *scratch; /* the worker's, or own_scratch */
    vertex_filter_t *filter;  /* the worker's, or own_filter: its buffer turns point arrays */
    shape_scratch_t own_scratch;
    vertex_filter_t own_filter;
} subcontour_splitter_t;

/* A splitter with 8 empty records and 64 candidate slots, using a scratch and a filter of its
 * own until subcontour_splitter_link gives it the worker's. NULL without storage. */
subcontour_splitter_t *subcontour_splitter_create(void);

/* Frees every record's points and list, the arrays and the splitter's own scratch and filter
 * (never linked ones). NULL is accepted. */
void subcontour_splitter_free(subcontour_splitter_t *splitter);

/* Makes the splitter use the worker's shape scratch and vertex filter; NULL keeps its own. */
void subcontour_splitter_link(subcontour_splitter_t *splitter, vertex_filter_t *filter,
                              shape_scratch_t *scratch);

/* Cuts a clockwise contour with its reflex list (increasing) into k sub-contours, k a power of
 * two from 2 to 32: record 0 starts as a copy, and every pass halves each record that existed
 * when the pass began (or adds an empty record for it when no acceptable cut exists) until there
 * are k records. Result 1; 0 for another k, for a reflex list that does not fit the contour
 * (reflex_list_fits) or when storage could not be obtained (records may then be incomplete). */
int subcontour_split(subcontour_splitter_t *splitter, const polygon_t *contour,
                     const index_list_t *reflex, int32_t k);

/* Appends the cut candidates from reflex vertex a of the given contour (the splitter's marks
 * describing its reflex vertices, reflex_count of them): every reflex b, walking from a + 1
 * round, inside the window where the weight of the run a..b over the weight of the run b..a lies
 * in [0.9, 1.1] (both runs include both ends), for which cut_sees_inside(a, b) holds. The walk
 * ends when the ratio leaves the window. */
void subcontour_cut_candidates(subcontour_splitter_t *splitter, const polygon_t *contour,
                               int32_t reflex_count, int32_t a);

/* 1 when b lies strictly right (side 1) of both edges at a and a strictly right of both edges at
 * b: for a clockwise contour the cut then splits both reflex corners into convex ones. */
int cut_sees_inside(const polygon_t *contour, int32_t a, int32_t b);

/* 1 when the segment between vertices a and b of the contour loaded into the scratch crosses no
 * edge of the outline except at its ends. */
int cut_is_clear(const shape_scratch_t *scratch, int32_t a, int32_t b);

/* Cuts record s along the candidate: the part from the smaller index to the larger becomes a
 * new record (appended; the caller has reserved it), the rest stays in s; both are turned to
 * start at their first reflex vertex and the cut's ends belong to both but to neither reflex
 * list. Result 1; 0 when the cut is refused (fewer than one reflex vertex would stay on either
 * side besides the cut's ends, or an end is not in the reflex list) or storage ran out (s is
 * then unchanged). */
int subcontour_cut(subcontour_splitter_t *splitter, int32_t s, const cut_candidate_t *cut);

#endif
